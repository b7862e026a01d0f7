// CTexture in a real OpenGL context (Mesa's software GL under Xvfb): life
// cycle, uploaded texels read back with glGetTexImage, the state Enable and
// Disable switch, and the preconditions.
#include <Image.h>
#include <Texture.h>

#include <GL/freeglut.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// One window per test process: freeglut allows one glutInit.
void OpenWindowOnce() {
    // Drives CTexture with small BMP files written by WriteBmp, then asks OpenGL itself for the
    // result: the bound name, the live names, the texels and the enable switches. Expected colours
    // are mostly computed again from Distinct, so a texel can be traced to its pixel. The tests
    // share one window and its GL state, which is why the fixture resets the binding and switches
    // before each test. Create leaves its texture bound, and the tests rely on that to learn its
    // name. The preconditions are checked last, by death tests in child processes.
    static bool bOpen = false;
    if (bOpen) return;
    int argc = 1;
    char szName[] = "Texture_test";
    char* argv[] = {szName, nullptr};
    glutInit(&argc, argv);
    glutInitWindowSize(64, 64);
    glutInitDisplayMode(GLUT_RGB | GLUT_SINGLE);
    glutCreateWindow("texture test");
    bOpen = true;
}

// Writes a w x h BMP whose pixel (x, y) is pixel(x, y); returns its name.
template <typename F>
std::string WriteBmp(const std::string& name, UINT w, UINT h, F pixel) {
    CImage image;
    // EXPECT, not ASSERT: a failed ASSERT returns without a value, which a function that returns a
    // string cannot do.
    EXPECT_TRUE(image.Create(w, h, CImage::s_formatRGB));
    for (UINT y = 0; y < h; ++y)
        for (UINT x = 0; x < w; ++x)
            image.SetPixelRGB(static_cast<int>(x), static_cast<int>(y), pixel(x, y));
    EXPECT_TRUE(image.SaveBMP(name.c_str()));
    return name;
}

// A picture with a different colour in every pixel.
RGBValue Distinct(UINT x, UINT y) {
    // Pixel (2, 1) gives (37, 34, 25). Red fits a byte up to x = 14 and green up to y = 8, enough
    // for the largest picture here, 7 x 5.
    return RGBValue(17 * x + 3, 29 * y + 5, (x * 7 + y * 11) & 0xFF);
}

GLuint BoundTexture() {
    GLint n = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &n);
    return static_cast<GLuint>(n);
}

// Texels of the bound texture, rows packed without padding.
std::vector<BYTE> ReadBoundTexture(GLenum format, int nComponents) {
    // The size comes from GL, so the buffer fits the texture really uploaded. nComponents must
    // agree with format: 3 for GL_RGB, 4 for GL_RGBA.
    GLint w = 0, h = 0;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &w);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &h);
    std::vector<BYTE> texels(static_cast<size_t>(w) * h * nComponents);
    // With the default alignment of 4, the 9-byte rows of a 3 x 2 RGB texture would start 12 bytes
    // apart, and the second would run past the 18 bytes reserved.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, format, GL_UNSIGNED_BYTE, texels.data());
    return texels;
}

// Live texture names among the first nMax.
int LiveTextureNames(GLuint nMax) {
    // glIsTexture counts a name only once it has been bound. Callers compare a count from before
    // with one from after, so textures that already exist do not matter.
    int n = 0;
    for (GLuint id = 1; id <= nMax; ++id) n += glIsTexture(id) ? 1 : 0;
    return n;
}

class TextureTest : public ::testing::Test {
protected:
    void SetUp() override {
        OpenWindowOnce();
        // With nothing bound at the start, a later binding of 0 shows that a failed Create left
        // none behind.
        glBindTexture(GL_TEXTURE_2D, 0);
        glDisable(GL_TEXTURE_2D);
        glDisable(GL_BLEND);
    }
};

TEST_F(TextureTest, MissingFileFailsWithoutGLCallsAndAllowsAnotherCreate) {
    const std::string good = WriteBmp("lifecycle.bmp", 4, 4, Distinct);
    const int nLive = LiveTextureNames(64);
    CTexture texture;
    EXPECT_FALSE(texture.Create("no_such_file.bmp"));
    EXPECT_EQ(BoundTexture(), 0u);
    EXPECT_EQ(LiveTextureNames(64), nLive);
    EXPECT_TRUE(texture.Create(good.c_str()));   // no Destroy needed after a failure
    EXPECT_NE(BoundTexture(), 0u);
}

TEST_F(TextureTest, CreateDestroyCreateGivesTheNameBack) {
    const std::string file = WriteBmp("cycle.bmp", 4, 4, Distinct);
    CTexture texture;
    ASSERT_TRUE(texture.Create(file.c_str()));
    // The binding is how the test learns the name that Create generated.
    const GLuint first = BoundTexture();
    EXPECT_TRUE(glIsTexture(first));
    texture.Destroy();
    EXPECT_FALSE(glIsTexture(first));
    texture.Destroy();   // allowed on an object that is not created
    // GL may hand out the same name again, so the new one is only checked for being live, not for
    // being different.
    ASSERT_TRUE(texture.Create(file.c_str()));
    EXPECT_TRUE(glIsTexture(BoundTexture()));
}

TEST_F(TextureTest, DestructorGivesTheNameBack) {
    const std::string file = WriteBmp("scoped.bmp", 2, 2, Distinct);
    // The range of 512 is wider than the 200 rounds, leaving room for names that were not given
    // back to show in the count.
    const int nLive = LiveTextureNames(512);
    for (int i = 0; i < 200; ++i) {
        CTexture texture;
        ASSERT_TRUE(texture.Create(file.c_str()));
    }
    EXPECT_EQ(LiveTextureNames(512), nLive);
}

// Widths whose rows are not a multiple of 4 bytes are read as laid out, and
// the caller's unpack alignment is left as it was.
TEST_F(TextureTest, OpaqueTextureHoldsTheExportedPixelsForAnyWidth) {
    // Widths 3, 5, 1 and 7 make RGB rows of 9, 15, 3 and 21 bytes, none a multiple of 4; width 4
    // makes an aligned row of 12.
    const int sizes[][2] = {{3, 2}, {5, 3}, {1, 1}, {4, 4}, {7, 5}};
    for (const auto& s : sizes) {
        SCOPED_TRACE(::testing::Message() << s[0] << "x" << s[1]);
        const std::string file = WriteBmp("opaque.bmp", s[0], s[1], Distinct);
        CImage image;
        ASSERT_TRUE(image.LoadBMP(file.c_str()));
        BYTE* pWant = image.GetOpenGLTexture(s[0], s[1]);
        // The array belongs to the caller. Copying it into a vector lets it be freed before an
        // ASSERT below can leave the test.
        const std::vector<BYTE> want(pWant, pWant + s[0] * s[1] * 3);
        delete[] pWant;

        // 8 is neither GL's default of 4 nor the 1 that suits unpadded rows, so finding it after
        // Create shows that the caller's value was kept. The default is put back afterwards for
        // the shared context.
        glPixelStorei(GL_UNPACK_ALIGNMENT, 8);
        CTexture texture;
        ASSERT_TRUE(texture.Create(file.c_str()));
        GLint nAlignment = 0;
        glGetIntegerv(GL_UNPACK_ALIGNMENT, &nAlignment);
        EXPECT_EQ(nAlignment, 8);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);

        EXPECT_EQ(ReadBoundTexture(GL_RGB, 3), want);
        GLint nMin = 0, nMag = 0;
        // GL's default minifying filter expects mipmaps, so GL_LINEAR here must have been set by
        // Create.
        glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &nMin);
        glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, &nMag);
        EXPECT_EQ(nMin, GL_LINEAR);
        EXPECT_EQ(nMag, GL_LINEAR);
    }
}

// Alpha is the mask texel's (r + g + b) / 3; colour from the colour picture.
TEST_F(TextureTest, AlphaComesFromTheMeanOfTheMask) {
    // Listed top row first, as mask[y * 2 + x]. The means are 255, 85, 0 and 60; the last is 181 /
    // 3 with the fraction dropped.
    const RGBValue mask[4] = {{255, 255, 255}, {255, 0, 0}, {0, 0, 0}, {30, 60, 91}};
    const std::string colourFile = WriteBmp("colour.bmp", 2, 2, Distinct);
    const std::string maskFile =
        WriteBmp("mask.bmp", 2, 2, [&](UINT x, UINT y) { return mask[y * 2 + x]; });
    CTexture texture;
    ASSERT_TRUE(texture.Create(colourFile.c_str(), maskFile.c_str()));
    const std::vector<BYTE> texels = ReadBoundTexture(GL_RGBA, 4);
    // ASSERT, because the loop below indexes all 2 x 2 x 4 bytes.
    ASSERT_EQ(texels.size(), 16u);
    // Buffer order, bottom row first: (0, 1), (1, 1), (0, 0), (1, 0).
    const BYTE wantAlpha[4] = {0, 60, 255, 85};
    // Maps each texel to its picture pixel: texel 1 is pixel (1, 1), whose mask entry is index 3,
    // hence alpha 60.
    const UINT order[4][2] = {{0, 1}, {1, 1}, {0, 0}, {1, 0}};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const RGBValue c = Distinct(order[i][0], order[i][1]);
        EXPECT_EQ(texels[4 * i], c.r);
        EXPECT_EQ(texels[4 * i + 1], c.g);
        EXPECT_EQ(texels[4 * i + 2], c.b);
        EXPECT_EQ(texels[4 * i + 3], wantAlpha[i]);
    }
}

TEST_F(TextureTest, AllWhiteMaskIsOpaqueAndColourIsResampledToTheMask) {
    const std::string colourFile = WriteBmp("colour4.bmp", 4, 4, Distinct);
    const std::string maskFile =
        WriteBmp("white2.bmp", 2, 2, [](UINT, UINT) { return RGBValue(255, 255, 255); });
    CTexture texture;
    ASSERT_TRUE(texture.Create(colourFile.c_str(), maskFile.c_str()));
    GLint w = 0;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &w);
    // The 2 x 2 mask sets the texture's size, not the 4 x 4 colour picture.
    EXPECT_EQ(w, 2);
    const std::vector<BYTE> texels = ReadBoundTexture(GL_RGBA, 4);
    // Shrinking 4 x 4 to 2 x 2 is expected to keep the corner pixels, bottom row first. Texel 1 is
    // pixel (3, 3), so its red is 17 * 3 + 3 = 54.
    const UINT corners[4][2] = {{0, 3}, {3, 3}, {0, 0}, {3, 0}};
    for (int i = 0; i < 4; ++i) {
        const RGBValue c = Distinct(corners[i][0], corners[i][1]);
        EXPECT_EQ(texels[4 * i], c.r) << i;
        EXPECT_EQ(texels[4 * i + 2], c.b) << i;
        EXPECT_EQ(texels[4 * i + 3], 255) << i;
    }
}

TEST_F(TextureTest, MissingMaskOrColourFails) {
    const std::string file = WriteBmp("only.bmp", 2, 2, Distinct);
    CTexture texture;
    EXPECT_FALSE(texture.Create(file.c_str(), "no_such_mask.bmp"));
    EXPECT_FALSE(texture.Create("no_such_colour.bmp", file.c_str()));
    EXPECT_EQ(BoundTexture(), 0u);
    // The same object succeeds after two failures, and one file may serve as both colour and mask.
    EXPECT_TRUE(texture.Create(file.c_str(), file.c_str()));
}

TEST_F(TextureTest, PictureWithoutPixelsFails) {
    // Files of width or height 0 load, but give nothing to texture.
    const std::string good = WriteBmp("good.bmp", 2, 2, Distinct);
    const std::string noColumns = WriteBmp("no_columns.bmp", 0, 3, Distinct);
    const std::string noRows = WriteBmp("no_rows.bmp", 3, 0, Distinct);
    const int nLive = LiveTextureNames(64);
    for (const std::string& empty : {noColumns, noRows}) {
        SCOPED_TRACE(empty);
        CImage loaded;
        // The file must load, so that the failures below come from the empty picture and not from
        // a read error.
        ASSERT_TRUE(loaded.LoadBMP(empty.c_str()));
        CTexture texture;
        EXPECT_FALSE(texture.Create(empty.c_str()));
        EXPECT_FALSE(texture.Create(empty.c_str(), good.c_str()));
        EXPECT_FALSE(texture.Create(good.c_str(), empty.c_str()));
        EXPECT_EQ(BoundTexture(), 0u);
        EXPECT_EQ(LiveTextureNames(64), nLive);
        // The object is destroyed at the end of each round. That deletes its texture, and GL
        // resets the binding of a deleted texture to 0, so the next round's checks start from the
        // same state.
        EXPECT_TRUE(texture.Create(good.c_str()));
    }
}

TEST_F(TextureTest, EnableLeavesBlendingAloneForAnOpaqueTexture) {
    const std::string file = WriteBmp("opaque_state.bmp", 2, 2, Distinct);
    CTexture texture;
    ASSERT_TRUE(texture.Create(file.c_str()));
    const GLuint id = BoundTexture();
    // Unbinding and choosing GL_REPLACE undo what Create may have left, so the binding and
    // GL_MODULATE seen below must come from Enable.
    glBindTexture(GL_TEXTURE_2D, 0);
    glTexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);

    // Both starting states are tried: with blending off alone, a Disable that switched it off
    // would go unnoticed.
    for (bool bBlend : {false, true}) {
        SCOPED_TRACE(bBlend);
        if (bBlend) glEnable(GL_BLEND); else glDisable(GL_BLEND);
        texture.Enable();
        EXPECT_TRUE(glIsEnabled(GL_TEXTURE_2D));
        EXPECT_EQ(glIsEnabled(GL_BLEND) == GL_TRUE, bBlend);
        EXPECT_EQ(BoundTexture(), id);
        GLint nMode = 0;
        glGetTexEnviv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, &nMode);
        EXPECT_EQ(nMode, GL_MODULATE);
        texture.Disable();
        EXPECT_FALSE(glIsEnabled(GL_TEXTURE_2D));
        EXPECT_EQ(glIsEnabled(GL_BLEND) == GL_TRUE, bBlend);
    }
}

TEST_F(TextureTest, EnableAndDisableSwitchBlendingForAnAlphaTexture) {
    const std::string file = WriteBmp("alpha_state.bmp", 2, 2, Distinct);
    CTexture texture;
    ASSERT_TRUE(texture.Create(file.c_str(), file.c_str()));
    // Starts from a different blend function, so the factors read below must have been set by
    // Enable.
    glBlendFunc(GL_ONE, GL_ZERO);
    texture.Enable();
    EXPECT_TRUE(glIsEnabled(GL_TEXTURE_2D));
    EXPECT_TRUE(glIsEnabled(GL_BLEND));
    GLint nSrc = 0, nDst = 0;
    glGetIntegerv(GL_BLEND_SRC, &nSrc);
    glGetIntegerv(GL_BLEND_DST, &nDst);
    EXPECT_EQ(nSrc, GL_SRC_ALPHA);
    EXPECT_EQ(nDst, GL_ONE_MINUS_SRC_ALPHA);
    texture.Disable();
    EXPECT_FALSE(glIsEnabled(GL_TEXTURE_2D));
    EXPECT_FALSE(glIsEnabled(GL_BLEND));
}

// Mesa runs threads of its own: death tests re-run the test binary rather
// than fork it.
class TextureDeathTest : public TextureTest {
protected:
    // The re-run child goes through the test from its start, so it opens its own window and writes
    // its own BMP before reaching the statement that must stop.
    static void SetUpTestSuite() { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(TextureDeathTest, CreateOnACreatedTextureStops) {
    const std::string file = WriteBmp("twice.bmp", 2, 2, Distinct);
    CTexture texture;
    ASSERT_TRUE(texture.Create(file.c_str()));
    // A regular expression matched against the child's stderr: the dots are escaped and the line
    // number may be any, so edits to Texture.cpp do not break it.
    const char* kMessage =
        "Texture\\.cpp:[0-9]+: Create: Assertion 'Textura ya creada, debe llamar a Destroy "
        "para reutilizar la textura' failed\\.";
    EXPECT_DEATH(texture.Create(file.c_str()), kMessage);
    EXPECT_DEATH(texture.Create(file.c_str(), file.c_str()), kMessage);
}

TEST_F(TextureDeathTest, EnableOrDisableBeforeCreateStops) {
    CTexture texture;
    // The statement runs only in the child, so the parent's texture stays uncreated and can be
    // used further down.
    EXPECT_DEATH(texture.Enable(), "Texture\\.cpp:[0-9]+: Enable: Assertion 'Textura no creada' failed\\.");
    EXPECT_DEATH(texture.Disable(), "Texture\\.cpp:[0-9]+: Disable: Assertion 'Textura no creada' failed\\.");
    // A failed Create, like the Destroy below, must leave the object in the not created state,
    // where the same assertion applies.
    EXPECT_FALSE(texture.Create("no_such_file.bmp"));
    EXPECT_DEATH(texture.Enable(), "Assertion 'Textura no creada' failed");
    const std::string file = WriteBmp("destroyed.bmp", 2, 2, Distinct);
    ASSERT_TRUE(texture.Create(file.c_str()));
    texture.Destroy();
    EXPECT_DEATH(texture.Disable(), "Assertion 'Textura no creada' failed");
}

}  // namespace
