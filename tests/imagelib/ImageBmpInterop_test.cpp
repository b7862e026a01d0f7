// BMP files written by another program: ImageMagick's convert writes 1-, 4-,
// 8-, 16-, 24- and 32-bit files of odd and even widths from a picture of
// ours. Every file the reader accepts must equal convert's own decoding of
// it pixel for pixel; every file it refuses must carry a reason the reader's
// rules give for refusing, named in the case.
#include "BmpBuilder.h"
#include "ScratchFile.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

enum Outcome {
    ACCEPTED,
    REFUSED_COMPRESSION,    // biCompression is not BM_RGB (RLE or bit fields)
};

struct InteropCase {
    const char* name;
    int width;
    int height;
    const char* options;    // convert's options between input and output
    const char* output;     // the output's format prefix
    uint16_t bitCount;      // the depth convert is expected to choose
    Outcome outcome;
};

void PrintTo(const InteropCase& c, std::ostream* os) { *os << c.name; }

bool HaveConvert() {
    return std::system("convert -version > /dev/null 2>&1") == 0;
}

bool RunCommand(const std::string& command) {
    return std::system((command + " > /dev/null 2>&1").c_str()) == 0;
}

uint32_t U32At(const std::vector<BYTE>& b, size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (uint32_t(b[at + 3]) << 24);
}

// A P6 picture of smooth gradients plus noise, so that colour reduction
// gives many distinct indexes.
std::vector<BYTE> SourcePicture(int w, int h) {
    const std::string header = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
    std::vector<BYTE> ppm(header.begin(), header.end());
    std::mt19937 rng(static_cast<unsigned>(w * 100 + h));
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            ppm.push_back(static_cast<BYTE>(x * 255 / w + rng() % 32));
            ppm.push_back(static_cast<BYTE>(y * 255 / h + rng() % 32));
            ppm.push_back(static_cast<BYTE>(rng()));
        }
    }
    return ppm;
}

class Interop : public testing::TestWithParam<InteropCase> {};

TEST_P(Interop, AcceptedFilesMatchConvertsDecoding) {
    if (!HaveConvert()) GTEST_SKIP() << "ImageMagick's convert is not installed";
    const InteropCase& c = GetParam();
    const std::string source = ScratchFile("source.ppm");
    const std::string bmp = ScratchFile("file.bmp");
    const std::string rgb = ScratchFile("decoded.rgb");
    ASSERT_TRUE(WriteFileBytes(source, SourcePicture(c.width, c.height)));
    ASSERT_TRUE(RunCommand("convert " + source + " " + c.options + " " + c.output + ":" + bmp));

    const std::vector<BYTE> file = ReadFileBytes(bmp);
    ASSERT_GE(file.size(), 54u);
    const uint16_t bitCount = static_cast<uint16_t>(file[28] | (file[29] << 8));
    const uint32_t compression = U32At(file, 30);
    ASSERT_EQ(bitCount, c.bitCount) << "convert chose another depth";

    CImage image;
    const bool bLoaded = image.LoadBMP(bmp.c_str());
    std::vector<BYTE> body = BmpBody(file);
    CImage fromMemory;
    EXPECT_EQ(fromMemory.LoadBMPMemory(body.data(), U32At(file, 10), body.size()), bLoaded);

    if (c.outcome == REFUSED_COMPRESSION) {
        EXPECT_FALSE(bLoaded);
        EXPECT_NE(compression, CImage::BM_RGB) << "refused for another reason";
        return;
    }
    ASSERT_EQ(compression, CImage::BM_RGB);
    ASSERT_TRUE(bLoaded);
    ASSERT_TRUE(RunCommand("convert " + bmp + " -alpha off -depth 8 rgb:" + rgb));
    const std::vector<BYTE> decoded = ReadFileBytes(rgb);
    ASSERT_EQ(decoded.size(), size_t(3) * c.width * c.height);
    ASSERT_EQ(image.GetWidth(), static_cast<UINT>(c.width));
    ASSERT_EQ(image.GetHeight(), static_cast<UINT>(c.height));
    for (int y = 0; y < c.height; ++y) {
        for (int x = 0; x < c.width; ++x) {
            const BYTE* p = decoded.data() + 3 * (size_t(y) * c.width + x);   // top row first, r, g, b
            ASSERT_EQ(image.GetPixelRGB(x, y), RGBValue(p[0], p[1], p[2])) << "at " << x << ", " << y;
        }
    }
}

// A half-transparent picture: convert then writes 32-bit pixels.
const char* const kAlpha = "-alpha set -channel A -evaluate set 50% +channel";
const char* const kAlphaBmp3 = "-alpha set -channel A -evaluate set 50% +channel -define bmp3:alpha=true";

INSTANTIATE_TEST_SUITE_P(
    Convert, Interop,
    testing::Values(
        InteropCase{"OneBitOdd", 7, 5, "-colors 2 -type palette", "BMP3", 1, ACCEPTED},
        InteropCase{"OneBitEven", 8, 4, "-colors 2 -type palette", "BMP3", 1, ACCEPTED},
        InteropCase{"OneBitWide", 19, 3, "-colors 2 -type palette", "BMP3", 1, ACCEPTED},
        InteropCase{"FourBitOdd", 7, 5, "-colors 16 -type palette -compress none", "BMP3", 4, ACCEPTED},
        InteropCase{"FourBitEven", 10, 3, "-colors 16 -type palette -compress none", "BMP3", 4, ACCEPTED},
        InteropCase{"EightBitOdd", 9, 4, "-colors 200 -type palette -compress none", "BMP3", 8, ACCEPTED},
        InteropCase{"EightBitEven", 12, 6, "-colors 200 -type palette -compress none", "BMP3", 8, ACCEPTED},
        // convert run-length encodes 8-bit files unless told not to.
        InteropCase{"EightBitRle", 9, 4, "-colors 200 -type palette", "BMP3", 8, REFUSED_COMPRESSION},
        InteropCase{"TwentyFourOdd", 7, 5, "-type truecolor", "BMP3", 24, ACCEPTED},
        InteropCase{"TwentyFourEven", 8, 4, "-type truecolor", "BMP3", 24, ACCEPTED},
        InteropCase{"TwentyFourWidthTwo", 2, 3, "-type truecolor", "BMP3", 24, ACCEPTED},
        // The newest header form: 124 bytes, uncompressed 24-bit rows.
        InteropCase{"TwentyFourLongHeader", 9, 4, "-type truecolor", "BMP", 24, ACCEPTED},
        InteropCase{"ThirtyTwoOdd", 7, 5, kAlphaBmp3, "BMP3", 32, ACCEPTED},
        InteropCase{"ThirtyTwoEven", 8, 3, kAlphaBmp3, "BMP3", 32, ACCEPTED},
        // 32 bits with alpha in the newer headers and 16-bit 5-6-5 colour
        // come with bit-field masks (compression 3).
        InteropCase{"ThirtyTwoBitFields", 7, 5, kAlpha, "BMP", 32, REFUSED_COMPRESSION},
        InteropCase{"SixteenBitFields", 9, 4, "-define bmp:subtype=RGB565", "BMP", 16, REFUSED_COMPRESSION}),
    [](const testing::TestParamInfo<InteropCase>& info) { return info.param.name; });

}  // namespace
