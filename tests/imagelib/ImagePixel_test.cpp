// Typed pixel access: fast paths, general packing, converted routes,
// exceptions and coordinate preconditions.
#include "TestFormats.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace test_formats;

// offset and count must stay inside the image's buffer, because nothing here checks them. The
// bytes are widened to int so that expected values can be written as plain integer lists and a
// failed comparison prints numbers.
std::vector<int> Bytes(const CImage& image, size_t offset, size_t count) {
    const BYTE* p = image.GetData() + offset;
    return std::vector<int>(p, p + count);
}

// Runs f and returns the message it throws as a const char*, or "" when it
// returns normally.
std::string Thrown(const std::function<void()>& f) {
    // Only const char* is caught. An exception of another type passes through to googletest and
    // fails the running test, so this helper also pins the type that is thrown. Throwing an empty
    // text would look the same as a normal return.
    try {
        f();
    } catch (const char* message) {
        // The return converts the pointer to a std::string, so the text is copied before the
        // handler ends.
        return message;
    }
    return "";
}

// ---------------------------------------------------------------------------
// Native access
// ---------------------------------------------------------------------------

TEST(NativeRGB, FastPathStoresLowBytesAndReturnsTheValue) {
    CImage image;
    ASSERT_TRUE(image.Create(2, 2, CImage::s_formatRGB));
    // 300 is 256 + 44. The writer hands back the full 300 it was given, while only the low byte 44
    // is stored, so on this path the returned value can differ from what the reader gives next.
    EXPECT_EQ(image.SetPixelRGB(1, 0, RGBValue(300, 0, 0)), RGBValue(300, 0, 0));
    // A row is 2 pixels of 3 bytes, 6 bytes without padding. Offset 9 is therefore the second
    // pixel of the second row in memory, which shows that y = 0 is stored after y = 1. Within the
    // pixel red comes last.
    EXPECT_EQ(Bytes(image, 9, 3), (std::vector<int>{0, 0, 44}));
    EXPECT_EQ(image.GetPixelRGB(1, 0), RGBValue(44, 0, 0));
}

TEST(NativeRGB, FiveSixFive) {
    CImage image;
    ASSERT_TRUE(image.Create(2, 1, Rgb565()));
    // The components keep their top 5, 6 and 5 bits: 200 / 8 = 25, 100 / 4 = 25 and 50 / 8 = 6.
    // Spread back over 0 to 255 they become 206, 101 and 49. This writer returns the reduced
    // values, unlike the 24-bit fast path above.
    EXPECT_EQ(image.SetPixelRGB(0, 0, RGBValue(200, 100, 50)), RGBValue(206, 101, 49));
    // The fields 25, 25 and 6 pack to 25 * 2048 + 25 * 32 + 6 = 52006, which is 0xCB26.
    EXPECT_EQ(image.GetValue(0, 0), 0xCB26u);
    EXPECT_EQ(Bytes(image, 0, 2), (std::vector<int>{0xCB, 0x26}));
    EXPECT_EQ(image.GetPixelRGB(0, 0), RGBValue(206, 101, 49));

    // White is the upper end of the range: full fields must expand to exactly 255, not to the 248
    // or 252 that a plain left shift would give.
    EXPECT_EQ(image.SetPixelRGB(1, 0, RGBValue::white), RGBValue::white);
    EXPECT_EQ(image.GetValue(1, 0), 0xFFFFu);
    EXPECT_EQ(image.GetPixelRGB(1, 0), RGBValue::white);
}

TEST(NativeBW, NarrowAndFullMasks) {
    CImage nibble;
    ASSERT_TRUE(nibble.Create(1, 1, Grey(0x0F, 4, 8)));
    // 200 / 16 leaves 12 for the four-bit mask, and 12 of 15 spread over 0 to 255 is 12 * 17 =
    // 204.
    EXPECT_EQ(nibble.SetPixelBW(0, 0, 200), 204u);
    EXPECT_EQ(nibble.GetValue(0, 0), 12u);
    EXPECT_EQ(nibble.GetPixelBW(0, 0), 204u);

    CImage byte;
    ASSERT_TRUE(byte.Create(1, 1, Grey8()));
    // With a full eight-bit mask the stored number is already the grey value, so reading must not
    // change it at either end or in between.
    for (unsigned int v : {0u, 1u, 127u, 200u, 255u}) {
        byte.SetValue(v, 0, 0);
        EXPECT_EQ(byte.GetPixelBW(0, 0), v);
    }
}

TEST(NativeHLS, FastPathBytesAreSaturationLightnessHue) {
    CImage image;
    ASSERT_TRUE(image.Create(1, 1, Hls24()));
    const HLSValue written = image.SetPixelHLS(0, 0, HLSValue(10, 20, 30));
    EXPECT_TRUE(SameHLS(written, HLSValue(10, 20, 30))) << written;
    EXPECT_EQ(Bytes(image, 0, 3), (std::vector<int>{30, 20, 10}));
    EXPECT_TRUE(SameHLS(image.GetPixelHLS(0, 0), HLSValue(10, 20, 30)));
}

TEST(NativeYUV, GeneralPathPairsChannelsByName) {
    CImage image;
    ASSERT_TRUE(image.Create(1, 1, Yuv24()));
    EXPECT_TRUE(SameYUV(image.SetPixelYUV(0, 0, YUVValue(1, 2, 3)), YUVValue(1, 2, 3)));
    // The first component lands in the lowest byte and the third in the highest. Three different
    // numbers make a swap of two channels visible.
    EXPECT_EQ(image.GetValue(0, 0), 0x030201u);
    EXPECT_TRUE(SameYUV(image.GetPixelYUV(0, 0), YUVValue(1, 2, 3)));
}

// ---------------------------------------------------------------------------
// Fast paths against the general path
// ---------------------------------------------------------------------------

TEST(FastPath, RGBMatchesTheGeneralPacking) {
    // The general rule stores r + 256 g + 65536 b most significant byte first:
    // the fast path's bytes must read back through GetValue and GetResult.
    std::mt19937 rng(7);
    // The bounds are inclusive and stop at 255. A larger component would lose its high bits when
    // stored, and the comparisons with the unreduced value below would fail.
    std::uniform_int_distribution<unsigned int> component(0, 255);
    CImage image;
    ASSERT_TRUE(image.Create(17, 9, CImage::s_formatRGB));
    const pixelFormat f = image.GetFormat();
    for (int y = 0; y < 9; y++) {
        for (int x = 0; x < 17; x++) {
            // C++ leaves the order of these three calls open. That does no harm, because the
            // checks use the finished value and not the order of the draws.
            RGBValue value(component(rng), component(rng), component(rng));
            image.SetPixelRGB(x, y, value);
            // p is the packed pixel as the general route reads it. It is checked in both
            // directions: unpacked channel by channel against value, then compared with a number
            // packed from the same channels.
            const unsigned int p = image.GetValue(static_cast<UINT>(x), static_cast<UINT>(y));
            EXPECT_EQ(RGBValue(image.GetResult(f.rgb.r, p, 24, 8), image.GetResult(f.rgb.g, p, 24, 8),
                               image.GetResult(f.rgb.b, p, 24, 8)),
                      value);
            unsigned int r = value.r, g = value.g, b = value.b;
            // The three channel masks do not overlap, so the shifted parts can be joined with OR.
            const unsigned int packed = image.SetResult(f.rgb.r, r, 24, 8) |
                                        image.SetResult(f.rgb.g, g, 24, 8) |
                                        image.SetResult(f.rgb.b, b, 24, 8);
            EXPECT_EQ(packed, p);
            EXPECT_EQ(image.GetPixelRGB(x, y), value);
        }
    }
}

TEST(FastPath, HLSMatchesTheGeneralPathWithReversedMasks) {
    // h 0xFF, l 0xFF00, s 0xFF0000 has no fast path and stores s, l, h too.
    std::mt19937 rng(11);
    std::uniform_int_distribution<unsigned int> component(0, 255);
    CImage fast;
    CImage general;
    ASSERT_TRUE(fast.Create(13, 7, Hls24()));
    ASSERT_TRUE(general.Create(13, 7, Hls(0xFF, 0xFF00, 0xFF0000, 24)));
    // Without this check the test could end up comparing a fast path with a fast path, should the
    // reversed masks ever gain a method of their own.
    ASSERT_EQ(CImage::GetMethod(general.GetFormat()), NO_FAST_METHOD);
    for (int y = 0; y < 7; y++) {
        for (int x = 0; x < 13; x++) {
            const HLSValue value(component(rng), component(rng), component(rng));
            // One value object goes to both images, so a difference can only come from the path
            // taken.
            EXPECT_TRUE(SameHLS(fast.SetPixelHLS(x, y, value), general.SetPixelHLS(x, y, value)));
        }
    }
    ASSERT_EQ(fast.GetDataSize(), general.GetDataSize());
    // Comparing the whole buffers also catches a write that lands outside its own pixel, which the
    // returned values alone would not reveal.
    EXPECT_EQ(Bytes(fast, 0, fast.GetDataSize()), Bytes(general, 0, general.GetDataSize()));
    for (int y = 0; y < 7; y++)
        for (int x = 0; x < 13; x++)
            EXPECT_TRUE(SameHLS(fast.GetPixelHLS(x, y), general.GetPixelHLS(x, y)));
}

// ---------------------------------------------------------------------------
// Converted routes
// ---------------------------------------------------------------------------

TEST(ConvertedRoutes, Examples) {
    CImage rgb;
    ASSERT_TRUE(rgb.Create(1, 1, CImage::s_formatRGB));
    rgb.SetPixelRGB(0, 0, RGBValue(10, 20, 31));
    // The grey value agrees with the plain mean: (10 + 20 + 31) / 3 = 20.33, without its fraction
    // 20. A luma weighting that favours green would give about 18.
    EXPECT_EQ(rgb.GetPixelBW(0, 0), 20u);
    // Grey 77 is written as three equal components, whose mean is 77 again, so this route loses
    // nothing.
    EXPECT_EQ(rgb.SetPixelBW(0, 0, 77), 77u);
    EXPECT_EQ(rgb.GetPixelRGB(0, 0), RGBValue(77, 77, 77));

    CImage yuv;
    ASSERT_TRUE(yuv.Create(1, 1, Yuv24()));
    // The way through YUV is lossy: white is stored as 255, 127, 127 and comes back with 254 in
    // red and blue. The writer reports that loss instead of repeating its argument.
    EXPECT_EQ(yuv.SetPixelRGB(0, 0, RGBValue::white), RGBValue(254, 255, 254));
    EXPECT_TRUE(SameYUV(yuv.GetPixelYUV(0, 0), YUVValue(255, 127, 127)));

    CImage hls;
    ASSERT_TRUE(hls.Create(1, 1, Hls24()));
    // Red gets lightness 85, a third of 255, and converts back to 169 rather than 255. The
    // returned value, the stored bytes and the later reads must all agree on this.
    EXPECT_EQ(hls.SetPixelRGB(0, 0, RGBValue::red), RGBValue(169, 0, 0));
    EXPECT_EQ(Bytes(hls, 0, 3), (std::vector<int>{255, 85, 0}));
    EXPECT_TRUE(SameHLS(hls.GetPixelHLS(0, 0), HLSValue(0, 85, 255)));
    EXPECT_EQ(hls.GetPixelRGB(0, 0), RGBValue(169, 0, 0));
}

// The expected values come from the static conversions of CImage itself. This test therefore
// checks which conversions a reader chains and in what order, not whether their numbers are right;
// the examples above pin those for a few colours.
TEST(ConvertedRoutes, ReadersFollowTheirChains) {
    const RGBValue colour(200, 60, 10);
    CImage rgb, hls, yuv;
    ASSERT_TRUE(rgb.Create(1, 1, CImage::s_formatRGB));
    ASSERT_TRUE(hls.Create(1, 1, Hls24()));
    ASSERT_TRUE(yuv.Create(1, 1, Yuv24()));
    rgb.SetPixelRGB(0, 0, colour);
    const HLSValue h(30, 120, 200);
    hls.SetPixelHLS(0, 0, h);
    const YUVValue v(90, 200, 40);
    yuv.SetPixelYUV(0, 0, v);

    EXPECT_TRUE(SameHLS(rgb.GetPixelHLS(0, 0), CImage::RGBtoHLS(colour)));
    EXPECT_TRUE(SameYUV(rgb.GetPixelYUV(0, 0), CImage::RGBtoYUV(colour)));
    EXPECT_EQ(hls.GetPixelRGB(0, 0), CImage::HLStoRGB(h));
    // The expected way from HLS to YUV passes through RGB and takes on its rounding. Replacing it
    // with a direct formula could shift the results slightly.
    EXPECT_TRUE(SameYUV(hls.GetPixelYUV(0, 0), CImage::RGBtoYUV(CImage::HLStoRGB(h))));
    EXPECT_EQ(yuv.GetPixelRGB(0, 0), CImage::YUVtoRGB(v));
    EXPECT_TRUE(SameHLS(yuv.GetPixelHLS(0, 0), CImage::RGBtoHLS(CImage::YUVtoRGB(v))));
}

// A writer converts its argument to the image's kind, stores it and converts the stored value back
// for the return. The checks come in pairs: the first looks at the returned value, the second
// reads in the image's own kind to see what was really stored.
TEST(ConvertedRoutes, WritersStoreAndReturnTheirChains) {
    const RGBValue colour(200, 60, 10);
    const HLSValue h(30, 120, 200);
    const YUVValue v(90, 200, 40);

    CImage rgb;
    ASSERT_TRUE(rgb.Create(1, 1, CImage::s_formatRGB));
    EXPECT_TRUE(SameHLS(rgb.SetPixelHLS(0, 0, h), CImage::RGBtoHLS(CImage::HLStoRGB(h))));
    EXPECT_EQ(rgb.GetPixelRGB(0, 0), CImage::HLStoRGB(h));
    EXPECT_TRUE(SameYUV(rgb.SetPixelYUV(0, 0, v), CImage::RGBtoYUV(CImage::YUVtoRGB(v))));
    EXPECT_EQ(rgb.GetPixelRGB(0, 0), CImage::YUVtoRGB(v));

    CImage hls;
    ASSERT_TRUE(hls.Create(1, 1, Hls24()));
    EXPECT_EQ(hls.SetPixelRGB(0, 0, colour), CImage::HLStoRGB(CImage::RGBtoHLS(colour)));
    EXPECT_TRUE(SameHLS(hls.GetPixelHLS(0, 0), CImage::RGBtoHLS(colour)));
    // This is the end of the inward chain and the start of the way back, so the YUV argument
    // passes through RGB, HLS and RGB before it returns as YUV.
    const HLSValue fromYuv = CImage::RGBtoHLS(CImage::YUVtoRGB(v));
    EXPECT_TRUE(SameYUV(hls.SetPixelYUV(0, 0, v), CImage::RGBtoYUV(CImage::HLStoRGB(fromYuv))));
    EXPECT_TRUE(SameHLS(hls.GetPixelHLS(0, 0), fromYuv));

    CImage yuv;
    ASSERT_TRUE(yuv.Create(1, 1, Yuv24()));
    EXPECT_EQ(yuv.SetPixelRGB(0, 0, colour), CImage::YUVtoRGB(CImage::RGBtoYUV(colour)));
    EXPECT_TRUE(SameYUV(yuv.GetPixelYUV(0, 0), CImage::RGBtoYUV(colour)));
    const YUVValue fromHls = CImage::RGBtoYUV(CImage::HLStoRGB(h));
    EXPECT_TRUE(SameHLS(yuv.SetPixelHLS(0, 0, h), CImage::RGBtoHLS(CImage::YUVtoRGB(fromHls))));
    EXPECT_TRUE(SameYUV(yuv.GetPixelYUV(0, 0), fromHls));
}

TEST(ConvertedRoutes, HueOfAFullTurnReadsAsHueZero) {
    CImage hls;
    ASSERT_TRUE(hls.Create(1, 1, Hls24()));
    // Hue runs round a circle, so its far end 255 means the same red as 0. The expected 169 is
    // what hue 0, lightness 85 and saturation 255 give in the examples.
    hls.SetPixelHLS(0, 0, HLSValue(255, 85, 255));
    EXPECT_EQ(hls.GetPixelRGB(0, 0), RGBValue(169, 0, 0));
}

// Every writer returns what its reader reads right after the write, on every
// kind the route exists for, including general paths of narrow channels.
TEST(ConvertedRoutes, WritersReturnWhatTheReaderReads) {
    struct Kind {
        const char* name;
        pixelFormat format;
    };
    // No grey format is listed, because the RGB, HLS and YUV routes throw for a grey image.
    const std::vector<Kind> kinds = {
        {"RGB 24", CImage::s_formatRGB},
        {"RGB 5-6-5", Rgb565()},
        {"HLS 24", Hls24()},
        {"HLS 6-5-5", Hls(0xFC00, 0x03E0, 0x001F, 16)},
        {"YUV 24", Yuv24()},
        {"YUV 32 spread", Yuv(0xFF000000, 0x00FF0000, 0x000000FF, 32)},
    };
    std::mt19937 rng(3);
    // The rule checked here needs components of at most 255: the 24-bit RGB writer returns 300 for
    // 300, but its reader then gives 44.
    std::uniform_int_distribution<unsigned int> component(0, 255);
    for (const auto& k : kinds) {
        CImage image;
        ASSERT_TRUE(image.Create(1, 1, k.format));
        for (int i = 0; i < 200; i++) {
            // The three numbers are drawn once and reused as RGB, HLS and YUV. Each write is read
            // back before the next one overwrites the only pixel.
            const unsigned int a = component(rng), b = component(rng), c = component(rng);
            const RGBValue r = image.SetPixelRGB(0, 0, RGBValue(a, b, c));
            EXPECT_EQ(r, image.GetPixelRGB(0, 0)) << k.name;
            const HLSValue h = image.SetPixelHLS(0, 0, HLSValue(a, b, c));
            EXPECT_TRUE(SameHLS(h, image.GetPixelHLS(0, 0))) << k.name << " " << h;
            const YUVValue y = image.SetPixelYUV(0, 0, YUVValue(a, b, c));
            EXPECT_TRUE(SameYUV(y, image.GetPixelYUV(0, 0))) << k.name << " " << y;
            // HLS and YUV images have no grey route and would throw here, which would end the
            // test.
            if (k.format.pixel == PIXEL_RGB) {
                const BWValue g = image.SetPixelBW(0, 0, a);
                EXPECT_EQ(g, image.GetPixelBW(0, 0)) << k.name;
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Exceptions
// ---------------------------------------------------------------------------

TEST(PixelExceptions, UncreatedImageThrowsBeforeCheckingCoordinates) {
    CImage image;
    const std::string message = "No se ha creado la imagen";
    // The coordinates lie outside any image and would end the process in an assertion if they were
    // tested first. Receiving the message shows that the test for a created image precedes it.
    EXPECT_EQ(Thrown([&] { image.GetPixelRGB(-1, 99); }), message);
    EXPECT_EQ(Thrown([&] { image.SetPixelRGB(-1, 99, RGBValue::red); }), message);
    EXPECT_EQ(Thrown([&] { image.GetPixelHLS(-1, 99); }), message);
    EXPECT_EQ(Thrown([&] { image.SetPixelHLS(-1, 99, HLSValue()); }), message);
    EXPECT_EQ(Thrown([&] { image.GetPixelYUV(-1, 99); }), message);
    EXPECT_EQ(Thrown([&] { image.SetPixelYUV(-1, 99, YUVValue()); }), message);
    EXPECT_EQ(Thrown([&] { image.GetPixelBW(-1, 99); }), message);
    EXPECT_EQ(Thrown([&] { image.SetPixelBW(-1, 99, 0); }), message);

    ASSERT_TRUE(image.Create(1, 1, CImage::s_formatRGB));
    // Destroy must bring back the uncreated state, so even (0, 0), valid until now, gives the same
    // message.
    image.Destroy();
    EXPECT_EQ(Thrown([&] { image.GetPixelRGB(0, 0); }), message);
}

TEST(PixelExceptions, UnavailableRoutesThrowTheirMessage) {
    CImage grey, hls, yuv;
    ASSERT_TRUE(grey.Create(1, 1, Grey8()));
    ASSERT_TRUE(hls.Create(1, 1, Hls24()));
    ASSERT_TRUE(yuv.Create(1, 1, Yuv24()));
    // This value is read again at the end to show that the refused writer left the pixel alone.
    grey.SetValue(0x5A, 0, 0);

    struct Case {
        const char* name;
        // The calls hold the images by reference and run only in the loop below, so the images
        // must outlive the list.
        std::function<void()> call;
        const char* message;
    };
    // Out-of-range coordinates: the kind test comes first.
    const std::vector<Case> cases = {
        {"GetPixelRGB grey", [&] { grey.GetPixelRGB(5, 5); }, "No existe la funcion de conversion a RGB"},
        {"SetPixelRGB grey", [&] { grey.SetPixelRGB(5, 5, RGBValue::red); }, "No existe la funcion de conversion a RGB"},
        {"GetPixelHLS grey", [&] { grey.GetPixelHLS(5, 5); }, "No existe la funcion de conversion a HLS"},
        {"SetPixelHLS grey", [&] { grey.SetPixelHLS(5, 5, HLSValue()); }, "No existe la funcion de conversion a HLS"},
        {"GetPixelYUV grey", [&] { grey.GetPixelYUV(5, 5); }, "No existe la funcion de conversion a YUV"},
        {"SetPixelYUV grey", [&] { grey.SetPixelYUV(5, 5, YUVValue()); }, "No existe la funcion de conversion a YUV"},
        {"GetPixelBW HLS", [&] { hls.GetPixelBW(5, 5); }, "No existe la funcion de conversion a BW"},
        {"GetPixelBW YUV", [&] { yuv.GetPixelBW(5, 5); }, "No existe la funcion de conversion a BW"},
        {"SetPixelBW HLS", [&] { hls.SetPixelBW(5, 5, 1); }, "No existe la funcion de conversion de BW"},
        {"SetPixelBW YUV", [&] { yuv.SetPixelBW(5, 5, 1); }, "No existe la funcion de conversion de BW"},
        // In range: a failing writer stores nothing.
        {"SetPixelRGB grey in range", [&] { grey.SetPixelRGB(0, 0, RGBValue::white); }, "No existe la funcion de conversion a RGB"},
    };
    // Thrown returns a std::string, so texts are compared and not pointers. The grey messages for
    // reading and writing differ in a single word, "a" against "de".
    for (const auto& c : cases) EXPECT_EQ(Thrown(c.call), c.message) << c.name;
    EXPECT_EQ(grey.GetValue(0, 0), 0x5Au);
}

// ---------------------------------------------------------------------------
// Coordinate preconditions
// ---------------------------------------------------------------------------

TEST(PixelDeathTest, NativeRGBAndHLSPathsTestSignedRanges) {
    CImage rgb, rgb565, hls;
    ASSERT_TRUE(rgb.Create(3, 2, CImage::s_formatRGB));
    ASSERT_TRUE(rgb565.Create(3, 2, Rgb565()));
    ASSERT_TRUE(hls.Create(3, 2, Hls24()));
    // Parentheses are special in a regular expression and need the escape. The patterns repeat the
    // asserted conditions literally, so rewording an assertion breaks these tests.
    const char* xDiag = "Assertion '\\(x >= 0\\) && \\(x < m_width\\)' failed";
    const char* yDiag = "Assertion '\\(y >= 0\\) && \\(y < m_height\\)' failed";
    // The line number is matched as any run of digits, so that moving code in the source does not
    // break the test.
    EXPECT_DEATH(rgb.GetPixelRGB(-1, 0), std::string("ImagePixel\\.cpp:[0-9]+: GetPixelRGB: ") + xDiag);
    EXPECT_DEATH(rgb.GetPixelRGB(3, 0), xDiag);
    EXPECT_DEATH(rgb.GetPixelRGB(0, -1), yDiag);
    EXPECT_DEATH(rgb.SetPixelRGB(0, 2, RGBValue()), std::string("SetPixelRGB: ") + yDiag);
    EXPECT_DEATH(rgb565.GetPixelRGB(-1, 0), xDiag);
    EXPECT_DEATH(rgb565.SetPixelRGB(0, -1, RGBValue()), yDiag);
    EXPECT_DEATH(hls.GetPixelHLS(3, 0), std::string("GetPixelHLS: ") + xDiag);
    EXPECT_DEATH(hls.SetPixelHLS(0, -1, HLSValue()), std::string("SetPixelHLS: ") + yDiag);
    // Converted routes test on the native path they reach.
    EXPECT_DEATH(hls.GetPixelRGB(-1, 0), std::string("GetPixelHLS: ") + xDiag);
    EXPECT_DEATH(rgb.GetPixelBW(0, 2), std::string("GetPixelRGB: ") + yDiag);
    EXPECT_DEATH(rgb.SetPixelYUV(-1, 0, YUVValue()), std::string("SetPixelRGB: ") + xDiag);
}

// These paths pass the coordinates on as unsigned numbers, where -1 becomes a huge value. The
// upper bound alone then rejects both sides, which is why no test against 0 appears in the texts.
TEST(PixelDeathTest, NativeYUVAndGreyPathsTestThroughValueAccess) {
    CImage yuv, grey;
    ASSERT_TRUE(yuv.Create(3, 2, Yuv24()));
    ASSERT_TRUE(grey.Create(3, 2, Grey8()));
    EXPECT_DEATH(yuv.GetPixelYUV(-1, 0), "GetValue: Assertion 'x < m_width' failed");
    EXPECT_DEATH(yuv.SetPixelYUV(0, 2, YUVValue()), "SetValue: Assertion 'y < m_height' failed");
    EXPECT_DEATH(grey.GetPixelBW(0, -1), "GetValue: Assertion 'y < m_height' failed");
    EXPECT_DEATH(grey.SetPixelBW(3, 0, 0), "SetValue: Assertion 'x < m_width' failed");
    // The converted read begins with a native YUV read, so the report names GetValue and not
    // GetPixelRGB.
    EXPECT_DEATH(yuv.GetPixelRGB(3, 0), "GetValue: Assertion 'x < m_width' failed");
}

TEST(PixelDeathTest, EmptyImageHasNoPixels) {
    CImage image;
    // Creating an image without pixels succeeds, so the message for an uncreated image does not
    // apply. With width 0 no x is below m_width, and even (0, 0) ends in the assertion.
    ASSERT_TRUE(image.Create(0, 0, CImage::s_formatRGB));
    EXPECT_DEATH(image.GetPixelRGB(0, 0), "Assertion '\\(x >= 0\\) && \\(x < m_width\\)' failed");
}

}  // namespace
