// Private: the tables and the scalar steps of the fast HLS conversions, shared
// by the per-pixel conversions (ImageConvert.cpp) and the rows
// (ImageConvertRows.cpp, ImageConvertRows_simd.cpp). Every result equals the
// extended-precision steps of ImageConvertExact.cpp; the reasons are given
// beside each step.
//
// RGBtoHLS, for components 0..255:
// - l = (r + g + b) / 3 and s = (max - min) * 255 / max as integer quotients:
//   the exact float steps round to the integer when the quotient is one and
//   stay below the next one otherwise (at least 1/3 and 1/max away).
// - The hue is a monotone step function of the float quotient q = j / i, with
//   j = (g - b) * sqrt3 and i = 2r - g - b. float(g - b) * kSqrt3 in float is
//   the exact product rounded once, as the exact steps round it. j / i is never
//   a tie of float rounding (j has 24 significant bits, a tie times i at least
//   25) and lies at least 2^-34 of itself from one, so every estimate within
//   2^-40 of it rounds to the same float: the exact steps' long double
//   quotient and the float division do. The hue is read off a table of
//   buckets of |q| (below).
//
// HLStoRGB, for components 0..255, with L, S, H the codes and W = min(L, 255 - L):
// the exact steps compute, up to a rounding error below 1e-12,
//   255 v = L + S W / 255,         255 m = L - S W / 255,
//   255 mid2 = L + P / 65025,      255 mid1 = L - P / 65025,
//   P = S W (255 - 2F), F = 6 H - 255 sextant (the hue's fraction times 255).
// Each byte is the floor of its rational value, except where that value is an
// integer: there the rounding errors decide. Then v and m are that integer or
// one below, as a table of two bits per (L, S) from the exact steps says, and
// the mixed channels come from the exact steps (they are m and v themselves
// where P = 0 or F = 0, as the exact steps then add 0).
// Elsewhere the value lies at least 1/65025 from an integer, far beyond the
// rounding errors.
#ifndef IMAGELIB_IMAGE_CONVERT_TABLES_H
#define IMAGELIB_IMAGE_CONVERT_TABLES_H

#include "Image.h"

#include <atomic>
#include <cstdint>
#include <cstring>

namespace imagelib_detail {

// ---- RGBtoHLS ---------------------------------------------------------------

const float kHueSqrt3 = 1.7320578f;     // the constant of the hue quotient

// Away from q = 0 and q = +-infinity, |q| lies in [2^-9, 2^9): |g - b| and
// |2r - g - b| are 1..255 and 1..510. That range is cut into buckets of equal
// float exponent and top five mantissa bits, each 1/32 to 1/64 of |q| wide,
// narrower than the gap between two hue steps (at least 1/20 of |q|), so the
// hue changes at most once inside a bucket.
const unsigned int kHueLowBucket = (127 - 9) << 5;  // bucket of 2^-9
const unsigned int kHueBucketShift = 18;            // keeps 5 mantissa bits
const unsigned int kHueBuckets = 18 << 5;           // 18 octaves

// One bucket in a word, for the vector kernels: bits 0-7 the hue at the
// bucket's start, bits 8-26 the low 18 bits of the first |q| with the other
// hue (2^18: none), bits 27-31 the signed change of hue there (-1, 0 or 1).

// The same bucket for scalar code: one compare and a byte load.
struct HueStep {
    std::uint32_t step;             // first |q| bit pattern with hue[1]
    unsigned char hue[2];           // below step, from step on
};

struct HueTables {
    std::uint32_t bucket[4][kHueBuckets];   // [2 (i < 0) + (q < 0)][bucket of |q|]
    HueStep steps[4][kHueBuckets];          // the same buckets
    unsigned char zero[2];                  // [i < 0]: hue of q = 0 (signed as j / i)
    unsigned char infinite[2];              // [j < 0]: hue of i = 0
    HueTables();
};

// Reciprocals ceil(2^32 / d): (n * value[d]) >> 32 is n / d for n <= 255 * 255.
struct SatReciprocals {
    std::uint64_t value[256];
    constexpr SatReciprocals() : value() {
        for (unsigned int d = 1; d < 256; ++d) value[d] = ((std::uint64_t(1) << 32) + d - 1) / d;
    }
};
constexpr SatReciprocals kSatReciprocal;

extern std::atomic<const HueTables*> g_hueTables;
const HueTables& BuildHueTables();

// After the first call, one load: the callers keep a small prologue.
inline const HueTables& HueTablesGet() {
    const HueTables* tables = g_hueTables.load(std::memory_order_acquire);
    return tables ? *tables : BuildHueTables();
}

inline std::uint32_t FloatBits(float f) {
    std::uint32_t u;
    std::memcpy(&u, &f, sizeof(u));
    return u;
}

// RGBtoHLS of components 0..255.
struct HLSBytes {
    unsigned int h, l, s;
};

inline HLSBytes RGBtoHLSParts(const HueTables& t, unsigned int r, unsigned int g, unsigned int b) {
    const unsigned int l = (r + g + b) / 3;
    const unsigned int gb = g > b ? g : b;      // written so that it compiles to cmov
    const unsigned int max = r > gb ? r : gb;
    const unsigned int gbMin = g < b ? g : b;
    const unsigned int min = r < gbMin ? r : gbMin;
    if (max == min) return HLSBytes{0, l, 0};
    const unsigned int s =
        static_cast<unsigned int>(((max - min) * 255u * kSatReciprocal.value[max]) >> 32);
    const int i = 2 * static_cast<int>(r) - static_cast<int>(b) - static_cast<int>(g);
    const int d = static_cast<int>(g) - static_cast<int>(b);
    if (i == 0) return HLSBytes{t.infinite[d < 0], l, s};      // g != b here
    if (d == 0) return HLSBytes{t.zero[i < 0], l, s};
    const float q = static_cast<float>(d) * kHueSqrt3 / static_cast<float>(i);
    const std::uint32_t bits = FloatBits(q);
    const std::uint32_t magnitude = bits & 0x7FFFFFFFu;
    const HueStep& step = t.steps[(i < 0 ? 2u : 0u) + (bits >> 31)][(magnitude >> kHueBucketShift) - kHueLowBucket];
    return HLSBytes{step.hue[magnitude >= step.step], l, s};   // an index, not a branch
}

// h | l << 8 | s << 16 of components 0..255.
inline std::uint32_t RGBtoHLSBytes(const HueTables& t, unsigned int r, unsigned int g, unsigned int b) {
    const HLSBytes v = RGBtoHLSParts(t, r, g, b);
    return v.h | v.l << 8 | v.s << 16;
}

// ---- HLStoRGB ---------------------------------------------------------------

// Per sextant: bytes 0-2 pick r, g and b out of the word v | m << 8 |
// mid1 << 16 | mid2 << 24 (as byte numbers 0..3).
constexpr std::uint32_t kSextantPicks[6] = {0x010200, 0x010003, 0x020001, 0x000301, 0x000102, 0x030100};

// The sextant is 6 h / 255 and F = 6 h - 255 sextant, with h taken modulo 255
// (the constructor checks both against the exact steps).
struct HLSTables {
    // [h]: the shifts 8 kSextantPicks[sextant] (bytes 0-2) | F << 24.
    std::uint32_t hue[256];
    // [l][s / 4], bits 2 (s % 4) and 2 (s % 4) + 1: where 255 | S W, whether
    // the exact steps' v and m bytes are one below L + S W / 255 and
    // L - S W / 255.
    std::uint8_t below[256][64];
    std::uint8_t pad[3];            // a 4-byte load of the last entry stays inside
    HLSTables();
};

extern std::atomic<const HLSTables*> g_hlsTables;
const HLSTables& BuildHLSTables();

inline const HLSTables& HLSTablesGet() {
    const HLSTables* tables = g_hlsTables.load(std::memory_order_acquire);
    return tables ? *tables : BuildHLSTables();
}

// x / 255 for x < 2^16 and x / 65025 for x < 2^24, by multiplication.
inline std::uint32_t Div255(std::uint32_t x) { return (x * 0x8081u) >> 23; }
inline std::uint32_t Div65025(std::uint32_t x) {
    return static_cast<std::uint32_t>((std::uint64_t(x) * 4328719366ull) >> 48);
}

// Set instead of a result where the exact steps must decide.
const std::uint32_t kHLSTakeExact = 1u << 31;

// r | g << 8 | b << 16 of components 0..255, or kHLSTakeExact.
inline std::uint32_t HLStoRGBBytes(const HLSTables& t, unsigned int h, unsigned int l, unsigned int s) {
    const std::uint32_t hue = t.hue[h];
    const unsigned int w = l <= 127 ? l : 255 - l;
    const unsigned int sw = s * w;
    const unsigned int qv = Div255(sw);
    const bool vSafe = sw - qv * 255 != 0;       // 255 v not an integer
    unsigned int vb = l + qv;
    unsigned int mb = l - qv - vSafe;
    if (!vSafe) {
        const unsigned int below = t.below[l][s >> 2] >> (2 * (s & 3));
        vb -= below & 1;
        mb -= below >> 1 & 1;
    }
    // P + 128 * 65025 > 0 as |P| <= 255 * 127 * 253.
    const int f = static_cast<int>(hue >> 24);
    const int p = static_cast<int>(sw) * (255 - 2 * f);
    const std::uint32_t x = static_cast<std::uint32_t>(p + 128 * 65025);
    const std::uint32_t fq = Div65025(x);
    const bool mixSafe = x - fq * 65025 != 0;   // 255 mid not an integer
    unsigned int mid2 = l + fq - 128;
    unsigned int mid1 = l - (fq - 128) - mixSafe;
    if (!mixSafe) {
        if (p != 0 && f != 0) return kHLSTakeExact;
        mid1 = mb;
        mid2 = vb;
    }
    const std::uint32_t word = vb | mb << 8 | mid1 << 16 | mid2 << 24;
    return (word >> (hue & 31) & 255) | (word >> (hue >> 8 & 31) & 255) << 8 | (word >> (hue >> 16 & 31) & 255) << 16;
}

}  // namespace imagelib_detail

#endif  // IMAGELIB_IMAGE_CONVERT_TABLES_H
