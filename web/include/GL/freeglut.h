// The web build's <GL/freeglut.h>: Emscripten ships the same declarations as
// <GL/glut.h> only.
#ifndef WEB_GL_FREEGLUT_H
#define WEB_GL_FREEGLUT_H

#include <GL/glut.h>

#endif  // WEB_GL_FREEGLUT_H
