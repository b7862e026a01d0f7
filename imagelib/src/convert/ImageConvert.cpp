// Colour-space conversions: pure static members of CImage.
//
// RGBtoHLS and HLStoRGB give exactly the results of the extended-precision
// steps in ImageConvertExact.cpp, faster: integer arithmetic and small tables
// (ImageConvertTables.h says why each step is exact). Their tables are built
// here, from the exact steps, on first use.
// - RGBtoYUV, YUVtoRGB: the sums in double, except within 2^-30 of an
//   integer, where the exact steps decide.
// Components above 255 take the exact steps.
#include "Image.h"
#include "convert/ImageConvertExact.h"
#include "convert/ImageConvertTables.h"
#include "platform/ImageInternal.h"

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace imagelib_detail {

namespace {

// Reinterprets the bits instead of converting the number: 0x3F800000 becomes 1.0f. The copy avoids
// reading an integer through a float pointer.
inline float BitsFloat(std::uint32_t u) {
    float f;
    std::memcpy(&f, &u, sizeof(f));
    return f;
}

}  // namespace

// ---- RGBtoHLS hue -----------------------------------------------------------

std::atomic<const HueTables*> g_hueTables{nullptr};

// Built once, on first use; kept out of line so the lookups stay lean.
[[gnu::noinline, gnu::cold]] HueTables::HueTables() {
    // A zero j gives q = +0 for positive i and -0 for negative i: hues 0 and 128, half a turn
    // apart.
    zero[0] = static_cast<unsigned char>(HueFromQuotientExact(0.0f, false));
    zero[1] = static_cast<unsigned char>(HueFromQuotientExact(-0.0f, true));
    // For i == 0 the quotient is infinite and takes the sign of j; i is not negative then, so both
    // calls pass false.
    infinite[0] = static_cast<unsigned char>(HueFromQuotientExact(std::numeric_limits<float>::infinity(), false));
    infinite[1] = static_cast<unsigned char>(HueFromQuotientExact(-std::numeric_limits<float>::infinity(), false));
    // Bit 1 of which is the sign of i, bit 0 the sign of q.
    for (unsigned int which = 0; which < 4; ++which) {
        const bool iNeg = which >= 2;
        const std::uint32_t sign = which & 1 ? 0x80000000u : 0;
        // A tiny negative angle plus 256 can round to 256 in float; the mask wraps that to hue 0.
        auto hue = [&](std::uint32_t magnitude) {
            return HueFromQuotientExact(BitsFloat(sign | magnitude), iNeg) & 255;
        };
        for (unsigned int n = 0; n < kHueBuckets; ++n) {
            // Positive floats sort like their bit patterns, so a bucket is one contiguous range of
            // magnitudes and can be bisected as integers.
            const std::uint32_t first = (n + kHueLowBucket) << kHueBucketShift;
            const std::uint32_t last = first + (1u << kHueBucketShift) - 1;
            const unsigned int h0 = hue(first);
            const unsigned int h1 = hue(last);
            // Offsets inside a bucket end one below this value, so none reaches it.
            std::uint32_t step = 1u << kHueBucketShift;     // no step
            if (h0 != h1) {
                std::uint32_t lo = first;   // hue(lo) == h0
                std::uint32_t hi = last;    // hue(hi) != h0
                // Halves the range until lo and hi are neighbours; hi is then the first pattern
                // with the new hue. With offsets 0 to 7 and a step at 5, lo/hi go 0/7, 3/7, 3/5,
                // 4/5.
                while (hi - lo > 1) {
                    const std::uint32_t mid = lo + (hi - lo) / 2;
                    if (hue(mid) != h0) hi = mid; else lo = mid;
                }
                IMG_REQUIRE_MSG(hue(hi) == h1, "one hue step per bucket");
                step = hi - first;
            }
            // Difference modulo 256, so the wrap counts as one step: 255 to 0 gives (0 - 255 + 1)
            // & 255 = 2, hence +1, and 0 to 255 gives -1.
            const int delta = static_cast<int>((h1 - h0 + 1) & 255) - 1;
            IMG_REQUIRE_MSG(delta >= -1 && delta <= 1, "hue steps of one");
            // Hue in bits 0 to 7, step from bit 8, signed delta in the top five bits. The step has
            // only 19 bits before it would run into delta.
            bucket[which][n] = h0 | step << 8 | static_cast<std::uint32_t>(delta) << 27;
            steps[which][n].step = step < (1u << kHueBucketShift) ? first + step : UINT32_MAX;
            steps[which][n].hue[0] = static_cast<unsigned char>(h0);
            steps[which][n].hue[1] = static_cast<unsigned char>(h1);
        }
    }
}

// The local static is constructed once even when threads race here. The release store publishes
// the pointer only after the tables are filled, and pairs with the acquire loads of the readers.
[[gnu::noinline, gnu::cold]] const HueTables& BuildHueTables() {
    static const HueTables tables;
    g_hueTables.store(&tables, std::memory_order_release);
    return tables;
}

// ---- HLStoRGB ---------------------------------------------------------------

std::atomic<const HLSTables*> g_hlsTables{nullptr};

// The entries of below are built up by OR, so they must start at zero.
[[gnu::noinline, gnu::cold]] HLSTables::HLSTables() : below(), pad() {
    for (unsigned int h = 0; h < 256; ++h) {
        int sextant;
        double fract;
        HueSextantExact(h % 255, &sextant, &fract);
        // The hue fraction as an integer over 255: h = 100 gives sextant 2 and f = 600 - 510 = 90.
        // It fits the top byte of the entry because it stays below 255.
        const int f = 6 * static_cast<int>(h % 255) - 255 * sextant;
        IMG_REQUIRE_MSG(f >= 0 && f < 255 && std::fabs(fract * 255 - f) < 1e-9 && (f == 0) == (fract == 0),
                        "hue fraction F / 255");
        hue[h] = kSextantPicks[sextant] * 8 | static_cast<std::uint32_t>(f) << 24;
    }
    for (unsigned int l = 0; l < 256; ++l) {
        for (unsigned int s = 0; s < 256; ++s) {
            double dv, dm, dsv;
            LightSatExact(l, s, &dv, &dm, &dsv);
            const unsigned int v = dv > 0 ? Times255Exact(dv) : 0;
            const unsigned int m = dv > 0 ? Times255Exact(dm) : 0;
            // In units of 1/255, v is l + sw / 255 and m is l - sw / 255, so up is a floor and
            // down subtracts a ceiling. For l = 100, s = 50: sw = 5000, up = 119, down = 80.
            const unsigned int sw = s * (l <= 127 ? l : 255 - l);
            const unsigned int up = l + sw / 255, down = l - (sw + 254) / 255;
            if (sw % 255 != 0) {
                IMG_REQUIRE_MSG(v == up && m == down, "v and m bytes are the floors of 255 v and 255 m");
                continue;
            }
            // Here 255 v and 255 m are whole numbers, and rounding in double may leave them just
            // below, so truncation loses one. Only these cases need a record in the table.
            IMG_REQUIRE_MSG((v == up || v + 1 == up) && (m == down || m + 1 == down), "v and m bytes near integers");
            // Two bits per saturation, four saturations per byte: the lower bit says v is one
            // short, the upper that m is. s = 6 uses bits 4 and 5 of byte 1.
            below[l][s / 4] = static_cast<std::uint8_t>(below[l][s / 4] | (up - v) << (2 * (s % 4)) |
                                                        (down - m) << (2 * (s % 4) + 1));
        }
    }
}

[[gnu::noinline, gnu::cold]] const HLSTables& BuildHLSTables() {
    static const HLSTables tables;
    g_hlsTables.store(&tables, std::memory_order_release);
    return tables;
}

}  // namespace imagelib_detail

using namespace imagelib_detail;

namespace {

// The conversions' rare ways out, as tail calls: the fast paths then need
// no stack frame. Before the tables exist, they are built here.
[[gnu::noinline, gnu::cold]] RGBValue HLStoRGBSlow(const HLSValue& value) {
    // The OR of the three exceeds 255 exactly when one of them does. The repeated call finds the
    // tables published, so it cannot come back to this branch.
    if ((value.h | value.l | value.s) <= 255 && g_hlsTables.load(std::memory_order_acquire) == nullptr) {
        BuildHLSTables();
        return CImage::HLStoRGB(value);
    }
    return HLStoRGBExact(value);
}

[[gnu::noinline, gnu::cold]] HLSValue RGBtoHLSSlow(const RGBValue& rgb) {
    if ((rgb.r | rgb.g | rgb.b) <= 255 && g_hueTables.load(std::memory_order_acquire) == nullptr) {
        BuildHueTables();
        return CImage::RGBtoHLS(rgb);
    }
    return RGBtoHLSExact(rgb);
}

// 2^-30, about 9.3e-10, well above the 1e-12 error of the double sums.
const double kMargin = 1.0 / (1u << 30);

// ---- YUV ---------------------------------------------------------------------

// The studio-range offsets per code, rounded to double (the exact ones are
// long double); the sums in double are then within 1e-12 of the exact ones.
struct YUVTables {
    // Luma runs from 0 to 219, chroma from -112 to 112.
    double luma[256];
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
    // Catches negative values too, before the cast to int below.
    if (v < 1 - kMargin) {
        *out = 0;
        return true;
    }
    if (v > 255 + kMargin) {
        *out = 255;
        return true;
    }
    // If v - kMargin and v + kMargin lie in the same unit interval, so does the exact value. 41.5
    // yields 41; 42 - 1e-12 gives t = 42 and fails, leaving an *out that must not be used.
    const int t = static_cast<int>(v + kMargin);
    *out = static_cast<unsigned int>(t);
    return v - kMargin >= t;
}

}  // namespace

BWValue CImage::RGBtoBW(RGBValue rgb) {
    return (rgb.r + rgb.g + rgb.b) / 3;
}

// Takes l as it stands, which RGBtoHLS defines as the channel mean. Going through HLStoRGB can
// differ: red (255, 0, 0) has l = 85, but its HLS converts back to a colour with mean 56.
BWValue CImage::HLStoBW(HLSValue hls) {
    return hls.l;
}

// A weighted luma, unlike the plain mean of RGBtoBW: pure green gives 149 here and 85 there.
BWValue CImage::YUVtoBW(YUVValue yuv) {
    return yuv.y;
}

RGBValue CImage::BWtoRGB(BWValue value) {
    return RGBValue(value, value, value);
}

// Matches what RGBtoHLS returns for a grey, hue and saturation 0.
HLSValue CImage::BWtoHLS(BWValue value) {
    return HLSValue(0, value, 0);
}

// For codes up to 255 this gives (value, 127, 127): the chroma weights cancel and 127.5 is
// truncated.
YUVValue CImage::BWtoYUV(BWValue value) {
    return RGBtoYUV(RGBValue(value, value, value));
}

HLSValue CImage::RGBtoHLS(RGBValue rgb) {
    const HueTables* t = g_hueTables.load(std::memory_order_acquire);
    if ((rgb.r | rgb.g | rgb.b) > 255 || t == nullptr) return RGBtoHLSSlow(rgb);
    const HLSBytes hls = RGBtoHLSParts(*t, rgb.r, rgb.g, rgb.b);
    return HLSValue(hls.h, hls.l, hls.s);
}

RGBValue CImage::HLStoRGB(HLSValue value) {
    const HLSTables* t = g_hlsTables.load(std::memory_order_acquire);
    if ((value.h | value.l | value.s) > 255 || t == nullptr) return HLStoRGBSlow(value);
    const std::uint32_t rgb = HLStoRGBBytes(*t, value.h, value.l, value.s);
    // The tables exist at this point, so the slow path goes straight to the exact steps.
    if (rgb == kHLSTakeExact) return HLStoRGBSlow(value);
    return RGBValue(rgb & 255, rgb >> 8 & 255, rgb >> 16);
}

YUVValue CImage::RGBtoYUV(RGBValue value) {
    if ((value.r | value.g | value.b) > 255) return RGBtoYUVSlow(value);
    const double r = value.r, g = value.g, b = value.b;
    const double y = (0.257 * r + 0.504 * g + 0.098 * b) * 1.1643835616438356;
    // Here u carries the red difference and v the blue one; YUVtoRGB relies on the same
    // assignment.
    const double u = (0.439 * r - 0.368 * g - 0.071 * b + 112) * 1.1383928571428572;
    const double v = (-0.148 * r - 0.291 * g + 0.439 * b + 112) * 1.1383928571428572;
    unsigned int cy, cu, cv;
    // One undecided channel sends the whole pixel to the exact steps.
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

YUVValue CImage::HLStoYUV(HLSValue value) {
    return RGBtoYUV(HLStoRGB(value));
}

// YUVtoRGB clamps to 0..255, so RGBtoHLS needs its slow path here only to build the tables.
HLSValue CImage::YUVtoHLS(YUVValue value) {
    return RGBtoHLS(YUVtoRGB(value));
}
