// The program's own definition takes precedence over libglut's, so the game's
// calls land here.
#include "RedisplaySeam.h"

#include <GL/freeglut.h>

int g_nRedisplays = 0;

void glutPostRedisplay()
{
    ++g_nRedisplays;
}
