// Checks on the window a program's start-up function opened in the test
// process: GLUT's view of its place, size and buffers, and its X title.
#ifndef TESTS_GL_STARTUPWINDOW_H
#define TESTS_GL_STARTUPWINDOW_H

#include <GL/freeglut.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

struct WindowLayout {
    int x, y, nWidth, nHeight;
    bool bDoubleBuffer, bDepth;
    const char* szTitle;
};

// The title of the X window that holds the current GL context
// (WindowTitle.cpp, apart from the tests: Xlib's macros clash with theirs).
std::string CurrentWindowTitle();

// Calls openWindow once with argv = {szProgram}, then checks the window.
inline void ExpectStartupWindow(void (*openWindow)(int*, char**), const char* szProgram,
                                const WindowLayout& want)
{
    int argc = 1;
    char szName[64] = {};
    std::strncpy(szName, szProgram, sizeof szName - 1);
    char* argv[] = {szName, nullptr};
    openWindow(&argc, argv);

    EXPECT_EQ(glutGet(GLUT_WINDOW_X), want.x);
    EXPECT_EQ(glutGet(GLUT_WINDOW_Y), want.y);
    EXPECT_EQ(glutGet(GLUT_WINDOW_WIDTH), want.nWidth);
    EXPECT_EQ(glutGet(GLUT_WINDOW_HEIGHT), want.nHeight);
    EXPECT_EQ(glutGet(GLUT_WINDOW_DOUBLEBUFFER) != 0, want.bDoubleBuffer);
    if (want.bDepth)
        EXPECT_GT(glutGet(GLUT_WINDOW_DEPTH_SIZE), 0);
    else
        EXPECT_EQ(glutGet(GLUT_WINDOW_DEPTH_SIZE), 0);
    EXPECT_GT(glutGet(GLUT_WINDOW_RED_SIZE), 0);   // RGBA, not colour index
    EXPECT_EQ(CurrentWindowTitle(), want.szTitle);
}

#endif
