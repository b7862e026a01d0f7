// The packed-pixel bit helpers against their literal definitions, over every
// width and every code they take.
#include "codec/ImagePackedBits.h"
#include "Image.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

using namespace imagelib_detail;

namespace {

// Bit replication as first written: one bit at a time appended below the
// code, taken from bit 7 of the code shifted up to the top of a byte, the
// shift renewed every w bits. Bits of the code above its width shift along.
unsigned int ExpandByBits(unsigned int code, unsigned int w) {
    if (w == 0) return 0;
    if (w > 8) return code >> (w - 8);
    unsigned int work = 0;
    for (unsigned int i = 0; i < 8 - w; i++) {
        if (i % w == 0) work = code << (8 - w);
        code = 2 * code + ((work & 0x80) ? 1 : 0);
        work *= 2;
    }
    return code;
}

// Bit i of the component (7 down to 0) is bit w - 1 - (7 - i) % w of the
// code: the code written out again and again from the top of the byte.
unsigned int Replicated(unsigned int code, unsigned int w) {
    unsigned int v = 0;
    for (unsigned int i = 0; i < 8; ++i) v = v << 1 | ((code >> (w - 1 - i % w)) & 1);
    return v;
}

}  // namespace

TEST(PackedBits, ExpandCodeIsTheBitByBitDefinitionForEveryWidthAndCode) {
    // Every code of 16 bits, so codes above the width (a mask wider than its
    // declared width gives them) are covered too.
    for (unsigned int w = 0; w <= 16; ++w) {
        unsigned int wrong = 0;
        for (unsigned int code = 0; code < 65536; ++code) {
            const unsigned int want = ExpandByBits(code, w);
            if (ExpandCode(code, w) != want || CImage::Expand(code, w) != want) {
                if (++wrong <= 3) ADD_FAILURE() << "code " << code << " of " << w << " bits";
            }
        }
        EXPECT_EQ(wrong, 0u) << w << " bits";
    }
    // Channels of any BMP bit field width keep their top 8 bits.
    for (unsigned int w = 17; w <= 32; ++w)
        for (std::uint32_t code : {0u, 1u, 0x5A5A5A5Au, 0xFFFFFFFFu}) {
            const std::uint32_t c = w == 32 ? code : code & ((1u << w) - 1);
            EXPECT_EQ(ExpandCode(c, w), c >> (w - 8)) << c << " of " << w << " bits";
        }
}

TEST(PackedBits, CodesOfTheirWidthReplicateAndTheProductFormAgrees) {
    for (unsigned int w = 1; w <= 8; ++w) {
        for (unsigned int code = 0; code < (1u << w); ++code) {
            ASSERT_EQ(ExpandCode(code, w), Replicated(code, w)) << code << " of " << w << " bits";
            ASSERT_EQ(code * kReplications[w].mult >> kReplications[w].rshift, Replicated(code, w))
                << code << " of " << w << " bits";
        }
        EXPECT_EQ(kReplications[w].mult, ReplicationOf(w).mult);
        EXPECT_EQ(ExpandCode((1u << w) - 1, w), 255u) << w;
    }
    EXPECT_EQ(ExpandCode(5, 3), 0xB6u);
    EXPECT_EQ(ExpandCode(22, 5), 181u);
    EXPECT_EQ(ExpandCode(0x100, 9), 0x80u);
}

TEST(PackedBits, ComponentsStoreTheirTopBitsAndReadBackAsTheStoredCode) {
    for (unsigned int w = 0; w <= 16; ++w) {
        for (unsigned int v = 0; v < 512; ++v) {     // bits above the 8th are ignored
            const unsigned int low = v & 255;
            const unsigned int code = CodeOfComponent(v, w);
            ASSERT_EQ(code, w <= 8 ? low >> (8 - w) : low << (w - 8)) << v << " in " << w << " bits";
            ASSERT_EQ(StoredComponent(v, w), ExpandByBits(code, w)) << v << " in " << w << " bits";
            // What was stored stores the same code again.
            ASSERT_EQ(CodeOfComponent(StoredComponent(v, w), w), code) << v << " in " << w << " bits";
        }
    }
    EXPECT_EQ(StoredComponent(200, 5), 206u);      // 11001 replicated
    EXPECT_EQ(StoredComponent(200, 12), 200u);
}

TEST(PackedBits, BigEndianPixelsTouchTheirBytesOnlyMostSignificantFirst) {
    const std::uint32_t values[] = {0, 1, 0x80, 0xFF, 0x1234, 0xABCDEF, 0x89ABCDEF, 0xFFFFFFFF, 0x01020304};
    for (unsigned int b = 0; b <= 4; ++b) {
        for (std::uint32_t value : values) {
            const std::uint32_t kept = b == 4 ? value : value & ((std::uint32_t(1) << (8 * b)) - 1);
            std::vector<unsigned char> bytes(6, 0x5C);   // guard bytes around the pixel
            StoreBigEndian(bytes.data() + 1, b, value);
            std::uint32_t want = 0;
            for (unsigned int j = 0; j < b; ++j) {
                EXPECT_EQ(bytes[1 + j], (kept >> (8 * (b - 1 - j))) & 255) << b << " bytes, " << value;
                want = want << 8 | bytes[1 + j];
            }
            EXPECT_EQ(bytes[0], 0x5C);
            for (unsigned int j = 1 + b; j < bytes.size(); ++j) EXPECT_EQ(bytes[j], 0x5C) << b << " bytes";
            EXPECT_EQ(want, kept);
            EXPECT_EQ(LoadBigEndian(bytes.data() + 1, b), kept) << b << " bytes, " << value;

            // The fixed-width forms the row loops use.
            std::uint32_t fixed = 0;
            unsigned char out[4] = {0x5C, 0x5C, 0x5C, 0x5C};
            switch (b) {
            case 1: fixed = LoadBigEndian<1>(bytes.data() + 1); StoreBigEndian<1>(out, value); break;
            case 2: fixed = LoadBigEndian<2>(bytes.data() + 1); StoreBigEndian<2>(out, value); break;
            case 3: fixed = LoadBigEndian<3>(bytes.data() + 1); StoreBigEndian<3>(out, value); break;
            case 4: fixed = LoadBigEndian<4>(bytes.data() + 1); StoreBigEndian<4>(out, value); break;
            default: break;
            }
            if (b == 0) continue;
            EXPECT_EQ(fixed, kept) << b << " bytes, " << value;
            // The same bytes as the run-time form, and none past them.
            EXPECT_EQ(std::vector<unsigned char>(out, out + 4),
                      std::vector<unsigned char>(bytes.begin() + 1, bytes.begin() + 5))
                << b << " bytes, " << value;
        }
    }
}
