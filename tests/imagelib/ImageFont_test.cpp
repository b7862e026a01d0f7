// The 8x8 font: glyph lookup, Print's cells and clipping, the sample sheet.
#include "ops/ImageFont.h"

#include <Image.h>
#include <BlankImage.h>
#include <TestSupport.h>

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace draw_test;
using Rows = std::vector<unsigned char>;

// Glyph rows as the font table gives them, written out here independently.
const Rows kGlyph4 = {0x44, 0x44, 0x44, 0x3C, 0x04, 0x04, 0x04, 0x00};
// One byte per row, top row first, with 0x80 as the leftmost column: 0x38 sets columns 2, 3 and 4.
const Rows kGlyph2 = {0x38, 0x44, 0x44, 0x08, 0x10, 0x20, 0x7C, 0x00};
const Rows kGlyph0 = {0x38, 0x44, 0x64, 0x54, 0x4C, 0x44, 0x38, 0x00};
const Rows kGlyphM = {0x44, 0x6C, 0x54, 0x44, 0x44, 0x44, 0x44, 0x00};
const Rows kGlyph_a = {0x00, 0x00, 0x38, 0x04, 0x3C, 0x44, 0x3C, 0x00};
const Rows kGlyph_b = {0x40, 0x40, 0x78, 0x44, 0x44, 0x44, 0x78, 0x00};
const Rows kGlyphEne = {0x7C, 0x00, 0x44, 0x64, 0x54, 0x4C, 0x44, 0x00};
const Rows kGlyph_ene = {0x38, 0x00, 0x58, 0x64, 0x44, 0x44, 0x44, 0x00};
const Rows kGlyphDot = {0x00, 0x00, 0x00, 0x00, 0x00, 0x18, 0x18, 0x00};
const Rows kGlyphHyphen = {0x00, 0x00, 0x00, 0x7C, 0x00, 0x00, 0x00, 0x00};

// The pixels of a glyph with its cell at (ox, oy), keeping columns < maxCol
// and rows < maxRow.
PixelSet GlyphPixels(const Rows& rows, int ox, int oy, int maxCol = 8, int maxRow = 8) {
    PixelSet s;
    // maxCol and maxRow can only shrink the cell. A row limit above 8 would index past the eight
    // bytes, and 0x80 >> c is zero from c = 8 on.
    for (int r = 0; r < maxRow; r++)
        for (int c = 0; c < maxCol; c++)
            if (rows[r] & (0x80 >> c)) s.insert({ox + c, oy + r});
    return s;
}

// Being sets, parts that share a pixel merge, so the result says which pixels are set and not how
// often they were drawn.
PixelSet Union(std::initializer_list<PixelSet> parts) {
    PixelSet s;
    for (const PixelSet& p : parts) s.insert(p.begin(), p.end());
    return s;
}

// 10 digits, 26 capitals, 26 small letters and 4 extra codes make the 66. Comparing whole sets
// catches a glyph that is missing as well as one that should not exist.
TEST(FontGlyph, ExactlyTheSixtySixCodesHaveGlyphs) {
    std::set<int> expected = {'-', '.', 0xD1, 0xF1};
    for (int c = '0'; c <= '9'; c++) expected.insert(c);
    for (int c = 'A'; c <= 'Z'; c++) expected.insert(c);
    for (int c = 'a'; c <= 'z'; c++) expected.insert(c);
    ASSERT_EQ(expected.size(), 66u);
    std::set<int> found;
    for (int c = 0; c < 256; c++)
        if (imagelib_detail::FontGlyph(static_cast<unsigned char>(c)) != nullptr) found.insert(c);
    EXPECT_EQ(found, expected);
    // These compare addresses, not contents: the lookup has to return the table's own array.
    EXPECT_EQ(imagelib_detail::FontGlyph(0xD1), imagelib_detail::car_ENE);
    EXPECT_EQ(imagelib_detail::FontGlyph(0xF1), imagelib_detail::car_ene);
    EXPECT_EQ(imagelib_detail::FontGlyph('-'), imagelib_detail::car_guion);
    EXPECT_EQ(imagelib_detail::FontGlyph('.'), imagelib_detail::car_dot);
}

// The pixels are listed by hand instead of coming from GlyphPixels, so this test also catches a
// mirrored bit order that the helper might share with the font code.
TEST(Print, LetterASetsItsSixteenPixels) {
    BlankImage img(16, 16);
    img.image.Print(0, 0, "A", kInk);
    const PixelSet expected = {{3, 0}, {2, 1}, {4, 1}, {2, 2}, {4, 2}, {1, 3}, {5, 3}, {1, 4},
                               {2, 4}, {3, 4}, {4, 4}, {5, 4}, {1, 5}, {5, 5}, {1, 6}, {5, 6}};
    EXPECT_EQ(img.Drawn(), expected);
}

struct PrintCase {
    const char* name;
    int posx, posy;
    std::string text;   // printed through "%s"
    PixelSet expected;
};

class PrintTest : public ::testing::TestWithParam<PrintCase> {};

TEST_P(PrintTest, DrawsGlyphCellsEightPixelsApart) {
    const PrintCase& c = GetParam();
    BlankImage img(24, 16);
    // The colour stands between the format and its arguments, and %s needs the C string, not the
    // std::string.
    img.image.Print(c.posx, c.posy, "%s", kInk, c.text.c_str());
    EXPECT_EQ(img.Drawn(), c.expected);
}

// The canvas is 24x16, which gives the clipping numbers: at x = 20 four columns remain (maxCol 4),
// at y = 13 three rows remain (maxRow 3), and in "MMM" at x = 16 the second cell would already
// start at 24. A character without a glyph, the newline included, still uses up its cell, so 'b'
// lands at x = 16. The two enes are single bytes, 0xD1 and 0xF1.
INSTANTIATE_TEST_SUITE_P(
    Cells, PrintTest,
    ::testing::Values(
        PrintCase{"SpaceLeavesAnEmptyCell", 0, 0, "a b",
                  Union({GlyphPixels(kGlyph_a, 0, 0), GlyphPixels(kGlyph_b, 16, 0)})},
        PrintCase{"NewlineStaysOnTheLine", 0, 0, "a\nb",
                  Union({GlyphPixels(kGlyph_a, 0, 0), GlyphPixels(kGlyph_b, 16, 0)})},
        PrintCase{"Offset", 3, 5, "M", GlyphPixels(kGlyphM, 3, 5)},
        PrintCase{"ClippedAtTheRightEdge", 20, 0, "M", GlyphPixels(kGlyphM, 20, 0, 4)},
        PrintCase{"ClippedAtTheBottomEdge", 0, 13, "M", GlyphPixels(kGlyphM, 0, 13, 8, 3)},
        PrintCase{"PastTheRightEdge", 16, 0, "MMM", GlyphPixels(kGlyphM, 16, 0)},
        PrintCase{"EneCapital", 0, 0, "\xD1", GlyphPixels(kGlyphEne, 0, 0)},
        PrintCase{"EneSmall", 8, 0, "\xF1", GlyphPixels(kGlyph_ene, 8, 0)},
        PrintCase{"NoGlyphs", 0, 0, " ,;:!?", {}}),
    [](const ::testing::TestParamInfo<PrintCase>& info) { return std::string(info.param.name); });

TEST(Print, FormatsItsArguments) {
    BlankImage img(16, 8);
    img.image.Print(0, 0, "%d", kInk, 42);
    EXPECT_EQ(img.Drawn(), Union({GlyphPixels(kGlyph4, 0, 0), GlyphPixels(kGlyph2, 8, 0)}));
}

TEST(Print, LongTextIsCutAt4095Characters) {
    // Cells 0 .. 4094 hold '-', cell 4095 would be the 4096th character.
    const int cells = 4096;
    // Four rows are enough, because the hyphen's only set row is row 3.
    BlankImage img(cells * 8, 4);
    const std::string text(5000, '-');
    img.image.Print(0, 0, "%s", kInk, text.c_str());
    // The hyphen's 0x7C covers columns 1 to 5, so these two checks are the ends of the stroke in
    // the last cell printed.
    EXPECT_TRUE(img.image.GetPixelRGB(4094 * 8 + 1, 3) == kInk);
    EXPECT_TRUE(img.image.GetPixelRGB(4094 * 8 + 5, 3) == kInk);
    for (int c = 0; c < 8; c++) EXPECT_TRUE(img.image.GetPixelRGB(4095 * 8 + c, 3) == RGBValue::black);
}

// Print must return quietly here, without throwing and without creating the image as a side
// effect.
TEST(Print, UncreatedImageDrawsNothing) {
    CImage img;
    img.Print(0, 0, "ABC", kInk);
    EXPECT_FALSE(img.IsCreated());
}

TEST(PrintDeathTest, NegativePositionReachesTheRangeCheck) {
    BlankImage img(16, 16);
    // Clipping covers the right and bottom edges only. The top pixel of 'A' is in column 3, so x
    // becomes -8 + 3 = -5 and the pixel access asserts. The parentheses are escaped because the
    // expected text is a regular expression.
    EXPECT_DEATH(img.image.Print(-8, 0, "A", kInk), "Assertion '\\(x >= 0\\) && \\(x < m_width\\)' failed");
}

TEST(CreateTexto, BuildsTheSampleSheet) {
    CImage img;
    ASSERT_TRUE(img.CreateTexto());
    ASSERT_TRUE(img.IsCreated());
    ASSERT_EQ(img.GetWidth(), 640u);
    ASSERT_EQ(img.GetHeight(), 480u);
    EXPECT_EQ(CImage::GetMethod(img.GetFormat()), BGR_24_BITS);
    EXPECT_EQ(img.GetFormat().bpp, 24u);

    // Black pixels, grouped by text line (cell rows 10, 20, 30, 40).
    PixelSet black;
    // Four lines of 8 rows start at 10, 20, 30 and 40, so the last row that may hold ink is 47.
    // Anything that is neither white nor black stops the test at that pixel.
    for (int y = 0; y < 480; y++)
        for (int x = 0; x < 640; x++) {
            RGBValue v = img.GetPixelRGB(x, y);
            if (v == RGBValue::white) continue;
            ASSERT_TRUE(v == RGBValue::black) << "(" << x << ", " << y << ") is " << v;
            ASSERT_GE(y, 10);
            ASSERT_LE(y, 47);
            black.insert({x, y});
        }
    auto cell = [&](int col, int line) {
        PixelSet s;
        for (const Pixel& p : black)
            if (p.first >= 10 + 8 * col && p.first < 18 + 8 * col && p.second >= 10 + 10 * line &&
                p.second < 18 + 10 * line)
                s.insert(p);
        return s;
    };
    EXPECT_EQ(cell(0, 0), GlyphPixels(kGlyph0, 10, 10));
    EXPECT_EQ(cell(14, 1), GlyphPixels(kGlyphEne, 122, 20));
    EXPECT_EQ(cell(14, 2), GlyphPixels(kGlyph_ene, 122, 30));
    // The punctuation line: only the full stop and the hyphen have glyphs.
    PixelSet line4;
    // Takes all ink from row 40 down, whatever its column, so a stray mark anywhere on the
    // punctuation line fails the comparison.
    for (const Pixel& p : black)
        if (p.second >= 40) line4.insert(p);
    EXPECT_EQ(line4, Union({GlyphPixels(kGlyphDot, 10, 40), GlyphPixels(kGlyphHyphen, 18, 40)}));
    // Lines of 10, 27 and 27 characters, every cell non-empty and none past them.
    const int lengths[] = {10, 27, 27};
    for (int line = 0; line < 3; line++) {
        for (int col = 0; col < lengths[line]; col++)
            EXPECT_FALSE(cell(col, line).empty()) << "line " << line << " col " << col;
        EXPECT_TRUE(cell(lengths[line], line).empty()) << "line " << line;
    }
}

TEST(CreateTexto, RefusesACreatedImage) {
    CImage img;
    ASSERT_TRUE(img.Create(4, 3, CImage::s_formatRGB));
    // 0x33 is neither the black nor the white of the sheet, so a refused call that had already
    // painted something would show in the byte check below.
    std::memset(img.GetData(), 0x33, img.GetDataSize());
    EXPECT_FALSE(img.CreateTexto());
    EXPECT_EQ(img.GetWidth(), 4u);
    EXPECT_EQ(img.GetHeight(), 3u);
    for (size_t i = 0; i < img.GetDataSize(); i++) ASSERT_EQ(img.GetData()[i], 0x33);
}

}  // namespace
