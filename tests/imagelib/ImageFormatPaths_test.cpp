// Whole-image operations on formats without a byte layout: with the codec
// paths (pixels unpacked to component rows, the byte paths run, packed back)
// and without them (the typed accessors, pixel by pixel), on named and random
// formats and random images, the bytes left and any message thrown must be
// the same.
#include "BmpBuilder.h"
#include "FilterTestSupport.h"
#include "codec/ImageCodec.h"
#include "io/ImageFiles.h"
#include "RandomFormats.h"
#include "ScratchFile.h"
#include "TestFormats.h"
#include "TestSupport.h"
#include "ThreadCount.h"

#include <SimdTargets.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

using namespace imagelib_detail;

namespace {

// Labels a failing case with its size and format. std::hex stays in force on the stream, so
// std::dec has to come back before the bit counts.
std::string Describe(const pixelFormat& f, UINT w, UINT h) {
    std::ostringstream os;
    os << w << "x" << h << " bpp " << f.bpp << " kind " << f.pixel << std::hex << " words " << f.rgb.r
       << " " << f.rgb.g << " " << f.rgb.b << std::dec << " " << f.rgb.rBits << " " << f.rgb.gBits << " "
       << f.rgb.bBits;
    return os.str();
}

// The formats that Compare and several tests below run through: the named ones, 60 random ones and
// 12 from the field and byte generators. The seed is fixed so that a failure can be repeated.
std::vector<pixelFormat> Formats() {
    std::vector<pixelFormat> formats = random_formats::NamedFormats();
    std::mt19937 rng(2024);
    // The counter moves only when a format is accepted. One whose codec does not report
    // RowsExact() is dropped and another is drawn, so the loop ends with exactly 60 added.
    for (int found = 0; found < 60;) {
        const pixelFormat f = random_formats::RandomFormat(rng);
        if (PixelCodec(f).RowsExact()) {
            formats.push_back(f);
            ++found;
        }
    }
    // Runs of bits and whole bytes of any kind: the packed-pixel kernels.
    for (t_pixel kind : {PIXEL_RGB, PIXEL_HLS, PIXEL_YUV, PIXEL_RGB}) {
        // PIXEL_RGB is in the list twice, so RGB gets six of these twelve formats. They are added
        // without the RowsExact() test used above.
        formats.push_back(random_formats::RandomFieldFormat(rng, kind));
        formats.push_back(random_formats::RandomFieldFormat(rng, kind));
        formats.push_back(random_formats::RandomByteFormat(rng, kind));
    }
    return formats;
}

// Widths and heights of 1 and 2 leave pixels without neighbours on both sides, and 33 is one more
// than a multiple of 8, 16 or 32, so row loops that work in blocks have a remainder.
const UINT kSizes[][2] = {{1, 1}, {2, 5}, {5, 2}, {3, 3}, {7, 4}, {33, 17}};

// op on copies of random images, with and without the codec paths.
void Compare(const char* name, const std::function<void(CImage&)>& op) {
    // For each format and size, op runs exactly twice: first on a with the codec paths, then on b
    // without them. Callbacks that keep their own output rely on this order and tell the runs
    // apart by counting calls, so it must not change.
    std::mt19937 rng(77);
    for (const pixelFormat& format : Formats()) {
        for (const auto& size : kSizes) {
            CImage a, b;
            ASSERT_TRUE(a.Create(size[0], size[1], format));
            filter_test::FillRandom(a, rng);
            // b is created from a after the random fill, so both runs start from the same pixels.
            ASSERT_TRUE(b.Create(a));
            std::string ea, eb;
            g_bCodecPaths = true;
            // The library throws plain C strings. The message is kept and an empty string stands
            // for no exception; an exception of another type is not caught here and fails the
            // test.
            try { op(a); } catch (const char* m) { ea = m; }
            g_bCodecPaths = false;
            try { op(b); } catch (const char* m) { eb = m; }
            // Restored before the assertions, because a failing ASSERT returns from this function
            // at once.
            g_bCodecPaths = true;
            ASSERT_EQ(ea, eb) << name << " " << Describe(format, size[0], size[1]);
            // Compared even when both runs threw, so a failed operation must also leave the same
            // partly written bytes behind.
            ASSERT_EQ(filter_test::Bytes(a), filter_test::Bytes(b))
                << name << " " << Describe(format, size[0], size[1]);
        }
    }
}

class FormatPaths : public testing::Test {
protected:
    // g_bCodecPaths is a global shared by every test in the program. Resetting it here covers a
    // test that ended while it was false.
    void TearDown() override { g_bCodecPaths = true; }
};

TEST_F(FormatPaths, NamedFilters) {
    typedef void (CImage::*Filter)();
    const std::pair<const char*, Filter> filters[] = {
        {"Smooth", &CImage::Smooth},     {"Average", &CImage::Average},   {"Sharpen8", &CImage::Sharpen8},
        {"Sharpen4", &CImage::Sharpen4}, {"Laplacian8", &CImage::Laplacian8},
        {"Laplacian4", &CImage::Laplacian4}, {"VertEdge", &CImage::VertEdge},
        {"HorzEdge", &CImage::HorzEdge}, {"Prewitt", &CImage::Prewitt}, {"Sobel", &CImage::Sobel}};
    // Each table entry is a pointer to a member function without arguments, applied to whichever
    // copy Compare passes in.
    for (const auto& f : filters) Compare(f.first, [&](CImage& image) { (image.*f.second)(); });
}

TEST_F(FormatPaths, Thresholds) {
    // Several components exceed 255, such as 511 and 1000, so the two paths must also agree on
    // values that do not fit in a byte.
    const RGBValue cases[][3] = {{{128, 128, 128}, {0, 0, 0}, {255, 255, 255}},
                                 {{10, 200, 90}, {300, 7, 511}, {44, 256, 1}},
                                 {{0, 0, 0}, {1, 2, 3}, {4, 5, 6}},
                                 {{256, 300, 1000}, {9, 8, 7}, {6, 5, 4}}};
    for (const auto& c : cases) {
        Compare("ThresholdRGB", [&](CImage& image) { image.ThresholdRGB(c[0], c[1], c[2]); });
        // One component is taken from each colour: the second case calls ThresholdBW with 200, 300
        // and 1.
        Compare("ThresholdBW", [&](CImage& image) { image.ThresholdBW(c[0].g, c[1].r, c[2].b); });
    }
}

TEST_F(FormatPaths, SymmetryH) {
    Compare("SymmetryH", [](CImage& image) {
        // For the other kinds the operation does nothing and Compare just finds two equal copies.
        if (image.GetFormat().pixel == PIXEL_HLS) image.SymmetryH();
    });
}

TEST_F(FormatPaths, Clear) {
    for (const RGBValue& rgb : {RGBValue(0, 0, 0), RGBValue(255, 255, 255), RGBValue(200, 100, 50),
                                RGBValue(300, 1, 256), RGBValue(1, 2, 3)}) {
        Compare("Clear", [&](CImage& image) { image.Clear(rgb); });
    }
}

TEST_F(FormatPaths, TextureExport) {
    // Same size, larger, smaller: each texel read through the typed readers.
    for (int scale : {0, 1, 2}) {
        // Scale 0 exports at the image's own size, 1 at 9x6 and 2 at 2x2. Both vectors and the
        // counter outlive the callback, so the second run can be checked against the first.
        std::vector<BYTE> ta, tb;
        int calls = 0;
        Compare("GetOpenGLTexture", [&](CImage& image) {
            const int w = scale == 0 ? static_cast<int>(image.GetWidth()) : scale == 1 ? 9 : 2;
            const int h = scale == 0 ? static_cast<int>(image.GetHeight()) : scale == 1 ? 6 : 2;
            // An even count is the codec run and an odd one the typed run. The count goes up
            // before the export, so a run that throws does not put the following pairs out of
            // step.
            std::vector<BYTE>& out = calls++ % 2 == 0 ? ta : tb;
            // Both buffers start as 0xAB, so a texel that just one path leaves unwritten shows up
            // as a difference.
            out.assign(static_cast<size_t>(w) * h * 3, 0xAB);
            image.GetOpenGLTexture(w, h, out.data());
            // calls has already been incremented, so it is even here after the second run of a
            // pair.
            if (calls % 2 == 0) {
                // This ASSERT leaves only the lambda; Compare goes on with its own checks and the
                // next format.
                ASSERT_EQ(ta, tb);
            }
        });
    }
}

TEST_F(FormatPaths, BmpAndPpfEncoding) {
    std::vector<BYTE> bmp[2], ppf[2];
    int calls = 0;
    Compare("EncodeBmp, EncodePPF", [&](CImage& image) {
        // 0 is the codec run and 1 the typed run. The encoders are not seen by Compare's byte
        // check, which looks at the image alone, so their output is compared here.
        const int k = calls++ % 2;
        bmp[k].clear();
        ppf[k].clear();
        EncodePPF(image, &ppf[k]);
        EncodeBmp(image, &bmp[k]);
        if (k == 1) {
            ASSERT_EQ(bmp[0], bmp[1]);
            ASSERT_EQ(ppf[0], ppf[1]);
        }
    });
}

// The row kernels of every SIMD target through their users: the texture
// export (rows r, g, b or grey tripled), SaveBMP (b, g, r), a filter
// (components and packing) and the threshold's kernels.
class FormatPathsAtTarget : public SimdTargetTest {
protected:
    void TearDown() override {
        // The flag is reset first, then the base class undoes its own set-up.
        g_bCodecPaths = true;
        SimdTargetTest::TearDown();
    }
};

TEST_P(FormatPathsAtTarget, UnpackingAndPackingUsers) {
    std::vector<BYTE> out[2];
    int calls = 0;
    Compare("GetOpenGLTexture, EncodeBmp, Smooth", [&](CImage& image) {
        std::vector<BYTE>& o = out[calls++ % 2];
        o.assign(size_t(image.GetWidth()) * image.GetHeight() * 3, 0xAB);
        image.GetOpenGLTexture(static_cast<int>(image.GetWidth()), static_cast<int>(image.GetHeight()), o.data());
        EncodeBmp(image, &o);
        // Smooth comes last because it changes the pixels: the export and the encoder must still
        // read the random image. Its own result is checked by Compare's byte comparison.
        image.Smooth();
        if (calls % 2 == 0) {
            ASSERT_EQ(out[0], out[1]);
        }
    });
}

TEST_P(FormatPathsAtTarget, ThresholdRGB) {
    Compare("ThresholdRGB", [](CImage& image) {
        image.ThresholdRGB(RGBValue(90, 1, 255), RGBValue(3, 300, 17), RGBValue(250, 0, 256));
    });
}

// SaveBMP's unpadded rows go to the kernels as one run a range: rows of 4k
// pixels and padded ones, one thread and ranges of a row, one batch in
// memory and several to a file, each against the per-pixel writer.
TEST_P(FormatPathsAtTarget, BmpRowsAsRuns) {
    // A 24-bit BMP row is padded to a multiple of 4 bytes. Width 4 gives 12 bytes and needs no
    // padding, while width 6 gives 18 and is padded to 20, so {6, 4} is the one padded size here.
    const UINT kRunSizes[][2] = {{4, 3}, {8, 1}, {12, 7}, {20, 33}, {36, 5}, {6, 4}};
    std::mt19937 rng(5);
    for (const pixelFormat& format : Formats()) {
        if (format.pixel != PIXEL_RGB) continue;
        for (const auto& size : kRunSizes) {
            CImage image;
            ASSERT_TRUE(image.Create(size[0], size[1], format));
            filter_test::FillRandom(image, rng);
            std::vector<BYTE> literal;
            // The reference is encoded once, before the thread settings change, and serves both
            // thread counts.
            ASSERT_TRUE(EncodeBmp(image, &literal, true));
            for (unsigned threads : {1u, 3u}) {
                // Both scoped objects last until the end of this pass, so they cover the encoding
                // below and not the next reference.
                ScopedThreadCount count(threads);
                ScopedTinyTasks tiny;
                std::vector<BYTE> runs;
                ASSERT_TRUE(EncodeBmp(image, &runs));
                ASSERT_EQ(runs, literal) << threads << " threads " << Describe(format, size[0], size[1]);
            }
        }
    }
    // 128 KiB batches to a file: 682 rows each, the last one short.
    for (const pixelFormat& format : {test_formats::Rgb565(), test_formats::Rgb(0x3FF00000, 0xFFC00, 0x3FF, 32)}) {
        CImage image;
        // A row is 64 * 3 = 192 bytes and 131072 / 192 gives 682 whole rows, so 1400 rows make
        // batches of 682, 682 and 36.
        ASSERT_TRUE(image.Create(64, 1400, format));
        filter_test::FillRandom(image, rng);
        std::vector<BYTE> literal;
        ASSERT_TRUE(EncodeBmp(image, &literal, true));
        const std::string path = ScratchFile("runs.bmp");
        ASSERT_TRUE(image.SaveBMP(path.c_str()));
        // The whole file is compared, headers included, with the per-pixel encoding made in
        // memory.
        ASSERT_EQ(ReadFileBytes(path), literal) << Describe(format, 64, 1400);
    }
}

IMAGELIB_SIMD_TARGETS(FormatPathsAtTarget);

TEST_F(FormatPaths, ResamplingCreate) {
    std::mt19937 rng(11);
    const std::vector<pixelFormat> targets = random_formats::NamedFormats();
    // Against the 7x5 source, 13x9 enlarges while 3x2 and 1x1 shrink.
    const UINT kTargetSizes[][2] = {{0, 0}, {13, 9}, {3, 2}, {1, 1}};
    for (const pixelFormat& format : Formats()) {
        CImage source;
        ASSERT_TRUE(source.Create(7, 5, format));
        filter_test::FillRandom(source, rng);
        for (const pixelFormat& to : targets) {
            for (const auto& size : kTargetSizes) {
                CImage a, b;
                std::string ea, eb;
                g_bCodecPaths = true;
                try { ASSERT_TRUE(a.Create(size[0], size[1], to, source)); } catch (const char* m) { ea = m; }
                g_bCodecPaths = false;
                try { ASSERT_TRUE(b.Create(size[0], size[1], to, source)); } catch (const char* m) { eb = m; }
                // Set back before the comparisons, since either ASSERT may end the test, and
                // before the next source is created and filled.
                g_bCodecPaths = true;
                ASSERT_EQ(ea, eb) << Describe(format, 7, 5);
                // A failed conversion fails at the first pixel: compare only
                // images whose every pixel was written.
                if (ea.empty()) {
                    ASSERT_EQ(filter_test::Bytes(a), filter_test::Bytes(b))
                        << Describe(format, 7, 5) << " to " << Describe(to, size[0], size[1]);
                }
            }
        }
    }
}

TEST_F(FormatPaths, BlobAnalysis) {
    std::mt19937 rng(21);
    for (const pixelFormat& format : Formats()) {
        // The analysis is compared for grey and RGB formats only; HLS and YUV ones are passed
        // over.
        if (format.pixel != PIXEL_BW && format.pixel != PIXEL_RGB) continue;
        CImage image;
        ASSERT_TRUE(image.Create(29, 13, format));
        filter_test::FillRandom(image, rng);
        // 0 and 256 sit at and just beyond the ends of the 8-bit range, where all or none of the
        // pixels may fall on one side.
        for (BWValue threshold : {0u, 90u, 128u, 200u, 256u}) {
            CBlobGroup a, b;
            g_bCodecPaths = true;
            a.AnalizeBW(image, threshold, 2);
            g_bCodecPaths = false;
            b.AnalizeBW(image, threshold, 2);
            g_bCodecPaths = true;
            ASSERT_EQ(a.GetNumBlobs(), b.GetNumBlobs()) << Describe(format, 29, 13) << " t " << threshold;
            for (UINT y = 0; y < 13; ++y)
                for (UINT x = 0; x < 29; ++x)
                    ASSERT_EQ(a.GetLabel(x, y), b.GetLabel(x, y)) << Describe(format, 29, 13) << " at " << x << "," << y;
        }
    }
}

TEST_F(FormatPaths, LoadPPF) {
    std::mt19937 rng(3);
    CImage source;
    ASSERT_TRUE(source.Create(37, 11, test_formats::Hls24()));
    filter_test::FillRandom(source, rng);
    std::vector<BYTE> file;
    ASSERT_TRUE(EncodePPF(source, &file));
    // Whole, cut inside a pixel, cut inside the second row: a cut file loads
    // nothing either way.
    for (size_t cut : {file.size(), file.size() - 4, file.size() - 37 * 3 * 9 - 2}) {
        // The cut length is part of the name, which keeps the three files apart.
        const std::string name = ScratchFile("cut" + std::to_string(cut) + ".ppf");
        std::FILE* f = std::fopen(name.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(std::fwrite(file.data(), 1, cut, f), cut);
        // Closing flushes the buffered bytes, and must happen before LoadPPF opens the file by
        // name.
        std::fclose(f);
        CImage a, b;
        g_bCodecPaths = true;
        const bool okA = a.LoadPPF(name.c_str());
        g_bCodecPaths = false;
        const bool okB = b.LoadPPF(name.c_str());
        g_bCodecPaths = true;
        ASSERT_EQ(okA, okB) << cut;
        ASSERT_EQ(okA, cut == file.size());
        // A refused file must leave both images in the same state, created or not.
        ASSERT_EQ(a.IsCreated(), b.IsCreated());
        if (okA) {
            ASSERT_EQ(filter_test::Bytes(a), filter_test::Bytes(b));
        }
    }
}

}  // namespace
