// Value types, named colours, s_formatRGB and GetMethod.
#include "TestFormats.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace test_formats;

TEST(ValueTypes, DefaultsAreZero) {
    EXPECT_EQ(RGBValue(), RGBValue::black);
    EXPECT_TRUE(SameHLS(HLSValue(), HLSValue(0, 0, 0)));
    EXPECT_TRUE(SameYUV(YUVValue(), YUVValue(0, 0, 0)));
}

TEST(ValueTypes, ConstructorsTakeMemberOrder) {
    // Distinct numbers make a swapped component visible. The order here is h, l, s, unlike the HLS
    // view of pixelFormat.
    const HLSValue hls(1, 2, 3);
    EXPECT_EQ(hls.h, 1u);
    EXPECT_EQ(hls.l, 2u);
    EXPECT_EQ(hls.s, 3u);
    const YUVValue yuv(4, 5, 6);
    EXPECT_EQ(yuv.y, 4u);
    EXPECT_EQ(yuv.u, 5u);
    EXPECT_EQ(yuv.v, 6u);
}

TEST(ValueTypes, EqualityComparesEveryComponent) {
    const RGBValue base(10, 20, 30);
    EXPECT_TRUE(base == RGBValue(10, 20, 30));
    // Each unequal case changes a single component, so a comparison that skipped one would be
    // caught.
    EXPECT_FALSE(base == RGBValue(11, 20, 30));
    EXPECT_FALSE(base == RGBValue(10, 21, 30));
    EXPECT_FALSE(base == RGBValue(10, 20, 31));
}

TEST(ValueTypes, AssignmentReturnsACopy) {
    // Assignment returns by value, so the second assignment in the next statement writes to a
    // temporary and rgb keeps (1, 2, 3). If it returned a reference, rgb would end up as (7, 8,
    // 9).
    RGBValue rgb;
    (rgb = RGBValue(1, 2, 3)) = RGBValue(7, 8, 9);
    EXPECT_EQ(rgb, RGBValue(1, 2, 3));

    HLSValue hls;
    (hls = HLSValue(1, 2, 3)) = HLSValue(7, 8, 9);
    EXPECT_TRUE(SameHLS(hls, HLSValue(1, 2, 3))) << hls;
}

struct NamedColour {
    RGBValue value;
    RGBValue expected;
};

TEST(NamedColours, Values) {
    const std::vector<NamedColour> colours = {
        {RGBValue::white, {255, 255, 255}},       {RGBValue::black, {0, 0, 0}},
        {RGBValue::red, {255, 0, 0}},             {RGBValue::green, {0, 255, 0}},
        {RGBValue::blue, {0, 0, 255}},            {RGBValue::magenta, {255, 0, 255}},
        {RGBValue::cyan, {0, 255, 255}},          {RGBValue::yellow, {255, 255, 0}},
        {RGBValue::aquamarine, {112, 219, 146}},  {RGBValue::darkgreencopper, {74, 118, 110}},
        {RGBValue::mandarianorange, {228, 120, 51}}, {RGBValue::mediumslateblue, {127, 0, 255}},
        {RGBValue::silver, {230, 231, 249}},      {RGBValue::yellowgreen, {153, 204, 49}},
    };
    for (const auto& c : colours) EXPECT_EQ(c.value, c.expected);
}

// Two names may stand for one value, so a colour cannot be mapped back to a single name.
TEST(NamedColours, TwoPairsAreEqual) {
    EXPECT_TRUE(RGBValue::coral == RGBValue::orange);
    EXPECT_EQ(RGBValue::orange, RGBValue(255, 127, 0));
    EXPECT_TRUE(RGBValue::darkbrown == RGBValue::verydarkbrown);
    EXPECT_EQ(RGBValue::verydarkbrown, RGBValue(91, 64, 51));
}

// Ready before other translation units' static initialisers run.
const RGBValue g_copiedAtStartUp = RGBValue::neonpink;

// Static storage is zeroed before initialisers run, so a constant filled in too late would have
// been copied as (0, 0, 0).
TEST(NamedColours, ConstantInitialised) {
    EXPECT_EQ(g_copiedAtStartUp, RGBValue(255, 110, 198));
}

TEST(Distance, RGBIsPerComponentAbsoluteDifference) {
    // Red rises and green falls between the two colours, so both signs of the difference are
    // covered.
    EXPECT_EQ(RGBValue::Distance(RGBValue(10, 200, 30), RGBValue(20, 100, 30)), RGBValue(10, 100, 0));
}

TEST(Distance, HLSHueTakesTheShorterWayRound) {
    // Hue is a circle of 256 steps: 250 and 5 are 245 apart one way and 256 - 245 = 11 the other.
    // At 128 both ways are equal, and 90 is already the shorter. Lightness and saturation use the
    // plain absolute difference.
    EXPECT_TRUE(SameHLS(HLSValue::Distance(HLSValue(250, 10, 200), HLSValue(5, 30, 100)),
                        HLSValue(11, 20, 100)));
    EXPECT_TRUE(SameHLS(HLSValue::Distance(HLSValue(0, 0, 0), HLSValue(128, 0, 0)), HLSValue(128, 0, 0)));
    EXPECT_TRUE(SameHLS(HLSValue::Distance(HLSValue(10, 0, 0), HLSValue(100, 0, 0)), HLSValue(90, 0, 0)));
}

TEST(Formats, FormatRGB) {
    const pixelFormat f = CImage::s_formatRGB;
    EXPECT_EQ(f.bpp, 24u);
    EXPECT_EQ(f.pixel, PIXEL_RGB);
    // Red sits in the lowest byte and blue in the highest of the three.
    EXPECT_EQ(f.rgb.r, 0xFFu);
    EXPECT_EQ(f.rgb.g, 0xFF00u);
    EXPECT_EQ(f.rgb.b, 0xFF0000u);
    EXPECT_EQ(f.rgb.rBits, 8u);
    EXPECT_EQ(f.rgb.gBits, 8u);
    EXPECT_EQ(f.rgb.bBits, 8u);
    EXPECT_EQ(f.highBit, 0u);
    EXPECT_EQ(CImage::GetMaxBits(), 16u);
}

TEST(Formats, ViewsShareWords) {
    // Cleared first, then written through the grey view alone. The mask is the first word and the
    // bit count the second, so the same two words read back as r and g, or as the second member of
    // the other views. Reordering members in one view would break this.
    pixelFormat f = {};
    f.bw.bw = 0xFF;
    f.bw.bwBits = 8;
    EXPECT_EQ(f.rgb.r, 0xFFu);
    EXPECT_EQ(f.rgb.g, 8u);
    EXPECT_EQ(f.hls.s, 8u);     // the HLS view lists h, s, l
    EXPECT_EQ(f.yuv.u, 8u);
}

// The name is printed when a row fails, since the formats alone would not tell which one it was.
struct MethodCase {
    const char* name;
    pixelFormat format;
    t_method method;
};

TEST(GetMethod, Table) {
    // The choice depends on the pixel kind as well as the masks: YUV with the RGB masks gets no
    // fast method. BGR_24_BITS does not prove three bytes per pixel, because the 32-bit row gets
    // it too. For grey the mask is not enough either: 0xFF with width 16 is refused.
    const std::vector<MethodCase> cases = {
        {"s_formatRGB", CImage::s_formatRGB, BGR_24_BITS},
        {"RGB masks, bpp not looked at", Rgb(0xFF, 0xFF00, 0xFF0000, 32), BGR_24_BITS},
        {"RGB other masks", Rgb(0xFF0000, 0xFF00, 0xFF, 24), NO_FAST_METHOD},
        {"RGB 5-6-5", Rgb565(), NO_FAST_METHOD},
        {"HLS 24", Hls24(), HLS_24_BITS},
        {"HLS reversed masks", Hls(0xFF, 0xFF00, 0xFF0000, 24), NO_FAST_METHOD},
        {"grey 8", Grey8(), GRAY_8_BITS},
        {"grey 16", Grey(0xFFFF, 16, 16), GRAY_16_BITS},
        {"grey mask 0xFF, width 16", Grey(0xFF, 16, 16), NO_FAST_METHOD},
        {"grey mask 0x0F", Grey(0x0F, 4, 8), NO_FAST_METHOD},
        {"YUV with the RGB masks", Yuv24(), NO_FAST_METHOD},
    };
    for (const auto& c : cases) EXPECT_EQ(CImage::GetMethod(c.format), c.method) << c.name;
}

}  // namespace
