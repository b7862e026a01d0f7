// Link-time seam for the game's GLUT calls: the test programs define
// glutPostRedisplay themselves (RedisplaySeam.cpp), so the key and idle
// handlers run without a window and every redisplay request is counted.
// Everything else comes from the real freeglut.
#ifndef TESTS_GAME_REDISPLAYSEAM_H
#define TESTS_GAME_REDISPLAYSEAM_H

extern int g_nRedisplays;   // glutPostRedisplay calls so far

#endif
