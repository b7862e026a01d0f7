// Start-up of both game builds: GLUT, the window, the variant's start-up hook,
// the callbacks and the fixed OpenGL state, then the main loop.
#include "game.h"

#include <GL/freeglut.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv)
{
    // Before glutInit: --help needs no display and opens no window.
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            const char* name = std::strrchr(argv[0], '/');
            std::printf("usage: %s [--help] [X options such as -display, -geometry]\n\nKeys:\n%s%s",
                        name ? name + 1 : argv[0], kKeysHelp, kVariantKeysHelp);
            return 0;
        }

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
