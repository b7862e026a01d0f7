// imagetool's whole read path (ReadPictureBytes: the sniffer, the format's
// decoder, the bands) on every truncation of a small file of each format it
// reads, made by ImageMagick's convert: each cut is refused wherever the
// format can tell, a cut that reads gives the complete file's pixels, and
// two runs (over differently poisoned heaps) always agree.
#include "BmpBuilder.h"
#include "ScratchFile.h"
#include "TestSupport.h"
#include "ToolFiles.h"

#include <Image.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

bool Shell(const std::string& command) { return std::system((command + " > /dev/null 2>&1").c_str()) == 0; }

struct Outcome {
    bool ok = false;
    std::string why;
    std::vector<BYTE> pixels;
};

// Leaves freed blocks of the sizes the read allocates filled with `value`,
// which a read of uninitialised memory would then show.
void PoisonHeap(size_t fileBytes, unsigned char value) {
    for (size_t n : {fileBytes, size_t(12 * 9 * 3), size_t(12 * 9 * 4), size_t(12 * 4 * 9), size_t(4096),
                     size_t(65536)}) {
        void* p = std::malloc(n);
        std::memset(p, value, n);
        std::free(p);
    }
}

Outcome Read(const std::vector<BYTE>& bytes, unsigned char poison) {
    PoisonHeap(bytes.size(), poison);
    Outcome o;
    CImage image;
    std::string warning;
    o.ok = ReadPictureBytes(bytes.data(), bytes.size(), &image, nullptr, &warning, &o.why);
    if (o.ok) o.pixels.assign(image.GetData(), image.GetData() + image.GetDataSize());
    EXPECT_EQ(o.ok, image.IsCreated());
    return o;
}

struct FormatCase {
    const char* name;
    const char* extension;
    const char* options;    // prefixed to convert's output name
    // Cuts of up to this many bytes off the end that the format cannot
    // tell (GIF's trailer; ASCII PNM's last line end, and its last number's
    // digits) may read: as the complete file, or with a shorter last number
    // in the last pixel (bLastNumber).
    size_t tail;
    bool bLastNumber;
};

// The pixels but the file's last (bottom right, first in storage), zeroed.
std::vector<BYTE> ButLastPixel(std::vector<BYTE> pixels) {
    std::fill(pixels.begin() + 11 * 3, pixels.begin() + 12 * 3, 0);
    return pixels;
}

class TruncatedInput : public testing::TestWithParam<FormatCase> {};

TEST_P(TruncatedInput, EveryCutIsRefusedOrReadsAsTheWholeFileTheSameEachTime) {
    const FormatCase& c = GetParam();
    if (!Shell("convert -version")) GTEST_SKIP() << "ImageMagick's convert is not installed";
    const std::string bmp = ScratchFile("in.bmp"), file = ScratchFile(std::string("in.") + c.extension);
    CImage picture;
    ASSERT_TRUE(picture.Create(12, 9, CImage::s_formatRGB));
    for (int y = 0; y < 9; ++y)
        for (int x = 0; x < 12; ++x) picture.SetPixelRGB(x, y, RGBValue(x * 20, y * 25, (x < 6) ? 40 : 200));
    ASSERT_TRUE(picture.SaveBMP(bmp.c_str()));
    ASSERT_TRUE(Shell("convert " + bmp + " " + c.options + file));
    const std::vector<BYTE> bytes = ReadFileBytes(file);
    ASSERT_GT(bytes.size(), c.tail);

    const Outcome whole = Read(bytes, 0x00);
    ASSERT_TRUE(whole.ok) << whole.why;
    EXPECT_EQ(whole.pixels, Read(bytes, 0xFF).pixels);
    size_t longestRead = 0;     // the longest cut that read
    bool bAnyRead = false;
    for (size_t n = 0; n < bytes.size(); ++n) {
        const std::vector<BYTE> cut(bytes.begin(), bytes.begin() + n);
        const Outcome a = Read(cut, 0xA5), b = Read(cut, 0x5A);
        ASSERT_EQ(a.ok, b.ok) << n << " bytes";
        EXPECT_EQ(a.why, b.why) << n << " bytes";
        if (!a.ok) {
            EXPECT_FALSE(a.why.empty()) << n << " bytes";
            continue;
        }
        bAnyRead = true;
        longestRead = n;
        EXPECT_EQ(a.pixels, b.pixels) << n << " bytes";
        if (c.bLastNumber)
            EXPECT_EQ(ButLastPixel(a.pixels), ButLastPixel(whole.pixels)) << n << " bytes";
        else
            EXPECT_EQ(a.pixels, whole.pixels) << n << " bytes";
        EXPECT_GE(n + c.tail, bytes.size()) << "a cut to " << n << " of " << bytes.size() << " bytes reads";
    }
    if (bAnyRead) {
        EXPECT_GE(longestRead + c.tail, bytes.size());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Formats, TruncatedInput,
    testing::Values(FormatCase{"Bmp", "bmp", "BMP3:", 0, false}, FormatCase{"Png", "png", "PNG24:", 0, false},
                    FormatCase{"Jpeg", "jpg", "", 0, false}, FormatCase{"Gif", "gif", "", 1, false},
                    FormatCase{"Tiff", "tif", "", 0, false}, FormatCase{"Ppm", "ppm", "", 0, false},
                    // convert ends each sample with a space, each row with a line end.
                    FormatCase{"PpmAscii", "ppm", "-compress none ", 4, true},
                    FormatCase{"Pgm", "pgm", "", 0, false},
                    FormatCase{"PgmAscii", "pgm", "-compress none ", 4, true},
                    FormatCase{"Pbm", "pbm", "", 0, false},
                    FormatCase{"PbmAscii", "pbm", "-compress none ", 2, false},
                    FormatCase{"Tga", "tga", "", 0, false}, FormatCase{"TgaRle", "tga", "-compress RLE ", 0, false},
                    FormatCase{"Psd", "psd", "", 0, false}, FormatCase{"PsdRaw", "psd", "-compress none ", 0, false}),
    [](const testing::TestParamInfo<FormatCase>& info) { return std::string(info.param.name); });

}  // namespace
