// The face scene drawn by Display into a real 500 x 500 window (Mesa's
// software OpenGL under Xvfb) and read back with glReadPixels. Linked with
// game_sound's variant (and the fake sound layer), whose frame ends right
// after the face.
#include "GameTestSupport.h"
#include "GameWindow.h"

#include <GL/freeglut.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace {

// Window centre in pixels; one window unit is 25 pixels.
const int kCx = 250, kCy = 250;

class SceneTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        OpenGameWindowOnce("scene_test", "scene test");
        ResetGameState();
        SpecialKeys(GLUT_KEY_F1, 0, 0);
    }
};

TEST_F(SceneTest, BackgroundIsWhiteAtStartAndFollowsF1ToF4)
{
    EXPECT_EQ(Frame().At(5, 5), kWhite);
    const struct {
        int nKey;
        Rgb colour;
    } cases[] = {{GLUT_KEY_F2, kRed}, {GLUT_KEY_F3, kGreen}, {GLUT_KEY_F4, kBlack}, {GLUT_KEY_F1, kWhite}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.nKey);
        SpecialKeys(c.nKey, 0, 0);
        Frame f;
        EXPECT_EQ(f.At(5, 5), c.colour);
        EXPECT_EQ(f.At(494, 494), c.colour);
        EXPECT_EQ(f.At(kCx, kCy + 90), c.colour);   // inside the face
    }
}

// One pixel per quadrant, away from the face and the discs' places.
TEST_F(SceneTest, SquaresTileTheWindowAfterPageUpAndGoAfterPageDown)
{
    SpecialKeys(GLUT_KEY_F4, 0, 0);   // background must not show through
    SpecialKeys(GLUT_KEY_PAGE_UP, 0, 0);
    Frame on;
    const struct {
        int x, y;
        Rgb colour;
    } quadrants[] = {{10, 490, kRed}, {490, 490, kGreen}, {490, 10, kMagenta}, {10, 10, kYellow},
                     {240, 480, kRed}, {260, 480, kGreen}, {260, 20, kMagenta}, {240, 20, kYellow}};
    for (const auto& q : quadrants)
        EXPECT_EQ(on.At(q.x, q.y), q.colour) << "at " << q.x << ", " << q.y;
    EXPECT_EQ(on.At(kCx - 100, kCy - 10), kYellow);   // inside the face: the face has no fill

    SpecialKeys(GLUT_KEY_PAGE_DOWN, 0, 0);
    Frame off;
    for (const auto& q : quadrants)
        EXPECT_EQ(off.At(q.x, q.y), kBlack) << "at " << q.x << ", " << q.y;
}

// Radius 2 units = 50 pixels around the quadrant centres (+-125, +-125).
TEST_F(SceneTest, HomeDrawsFourBlackDiscsAtTheQuadrantCentres)
{
    EXPECT_EQ(Frame().At(125, 125), kWhite);
    SpecialKeys(GLUT_KEY_HOME, 0, 0);
    Frame f;
    const int centres[][2] = {{125, 375}, {375, 375}, {375, 125}, {125, 125}};
    for (const auto& c : centres) {
        SCOPED_TRACE(::testing::Message() << c[0] << ", " << c[1]);
        EXPECT_EQ(f.At(c[0], c[1]), kBlack);
        EXPECT_EQ(f.At(c[0] + 46, c[1]), kBlack);
        EXPECT_EQ(f.At(c[0], c[1] - 46), kBlack);
        EXPECT_EQ(f.At(c[0] + 54, c[1]), kWhite);
        EXPECT_EQ(f.At(c[0], c[1] + 54), kWhite);
        EXPECT_EQ(f.At(c[0] + 34, c[1] + 34), kBlack);   // radius 48
        EXPECT_EQ(f.At(c[0] + 40, c[1] + 40), kWhite);   // radius 56.6
    }
    SpecialKeys(GLUT_KEY_END, 0, 0);
    EXPECT_EQ(Frame().At(125, 125), kWhite);
}

// The outline is a one-pixel black line at radius 125 pixels: black within a
// pixel or two of that radius on every ray, background well inside and outside.
TEST_F(SceneTest, FaceOutlineIsBlackAtRadius125)
{
    Frame f;
    for (int deg = 0; deg < 360; deg += 15) {
        SCOPED_TRACE(deg);
        double c = std::cos(deg * M_PI / 180), s = std::sin(deg * M_PI / 180);
        auto at = [&](double r) {
            return f.At(static_cast<int>(std::floor(kCx + r * c)), static_cast<int>(std::floor(kCy + r * s)));
        };
        bool bFound = false;
        for (double r = 123; r <= 127; r += 0.25)
            bFound = bFound || at(r) == kBlack;
        EXPECT_TRUE(bFound);
        EXPECT_EQ(at(130), kWhite);
        EXPECT_EQ(at(140), kWhite);
        if (deg > 180) {   // the lower half holds the mouth; the upper the eyes
            EXPECT_EQ(at(105), kWhite);
        }
    }
}

// Red segment of radius 62.5 pixels, flat top at half that below the centre.
TEST_F(SceneTest, MouthIsARedSegmentBelowTheCentre)
{
    Frame f;
    EXPECT_EQ(f.At(kCx, kCy - 35), kRed);
    EXPECT_EQ(f.At(kCx, kCy - 60), kRed);
    EXPECT_EQ(f.At(kCx - 45, kCy - 35), kRed);
    EXPECT_EQ(f.At(kCx + 45, kCy - 35), kRed);
    EXPECT_EQ(f.At(kCx, kCy - 28), kWhite);    // above the chord
    EXPECT_EQ(f.At(kCx, kCy - 66), kWhite);    // below the arc
    EXPECT_EQ(f.At(kCx - 60, kCy - 35), kWhite);
}

// On black, every coloured pixel in a box belongs to a star. Returns how many
// there are and their centre.
struct Blob {
    int n = 0;
    double cx = 0, cy = 0;
};

Blob ColouredPixels(const Frame& f, int x0, int y0, int half)
{
    Blob b;
    for (int y = y0 - half; y <= y0 + half; ++y)
        for (int x = x0 - half; x <= x0 + half; ++x)
            if (!(f.At(x, y) == kBlack)) {
                ++b.n;
                b.cx += x + 0.5;
                b.cy += y + 0.5;
            }
    if (b.n) {
        b.cx /= b.n;
        b.cy /= b.n;
    }
    return b;
}

// Circumradius 0.5 units = 12.5 pixels: an equilateral triangle of about 200
// pixels whose centroid is the star's centre.
TEST_F(SceneTest, MiddleStarFollowsMoveXAndSitsOnTheRimAtTen)
{
    SpecialKeys(GLUT_KEY_F4, 0, 0);
    Blob centre = ColouredPixels(Frame(), kCx, kCy, 20);
    EXPECT_NEAR(centre.n, 203, 25);
    EXPECT_NEAR(centre.cx, kCx, 1.0);
    EXPECT_NEAR(centre.cy, kCy, 1.0);

    move_x = 10;
    Frame f;
    EXPECT_EQ(ColouredPixels(f, kCx, kCy, 20).n, 0);
    Blob rim = ColouredPixels(f, kCx + 125, kCy, 20);
    EXPECT_NEAR(rim.n, 203, 25);
    EXPECT_NEAR(rim.cx, kCx + 125, 1.0);
    EXPECT_NEAR(rim.cy, kCy, 1.0);
    Rgb middle = f.At(kCx + 125, kCy);   // the white centre of the star
    EXPECT_GT(middle.r + middle.g + middle.b, 3 * 200) << middle;

    move_x = 2;
    move_y = -10;
    Blob moved = ColouredPixels(Frame(), kCx + 25, kCy - 125, 20);
    EXPECT_NEAR(moved.n, 203, 25);
    EXPECT_NEAR(moved.cx, kCx + 25, 1.0);
    EXPECT_NEAR(moved.cy, kCy - 125, 1.0);
}

// fAngulo turns the silhouette: at 0 the point P0 is to the right, at 180 to
// the left; at 120 the silhouette is the same as at 0.
TEST_F(SceneTest, MiddleStarTurnsByFAngulo)
{
    SpecialKeys(GLUT_KEY_F4, 0, 0);
    auto right = [] { return Frame().At(kCx + 10, kCy); };
    auto left = [] { return Frame().At(kCx - 10, kCy); };
    EXPECT_FALSE(right() == kBlack);
    EXPECT_EQ(left(), kBlack);
    fAngulo = 180;
    EXPECT_EQ(right(), kBlack);
    EXPECT_FALSE(left() == kBlack);
    fAngulo = 120;
    EXPECT_FALSE(right() == kBlack);
    EXPECT_EQ(left(), kBlack);
}

// The middle star at rest: star unit = 12.5 pixels, centre on the window's
// centre. Each triangle's pixels close to one of its outer corners (corner
// weight at least 0.55, pixel centre at least half a pixel inside every edge)
// take that corner's colour: its channels lead the others by a clear margin.
TEST_F(SceneTest, StarCornersTakeTheirTrianglesColours)
{
    SpecialKeys(GLUT_KEY_F4, 0, 0);
    Frame f;
    struct Vec {
        double x, y;
    };
    const Vec o{0, 0}, p0{1, 0}, p1{-0.5, 0.866}, p2{-0.5, -0.866};
    const struct {
        const char* szName;
        Vec a, b;          // the triangle is o, a, b
        bool bNearA;       // which outer corner is checked
        Rgb corner;
    } cases[] = {{"1 at P0", p0, p1, true, kGreen},   {"1 at P1", p0, p1, false, kGreen},
                 {"2 at P0", p0, p2, true, kRed},     {"2 at P2", p0, p2, false, kBlue},
                 {"3 at P1", p1, p2, true, {0, 255, 255}}, {"3 at P2", p1, p2, false, kRed}};
    const double kUnit = 12.5, kMargin = 0.5 / kUnit;
    auto cross = [](Vec u, Vec v, Vec w) { return (v.x - u.x) * (w.y - u.y) - (v.y - u.y) * (w.x - u.x); };
    auto length = [](Vec u, Vec v) { return std::hypot(v.x - u.x, v.y - u.y); };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.szName);
        const double area = cross(o, c.a, c.b);   // signed, twice the area
        int nChecked = 0;
        for (int y = kCy - 14; y <= kCy + 14; ++y)
            for (int x = kCx - 14; x <= kCx + 14; ++x) {
                const Vec q{(x + 0.5 - kCx) / kUnit, (y + 0.5 - kCy) / kUnit};
                const double wA = cross(o, q, c.b) / area, wB = cross(o, c.a, q) / area;
                const double wO = 1 - wA - wB;
                // Distance to each edge = weight of the opposite vertex x its height.
                const bool bInside = wO * (std::fabs(area) / length(c.a, c.b)) >= kMargin &&
                                     wA * (std::fabs(area) / length(o, c.b)) >= kMargin &&
                                     wB * (std::fabs(area) / length(o, c.a)) >= kMargin;
                if (!bInside || (c.bNearA ? wA : wB) < 0.55)
                    continue;
                ++nChecked;
                const Rgb px = f.At(x, y);
                const int channels[] = {px.r, px.g, px.b}, wanted[] = {c.corner.r, c.corner.g, c.corner.b};
                int nLowestOn = 255, nHighestOff = 0;
                for (int i = 0; i < 3; ++i) {
                    if (wanted[i])
                        nLowestOn = std::min(nLowestOn, channels[i]);
                    else
                        nHighestOff = std::max(nHighestOff, channels[i]);
                }
                EXPECT_GE(nLowestOn - nHighestOff, 40) << px << " at " << x << ", " << y;
            }
        EXPECT_GE(nChecked, 5);
    }
    const Rgb centre = f.At(kCx, kCy);   // the white shared vertex
    EXPECT_GE(std::min({centre.r, centre.g, centre.b}), 200) << centre;
}

TEST_F(SceneTest, DisplayLeavesTheModelviewMatrixAsItFoundIt)
{
    bandera_cuadros = bandera_circulos = true;
    move_x = 3;
    fAngulo = 45;
    Frame f;
    GLfloat m[16];
    glGetFloatv(GL_MODELVIEW_MATRIX, m);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(m[i], (i % 5 == 0) ? 1.0f : 0.0f) << i;
}

}  // namespace
