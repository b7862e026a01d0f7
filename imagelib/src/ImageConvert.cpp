// Colour-space conversions: pure static members of CImage.
//
// RGBtoHLS and HLStoRGB give exactly the results of the extended-precision
// steps in ImageConvertExact.cpp, faster:
// - RGBtoHLS: lightness and saturation are integer quotients; the hue is a
//   monotone step function of the float quotient q = j / i, so it is read off
//   a table of the q values where it steps, found once by bisection on the
//   exact hue steps.
// - HLStoRGB: v and m come from a table of their exact bytes per (l, s); the
//   two mixed channels are computed in double and truncated, except within
//   2^-30 of an integer, where the exact steps decide.
// - RGBtoYUV, YUVtoRGB: the sums in double, except within 2^-30 of an
//   integer, where the exact steps decide.
// Components above 255 take the exact steps.
#include "Image.h"
#include "ImageConvertExact.h"
#include "ImageInternal.h"

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

using namespace imagelib_detail;

namespace {

const float kSqrt3 = 1.7320578f;        // the constant of the hue quotient

// ---- RGBtoHLS hue -----------------------------------------------------------

// Away from q = 0 and q = +-infinity, |q| lies in [2^-9, 2^9): |g - b| and
// |2r - g - b| are 1..255 and 1..510. That range is cut into buckets of equal
// float exponent and top five mantissa bits, each 1/32 to 1/64 of |q| wide,
// narrower than the gap between two hue steps (at least 1/20 of |q|), so the
// hue changes at most once inside a bucket.
const unsigned int kLowExponent = 127 - 9;      // biased exponent of 2^-9
const unsigned int kBucketShift = 18;           // keeps 5 mantissa bits
const unsigned int kBuckets = 18 << 5;          // 18 octaves

struct HueBucket {
    std::uint32_t step;         // first |q| bit pattern with hue[1]
    unsigned char hue[2];       // below step, from step on
};

inline std::uint32_t FloatBits(float f) {
    std::uint32_t u;
    std::memcpy(&u, &f, sizeof(u));
    return u;
}

// Converts single pixels between grey, RGB, HLS and YUV. A fast conversion checks that its
// components fit a byte and then works from tables or double sums; a null table pointer leads to a
// cold function that builds the tables and publishes them. The hue and HLS constructors run the
// exact steps over their inputs and check that the compact encoding reproduces them.
// ClampTruncateSafe either settles a YUV sum or sends the whole pixel to the exact steps. HLS and
// YUV reach each other through RGB.
inline float BitsFloat(std::uint32_t u) {
    float f;
    std::memcpy(&f, &u, sizeof(f));
    return f;
}

struct HueTables {
    HueBucket bucket[2][2][kBuckets];   // [i < 0][q < 0][bucket of |q|]
    unsigned char zero[2];              // [i < 0]: hue of q = 0 (signed as j / i)
    unsigned char infinite[2];          // [j < 0]: hue of i = 0
    double reciprocal[1021];            // [i + 510]: 1 / i
    double j[511];                      // [g - b + 255]: j, a float held in double

    // Built once, on first use; kept out of line so the lookup stays lean.
    [[gnu::noinline, gnu::cold]] HueTables() {
        for (int i = -510; i <= 510; ++i) reciprocal[i + 510] = i == 0 ? 0.0 : 1.0 / i;
        for (int d = -255; d <= 255; ++d) j[d + 255] = static_cast<float>(static_cast<double>(d) * kSqrt3);
        zero[0] = static_cast<unsigned char>(HueFromQuotientExact(0.0f, false));
        zero[1] = static_cast<unsigned char>(HueFromQuotientExact(-0.0f, true));
        infinite[0] = static_cast<unsigned char>(
            HueFromQuotientExact(std::numeric_limits<float>::infinity(), false));
        infinite[1] = static_cast<unsigned char>(
            HueFromQuotientExact(-std::numeric_limits<float>::infinity(), false));
        for (int iNeg = 0; iNeg < 2; ++iNeg) {
            for (int qNeg = 0; qNeg < 2; ++qNeg) {
                const std::uint32_t sign = qNeg ? 0x80000000u : 0;
                auto hue = [&](std::uint32_t magnitude) {
                    return HueFromQuotientExact(BitsFloat(sign | magnitude), iNeg != 0);
                };
                for (unsigned int n = 0; n < kBuckets; ++n) {
                    const std::uint32_t first = (n + (kLowExponent << 5)) << kBucketShift;
                    const std::uint32_t last = first + (1u << kBucketShift) - 1;
                    HueBucket& b = bucket[iNeg][qNeg][n];
                    b.hue[0] = static_cast<unsigned char>(hue(first));
                    b.hue[1] = static_cast<unsigned char>(hue(last));
                    b.step = UINT32_MAX;
                    if (b.hue[0] == b.hue[1]) continue;
                    std::uint32_t lo = first;   // hue(lo) == hue[0]
                    std::uint32_t hi = last;    // hue(hi) != hue[0]
                    while (hi - lo > 1) {
                        const std::uint32_t mid = lo + (hi - lo) / 2;
                        if (hue(mid) != b.hue[0]) hi = mid; else lo = mid;
                    }
                    IMG_REQUIRE_MSG(hue(hi) == b.hue[1], "one hue step per bucket");
                    b.step = hi;
                }
            }
        }
    }

    unsigned int Hue(float q, bool iNegative) const {
        const std::uint32_t bits = FloatBits(q);
        const std::uint32_t magnitude = bits & 0x7FFFFFFFu;
        const HueBucket& b =
            bucket[iNegative][bits >> 31][(magnitude >> kBucketShift) - (kLowExponent << 5)];
        return b.hue[magnitude >= b.step];     // an index, not a branch
    }
};

std::atomic<const HueTables*> g_hueTables{nullptr};

// The local static is constructed once even when threads race here. The release store follows
// construction, so an acquire load that sees the pointer also sees filled tables.
[[gnu::noinline, gnu::cold]] const HueTables& BuildHueTables() {
    static const HueTables tables;
    g_hueTables.store(&tables, std::memory_order_release);
    return tables;
}

// After the first call, one load: the lookups keep a small prologue.
inline const HueTables& HueTablesGet() {
    const HueTables* tables = g_hueTables.load(std::memory_order_acquire);
    return tables ? *tables : BuildHueTables();
}

// ceil(2^32 / d): (n * kReciprocal[d]) >> 32 is n / d for n <= 255 * 255.
struct Reciprocals {
    std::uint64_t value[256];
    constexpr Reciprocals() : value() {
        for (unsigned int d = 1; d < 256; ++d) value[d] = ((std::uint64_t(1) << 32) + d - 1) / d;
    }
};
constexpr Reciprocals kReciprocal;

// ---- HLStoRGB ---------------------------------------------------------------

// Per hue code: the fraction of the six-fold hue and where r, g and b take
// their bytes from in the word v | m << 8 | mid1 << 16 | mid2 << 24.
struct HueParts {
    double fract[256];
    unsigned char shift[256][3];
    [[gnu::noinline, gnu::cold]] HueParts() {
        static const unsigned char kBySextant[6][3] = {
            {0, 16, 8}, {24, 0, 8}, {8, 0, 16}, {8, 24, 0}, {16, 8, 0}, {0, 8, 24}};
        for (unsigned int h = 0; h < 256; ++h) {
            int sextant;
            HueSextantExact(h % 255, &sextant, &fract[h]);
            for (int c = 0; c < 3; ++c) shift[h][c] = kBySextant[sextant][c];
        }
    }
};

struct LightSatBytes {
    // [l][s]: v | m << 8, each times 255 and truncated as the exact steps
    // give them; one load for both.
    std::uint16_t vm[256][256];
    [[gnu::noinline, gnu::cold]] LightSatBytes() {
        for (unsigned int l = 0; l < 256; ++l) {
            for (unsigned int s = 0; s < 256; ++s) {
                double dv, dm, dsv;
                LightSatExact(l, s, &dv, &dm, &dsv);
                const unsigned int v = dv > 0 ? Times255Exact(dv) : 0;
                const unsigned int m = dv > 0 ? Times255Exact(dm) : 0;
                vm[l][s] = static_cast<std::uint16_t>(v | m << 8);
            }
        }
    }
};

// Per lightness code: l = code / 255, and w with v = l + s * w, m = l - s * w.
struct Light {
    double l[256];
    double w[256];
    [[gnu::noinline, gnu::cold]] Light() {
        for (unsigned int k = 0; k < 256; ++k) {
            l[k] = UnitExact(k);
            w[k] = l[k] <= 0.5 ? l[k] : 1 - l[k];
        }
    }
};

struct HLSTables {
    HueParts hue;
    LightSatBytes bytes;
    Light light;
};

std::atomic<const HLSTables*> g_hlsTables{nullptr};

[[gnu::noinline, gnu::cold]] const HLSTables& BuildHLSTables() {
    static const HLSTables tables;
    g_hlsTables.store(&tables, std::memory_order_release);
    return tables;
}

inline const HLSTables& HLSTablesGet() {
    const HLSTables* tables = g_hlsTables.load(std::memory_order_acquire);
    return tables ? *tables : BuildHLSTables();
}

[[gnu::noinline, gnu::cold]] RGBValue HLStoRGBSlow(HLSValue value) {
    return HLStoRGBExact(value);
}

// The mixed channels' bytes by the exact steps, from the exact l, s and fract.
[[gnu::noinline]] void MixedSlow(double l, double s, double fract, unsigned int* mid1,
                                 unsigned int* mid2) {
    double v, m, sv, dmid1, dmid2;
    LightSatFromUnitsExact(l, s, &v, &m, &sv);
    MixExact(v, m, sv, fract, &dmid1, &dmid2);
    *mid1 = Times255Exact(dmid1);
    *mid2 = Times255Exact(dmid2);
}

[[gnu::noinline, gnu::cold]] HLSValue RGBtoHLSSlow(RGBValue rgb) {
    return RGBtoHLSExact(rgb);
}

inline unsigned int Max(unsigned int a, unsigned int b) { return a > b ? a : b; }
inline unsigned int Min(unsigned int a, unsigned int b) { return a < b ? a : b; }

// About 9.3e-10, far above the error of the double sums, so a sum further than this from an
// integer truncates as the exact one does.
const double kMargin = 1.0 / (1u << 30);

// x * 255 truncated, when the double estimate x is certainly on the same side
// of every integer as the exact value; otherwise false.
inline bool Times255Safe(double x, unsigned int* out) {
    const double y = x * 255;
    const int t = static_cast<int>(y + kMargin);
    *out = static_cast<unsigned int>(t);
    return y - kMargin >= t;
}

// ---- YUV ---------------------------------------------------------------------

// The studio-range offsets per code, rounded to double (the exact ones are
// long double); the sums in double are then within 1e-12 of the exact ones.
struct YUVTables {
    double luma[256];
    // Runs from -112 at code 0 to 112 at code 255; code 128 gives about 0.44, not 0.
    double chroma[256];
    [[gnu::noinline, gnu::cold]] YUVTables() {
        for (unsigned int k = 0; k < 256; ++k) {
            luma[k] = static_cast<double>(LumaOffsetExact(k));
            chroma[k] = static_cast<double>(ChromaOffsetExact(k));
        }
    }
};

std::atomic<const YUVTables*> g_yuvTables{nullptr};

[[gnu::noinline, gnu::cold]] const YUVTables& BuildYUVTables() {
    static const YUVTables tables;
    g_yuvTables.store(&tables, std::memory_order_release);
    return tables;
}

inline const YUVTables& YUVTablesGet() {
    const YUVTables* tables = g_yuvTables.load(std::memory_order_acquire);
    return tables ? *tables : BuildYUVTables();
}

[[gnu::noinline, gnu::cold]] YUVValue RGBtoYUVSlow(RGBValue value) {
    return RGBtoYUVExact(value);
}

[[gnu::noinline, gnu::cold]] RGBValue YUVtoRGBSlow(YUVValue value) {
    return YUVtoRGBExact(value);
}

// Clamped to 0..255 and truncated, as the exact value would be, when the
// double estimate v is certainly on the same side of every integer as the
// exact value; otherwise false. Below 1 everything becomes 0.
inline bool ClampTruncateSafe(double v, unsigned int* out) {
    if (v < 1 - kMargin) {
        *out = 0;
        return true;
    }
    if (v > 255 + kMargin) {
        *out = 255;
        return true;
    }
    // 100.5 gives t = 100 and passes. A v just under 101 gives t = 101, v - kMargin lies below it,
    // and the result is false; *out must then be ignored.
    const int t = static_cast<int>(v + kMargin);
    *out = static_cast<unsigned int>(t);
    return v - kMargin >= t;
}

}  // namespace

BWValue CImage::RGBtoBW(RGBValue rgb) {
    return (rgb.r + rgb.g + rgb.b) / 3;
}

BWValue CImage::HLStoBW(HLSValue hls) {
    return hls.l;
}

BWValue CImage::YUVtoBW(YUVValue yuv) {
    return yuv.y;
}

RGBValue CImage::BWtoRGB(BWValue value) {
    return RGBValue(value, value, value);
}

HLSValue CImage::BWtoHLS(BWValue value) {
    return HLSValue(0, value, 0);
}

// Neutral chroma is not 0: the u and v weights cancel for grey, leaving 112 * 1.1383928571428572 =
// 127.5, so both become 127.
YUVValue CImage::BWtoYUV(BWValue value) {
    return RGBtoYUV(RGBValue(value, value, value));
}

HLSValue CImage::RGBtoHLS(RGBValue rgb) {
    const unsigned int r = rgb.r;
    const unsigned int g = rgb.g;
    const unsigned int b = rgb.b;
    if ((r | g | b) > 255) return RGBtoHLSSlow(rgb);

    // (r + g + b) / 3 lies at least 1/3 from the next integer: float keeps it.
    const unsigned int l = (r + g + b) / 3;
    if (r == g && r == b) return HLSValue(0, l, 0);

    // (1 - min / max) * 255 rounds to the integer when it is one and stays
    // below the next one otherwise, which is 1/max away.
    const unsigned int max = Max(r, Max(g, b));
    const unsigned int min = Min(r, Min(g, b));
    const unsigned int s = static_cast<unsigned int>(((max - min) * 255u * kReciprocal.value[max]) >> 32);

    const int i = 2 * static_cast<int>(r) - static_cast<int>(b) - static_cast<int>(g);
    const int d = static_cast<int>(g) - static_cast<int>(b);
    const HueTables& t = HueTablesGet();
    if (i == 0) return HLSValue(t.infinite[d < 0], l, s);    // g != b here
    if (d == 0) return HLSValue(t.zero[i < 0], l, s);
    // j (a float, from a table) is exact in double; j / i lies at least 2^-34
    // of itself from a tie of float rounding, and j times 1 / i rounded to
    // double is within an ulp of it, so rounding that to float gives what
    // long double then float gives.
    const float q = static_cast<float>(t.j[d + 255] * t.reciprocal[i + 510]);
    return HLSValue(t.Hue(q, i < 0), l, s);
}

RGBValue CImage::HLStoRGB(HLSValue value) {
    const unsigned int hc = value.h;
    const unsigned int lc = value.l;
    const unsigned int sc = value.s;
    if ((hc | lc | sc) > 255) return HLStoRGBSlow(value);
    if (lc == 0) return RGBValue(0, 0, 0);     // v = 0

    const HLSTables& t = HLSTablesGet();
    const unsigned int vmb = t.bytes.vm[lc][sc];
    const unsigned int vb = vmb & 255;
    const unsigned int mb = vmb >> 8;
    const double fract = t.hue.fract[hc];

    // v - m = 2 s w and vsf = (v - m) fract. Where vsf is 0 the mixed channels
    // are m and v themselves, whose exact bytes the table holds.
    const double sw = t.light.w[lc] * t.light.l[sc];
    const double vsf = 2 * sw * fract;
    unsigned int mid1, mid2;
    const bool ok1 = Times255Safe(t.light.l[lc] - sw + vsf, &mid1);
    const bool ok2 = Times255Safe(t.light.l[lc] + sw - vsf, &mid2);
    const bool unmixed = fract == 0 || sc == 0;
    if (unmixed) {
        mid1 = mb;
        mid2 = vb;
    } else if (!(ok1 && ok2)) {
        MixedSlow(t.light.l[lc], t.light.l[sc], fract, &mid1, &mid2);
    }
    const std::uint32_t word = vmb | mid1 << 16 | mid2 << 24;
    const unsigned char* shift = t.hue.shift[hc];
    return RGBValue((word >> shift[0]) & 255, (word >> shift[1]) & 255, (word >> shift[2]) & 255);
}

YUVValue CImage::RGBtoYUV(RGBValue value) {
    if ((value.r | value.g | value.b) > 255) return RGBtoYUVSlow(value);
    const double r = value.r, g = value.g, b = value.b;
    const double y = (0.257 * r + 0.504 * g + 0.098 * b) * 1.1643835616438356;
    // u is the red difference and v the blue one; YUVtoRGB relies on the same assignment.
    const double u = (0.439 * r - 0.368 * g - 0.071 * b + 112) * 1.1383928571428572;
    const double v = (-0.148 * r - 0.291 * g + 0.439 * b + 112) * 1.1383928571428572;
    unsigned int cy, cu, cv;
    if (!ClampTruncateSafe(y, &cy) || !ClampTruncateSafe(u, &cu) || !ClampTruncateSafe(v, &cv))
        return RGBtoYUVSlow(value);
    return YUVValue(cy, cu, cv);
}

RGBValue CImage::YUVtoRGB(YUVValue value) {
    if ((value.y | value.u | value.v) > 255) return YUVtoRGBSlow(value);
    const YUVTables& t = YUVTablesGet();
    const double yd = t.luma[value.y], ud = t.chroma[value.u], vd = t.chroma[value.v];
    const double b = 1.164 * yd + 2.018 * vd;
    const double g = 1.164 * yd - 0.813 * ud - 0.391 * vd;
    const double r = 1.164 * yd + 1.596 * ud;
    unsigned int cr, cg, cb;
    if (!ClampTruncateSafe(r, &cr) || !ClampTruncateSafe(g, &cg) || !ClampTruncateSafe(b, &cb))
        return YUVtoRGBSlow(value);
    return RGBValue(cr, cg, cb);
}

// The RGB step in between truncates to whole components, so rounding happens twice.
YUVValue CImage::HLStoYUV(HLSValue value) {
    return RGBtoYUV(HLStoRGB(value));
}

HLSValue CImage::YUVtoHLS(YUVValue value) {
    return RGBtoHLS(YUVtoRGB(value));
}
