// Clear and the sampled shapes: exact pixel sets, clipping, and the byte fast
// path of Clear against SetPixelRGB.
#include "ops/ImageDraw.h"

#include <Image.h>
#include <BlankImage.h>
#include <SimdTargets.h>
#include <TestFormats.h>
#include <TestSupport.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace draw_test;

// Both ends are included, and the row comes first although the pixels are stored as {x, y}: Row(3,
// 0, 5) is the six pixels (0, 3) to (5, 3). If x1 < x0 the set is empty.
PixelSet Row(int y, int x0, int x1) {
    PixelSet s;
    for (int x = x0; x <= x1; x++) s.insert({x, y});
    return s;
}

// Pixels found in more than one part count once, so parts may overlap, such as rows and columns
// that share corners.
PixelSet Union(std::initializer_list<PixelSet> parts) {
    PixelSet s;
    for (const PixelSet& p : parts) s.insert(p.begin(), p.end());
    return s;
}

// ---------------------------------------------------------------------------
// Lines and rectangles
// ---------------------------------------------------------------------------

// A shape given by two points and the pixels it must set.
struct TwoPointCase {
    const char* name;
    // The drawing calls take the points in this order and do not sort them, so a case can test
    // reversed ends as well.
    float x1, y1, x2, y2;
    // The whole set, not a sample: a missing pixel and an extra one both fail the comparison. An
    // empty set means the shape must leave the image blank.
    PixelSet expected;
};

// GoogleTest builds the test's name from this string, so each name must be unique within its suite
// and hold only letters, digits and underscores.
std::string CaseName(const ::testing::TestParamInfo<TwoPointCase>& info) { return info.param.name; }

// Lines and filled rectangles share TwoPointCase but have a fixture class each, because a
// parameterized suite runs every TEST_P of its fixture on every case given to it.
class DrawLineTest : public ::testing::TestWithParam<TwoPointCase> {};

TEST_P(DrawLineTest, SetsExactlyTheSampledPixels) {
    const TwoPointCase& c = GetParam();
    // Columns and rows run from 0 to 19, so a coordinate of 20 or more in the tables is clipped.
    BlankImage img(20, 20);
    img.image.DrawLine(c.x1, c.y1, c.x2, c.y2, kInk);
    EXPECT_EQ(img.Drawn(), c.expected);
}

// These sets fit a step of (end - start) / (length + 1), truncated to a pixel, with the end point
// added last. Diagonal has length 5.83, so it steps 5 / 6.83 = 0.73 in x and 3 / 6.83 = 0.44 in y:
// the third sample (2.46, 1.88) gives (2, 1). Rounding to the nearest pixel or changing the sample
// count would move pixels in the slanted cases.
INSTANTIATE_TEST_SUITE_P(
    Lines, DrawLineTest,
    ::testing::Values(
        // 11 samples x = 0, 0.909, ... 9.09 (x = 0 twice), then the end point 10.
        TwoPointCase{"Horizontal", 0, 0, 10, 0, Row(0, 0, 10)},
        TwoPointCase{"SinglePoint", 3.7f, 4.2f, 3.7f, 4.2f, {{3, 4}}},
        // Samples in (-1, 0) land in column 0; no diagnostic for the rest.
        TwoPointCase{"ClippedAtLeft", -5, 3, 5, 3, Row(3, 0, 5)},
        TwoPointCase{"Diagonal", 1, 1, 6, 4, {{1, 1}, {2, 1}, {3, 2}, {4, 3}, {5, 3}, {6, 4}}},
        TwoPointCase{"Steep", 2.5f, 0.5f, 4.5f, 7.9f,
                     {{2, 0}, {2, 1}, {2, 2}, {3, 3}, {3, 4}, {3, 5}, {4, 6}, {4, 7}}},
        // The end point (25, 22) lies outside: no diagnostic, only clipped samples.
        TwoPointCase{"ClippedAtRightAndBottom", 15, 12, 25, 22,
                     {{15, 12}, {16, 13}, {17, 14}, {18, 15}, {19, 16}}},
        TwoPointCase{"EndOnLastColumn", 10, 19, 19, 19, Row(19, 10, 19)},
        TwoPointCase{"Reversed", 10, 0, 0, 0, Row(0, 0, 10)},
        TwoPointCase{"Outside", -10, -3, 30, -3, {}}),
    CaseName);

TEST(DrawRectangle, DrawsTheOutlineWhateverTheCornerOrder) {
    // The two rows already hold the corners, so between y = 3 and y = 5 the vertical sides add
    // just y = 4 at x = 2 and x = 8.
    const PixelSet outline =
        Union({Row(3, 2, 8), Row(5, 2, 8), {{2, 4}, {8, 4}}});
    // The same two opposite corners, given in either order. The filled rectangle differs: with y
    // descending it draws nothing.
    for (auto corners : {std::vector<float>{2, 5, 8, 3}, std::vector<float>{8, 3, 2, 5}}) {
        BlankImage img(20, 20);
        img.image.DrawRectangle(corners[0], corners[1], corners[2], corners[3], kInk);
        EXPECT_EQ(img.Drawn(), outline);
    }
}

class DrawFillRectangleTest : public ::testing::TestWithParam<TwoPointCase> {};

TEST_P(DrawFillRectangleTest, DrawsOneLinePerStepOfY) {
    const TwoPointCase& c = GetParam();
    BlankImage img(20, 20);
    img.image.DrawFillRectangle(c.x1, c.y1, c.x2, c.y2, kInk);
    EXPECT_EQ(img.Drawn(), c.expected);
}

// y starts at y1 and goes up by 1 while it is not past y2, and each y draws one line. The order of
// y therefore matters and the order of x does not: YDescending is empty, while XDescending still
// gives its full row.
INSTANTIATE_TEST_SUITE_P(
    Rectangles, DrawFillRectangleTest,
    ::testing::Values(
        TwoPointCase{"Ordered", 2, 3, 8, 5, Union({Row(3, 2, 8), Row(4, 2, 8), Row(5, 2, 8)})},
        TwoPointCase{"YDescendingDrawsNothing", 2, 5, 8, 3, {}},
        // y = 3.5, 4.5; 5.5 passes y2.
        TwoPointCase{"FractionalY", 2, 3.5f, 8, 5.2f, Union({Row(3, 2, 8), Row(4, 2, 8)})},
        TwoPointCase{"XDescending", 8, 3, 2, 3, Row(3, 2, 8)},
        TwoPointCase{"ClippedAtTheEdges", 17, 18, 25, 30, Union({Row(18, 17, 19), Row(19, 17, 19)})},
        // At 1e8, y + 1 rounds back to y: the fill must still end.
        TwoPointCase{"FarBelowTheImageEnds", 0, 1e8f, 5, 2e8f, {}}),
    CaseName);

// ---------------------------------------------------------------------------
// Circles and ellipses
// ---------------------------------------------------------------------------

struct ShapeCase {
    const char* name;
    // A plain function pointer, so the lambdas in the table cannot capture anything; each one
    // carries its own coordinates as literals.
    void (*draw)(CImage&);
    PixelSet expected;
};

class DrawShapeTest : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(DrawShapeTest, SetsExactlyTheSampledPixels) {
    BlankImage img(20, 20);
    GetParam().draw(img.image);
    EXPECT_EQ(img.Drawn(), GetParam().expected);
}

// Truncation makes the sets lopsided. In Circle the left rim, just above x = 5, falls in column 5,
// while the right rim falls in column 14, except the sample at angle 0, which is exactly 15 and
// gives the lone pixel (15, 10). At radius 0 the outline still has trunc(0 + 1) = 1 sample and
// sets its centre, but the filled circle sets nothing.
INSTANTIATE_TEST_SUITE_P(
    Shapes, DrawShapeTest,
    ::testing::Values(
        // 32 samples, trunc(5 * 3.14159275 * 2 + 1).
        ShapeCase{"Circle", [](CImage& i) { i.DrawCircle(10, 10, 5, kInk); },
                  {{5, 7},   {5, 8},   {5, 9},   {5, 10},  {5, 11},  {5, 12},  {6, 6},   {6, 13},
                   {7, 5},   {7, 14},  {8, 5},   {8, 14},  {9, 5},   {9, 14},  {10, 5},  {10, 14},
                   {11, 5},  {11, 14}, {12, 5},  {12, 14}, {13, 6},  {13, 13}, {14, 7},  {14, 8},
                   {14, 9},  {14, 10}, {14, 11}, {14, 12}, {15, 10}}},
        ShapeCase{"CircleRadiusZero", [](CImage& i) { i.DrawCircle(10, 10, 0, kInk); }, {{10, 10}}},
        // Samples at y in (-1, 0) land in row 0.
        ShapeCase{"CircleClipped", [](CImage& i) { i.DrawCircle(1, 2, 3, kInk); },
                  {{0, 0}, {0, 4}, {1, 0}, {1, 4}, {2, 0}, {2, 4}, {3, 0}, {3, 1}, {3, 2}, {3, 3}, {4, 2}}},
        ShapeCase{"FillCircleRadiusZero", [](CImage& i) { i.DrawFillCircle(10, 10, 0, kInk); }, {}},
        // Ring r = 0 has no samples, ring r = 0.5 has 3.
        ShapeCase{"FillCircleHalfPixel", [](CImage& i) { i.DrawFillCircle(10, 10, 0.5f, kInk); },
                  {{9, 9}, {9, 10}, {10, 10}}},
        ShapeCase{"FillCircle", [](CImage& i) { i.DrawFillCircle(10, 10, 2, kInk); },
                  {{8, 8}, {8, 9}, {8, 10}, {8, 11}, {9, 8}, {9, 9}, {9, 10}, {9, 11}, {10, 8},
                   {10, 9}, {10, 10}, {10, 11}, {11, 8}, {11, 9}, {11, 10}, {11, 11}, {12, 10}}},
        ShapeCase{"FillCircleClipped", [](CImage& i) { i.DrawFillCircle(0.5f, 0.5f, 2, kInk); },
                  {{0, 0}, {0, 1}, {0, 2}, {1, 0}, {1, 1}, {1, 2}, {2, 0}, {2, 1}}},
        ShapeCase{"EllipseRotated", [](CImage& i) { i.DrawEllipse(8, 8, 0.5f, 5, 2, kInk); },
                  {{5, 7}, {5, 8},  {5, 9},  {5, 10}, {5, 11}, {5, 12}, {6, 6},  {6, 7},
                   {6, 12}, {7, 4}, {7, 5},  {7, 11}, {8, 4},  {8, 10}, {8, 11}, {9, 3},
                   {9, 8},  {9, 9}, {10, 3}, {10, 4}, {10, 5}, {10, 6}, {10, 7}, {10, 8}}},
        // Tested on the reals: points in (-1, 0) are skipped, not put in row 0.
        ShapeCase{"EllipseClipped", [](CImage& i) { i.DrawEllipse(1, 1, 0, 4, 3, kInk); },
                  {{0, 4}, {1, 4}, {2, 4}, {3, 0}, {3, 1}, {3, 2}, {3, 3}, {4, 1}}},
        ShapeCase{"FillEllipse", [](CImage& i) { i.DrawFillEllipse(8, 8, 0.5f, 4, 2, kInk); },
                  {{5, 7},  {5, 8}, {5, 9},  {5, 10}, {5, 11}, {6, 6},  {6, 7},  {6, 8},
                   {6, 9},  {6, 10}, {6, 11}, {7, 4}, {7, 5},  {7, 6},  {7, 7},  {7, 8},
                   {7, 9},  {7, 10}, {7, 11}, {8, 4}, {8, 5},  {8, 6},  {8, 7},  {8, 8},
                   {8, 9},  {8, 10}, {8, 11}, {9, 4}, {9, 5},  {9, 6},  {9, 7},  {9, 8},
                   {9, 9},  {10, 4}, {10, 5}, {10, 6}, {10, 7}, {10, 8}}},
        ShapeCase{"FillEllipseZeroAxes", [](CImage& i) { i.DrawFillEllipse(8, 8, 0, 0, 0, kInk); }, {}}),
    [](const ::testing::TestParamInfo<ShapeCase>& info) { return std::string(info.param.name); });

TEST(DrawEllipse, MinorRunsAlongXAndMayorAlongY) {
    BlankImage img(31, 31);
    // The arguments after the centre are the angle, then mayor = 10, then minor = 4. The centre at
    // 15.5 puts the extremes in the middle of a pixel, so small rounding errors in the sines and
    // cosines do not change the bounds.
    img.image.DrawEllipse(15.5f, 15.5f, 0, 10, 4, kInk);
    PixelSet s = img.Drawn();
    ASSERT_FALSE(s.empty());
    // Start values outside the 31 x 31 image, so the first pixel replaces all four. The check for
    // an empty set comes before, since without pixels these values would be compared as if they
    // were bounds.
    int minX = 99, maxX = -1, minY = 99, maxY = -1;
    for (const Pixel& p : s) {
        minX = std::min(minX, p.first);
        maxX = std::max(maxX, p.first);
        minY = std::min(minY, p.second);
        maxY = std::max(maxY, p.second);
    }
    // 15.5 - 4 = 11.5 and 15.5 + 4 = 19.5 truncate to columns 11 and 19; in y, 15.5 - 10 = 5.5 and
    // 15.5 + 10 = 25.5 give rows 5 and 25.
    EXPECT_EQ(minX, 11);
    EXPECT_EQ(maxX, 19);
    EXPECT_EQ(minY, 5);
    EXPECT_EQ(maxY, 25);
}

TEST(DrawShapes, ReachEveryPixelThroughSetPixelRGBOfTheImageKind) {
    // On an HLS image the ink goes through the conversion: the line's pixels
    // read back what SetPixelRGB stores, and nothing else changes.
    pixelFormat hls{};
    hls.bpp = 24;
    hls.pixel = PIXEL_HLS;
    hls.hls.h = 0xFF0000; hls.hls.l = 0xFF00; hls.hls.s = 0xFF;
    hls.hls.hBits = hls.hls.lBits = hls.hls.sBits = 8;
    CImage drawn, expected;
    ASSERT_TRUE(drawn.Create(12, 4, hls));
    ASSERT_TRUE(expected.Create(12, 4, hls));
    // Both buffers start from the same bytes, because the final comparison also covers the rows
    // that the line must not touch.
    std::memset(drawn.GetData(), 0, drawn.GetDataSize());
    std::memset(expected.GetData(), 0, expected.GetDataSize());
    // The line starts and ends outside the image. Its length is 23, so a step is 23 / 24 of a
    // pixel, less than one, and no column from 0 to 11 is skipped.
    drawn.DrawLine(-3, 2, 20, 2, RGBValue::red);
    for (int x = 0; x < 12; x++) expected.SetPixelRGB(x, 2, RGBValue::red);
    EXPECT_EQ(0, std::memcmp(drawn.GetData(), expected.GetData(), drawn.GetDataSize()));
}

// ---------------------------------------------------------------------------
// Clear
// ---------------------------------------------------------------------------

// Clear against SetPixelRGB on every pixel, on images created with different
// garbage so that every byte must be written.
void ExpectClearMatchesSetPixel(pixelFormat format, UINT w, UINT h, RGBValue rgb) {
    CImage cleared, painted;
    // A failed ASSERT returns from this helper only; the calling test goes on with its next case.
    ASSERT_TRUE(cleared.Create(w, h, format));
    ASSERT_TRUE(painted.Create(w, h, format));
    ASSERT_EQ(cleared.GetDataSize(), painted.GetDataSize());
    // 0x5A and 0xA5 differ in every bit, so a byte that both paths left alone would still make the
    // comparison fail.
    std::memset(cleared.GetData(), 0x5A, cleared.GetDataSize());
    std::memset(painted.GetData(), 0xA5, painted.GetDataSize());
    cleared.Clear(rgb);
    for (int x = 0; x < static_cast<int>(w); x++)
        for (int y = 0; y < static_cast<int>(h); y++) painted.SetPixelRGB(x, y, rgb);
    EXPECT_EQ(0, std::memcmp(cleared.GetData(), painted.GetData(), cleared.GetDataSize()))
        << w << " x " << h << " colour " << rgb;
}

// The pattern fill at every SIMD target against the literal pattern
// (byte i of the run is pattern[i % 3]): every length up to 200 and a few
// large ones, every start modulo the widest vector, both store kinds, and
// nothing written outside the run.
class FillPattern3AtTarget : public SimdTargetTest {};

// The caller owns buf and reuses it between calls; it must hold at least offset + n bytes. What
// lies around the run serves as a guard area.
void ExpectFillMatches(std::vector<unsigned char>& buf, size_t offset, size_t n, const unsigned char (&pattern)[3],
                       bool streaming) {
    // 0xEE occurs in none of the test patterns. The whole buffer is compared, so a write before
    // offset or after offset + n shows up as a changed guard byte.
    std::vector<unsigned char> want(buf.size(), 0xEE);
    // The pattern starts anew at the run, whatever its address: with offset 5, n = 4 and pattern
    // 1, 2, 3, bytes 5 to 8 become 1, 2, 3, 1.
    for (size_t i = 0; i < n; i++) want[offset + i] = pattern[i % 3];
    std::fill(buf.begin(), buf.end(), 0xEE);
    imagelib_detail::FillPattern3(buf.data() + offset, n, pattern[0], pattern[1], pattern[2], streaming);
    ASSERT_TRUE(buf == want) << "streaming " << streaming << " offset " << offset << " size " << n << " pattern "
                             << int(pattern[0]) << " " << int(pattern[1]) << " " << int(pattern[2]);
}

// Patterns with three different bytes reveal a wrong order or phase; the one with equal bytes
// covers a run of a single repeated value.
const unsigned char kFillPatterns[][3] = {{1, 2, 3}, {0xFF, 0x00, 0x80}, {7, 7, 7}};

TEST_P(FillPattern3AtTarget, EveryShortLengthAndStartWritesThePattern) {
    // The farthest run ends at 63 + 200 = 263 of 280 bytes, which leaves at least 17 guard bytes
    // behind it. The 64 consecutive offsets cover every start modulo 64, however the vector itself
    // is aligned.
    std::vector<unsigned char> buf(200 + 64 + 16);
    for (const auto& pattern : kFillPatterns)
        for (bool streaming : {false, true})
            for (size_t offset = 0; offset < 64; offset++)
                for (size_t n = 0; n <= 200; n++) ExpectFillMatches(buf, offset, n, pattern, streaming);
}

TEST_P(FillPattern3AtTarget, LargeLengthsWriteThePattern) {
    // 100000, 100001 and 100002 leave remainders 1, 2 and 0 when divided by 3, so a long run is
    // tested ending at each place in the pattern.
    const size_t sizes[] = {600, 1001, 4096 + 5, 100000, 100001, 100002};
    std::vector<unsigned char> buf(100002 + 64 + 16);
    for (const auto& pattern : kFillPatterns)
        for (bool streaming : {false, true})
            for (size_t offset : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 31, 33, 63})
                for (size_t n : sizes) ExpectFillMatches(buf, offset, n, pattern, streaming);
}

IMAGELIB_SIMD_TARGETS(FillPattern3AtTarget);

TEST(Clear, WhiteAndBlackFillEveryByte) {
    CImage img;
    ASSERT_TRUE(img.Create(7, 5, CImage::s_formatRGB));
    // A row is 21 bytes, not a multiple of 4, so this size also shows that rows are packed without
    // padding. White and black have equal components, so they cannot reveal a wrong channel order;
    // the next test does that.
    ASSERT_EQ(img.GetDataSize(), 7u * 5u * 3u);
    const std::vector<BYTE> white(img.GetDataSize(), 0xFF), black(img.GetDataSize(), 0);
    img.Clear(RGBValue::white);
    EXPECT_EQ(std::vector<BYTE>(img.GetData(), img.GetData() + img.GetDataSize()), white);
    img.Clear(RGBValue::black);
    EXPECT_EQ(std::vector<BYTE>(img.GetData(), img.GetData() + img.GetDataSize()), black);
}

TEST(Clear, ColourReadsBackOnEveryPixel) {
    CImage img;
    ASSERT_TRUE(img.Create(13, 11, CImage::s_formatRGB));
    img.Clear(RGBValue(10, 20, 30));
    for (int y = 0; y < 11; y++)
        for (int x = 0; x < 13; x++) ASSERT_EQ(img.GetPixelRGB(x, y), RGBValue(10, 20, 30));
    // Memory order blue, green, red.
    EXPECT_EQ(img.GetData()[0], 30);
    EXPECT_EQ(img.GetData()[1], 20);
    EXPECT_EQ(img.GetData()[2], 10);
}

TEST(Clear, FastPathEqualsSetPixelOnRandomSizesAndColours) {
    std::mt19937 rng(7);
    // A component of 300, for example, must be stored as 300 - 256 = 44 by both paths.
    std::uniform_int_distribution<UINT> size(1, 97), comp(0, 300);   // > 255: low 8 bits
    const pixelFormat rgb = CImage::s_formatRGB;
    ExpectClearMatchesSetPixel(rgb, 1, 1, RGBValue(1, 2, 3));
    ExpectClearMatchesSetPixel(rgb, 64, 1, RGBValue(1, 2, 3));   // exactly one pattern block
    // 64 pixels are 192 bytes, so 65 go 3 bytes past one block, and 63 x 3 pixels (567 bytes) stop
    // 9 bytes short of three blocks.
    ExpectClearMatchesSetPixel(rgb, 65, 1, RGBValue(1, 2, 3));
    ExpectClearMatchesSetPixel(rgb, 63, 3, RGBValue(1, 2, 3));
    ExpectClearMatchesSetPixel(rgb, 5, 5, RGBValue::white);
    ExpectClearMatchesSetPixel(rgb, 5, 5, RGBValue::black);
    for (int i = 0; i < 60; i++) {
        // C++ does not fix the order in which arguments are evaluated, so the same seed may give
        // other sizes and colours with another compiler. Identify a failing case by the size and
        // colour in its message, not by i.
        ExpectClearMatchesSetPixel(rgb, size(rng), size(rng), RGBValue(comp(rng), comp(rng), comp(rng)));
    }
    // Large enough for the streaming stores; odd width.
    ExpectClearMatchesSetPixel(rgb, 2897, 2897, RGBValue(10, 20, 30));
}

TEST(Clear, OtherFormatsEqualSetPixel) {
    const pixelFormat formats[] = {
        test_formats::Hls24(),
        test_formats::YuvHigh24(),
        test_formats::Rgb565(),
        test_formats::Rgb(0xFF0000, 0xFF00, 0xFF, 32),   // not the fast path's masks
    };
    for (const pixelFormat& f : formats) {
        // The reference is what SetPixelRGB stores, not the colour itself, so formats that lose
        // precision, such as 565, can be compared exactly too.
        for (RGBValue c : {RGBValue::white, RGBValue::black, RGBValue(10, 20, 30), RGBValue::coral}) {
            ExpectClearMatchesSetPixel(f, 9, 6, c);
        }
    }
}

TEST(Clear, UncreatedImage) {
    CImage never;
    never.Clear(RGBValue::white);   // 0 x 0: nothing to do
    EXPECT_FALSE(never.IsCreated());

    // A destroyed image keeps its size and format but has no buffer: the
    // byte path must not write to it.
    CImage destroyed;
    // Create must succeed first, so that Destroy leaves a size of 4 x 4 behind; with 0 x 0 Clear
    // would have nothing to do and would not throw.
    ASSERT_TRUE(destroyed.Create(4, 4, CImage::s_formatRGB));
    destroyed.Destroy();
    try {
        destroyed.Clear(RGBValue(10, 20, 30));
        // Reached only if Clear returns normally. The library throws plain C strings, so the
        // handler has to catch const char*; any other exception type would escape it and fail the
        // test.
        FAIL() << "no exception";
    } catch (const char* msg) {
        // Converting to std::string compares the text; comparing two const char* would compare
        // addresses.
        EXPECT_EQ(std::string(msg), "No se ha creado la imagen");
    }
}

TEST(Clear, GreyImageHasNoRGBRoute) {
    pixelFormat grey{};
    grey.bpp = 8;
    grey.pixel = PIXEL_BW;
    grey.bw.bw = 0xFF;
    grey.bw.bwBits = 8;
    CImage img;
    // Creating a grey image works; it is Clear that must throw, since its colour comes as RGB and
    // this format has no conversion for it.
    ASSERT_TRUE(img.Create(3, 3, grey));
    try {
        img.Clear(RGBValue::white);
        FAIL() << "no exception";
    } catch (const char* msg) {
        EXPECT_EQ(std::string(msg), "No existe la funcion de conversion a RGB");
    }
}

}  // namespace
