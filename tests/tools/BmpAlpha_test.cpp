// imagetool's BMP alpha: where the alpha mask is, how its field widens to
// 0..255, the rows' order and padding, and files it cannot read.
#include "BmpAlpha.h"

#include "AnyBmpBuilder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const uint32_t kRgb32[3] = {0xFF0000, 0xFF00, 0xFF};

std::vector<unsigned char> AlphaOf(const std::vector<BYTE>& file, bool* pFound) {
    std::vector<unsigned char> alpha = {1};
    *pFound = ReadBmpAlpha(file.data(), file.size(), &alpha);
    return alpha;
}

// One row of two pixels whose top bytes are 0x80 and 0x00: the alpha is
// there only where the file has an alpha mask.
TEST(BmpAlpha, TheAlphaMaskIsFoundWhereTheReaderLooks) {
    struct Case {
        const char* what;
        uint32_t headerSize, compression;
        std::vector<uint32_t> masks;
        bool bAlpha;
    } cases[] = {
        {"compression 6 after 40 bytes", 40, 6, {kRgb32[0], kRgb32[1], kRgb32[2], 0xFF000000}, true},
        {"compression 3 after 40 bytes: three masks", 40, 3, {kRgb32[0], kRgb32[1], kRgb32[2]}, false},
        {"52-byte header: three masks", 52, 3, {kRgb32[0], kRgb32[1], kRgb32[2]}, false},
        {"52-byte header, compression 6", 52, 6, {kRgb32[0], kRgb32[1], kRgb32[2]}, false},
        {"56-byte header", 56, 3, {kRgb32[0], kRgb32[1], kRgb32[2], 0xFF000000}, true},
        {"108-byte header", 108, 3, {kRgb32[0], kRgb32[1], kRgb32[2], 0xFF000000}, true},
        {"124-byte header, compression 6", 124, 6, {kRgb32[0], kRgb32[1], kRgb32[2], 0xFF000000}, true},
        {"124-byte header, alpha mask 0", 124, 3, {kRgb32[0], kRgb32[1], kRgb32[2], 0}, false},
        {"uncompressed 32 bits", 124, 0, {}, false},
        {"OS/2 2.x 64-byte header", 64, 3, {kRgb32[0], kRgb32[1], kRgb32[2], 0xFF000000}, false},
    };
    for (const Case& c : cases) {
        AnyBmpRecipe r;
        r.headerSize = c.headerSize;
        r.compression = c.compression;
        r.width = 2;
        r.height = 1;
        r.bitCount = 32;
        r.masks = c.masks;
        r.data = PackBmpRows({0x80102030, 0x00405060}, 2, 1, 32);
        bool bFound = false;
        const std::vector<unsigned char> alpha = AlphaOf(BuildAnyBmp(r), &bFound);
        EXPECT_EQ(bFound, c.bAlpha) << c.what;
        const std::vector<unsigned char> expected = c.bAlpha ? std::vector<unsigned char>{0x80, 0x00}
                                                             : std::vector<unsigned char>{};
        EXPECT_EQ(alpha, expected)
            << c.what;
    }
}

// Bit replication up to 8 bits, the top 8 bits of wider fields; a mask with
// a hole spans from its lowest to its highest bit, as the colour masks do.
TEST(BmpAlpha, FieldsWidenAsTheColourFieldsDo) {
    struct Case {
        unsigned bits;
        uint32_t alphaMask, pixel;
        unsigned char alpha;
    } cases[] = {
        {32, 0x80000000, 0x80000000, 255},
        {32, 0x80000000, 0x7FFFFFFF, 0},
        {32, 0xC0000000, 0x40000000, 0x55},     // 01 01 01 01
        {32, 0xE0000000, 0xA0000000, 0xB6},     // 101 101 10
        {32, 0xF8000000, 0x88000000, 0x8C},     // 10001 100
        {32, 0x0000FF00, 0x00001200, 0x12},     // low fields too
        {32, 0xFFC00000, 0xA9400000, 0xA9},     // 10 bits: the top 8
        {32, 0x90000000, 0xF0000000, 0x99},     // bits 28 to 31, 4 wide: code 1001
        {16, 0x8000, 0x8000, 255},              // 1-5-5-5
        {16, 0xF000, 0x8123, 0x88},             // 4-4-4-4
    };
    for (const Case& c : cases) {
        AnyBmpRecipe r;
        r.headerSize = 56;
        r.compression = 3;
        r.width = 1;
        r.height = 1;
        r.bitCount = static_cast<uint16_t>(c.bits);
        r.masks = c.bits == 32 ? std::vector<uint32_t>{0xFF0000, 0xFF, 0xFF, c.alphaMask}
                               : std::vector<uint32_t>{0xF00, 0xF0, 0xF, c.alphaMask};
        r.data = PackBmpRows({c.pixel}, 1, 1, c.bits);
        bool bFound = false;
        EXPECT_EQ(AlphaOf(BuildAnyBmp(r), &bFound), std::vector<unsigned char>{c.alpha})
            << c.bits << " bits, mask " << std::hex << c.alphaMask << ", pixel " << c.pixel;
        EXPECT_TRUE(bFound);
    }
}

// 16-bit rows of 3 pixels (6 bytes, padded to 8), stored bottom row first
// or, with a negative height, top row first: the alpha comes top row first.
TEST(BmpAlpha, RowsComeTopFirstPastTheirPadding) {
    const std::vector<uint32_t> stored = {0x1000, 0x2000, 0x3000, 0x4000, 0x5000, 0x6000};
    for (const bool bTopDown : {false, true}) {
        AnyBmpRecipe r;
        r.headerSize = 40;
        r.compression = 6;
        r.width = 3;
        r.height = bTopDown ? -2 : 2;
        r.bitCount = 16;
        r.masks = {0xF00, 0xF0, 0xF, 0xF000};
        r.data = PackBmpRows(stored, 3, 2, 16);
        ASSERT_EQ(r.data.size(), 16u);
        bool bFound = false;
        const std::vector<unsigned char> alpha = AlphaOf(BuildAnyBmp(r), &bFound);
        EXPECT_TRUE(bFound);
        const std::vector<unsigned char> topDown = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
        const std::vector<unsigned char> bottomUp = {0x44, 0x55, 0x66, 0x11, 0x22, 0x33};
        const std::vector<unsigned char>& expected = bTopDown ? topDown : bottomUp;
        EXPECT_EQ(alpha, expected) << (bTopDown ? "top-down" : "bottom-up");
    }
}

// Rows at bfOffBits (right after the masks when it is 0); rows the file does
// not hold give no alpha, whatever the header says.
TEST(BmpAlpha, RowsAreFoundAtTheirOffsetAndBoundsChecked) {
    AnyBmpRecipe r;
    r.headerSize = 40;
    r.compression = 6;
    r.width = 1;
    r.height = 2;
    r.bitCount = 32;
    r.masks = {kRgb32[0], kRgb32[1], kRgb32[2], 0xFF000000};
    r.data = PackBmpRows({0x11000000, 0x22000000}, 1, 2, 32);
    bool bFound = false;
    r.offBits = 0;
    EXPECT_EQ(AlphaOf(BuildAnyBmp(r), &bFound), (std::vector<unsigned char>{0x22, 0x11}));
    EXPECT_TRUE(bFound);

    // bfOffBits 4 bytes later: the second row is the first's alpha, and the
    // first reads past the end.
    r.offBits = 14 + 40 + 16 + 4;
    const std::vector<BYTE> shifted = BuildAnyBmp(r);
    EXPECT_TRUE(AlphaOf(shifted, &bFound).empty());
    EXPECT_FALSE(bFound);
    std::vector<BYTE> longer = shifted;
    longer.insert(longer.end(), {0, 0, 0, 0x33});
    EXPECT_EQ(AlphaOf(longer, &bFound), (std::vector<unsigned char>{0x33, 0x22}));

    r.offBits = -1;
    std::vector<BYTE> cut = BuildAnyBmp(r);
    cut.pop_back();
    EXPECT_TRUE(AlphaOf(cut, &bFound).empty());
    EXPECT_FALSE(bFound);
    r.height = 3;   // a row more than the data
    EXPECT_TRUE(AlphaOf(BuildAnyBmp(r), &bFound).empty());
    // Headers cut short of the mask.
    const std::vector<BYTE> whole = BuildAnyBmp(r);
    for (size_t n : {0, 2, 30, 69}) {
        EXPECT_FALSE(ReadBmpAlpha(whole.data(), n, &longer)) << n << " bytes";
        EXPECT_TRUE(longer.empty());
    }
}

}  // namespace
