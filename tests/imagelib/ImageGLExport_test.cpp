// Texture byte export: byte order, row order, resampling, both read paths.
#include <Image.h>

#include "TestFormats.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

// 24-bit RGB with the masks reversed: same pixels, no byte path.
pixelFormat GeneralRGB() { return test_formats::Rgb(0xFF0000, 0xFF00, 0xFF, 24); }

// Pixel (x, y) holds (x, y, 200), so a texel names the pixel it sampled.
void FillWithCoordinates(CImage& image, UINT w, UINT h, pixelFormat format) {
    // x and y are stored as colour components, so sides must stay within 256 for a texel to name
    // its pixel. A failed ASSERT only leaves this helper; the calling test carries on.
    ASSERT_TRUE(image.Create(w, h, format));
    for (UINT y = 0; y < h; ++y)
        for (UINT x = 0; x < w; ++x)
            image.SetPixelRGB(static_cast<int>(x), static_cast<int>(y), RGBValue(x, y, 200));
}

std::vector<BYTE> Export(CImage& image, int w, int h) {
    // Three bytes per texel and no padding between rows. Sizes must not be negative here, since
    // the cast would turn them into a huge allocation.
    std::vector<BYTE> buffer(static_cast<size_t>(w) * h * 3);
    image.GetOpenGLTexture(w, h, buffer.data());
    return buffer;
}

// The sampled (x, y) of every texel, in buffer order.
std::vector<std::pair<unsigned, unsigned>> SampledPixels(const std::vector<BYTE>& buffer) {
    std::vector<std::pair<unsigned, unsigned>> out;
    for (size_t i = 0; i + 2 < buffer.size(); i += 3) {
        // The constant third byte reveals a swapped or shifted channel, which the x and y values
        // alone could hide.
        EXPECT_EQ(buffer[i + 2], 200) << "texel " << i / 3;
        out.emplace_back(buffer[i], buffer[i + 1]);
    }
    return out;
}

// One resampling: image size, texture size, and the image pixel each texel should come from.
struct ResampleCase {
    const char* name;
    UINT imageW, imageH;
    int texW, texH;
    std::vector<std::pair<unsigned, unsigned>> expected;  // buffer order
};

const std::vector<ResampleCase>& ResampleCases() {
    // The numbers follow a step of (image side - 1) / (texture side - 1), with the position cut
    // down to a whole pixel. From 4 to 2 the step is 3, so texels 0 and 1 read pixels 0 and 3.
    // From 2 to 4 it is 1/3, so texels 0, 1 and 2 read pixel 0 and texel 3 reads pixel 1. Buffer
    // rows begin with the bottom image row, which is why y starts at its highest value. A side of
    // one texel has no step and reads pixel 0.
    static const std::vector<ResampleCase> cases = {
        {"2x2_at_own_size", 2, 2, 2, 2, {{0, 1}, {1, 1}, {0, 0}, {1, 0}}},
        {"4x4_to_2x2_corners", 4, 4, 2, 2, {{0, 3}, {3, 3}, {0, 0}, {3, 0}}},
        // Factor 1/3 rounds up in single precision: 3 * f is just above 1.
        {"2x2_to_4x4", 2, 2, 4, 4,
         {{0, 1}, {0, 1}, {0, 1}, {1, 1},
          {0, 0}, {0, 0}, {0, 0}, {1, 0},
          {0, 0}, {0, 0}, {0, 0}, {1, 0},
          {0, 0}, {0, 0}, {0, 0}, {1, 0}}},
        {"3x2_at_own_size", 3, 2, 3, 2, {{0, 1}, {1, 1}, {2, 1}, {0, 0}, {1, 0}, {2, 0}}},
        {"one_column_samples_column_0", 3, 3, 1, 3, {{0, 2}, {0, 1}, {0, 0}}},
        {"one_row_samples_row_0", 3, 3, 3, 1, {{0, 0}, {1, 0}, {2, 0}}},
        {"1x1_from_1x1", 1, 1, 1, 1, {{0, 0}}},
        {"same_width_other_height", 3, 4, 3, 2, {{0, 3}, {1, 3}, {2, 3}, {0, 0}, {1, 0}, {2, 0}}},
    };
    return cases;
}

TEST(GLExport, SamplesNearestPixelBottomRowFirstOnBothPaths) {
    const std::pair<const char*, pixelFormat> formats[] = {{"byte path", CImage::s_formatRGB},
                                                           {"general path", GeneralRGB()}};
    for (const auto& format : formats) {
        for (const ResampleCase& c : ResampleCases()) {
            // Names the format and case in any failure below, since both loops share the same
            // check.
            SCOPED_TRACE(std::string(format.first) + ", " + c.name);
            CImage image;
            FillWithCoordinates(image, c.imageW, c.imageH, format.second);
            EXPECT_EQ(SampledPixels(Export(image, c.texW, c.texH)), c.expected);
        }
    }
}

TEST(GLExport, FormatsDifferInPathTaken) {
    // Guards the path comparison: the formats above really take different paths.
    EXPECT_EQ(CImage::GetMethod(CImage::s_formatRGB), BGR_24_BITS);
    // If the reversed masks ever gained a fast method, the two-path tests would run the same code
    // twice and prove nothing.
    EXPECT_EQ(CImage::GetMethod(GeneralRGB()), NO_FAST_METHOD);
}

TEST(GLExport, RedIs255_0_0OnBothPaths) {
    for (pixelFormat format : {CImage::s_formatRGB, GeneralRGB()}) {
        CImage image;
        ASSERT_TRUE(image.Create(2, 2, format));
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 2; ++x) image.SetPixelRGB(x, y, RGBValue(255, 0, 0));
        // With every pixel alike, sampling cannot matter and only the byte order is tested: red
        // comes first in the texture.
        const std::vector<BYTE> expected = {255, 0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0};
        EXPECT_EQ(Export(image, 2, 2), expected);
    }
}

TEST(GLExport, AllocatingAndSquareFormsMatchTheWorker) {
    CImage image;
    FillWithCoordinates(image, 5, 3, CImage::s_formatRGB);
    // 5x3 to 4x6 uses four different sides, so a form that swapped width and height would give
    // other bytes.
    const std::vector<BYTE> want = Export(image, 4, 6);
    // This form allocates the buffer and hands it to the caller, who must free it with delete[].
    BYTE* p = image.GetOpenGLTexture(4, 6);
    EXPECT_EQ(std::vector<BYTE>(p, p + want.size()), want);
    delete[] p;

    const std::vector<BYTE> square = Export(image, 3, 3);
    // A single number is the side of a square texture.
    p = image.GetOpenGLTexture(3);
    EXPECT_EQ(std::vector<BYTE>(p, p + square.size()), square);
    delete[] p;
    std::vector<BYTE> buffer(square.size());
    image.GetOpenGLTexture(3, buffer.data());
    EXPECT_EQ(buffer, square);
}

TEST(GLExport, ZeroSizeWritesNothing) {
    CImage image;
    FillWithCoordinates(image, 2, 2, CImage::s_formatRGB);
    CImage uncreated;
    // The uncreated image must pass as well: a zero size returns before the image is looked at,
    // whereas a real size throws, as a later test shows.
    for (CImage* img : {&image, &uncreated}) {
        std::vector<BYTE> buffer(12, 0xAB);
        img->GetOpenGLTexture(0, 2, buffer.data());
        img->GetOpenGLTexture(2, 0, buffer.data());
        img->GetOpenGLTexture(0, buffer.data());
        EXPECT_EQ(buffer, std::vector<BYTE>(12, 0xAB));
        // Even with nothing to export the allocating form returns a pointer that is not null, and
        // it still has to be freed.
        BYTE* p = img->GetOpenGLTexture(0, 4);
        EXPECT_NE(p, nullptr);
        delete[] p;
    }
}

TEST(GLExport, GreyExportsItsGreyReadingOnAllChannels) {
    // Four bits keep 200 as 12 of 15, and 12 * 255 / 15 reads back as 204. Expecting 204 shows
    // that the export goes through the grey reading and not the raw stored value.
    const std::pair<pixelFormat, BWValue> cases[] = {
        {test_formats::Grey8(), 200},   // GRAY_8_BITS: the stored byte
        {test_formats::Grey(0x0F, 4, 8), 204},   // 4-bit grey: 200 is stored as 12, read as 204
    };
    for (const auto& c : cases) {
        CImage image;
        ASSERT_TRUE(image.Create(2, 1, c.first));
        image.SetPixelBW(0, 0, 200);
        image.SetPixelBW(1, 0, 0);
        const std::vector<BYTE> expected = {
            static_cast<BYTE>(c.second), static_cast<BYTE>(c.second), static_cast<BYTE>(c.second), 0, 0, 0};
        EXPECT_EQ(Export(image, 2, 1), expected);
    }
}

TEST(GLExport, HLSExportsItsRGBReading) {
    CImage image;
    ASSERT_TRUE(image.Create(3, 2, test_formats::Hls24()));
    const HLSValue values[] = {{0, 85, 255}, {40, 128, 200}, {170, 60, 90},
                               {254, 255, 0}, {10, 0, 30}, {128, 200, 255}};
    // Fills the 3x2 image row by row: i = 4 goes to (1, 1).
    for (int i = 0; i < 6; ++i) image.SetPixelHLS(i % 3, i / 3, values[i]);
    const std::vector<BYTE> buffer = Export(image, 3, 2);
    size_t pos = 0;
    // Walks the rows from the bottom up to match the buffer. The expected bytes come from
    // GetPixelRGB, so this checks that the export agrees with the accessor, not that the HLS
    // conversion itself is right.
    for (int y = 1; y >= 0; --y) {
        for (int x = 0; x < 3; ++x, pos += 3) {
            const RGBValue rgb = image.GetPixelRGB(x, y);
            EXPECT_EQ(buffer[pos], rgb.r & 0xFF);
            EXPECT_EQ(buffer[pos + 1], rgb.g & 0xFF);
            EXPECT_EQ(buffer[pos + 2], rgb.b & 0xFF);
        }
    }
}

// Being destroyed must count the same as never having been created, even though the format left
// behind would still select the byte path.
TEST(GLExport, UncreatedOrDestroyedImageThrowsOnFirstTexel) {
    CImage never;
    CImage destroyed;  // keeps its 24-bit format after Destroy
    FillWithCoordinates(destroyed, 4, 4, CImage::s_formatRGB);
    destroyed.Destroy();
    for (CImage* img : {&never, &destroyed}) {
        std::vector<BYTE> buffer(4 * 4 * 3, 0xAB);
        try {
            img->GetOpenGLTexture(4, 4, buffer.data());
            // Reached only if the export returns normally. It records a failure without throwing,
            // so the buffer check still runs.
            ADD_FAILURE() << "no exception";
        } catch (const char* msg) {
            EXPECT_EQ(std::string(msg), "No se ha creado la imagen");
        }
        // The fill is intact, so the exception came before the first byte was written.
        EXPECT_EQ(buffer, std::vector<BYTE>(4 * 4 * 3, 0xAB));
    }
}

// Random images in the byte-path format and in the general format, with the
// same pixels, exported at random sizes (own size included).
TEST(GLExport, BytePathMatchesGeneralPathOnRandomImages) {
    std::mt19937 rng(20261220);
    // Sides go down to 1, which brings in the single row and column cases where there is no step.
    std::uniform_int_distribution<int> side(1, 37);
    for (int round = 0; round < 200; ++round) {
        const UINT w = static_cast<UINT>(side(rng)), h = static_cast<UINT>(side(rng));
        CImage fast, general;
        ASSERT_TRUE(fast.Create(w, h, CImage::s_formatRGB));
        ASSERT_TRUE(general.Create(w, h, GeneralRGB()));
        for (UINT y = 0; y < h; ++y)
            for (UINT x = 0; x < w; ++x) {
                // The order in which the three draws are evaluated is unspecified, so the colours
                // may differ between compilers. Drawing once and storing the same value in both
                // images keeps the comparison valid regardless.
                const RGBValue v(rng() & 0xFF, rng() & 0xFF, rng() & 0xFF);
                fast.SetPixelRGB(static_cast<int>(x), static_cast<int>(y), v);
                general.SetPixelRGB(static_cast<int>(x), static_cast<int>(y), v);
            }
        // Own size, both sides random, and each side random while the other is kept, so scaling in
        // one direction is also covered alone.
        const int sizes[][2] = {{static_cast<int>(w), static_cast<int>(h)},
                                {side(rng), side(rng)},
                                {static_cast<int>(w), side(rng)},
                                {side(rng), static_cast<int>(h)}};
        for (const auto& s : sizes) {
            SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h) + " -> " +
                         std::to_string(s[0]) + "x" + std::to_string(s[1]));
            ASSERT_EQ(Export(fast, s[0], s[1]), Export(general, s[0], s[1]));
        }
    }
}

TEST(GLExportDeathTest, NegativeSizeStops) {
    CImage image;
    FillWithCoordinates(image, 2, 2, CImage::s_formatRGB);
    std::vector<BYTE> buffer(12);
    // The first call has a negative width and the buffer form, the second a negative height and
    // the allocating form. EXPECT_DEATH runs each in a child process, so the test goes on after
    // the assertion fires.
    EXPECT_DEATH(image.GetOpenGLTexture(-1, 2, buffer.data()),
                 "Assertion '\\(width >= 0\\) && \\(height >= 0\\)' failed");
    EXPECT_DEATH(image.GetOpenGLTexture(2, -1), "Assertion '\\(width >= 0\\) && \\(height >= 0\\)' failed");
}

TEST(GLExportDeathTest, EmptyImageStopsOnCoordinatesInsteadOfReadingOutside) {
    CImage image;
    // A 0x0 image does count as created, so the export passes the check that throws for uncreated
    // images and stops at the coordinate assertion, where x = 0 is not below a width of 0.
    ASSERT_TRUE(image.Create(0, 0, CImage::s_formatRGB));
    std::vector<BYTE> buffer(12);
    EXPECT_DEATH(image.GetOpenGLTexture(2, 2, buffer.data()),
                 "Assertion '\\(x >= 0\\) && \\(x < m_width\\)' failed");
}

}  // namespace
