// sphere_demo's callbacks in a real 640 x 480 window (Mesa's software GL
// under Xvfb). The test program defines glutGet, glRotated and glutSwapBuffers
// itself: the elapsed time is set by the tests, the sphere's rotations are
// recorded and each finished frame is read from the back buffer just before
// the swap; all three then go on to the real libraries.
#include "sphere.h"

#include <GL/freeglut.h>
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <vector>

namespace {

int g_nElapsedMs = 0;                        // what GLUT_ELAPSED_TIME reports
std::vector<std::array<double, 4>> g_rotations;
std::vector<unsigned char> g_lastFrame;      // RGB rows, bottom row first
int g_nSwaps = 0;
bool g_bCapture = false;                     // read the next frame back

template <typename F>
F Real(const char* szName) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, szName));
}

}  // namespace

extern "C" int glutGet(GLenum eWhat) {
    if (eWhat == GLUT_ELAPSED_TIME) return g_nElapsedMs;
    static const auto real = Real<int (*)(GLenum)>("glutGet");
    return real(eWhat);
}

extern "C" void glRotated(GLdouble angle, GLdouble x, GLdouble y, GLdouble z) {
    g_rotations.push_back({angle, x, y, z});
    static const auto real = Real<void (*)(GLdouble, GLdouble, GLdouble, GLdouble)>("glRotated");
    real(angle, x, y, z);
}

extern "C" void glutSwapBuffers() {
    ++g_nSwaps;
    static const auto real = Real<void (*)()>("glutSwapBuffers");
    if (!g_bCapture) {
        real();
        return;
    }
    const int w = glutGet(GLUT_WINDOW_WIDTH), h = glutGet(GLUT_WINDOW_HEIGHT);
    g_lastFrame.resize(static_cast<size_t>(w) * h * 3);
    glReadBuffer(GL_BACK);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, w, h, GL_RGB, GL_UNSIGNED_BYTE, g_lastFrame.data());
    real();
}

namespace {

struct Rgb {
    int r, g, b;
};

// One window per process (freeglut allows one glutInit), set up as main does.
void OpenWindowOnce() {
    static bool bOpen = false;
    if (bOpen) return;
    int argc = 1;
    char szName[] = "sphere_test";
    char* argv[] = {szName, nullptr};
    glutInit(&argc, argv);
    glutInitWindowSize(640, 480);
    glutInitWindowPosition(10, 10);
    glutInitDisplayMode(GLUT_RGB | GLUT_DOUBLE | GLUT_DEPTH);
    glutCreateWindow("sphere test");
    glutDisplayFunc(display);
    SetUpScene();
    bOpen = true;
}

// Resizes the window and waits until the X server has done it.
void ResizeWindow(int w, int h) {
    glutReshapeWindow(w, h);
    for (int i = 0; i < 200; ++i) {
        glutMainLoopEvent();
        if (glutGet(GLUT_WINDOW_WIDTH) == w && glutGet(GLUT_WINDOW_HEIGHT) == h) break;
    }
    ASSERT_EQ(glutGet(GLUT_WINDOW_WIDTH), w);
    ASSERT_EQ(glutGet(GLUT_WINDOW_HEIGHT), h);
    resize(w, h);
}

// The frame that display draws at the given elapsed time; x from the left,
// y from the bottom.
class Frame {
public:
    explicit Frame(int nElapsedMs) {
        g_nElapsedMs = nElapsedMs;
        m_w = glutGet(GLUT_WINDOW_WIDTH);
        m_h = glutGet(GLUT_WINDOW_HEIGHT);
        const int nSwaps = g_nSwaps;
        g_bCapture = true;
        display();
        g_bCapture = false;
        EXPECT_EQ(g_nSwaps, nSwaps + 1) << "display ends with one buffer swap";
        m_pixels = g_lastFrame;
    }
    Rgb At(int x, int y) const {
        const unsigned char* p = &m_pixels[(static_cast<size_t>(y) * m_w + x) * 3];
        return {p[0], p[1], p[2]};
    }
    static bool IsWhite(Rgb c) { return c.r == 255 && c.g == 255 && c.b == 255; }
    // The box around every pixel that is not white background.
    struct Box {
        int x0, y0, x1, y1;
        double Width() const { return x1 - x0 + 1; }
        double Height() const { return y1 - y0 + 1; }
        double CentreX() const { return (x0 + x1) / 2.0; }
        double CentreY() const { return (y0 + y1) / 2.0; }
    };
    Box Shape() const {
        Box b{m_w, m_h, -1, -1};
        for (int y = 0; y < m_h; ++y)
            for (int x = 0; x < m_w; ++x)
                if (!IsWhite(At(x, y))) {
                    b.x0 = std::min(b.x0, x);
                    b.y0 = std::min(b.y0, y);
                    b.x1 = std::max(b.x1, x);
                    b.y1 = std::max(b.y1, y);
                }
        return b;
    }
    // Pixels whose channels differ by more than nTolerance from other's.
    int Differences(const Frame& other, int nTolerance) const {
        int n = 0;
        for (size_t i = 0; i < m_pixels.size(); ++i)
            n += std::abs(m_pixels[i] - other.m_pixels[i]) > nTolerance ? 1 : 0;
        return n;
    }
    int Width() const { return m_w; }
    int Height() const { return m_h; }

private:
    int m_w = 0, m_h = 0;
    std::vector<unsigned char> m_pixels;
};

class SphereTest : public ::testing::Test {
protected:
    void SetUp() override {
        OpenWindowOnce();
        ResizeWindow(640, 480);
        slices = 16;
        stacks = 16;
        g_rotations.clear();
    }
};

TEST_F(SphereTest, LitRedSphereLeftOfAndAboveTheCentreOnWhite) {
    Frame f(0);
    const Frame::Box box = f.Shape();
    // Centre (-2.4, 1.2) at depth 6: 192 pixels left of and 96 above the
    // window's centre (320, 240); radius about 80 pixels. Perspective widens
    // the off-centre outline outwards, mostly to the left.
    EXPECT_NEAR(box.CentreX(), 320 - 192, 10);
    EXPECT_NEAR(box.CentreY(), 240 + 96, 6);
    EXPECT_NEAR(box.Height(), 166, 10);
    EXPECT_NEAR(box.Width(), 172, 10);
    EXPECT_TRUE(Frame::IsWhite(f.At(320, 240)));
    EXPECT_TRUE(Frame::IsWhite(f.At(5, 5)));
    EXPECT_TRUE(Frame::IsWhite(f.At(634, 474)));

    // Red throughout; the light from the upper right, in front, makes that
    // side bright and leaves the lower left in the dim ambient light.
    const int cx = static_cast<int>(box.CentreX()), cy = static_cast<int>(box.CentreY());
    const Rgb centre = f.At(cx, cy), lit = f.At(cx + 35, cy + 35), dark = f.At(cx - 50, cy - 50);
    for (Rgb c : {centre, lit, dark}) {
        EXPECT_GT(c.r, 30);
        EXPECT_GT(c.r, c.g + 25);
        EXPECT_GT(c.r, c.b + 25);
    }
    EXPECT_GT(lit.r, dark.r + 80);
    EXPECT_GT(centre.r, dark.r + 40);
}

TEST_F(SphereTest, TurnFollowsElapsedTime) {
    const struct {
        int nMs;
        double angle;
    } cases[] = {{0, 0.0}, {500, 45.0}, {2000, 180.0}, {4321, 388.89}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.nMs);
        g_rotations.clear();
        Frame f(c.nMs);
        ASSERT_EQ(g_rotations.size(), 2u);
        EXPECT_EQ(g_rotations[0], (std::array<double, 4>{60, 1, 0, 0}));
        EXPECT_NEAR(g_rotations[1][0], c.angle, 1e-9);
        EXPECT_EQ(g_rotations[1][3], 1.0);
    }
    // The facets show the turn: half a slice (11.25 degrees, 125 ms) changes
    // the picture, a whole slice (22.5 degrees, 250 ms) brings it back.
    const Frame at0(0), atHalf(125), atWhole(250);
    EXPECT_GT(at0.Differences(atHalf, 8), 200);
    EXPECT_LT(at0.Differences(atWhole, 8), 20);
}

TEST_F(SphereTest, MinusStopsAtThreeAndPlusRaisesBoth) {
    for (int i = 0; i < 13; ++i) key('-', 0, 0);
    EXPECT_EQ(slices, 3);
    EXPECT_EQ(stacks, 3);
    key('-', 0, 0);
    EXPECT_EQ(slices, 3);
    EXPECT_EQ(stacks, 3);
    key('+', 0, 0);
    EXPECT_EQ(slices, 4);
    EXPECT_EQ(stacks, 4);
    key('x', 0, 0);
    EXPECT_EQ(slices, 4);
    // The coarse sphere is drawn: a 4-slice sphere is far from round.
    const Frame coarse(0);
    slices = stacks = 16;
    EXPECT_GT(coarse.Differences(Frame(0), 8), 500);
}

TEST_F(SphereTest, WideWindowKeepsTheOutlineCircular) {
    const Frame::Box narrow = Frame(0).Shape();
    ResizeWindow(1280, 480);
    const Frame wide(0);
    const Frame::Box box = wide.Shape();
    // Same pixels per unit across and up: the same outline, the same offset
    // from the window's centre.
    EXPECT_NEAR(box.Width(), narrow.Width(), 2);
    EXPECT_NEAR(box.Height(), narrow.Height(), 2);
    EXPECT_NEAR(box.CentreX() - 640, narrow.CentreX() - 320, 2);
    EXPECT_NEAR(box.CentreY(), narrow.CentreY(), 2);
    // Perspective stretches the off-centre outline a little along its offset.
    EXPECT_NEAR(box.Width() / box.Height(), 1.0, 0.12);
}

TEST_F(SphereTest, ZeroHeightTakesHeightOneForTheAspect) {
    resize(640, 0);
    GLdouble m[16];
    glGetDoublev(GL_PROJECTION_MATRIX, m);
    // glFrustum(-ar, ar, ...) puts 2 * near / (2 * ar) = 2 / ar in m[0].
    // The matrix is held in single precision.
    EXPECT_TRUE(std::isfinite(m[0]));
    EXPECT_NEAR(m[0], 2.0 / 640.0, 1e-8);
    resize(1280, 480);
    glGetDoublev(GL_PROJECTION_MATRIX, m);
    EXPECT_NEAR(m[0], 0.75, 1e-6);
}

// The texture of every frame is made, bound and given back: after 1,000
// frames no texture name is left alive.
TEST_F(SphereTest, FramesLeaveNoTextureNamesBehind) {
    ASSERT_TRUE(std::ifstream("Texture.bmp").good()) << "the test runs in the data folder";
    for (int i = 0; i < 1000; ++i) display();
    int nLive = 0;
    for (GLuint id = 1; id <= 2100; ++id) nLive += glIsTexture(id) ? 1 : 0;
    EXPECT_EQ(nLive, 0);
    EXPECT_FALSE(glIsEnabled(GL_TEXTURE_2D));
}

}  // namespace
