// sphere_demo: start-up only; the window, the scene and the callbacks are in
// sphere.cpp.
#include "sphere.h"

#include <GL/glut.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    // Before glutInit: --help needs no display and opens no window.
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::printf("usage: sphere_demo [--help] [X options such as -display, -geometry]\n\nKeys:\n%s",
                        kKeysHelp);
            return 0;
        }

    OpenWindow(&argc, argv);

    glutReshapeFunc(resize);
    glutDisplayFunc(display);
    glutKeyboardFunc(key);
    glutIdleFunc(idle);

    SetUpScene();

    glutMainLoop();
    return 0;
}
