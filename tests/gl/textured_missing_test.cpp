// game_textured without "Texture.bmp": the test runs in an empty folder. The
// start-up hook says so once on stderr and the frames go on without the
// square (Enable is never called on the texture that was not created).
#include "GameTestSupport.h"

#include <GL/freeglut.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(TexturedMissingTest, ReportsTheFileOnceAndDrawsTheFaceWithoutTheSquare)
{
    int argc = 1;
    char szName[] = "textured_missing_test";
    char* argv[] = {szName, nullptr};
    glutInit(&argc, argv);
    glutInitWindowSize(W_WIDTH, W_HEIGHT);
    glutInitDisplayMode(GLUT_RGB | GLUT_SINGLE);
    glutCreateWindow("textured missing test");

    ::testing::internal::CaptureStderr();
    VariantAfterWindow();
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("\"Texture.bmp\""), std::string::npos) << err;
    EXPECT_EQ(err.find('\n'), err.size() - 1) << "one line: " << err;

    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(-10, 10, -10, 10, -10, 10);
    glMatrixMode(GL_MODELVIEW);
    glClearColor(1, 1, 1, 1);
    ::testing::internal::CaptureStderr();
    std::vector<unsigned char> pixels(W_WIDTH * W_HEIGHT * 3);
    for (int i = 0; i < 3; ++i)
        Display();
    glFinish();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, W_WIDTH, W_HEIGHT, GL_RGB, GL_UNSIGNED_BYTE, pixels.data());
    // Where the square would be (rows from the bottom): background.
    const unsigned char* p = &pixels[(static_cast<size_t>(268) * W_WIDTH + 268) * 3];
    EXPECT_EQ(p[0], 255);
    EXPECT_EQ(p[1], 255);
    EXPECT_EQ(p[2], 255);
    EXPECT_FALSE(glIsEnabled(GL_TEXTURE_2D));
}

}  // namespace
