// Thresholds and the hue fold: per-channel and grey thresholds, SymmetryH,
// the pixel kinds each reaches through the typed accessors, and the errors.
// Fast formats run with the byte paths on and off.
#include "FilterTestSupport.h"
#include "ops/ImageFilterInternal.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

using namespace filter_test;

namespace {

// Runs each TEST_P below twice, once with the global g_bFilterFastPaths true and once with it
// false, so both settings must give the same literal results. TearDown puts the flag back to true
// whatever the parameter was; otherwise a General run would leave the fast paths off for later
// tests in the process.
class FastPaths : public testing::TestWithParam<bool> {
protected:
    void SetUp() override { imagelib_detail::g_bFilterFastPaths = GetParam(); }
    void TearDown() override { imagelib_detail::g_bFilterFastPaths = true; }
};

std::string PathName(const testing::TestParamInfo<bool>& info) { return info.param ? "Fast" : "General"; }

// Expects f to throw a const char* and compares its text, not its address. An exception of another
// type is not caught here. A missing one is recorded without stopping the test, so the caller's
// next checks still run.
template <class F>
void ExpectThrows(F f, const char* message) {
    try {
        f();
        ADD_FAILURE() << "no exception";
    } catch (const char* msg) {
        EXPECT_STREQ(msg, message);
    }
}

// ---------------------------------------------------------------------------
// ThresholdRGB
// ---------------------------------------------------------------------------

TEST_P(FastPaths, ThresholdRGBPerChannelEqualTakesHigh) {
    for (const pixelFormat& format : {Rgb24(), Rgb32()}) {
        CImage image;
        ASSERT_TRUE(image.Create(3, 2, format));
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 3; ++x) image.SetPixelRGB(x, y, RGBValue(127, 128, 200));
        // The last pixel of the last row differs from the rest, so a loop that stops short or
        // repeats one result shows up.
        image.SetPixelRGB(2, 1, RGBValue(128, 0, 127));
        image.ThresholdRGB(RGBValue(128, 128, 128), RGBValue(0, 0, 0), RGBValue(255, 255, 255));
        // 127 is below 128 and takes the low value, while 128 itself and 200 take the high one.
        EXPECT_EQ(image.GetPixelRGB(0, 0), RGBValue(0, 255, 255));
        EXPECT_EQ(image.GetPixelRGB(1, 1), RGBValue(0, 255, 255));
        EXPECT_EQ(image.GetPixelRGB(2, 1), RGBValue(255, 0, 0));
    }
}

TEST_P(FastPaths, ThresholdRGBChannelsUseTheirOwnThresholdAndValues) {
    CImage image;
    ASSERT_TRUE(image.Create(2, 2, Rgb24()));
    image.SetPixelRGB(0, 0, RGBValue(10, 20, 30));
    image.SetPixelRGB(1, 0, RGBValue(11, 21, 31));
    image.SetPixelRGB(0, 1, RGBValue(0, 255, 0));
    image.SetPixelRGB(1, 1, RGBValue(255, 0, 255));
    // The six output values are all different, so swapped channels or a swapped low and high
    // cannot pass. At (0, 1), for example, 0 < 11 gives 1, 255 >= 21 gives 5 and 0 < 31 gives 3.
    image.ThresholdRGB(RGBValue(11, 21, 31), RGBValue(1, 2, 3), RGBValue(4, 5, 6));
    EXPECT_EQ(image.GetPixelRGB(0, 0), RGBValue(1, 2, 3));
    EXPECT_EQ(image.GetPixelRGB(1, 0), RGBValue(4, 5, 6));
    EXPECT_EQ(image.GetPixelRGB(0, 1), RGBValue(1, 5, 3));
    EXPECT_EQ(image.GetPixelRGB(1, 1), RGBValue(4, 2, 6));
}

TEST_P(FastPaths, ThresholdRGBZeroThresholdGivesHighEverywhere) {
    std::mt19937 rng(5);
    CImage image;
    ASSERT_TRUE(image.Create(5, 4, Rgb24()));
    FillRandom(image, rng);
    // No channel can be below a threshold of 0, so the low value 1 must not appear whatever the
    // random pixels hold.
    image.ThresholdRGB(RGBValue(0, 0, 0), RGBValue(1, 1, 1), RGBValue(9, 8, 7));
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 5; ++x) EXPECT_EQ(image.GetPixelRGB(x, y), RGBValue(9, 8, 7));
}

TEST_P(FastPaths, ThresholdRGBStoresWhatTheWriterStores) {
    // Values above 255 and thresholds above 255: a 24-bit image keeps the
    // low 8 bits of the value; every byte is below a threshold of 256.
    CImage image;
    ASSERT_TRUE(image.Create(1, 1, Rgb24()));
    image.SetPixelRGB(0, 0, RGBValue(255, 0, 9));
    image.ThresholdRGB(RGBValue(256, 1, 9), RGBValue(300, 301, 302), RGBValue(0, 0, 0));
    // 255 < 256 stores 300, whose low 8 bits are 44; 0 < 1 stores 301 as 45; 9 equals its
    // threshold and takes the high value 0.
    EXPECT_EQ(image.GetPixelRGB(0, 0), RGBValue(44, 45, 0));
}

TEST(Threshold, ThresholdRGBOnHlsGoesThroughRgb) {
    // Red stored as HLS (0, 85, 255) reads as (169, 0, 0); the result
    // (255, 0, 0) is stored back as HLS.
    CImage image;
    ASSERT_TRUE(image.Create(1, 1, Hls24()));
    image.SetPixelRGB(0, 0, RGBValue(255, 0, 0));
    // The red read back, 169, is still at least 128 and becomes 255. A threshold above 169 would
    // turn this pixel black.
    image.ThresholdRGB(RGBValue(128, 128, 128), RGBValue(0, 0, 0), RGBValue(255, 255, 255));
    EXPECT_TRUE(SameHLS(image.GetPixelHLS(0, 0), HLSValue(0, 85, 255)));
}

// ---------------------------------------------------------------------------
// ThresholdBW
// ---------------------------------------------------------------------------

TEST_P(FastPaths, ThresholdBWEqualTakesHighAndLowAboveHighInverts) {
    for (const pixelFormat& format : {Grey8(), Grey16()}) {
        CImage image;
        ASSERT_TRUE(image.Create(4, 1, format));
        // 99 and 100 sit on either side of the threshold, and no value exceeds 255, so the same
        // table serves the 8-bit and the 16-bit format.
        const unsigned int values[] = {0, 99, 100, 255};
        for (int x = 0; x < 4; ++x) image.SetPixelBW(x, 0, values[x]);
        // The low output 200 is larger than the high output 10: the two are used as given, not
        // sorted, which is how a caller gets an inverted image.
        image.ThresholdBW(100, 200, 10);
        EXPECT_EQ(image.GetPixelBW(0, 0), 200u);
        EXPECT_EQ(image.GetPixelBW(1, 0), 200u);
        EXPECT_EQ(image.GetPixelBW(2, 0), 10u);
        EXPECT_EQ(image.GetPixelBW(3, 0), 10u);
    }
}

TEST_P(FastPaths, ThresholdBWOnRgbComparesTheMeanAndWritesGrey) {
    CImage image;
    ASSERT_TRUE(image.Create(2, 1, Rgb24()));
    image.SetPixelRGB(0, 0, RGBValue(10, 20, 31));     // grey 20
    image.SetPixelRGB(1, 0, RGBValue(10, 20, 33));     // grey 21
    // The sums 61 and 63 divided by 3 give 20 and 21, so only the second pixel reaches the
    // threshold. Its 300 is stored as 300 - 256 = 44 in all three channels.
    image.ThresholdBW(21, 7, 300);
    EXPECT_EQ(image.GetPixelRGB(0, 0), RGBValue(7, 7, 7));
    EXPECT_EQ(image.GetPixelRGB(1, 0), RGBValue(44, 44, 44));
}

// ---------------------------------------------------------------------------
// SymmetryH
// ---------------------------------------------------------------------------

TEST_P(FastPaths, SymmetryHFoldsHuesAbove128Only) {
    for (const pixelFormat& format : {Hls24(), HlsGeneral()}) {
        CImage image;
        ASSERT_TRUE(image.Create(6, 1, format));
        const unsigned int hues[] = {0, 100, 128, 129, 200, 255};
        // A hue h above 128 becomes 256 - h: 129 gives 127, 200 gives 56 and 255 gives 1. 128 is
        // its own mirror, so it stays.
        const unsigned int folded[] = {0, 100, 128, 127, 56, 1};
        // The other two components change with x, so the check also catches a fold that touches
        // them or mixes up pixels.
        for (int x = 0; x < 6; ++x) image.SetPixelHLS(x, 0, HLSValue(hues[x], 30 + x, 90 + x));
        image.SymmetryH();
        for (int x = 0; x < 6; ++x)
            EXPECT_TRUE(SameHLS(image.GetPixelHLS(x, 0), HLSValue(folded[x], 30 + x, 90 + x))) << x;
    }
}

TEST_P(FastPaths, SymmetryHTwiceIsOnce) {
    CImage once, twice;
    ASSERT_TRUE(once.Create(256, 1, Hls24()));
    // One pixel for each hue from 0 to 255. The first fold leaves hues of at most 128, which a
    // second fold must not move.
    for (int h = 0; h < 256; ++h) once.SetPixelHLS(h, 0, HLSValue(h, 255 - h, h / 2));
    ASSERT_TRUE(twice.Create(once));
    once.SymmetryH();
    twice.SymmetryH();
    twice.SymmetryH();
    EXPECT_EQ(Bytes(twice), Bytes(once));
}

// Bool() supplies false and true, and PathName turns them into the test name endings General and
// Fast.
INSTANTIATE_TEST_SUITE_P(Paths, FastPaths, testing::Bool(), PathName);

// ---------------------------------------------------------------------------
// Errors and images without pixels
// ---------------------------------------------------------------------------

TEST(Threshold, PixelKindErrorsReachTheCaller) {
    CImage grey, hls, yuv;
    ASSERT_TRUE(grey.Create(2, 2, Grey8()));
    ASSERT_TRUE(hls.Create(2, 2, Hls24()));
    ASSERT_TRUE(yuv.Create(2, 2, YUVFormat()));
    // The message is compared in full, so rewording it in the library breaks these tests. Grey
    // pixels have no conversion to RGB, and HLS and YUV pixels have none to BW, though RGB pixels
    // do.
    ExpectThrows([&] { grey.ThresholdRGB(RGBValue(1, 1, 1), RGBValue(), RGBValue()); },
                 "No existe la funcion de conversion a RGB");
    ExpectThrows([&] { hls.ThresholdBW(1, 0, 0); }, "No existe la funcion de conversion a BW");
    ExpectThrows([&] { yuv.ThresholdBW(1, 0, 0); }, "No existe la funcion de conversion a BW");
}

TEST(Threshold, DestroyedImageThrows) {
    CImage rgb, grey, hls;
    ASSERT_TRUE(rgb.Create(2, 2, Rgb24()));
    ASSERT_TRUE(grey.Create(2, 2, Grey8()));
    ASSERT_TRUE(hls.Create(2, 2, Hls24()));
    // Each image was first created with a kind its operation accepts, so the error comes from the
    // destruction and not from the pixel kind. SymmetryH throws here instead of asserting, so the
    // destroyed image still counts as HLS.
    rgb.Destroy();
    grey.Destroy();
    hls.Destroy();
    ExpectThrows([&] { rgb.ThresholdRGB(RGBValue(1, 1, 1), RGBValue(), RGBValue()); },
                 "No se ha creado la imagen");
    ExpectThrows([&] { grey.ThresholdBW(1, 0, 0); }, "No se ha creado la imagen");
    ExpectThrows([&] { hls.SymmetryH(); }, "No se ha creado la imagen");
}

TEST(Threshold, ImagesWithoutPixelsAreLeftAlone) {
    // An image that was never created is left alone without an error, unlike a destroyed one. The
    // other two are created successfully with a height or a width of 0.
    CImage never, wide, tall;
    ASSERT_TRUE(wide.Create(4, 0, Rgb24()));
    ASSERT_TRUE(tall.Create(0, 4, Hls24()));
    EXPECT_NO_THROW(never.ThresholdRGB(RGBValue(1, 1, 1), RGBValue(), RGBValue()));
    EXPECT_NO_THROW(never.ThresholdBW(1, 0, 0));
    EXPECT_NO_THROW(wide.ThresholdRGB(RGBValue(1, 1, 1), RGBValue(), RGBValue()));
    EXPECT_NO_THROW(wide.ThresholdBW(1, 0, 0));
    EXPECT_NO_THROW(tall.SymmetryH());
}

// GoogleTest runs suites whose names end in DeathTest before the others. Each EXPECT_DEATH
// statement runs in a child process, so the abort does not end this test.
TEST(ThresholdDeathTest, SymmetryHAssertsHls) {
    CImage rgb, never;
    ASSERT_TRUE(rgb.Create(2, 2, Rgb24()));
    EXPECT_DEATH(rgb.SymmetryH(), "Assertion 'm_format.pixel == PIXEL_HLS' failed");
    // The kind is tested before any pixel: even an image never created.
    EXPECT_DEATH(never.SymmetryH(), "Assertion 'm_format.pixel == PIXEL_HLS' failed");
}

}  // namespace
