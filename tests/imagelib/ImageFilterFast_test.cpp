// The filters' byte fast paths against the general path, at every SIMD
// target: on random images of many shapes in 24-bit RGB, 24-bit HLS and
// 8-bit grey, every named filter, Prewitt and Sobel must leave identical
// bytes (borders included), on one thread and split into blocks of a few
// rows. The point operations' byte paths: ImagePackedThreshold_test.cpp.
#include "FastPathCompare.h"
#include "FilterTestSupport.h"
#include "ThreadCount.h"
#include "ops/ImageFilterInternal.h"

#include <SimdTargets.h>
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <utility>
#include <vector>

using namespace filter_test;
using namespace imagelib_detail;

// The per-kind engines, which never take a fast path.
struct CImageTestAccess {
    // Picks the engine from the image's own pixel kind, so nothing between the caller and the
    // engine can choose a fast path. The default branch takes the grey format, the one entry in
    // kFormats that is neither RGB nor HLS.
    static void GeneralMatrix(CImage& image, float* m, float fDivide, bool bAbsolute, bool bSaturate) {
        switch (image.GetFormat().pixel) {
        case PIXEL_RGB: image.MultiplyByMatrixRGB(m, fDivide, bAbsolute, bSaturate); break;
        case PIXEL_HLS: image.MultiplyByMatrixHLS(m, fDivide, bAbsolute, bSaturate); break;
        default: image.MultiplyByMatrixBW(m, fDivide, bAbsolute, bSaturate); break;
        }
    }
    // Fixes the flags of the named pairs: both divisors 1, both absolute values on, the sum
    // divided by 2 and saturated. NamedPairsMatchTheGeneralEngine passes the same values to
    // FastMultiplyByTwoMatrix, so the two calls must change together or the comparison means
    // nothing.
    static void GeneralTwoMatrix(CImage& image, float* m1, float* m2) {
        const CImage::t_mode_combination sum = CImage::COMBINATION_SUM;
        switch (image.GetFormat().pixel) {
        case PIXEL_RGB: image.MultiplyByTwoMatrixRGB(m1, 1, true, m2, 1, true, 2, sum, true); break;
        case PIXEL_HLS: image.MultiplyByTwoMatrixHLS(m1, 1, true, m2, 1, true, 2, sum, true); break;
        default: image.MultiplyByTwoMatrixBW(m1, 1, true, m2, 1, true, 2, sum, true); break;
        }
    }
};

namespace {

// Shapes: too small for an interior, every width up to several vectors of
// 16-bit lanes (each ends the vector loops at another point), the ends of
// the 2048-byte chunks of the separable kernels (one, two and three chunks
// a row), and taller ones.
std::vector<std::pair<UINT, UINT>> Sizes() {
    std::vector<std::pair<UINT, UINT>> sizes = {{1, 7}, {7, 1}, {2, 9}, {9, 2}, {3, 8}, {8, 3}, {5, 5}};
    for (UINT w = 3; w <= 70; ++w) sizes.push_back({w, 3 + w % 3});
    for (UINT w : {682u, 683u, 684u, 2049u, 2050u, 2051u}) sizes.push_back({w, 3});
    for (const auto& s : {std::make_pair(17u, 13u), {64u, 33u}, {257u, 19u}, {300u, 9u}}) sizes.push_back(s);
    return sizes;
}

struct FastFormat {
    const char* name;
    pixelFormat format;
};

const FastFormat kFormats[] = {{"Rgb24", Rgb24()}, {"Hls24", Hls24()}, {"Grey8", Grey8()}};

typedef void (CImage::*Filter)();
// Needs one entry for each of the KERNEL_COUNT kernels: too many would not compile, while missing
// ones would be null member pointers that PublicFiltersMatchWithFastPathsOff then calls.
const Filter kNamedFilters[KERNEL_COUNT] = {
    &CImage::Smooth,     &CImage::Average,    &CImage::Sharpen8, &CImage::Sharpen4,
    &CImage::Laplacian8, &CImage::Laplacian4, &CImage::VertEdge, &CImage::HorzEdge,
};
const Filter kPairFilters[PAIR_COUNT] = {&CImage::Prewitt, &CImage::Sobel};

class FastPathTest : public SimdTargetTest {
protected:
    void TearDown() override {
        g_bFilterFastPaths = true;
        SimdTargetTest::TearDown();
    }

    // Calls op on random images of every shape and format, with the fast
    // paths (on one thread, and in blocks of rows on three) and without,
    // and compares the bytes.
    template <class Op>
    void Compare(const char* what, Op op) {
        for (const FastFormat& f : kFormats) {
            for (const auto& size : Sizes()) {
                SCOPED_TRACE(std::string(what) + " " + f.name + " " + std::to_string(size.first) + "x" +
                             std::to_string(size.second));
                CImage fast;
                ASSERT_TRUE(fast.Create(size.first, size.second, f.format));
                FillRandom(fast, m_rng);
                ExpectFastPathsMatchTheGeneralPath(fast, op);
                if (::testing::Test::HasFatalFailure()) return;
            }
        }
    }
    std::mt19937 m_rng{20261220};
};

TEST_P(FastPathTest, NamedKernelsMatchTheGeneralEngine) {
    for (int id = 0; id < KERNEL_COUNT; ++id) {
        const IntKernel& k = kNamedKernels[id];
        Compare(("kernel " + std::to_string(id)).c_str(), [&](CImage& image, bool bFast) {
            float m[9];
            for (int i = 0; i < 9; ++i) m[i] = static_cast<float>(k.w[i]);
            if (bFast)
                ASSERT_TRUE(FastMultiplyByMatrix(image, m, static_cast<float>(k.divide), k.bAbsolute, k.bSaturate));
            else
                CImageTestAccess::GeneralMatrix(image, m, static_cast<float>(k.divide), k.bAbsolute, k.bSaturate);
        });
    }
}

TEST_P(FastPathTest, NamedPairsMatchTheGeneralEngine) {
    for (int id = 0; id < PAIR_COUNT; ++id) {
        const IntKernelPair& p = kNamedPairs[id];
        Compare(("pair " + std::to_string(id)).c_str(), [&](CImage& image, bool bFast) {
            float m1[9], m2[9];
            for (int i = 0; i < 9; ++i) {
                m1[i] = static_cast<float>(p.w1[i]);
                m2[i] = static_cast<float>(p.w2[i]);
            }
            if (bFast)
                ASSERT_TRUE(FastMultiplyByTwoMatrix(image, m1, 1, true, m2, 1, true, 2, CImage::COMBINATION_SUM, true));
            else
                CImageTestAccess::GeneralTwoMatrix(image, m1, m2);
        });
    }
}

TEST_P(FastPathTest, PublicFiltersMatchWithFastPathsOff) {
    for (Filter f : kNamedFilters)
        Compare("named filter", [&](CImage& image, bool) { (image.*f)(); });
    for (Filter f : kPairFilters)
        Compare("pair filter", [&](CImage& image, bool) { (image.*f)(); });
}

TEST_P(FastPathTest, OtherKernelsAndFlagsAreLeftToTheGeneralPath) {
    CImage image;
    ASSERT_TRUE(image.Create(4, 4, Rgb24()));
    float smooth[9] = {1, 2, 1, 2, 4, 2, 1, 2, 1};
    float mirrored[9] = {2, 0, -2, 2, 0, -2, 2, 0, -2};
    EXPECT_FALSE(FastMultiplyByMatrix(image, smooth, 16, false, false));
    EXPECT_FALSE(FastMultiplyByMatrix(image, smooth, 15, false, true));
    EXPECT_FALSE(FastMultiplyByMatrix(image, mirrored, 1, true, true));
    float p1[9] = {1, 1, 1, 0, 0, 0, -1, -1, -1}, p2[9] = {-1, 0, 1, -1, 0, 1, -1, 0, 1};
    EXPECT_FALSE(FastMultiplyByTwoMatrix(image, p1, 1, true, p2, 1, true, 2, CImage::COMBINATION_MAX, true));
    EXPECT_FALSE(FastMultiplyByTwoMatrix(image, p1, 1, false, p2, 1, true, 2, CImage::COMBINATION_SUM, true));
    // A format whose components do not all fit a byte (a 6-bit mask read as a
    // 2-bit channel reads up to 4095), and YUV, which no filter changes.
    CImage wide;
    ASSERT_TRUE(wide.Create(4, 4, test_formats::Grey(0x3F, 2, 8)));
    EXPECT_FALSE(FastMultiplyByMatrix(wide, smooth, 16, false, true));
    CImage yuv;
    ASSERT_TRUE(yuv.Create(4, 4, test_formats::Yuv24()));
    EXPECT_FALSE(FastMultiplyByMatrix(yuv, smooth, 16, false, true));
    image.Destroy();
    EXPECT_FALSE(FastMultiplyByMatrix(image, smooth, 16, false, true));
}

}  // namespace

IMAGELIB_SIMD_TARGETS(FastPathTest);
