// The any-BMP reader on files built here: run-length semantics pixel by
// pixel, bit-field widening, the reasons for refusals, and the safety
// properties (no read past the bytes, a refused file leaves the image as it
// was, FIFOs and folders refused at once).
#include "AnyBmpBuilder.h"
#include "BmpBuilder.h"
#include "codec/ImagePackedBits.h"
#include "io/ImageBmpAny.h"
#include "ScratchFile.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

using imagelib_detail::ExpandCode;

namespace {

std::vector<RGBValue> Palette(size_t n) {
    std::vector<RGBValue> p;
    for (size_t i = 0; i < n; ++i) p.push_back(RGBValue(i * 16 + 1, 255 - i * 16, i * 7 + 3));
    return p;
}

AnyBmpRecipe Rle(uint16_t bits, int w, int h, std::vector<BYTE> stream) {
    AnyBmpRecipe r;
    r.width = w;
    r.height = h;
    r.bitCount = bits;
    r.compression = bits == 8 ? 1 : 2;
    r.palette = Palette(16);
    r.data = std::move(stream);
    return r;
}

// The palette indexes of the decoded picture, top row first, one digit or
// letter per pixel ('?' for a colour outside the palette).
std::string Indexes(CImage& image, const std::vector<RGBValue>& palette) {
    std::string s;
    for (UINT y = 0; y < image.GetHeight(); ++y) {
        if (y) s += '/';
        for (UINT x = 0; x < image.GetWidth(); ++x) {
            char c = '?';
            for (size_t i = 0; i < palette.size(); ++i)
                if (image.GetPixelRGB(x, y) == palette[i]) c = "0123456789abcdef"[i];
            s += c;
        }
    }
    return s;
}

struct RleCase {
    const char* name;
    AnyBmpRecipe recipe;
    const char* expected;   // indexes, top row first
};

void PrintTo(const RleCase& c, std::ostream* os) { *os << c.name; }

class RunLength : public testing::TestWithParam<RleCase> {};

TEST_P(RunLength, SetsThePixelsTheStreamNames) {
    const RleCase& c = GetParam();
    const std::vector<BYTE> file = BuildAnyBmp(c.recipe);
    CImage image;
    ASSERT_TRUE(image.LoadAnyBMPMemory(file.data(), file.size())) << CImage::AnyBMPRefusal(file.data(), file.size());
    EXPECT_EQ(Indexes(image, c.recipe.palette), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Streams, RunLength,
    testing::Values(
        // Bottom row first: the last group of the expectation is the stream's first row.
        RleCase{"EncodedAndEndOfLine", Rle(8, 4, 2, {4, 3, 0, 0, 2, 5, 2, 6, 0, 0, 0, 1}), "5566/3333"},
        RleCase{"EarlyEndOfLineLeavesEntryZero", Rle(8, 4, 2, {1, 3, 0, 0, 3, 5, 0, 0, 0, 1}), "5550/3000"},
        RleCase{"EarlyEndOfBitmap", Rle(8, 3, 3, {3, 7, 0, 0, 1, 2, 0, 1}), "000/200/777"},
        RleCase{"DeltaSkipsToEntryZero", Rle(8, 4, 3, {1, 4, 0, 2, 2, 1, 1, 9, 0, 0, 4, 8, 0, 1}), "8888/0009/4000"},
        RleCase{"AbsoluteOddRunPadded", Rle(8, 4, 1, {0, 3, 1, 2, 3, 0, 1, 4, 0, 1}), "1234"},
        RleCase{"RunsCutAtTheRightEdge", Rle(8, 3, 2, {9, 1, 0, 0, 0, 5, 2, 3, 4, 5, 6, 0, 0, 1}), "234/111"},
        RleCase{"Rle4Nibbles", Rle(4, 5, 1, {5, 0xAB, 0, 1}), "ababa"},
        RleCase{"Rle4AbsoluteOdd", Rle(4, 5, 2, {0, 3, 0x12, 0x30, 2, 0xCC, 0, 0, 0, 5, 0x45, 0x67, 0x80, 0, 0, 1}),
                "45678/123cc"},
        RleCase{"TopDownStream", [] { AnyBmpRecipe r = Rle(8, 2, 2, {2, 1, 0, 0, 2, 2, 0, 1}); r.height = -2; return r; }(),
                "11/22"},
        RleCase{"StreamWithoutEndOfBitmap", Rle(8, 2, 2, {2, 1, 0, 0, 2, 2, 0, 0}), "22/11"},
        // Indexes past a palette of biClrUsed 3 are drawn with entry 0.
        RleCase{"IndexPastThePalette", [] { AnyBmpRecipe r = Rle(8, 4, 1, {1, 2, 1, 3, 1, 200, 1, 1, 0, 1}); r.palette.resize(3); return r; }(),
                "2001"}),
    [](const testing::TestParamInfo<RleCase>& info) { return info.param.name; });

TEST(AnyBmpBitFields, CodesWidenByReplicationOrKeepTheirTopBits) {
    struct Case { DWORD code; unsigned width; unsigned expected; };
    for (const Case& c : {Case{1, 1, 255}, Case{0, 1, 0}, Case{5, 3, 0xB6}, Case{4, 5, 33}, Case{31, 5, 255},
                          Case{17, 6, 69}, Case{0x8, 4, 0x88}, Case{0xAB, 8, 0xAB}, Case{0x3FF, 10, 255},
                          Case{0x203, 10, 0x80}, Case{0xFFFFFFFFu, 32, 255}, Case{7, 0, 0}})
        EXPECT_EQ(ExpandCode(c.code, c.width), c.expected) << c.code << " of " << c.width << " bits";
}

TEST(AnyBmpBitFields, AnyMasksSplitTheWord) {
    // 16-bit 4-4-4 with the top nibble ignored, and 32-bit 10-10-10.
    AnyBmpRecipe r;
    r.width = 2;
    r.height = 1;
    r.bitCount = 16;
    r.compression = 3;
    r.masks = {0x0F00, 0x00F0, 0x000F};
    r.data = PackBmpRows({0xF8A1, 0x0F00}, 2, 1, 16);
    std::vector<BYTE> file = BuildAnyBmp(r);
    CImage image;
    ASSERT_TRUE(image.LoadAnyBMPMemory(file.data(), file.size()));
    EXPECT_EQ(image.GetPixelRGB(0, 0), RGBValue(0x88, 0xAA, 0x11));
    EXPECT_EQ(image.GetPixelRGB(1, 0), RGBValue(0xFF, 0, 0));

    r.headerSize = 124;
    r.bitCount = 32;
    r.masks = {0x3FF00000, 0x000FFC00, 0x000003FF, 0xC0000000};
    r.data = PackBmpRows({(0x3FFu << 20) | (0x200u << 10) | 0x0FFu | 0xC0000000u}, 1, 1, 32);
    r.width = 1;
    file = BuildAnyBmp(r);
    CImage wide;
    ASSERT_TRUE(wide.LoadAnyBMPMemory(file.data(), file.size()));
    EXPECT_EQ(wide.GetPixelRGB(0, 0), RGBValue(255, 0x80, 0x3F));
}

// ---------------------------------------------------------------------------
// Refusals
// ---------------------------------------------------------------------------

AnyBmpRecipe Plain(int w, int h, uint16_t bits) {
    AnyBmpRecipe r;
    r.width = w;
    r.height = h;
    r.bitCount = bits;
    if (bits <= 8) r.palette = Palette(size_t(1) << bits);
    r.data = PackBmpRows(std::vector<uint32_t>(size_t(w) * (h < 0 ? -h : h), 1), w, h < 0 ? -h : h, bits);
    return r;
}

struct RefusalCase {
    const char* name;
    std::vector<BYTE> file;
    const char* reason;
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

template <class F>
std::vector<BYTE> Built(AnyBmpRecipe r, F change) {
    change(r);
    std::vector<BYTE> file = BuildAnyBmp(r);
    return file;
}

class Refusals : public testing::TestWithParam<RefusalCase> {};

TEST_P(Refusals, SayWhyAndLeaveTheImageAsItWas) {
    const RefusalCase& c = GetParam();
    EXPECT_STREQ(CImage::AnyBMPRefusal(c.file.data(), c.file.size()), c.reason);
    CImage fresh;
    EXPECT_FALSE(fresh.LoadAnyBMPMemory(c.file.data(), c.file.size()));
    EXPECT_FALSE(fresh.IsCreated());
    EXPECT_EQ(fresh.GetWidth(), 0u);
    EXPECT_EQ(fresh.GetHeight(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Files, Refusals,
    testing::Values(
        RefusalCase{"Empty", {}, "not a BMP file"},
        RefusalCase{"Png", {0x89, 'P', 'N', 'G', 13, 10, 26, 10}, "not a BMP file"},
        RefusalCase{"Jpeg", Built(Plain(2, 2, 24), [](AnyBmpRecipe& r) { r.compression = 4; }),
                    "unsupported BMP compression 4"},
        RefusalCase{"TwoBits", Built(Plain(2, 2, 2), [](AnyBmpRecipe&) {}), "unsupported BMP depth 2"},
        RefusalCase{"Os2Huffman", Built(Plain(8, 2, 1), [](AnyBmpRecipe& r) { r.headerSize = 64; r.compression = 3; }),
                    "unsupported BMP compression 3"},
        RefusalCase{"HeaderSize8", Built(Plain(2, 2, 24), [](AnyBmpRecipe& r) { r.headerSize = 8; }),
                    "unsupported BMP header size 8"},
        RefusalCase{"NegativeWidth", Built(Plain(2, 2, 24), [](AnyBmpRecipe& r) { r.width = -2; }), "bad BMP width -2"},
        RefusalCase{"Rle8WithFourBits", Built(Plain(2, 2, 4), [](AnyBmpRecipe& r) { r.compression = 1; }),
                    "bad BMP header: RLE8 with 4 bits per pixel"},
        RefusalCase{"BitFields24", Built(Plain(2, 2, 24), [](AnyBmpRecipe& r) { r.compression = 3; r.masks = {1, 2, 4}; }),
                    "unsupported BMP depth 24 with bit fields"},
        RefusalCase{"OffsetInsideHeader", Built(Plain(2, 2, 24), [](AnyBmpRecipe& r) { r.offBits = 20; }),
                    "bad BMP pixel data offset 20"},
        RefusalCase{"RowsPastTheEnd", Built(Plain(3, 3, 24), [](AnyBmpRecipe& r) { r.data.resize(r.data.size() - 4); }),
                    "truncated"},
        RefusalCase{"HugeRows", Built(Plain(1, 1, 32), [](AnyBmpRecipe& r) { r.width = 0x7FFFFFFF; r.height = 0x7FFFFFFF; }),
                    "truncated"},
        RefusalCase{"HugeRunLengthImage", BuildAnyBmp(Rle(8, 30000, 30000, {0, 1})),
                    "compressed data too short for a 30000 x 30000 image"},
        RefusalCase{"StreamEndsInsideAbsoluteRun", BuildAnyBmp(Rle(8, 4, 1, {0, 4, 1, 2})), "truncated"},
        RefusalCase{"StreamEndsBeforeTheLastRow", BuildAnyBmp(Rle(8, 2, 3, {2, 1, 0, 0})), "truncated"},
        RefusalCase{"PalettePastTheEnd", Built(Plain(1, 1, 8), [](AnyBmpRecipe& r) { r.data.clear(); r.offBits = 0; r.palette.resize(3); r.clrUsed = 200; }),
                    "truncated"}),
    [](const testing::TestParamInfo<RefusalCase>& info) { return info.param.name; });

// The process-wide pixel limit, set for one test and put back after it.
class PixelLimit {
public:
    explicit PixelLimit(unsigned long long n) : m_old(CImage::GetMaxDecodedPixels()) { CImage::SetMaxDecodedPixels(n); }
    ~PixelLimit() { CImage::SetMaxDecodedPixels(m_old); }
    PixelLimit(const PixelLimit&) = delete;
    PixelLimit& operator=(const PixelLimit&) = delete;

private:
    unsigned long long m_old;
};

// A valid stream of h end-of-line codes, padded with zeros to pad bytes.
std::vector<BYTE> BlankStream(size_t h, size_t pad) {
    std::vector<BYTE> s;
    for (size_t y = 0; y < h; ++y) s.insert(s.end(), {0, 0});
    s.insert(s.end(), {0, 1});
    if (s.size() < pad) s.resize(pad, 0);
    return s;
}

TEST(AnyBmpPixelLimit, RunLengthPicturesAboveTheLimitAreRefusedBeforeDecoding) {
    // 391 KB of stream for 20000 x 20000: within 1024 pixels per byte, so
    // only the limit stops a 1.2 GB picture. The small files are refused or
    // read by their pixel count alone; uncompressed rows are bounded by the
    // file and read whatever the limit.
    const std::vector<BYTE> huge = BuildAnyBmp(Rle(8, 20000, 20000, BlankStream(20000, 390625)));
    const std::vector<BYTE> rle8 = BuildAnyBmp(Rle(8, 64, 64, BlankStream(64, 0)));
    const std::vector<BYTE> rle4 = BuildAnyBmp(Rle(4, 50, 40, BlankStream(40, 0)));
    const std::vector<BYTE> plain = BuildAnyBmp(Plain(64, 64, 24));
    const unsigned long long kDefault = 1ull << 28;
    const struct {
        const char* name;
        const std::vector<BYTE>& file;
        unsigned long long limit;
        const char* reason;         // null: read
    } kCases[] = {
        {"huge at the default", huge, kDefault, "image too large (20000 x 20000; the limit is 268435456 pixels)"},
        {"rle8 one pixel over", rle8, 4095, "image too large (64 x 64; the limit is 4095 pixels)"},
        {"rle8 at the limit", rle8, 4096, nullptr},
        {"rle8 without limit", rle8, 0, nullptr},
        {"rle4 one pixel over", rle4, 1999, "image too large (50 x 40; the limit is 1999 pixels)"},
        {"rle4 without limit", rle4, 0, nullptr},
        {"uncompressed over", plain, 100, nullptr},
    };
    EXPECT_EQ(CImage::GetMaxDecodedPixels(), kDefault);
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        PixelLimit limit(c.limit);
        const char* why = CImage::AnyBMPRefusal(c.file.data(), c.file.size());
        if (c.reason) {
            EXPECT_STREQ(why, c.reason);
        } else {
            EXPECT_EQ(why, nullptr) << why;
        }
        CImage image;
        EXPECT_EQ(image.LoadAnyBMPMemory(c.file.data(), c.file.size()), c.reason == nullptr);
        EXPECT_EQ(image.IsCreated(), c.reason == nullptr);
    }
    // Without a limit the huge stream parses (its dry run writes nothing): the
    // limit, not the stream, refused it.
    PixelLimit none(0);
    EXPECT_EQ(CImage::AnyBMPRefusal(huge.data(), huge.size()), nullptr);
}

// Every prefix that cuts into the headers, palette or pixels is refused,
// and reading it stays inside the bytes (the sanitizer build checks that).
// The files' last rows end without padding: every byte counts.
TEST(AnyBmpSafety, EveryShortPrefixIsRefused) {
    std::vector<std::vector<BYTE>> files = {BuildAnyBmp(Plain(4, 3, 8)), BuildAnyBmp(Plain(4, -2, 24)),
                                            BuildAnyBmp(Rle(8, 4, 3, {1, 4, 0, 2, 2, 1, 1, 9, 0, 0, 4, 8, 0, 1})),
                                            BuildAnyBmp(Rle(4, 5, 1, {0, 5, 0x45, 0x67, 0x80, 0, 0, 1}))};
    AnyBmpRecipe core = Plain(8, 2, 4);
    core.headerSize = 12;
    files.push_back(BuildAnyBmp(core));
    for (const std::vector<BYTE>& file : files) {
        for (size_t n = 0; n < file.size(); ++n) {
            std::vector<BYTE> prefix(file.begin(), file.begin() + n);
            prefix.shrink_to_fit();
            CImage image;
            EXPECT_FALSE(image.LoadAnyBMPMemory(prefix.data(), prefix.size())) << n << " of " << file.size() << " bytes";
        }
    }
}

TEST(AnyBmpSafety, ARefusedFileLeavesAnExistingImageUntouched) {
    CImage image;
    ASSERT_TRUE(image.Create(3, 3, CImage::s_formatRGB));
    image.Clear(RGBValue(10, 20, 30));
    const std::vector<BYTE> before(image.GetData(), image.GetData() + image.GetDataSize());

    std::vector<BYTE> truncated = BuildAnyBmp(Plain(3, 3, 24));
    truncated.resize(truncated.size() - 5);
    std::vector<BYTE> otherSize = BuildAnyBmp(Plain(4, 3, 24));
    std::vector<BYTE> badStream = BuildAnyBmp(Rle(8, 3, 3, {3, 1, 0, 0, 0, 3, 1}));
    for (std::vector<BYTE>* file : {&truncated, &otherSize, &badStream}) {
        EXPECT_FALSE(image.LoadAnyBMPMemory(file->data(), file->size()));
        EXPECT_EQ(image.GetWidth(), 3u);
        EXPECT_EQ(std::vector<BYTE>(image.GetData(), image.GetData() + image.GetDataSize()), before);
    }

    // A file of the image's size is read into the same storage.
    const BYTE* storage = image.GetData();
    const std::vector<BYTE> good = BuildAnyBmp(Plain(3, 3, 8));
    ASSERT_TRUE(image.LoadAnyBMPMemory(good.data(), good.size()));
    EXPECT_EQ(image.GetData(), storage);
    EXPECT_EQ(image.GetPixelRGB(2, 2), Palette(256)[1]);

    // Another format of the same size is not the reader's to fill.
    CImage hls;
    pixelFormat format = CImage::s_formatRGB;
    format.pixel = PIXEL_HLS;
    ASSERT_TRUE(hls.Create(3, 3, format));
    EXPECT_FALSE(hls.LoadAnyBMPMemory(good.data(), good.size()));
}

TEST(AnyBmpFiles, ReadsAFileAndRefusesFifosAndFolders) {
    const std::string path = ScratchFile("file.bmp");
    ASSERT_TRUE(WriteFileBytes(path, BuildAnyBmp(Plain(3, 2, 24))));
    CImage image;
    ASSERT_TRUE(image.LoadAnyBMP(path.c_str()));
    EXPECT_EQ(image.GetWidth(), 3u);

    // Opening a FIFO with no writer would wait forever: refused at once.
    const std::string fifo = ScratchFile("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    CImage fromFifo;
    EXPECT_FALSE(fromFifo.LoadAnyBMP(fifo.c_str()));
    unlink(fifo.c_str());
    CImage fromFolder;
    EXPECT_FALSE(fromFolder.LoadAnyBMP("."));
    EXPECT_FALSE(fromFolder.LoadAnyBMP("no_such_file.bmp"));
    EXPECT_FALSE(fromFolder.IsCreated());
}

}  // namespace
