// game_textured's square, drawn by Display into a real 500 x 500 window
// (Mesa's software OpenGL under Xvfb) and read back with glReadPixels. The
// test runs in the data folder, so the variant loads the generated
// "Texture.bmp": red upper left with a white marker in its corner, green
// upper right, blue lower left, yellow lower right.
#include "GameTestSupport.h"
#include "GameWindow.h"

#include <GL/freeglut.h>
#include <gtest/gtest.h>

namespace {

// The square covers window pixels x 250 to 275 and, counted from the top,
// y 225 to 250: rows 250 to 275 from the bottom. Quadrant centres sit 6
// pixels in from its edges; the marker covers texels 2 to 13 of 64 from the
// picture's upper left corner, about 1 to 5 pixels in.
void ExpectUprightPicture(const Frame& f)
{
    const struct {
        int x, y;
        Rgb colour;
        const char* where;
    } probes[] = {
        {256, 268, kRed, "upper left"},     {268, 268, kGreen, "upper right"},
        {256, 256, kBlue, "lower left"},    {268, 256, kYellow, "lower right"},
        {252, 273, kWhite, "marker at the upper left corner"},
        {272, 273, kGreen, "upper right corner (no marker)"},
        {252, 252, kBlue, "lower left corner (no marker)"},
        {272, 252, kYellow, "lower right corner (no marker)"},
    };
    for (const auto& p : probes)
        EXPECT_EQ(f.At(p.x, p.y), p.colour) << p.where << " at " << p.x << ", " << p.y;
}

class TexturedSquareTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        OpenGameWindowOnce("textured_square_test", "textured square test", VariantAfterWindow);
        ResetGameState();
        SpecialKeys(GLUT_KEY_F1, 0, 0);
    }
};

TEST_F(TexturedSquareTest, ShowsThePictureUprightAndUnmirroredAboveRightOfCentre)
{
    Frame f;
    ExpectUprightPicture(f);
    // Just outside the square: the white background.
    EXPECT_EQ(f.At(278, 262), kWhite);
    EXPECT_EQ(f.At(262, 278), kWhite);
    // Texturing and blending are off again after the frame.
    EXPECT_FALSE(glIsEnabled(GL_TEXTURE_2D));
    EXPECT_FALSE(glIsEnabled(GL_BLEND));
}

TEST_F(TexturedSquareTest, StaysOnTopOfTheSquaresAndOfTheMiddleStar)
{
    SpecialKeys(GLUT_KEY_PAGE_UP, 0, 0);
    Frame withSquares;
    ExpectUprightPicture(withSquares);
    EXPECT_EQ(withSquares.At(278, 262), kGreen);   // the green tile around it
    EXPECT_EQ(withSquares.At(262, 245), kMagenta);

    // The middle star moved under the square: one face unit right and up
    // (two presses of d and of w) puts its centre on the square's centre.
    SpecialKeys(GLUT_KEY_PAGE_DOWN, 0, 0);
    for (int i = 0; i < 2; ++i) {
        key('d', 0, 0);
        key('w', 0, 0);
    }
    ASSERT_EQ(move_x, 1.0f);
    ASSERT_EQ(move_y, 1.0f);
    ExpectUprightPicture(Frame());
}

}  // namespace
