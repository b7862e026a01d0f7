// Game state, the idle step and the two keyboard handlers.
#include "game.h"

#include <GL/freeglut.h>

#include <cstdlib>

GLfloat fAngulo = 0.0f;
GLfloat angle_aux = 0.1f;
GLfloat move_x = 0.0f;
GLfloat move_y = 0.0f;
bool bandera_cuadros = false;
bool bandera_circulos = false;

// One subtraction only: a step above 360 keeps the angle above 360. A negative
// angle jumps to exactly 360 rather than wrapping by 360.
void Idle()
{
    fAngulo += angle_aux;
    if (fAngulo > 360)
        fAngulo -= 360;
    if (fAngulo < 0)
        fAngulo = 360;
    glutPostRedisplay();
}

namespace {

// The tests are strict and come after the step, so both limits are reachable.
void MoveLeft()
{
    move_x -= aux_move;
    if (move_x < -limite_x)
        move_x = limite_x;
}

void MoveRight()
{
    move_x += aux_move;
    if (move_x > limite_x)
        move_x = -limite_x;
}

}  // namespace

const char* const kKeysHelp =
    "  Escape, q            quit\n"
    "  + / -                spin the middle star faster / slower\n"
    "  a / d, Left / Right  move the middle star left / right (wraps at the rim)\n"
    "  w / s                move the middle star up / down (no limit)\n"
    "  Up / Down            move the middle star up / down (wraps at the rim)\n"
    "  F1, F2, F3, F4       white, red, green, black background\n"
    "  Page Up / Page Down  show / hide the four coloured squares\n"
    "  Home / End           show / hide the four black discs\n";

// Exact bytes: upper-case letters do nothing. The +/- guards test the angle,
// not the step.
void key(unsigned char key, int /*x*/, int /*y*/)
{
    switch (key) {
    case 27:
    case 'q':
        exit(0);
    case '+':
        if (fAngulo < 360)
            angle_aux += 0.5f;
        break;
    case '-':
        if (fAngulo > 0)
            angle_aux -= 0.5f;
        break;
    case 'a':
        MoveLeft();
        break;
    case 'd':
        MoveRight();
        break;
    case 'w':
        move_y += aux_move;   // no limit
        break;
    case 's':
        move_y -= aux_move;   // no limit
        break;
    default:
        break;
    }
    glutPostRedisplay();
}

void SpecialKeys(int key, int /*x*/, int /*y*/)
{
    switch (key) {
    case GLUT_KEY_F1:
        glClearColor(1, 1, 1, 1);
        break;
    case GLUT_KEY_F2:
        glClearColor(1, 0, 0, 1);
        break;
    case GLUT_KEY_F3:
        glClearColor(0, 1, 0, 1);
        break;
    case GLUT_KEY_F4:
        glClearColor(0, 0, 0, 1);
        break;
    case GLUT_KEY_F5:
        VariantF5();
        break;
    case GLUT_KEY_LEFT:
        MoveLeft();
        break;
    case GLUT_KEY_UP:
        move_y += aux_move;
        if (move_y > limite_y)
            move_y = -limite_y;
        break;
    case GLUT_KEY_RIGHT:
        MoveRight();
        break;
    case GLUT_KEY_DOWN:
        move_y -= aux_move;
        if (move_y < -limite_y)
            move_y = limite_y;
        break;
    case GLUT_KEY_PAGE_UP:
        bandera_cuadros = true;
        break;
    case GLUT_KEY_PAGE_DOWN:
        bandera_cuadros = false;
        break;
    case GLUT_KEY_HOME:
        bandera_circulos = true;
        break;
    case GLUT_KEY_END:
        bandera_circulos = false;
        break;
    default:
        break;
    }
    glutPostRedisplay();
}
