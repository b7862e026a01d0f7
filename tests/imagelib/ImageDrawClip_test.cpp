// The shapes' clipped iteration sets exactly the pixels of the unclipped
// sample loops (kept literally in tests/support/DrawLiteral.h); shapes
// crossing every edge of small images are drawn both ways and compared byte
// for byte. Shapes too large for the
// literal loops are compared with the literal loop run over an index window
// that provably holds every sample inside the image.
#include "BlankImage.h"
#include "DrawLiteral.h"
#include "TestFormats.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

using draw_test::BlankImage;
using draw_test::kInk;

using namespace draw_literal;

std::vector<BYTE> Bytes(const CImage& im) {
    return std::vector<BYTE>(im.GetData(), im.GetData() + im.GetDataSize());
}

// ---------------------------------------------------------------------------
// Random shapes across the edges
// ---------------------------------------------------------------------------

struct Sizes {
    UINT w, h;
};
const Sizes kImages[] = {{37, 23}, {1, 1}, {5, 60}};

// Coordinates from well outside to well inside; sizes from negative to
// larger than the image; now and then an exact integer or half.
float Coordinate(std::mt19937& rng, float lo, float hi) {
    std::uniform_real_distribution<float> d(lo, hi);
    const float v = d(rng);
    switch (rng() % 6) {
    case 0: return std::floor(v);
    case 1: return std::floor(v) + 0.5f;
    case 2: return -std::fabs(v) * 1e-3f;       // just below zero
    default: return v;
    }
}

template <class Clipped, class Literal>
void ExpectSameOnRandomShapes(const char* name, unsigned seed, int nCases, Clipped clipped, Literal literal) {
    std::mt19937 rng(seed);
    for (const Sizes& s : kImages) {
        for (int n = 0; n < nCases; ++n) {
            float a[5];
            for (float& v : a) v = Coordinate(rng, -60.0f, 110.0f);
            BlankImage mine(s.w, s.h), ref(s.w, s.h);
            clipped(mine.image, a);
            literal(ref.image, a);
            ASSERT_EQ(Bytes(mine.image), Bytes(ref.image))
                << name << " on " << s.w << " x " << s.h << ": " << a[0] << ", " << a[1] << ", "
                << a[2] << ", " << a[3] << ", " << a[4];
        }
    }
}

TEST(DrawClip, EveryShapeSetsTheLiteralPixels) {
    ExpectSameOnRandomShapes("DrawLine", 1, 400,
        [](CImage& im, const float* a) { im.DrawLine(a[0], a[1], a[2], a[3], kInk); },
        [](CImage& im, const float* a) { LiteralLine(im, kInk, a[0], a[1], a[2], a[3]); });
    ExpectSameOnRandomShapes("DrawRectangle", 2, 200,
        [](CImage& im, const float* a) { im.DrawRectangle(a[0], a[1], a[2], a[3], kInk); },
        [](CImage& im, const float* a) {
            LiteralLine(im, kInk, a[0], a[1], a[2], a[1]);
            LiteralLine(im, kInk, a[0], a[3], a[2], a[3]);
            LiteralLine(im, kInk, a[0], a[1], a[0], a[3]);
            LiteralLine(im, kInk, a[2], a[1], a[2], a[3]);
        });
    ExpectSameOnRandomShapes("DrawFillRectangle", 3, 200,
        [](CImage& im, const float* a) { im.DrawFillRectangle(a[0], a[1], a[2], a[3], kInk); },
        [](CImage& im, const float* a) { LiteralFillRectangle(im, kInk, a[0], a[1], a[2], a[3]); });
    ExpectSameOnRandomShapes("DrawCircle", 4, 300,
        [](CImage& im, const float* a) { im.DrawCircle(a[0], a[1], a[2] - 20, kInk); },
        [](CImage& im, const float* a) { LiteralCircle(im, kInk, a[0], a[1], a[2] - 20); });
    ExpectSameOnRandomShapes("DrawFillCircle", 5, 150,
        [](CImage& im, const float* a) { im.DrawFillCircle(a[0], a[1], a[2] - 20, kInk); },
        [](CImage& im, const float* a) { LiteralFillCircle(im, kInk, a[0], a[1], a[2] - 20); });
    ExpectSameOnRandomShapes("DrawEllipse", 6, 300,
        [](CImage& im, const float* a) { im.DrawEllipse(a[0], a[1], a[4], a[2] - 20, a[3] - 20, kInk); },
        [](CImage& im, const float* a) { LiteralEllipse(im, kInk, a[0], a[1], a[4], a[2] - 20, a[3] - 20); });
    ExpectSameOnRandomShapes("DrawFillEllipse", 7, 150,
        [](CImage& im, const float* a) { im.DrawFillEllipse(a[0], a[1], a[4], a[2] - 20, a[3] - 20, kInk); },
        [](CImage& im, const float* a) { LiteralFillEllipse(im, kInk, a[0], a[1], a[4], a[2] - 20, a[3] - 20); });
}

TEST(DrawClip, LargeShapesCrossingTheImageSetTheLiteralPixels) {
    // Sizes the literal loops still finish, with the image a small window
    // on the shape's edge.
    const struct {
        const char* name;
        float a[5];
    } kCases[] = {
        {"rim at the left edge", {-590.0f, 11.5f, 600.0f, 1.3f, 0.0f}},
        {"rim at a corner", {-420.0f, -420.0f, 590.0f, 585.0f, 0.7f}},
        {"centre inside", {10.0f, 12.0f, 500.0f, 300.0f, 2.1f}},
        {"rim along the top", {18.0f, 605.25f, 600.0f, 599.0f, 3.0f}},
        {"thin and long", {18.0f, 11.0f, 3.0f, 700.0f, 0.3f}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const float* a = c.a;
        BlankImage m1(37, 23), r1(37, 23);
        m1.image.DrawCircle(a[0], a[1], a[2], kInk);
        LiteralCircle(r1.image, kInk, a[0], a[1], a[2]);
        EXPECT_EQ(Bytes(m1.image), Bytes(r1.image));
        BlankImage m2(37, 23), r2(37, 23);
        m2.image.DrawFillCircle(a[0], a[1], a[2], kInk);
        LiteralFillCircle(r2.image, kInk, a[0], a[1], a[2]);
        EXPECT_EQ(Bytes(m2.image), Bytes(r2.image));
        BlankImage m3(37, 23), r3(37, 23);
        m3.image.DrawEllipse(a[0], a[1], a[4], a[2], a[3], kInk);
        LiteralEllipse(r3.image, kInk, a[0], a[1], a[4], a[2], a[3]);
        EXPECT_EQ(Bytes(m3.image), Bytes(r3.image));
        BlankImage m4(37, 23), r4(37, 23);
        m4.image.DrawFillEllipse(a[0], a[1], a[4], a[2], a[3], kInk);
        LiteralFillEllipse(r4.image, kInk, a[0], a[1], a[4], a[2], a[3]);
        EXPECT_EQ(Bytes(m4.image), Bytes(r4.image));
        BlankImage m5(37, 23), r5(37, 23);
        m5.image.DrawLine(a[0], a[1], a[2], a[3], kInk);
        LiteralLine(r5.image, kInk, a[0], a[1], a[2], a[3]);
        EXPECT_EQ(Bytes(m5.image), Bytes(r5.image));
    }
}

// ---------------------------------------------------------------------------
// Shapes the literal loops could not finish
// ---------------------------------------------------------------------------

TEST(DrawClip, NonFiniteCoordinatesAndSizesDrawNothing) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    BlankImage blank(100, 100);
    CImage& im = blank.image;
    for (float bad : {inf, -inf, nan}) {
        im.DrawLine(0, 0, bad, 0, kInk);
        im.DrawLine(bad, 5, 50, 5, kInk);
        im.DrawRectangle(0, 0, 50, bad, kInk);
        im.DrawFillRectangle(0, 0, 50, bad, kInk);
        im.DrawFillRectangle(bad, 0, 50, 5, kInk);
        im.DrawCircle(50, 50, bad, kInk);
        im.DrawFillCircle(50, 50, bad, kInk);
        im.DrawFillCircle(bad, 50, 5, kInk);
        im.DrawEllipse(50, 50, bad, 5, 5, kInk);
        im.DrawEllipse(50, 50, 0, bad, 5, kInk);
        im.DrawFillEllipse(50, 50, 0, 5, bad, kInk);
    }
    // Finite ends whose length overflows a float: the literal loop would
    // run for ever on its first sample.
    im.DrawLine(-3e38f, 50, 3e38f, 50, kInk);
    im.DrawLine(0, 50, 1e30f, 50, kInk);
    im.DrawFillRectangle(0, 0, 1e30f, 5, kInk);
    EXPECT_TRUE(blank.Drawn().empty());
}

TEST(DrawClip, HugeShapesEndAndMatchTheLiteralWindow) {
    // 100 x 100 image; each case draws the shape, then the literal loop over
    // the only indexes whose samples can reach the image.
    {   // Lines 1e19 long from the left edge (more samples than a long long
        // counts): the samples advance about one pixel per index, so indexes
        // past 300 lie beyond the image.
        BlankImage mine(100, 100), ref(100, 100);
        mine.image.DrawFillRectangle(0, 0, 1e19f, 5, kInk);
        for (float y = 0; y <= 5; y++) LiteralLine(ref.image, kInk, 0, y, 1e19f, y, 0, 300);
        EXPECT_EQ(Bytes(mine.image), Bytes(ref.image));
        EXPECT_FALSE(mine.Drawn().empty());
    }
    {   // 6e7 pixels long across the middle: past 2^24 samples the float
        // index steps by 2 or 4, and the row keeps the literal loop's gaps.
        BlankImage mine(100, 100), ref(100, 100);
        mine.image.DrawLine(-3e7f, 50, 3e7f, 50, kInk);
        LiteralLine(ref.image, kInk, -3e7f, 50, 3e7f, 50, 29999000LL, 30001000LL);
        EXPECT_EQ(Bytes(mine.image), Bytes(ref.image));
        const size_t nDrawn = mine.Drawn().size();
        EXPECT_GT(nDrawn, 10u);
        EXPECT_LT(nDrawn, 100u);
    }
    for (float radius : {3e8f, 4e8f}) {
        // Circles whose rim passes through (50, 50) at angle 0; one index
        // is about one pixel of rim, and the circle ends 1.3e-6 rad short
        // of a full turn, so only the first indexes come near.
        SCOPED_TRACE(radius);
        BlankImage mine(100, 100), ref(100, 100);
        mine.image.DrawCircle(50 - radius, 50, radius, kInk);
        LiteralCircle(ref.image, kInk, 50 - radius, 50, radius, 0, 1000);
        const long long parts = Count(radius * kPiCount * 2 + 1);
        LiteralCircle(ref.image, kInk, 50 - radius, 50, radius, parts - 1000, parts);
        EXPECT_EQ(Bytes(mine.image), Bytes(ref.image));
        EXPECT_FALSE(mine.Drawn().empty());
    }
    {   // An ellipse 8e8 wide through (50, 50) at angle 0, in float
        // arithmetic (positions in steps of 32 there): only indexes near
        // 0 come within 10000 pixels.
        BlankImage mine(100, 100), ref(100, 100);
        const float x = 50 - 4e8f, minor = 4e8f, mayor = 6e8f;
        mine.image.DrawEllipse(x, 50, 0, mayor, minor, kInk);
        const long long parts = Count(2 * kPiCountF * mayor + 1);
        LiteralEllipseWindow(ref.image, kInk, x, 50, 0, mayor, minor, 0, 10000);
        LiteralEllipseWindow(ref.image, kInk, x, 50, 0, mayor, minor, parts - 10000, parts);
        EXPECT_EQ(Bytes(mine.image), Bytes(ref.image));
        EXPECT_FALSE(mine.Drawn().empty());
    }
    {   // A filled circle of radius 8000 about the centre: rings beyond the
        // farthest corner (71 px) cannot reach the image.
        BlankImage mine(100, 100), ref(100, 100);
        mine.image.DrawFillCircle(50, 50, 8000, kInk);
        LiteralFillCircle(ref.image, kInk, 50, 50, 8000, 80);
        EXPECT_EQ(Bytes(mine.image), Bytes(ref.image));
    }
    {   // Far away: rings stop at 2^23, short of the image.
        BlankImage mine(100, 100);
        mine.image.DrawFillCircle(1e9f, 1e9f, 1e9f, kInk);
        mine.image.DrawFillEllipse(1e9f, 1e9f, 0.5f, 1e9f, 2e8f, kInk);
        EXPECT_TRUE(mine.Drawn().empty());
    }
}

TEST(DrawClip, ImageWithoutRGBRouteThrowsExactlyWhenASampleLands) {
    // Grey images have no SetPixelRGB: a shape throws iff a sample falls
    // inside the image, as the literal loop does.
    const struct {
        float x, y, radius;
        bool bThrows;
    } kCases[] = {
        {-50, -50, 10, false}, {-50, 5, 49, false}, {-50, 5, 50.5f, true}, {5, 5, 2, true},
        {5, 5, -3, false},
    };
    for (const auto& c : kCases) {
        CImage grey;
        ASSERT_TRUE(grey.Create(10, 10, test_formats::Grey8()));
        bool bThrew = false;
        try {
            grey.DrawCircle(c.x, c.y, c.radius, kInk);
        } catch (const char* message) {
            EXPECT_STREQ(message, "No existe la funcion de conversion a RGB");
            bThrew = true;
        }
        EXPECT_EQ(bThrew, c.bThrows) << c.x << ", " << c.y << ", " << c.radius;
    }
}

}  // namespace
