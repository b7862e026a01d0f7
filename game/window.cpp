// The game's window: GLUT and a 500 x 500 single-buffered RGBA window
// without depth buffer at (100, 100), titled "Zarvelo".
#include "game.h"

#include <GL/freeglut.h>

void OpenWindow(int* argc, char** argv)
{
    glutInit(argc, argv);
    glutInitWindowPosition(100, 100);
    glutInitWindowSize(W_WIDTH, W_HEIGHT);
    glutInitDisplayMode(GLUT_RGB | GLUT_SINGLE);
    glutCreateWindow("Zarvelo");
}
