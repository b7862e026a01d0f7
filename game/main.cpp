// Start-up of both game builds: GLUT, the window, the variant's start-up hook,
// the callbacks and the fixed OpenGL state, then the main loop.
#include "game.h"

#include <GL/freeglut.h>

int main(int argc, char** argv)
{
    OpenWindow(&argc, argv);

    VariantAfterWindow();   // needs the window's OpenGL context

    glutDisplayFunc(Display);
    glutIdleFunc(Idle);
    glutKeyboardFunc(key);
    glutSpecialFunc(SpecialKeys);

    glClearColor(1, 1, 1, 1);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(-10, 10, -10, 10, -10, 10);
    glMatrixMode(GL_MODELVIEW);

    glutMainLoop();
    return 0;
}
