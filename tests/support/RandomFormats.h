// Random pixel formats for the codec tests: every kind, bpp 8/16/24/32,
// channel masks contiguous or scattered, overlapping or not, with bits above
// bpp now and then, and widths of 0 to 16 that need not match the masks.
#ifndef TESTS_SUPPORT_RANDOMFORMATS_H
#define TESTS_SUPPORT_RANDOMFORMATS_H

#include "TestFormats.h"

#include <Image.h>

#include <algorithm>
#include <random>
#include <vector>

namespace random_formats {

inline unsigned int RandomMask(std::mt19937& rng, unsigned int bpp) {
    std::uniform_int_distribution<unsigned int> pick(0, 5);
    std::uniform_int_distribution<unsigned int> pos(0, bpp - 1);
    std::uniform_int_distribution<unsigned int> len(1, bpp < 16 ? bpp : 16);
    switch (pick(rng)) {
    case 0: case 1: case 2: {           // contiguous run
        const unsigned int n = len(rng);
        const unsigned int at = std::uniform_int_distribution<unsigned int>(0, bpp - n)(rng);
        return static_cast<unsigned int>(((1ull << n) - 1) << at);
    }
    case 3: {                           // scattered bits
        unsigned int m = 0;
        const unsigned int n = len(rng);
        for (unsigned int i = 0; i < n; ++i) m |= 1u << pos(rng);
        return m;
    }
    case 4:                             // any bits, some above bpp
        return static_cast<unsigned int>(rng());
    default:                            // one bit
        return 1u << pos(rng);
    }
}

// Widths: mostly the mask's bit count (capped at 16), otherwise anything.
inline unsigned int RandomWidth(std::mt19937& rng, unsigned int mask, unsigned int bpp) {
    const unsigned int low = bpp >= 32 ? mask : mask & ((1u << bpp) - 1);
    const unsigned int bits = test_formats::Bits(low);
    if (std::uniform_int_distribution<int>(0, 3)(rng) != 0) return bits > 16 ? 16 : bits;
    return std::uniform_int_distribution<unsigned int>(0, 16)(rng);
}

inline pixelFormat RandomFormat(std::mt19937& rng) {
    static const unsigned int kBpp[] = {8, 16, 24, 32};
    pixelFormat f = {};
    f.bpp = kBpp[std::uniform_int_distribution<int>(0, 3)(rng)];
    f.pixel = static_cast<t_pixel>(std::uniform_int_distribution<int>(0, 3)(rng));
    unsigned int words[6];
    for (int c = 0; c < 3; ++c) {
        words[c] = RandomMask(rng, f.bpp);
        words[3 + c] = RandomWidth(rng, words[c], f.bpp);
    }
    if (f.pixel == PIXEL_BW) {
        f.bw.bw = words[0];
        f.bw.bwBits = words[3];
    } else {
        f.rgb = {words[0], words[1], words[2], words[3], words[4], words[5]};
    }
    return f;
}

// Three channels of kind `kind` on runs of bits of a random bpp, each as wide
// as its run (1 to 16 bits), overlapping now and then: the codec's field rows.
inline pixelFormat RandomFieldFormat(std::mt19937& rng, t_pixel kind) {
    static const unsigned int kBpp[] = {8, 16, 24, 32};
    pixelFormat f = {};
    f.bpp = kBpp[std::uniform_int_distribution<int>(0, 3)(rng)];
    f.pixel = kind;
    unsigned int words[6];
    for (int c = 0; c < 3; ++c) {
        const unsigned int w = std::uniform_int_distribution<unsigned int>(1, f.bpp < 16 ? f.bpp : 16)(rng);
        const unsigned int at = std::uniform_int_distribution<unsigned int>(0, f.bpp - w)(rng);
        words[c] = static_cast<unsigned int>(((1ull << w) - 1) << at);
        words[3 + c] = w;
    }
    f.rgb = {words[0], words[1], words[2], words[3], words[4], words[5]};
    return f;
}

// Three 8-bit channels of kind `kind` on distinct whole bytes of a 24- or
// 32-bit pixel, in any order: the codec's byte-permutation rows.
inline pixelFormat RandomByteFormat(std::mt19937& rng, t_pixel kind) {
    pixelFormat f = {};
    f.bpp = std::uniform_int_distribution<int>(0, 1)(rng) ? 32 : 24;
    f.pixel = kind;
    unsigned int bytes[4] = {0, 1, 2, 3};
    std::shuffle(bytes, bytes + f.bpp / 8, rng);
    f.rgb = {0xFFu << (8 * bytes[0]), 0xFFu << (8 * bytes[1]), 0xFFu << (8 * bytes[2]), 8, 8, 8};
    return f;
}

// Named formats that matter: the benchmarks' formats and the fast-path
// masks with widths that do not match them.
inline std::vector<pixelFormat> NamedFormats() {
    using namespace test_formats;
    pixelFormat bgrNarrow = CImage::s_formatRGB;
    bgrNarrow.rgb.rBits = 5;
    pixelFormat hlsNarrow = Hls24();
    hlsNarrow.hls.sBits = 3;
    return {Rgb565(),
            Rgb(0xFF0000, 0xFF00, 0xFF, 32),                  // 32-bit xRGB
            Rgb(0x3FF00000, 0xFFC00, 0x3FF, 32),              // 10-10-10
            Grey(0xFFFF, 16, 16),
            Rgb(0xFF0000, 0xFF00, 0xFF, 24),                  // bytes r, g, b
            Hls(0xFF, 0xFF00, 0xFF0000, 24),
            Hls(0xF800, 0x07E0, 0x1F, 16),
            Yuv24(),
            Grey(0x0F0F, 8, 16),
            Grey(0x0F, 4, 8),
            CImage::s_formatRGB,
            Hls24(),
            bgrNarrow,
            hlsNarrow};
}

// Named and random RGB formats whose rows are runs of bits or whole bytes.
inline std::vector<pixelFormat> FieldAndByteFormats(unsigned int seed) {
    using namespace test_formats;
    std::vector<pixelFormat> formats = {
        Rgb565(), Rgb(0xFF0000, 0xFF00, 0xFF, 32), Rgb(0x3FF00000, 0xFFC00, 0x3FF, 32), Rgb(0xFF0000, 0xFF00, 0xFF, 24),
        Rgb(0xFF, 0xFF00, 0xFF0000, 24), Rgb(0xFF, 0xFF000000, 0xFF00, 32), Rgb(0xE0, 0x1C, 0x03, 8),
        Rgb(0xFC0000, 0x3F000, 0xFC0, 24), Rgb(0x1F0000, 0x7E0, 0x1F, 32), Rgb(0xFFFF0000, 0xFFFF, 0xFFF0, 32),
        Rgb(0x80, 0xFF, 0x0F, 8), Rgb(0xFF00, 0xFF, 0xFF0000, 24)};
    std::mt19937 rng(seed);
    for (int i = 0; i < 40; ++i) formats.push_back(RandomFieldFormat(rng, PIXEL_RGB));
    for (int i = 0; i < 12; ++i) formats.push_back(RandomByteFormat(rng, PIXEL_RGB));
    return formats;
}

}  // namespace random_formats

#endif
