// Colour-space conversions. Several cases are precision-sensitive: each
// result moves by one unit when a conversion's rounding rules are bent
// (storage precision, extended evaluation, truncation without rounding).
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct RGBtoHLSCase {
    RGBValue in;
    HLSValue out;
};

TEST(RGBtoHLS, Table) {
    const std::vector<RGBtoHLSCase> cases = {
        {{255, 0, 0}, {0, 85, 255}},        // red
        {{0, 255, 0}, {85, 85, 255}},       // green
        {{0, 0, 255}, {170, 85, 255}},      // blue
        {{255, 255, 0}, {42, 170, 255}},    // yellow
        {{0, 255, 255}, {128, 170, 255}},   // cyan
        {{255, 0, 255}, {213, 170, 255}},   // magenta
        {{255, 255, 255}, {0, 255, 0}},     // white
        {{0, 0, 0}, {0, 0, 0}},             // black
        {{255, 0, 1}, {255, 85, 255}},      // hue just below a full turn
        {{1, 0, 2}, {192, 1, 255}},         // i = 0, j < 0: q = -infinity
        {{1, 2, 0}, {64, 1, 255}},          // i = 0, j > 0; h 63 if h is held in double
        {{6, 5, 4}, {21, 5, 85}},            // s 84 if evaluated in float
    };
    for (const auto& c : cases) {
        const HLSValue got = CImage::RGBtoHLS(c.in);
        EXPECT_TRUE(SameHLS(got, c.out)) << c.in << " -> " << got << ", expected " << c.out;
    }
}

struct HLStoRGBCase {
    HLSValue in;
    RGBValue out;
};

TEST(HLStoRGB, Table) {
    const std::vector<HLStoRGBCase> cases = {
        {{0, 85, 255}, {169, 0, 0}},        // 85/255 as a double lies below 1/3
        {{42, 170, 255}, {255, 253, 84}},   // yellow after RGBtoHLS
        {{0, 128, 0}, {127, 127, 127}},
        {{0, 1, 0}, {0, 0, 0}},
        {{0, 0, 0}, {0, 0, 0}},
        {{0, 33, 0}, {33, 33, 33}},
        {{0, 129, 0}, {128, 128, 128}},
        {{0, 254, 0}, {254, 254, 254}},
        {{0, 255, 0}, {255, 255, 255}},
        {{100, 0, 255}, {0, 0, 0}},         // v <= 0
    };
    for (const auto& c : cases) {
        const RGBValue got = CImage::HLStoRGB(c.in);
        EXPECT_EQ(got, c.out) << c.in;
    }
}

TEST(HLStoRGB, HueOfAFullTurnIsHueZero) {
    for (unsigned int l : {1u, 60u, 128u, 200u, 255u}) {
        for (unsigned int s : {0u, 1u, 128u, 255u}) {
            EXPECT_EQ(CImage::HLStoRGB(HLSValue(255, l, s)), CImage::HLStoRGB(HLSValue(0, l, s)))
                << "l " << l << ", s " << s;
        }
    }
}

TEST(HLStoRGB, VisitsEverySextant) {
    // One hue per sextant, l <= 0.5 and l > 0.5; exact values far from integers.
    const std::vector<HLStoRGBCase> cases = {
        {{20, 100, 200}, {178, 95, 21}},
        {{60, 100, 200}, {113, 178, 21}},
        {{100, 100, 200}, {21, 178, 76}},
        {{150, 100, 200}, {21, 95, 178}},
        {{190, 100, 200}, {95, 21, 178}},
        {{230, 100, 200}, {178, 21, 113}},
        {{20, 180, 120}, {215, 177, 144}},
        {{100, 180, 120}, {144, 215, 169}},
        {{230, 180, 120}, {215, 144, 186}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CImage::HLStoRGB(c.in), c.out) << c.in;
    }
}

struct RGBtoYUVCase {
    RGBValue in;
    YUVValue out;
};

TEST(RGBtoYUV, Table) {
    const std::vector<RGBtoYUVCase> cases = {
        {{0, 0, 0}, {0, 127, 127}},
        {{1, 1, 1}, {1, 127, 127}},
        {{128, 128, 128}, {128, 127, 127}},
        {{255, 255, 255}, {255, 127, 127}},
        {{255, 0, 0}, {76, 254, 84}},
        {{0, 255, 0}, {149, 20, 43}},
        {{0, 0, 255}, {29, 106, 254}},
        {{0, 188, 76}, {119, 42, 103}},     // exact y is 119: 118 in plain double
    };
    for (const auto& c : cases) {
        const YUVValue got = CImage::RGBtoYUV(c.in);
        EXPECT_TRUE(SameYUV(got, c.out)) << c.in << " -> " << got << ", expected " << c.out;
    }
}

struct YUVtoRGBCase {
    YUVValue in;
    RGBValue out;
};

TEST(YUVtoRGB, Table) {
    const std::vector<YUVtoRGBCase> cases = {
        {{255, 127, 127}, {254, 255, 254}},
        {{76, 254, 84}, {253, 0, 0}},       // red after RGBtoYUV
        {{0, 127, 127}, {0, 0, 0}},         // clamped below
        {{255, 255, 255}, {255, 120, 255}}, // clamped above
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CImage::YUVtoRGB(c.in), c.out) << c.in;
    }
}

TEST(GreyConversions, Table) {
    EXPECT_EQ(CImage::RGBtoBW(RGBValue(255, 255, 254)), 254u);
    EXPECT_EQ(CImage::RGBtoBW(RGBValue(10, 20, 31)), 20u);
    EXPECT_EQ(CImage::HLStoBW(HLSValue(7, 99, 3)), 99u);
    EXPECT_EQ(CImage::YUVtoBW(YUVValue(42, 1, 2)), 42u);
    EXPECT_EQ(CImage::BWtoRGB(77), RGBValue(77, 77, 77));
    EXPECT_TRUE(SameHLS(CImage::BWtoHLS(77), HLSValue(0, 77, 0)));
    EXPECT_TRUE(SameYUV(CImage::BWtoYUV(128), YUVValue(128, 127, 127)));
}

TEST(CompositeConversions, GoThroughRGB) {
    for (const HLSValue& hls : {HLSValue(0, 85, 255), HLSValue(42, 170, 255), HLSValue(200, 30, 90)}) {
        EXPECT_TRUE(SameYUV(CImage::HLStoYUV(hls), CImage::RGBtoYUV(CImage::HLStoRGB(hls)))) << hls;
    }
    for (const YUVValue& yuv : {YUVValue(255, 127, 127), YUVValue(76, 254, 84), YUVValue(10, 200, 30)}) {
        EXPECT_TRUE(SameHLS(CImage::YUVtoHLS(yuv), CImage::RGBtoHLS(CImage::YUVtoRGB(yuv)))) << yuv;
    }
}

}  // namespace
