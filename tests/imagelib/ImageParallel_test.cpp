// Whole-image operations on several threads leave exactly the bytes of one
// thread, on images whose rows do not split evenly, in every pixel kind,
// with the byte paths and with the general path; failures under threads are
// those of one thread.
#include "BmpBuilder.h"
#include "FilterTestSupport.h"
#include "io/ImageFiles.h"
#include "ops/ImageFilterInternal.h"
#include "ScratchFile.h"
#include "TestFormats.h"
#include "ThreadCount.h"

#include <Image.h>

#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <csignal>

#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

using imagelib_detail::g_bFilterFastPaths;

// The kernel engines behind the named filters.
struct CImageTestAccess {
    static void Matrix(CImage& image, float* m, float fDivide, bool bAbsolute, bool bSaturate) {
        image.MultiplyByMatrix(m, fDivide, bAbsolute, bSaturate);
    }
    static void TwoMatrix(CImage& image, float* m1, float fDivide1, bool bAbsolute1, float* m2,
                          float fDivide2, bool bAbsolute2, float fDivideTotal,
                          CImage::t_mode_combination mode, bool bSaturate) {
        image.MultiplyByTwoMatrix(m1, fDivide1, bAbsolute1, m2, fDivide2, bAbsolute2, fDivideTotal, mode,
                                  bSaturate);
    }
};

namespace {

struct Shape {
    UINT width, height;
};

// Heights 1, 2, 3, 7 and 1021 split unevenly; one and three columns leave
// no interior or one column of it; the wider ones have both.
const Shape kShapes[] = {{1, 1},    {3, 1},  {1, 2},  {3, 2},   {1, 3},    {3, 3},   {1, 7},
                         {3, 7},    {1, 1021}, {3, 1021}, {29, 61}, {64, 67}};

// The table below holds some pixel formats twice, once with bFastPaths true and once false (Rgb24
// and Rgb24General, for example), so that Compare can take the same pixels through both sets of
// code.
struct Format {
    const char* name;
    pixelFormat format;
    bool bFastPaths;    // false: the byte paths are switched off
};

std::vector<Format> Formats() {
    using namespace filter_test;
    return {
        {"Rgb24", Rgb24(), true},         {"Rgb24General", Rgb24(), false},
        {"Rgb565", test_formats::Rgb565(), true}, {"Rgb32", Rgb32(), true},
        {"Hls24", Hls24(), true},         {"Hls24General", Hls24(), false},
        {"HlsGeneral", HlsGeneral(), true}, {"Grey8", Grey8(), true},
        {"Grey8General", Grey8(), false}, {"Grey16", Grey16(), true},
        {"Yuv24", YUVFormat(), true},
    };
}

// gtest finds this overload by argument-dependent lookup when it reports a failing parameter.
// Without it the report would show a Format as raw bytes.
void PrintTo(const Format& format, std::ostream* os) { *os << format.name; }

// The result becomes part of the test's name, so gtest needs it unique within the list and free of
// spaces and punctuation. A new entry in Formats() must keep to that.
std::string FormatName(const testing::TestParamInfo<Format>& info) { return info.param.name; }

// An operation leaves its result in the image it is given. One that produces a separate image has
// to put that image back into its argument, otherwise Compare would look at the untouched source.
typedef std::function<void(CImage&)> Operation;

class ParallelSameBytes : public testing::TestWithParam<Format> {
protected:
    // Compare leaves the global switch as the last format needed it, false for the General
    // entries. gtest calls TearDown after a failed ASSERT too, so a failure cannot leave the byte
    // paths off for the tests that follow.
    void TearDown() override { g_bFilterFastPaths = true; }

    // Runs op on a random image of every shape, once on one thread and once
    // for each parallel count (ranges as small as one row), and compares the
    // bytes and the shape.
    void Compare(const char* what, const Operation& op) {
        // The switch is set before the one-thread run as well, so both sides of the comparison use
        // the same code. What is compared is thread counts, not the byte paths against the general
        // path.
        g_bFilterFastPaths = GetParam().bFastPaths;
        ScopedTinyTasks tiny;
        for (const Shape& shape : kShapes) {
            SCOPED_TRACE(std::string(what) + " " + std::to_string(shape.width) + "x" +
                         std::to_string(shape.height));
            CImage source;
            ASSERT_TRUE(source.Create(shape.width, shape.height, GetParam().format));
            // m_rng goes on from shape to shape, so each shape gets different pixels.
            filter_test::FillRandom(source, m_rng);

            // op changes its image in place, so every run starts from a new copy and source is
            // never handed to op.
            CImage expected;
            ASSERT_TRUE(expected.Create(source));
            {
                // The inner block ends the one-thread setting before the loop below makes its own.
                ScopedThreadCount one(1);
                op(expected);
            }
            for (unsigned threads : ParallelThreadCounts()) {
                SCOPED_TRACE(threads);
                ScopedThreadCount count(threads);
                CImage actual;
                ASSERT_TRUE(actual.Create(source));
                // An ASSERT that fails inside op returns from op only, and the comparisons below
                // still run. In the same way an ASSERT here leaves Compare, while the calling test
                // goes on to its next operation.
                op(actual);
                // Some operations replace the image with one of another size. The sides are
                // checked before the bytes because an image with its sides exchanged could hold
                // equally many bytes.
                ASSERT_EQ(actual.GetWidth(), expected.GetWidth());
                ASSERT_EQ(actual.GetHeight(), expected.GetHeight());
                ASSERT_EQ(filter_test::Bytes(actual), filter_test::Bytes(expected));
            }
        }
    }

    // The seed is fixed and gtest builds a new fixture object for each test, so a test draws the
    // same pixels whether it runs alone or with the others.
    std::mt19937 m_rng{20261221};
};

// Each TEST_P of this fixture, including those further down for BMP, PPF and copies, runs once for
// each entry of Formats().
INSTANTIATE_TEST_SUITE_P(Formats, ParallelSameBytes, testing::ValuesIn(Formats()), FormatName);

// ---------------------------------------------------------------------------
// Filters
// ---------------------------------------------------------------------------

TEST_P(ParallelSameBytes, NamedFilters) {
    const struct {
        const char* name;
        void (CImage::*filter)();
    } filters[] = {
        {"Smooth", &CImage::Smooth},         {"Average", &CImage::Average},
        {"Sharpen8", &CImage::Sharpen8},     {"Sharpen4", &CImage::Sharpen4},
        {"Laplacian8", &CImage::Laplacian8}, {"Laplacian4", &CImage::Laplacian4},
        {"VertEdge", &CImage::VertEdge},     {"HorzEdge", &CImage::HorzEdge},
        {"Prewitt", &CImage::Prewitt},       {"Sobel", &CImage::Sobel},
    };
    // Compare calls the lambda before it returns, so capturing the loop's f by reference is sound.
    for (const auto& f : filters) Compare(f.name, [&](CImage& image) { (image.*f.filter)(); });
}

TEST_P(ParallelSameBytes, Sobel2) {
    // Sobel2 returns its result as a new image that the caller must delete. The lambda rebuilds
    // its argument from that result, so Compare sees the filtered bytes and not the source.
    Compare("Sobel2", [](CImage& image) {
        CImage* result = image.Sobel2();
        ASSERT_NE(result, nullptr);
        image.Destroy();
        ASSERT_TRUE(image.Create(*result));
        delete result;
    });
}

TEST_P(ParallelSameBytes, KernelsOfTheGeneralEngine) {
    // Fractional weights, no clamp (results beyond a byte), a zero divisor.
    float weights[9] = {0.5f, -1.25f, 3.0f, 0.0f, 2.5f, -0.75f, 1.0f, 1.0f, -2.0f};
    // The first kernel's weights add up to 4, so with a divisor of 3 a flat area of value 200
    // comes to about 267, beyond a byte. This second kernel's weights add up to 0, so a flat area
    // gives 0 and only edges along the rows respond.
    float other[9] = {-1, -1, -1, 2, 2, 2, -1, -1, -1};
    // This call takes absolute values without saturation and the next one saturates without
    // absolute values, so both settings of each flag are run. The arrays are not const because the
    // engines take plain float pointers.
    Compare("fractional", [&](CImage& image) { CImageTestAccess::Matrix(image, weights, 3.0f, true, false); });
    Compare("divide by zero", [&](CImage& image) { CImageTestAccess::Matrix(image, weights, 0.0f, false, true); });
    Compare("two kernels max", [&](CImage& image) {
        CImageTestAccess::TwoMatrix(image, weights, 2.0f, false, other, 1.0f, true, 1.5f, CImage::COMBINATION_MAX,
                                    false);
    });
}

// ---------------------------------------------------------------------------
// Point operations and Clear
// ---------------------------------------------------------------------------

bool Converts(const pixelFormat& format, t_pixel to) {
    // Grey values convert only from and to RGB images; grey images have
    // nothing but grey access.
    if (format.pixel == PIXEL_BW) return to == PIXEL_BW;
    // Here the source is not grey: every target other than grey is possible, and grey only from
    // RGB. HLS to RGB gives true, HLS to grey false, RGB to grey true. Tests use this to leave out
    // pairs that would throw; the ParallelFailures tests check the messages of such pairs.
    return to != PIXEL_BW || format.pixel == PIXEL_RGB;
}

// RGB images run both halves, grey images only the second, HLS and YUV images only the first.
TEST_P(ParallelSameBytes, Thresholds) {
    const pixelFormat format = GetParam().format;
    if (Converts(format, PIXEL_RGB)) {
        Compare("ThresholdRGB", [](CImage& image) {
            // The 260 here and the 300 in ThresholdBW do not fit in a byte. However the pixel
            // writer narrows them, each thread has to do it alike.
            image.ThresholdRGB(RGBValue(100, 128, 30), RGBValue(1, 2, 3), RGBValue(250, 260, 7));
        });
    }
    if (Converts(format, PIXEL_BW)) {
        Compare("ThresholdBW", [](CImage& image) { image.ThresholdBW(90, 12, 300); });
    }
}

TEST_P(ParallelSameBytes, SymmetryH) {
    // SymmetryH asserts that the image is HLS, and a failed assertion aborts the whole test
    // program, so the other kinds must be skipped before the call. The death test at the end
    // covers that abort.
    if (GetParam().format.pixel != PIXEL_HLS) GTEST_SKIP() << "HLS images only";
    Compare("SymmetryH", [](CImage& image) { image.SymmetryH(); });
}

TEST_P(ParallelSameBytes, Clear) {
    if (!Converts(GetParam().format, PIXEL_RGB)) GTEST_SKIP() << "no RGB writer";
    // White and black repeat one byte value through a 24-bit pixel, while 10, 20, 30 has three
    // different ones, so a range that began in the middle of a pixel would show. 300 is outside a
    // byte.
    for (const RGBValue& colour : {RGBValue::white, RGBValue::black, RGBValue(10, 20, 30), RGBValue(300, 1, 255)})
        Compare("Clear", [&](CImage& image) { image.Clear(colour); });
}

// Above the streaming size the byte path's stores change kind; the rows
// still split at pixels.
TEST(ParallelLarge, ClearOfAnImageBeyondTheCacheSizes) {
    // 4099 x 2053 pixels of three bytes are about 25.2 million bytes, or 24 MiB. A row has 12297
    // pixel bytes, an odd number, so row starts fall on varying alignments unless rows are padded.
    CImage expected, actual;
    ASSERT_TRUE(expected.Create(4099, 2053, CImage::s_formatRGB));
    ASSERT_TRUE(actual.Create(4099, 2053, CImage::s_formatRGB));
    for (const RGBValue& colour : {RGBValue(10, 20, 30), RGBValue::white}) {
        {
            ScopedThreadCount one(1);
            expected.Clear(colour);
        }
        for (unsigned threads : ParallelThreadCounts()) {
            ScopedThreadCount count(threads);
            // The pattern wipes out the previous round's result. Without it, rows that a thread
            // count failed to write would still hold the right colour from the count before.
            std::memset(actual.GetData(), 0x5A, actual.GetDataSize());
            actual.Clear(colour);
            ASSERT_EQ(std::memcmp(actual.GetData(), expected.GetData(), expected.GetDataSize()), 0) << threads;
        }
    }
}

// ---------------------------------------------------------------------------
// Texture export
// ---------------------------------------------------------------------------

class ParallelExport : public ParallelSameBytes {
protected:
    // The texture bytes of every shape at each requested size, one thread
    // against several; both forms.
    void CompareExport(int width, int height) {
        ScopedTinyTasks tiny;
        for (const Shape& shape : kShapes) {
            SCOPED_TRACE(std::to_string(shape.width) + "x" + std::to_string(shape.height) + " to " +
                         std::to_string(width) + "x" + std::to_string(height));
            CImage image;
            ASSERT_TRUE(image.Create(shape.width, shape.height, GetParam().format));
            filter_test::FillRandom(image, m_rng);
            // A texture takes three bytes per texel with no padding between rows: 130 x 3 texels
            // are 1170 bytes. The cast comes first so that the product is computed in size_t.
            const size_t n = static_cast<size_t>(width) * height * 3;
            std::vector<BYTE> expected(n);
            {
                ScopedThreadCount one(1);
                image.GetOpenGLTexture(width, height, expected.data());
            }
            for (unsigned threads : ParallelThreadCounts()) {
                SCOPED_TRACE(threads);
                ScopedThreadCount count(threads);
                // expected started out as zeros and own starts as 0x5A, so a byte that neither run
                // writes differs between them and fails the comparison as well.
                std::vector<BYTE> own(n, 0x5A);
                image.GetOpenGLTexture(width, height, own.data());
                ASSERT_EQ(own, expected);
                // Without a buffer argument the export returns a new[] block that belongs to the
                // caller, and unique_ptr<BYTE[]> releases it with delete[]. memcmp is used because
                // the block carries no length of its own.
                std::unique_ptr<BYTE[]> allocated(image.GetOpenGLTexture(width, height));
                ASSERT_EQ(std::memcmp(allocated.get(), expected.data(), n), 0);
            }
        }
    }
};

// Tests written for the base fixture are not inherited by this one, and a derived fixture needs
// its own instantiation. Without this line the ParallelExport tests would not run.
INSTANTIATE_TEST_SUITE_P(Formats, ParallelExport, testing::ValuesIn(Formats()), FormatName);

TEST_P(ParallelExport, SameSize) {
    // Each shape at its own size: the byte path's straight swap.
    ScopedTinyTasks tiny;
    // CompareExport takes one texture size for all shapes, so the loop is written out here, where
    // the size has to follow the shape.
    for (const Shape& shape : kShapes) {
        CImage image;
        ASSERT_TRUE(image.Create(shape.width, shape.height, GetParam().format));
        filter_test::FillRandom(image, m_rng);
        const int w = static_cast<int>(shape.width), h = static_cast<int>(shape.height);
        std::vector<BYTE> expected(static_cast<size_t>(w) * h * 3);
        {
            ScopedThreadCount one(1);
            image.GetOpenGLTexture(w, h, expected.data());
        }
        for (unsigned threads : ParallelThreadCounts()) {
            ScopedThreadCount count(threads);
            std::unique_ptr<BYTE[]> allocated(image.GetOpenGLTexture(w, h));
            ASSERT_EQ(std::memcmp(allocated.get(), expected.data(), expected.size()), 0)
                << shape.width << "x" << shape.height << " threads " << threads;
        }
    }
}

TEST_P(ParallelExport, Resampled) {
    // The sizes both shrink and enlarge the shapes. Textures of one, two or three rows may leave
    // some threads without a range, and 3 x 1021 splits unevenly.
    const int sizes[][2] = {{1, 1}, {3, 1021}, {64, 64}, {7, 2}, {130, 3}};
    for (const auto& size : sizes) CompareExport(size[0], size[1]);
}

TEST(ParallelLarge, ExportOfAnImageBeyondTheStreamingSize) {
    // Above 16 MiB of output the byte path stores past the cache, and the
    // rows of one range may start at any alignment.
    CImage image;
    ASSERT_TRUE(image.Create(2051, 2897, CImage::s_formatRGB));
    std::mt19937 rng(3);
    filter_test::FillRandom(image, rng);
    // Both sizes exceed 16 MiB, which is 16777216 bytes: 2051 x 2897 x 3 is 17825241 and 2500 x
    // 2300 x 3 is 17250000. The first equals the image's size and the second forces resampling. A
    // row of 6153 bytes makes the alignment of row starts vary in the first case.
    for (const auto& size : {std::make_pair(2051, 2897), std::make_pair(2500, 2300)}) {
        const size_t n = static_cast<size_t>(size.first) * size.second * 3;
        std::vector<BYTE> expected(n);
        {
            ScopedThreadCount one(1);
            image.GetOpenGLTexture(size.first, size.second, expected.data());
        }
        for (unsigned threads : ParallelThreadCounts()) {
            ScopedThreadCount count(threads);
            std::unique_ptr<BYTE[]> allocated(image.GetOpenGLTexture(size.first, size.second));
            ASSERT_EQ(std::memcmp(allocated.get(), expected.data(), n), 0) << threads;
        }
    }
}

// ---------------------------------------------------------------------------
// BMP decoding and encoding
// ---------------------------------------------------------------------------

struct Loaded {
    bool bResult;
    std::vector<BYTE> bytes;
};

// LoadBMPMemory of body into an existing image filled with a pattern (so
// that pixels a failed decoding leaves alone show), or into a new image.
Loaded LoadBody(std::vector<BYTE> body, DWORD offBits, UINT width, UINT height, bool bExisting) {
    // Without bExisting the image is still empty here, and its size comes from the loaded header;
    // width and height are then unused.
    CImage image;
    if (bExisting) {
        image.Create(width, height, CImage::s_formatRGB);
        std::memset(image.GetData(), 0x5A, image.GetDataSize());
    }
    const bool bResult = image.LoadBMPMemory(body.data(), offBits, body.size());
    return {bResult, filter_test::Bytes(image)};
}

DWORD OffBits(const std::vector<BYTE>& file) {
    // A BMP file stores this offset as four little-endian bytes counted from the start of the
    // file. With a 256-colour palette it is 54 + 4 x 256 = 1078, or 0x436, so byte 10 is 0x36 and
    // byte 11 is 0x04. The last byte is cast first because shifting a value of 128 or more by 24
    // would overflow an int.
    return file[10] | (file[11] << 8) | (file[12] << 16) | (static_cast<DWORD>(file[13]) << 24);
}

TEST(ParallelBmp, DecodingOfEveryDepthMatchesOneThread) {
    std::mt19937 rng(11);
    ScopedTinyTasks tiny;
    // Palettes smaller than the depth's index range make the decoding stop
    // at the first index outside them (with the pixels before it written).
    const struct {
        uint16_t bits;
        size_t colours;
    } depths[] = {{1, 2}, {1, 1}, {4, 16}, {4, 5}, {4, 0}, {8, 256}, {8, 200}, {16, 300},
                  {16, 65536}, {24, 0}, {32, 0}};
    for (const auto& d : depths) {
        for (const Shape& shape : kShapes) {
            SCOPED_TRACE(std::to_string(d.bits) + " bits, " + std::to_string(d.colours) + " colours, " +
                         std::to_string(shape.width) + "x" + std::to_string(shape.height));
            BmpRecipe recipe;
            recipe.width = static_cast<int32_t>(shape.width);
            recipe.height = static_cast<int32_t>(shape.height);
            recipe.bitCount = d.bits;
            for (size_t i = 0; i < d.colours; ++i) recipe.palette.push_back(RGBValue(rng() & 255, rng() & 255, rng() & 255));
            // Indexes mostly inside the palette, a few outside.
            const uint32_t range = d.bits > 16 ? 0x1000000u : (1u << d.bits);
            // Without a palette, or above 16 bits, there is no index to keep valid, so inside is
            // the whole range. The range itself stops at 24 bits for 32-bit pixels too, since
            // shifting 1u by 32 is undefined.
            const uint32_t inside = d.colours == 0 || d.bits > 16 ? range : static_cast<uint32_t>(d.colours);
            for (size_t i = 0; i < size_t(shape.width) * shape.height; ++i) {
                const uint32_t r = static_cast<uint32_t>(rng());
                // About one pixel in 5000 is drawn from the full range, the others from the valid
                // indexes. For 8 bits and 200 colours, r = 45000 gives 45000 % 256 = 200, one past
                // the last entry, while r = 5001 gives 5001 % 200 = 1.
                recipe.pixels.push_back(r % 5000 == 0 ? r % range : r % inside);
            }
            const std::vector<BYTE> file = BuildBmp(recipe);
            const std::vector<BYTE> body = BmpBody(file);
            // Both kinds of target are loaded, and each has its own one-thread reference. With an
            // existing image even a failed load has defined bytes, so those are compared too.
            for (bool bExisting : {false, true}) {
                Loaded expected;
                {
                    ScopedThreadCount one(1);
                    expected = LoadBody(body, OffBits(file), shape.width, shape.height, bExisting);
                }
                for (unsigned threads : ParallelThreadCounts()) {
                    ScopedThreadCount count(threads);
                    const Loaded actual = LoadBody(body, OffBits(file), shape.width, shape.height, bExisting);
                    ASSERT_EQ(actual.bResult, expected.bResult) << threads;
                    // A new image that failed holds uninitialised bytes where nothing was decoded.
                    if (bExisting || expected.bResult) {
                        ASSERT_EQ(actual.bytes, expected.bytes) << threads << (bExisting ? " existing" : " new");
                    }
                }
            }
        }
    }
}

TEST(ParallelBmp, IndexOutsideThePaletteIsFoundWhereverTheRowsSplit) {
    // One bad index in the last file row, another near the start of a later
    // range. The decoder stops at the earlier one, the pixels before it
    // written; the loader refuses the file with the image unchanged.
    BmpRecipe recipe;
    recipe.width = 3;
    recipe.height = 1021;
    recipe.bitCount = 8;
    // Ten colours make 0 to 9 the valid indexes. The filler 4 is valid, and the 10 placed below is
    // the smallest index that is not.
    recipe.palette.assign(10, RGBValue(1, 2, 3));
    recipe.pixels.assign(3 * 1021, 4);
    recipe.pixels[3 * 1020 + 1] = 10;       // picture row 1020 is the file's first row
    // Rows are stored bottom up, so picture row 5 is file row 1020 - 5 = 1015. When the rows are
    // split, a later range can meet this index on its own, yet the stop must still be the one in
    // file row 0, at its pixel 1.
    recipe.pixels[3 * 5] = 200;
    const std::vector<BYTE> file = BuildBmp(recipe);
    std::vector<BYTE> body = BmpBody(file);
    imagelib_detail::BmpLayout layout;
    ASSERT_TRUE(imagelib_detail::ParseBmpLayout(body.data(), body.size(), OffBits(file), body.size(), &layout));
    ScopedTinyTasks tiny;
    for (unsigned threads : {1u, 2u, 7u, 0u}) {
        ScopedThreadCount count(threads);
        CImage image;
        ASSERT_TRUE(image.Create(3, 1021, CImage::s_formatRGB));
        std::memset(image.GetData(), 0x5A, image.GetDataSize());
        // This check only reads. It is called apart from the decoder so that each of the two has
        // to find the bad index by itself.
        EXPECT_FALSE(imagelib_detail::PaletteIndexesValid(body.data(), layout));
        // The decoder is called without the loader's check. It has to stop at pixel 1 of the first
        // file row, so exactly three bytes change: palette colour 1, 2, 3 stored blue first as 3,
        // 2, 1. Ranges further on must not leave decoded rows behind, though their own pixels are
        // valid.
        EXPECT_FALSE(imagelib_detail::DecodeBmpRows(image, body.data(), layout, false));
        // Storage row 0 is the file's first row: its pixel 0 decoded, the rest untouched.
        const std::vector<BYTE> bytes = filter_test::Bytes(image);
        EXPECT_EQ(bytes[0], 3);
        EXPECT_EQ(bytes[2], 1);
        for (size_t i = 3; i < bytes.size(); ++i) ASSERT_EQ(bytes[i], 0x5A) << i << " " << threads;

        // The direct call above changed three bytes, so the pattern is laid down again before
        // checking that the loader changes none.
        std::memset(image.GetData(), 0x5A, image.GetDataSize());
        EXPECT_FALSE(image.LoadBMPMemory(body.data(), OffBits(file), body.size()));
        EXPECT_EQ(filter_test::Bytes(image), std::vector<BYTE>(bytes.size(), 0x5A)) << threads;
    }
}

TEST(ParallelBmp, LoadBMPFromFileMatchesOneThread) {
    std::mt19937 rng(12);
    // BMP rows are padded to a multiple of four bytes: 1 pixel takes 3 + 1 bytes, 3 pixels 9 + 3,
    // and 1283 pixels 3849 + 3. Each width therefore makes the reader step over padding at the row
    // ends.
    for (const auto& size : {std::make_pair(1u, 1021u), std::make_pair(3u, 7u), std::make_pair(1283u, 1021u)}) {
        CImage source;
        ASSERT_TRUE(source.Create(size.first, size.second, CImage::s_formatRGB));
        filter_test::FillRandom(source, rng);
        const std::string path = ScratchFile(std::to_string(size.first) + ".bmp");
        ASSERT_TRUE(source.SaveBMP(path.c_str()));
        for (unsigned threads : ParallelThreadCounts()) {
            ScopedThreadCount count(threads);
            ScopedTinyTasks tiny;
            CImage fresh;
            ASSERT_TRUE(fresh.LoadBMP(path.c_str()));
            // 24-bit RGB survives saving and loading without loss, so the source itself is the
            // reference and no one-thread load is needed.
            ASSERT_EQ(filter_test::Bytes(fresh), filter_test::Bytes(source)) << threads;
            CImage existing;
            ASSERT_TRUE(existing.Create(size.first, size.second, CImage::s_formatRGB));
            ASSERT_TRUE(existing.LoadBMP(path.c_str()));
            ASSERT_EQ(filter_test::Bytes(existing), filter_test::Bytes(source)) << threads;
        }
    }
}

TEST_P(ParallelSameBytes, SaveBMPEncoding) {
    if (!Converts(GetParam().format, PIXEL_RGB)) GTEST_SKIP() << "no RGB reading";
    ScopedTinyTasks tiny;
    for (const Shape& shape : kShapes) {
        CImage image;
        ASSERT_TRUE(image.Create(shape.width, shape.height, GetParam().format));
        filter_test::FillRandom(image, m_rng);
        for (bool bPerPixel : {false, true}) {
            // Each setting of bPerPixel gets its own one-thread reference; the outputs of the two
            // settings are not compared with each other.
            std::vector<BYTE> expected;
            {
                ScopedThreadCount one(1);
                ASSERT_TRUE(imagelib_detail::EncodeBmp(image, &expected, bPerPixel));
            }
            for (unsigned threads : ParallelThreadCounts()) {
                ScopedThreadCount count(threads);
                std::vector<BYTE> actual;
                ASSERT_TRUE(imagelib_detail::EncodeBmp(image, &actual, bPerPixel));
                ASSERT_EQ(actual, expected) << shape.width << "x" << shape.height << " threads " << threads;
            }
        }
    }
}

TEST(ParallelBmp, SaveBMPFileMatchesOneThread) {
    std::mt19937 rng(13);
    CImage image;
    ASSERT_TRUE(image.Create(1283, 1021, test_formats::Rgb565()));
    filter_test::FillRandom(image, rng);
    const std::string one = ScratchFile("one.bmp");
    {
        ScopedThreadCount count(1);
        ASSERT_TRUE(image.SaveBMP(one.c_str()));
    }
    for (unsigned threads : ParallelThreadCounts()) {
        ScopedThreadCount count(threads);
        // Every count writes to the same name, so the file is replaced each time, while one.bmp
        // stays as the reference.
        const std::string many = ScratchFile("many.bmp");
        ASSERT_TRUE(image.SaveBMP(many.c_str()));
        ASSERT_EQ(ReadFileBytes(many), ReadFileBytes(one)) << threads;
    }
}

// ---------------------------------------------------------------------------
// PPF files
// ---------------------------------------------------------------------------

TEST_P(ParallelSameBytes, SavePPFEncoding) {
    // The encoder reads pixels as HLS, which grey images cannot supply.
    if (GetParam().format.pixel == PIXEL_BW) GTEST_SKIP() << "no HLS reading";
    ScopedTinyTasks tiny;
    for (const Shape& shape : kShapes) {
        CImage image;
        ASSERT_TRUE(image.Create(shape.width, shape.height, GetParam().format));
        filter_test::FillRandom(image, m_rng);
        std::vector<BYTE> expected;
        {
            ScopedThreadCount one(1);
            ASSERT_TRUE(imagelib_detail::EncodePPF(image, &expected));
        }
        for (unsigned threads : ParallelThreadCounts()) {
            ScopedThreadCount count(threads);
            std::vector<BYTE> actual;
            ASSERT_TRUE(imagelib_detail::EncodePPF(image, &actual));
            ASSERT_EQ(actual, expected) << shape.width << "x" << shape.height << " threads " << threads;
        }
    }
}

TEST(ParallelPpf, LoadPPFMatchesOneThread) {
    // The largest file holds more than one batch of pixel bytes.
    std::mt19937 rng(14);
    for (const Shape& shape : {Shape{1, 1021}, Shape{3, 7}, Shape{3, 1021}, Shape{1283, 1021}}) {
        CImage source;
        ASSERT_TRUE(source.Create(shape.width, shape.height, CImage::s_formatRGB));
        filter_test::FillRandom(source, rng);
        const std::string path = ScratchFile(std::to_string(shape.width) + "x" + std::to_string(shape.height) + ".ppf");
        ASSERT_TRUE(source.SavePPF(path.c_str()));
        // The reference is a one-thread load and not the source: LoadPPF creates an HLS image, so
        // its bytes differ from those of the RGB source even when everything is right.
        CImage expected;
        {
            ScopedThreadCount one(1);
            ASSERT_TRUE(expected.LoadPPF(path.c_str()));
        }
        for (unsigned threads : ParallelThreadCounts()) {
            ScopedThreadCount count(threads);
            ScopedTinyTasks tiny;
            CImage actual;
            ASSERT_TRUE(actual.LoadPPF(path.c_str()));
            ASSERT_EQ(filter_test::Bytes(actual), filter_test::Bytes(expected)) << threads;
        }
    }
}

TEST(ParallelPpf, LoadPPFFromAFileGivesTheSavedBytesAtEverySplit) {
    // Each range of rows reads its bytes in pieces of 32768 pixels: rows
    // shorter than a piece, one piece less or more than a row, and rows of
    // several pieces, on one thread (one range) and split into ranges of
    // one row or of the default size. The source is an image of the format
    // LoadPPF creates, so the loaded storage equals the source's storage.
    const pixelFormat format = test_formats::Hls(0xFF, 0xFF00, 0xFF0000, 24);
    std::mt19937 rng(141);
    // In one range, 7 x 1021 is 7147 pixels and fits in a single piece. 1283 x 61 is 78263 pixels
    // and takes three, the first ending inside row 25. A row of 32769 needs a full piece and one
    // more pixel, and a row of 65537 two full pieces and one pixel.
    for (const Shape& shape : {Shape{7, 1021}, Shape{1283, 61}, Shape{32767, 2}, Shape{32768, 1},
                               Shape{32769, 3}, Shape{65537, 2}}) {
        CImage source;
        ASSERT_TRUE(source.Create(shape.width, shape.height, format));
        // The raw storage is filled directly, so every byte value can occur in each component,
        // whether or not a conversion would produce it.
        for (size_t i = 0; i < source.GetDataSize(); ++i) source.GetData()[i] = static_cast<BYTE>(rng());
        const std::string path = ScratchFile("split.ppf");
        ASSERT_TRUE(source.SavePPF(path.c_str()));
        for (unsigned threads : {1u, 2u, 3u, 7u, 0u}) {
            for (bool bTiny : {false, true}) {
                ScopedThreadCount count(threads);
                // The pointer makes the scope optional: when bTiny is false it stays null and the
                // default range size applies. It is released at the end of each round, before the
                // next setting.
                std::unique_ptr<ScopedTinyTasks> tiny(bTiny ? new ScopedTinyTasks : nullptr);
                CImage loaded;
                ASSERT_TRUE(loaded.LoadPPF(path.c_str()));
                ASSERT_EQ(filter_test::Bytes(loaded), filter_test::Bytes(source))
                    << shape.width << "x" << shape.height << " threads " << threads << (bTiny ? " tiny" : "");
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Copies and resampling
// ---------------------------------------------------------------------------

TEST_P(ParallelSameBytes, CopyAndCreateFromAnImage) {
    // The bytes make two trips, from image to copy and back. Destroying the image in between means
    // that its final contents can only come from the copy.
    Compare("Create(origen)", [](CImage& image) {
        CImage copy;
        ASSERT_TRUE(copy.Create(image));
        image.Destroy();
        ASSERT_TRUE(image.Create(copy));
    });
    Compare("Copy", [](CImage& image) {
        CImage same;        // a buffer of the same size is reused
        ASSERT_TRUE(same.Create(image.GetWidth(), image.GetHeight(), image.GetFormat()));
        ASSERT_TRUE(same.Copy(image));
        // The zeros remove the original bytes, so the second Copy has to bring all of them back
        // from same.
        std::memset(image.GetData(), 0, image.GetDataSize());
        ASSERT_TRUE(image.Copy(same));
    });
}

TEST_P(ParallelSameBytes, ResamplingCreate) {
    const pixelFormat targets[] = {CImage::s_formatRGB, test_formats::Rgb565(), filter_test::Hls24(),
                                   filter_test::Grey16(), filter_test::YUVFormat()};
    const std::pair<UINT, UINT> sizes[] = {{0, 0}, {1, 1}, {3, 1021}, {64, 7}, {5, 300}};
    for (const pixelFormat& target : targets) {
        // The source is read in the target's kind.
        if (!Converts(GetParam().format, target.pixel)) continue;
        for (const auto& size : sizes) {
            Compare("resample", [&](CImage& image) {
                CImage resampled;
                ASSERT_TRUE(resampled.Create(size.first, size.second, target, image));
                // The resampled image replaces the source, often with another size and format, so
                // Compare checks the new sides as well as the bytes.
                image.Destroy();
                ASSERT_TRUE(image.Create(resampled));
            });
        }
    }
}

TEST(ParallelLarge, CopyOfAnImageBeyondTheCacheSizes) {
    CImage source;
    ASSERT_TRUE(source.Create(2051, 2897, CImage::s_formatRGB));
    std::mt19937 rng(15);
    filter_test::FillRandom(source, rng);
    for (unsigned threads : ParallelThreadCounts()) {
        ScopedThreadCount count(threads);
        CImage created, copied;
        ASSERT_TRUE(created.Create(source));
        // This target starts with the sides exchanged: as many pixels as the source, but rows of
        // 2897 where the source has 2051. Copy has to take over the source's layout and not keep
        // its own.
        ASSERT_TRUE(copied.Create(2897, 2051, CImage::s_formatRGB));
        ASSERT_TRUE(copied.Copy(source));
        ASSERT_EQ(std::memcmp(created.GetData(), source.GetData(), source.GetDataSize()), 0) << threads;
        ASSERT_EQ(std::memcmp(copied.GetData(), source.GetData(), source.GetDataSize()), 0) << threads;
    }
}

// ---------------------------------------------------------------------------
// Failures under threads
// ---------------------------------------------------------------------------

std::string Message(const Operation& op, CImage& image) {
    // The library throws string literals, and returning a std::string makes the tests compare text
    // and not pointers. Exceptions of other types pass through and fail the test. An exception
    // that escaped a worker thread would end the process, so receiving the message here also shows
    // that it was carried to the calling thread.
    try {
        op(image);
    } catch (const char* message) {
        return message;
    }
    return "no exception";
}

TEST(ParallelFailures, DestroyedImageThrowsTheOneThreadMessage) {
    const Operation ops[] = {
        [](CImage& image) { image.Smooth(); },
        [](CImage& image) { image.Prewitt(); },
        [](CImage& image) { image.ThresholdRGB(RGBValue(1, 1, 1), RGBValue(), RGBValue()); },
        [](CImage& image) { image.ThresholdBW(1, 0, 0); },
        [](CImage& image) { image.Clear(RGBValue(1, 2, 3)); },
    };
    ScopedTinyTasks tiny;
    // The combinations include some without a conversion, such as ThresholdRGB on a grey image.
    // They too must report the missing image, so that check has to come before the one for the
    // conversion.
    for (const pixelFormat& format : {test_formats::Rgb565(), filter_test::Rgb32(), filter_test::Grey16()}) {
        for (const Operation& op : ops) {
            for (unsigned threads : {1u, 2u, 7u}) {
                ScopedThreadCount count(threads);
                CImage image;
                ASSERT_TRUE(image.Create(5, 300, format));
                image.Destroy();
                EXPECT_EQ(Message(op, image), "No se ha creado la imagen") << threads;
                EXPECT_FALSE(image.IsCreated());
            }
        }
    }
}

// A format without the conversion an operation needs: every pixel fails
// alike, so the first one does, and no byte changes.
TEST(ParallelFailures, ExportOfADestroyedImageThrowsAndWritesNothing) {
    ScopedTinyTasks tiny;
    for (const pixelFormat& format : {CImage::s_formatRGB, test_formats::Rgb565(), filter_test::Grey16()}) {
        for (unsigned threads : {1u, 2u, 7u}) {
            ScopedThreadCount count(threads);
            CImage image;
            ASSERT_TRUE(image.Create(40, 300, format));
            image.Destroy();
            // 64 x 200 texels of three bytes make 38400 bytes, all of which must still hold the
            // pattern after the throw.
            std::vector<BYTE> buffer(64 * 200 * 3, 0x5A);
            EXPECT_EQ(Message([&](CImage& i) { i.GetOpenGLTexture(64, 200, buffer.data()); }, image),
                      "No se ha creado la imagen");
            EXPECT_EQ(buffer, std::vector<BYTE>(buffer.size(), 0x5A)) << threads;
            // The delete[] matters only if the export returns instead of throwing; the test then
            // fails on the message but does not leak the texture.
            EXPECT_EQ(Message([&](CImage& i) { delete[] i.GetOpenGLTexture(64, 200); }, image),
                      "No se ha creado la imagen");
        }
    }
}

TEST(ParallelFailures, EncodingAKindWithoutRGBThrowsAfterTheHeaderOnly) {
    ScopedTinyTasks tiny;
    for (unsigned threads : {1u, 2u, 7u}) {
        ScopedThreadCount count(threads);
        CImage image;
        ASSERT_TRUE(image.Create(5, 300, filter_test::Grey16()));
        std::vector<BYTE> out;
        EXPECT_EQ(Message([&](CImage& i) { imagelib_detail::EncodeBmp(i, &out, false); }, image),
                  "No existe la funcion de conversion a RGB");
        // 54 is the 14-byte file header plus the 40-byte information header. Complete output would
        // be 4854 bytes, since 300 rows of 5 pixels take 16 bytes each with padding. The failure
        // may therefore leave no pixel space in the vector.
        EXPECT_EQ(out.size(), 54u) << threads;
    }
}

TEST(ParallelFailures, ResamplingWithoutAConversionThrowsTheOneThreadMessage) {
    ScopedTinyTasks tiny;
    CImage source;
    ASSERT_TRUE(source.Create(7, 300, filter_test::Hls24()));
    for (unsigned threads : {1u, 2u, 7u}) {
        ScopedThreadCount count(threads);
        CImage grey;
        // The operation's image is only the source here; the image being created is grey, outside
        // the lambda. Reading HLS pixels as grey is a pair for which Converts gives false.
        EXPECT_EQ(Message([&](CImage& s) { grey.Create(9, 301, filter_test::Grey8(), s); }, source),
                  "No existe la funcion de conversion a BW")
            << threads;
    }
}

TEST(ParallelFailures, MissingConversionThrowsAndWritesNothing) {
    const struct {
        pixelFormat format;
        Operation op;
        const char* message;
    } cases[] = {
        {filter_test::Grey16(), [](CImage& i) { i.ThresholdRGB(RGBValue(1, 1, 1), RGBValue(), RGBValue()); },
         "No existe la funcion de conversion a RGB"},
        {filter_test::Hls24(), [](CImage& i) { i.ThresholdBW(9, 0, 255); }, "No existe la funcion de conversion a BW"},
        {filter_test::YUVFormat(), [](CImage& i) { i.ThresholdBW(9, 0, 255); },
         "No existe la funcion de conversion a BW"},
        {filter_test::Grey8(), [](CImage& i) { i.Clear(RGBValue(1, 2, 3)); }, "No existe la funcion de conversion a RGB"},
    };
    ScopedTinyTasks tiny;
    std::mt19937 rng(7);
    for (const auto& c : cases) {
        for (unsigned threads : {1u, 2u, 7u}) {
            ScopedThreadCount count(threads);
            CImage image;
            ASSERT_TRUE(image.Create(5, 300, c.format));
            filter_test::FillRandom(image, rng);
            // The snapshot is taken for each thread count, after new random pixels. With 300 rows
            // and tiny ranges several threads can fail at once, and none of them may have written
            // a byte before the exception reaches the caller.
            const std::vector<BYTE> before = filter_test::Bytes(image);
            EXPECT_EQ(Message(c.op, image), c.message) << threads;
            EXPECT_EQ(filter_test::Bytes(image), before) << c.message << " " << threads;
        }
    }
}

// Preconditions under threads: the same diagnostic, from the calling thread
// (the abort handler below names the thread that aborts).
void NameAbortingThread(int) {
#ifdef SYS_gettid
    const bool bCalling = syscall(SYS_gettid) == getpid();
#else
    const bool bCalling = false;   // no gettid, no death tests either (WebAssembly): never runs
#endif
    const char* text = bCalling ? "raised on the calling thread\n" : "raised on a worker thread\n";
    if (write(2, text, std::strlen(text)) < 0) {}
    signal(SIGABRT, SIG_DFL);
    raise(SIGABRT);
}

void RunWithManyThreads(const Operation& op, CImage& image) {
    // These settings are not restored, because the function runs in the child process of
    // EXPECT_DEATH and they end with it. They and the handler must be in place before op starts.
    CImage::SetThreadCount(7);
    imagelib_detail::SetMinTaskBytes(1);
    signal(SIGABRT, NameAbortingThread);
    op(image);
}

TEST(ParallelPreconditionDeathTest, RaisedOnTheCallingThreadWithTheOneThreadDiagnostic) {
    // In this style gtest starts the test program again for the child instead of only forking it.
    // A fork copies just the calling thread, so worker threads of the parent would be missing and
    // locks they held could stay locked. The child runs this test again from its start up to the
    // expected death.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const struct {
        UINT width, height;
        pixelFormat format;
        Operation op;
        // This text is a regular expression, so literal parentheses need a backslash, doubled in
        // the source.
        const char* diagnostic;
    } cases[] = {
        {64, 300, CImage::s_formatRGB, [](CImage& i) { i.SymmetryH(); }, "Assertion 'm_format.pixel == PIXEL_HLS' failed"},
        {64, 300, CImage::s_formatRGB, [](CImage& i) { i.GetOpenGLTexture(-1, 5); },
         "Assertion '\\(width >= 0\\) && \\(height >= 0\\)' failed"},
        // No column to sample: the first texel's read fails its coordinate check.
        {0, 300, test_formats::Rgb565(), [](CImage& i) { delete[] i.GetOpenGLTexture(8, 300); },
         "Assertion '\\(x >= 0\\) && \\(x < m_width\\)' failed"},
    };
    for (const auto& c : cases) {
        CImage image;
        ASSERT_TRUE(image.Create(c.width, c.height, c.format));
        // The pattern asks for the diagnostic with its closing full stop and line end, then any
        // number of other lines, then the handler's message. An assertion that failed on a worker
        // would print the other message and not match.
        EXPECT_DEATH(RunWithManyThreads(c.op, image),
                     std::string(c.diagnostic) + "\\.\n(.*\n)*raised on the calling thread");
    }
}

}  // namespace
