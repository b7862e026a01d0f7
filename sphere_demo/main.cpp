// sphere_demo: start-up only; the window, the scene and the callbacks are in
// sphere.cpp.
#include "sphere.h"

#include <GL/glut.h>

int main(int argc, char** argv) {
    OpenWindow(&argc, argv);

    glutReshapeFunc(resize);
    glutDisplayFunc(display);
    glutKeyboardFunc(key);
    glutIdleFunc(idle);

    SetUpScene();

    glutMainLoop();
    return 0;
}
