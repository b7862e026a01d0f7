// The lit-sphere demo's window: opens and closes on q or Escape.
#include <GL/freeglut.h>

#include <cstdlib>

static void Display()
{
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glutSwapBuffers();
}

static void Keyboard(unsigned char key, int /*x*/, int /*y*/)
{
    if (key == 27 || key == 'q')
        exit(0);
}

int main(int argc, char** argv)
{
    glutInit(&argc, argv);
    glutInitWindowPosition(10, 10);
    glutInitWindowSize(640, 480);
    glutInitDisplayMode(GLUT_RGB | GLUT_DOUBLE | GLUT_DEPTH);
    glutCreateWindow("Corvenna");
    glutDisplayFunc(Display);
    glutKeyboardFunc(Keyboard);
    glutMainLoop();
    return 0;
}
