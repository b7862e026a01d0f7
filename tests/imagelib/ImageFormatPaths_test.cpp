// Whole-image operations on formats without a byte layout: with the codec
// paths (pixels unpacked to component rows, the byte paths run, packed back)
// and without them (the typed accessors, pixel by pixel), on named and random
// formats and random images, the bytes left and any message thrown must be
// the same.
#include "FilterTestSupport.h"
#include "ImageCodec.h"
#include "RandomFormats.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

using namespace imagelib_detail;

namespace {

std::string Describe(const pixelFormat& f, UINT w, UINT h) {
    std::ostringstream os;
    os << w << "x" << h << " bpp " << f.bpp << " kind " << f.pixel << std::hex << " words " << f.rgb.r
       << " " << f.rgb.g << " " << f.rgb.b << std::dec << " " << f.rgb.rBits << " " << f.rgb.gBits << " "
       << f.rgb.bBits;
    return os.str();
}

std::vector<pixelFormat> Formats() {
    std::vector<pixelFormat> formats = random_formats::NamedFormats();
    std::mt19937 rng(2024);
    for (int found = 0; found < 60;) {
        const pixelFormat f = random_formats::RandomFormat(rng);
        if (PixelCodec(f).RowsExact()) {
            formats.push_back(f);
            ++found;
        }
    }
    return formats;
}

const UINT kSizes[][2] = {{1, 1}, {2, 5}, {5, 2}, {3, 3}, {7, 4}, {33, 17}};

class FormatPaths : public testing::Test {
protected:
    void TearDown() override { g_bCodecPaths = true; }

    // op on copies of random images, with and without the codec paths.
    void Compare(const char* name, const std::function<void(CImage&)>& op) {
        std::mt19937 rng(77);
        for (const pixelFormat& format : Formats()) {
            for (const auto& size : kSizes) {
                CImage a, b;
                ASSERT_TRUE(a.Create(size[0], size[1], format));
                filter_test::FillRandom(a, rng);
                ASSERT_TRUE(b.Create(a));
                std::string ea, eb;
                g_bCodecPaths = true;
                try { op(a); } catch (const char* m) { ea = m; }
                g_bCodecPaths = false;
                try { op(b); } catch (const char* m) { eb = m; }
                g_bCodecPaths = true;
                ASSERT_EQ(ea, eb) << name << " " << Describe(format, size[0], size[1]);
                ASSERT_EQ(filter_test::Bytes(a), filter_test::Bytes(b))
                    << name << " " << Describe(format, size[0], size[1]);
            }
        }
    }
};

TEST_F(FormatPaths, NamedFilters) {
    typedef void (CImage::*Filter)();
    const std::pair<const char*, Filter> filters[] = {
        {"Smooth", &CImage::Smooth},     {"Average", &CImage::Average},   {"Sharpen8", &CImage::Sharpen8},
        {"Sharpen4", &CImage::Sharpen4}, {"Laplacian8", &CImage::Laplacian8},
        {"Laplacian4", &CImage::Laplacian4}, {"VertEdge", &CImage::VertEdge},
        {"HorzEdge", &CImage::HorzEdge}, {"Prewitt", &CImage::Prewitt}, {"Sobel", &CImage::Sobel}};
    for (const auto& f : filters) Compare(f.first, [&](CImage& image) { (image.*f.second)(); });
}

TEST_F(FormatPaths, Thresholds) {
    const RGBValue cases[][3] = {{{128, 128, 128}, {0, 0, 0}, {255, 255, 255}},
                                 {{10, 200, 90}, {300, 7, 511}, {44, 256, 1}},
                                 {{0, 0, 0}, {1, 2, 3}, {4, 5, 6}},
                                 {{256, 300, 1000}, {9, 8, 7}, {6, 5, 4}}};
    for (const auto& c : cases) {
        Compare("ThresholdRGB", [&](CImage& image) { image.ThresholdRGB(c[0], c[1], c[2]); });
        Compare("ThresholdBW", [&](CImage& image) { image.ThresholdBW(c[0].g, c[1].r, c[2].b); });
    }
}

TEST_F(FormatPaths, SymmetryH) {
    Compare("SymmetryH", [](CImage& image) {
        if (image.GetFormat().pixel == PIXEL_HLS) image.SymmetryH();
    });
}

TEST_F(FormatPaths, Clear) {
    for (const RGBValue& rgb : {RGBValue(0, 0, 0), RGBValue(255, 255, 255), RGBValue(200, 100, 50),
                                RGBValue(300, 1, 256), RGBValue(1, 2, 3)}) {
        Compare("Clear", [&](CImage& image) { image.Clear(rgb); });
    }
}

}  // namespace
