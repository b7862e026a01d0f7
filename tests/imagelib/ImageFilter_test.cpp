// Kernel filters: the named filters, the one- and two-kernel engines, the
// border rule, the arithmetic (truncation, saturation, absolute values,
// divisors, combinations) and the failure behaviour. Every behaviour runs on
// each pixel kind, on formats with and without a byte fast path, and with
// the fast paths switched off.
#include "FilterTestSupport.h"
#include "ops/ImageFilterInternal.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

using namespace filter_test;

// Two ways into the engines. Matrix and TwoMatrix use the general entry points, which must cope
// with whichever format the image has; the other six go straight to one pixel kind's engine
// whatever the image holds, which is what lets the death test hand an engine the wrong kind.
struct CImageTestAccess {
    static void Matrix(CImage& image, const float* m, float fDivide, bool bAbsolute, bool bSaturate) {
        // The call gets nine writable floats of its own, so the caller's const kernel stays as it
        // was and can be used again.
        std::vector<float> k(m, m + 9);
        image.MultiplyByMatrix(k.data(), fDivide, bAbsolute, bSaturate);
    }
    static void TwoMatrix(CImage& image, const float* m1, float fDivide1, bool bAbsolute1, const float* m2,
                          float fDivide2, bool bAbsolute2, float fDivideTotal,
                          CImage::t_mode_combination mode, bool bSaturate) {
        std::vector<float> k1(m1, m1 + 9), k2(m2, m2 + 9);
        image.MultiplyByTwoMatrix(k1.data(), fDivide1, bAbsolute1, k2.data(), fDivide2, bAbsolute2,
                                  fDivideTotal, mode, bSaturate);
    }
    // In this and the five functions below the all-zero kernel is just a valid argument: the calls
    // are expected to stop at the pixel kind assertion, so the weights never matter.
    static void MatrixRGB(CImage& image) { float k[9] = {}; image.MultiplyByMatrixRGB(k, 1, false, true); }
    static void MatrixHLS(CImage& image) { float k[9] = {}; image.MultiplyByMatrixHLS(k, 1, false, true); }
    static void MatrixBW(CImage& image) { float k[9] = {}; image.MultiplyByMatrixBW(k, 1, false, true); }
    static void TwoRGB(CImage& image) {
        float k[9] = {};
        image.MultiplyByTwoMatrixRGB(k, 1, false, k, 1, false, 1, CImage::COMBINATION_SUM, true);
    }
    static void TwoHLS(CImage& image) {
        float k[9] = {};
        image.MultiplyByTwoMatrixHLS(k, 1, false, k, 1, false, 1, CImage::COMBINATION_SUM, true);
    }
    static void TwoBW(CImage& image) {
        float k[9] = {};
        image.MultiplyByTwoMatrixBW(k, 1, false, k, 1, false, 1, CImage::COMBINATION_SUM, true);
    }
};

namespace {

// Fits filters that take no arguments and work in place, so one loop can run them all through
// (image.*f)(). Sobel2 returns a new image, does not fit, and has a test of its own.
typedef void (CImage::*Filter)();

struct NamedFilter {
    const char* name;
    Filter filter;
};

// An entry here is picked up by the border, small size, channel, destroyed, YUV, never-created and
// no-pixels tests. UniformImage and kCentreCases keep their own lists, because they need an
// expected result per filter; a new filter must be added there as well.
const NamedFilter kFilters[] = {
    {"Smooth", &CImage::Smooth},         {"Average", &CImage::Average},
    {"Sharpen8", &CImage::Sharpen8},     {"Sharpen4", &CImage::Sharpen4},
    {"Laplacian8", &CImage::Laplacian8}, {"Laplacian4", &CImage::Laplacian4},
    {"VertEdge", &CImage::VertEdge},     {"HorzEdge", &CImage::HorzEdge},
    {"Prewitt", &CImage::Prewitt},       {"Sobel", &CImage::Sobel},
};

// Values given top row first.
void Fill(CImage& image, const std::vector<unsigned int>& values) {
    // Value i goes to column i % width and row i / width: in a 3x3 image value 5 lands at (2, 1),
    // the right neighbour of the centre. The width is cast to int first so that the arithmetic
    // stays signed.
    const int width = static_cast<int>(image.GetWidth());
    for (size_t i = 0; i < values.size(); ++i)
        Put(image, static_cast<int>(i) % width, static_cast<int>(i) / width, values[i]);
}

// One run of the suite: a pixel format, and the value g_bFilterFastPaths has while the test runs.
struct FormatCase {
    NamedFormat format;
    bool bFast;
};

// GoogleTest needs a different name for each parameter. A format without a fast method is listed
// once by AllCases and goes by its bare name; the others are listed twice and need the suffix. The
// condition here must therefore stay the same as the one in AllCases.
std::string CaseName(const testing::TestParamInfo<FormatCase>& info) {
    if (CImage::GetMethod(info.param.format.format) == NO_FAST_METHOD) return info.param.format.name;
    return std::string(info.param.format.name) + (info.param.bFast ? "Fast" : "General");
}

// GoogleTest finds this by argument-dependent lookup and prints the case's name in failure
// messages instead of its raw bytes. The index 0 is a filler, since CaseName reads just the
// parameter.
void PrintTo(const FormatCase& c, std::ostream* os) { *os << CaseName({c, 0}); }

// For a format without a fast method the flag selects nothing, so a second entry would repeat the
// same run, and would also give CaseName two equal names, which GoogleTest rejects.
std::vector<FormatCase> AllCases() {
    std::vector<FormatCase> cases;
    for (const NamedFormat& f : FilterFormats()) {
        cases.push_back({f, true});
        if (CImage::GetMethod(f.format) != NO_FAST_METHOD) cases.push_back({f, false});
    }
    return cases;
}

class FilterTest : public testing::TestWithParam<FormatCase> {
protected:
    // The flag is a global that outlives the test, so TearDown turns it back on. Without that, a
    // General case would leave the fast paths off for whatever runs next in the same process, such
    // as the plain TESTs at the end.
    void SetUp() override { imagelib_detail::g_bFilterFastPaths = GetParam().bFast; }
    void TearDown() override { imagelib_detail::g_bFilterFastPaths = true; }

    // Fills an image passed by reference because ASSERT_TRUE can be used only in a function
    // returning void.
    void Make(CImage& image, UINT width, UINT height) {
        ASSERT_TRUE(image.Create(width, height, GetParam().format.format));
    }
    // A 3x3 image of the given values; returns the centre's channels after f.
    std::array<unsigned int, 3> Centre(const std::vector<unsigned int>& values, Filter f) {
        // A 3x3 image has a single interior pixel, (1, 1), and its neighbourhood is the whole
        // image. The result thus depends on exactly the nine given values, with no other filtered
        // pixel to confuse it.
        CImage image;
        Make(image, 3, 3);
        Fill(image, values);
        (image.*f)();
        return Channels(image, 1, 1);
    }
    // GoogleTest builds a new fixture for each test, so each starts from this same seed and its
    // images do not depend on which tests ran earlier.
    std::mt19937 m_rng{1234};
};

// ---------------------------------------------------------------------------
// Border, size and kind rules
// ---------------------------------------------------------------------------

TEST_P(FilterTest, BorderKeptAndInteriorFiltered) {
    for (const NamedFilter& nf : kFilters) {
        SCOPED_TRACE(nf.name);
        CImage image, before;
        Make(image, 7, 6);
        FillRandomPixels(image, m_rng);
        // The filters overwrite the image, so the reference copy has to be taken before the call.
        ASSERT_TRUE(before.Create(image));
        (image.*nf.filter)();
        // One changed interior pixel is enough. Demanding a change everywhere would be wrong, as a
        // filter may happen to give a pixel the value it already had.
        bool interiorChanged = false;
        for (int y = 0; y < 6; ++y) {
            for (int x = 0; x < 7; ++x) {
                const bool border = x == 0 || y == 0 || x == 6 || y == 5;
                if (border)
                    EXPECT_EQ(Channels(image, x, y), Channels(before, x, y)) << x << "," << y;
                else if (Channels(image, x, y) != Channels(before, x, y))
                    interiorChanged = true;
            }
        }
        // Without this check a filter that did nothing at all would pass, since its border is
        // intact too.
        EXPECT_TRUE(interiorChanged);
    }
}

TEST_P(FilterTest, ImagesUnderThreePixelsEitherWayUnchanged) {
    // Each size has a side of 1 or 2, so no pixel has all eight neighbours and the image is all
    // border. The long side of 6 catches a size check that looks at one dimension and forgets the
    // other.
    const UINT sizes[][2] = {{1, 1}, {1, 6}, {2, 6}, {6, 1}, {6, 2}, {2, 2}};
    for (const auto& size : sizes) {
        for (const NamedFilter& nf : kFilters) {
            SCOPED_TRACE(std::string(nf.name) + " " + std::to_string(size[0]) + "x" + std::to_string(size[1]));
            CImage image;
            Make(image, size[0], size[1]);
            FillRandomPixels(image, m_rng);
            const std::vector<BYTE> before = Bytes(image);
            (image.*nf.filter)();
            EXPECT_EQ(Bytes(image), before);
        }
    }
}

TEST_P(FilterTest, UniformImage) {
    // Weights summing to 1 keep the value; the rest give 0 inside.
    const struct { Filter f; bool bKeeps; } cases[] = {
        {&CImage::Smooth, true},      {&CImage::Average, true},     {&CImage::Sharpen8, true},
        {&CImage::Sharpen4, true},    {&CImage::Laplacian8, false}, {&CImage::Laplacian4, false},
        {&CImage::VertEdge, false},   {&CImage::HorzEdge, false},   {&CImage::Prewitt, false},
        {&CImage::Sobel, false},
    };
    // Smooth gives 16 * 173 / 16 and Average 9 * 173 / 9, both exactly 173. As results truncate, a
    // quotient that came out slightly low would show up here as 172.
    for (const auto& c : cases) {
        CImage image;
        Make(image, 5, 4);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 5; ++x) Put(image, x, y, 173);
        (image.*c.f)();
        for (int y = 0; y < 4; ++y) {
            for (int x = 0; x < 5; ++x) {
                const bool border = x == 0 || y == 0 || x == 4 || y == 3;
                // Parsed as (border || c.bKeeps) ? 173 : 0, so the border keeps 173 even for the
                // filters that give 0 inside.
                const unsigned int v = border || c.bKeeps ? 173 : 0;
                EXPECT_EQ(Channels(image, x, y), (std::array<unsigned int, 3>{v, v, v})) << x << "," << y;
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Arithmetic of the named filters, on the centre of a 3x3 image
// ---------------------------------------------------------------------------

struct CentreCase {
    const char* what;
    Filter filter;
    std::vector<unsigned int> values;   // top row first
    unsigned int expected;
};

// Traced examples: Smooth weighs a corner 1 and the centre 4, so 3 + 4 * 7 = 31 and 31 / 16 gives
// 1. Prewitt adds the absolute results of its two kernels and halves them: a step of 100 between
// columns gives (300 + 0) / 2 = 150, and a lone 30 in a corner counts in both, (30 + 30) / 2 = 30.
// Sobel's middle row weighs 2, so a lone 20 there gives 40 / 2 = 20. Saturation comes last, as in
// 400 to 255.
const CentreCase kCentreCases[] = {
    {"Smooth sum 31 truncates to 1", &CImage::Smooth, {0, 0, 3, 0, 7, 0, 0, 0, 0}, 1},
    {"Smooth sum 47 truncates to 2", &CImage::Smooth, {0, 0, 0, 5, 9, 0, 0, 0, 1}, 2},
    {"Average 80 / 9 truncates to 8", &CImage::Average, {9, 9, 9, 9, 8, 9, 9, 9, 9}, 8},
    {"Sharpen8 1800 saturates to 255", &CImage::Sharpen8, {0, 0, 0, 0, 200, 0, 0, 0, 0}, 255},
    {"Sharpen8 -80 saturates to 0", &CImage::Sharpen8, {10, 10, 10, 10, 0, 10, 10, 10, 10}, 0},
    {"Sharpen8 in range", &CImage::Sharpen8, {1, 2, 3, 4, 20, 5, 6, 7, 8}, 180 - 36},
    {"Sharpen4 ignores corners", &CImage::Sharpen4, {90, 2, 90, 2, 10, 2, 90, 2, 90}, 42},
    {"Laplacian8", &CImage::Laplacian8, {1, 1, 1, 1, 10, 1, 1, 1, 2}, 71},
    {"Laplacian4 ignores corners", &CImage::Laplacian4, {100, 1, 100, 1, 10, 1, 100, 1, 100}, 36},
    {"VertEdge step 0 to 100 saturates", &CImage::VertEdge, {0, 9, 100, 0, 9, 100, 0, 9, 100}, 255},
    {"VertEdge step 100 to 0 saturates", &CImage::VertEdge, {100, 9, 0, 100, 9, 0, 100, 9, 0}, 255},
    {"VertEdge step 0 to 10", &CImage::VertEdge, {0, 50, 10, 0, 50, 10, 0, 50, 10}, 60},
    {"VertEdge step 10 to 0 made positive", &CImage::VertEdge, {10, 50, 0, 10, 50, 0, 10, 50, 0}, 60},
    {"VertEdge ignores a step between rows", &CImage::VertEdge, {0, 0, 0, 5, 5, 5, 90, 90, 90}, 0},
    {"HorzEdge step 0 to 100 saturates", &CImage::HorzEdge, {0, 0, 0, 9, 9, 9, 100, 100, 100}, 255},
    {"HorzEdge step 0 to 10", &CImage::HorzEdge, {0, 0, 0, 50, 50, 50, 10, 10, 10}, 60},
    {"HorzEdge step 10 to 0 made positive", &CImage::HorzEdge, {10, 10, 10, 50, 50, 50, 0, 0, 0}, 60},
    {"Prewitt step of 100 between columns", &CImage::Prewitt, {0, 7, 100, 0, 7, 100, 0, 7, 100}, 150},
    {"Prewitt step of 100 between rows", &CImage::Prewitt, {100, 100, 100, 7, 7, 7, 0, 0, 0}, 150},
    {"Prewitt step of 200 saturates", &CImage::Prewitt, {0, 7, 200, 0, 7, 200, 0, 7, 200}, 255},
    {"Prewitt both directions", &CImage::Prewitt, {0, 0, 0, 0, 0, 0, 0, 0, 30}, 30},
    {"Prewitt odd sum truncates", &CImage::Prewitt, {0, 0, 0, 0, 0, 31, 0, 0, 0}, 15},
    {"Sobel step of 50 between columns", &CImage::Sobel, {0, 7, 50, 0, 7, 50, 0, 7, 50}, 100},
    {"Sobel step of 50 between rows", &CImage::Sobel, {0, 0, 0, 7, 7, 7, 50, 50, 50}, 100},
    {"Sobel middle row weighs twice", &CImage::Sobel, {0, 0, 0, 0, 0, 20, 0, 0, 0}, 20},
    {"Sobel step of 100 gives 200", &CImage::Sobel, {100, 7, 0, 100, 7, 0, 100, 7, 0}, 200},
    {"Sobel step of 200 saturates", &CImage::Sobel, {200, 7, 0, 200, 7, 0, 200, 7, 0}, 255},
};

TEST_P(FilterTest, NamedFilterArithmetic) {
    for (const CentreCase& c : kCentreCases) {
        SCOPED_TRACE(c.what);
        // The same result is expected in all three slots, so this relies on Put storing one value
        // in each channel and on Channels repeating a grey pixel's value.
        EXPECT_EQ(Centre(c.values, c.filter), (std::array<unsigned int, 3>{c.expected, c.expected, c.expected}));
    }
}

// Colour formats only: a grey pixel has one channel.
class ColourFilterTest : public FilterTest {};

// Channel 0 is drawn separately for a and b, and channel 2 is 0 in a but random in b. If either
// leaked into channel 1, the two images would differ there; if anything leaked into channel 2, a
// would no longer hold 0, which is what each of these filters makes of zeros.
TEST_P(ColourFilterTest, ChannelsDoNotMix) {
    const pixelFormat format = GetParam().format.format;
    std::uniform_int_distribution<unsigned int> c(0, 255);
    for (const NamedFilter& nf : kFilters) {
        SCOPED_TRACE(nf.name);
        // Two images share channel 1 (g or l) and differ in the others.
        CImage a, b;
        Make(a, 6, 5);
        Make(b, 6, 5);
        for (int y = 0; y < 5; ++y) {
            for (int x = 0; x < 6; ++x) {
                // Drawn once, ahead of the other channels, so that both images get the same value.
                const unsigned int shared = c(m_rng);
                // The else branch treats whatever is not RGB as HLS. That holds as long as the
                // formats behind ColourCases, which drops grey alone, include no further kind.
                if (format.pixel == PIXEL_RGB) {
                    a.SetPixelRGB(x, y, RGBValue(c(m_rng), shared, 0));
                    b.SetPixelRGB(x, y, RGBValue(c(m_rng), shared, c(m_rng)));
                } else {
                    a.SetPixelHLS(x, y, HLSValue(c(m_rng), shared, 0));
                    b.SetPixelHLS(x, y, HLSValue(c(m_rng), shared, c(m_rng)));
                }
            }
        }
        (a.*nf.filter)();
        (b.*nf.filter)();
        for (int y = 0; y < 5; ++y) {
            for (int x = 0; x < 6; ++x) {
                EXPECT_EQ(Channels(a, x, y)[1], Channels(b, x, y)[1]) << x << "," << y;
                EXPECT_EQ(Channels(a, x, y)[2], 0u) << x << "," << y;
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Engines with caller-supplied kernels
// ---------------------------------------------------------------------------

TEST_P(FilterTest, KernelElementsWeighTheirNeighbour) {
    // Element 3j + i weights (x + i - 1, y + j - 1): not mirrored.
    CImage source;
    Make(source, 5, 4);
    FillRandomPixels(source, m_rng);
    // With a single weight of 1 and a divisor of 1 the filter just copies one neighbour, which
    // shows where element e points. Element 5 has e % 3 - 1 = 1 and e / 3 - 1 = 0, the pixel to
    // the right; a mirrored kernel would fetch the left one.
    for (int e = 0; e < 9; ++e) {
        SCOPED_TRACE(e);
        CImage image;
        // A fresh copy for each element, because the engine works in place and the expected values
        // are read from the untouched source.
        ASSERT_TRUE(image.Create(source));
        float k[9] = {};
        k[e] = 1;
        CImageTestAccess::Matrix(image, k, 1, false, true);
        for (int y = 1; y < 3; ++y)
            for (int x = 1; x < 4; ++x)
                EXPECT_EQ(Channels(image, x, y), Channels(source, x + e % 3 - 1, y + e / 3 - 1));
    }
}

// With one weight the expected value can be followed by hand: value * centre / fDivide, truncated
// to an integer, made positive if bAbsolute, then clamped to 0..255 if bSaturate. Unsaturated
// results keep their low 8 bits.
struct EngineCase {
    const char* what;
    float centre;               // the kernel's only weight
    float fDivide;
    bool bAbsolute;
    bool bSaturate;
    unsigned int value;         // every pixel of the 3x3 image
    unsigned int expected;      // the centre afterwards (low 8 bits of the result)
};

const float kInf = std::numeric_limits<float>::infinity();

// Examples: 2 * 200 = 400 keeps 400 - 256 = 144; -5 / 2 = -2.5 truncates to -2, stored as 254.
// Quotients outside the int range must end at INT32_MAX (low byte 0xFF) or INT32_MIN (0x00), since
// a plain C++ cast of such a float is undefined. Negating INT32_MIN does not fit an int, hence
// INT32_MAX there, and NaN counts as 0.
const EngineCase kEngineCases[] = {
    {"negative, not saturated: two's complement", -1, 1, false, false, 5, 251},
    {"negative made positive", -1, 1, true, true, 5, 5},
    {"not saturated above 255: low 8 bits", 2, 1, false, false, 200, 144},
    {"fraction truncates toward zero", -1, 2, false, false, 5, 254},
    {"zero divisor, positive sum saturates", 1, 0, false, true, 5, 255},
    {"zero divisor, positive sum gives INT32_MAX", 1, 0, false, false, 5, 0xFF},
    {"zero divisor, negative sum gives 0 saturated", -1, 0, false, true, 5, 0},
    {"zero divisor, negative sum gives INT32_MIN", -1, 0, false, false, 5, 0x00},
    {"zero divisor, negative sum made positive", -1, 0, true, false, 5, 0xFF},
    {"zero divisor, zero sum gives 0", 1, 0, true, false, 0, 0},
    {"huge quotient saturates at INT32_MAX", 1e30f, 1, false, false, 1, 0xFF},
    {"huge negative quotient saturates at INT32_MIN", -1e30f, 1, false, false, 1, 0x00},
    {"INT32_MIN made positive is INT32_MAX", -1e30f, 1, true, false, 1, 0xFF},
    {"infinite weight on zero is NaN, gives 0", kInf, 1, true, false, 0, 0},
};

TEST_P(FilterTest, OneKernelEngineArithmetic) {
    for (const EngineCase& c : kEngineCases) {
        SCOPED_TRACE(c.what);
        CImage image;
        Make(image, 3, 3);
        Fill(image, std::vector<unsigned int>(9, c.value));
        float k[9] = {};
        // Element 4 is the middle of the 3x3 kernel, so it weighs the pixel itself; the eight
        // neighbours count for nothing.
        k[4] = c.centre;
        CImageTestAccess::Matrix(image, k, c.fDivide, c.bAbsolute, c.bSaturate);
        EXPECT_EQ(Channels(image, 1, 1), (std::array<unsigned int, 3>{c.expected, c.expected, c.expected}));
    }
}

// Each kernel has its own divisor and absolute flag, applied and truncated before the two results
// meet. The mode then combines them, fDivideTotal divides the combination with a second
// truncation, and saturation comes last.
struct TwoEngineCase {
    const char* what;
    float centre1, fDivide1;
    bool bAbsolute1;
    float centre2, fDivide2;
    bool bAbsolute2;
    float fDivideTotal;
    // An int rather than the enum, so that the table can hold 7, a mode other than the two named
    // ones, which must behave like a sum. The test casts it at the call.
    int mode;
    bool bSaturate;
    unsigned int value;
    unsigned int expected;
};

// Examples: 10 + 10 / 4 is 10 + 2 = 12; two kernels giving 1.5 sum to 1 + 1 = 2, not 3, because
// each is truncated first. The last two cases add to INT32_MAX: a sum that wrapped round would
// leave 0x08 or 0x00 in the low byte, so 0xFF proves that the addition itself saturates.
const TwoEngineCase kTwoEngineCases[] = {
    {"MAX of -5 and 3", -5, 1, false, 3, 1, false, 1, CImage::COMBINATION_MAX, true, 1, 3},
    {"MAX of |-5| and 3", -5, 1, true, 3, 1, true, 1, CImage::COMBINATION_MAX, true, 1, 5},
    {"MAX of -5 and -7, not saturated", -5, 1, false, -7, 1, false, 1, CImage::COMBINATION_MAX, false, 1, 251},
    {"SUM of |-5| and 3", -5, 1, true, 3, 1, true, 1, CImage::COMBINATION_SUM, true, 1, 8},
    {"other mode sums", -5, 1, true, 3, 1, true, 1, 7, true, 1, 8},
    {"SUM of -5 and 3 saturates to 0", -5, 1, false, 3, 1, false, 1, CImage::COMBINATION_SUM, true, 1, 0},
    {"divisor of the second kernel only", 1, 1, false, 1, 4, false, 1, CImage::COMBINATION_SUM, true, 10, 12},
    {"divisor of the first kernel only", 1, 4, false, 1, 1, false, 1, CImage::COMBINATION_SUM, true, 10, 12},
    {"3 + 0 divided by 2 is 1", 3, 1, false, 0, 1, false, 2, CImage::COMBINATION_SUM, true, 1, 1},
    {"each kernel truncated before the sum", 1.5f, 1, false, 1.5f, 1, false, 1, CImage::COMBINATION_SUM,
     true, 1, 2},
    {"-3 / 2 truncates toward zero", -3, 1, false, 0, 1, false, 2, CImage::COMBINATION_SUM, false, 1, 255},
    {"zero total divisor, positive", 1, 1, false, 1, 1, false, 0, CImage::COMBINATION_SUM, true, 9, 255},
    {"zero total divisor, zero", 1, 1, false, 1, 1, false, 0, CImage::COMBINATION_SUM, false, 0, 0},
    {"zero kernel divisor", 1, 0, false, 1, 1, false, 1, CImage::COMBINATION_SUM, false, 9, 0xFF},
    {"sum of INT32_MAX and 1 saturates", 1e30f, 1, false, 1, 1, false, 1, CImage::COMBINATION_SUM, false,
     1, 0xFF},
};

TEST_P(FilterTest, TwoKernelEngineArithmetic) {
    for (const TwoEngineCase& c : kTwoEngineCases) {
        SCOPED_TRACE(c.what);
        CImage image;
        Make(image, 3, 3);
        Fill(image, std::vector<unsigned int>(9, c.value));
        float k1[9] = {}, k2[9] = {};
        k1[4] = c.centre1;
        k2[4] = c.centre2;
        CImageTestAccess::TwoMatrix(image, k1, c.fDivide1, c.bAbsolute1, k2, c.fDivide2, c.bAbsolute2,
                                    c.fDivideTotal, static_cast<CImage::t_mode_combination>(c.mode),
                                    c.bSaturate);
        EXPECT_EQ(Channels(image, 1, 1), (std::array<unsigned int, 3>{c.expected, c.expected, c.expected}));
    }
}

// ---------------------------------------------------------------------------
// Sobel2 and images without pixels
// ---------------------------------------------------------------------------

TEST_P(FilterTest, Sobel2ReturnsFilteredCopyAndKeepsTheImage) {
    CImage image, expected;
    Make(image, 6, 5);
    FillRandomPixels(image, m_rng);
    const std::vector<BYTE> before = Bytes(image);
    ASSERT_TRUE(expected.Create(image));
    expected.Sobel();
    // Sobel2 hands over a newly made image that the caller must delete; the unique_ptr does so
    // even when an assertion below leaves the test early.
    std::unique_ptr<CImage> result(image.Sobel2());
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(Bytes(image), before);
    EXPECT_EQ(result->GetWidth(), 6u);
    EXPECT_EQ(result->GetHeight(), 5u);
    EXPECT_EQ(Bytes(*result), Bytes(expected));
    // Rules out a plain copy: the result has to differ from the unfiltered pixels.
    EXPECT_NE(Bytes(*result), before);
}

TEST_P(FilterTest, DestroyedImageThrowsAndStaysDestroyed) {
    for (const NamedFilter& nf : kFilters) {
        SCOPED_TRACE(nf.name);
        CImage image;
        Make(image, 4, 4);
        image.Destroy();
        // The filters throw a string literal, hence the catch by const char*. EXPECT_STREQ
        // compares the text, as equal literals need not share an address. ADD_FAILURE is reached
        // only if the filter returned normally.
        try {
            (image.*nf.filter)();
            ADD_FAILURE() << "no exception";
        } catch (const char* msg) {
            EXPECT_STREQ(msg, "No se ha creado la imagen");
        }
        EXPECT_FALSE(image.IsCreated());
        // Destroy drops the pixels but keeps the size. That sets a destroyed image apart from a
        // never-created one, which the filters leave alone without throwing.
        EXPECT_EQ(image.GetWidth(), 4u);
        EXPECT_EQ(image.GetHeight(), 4u);
    }
}

// Taken from AllCases, so colour formats with a fast method still run both ways.
std::vector<FormatCase> ColourCases() {
    std::vector<FormatCase> cases;
    for (const FormatCase& c : AllCases())
        if (c.format.format.pixel != PIXEL_BW) cases.push_back(c);
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Formats, FilterTest, testing::ValuesIn(AllCases()), CaseName);
// Deriving from FilterTest shares the fixture, not its tests: this suite runs just the TEST_P
// declared for ColourFilterTest, and needs its own instantiation to run at all.
INSTANTIATE_TEST_SUITE_P(Formats, ColourFilterTest, testing::ValuesIn(ColourCases()), CaseName);

// The filters accept a YUV image silently: no exception and no changed byte.
TEST(Filter, YuvImageUnchanged) {
    std::mt19937 rng(99);
    for (const NamedFilter& nf : kFilters) {
        SCOPED_TRACE(nf.name);
        CImage image;
        ASSERT_TRUE(image.Create(6, 5, YUVFormat()));
        FillRandom(image, rng);
        const std::vector<BYTE> before = Bytes(image);
        (image.*nf.filter)();
        EXPECT_EQ(Bytes(image), before);
    }
}

TEST(Filter, NeverCreatedImageIsLeftAlone) {
    for (const NamedFilter& nf : kFilters) {
        SCOPED_TRACE(nf.name);
        CImage image;
        EXPECT_NO_THROW((image.*nf.filter)());
        EXPECT_FALSE(image.IsCreated());
    }
    CImage image;
    // With nothing to copy, Sobel2 returns null instead of an empty image, so callers must check
    // the pointer.
    EXPECT_EQ(image.Sobel2(), nullptr);
}

TEST(Filter, CreatedWithoutPixelsIsLeftAlone) {
    for (const NamedFilter& nf : kFilters) {
        SCOPED_TRACE(nf.name);
        CImage wide, tall;
        // Create accepts a zero side, so such images can reach the filters. Zero is an awkward
        // size for UINT arithmetic, where 0 - 1 becomes 4294967295, and both directions are tried
        // because either could be the one used as a loop bound.
        ASSERT_TRUE(wide.Create(5, 0, CImage::s_formatRGB));
        ASSERT_TRUE(tall.Create(0, 5, Grey8()));
        EXPECT_NO_THROW((wide.*nf.filter)());
        EXPECT_NO_THROW((tall.*nf.filter)());
    }
}

// GoogleTest runs suites whose names end in DeathTest first. Each EXPECT_DEATH statement runs in a
// child process, and its error output must match the pattern. The images are properly created and
// large enough to filter, so the pixel kind is the one thing wrong.
TEST(FilterDeathTest, EnginesAssertTheirPixelKind) {
    CImage rgb, hls, grey;
    ASSERT_TRUE(rgb.Create(3, 3, CImage::s_formatRGB));
    ASSERT_TRUE(hls.Create(3, 3, Hls24()));
    ASSERT_TRUE(grey.Create(3, 3, Grey8()));
    // Between its one-kernel and two-kernel versions, each kind is given both of the other two
    // kinds: RGB gets grey here and HLS below.
    EXPECT_DEATH(CImageTestAccess::MatrixRGB(grey), "Assertion 'format.pixel == PIXEL_RGB' failed");
    EXPECT_DEATH(CImageTestAccess::MatrixHLS(rgb), "Assertion 'format.pixel == PIXEL_HLS' failed");
    EXPECT_DEATH(CImageTestAccess::MatrixBW(hls), "Assertion 'format.pixel == PIXEL_BW' failed");
    EXPECT_DEATH(CImageTestAccess::TwoRGB(hls), "Assertion 'format.pixel == PIXEL_RGB' failed");
    EXPECT_DEATH(CImageTestAccess::TwoHLS(grey), "Assertion 'format.pixel == PIXEL_HLS' failed");
    EXPECT_DEATH(CImageTestAccess::TwoBW(rgb), "Assertion 'format.pixel == PIXEL_BW' failed");
}

}  // namespace
