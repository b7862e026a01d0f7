// The any-BMP reader against two other decoders: files written by
// ImageMagick's convert and by Pillow from a picture of ours, and files of
// the rarer variants built byte by byte here (top-down rows, OS/2 headers,
// RLE4 and RLE8 with deltas and absolute runs, 5-5-5 words, a wrong bfSize).
// Each file must decode to exactly the pixels that the named decoders give.
// Pillow widens 5- and 6-bit channels by v * 255 / 31 (or 63) truncated, up
// to one unit below bit replication, so 16-bit files are checked against
// convert only.
#include "AnyBmpBuilder.h"
#include "BmpBuilder.h"
#include "ScratchFile.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

enum Refs { CONVERT = 1, PILLOW = 2, BOTH = 3 };

const char* const kPython = "/usr/bin/python3";

bool RunCommand(const std::string& command) {
    return std::system((command + " > /dev/null 2>&1").c_str()) == 0;
}

bool HaveConvert() { return RunCommand("convert -version"); }
bool HavePillow() { return RunCommand(std::string(kPython) + " -c 'import PIL.Image'"); }

std::string SkipReason(int refs) {
    if ((refs & CONVERT) && !HaveConvert()) return "ImageMagick's convert is not installed";
    if ((refs & PILLOW) && !HavePillow()) return "Pillow (python3-pil) is not installed";
    return "";
}

// r, g, b bytes, top row first, as the decoder gives them; empty on failure.
std::vector<BYTE> DecodeWith(Refs ref, const std::string& bmp) {
    const std::string out = bmp + (ref == CONVERT ? ".convert.rgb" : ".pillow.rgb");
    const std::string command =
        ref == CONVERT ? "convert " + bmp + " -alpha off -depth 8 rgb:" + out
                       : std::string(kPython) +
                             " -c 'import sys; from PIL import Image; "
                             "open(sys.argv[2], \"wb\").write(Image.open(sys.argv[1]).convert(\"RGB\").tobytes())' " +
                             bmp + " " + out;
    if (!RunCommand(command)) return {};
    return ReadFileBytes(out);
}

// Loads the file both ways and compares with every reference decoder named.
void ExpectDecodersAgree(const std::string& bmp, int refs) {
    const std::vector<BYTE> file = ReadFileBytes(bmp);
    CImage image;
    ASSERT_TRUE(image.LoadAnyBMP(bmp.c_str())) << CImage::AnyBMPRefusal(file.data(), file.size());
    CImage fromMemory;
    ASSERT_TRUE(fromMemory.LoadAnyBMPMemory(file.data(), file.size()));
    ASSERT_EQ(image.GetDataSize(), fromMemory.GetDataSize());
    EXPECT_EQ(0, std::memcmp(image.GetData(), fromMemory.GetData(), image.GetDataSize()));
    const UINT w = image.GetWidth(), h = image.GetHeight();
    for (Refs ref : {CONVERT, PILLOW}) {
        if (!(refs & ref)) continue;
        const char* name = ref == CONVERT ? "convert" : "Pillow";
        const std::vector<BYTE> rgb = DecodeWith(ref, bmp);
        ASSERT_EQ(rgb.size(), size_t(3) * w * h) << name << " did not decode " << bmp;
        for (UINT y = 0; y < h; ++y)
            for (UINT x = 0; x < w; ++x) {
                const BYTE* p = rgb.data() + 3 * (size_t(y) * w + x);
                ASSERT_EQ(image.GetPixelRGB(x, y), RGBValue(p[0], p[1], p[2]))
                    << name << " at " << x << ", " << y;
            }
    }
}

// A P6 picture of gradients and noise, so that colour reduction keeps many colours.
std::vector<BYTE> SourcePicture(int w, int h) {
    const std::string header = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
    std::vector<BYTE> ppm(header.begin(), header.end());
    std::mt19937 rng(static_cast<unsigned>(w * 31 + h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            ppm.push_back(static_cast<BYTE>(x * 255 / w + rng() % 24));
            ppm.push_back(static_cast<BYTE>(y * 255 / h + rng() % 24));
            ppm.push_back(static_cast<BYTE>(rng()));
        }
    return ppm;
}

// A test over a table of cases, each with a name and the tools it runs
// (Needs(c)); skipped when one of them is not installed.
template <class Case>
class ReferenceTest : public testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        const std::string skip = SkipReason(Needs(this->GetParam()));
        if (!skip.empty()) GTEST_SKIP() << skip;
    }
};

template <class Case>
std::string CaseName(const testing::TestParamInfo<Case>& info) {
    return info.param.name;
}

uint32_t U32At(const std::vector<BYTE>& b, size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (uint32_t(b[at + 3]) << 24);
}

// ---------------------------------------------------------------------------
// Files the encoders write
// ---------------------------------------------------------------------------

struct EncoderCase {
    const char* name;
    Refs writer;            // CONVERT: options and format prefix; PILLOW: a Python expression
    const char* options;    // for Pillow: the image to save, from "im" (the source, RGB)
    const char* format;
    uint32_t headerSize;    // what the writer is expected to choose
    uint16_t bitCount;
    uint32_t compression;
    int refs;
};

void PrintTo(const EncoderCase& c, std::ostream* os) { *os << c.name; }
int Needs(const EncoderCase& c) { return c.refs | c.writer; }

class EncoderFiles : public ReferenceTest<EncoderCase> {};

TEST_P(EncoderFiles, DecodeAsTheReferenceDecodersDo) {
    const EncoderCase& c = GetParam();
    for (const auto& size : {std::pair<int, int>(9, 5), std::pair<int, int>(16, 3), std::pair<int, int>(3, 7)}) {
        SCOPED_TRACE(std::to_string(size.first) + " x " + std::to_string(size.second));
        const std::string source = ScratchFile("source.ppm");
        const std::string bmp = ScratchFile("file.bmp");
        ASSERT_TRUE(WriteFileBytes(source, SourcePicture(size.first, size.second)));
        const std::string command =
            c.writer == CONVERT
                ? "convert " + source + " " + c.options + " " + c.format + ":" + bmp
                : std::string(kPython) + " -c 'import sys; from PIL import Image; im = Image.open(sys.argv[1]).convert(\"RGB\"); (" +
                      c.options + ").save(sys.argv[2], \"BMP\")' " + source + " " + bmp;
        ASSERT_TRUE(RunCommand(command)) << command;
        const std::vector<BYTE> file = ReadFileBytes(bmp);
        ASSERT_GE(file.size(), 30u);
        ASSERT_EQ(U32At(file, 14), c.headerSize) << "the writer chose another header";
        const uint16_t bits = static_cast<uint16_t>(c.headerSize == 12 ? file[24] | (file[25] << 8)
                                                                       : file[28] | (file[29] << 8));
        ASSERT_EQ(bits, c.bitCount) << "the writer chose another depth";
        if (c.headerSize != 12) {
            ASSERT_EQ(U32At(file, 30), c.compression) << "the writer chose another compression";
        }
        ExpectDecodersAgree(bmp, c.refs);
    }
}

const char* const kAlpha = "-alpha set -channel A -evaluate set 50% +channel";

INSTANTIATE_TEST_SUITE_P(
    Writers, EncoderFiles,
    testing::Values(
        EncoderCase{"ConvertRle8", CONVERT, "-colors 200 -type palette", "BMP3", 40, 8, 1, BOTH},
        EncoderCase{"ConvertRle8V5", CONVERT, "-colors 60 -type palette", "BMP", 124, 8, 1, BOTH},
        EncoderCase{"ConvertOneBit", CONVERT, "-colors 2 -type palette", "BMP3", 40, 1, 0, BOTH},
        EncoderCase{"ConvertOneBitV4", CONVERT, "-type bilevel", "BMP", 108, 1, 0, BOTH},
        EncoderCase{"ConvertFourBit", CONVERT, "-colors 16 -type palette -compress none", "BMP3", 40, 4, 0, BOTH},
        EncoderCase{"ConvertEightBit", CONVERT, "-colors 200 -type palette -compress none", "BMP3", 40, 8, 0, BOTH},
        EncoderCase{"ConvertOs2FourBit", CONVERT, "-colors 16 -type palette", "BMP2", 12, 4, 0, BOTH},
        EncoderCase{"ConvertOs2EightBit", CONVERT, "-colors 200 -type palette", "BMP2", 12, 8, 0, BOTH},
        EncoderCase{"ConvertOs2TrueColour", CONVERT, "-type truecolor", "BMP2", 12, 24, 0, BOTH},
        EncoderCase{"ConvertTrueColourV5", CONVERT, "-type truecolor", "BMP", 124, 24, 0, BOTH},
        EncoderCase{"ConvertAlphaBitFields", CONVERT, kAlpha, "BMP", 124, 32, 3, BOTH},
        EncoderCase{"ConvertAlphaPlain", CONVERT, "-alpha set -channel A -evaluate set 50% +channel -define bmp3:alpha=true",
                    "BMP3", 40, 32, 0, BOTH},
        EncoderCase{"ConvertRgb555", CONVERT, "-define bmp:subtype=RGB555", "BMP", 124, 16, 3, CONVERT},
        EncoderCase{"ConvertRgb565", CONVERT, "-define bmp:subtype=RGB565", "BMP", 124, 16, 3, CONVERT},
        EncoderCase{"PillowOneBit", PILLOW, "im.convert(\"1\")", "", 40, 1, 0, BOTH},
        EncoderCase{"PillowGrey", PILLOW, "im.convert(\"L\")", "", 40, 8, 0, BOTH},
        EncoderCase{"PillowPalette", PILLOW, "im.quantize(37)", "", 40, 8, 0, BOTH},
        EncoderCase{"PillowTrueColour", PILLOW, "im", "", 40, 24, 0, BOTH},
        EncoderCase{"PillowAlpha", PILLOW, "im.convert(\"RGBA\")", "", 40, 32, 0, BOTH}),
    CaseName<EncoderCase>);

// ---------------------------------------------------------------------------
// Variants built here
// ---------------------------------------------------------------------------

std::vector<RGBValue> Palette(size_t n) {
    std::vector<RGBValue> p;
    for (size_t i = 0; i < n; ++i) p.push_back(RGBValue((i * 53 + 7) & 0xFF, (i * 97 + 40) & 0xFF, (i * 29 + 200) & 0xFF));
    return p;
}

std::vector<uint32_t> Codes(size_t n, uint32_t modulo, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint32_t> v(n);
    for (uint32_t& c : v) c = static_cast<uint32_t>(rng() % modulo);
    return v;
}

AnyBmpRecipe Uncompressed(uint32_t headerSize, int w, int h, uint16_t bits, size_t colours) {
    AnyBmpRecipe r;
    r.headerSize = headerSize;
    r.width = w;
    r.height = h;
    r.bitCount = bits;
    r.palette = Palette(colours);
    const uint32_t modulo = colours ? static_cast<uint32_t>(colours) : bits == 16 ? 0x8000u : 0x1000000u;
    r.data = PackBmpRows(Codes(size_t(w) * (h < 0 ? -h : h), modulo, w * 7 + bits), w, h < 0 ? -h : h, bits);
    return r;
}

// 6 x 4, palette of 4: runs, an odd absolute run, a delta over the rest of
// a row and the start of the next, early ends of line.
AnyBmpRecipe Rle8() {
    AnyBmpRecipe r;
    r.width = 6;
    r.height = 4;
    r.bitCount = 8;
    r.compression = 1;
    r.palette = Palette(4);
    r.data = {3, 1, 0, 3, 2, 3, 2, 0,   // row 0: 1 1 1, absolute 2 3 2 (padded)
              0, 0,                     // end of line
              2, 2, 0, 2, 2, 1,         // row 1: 2 2, delta right 2 up 1
              2, 3, 0, 0,               // row 2 from x 4: 3 3, end of line
              0, 2, 1, 0, 4, 1, 0, 0,   // row 3: delta right 1, 1 1 1 1, end of line
              0, 1};                    // end of bitmap
    return r;
}

// 7 x 3 RLE4: alternating nibbles, an absolute run of 5 nibbles, a delta.
// Without the delta and with an even absolute run for Pillow, which loses
// the last nibble of odd runs and whose delta takes two bytes too many.
AnyBmpRecipe Rle4(bool bDelta) {
    AnyBmpRecipe r;
    r.width = 7;
    r.height = 3;
    r.bitCount = 4;
    r.compression = 2;
    r.palette = Palette(16);
    r.height = bDelta ? 3 : 2;
    r.data = {5, 0x12, 0, 0,                    // row 0: 1 2 1 2 1
              0, 5, 0x34, 0x56, 0x70, 0,        // row 1: absolute 3 4 5 6 7
              2, 0xFF, 0, 0,                    // 15 15, end of line
              0, 2, 3, 0, 4, 0x9A, 0, 0,        // row 2: delta right 3, 9 10 9 10
              0, 1};
    if (!bDelta) r.data = {5, 0x12, 0, 0, 0, 4, 0x34, 0x56, 3, 0xFF, 0, 0, 0, 1};
    return r;
}

struct VariantCase {
    const char* name;
    AnyBmpRecipe recipe;
    int refs;
};

void PrintTo(const VariantCase& c, std::ostream* os) { *os << c.name; }
int Needs(const VariantCase& c) { return c.refs; }

class Variants : public ReferenceTest<VariantCase> {};

TEST_P(Variants, DecodeAsTheReferenceDecodersDo) {
    const VariantCase& c = GetParam();
    const std::string bmp = ScratchFile("file.bmp");
    ASSERT_TRUE(WriteFileBytes(bmp, BuildAnyBmp(c.recipe)));
    ExpectDecodersAgree(bmp, c.refs);
}

AnyBmpRecipe With(AnyBmpRecipe r, int64_t fileSize, int64_t clrUsed = -1) {
    r.fileSize = fileSize;
    r.clrUsed = clrUsed;
    return r;
}

AnyBmpRecipe BitFields(uint32_t headerSize, int w, int h, uint16_t bits, std::vector<uint32_t> masks) {
    AnyBmpRecipe r = Uncompressed(headerSize, w, h, bits, 0);
    r.compression = 3;
    r.masks = masks;
    if (bits == 32) r.data = PackBmpRows(Codes(size_t(w) * h, 0xFFFFFFFFu, 5), w, h, 32);
    if (bits == 16) r.data = PackBmpRows(Codes(size_t(w) * h, 0x10000u, 6), w, h, 16);
    return r;
}

INSTANTIATE_TEST_SUITE_P(
    Built, Variants,
    testing::Values(
        VariantCase{"TopDown24", Uncompressed(40, 7, -5, 24, 0), BOTH},
        VariantCase{"TopDown8", Uncompressed(40, 5, -3, 8, 200), BOTH},
        VariantCase{"TopDown32", Uncompressed(40, 3, -4, 32, 0), BOTH},
        VariantCase{"TopDown1", Uncompressed(40, 11, -3, 1, 2), BOTH},
        // convert takes 3-byte palette entries after this header; Pillow four.
        VariantCase{"Os2Long8", Uncompressed(64, 6, 3, 8, 256), PILLOW},
        VariantCase{"Os2Long24", Uncompressed(64, 5, 4, 24, 0), BOTH},
        VariantCase{"Os2Core1", Uncompressed(12, 13, 2, 1, 2), BOTH},
        VariantCase{"V4Header24", Uncompressed(108, 5, 3, 24, 0), BOTH},
        VariantCase{"V5Header4", Uncompressed(124, 5, 3, 4, 16), BOTH},
        VariantCase{"Direct555", Uncompressed(40, 32, 3, 16, 0), CONVERT},
        VariantCase{"BitFields32AfterHeader", BitFields(40, 5, 3, 32, {0xFF0000, 0xFF00, 0xFF}), BOTH},
        VariantCase{"BitFields32ReversedV4", BitFields(108, 5, 3, 32, {0xFF, 0xFF00, 0xFF0000}), CONVERT},
        VariantCase{"BitFields565AfterHeader", BitFields(40, 9, 2, 16, {0xF800, 0x7E0, 0x1F}), CONVERT},
        // Pillow's delta reads past its two bytes and its absolute runs do
        // not stop at the right edge: RLE files with those go to convert.
        VariantCase{"Rle8", Rle8(), CONVERT},
        VariantCase{"Rle8HeaderV5", [] { AnyBmpRecipe r = Rle8(); r.headerSize = 124; return r; }(), CONVERT},
        VariantCase{"Rle4", Rle4(true), CONVERT},
        VariantCase{"Rle4NoDelta", Rle4(false), BOTH},
        // convert refuses a bfSize that differs from the file's length.
        VariantCase{"FileSizeZero", With(Uncompressed(40, 5, 3, 24, 0), 0), PILLOW},
        VariantCase{"FileSizeTooLarge", With(Uncompressed(40, 5, 3, 8, 100), 100000), PILLOW},
        VariantCase{"FullPaletteFromZero", With(Uncompressed(40, 6, 2, 4, 16), -1, 0), BOTH},
        VariantCase{"EightBitClrUsedZero", With(Uncompressed(40, 6, 2, 8, 256), -1, 0), BOTH}),
    CaseName<VariantCase>);

}  // namespace
