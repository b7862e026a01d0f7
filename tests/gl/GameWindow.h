// The game's window inside a test process and the frames Display draws into
// it, read back with glReadPixels (Mesa's software OpenGL under Xvfb).
#ifndef TESTS_GL_GAMEWINDOW_H
#define TESTS_GL_GAMEWINDOW_H

#include "game.h"

#include <GL/freeglut.h>

#include <cstddef>
#include <cstring>
#include <ostream>
#include <vector>

struct Rgb {
    int r, g, b;
    bool operator==(const Rgb& o) const { return r == o.r && g == o.g && b == o.b; }
};

inline std::ostream& operator<<(std::ostream& os, const Rgb& c)
{
    return os << "(" << c.r << ", " << c.g << ", " << c.b << ")";
}

constexpr Rgb kWhite{255, 255, 255}, kBlack{0, 0, 0}, kRed{255, 0, 0}, kGreen{0, 255, 0},
    kBlue{0, 0, 255}, kYellow{255, 255, 0}, kMagenta{255, 0, 255};

// One window per test process (freeglut allows one glutInit), with the fixed
// state the game's start-up sets. afterWindow, if given, runs right after the
// window exists, where main calls the variant's start-up hook.
inline void OpenGameWindowOnce(const char* szProgram, const char* szTitle,
                               void (*afterWindow)() = nullptr)
{
    static bool bOpen = false;
    if (bOpen)
        return;
    int argc = 1;
    char szName[64] = {};
    std::strncpy(szName, szProgram, sizeof szName - 1);
    char* argv[] = {szName, nullptr};
    glutInit(&argc, argv);
    glutInitWindowPosition(100, 100);
    glutInitWindowSize(W_WIDTH, W_HEIGHT);
    glutInitDisplayMode(GLUT_RGB | GLUT_SINGLE);
    glutCreateWindow(szTitle);
    if (afterWindow)
        afterWindow();
    glutDisplayFunc(Display);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(-10, 10, -10, 10, -10, 10);
    glMatrixMode(GL_MODELVIEW);
    bOpen = true;
}

// The frame that Display draws; x from the left, y from the bottom.
class Frame {
public:
    Frame() : m_pixels(W_WIDTH * W_HEIGHT * 3)
    {
        Display();
        glFinish();
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, W_WIDTH, W_HEIGHT, GL_RGB, GL_UNSIGNED_BYTE, m_pixels.data());
    }
    Rgb At(int x, int y) const
    {
        const unsigned char* p = &m_pixels[(static_cast<size_t>(y) * W_WIDTH + x) * 3];
        return {p[0], p[1], p[2]};
    }
    // RGB rows, bottom row first.
    const std::vector<unsigned char>& Pixels() const { return m_pixels; }

private:
    std::vector<unsigned char> m_pixels;
};

#endif
