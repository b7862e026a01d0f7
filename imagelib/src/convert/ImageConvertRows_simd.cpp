// Rows of RGB <-> HLS and RGB <-> YUV conversions (ImageConvertRows.h) at
// every SIMD target (platform/ImageSimd.h). A kernel converts one pixel per
// 32-bit lane, from the three component bytes to x | y << 8 | z << 16; the
// rows feed it 4 pixels per 16-byte block (or, on vectors sized at run time,
// the bytes of interleaved loads) and put the result bytes back in the
// caller's order. The last pixels of a row go through a padded copy; lanes a
// kernel cannot decide take the per-pixel conversion.
//
// The HLS kernels are the steps of ImageConvertTables.h, the hue's bucket
// lookup as a gather, and two float divisions, exact for the same reason as
// the hue quotient's:
// - s = (max - min) * 255 / max: the float quotient is the exact one rounded
//   once; where that is not an integer it lies at least 1/255 from one, more
//   than the rounding error (at most 2^-24 of 255), so truncation gives the
//   integer quotient.
// - floor(x / 65025) for 0 <= x < 2^24 (the mixed channels): x is exact in
//   float, the quotient is below 256, so the rounding error is at most 2^-17,
//   below the 1/65025 between a quotient that is not an integer and the
//   nearest integer.
// The YUV kernels are the per-pixel sums in double with the same margin: a
// lane within it of an integer takes the per-pixel conversion.
//
// [SECTION] rows  [SECTION] RGBtoHLS  [SECTION] HLStoRGB  [SECTION] YUV
// [SECTION] entry points
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "convert/ImageConvertRows_simd.cpp"
#include <hwy/foreach_target.h>
#include <hwy/highway.h>

#include "convert/ImageConvertRows.h"
#include "convert/ImageConvertTables.h"
#include "platform/ImageSimd.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

HWY_BEFORE_NAMESPACE();
namespace imagelib_detail {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

#if HWY_TARGET != HWY_SCALAR

// ---- rows --------------------------------------------------------------------

using DI = hn::ScalableTag<int32_t>;       // one component of a step's pixels
using DU = hn::RebindToUnsigned<DI>;
using DF = hn::RebindToFloat<DI>;
using D8 = hn::Repartition<uint8_t, DI>;
using V8 = hn::Vec<D8>;
using VI = hn::Vec<DI>;
using MI = hn::Mask<DI>;

// Products of lanes below 2^16 by 16-bit multiplies (cheaper than 32-bit
// ones): the low 16 bits where the product is below 2^16, and the high 16.
HWY_INLINE VI MulLow16(VI a, VI b) {
    const hn::Repartition<uint16_t, DI> d16;
    return hn::BitCast(DI(), hn::Mul(hn::BitCast(d16, a), hn::BitCast(d16, b)));
}
HWY_INLINE VI MulHigh16(VI a, VI b) {
    const hn::Repartition<uint16_t, DI> d16;
    return hn::BitCast(DI(), hn::MulHigh(hn::BitCast(d16, a), hn::BitCast(d16, b)));
}

inline void Put(uint8_t* out, const int* order, std::uint32_t xyz) {
    out[order[0]] = static_cast<uint8_t>(xyz);
    out[order[1]] = static_cast<uint8_t>(xyz >> 8);
    out[order[2]] = static_cast<uint8_t>(xyz >> 16);
}

// The lanes of m through the per-pixel conversion, lane k being pixel k.
template <class Kernel>
HWY_INLINE void Patch(MI m, const uint8_t* src, uint8_t* out, const int* order) {
    const DI di;
    if (!Kernel::kPatches || hn::AllFalse(di, m)) return;
    HWY_ALIGN int32_t lanes[HWY_MAX_BYTES / sizeof(int32_t)];
    hn::Store(hn::VecFromMask(di, m), di, lanes);
    for (size_t k = 0; k < hn::Lanes(di); ++k)
        if (lanes[k] != 0) Put(out + 3 * k, order, Kernel::Pixel(src + 3 * k));
}

#if !HWY_HAVE_SCALABLE

// Vectors of a size known here: 4 pixels in each 16-byte block, split into
// and joined from 32-bit lanes by byte shuffles within the block, as wide
// as the target goes. (Highway's interleaved loads and stores would cost
// twice the shuffles and moves across blocks.)

// 16 bytes from p + 12 k into block k of the vector.
template <class D>
HWY_INLINE hn::Vec<D> LoadBlocks(D d, const uint8_t* HWY_RESTRICT p) {
    if constexpr (hn::MaxLanes(D()) <= 16) {
        return hn::LoadU(d, p);
    } else {
        const hn::Half<D> dh;
        return hn::Combine(d, LoadBlocks(dh, p + 12 * (hn::MaxLanes(D()) / 32)), LoadBlocks(dh, p));
    }
}

// Block k to p + 12 k, in order: each block's last 4 bytes are overwritten
// by the next block's first, the last block's lie past the pixels.
template <class D>
HWY_INLINE void StoreBlocks(hn::Vec<D> v, D d, uint8_t* HWY_RESTRICT p) {
    if constexpr (hn::MaxLanes(D()) <= 16) {
        hn::StoreU(v, d, p);
    } else {
        const hn::Half<D> dh;
        StoreBlocks(hn::LowerHalf(dh, v), dh, p);
        StoreBlocks(hn::UpperHalf(dh, v), dh, p + 12 * (hn::MaxLanes(D()) / 32));
    }
}

// The byte shuffles of a block: split[c] puts component c of pixel j in
// byte 0 of lane j; join packs bytes 0..2 of the lanes into 12 bytes in the
// caller's order.
struct Shuffles {
    HWY_ALIGN uint8_t split[3][16];
    HWY_ALIGN uint8_t join[16];
    explicit Shuffles(const int* order) {
        for (unsigned int j = 0; j < 16; ++j) {
            for (unsigned int c = 0; c < 3; ++c) split[c][j] = static_cast<uint8_t>(j % 4 == 0 ? 3 * (j / 4) + c : 0x80);
            join[j] = 0x80;
            for (unsigned int c = 0; c < 3; ++c)
                if (j < 12 && order[c] == static_cast<int>(j % 3)) join[j] = static_cast<uint8_t>(4 * (j / 3) + c);
        }
    }
};

// One step of Lanes(DI) pixels from src to out; reads and writes 4 bytes
// past them. Kernel::Lanes(a, b, c, xyz) converts the lanes into
// x | y << 8 | z << 16 and returns those it leaves to Kernel::Pixel.
template <class Kernel>
HWY_INLINE void Step(const Kernel& kernel, const uint8_t* HWY_RESTRICT src, uint8_t* HWY_RESTRICT out,
                     const int* order, V8 split0, V8 split1, V8 split2, V8 join) {
    const D8 d8;
    const DI di;
    const V8 v = LoadBlocks(d8, src);
    VI word;
    const MI m = kernel.Lanes(hn::BitCast(di, hn::TableLookupBytesOr0(v, split0)),
                              hn::BitCast(di, hn::TableLookupBytesOr0(v, split1)),
                              hn::BitCast(di, hn::TableLookupBytesOr0(v, split2)), word);
    StoreBlocks(hn::TableLookupBytesOr0(hn::BitCast(d8, word), join), d8, out);
    Patch<Kernel>(m, src, out, order);
}

// All n pixels: steps in place while 2 pixels follow (the 4 bytes past a
// step), the rest through a padded copy.
template <class Kernel>
HWY_INLINE void Rows(const Kernel& kernel, const uint8_t* HWY_RESTRICT src, size_t n, uint8_t* HWY_RESTRICT out,
                     const int* order) {
    const D8 d8;
    const Shuffles shuffles(order);
    const V8 split0 = hn::LoadDup128(d8, shuffles.split[0]), split1 = hn::LoadDup128(d8, shuffles.split[1]);
    const V8 split2 = hn::LoadDup128(d8, shuffles.split[2]), join = hn::LoadDup128(d8, shuffles.join);
    const size_t step = hn::Lanes(DI());
    size_t i = 0;
    for (; i + step + 2 <= n; i += step)
        Step(kernel, src + 3 * i, out + 3 * i, order, split0, split1, split2, join);
    HWY_ALIGN uint8_t in[3 * HWY_MAX_BYTES / 4 + 16] = {};
    HWY_ALIGN uint8_t result[3 * HWY_MAX_BYTES / 4 + 16];
    for (; i < n; i += step) {
        const size_t m = n - i < step ? n - i : step;
        std::memcpy(in, src + 3 * i, 3 * m);
        Step(kernel, in, result, order, split0, split1, split2, join);
        std::memcpy(out + 3 * i, result, 3 * m);
    }
}

#else  // HWY_HAVE_SCALABLE

// Vectors of a size known at run time: a step is Lanes(D8) pixels, each
// component in a vector of bytes (LoadInterleaved3), byte k of each 4-byte
// group taken as quarter k (pixels k, k + 4, k + 8, ...).

template <int k>
HWY_INLINE VI Quarter(V8 v) {
    const VI words = hn::BitCast(DI(), v);
    if (k == 3) return hn::BitCast(DI(), hn::ShiftRight<24>(hn::BitCast(DU(), words)));
    return hn::And(hn::ShiftRight<8 * k>(words), hn::Set(DI(), 255));
}

// Quarter k through the kernel, its results (0..255) put into byte k of the
// words of x, y, z, and 255 into byte k of patch's where the per-pixel
// conversion is to decide.
template <int k, class Kernel>
HWY_INLINE void StepQuarter(const Kernel& kernel, V8 a8, V8 b8, V8 c8, VI& x, VI& y, VI& z, VI& patch) {
    const DI di;
    VI word;
    const MI m = kernel.Lanes(Quarter<k>(a8), Quarter<k>(b8), Quarter<k>(c8), word);
    const VI byte = hn::Set(di, 255);
    const VI xq = hn::And(word, byte), yq = hn::And(hn::ShiftRight<8>(word), byte), zq = hn::ShiftRight<16>(word);
    if (k == 0) {
        x = xq;
        y = yq;
        z = zq;
        patch = hn::IfThenElseZero(m, hn::Set(di, 255));
        return;
    }
    x = hn::Or(x, hn::ShiftLeft<8 * k>(xq));
    y = hn::Or(y, hn::ShiftLeft<8 * k>(yq));
    z = hn::Or(z, hn::ShiftLeft<8 * k>(zq));
    patch = hn::Or(patch, hn::IfThenElseZero(m, hn::Set(di, static_cast<int32_t>(0xFFu << (8 * k)))));
}

template <class Kernel>
HWY_INLINE void Step(const Kernel& kernel, const uint8_t* HWY_RESTRICT src, uint8_t* HWY_RESTRICT out,
                     const int* order, const int* from) {
    const D8 d8;
    const DI di;
    V8 a8, b8, c8;
    hn::LoadInterleaved3(d8, src, a8, b8, c8);
    VI x, y, z, patch;
    StepQuarter<0>(kernel, a8, b8, c8, x, y, z, patch);
    StepQuarter<1>(kernel, a8, b8, c8, x, y, z, patch);
    StepQuarter<2>(kernel, a8, b8, c8, x, y, z, patch);
    StepQuarter<3>(kernel, a8, b8, c8, x, y, z, patch);
    const V8 x8 = hn::BitCast(d8, x), y8 = hn::BitCast(d8, y), z8 = hn::BitCast(d8, z);
    // from[j]: the component stored at byte j of a pixel.
    hn::StoreInterleaved3(from[0] == 0 ? x8 : from[0] == 1 ? y8 : z8, from[1] == 0 ? x8 : from[1] == 1 ? y8 : z8,
                          from[2] == 0 ? x8 : from[2] == 1 ? y8 : z8, d8, out);
    if (!Kernel::kPatches || hn::AllTrue(di, hn::Eq(patch, hn::Zero(di)))) return;
    HWY_ALIGN uint8_t bytes[HWY_MAX_BYTES];
    hn::Store(hn::BitCast(d8, patch), d8, bytes);
    for (size_t k = 0; k < hn::Lanes(d8); ++k)
        if (bytes[k] != 0) Put(out + 3 * k, order, Kernel::Pixel(src + 3 * k));
}

// All n pixels: whole steps in place, the rest through a zeroed copy.
template <class Kernel>
HWY_INLINE void Rows(const Kernel& kernel, const uint8_t* HWY_RESTRICT src, size_t n, uint8_t* HWY_RESTRICT out,
                     const int* order) {
    int from[3];
    for (int c = 0; c < 3; ++c) from[order[c]] = c;
    const size_t step = hn::Lanes(D8());
    size_t i = 0;
    for (; i + step <= n; i += step) Step(kernel, src + 3 * i, out + 3 * i, order, from);
    if (i == n) return;
    HWY_ALIGN uint8_t in[3 * HWY_MAX_BYTES] = {};
    HWY_ALIGN uint8_t result[3 * HWY_MAX_BYTES];
    std::memcpy(in, src + 3 * i, 3 * (n - i));
    Step(kernel, in, result, order, from);
    std::memcpy(out + 3 * i, result, 3 * (n - i));
}

#endif  // HWY_HAVE_SCALABLE

// ---- RGBtoHLS ----------------------------------------------------------------

struct RGBtoHLSLanes {
    static constexpr bool kPatches = false;
    const HueTables& t;

    HWY_INLINE MI Lanes(VI r, VI g, VI b, VI& hls) const {
        const DI di;
        const DU du;
        const DF df;
        const VI zero = hn::Zero(di), one = hn::Set(di, 1);
        // (r + g + b) / 3 = ((r + g + b) * 0xAAAB) >> 17 for sums up to 765.
        const VI sum = hn::Add(hn::Add(r, g), b);
        const VI l = hn::ShiftRight<1>(MulHigh16(sum, hn::Set(di, 0xAAAB)));

        const VI max = hn::Max(r, hn::Max(g, b));
        const VI min = hn::Min(r, hn::Min(g, b));
        const MI grey = hn::Eq(max, min);
        const VI range = hn::Sub(max, min);
        // Greys divide by 1 (max may be 0): no NaN to convert.
        const auto satQuotient = hn::Div(hn::ConvertTo(df, hn::Sub(hn::ShiftLeft<8>(range), range)),
                                         hn::ConvertTo(df, hn::Max(max, one)));
        const VI s = hn::IfThenZeroElse(grey, hn::ConvertTo(di, satQuotient));

        const VI ii = hn::Sub(hn::Sub(hn::Add(r, r), g), b);
        const VI d = hn::Sub(g, b);
        const MI iZero = hn::Eq(ii, zero);
        const MI dZero = hn::Eq(d, zero);
        const MI iNegative = hn::Lt(ii, zero);
        // i = 0 divides by 1: its hue is set below.
        const auto q = hn::Div(hn::Mul(hn::ConvertTo(df, d), hn::Set(df, kHueSqrt3)),
                               hn::ConvertTo(df, hn::IfThenElse(iZero, one, ii)));
        const VI bits = hn::BitCast(di, q);
        const VI magnitude = hn::And(bits, hn::Set(di, 0x7FFFFFFF));
        // which * 576 + bucket, which = 2 (i < 0) + (q < 0); 0 where i or d is 0.
        const VI which = hn::Add(hn::BitCast(di, hn::ShiftRight<31>(hn::BitCast(du, bits))),
                                 hn::IfThenElseZero(iNegative, hn::Set(di, 2)));
        const VI index = hn::Sub(hn::Add(MulLow16(which, hn::Set(di, static_cast<int32_t>(kHueBuckets))),
                                         hn::ShiftRight<kHueBucketShift>(magnitude)),
                                 hn::Set(di, static_cast<int32_t>(kHueLowBucket)));
        const VI entry = hn::GatherIndex(di, reinterpret_cast<const int32_t*>(&t.bucket[0][0]),
                                         hn::IfThenZeroElse(hn::Or(iZero, dZero), index));
        const VI offset = hn::And(magnitude, hn::Set(di, (1 << kHueBucketShift) - 1));
        const VI step = hn::And(hn::ShiftRight<8>(entry), hn::Set(di, 0x7FFFF));
        VI hue = hn::Add(entry, hn::IfThenZeroElse(hn::Gt(step, offset), hn::ShiftRight<27>(entry)));
        const MI dNegative = hn::Lt(d, zero);
        hue = hn::IfThenElse(iZero, hn::IfThenElse(dNegative, hn::Set(di, t.infinite[1]), hn::Set(di, t.infinite[0])),
                             hue);
        hue = hn::IfThenElse(hn::AndNot(iZero, dZero),
                             hn::IfThenElse(iNegative, hn::Set(di, t.zero[1]), hn::Set(di, t.zero[0])), hue);
        const VI h = hn::IfThenZeroElse(grey, hn::And(hue, hn::Set(di, 255)));
        hls = hn::Or(hn::Or(h, hn::ShiftLeft<8>(l)), hn::ShiftLeft<16>(s));
        return hn::FirstN(di, 0);
    }

    static std::uint32_t Pixel(const uint8_t*) { return 0; }
};

// ---- HLStoRGB ----------------------------------------------------------------

// Byte j: the byte number of red in kSextantPicks[j % 6]. Green's is red's
// four sextants on and blue's two (checked below), so one 16-byte table
// serves all three.
constexpr uint8_t PickOfRed(unsigned int sextant) { return static_cast<uint8_t>(kSextantPicks[sextant % 6] & 255); }
constexpr bool PicksRotate() {
    for (unsigned int s = 0; s < 6; ++s)
        if ((kSextantPicks[s] >> 8 & 255) != PickOfRed(s + 4) || (kSextantPicks[s] >> 16 & 255) != PickOfRed(s + 2))
            return false;
    return true;
}
static_assert(PicksRotate(), "green and blue picks are red's, rotated");
HWY_ALIGN constexpr uint8_t kPickOfRed[16] = {PickOfRed(0),  PickOfRed(1),  PickOfRed(2),  PickOfRed(3),
                                              PickOfRed(4),  PickOfRed(5),  PickOfRed(6),  PickOfRed(7),
                                              PickOfRed(8),  PickOfRed(9),  PickOfRed(10), PickOfRed(11),
                                              PickOfRed(12), PickOfRed(13), PickOfRed(14), PickOfRed(15)};
// Lane k of a block starts at byte 4 k; byte 3 of a lane takes 0.
HWY_ALIGN constexpr uint8_t kLaneBytes[16] = {0, 0, 0, 0x80, 4, 4, 4, 0x80, 8, 8, 8, 0x80, 12, 12, 12, 0x80};

struct HLStoRGBLanes {
    static constexpr bool kPatches = true;
    const HLSTables& t;

    HWY_INLINE MI Lanes(VI h, VI l, VI s, VI& rgb) const {
        const DI di;
        const DF df;
        const D8 d8;
        const VI zero = hn::Zero(di), one = hn::Set(di, 1), c255 = hn::Set(di, 255), div255 = hn::Set(di, 0x8081);
        // h modulo 255 times 6, its sextant and F, as the tables hold them.
        const VI h6 = MulLow16(hn::IfThenZeroElse(hn::Eq(h, c255), h), hn::Set(di, 6));
        const VI sextant = hn::ShiftRight<7>(MulHigh16(h6, div255));
        const VI f = hn::Sub(h6, MulLow16(sextant, c255));

        // S W / 255, and where 255 divides S W the table's bits.
        const VI w = hn::Min(l, hn::Sub(c255, l));
        const VI sw = MulLow16(s, w);
        const VI qv = hn::ShiftRight<7>(MulHigh16(sw, div255));
        const MI vUnsafe = hn::Eq(sw, MulLow16(qv, c255));
        VI vb = hn::Add(l, qv);
        VI mb = hn::Sub(hn::Sub(l, qv), hn::IfThenZeroElse(vUnsafe, one));
        if (!hn::AllFalse(di, vUnsafe)) {
            // 4 bytes from byte l * 64 + s / 4 of the table (its pad keeps the
            // last inside), shifted to the entry's two bits.
            const VI at = hn::Add(hn::ShiftLeft<6>(l), hn::ShiftRight<2>(s));
            const VI below = hn::IfThenElseZero(
                vUnsafe, hn::Shr(hn::GatherOffset(di, reinterpret_cast<const int32_t*>(&t.below[0][0]), at),
                                 hn::ShiftLeft<1>(hn::And(s, hn::Set(di, 3)))));
            vb = hn::Sub(vb, hn::And(below, one));
            mb = hn::Sub(mb, hn::And(hn::ShiftRight<1>(below), one));
        }

        // P = S W (255 - 2F); floor((P + 128 * 65025) / 65025) in float.
        const VI p = hn::Mul(sw, hn::Sub(c255, hn::Add(f, f)));
        const VI x = hn::Add(p, hn::Set(di, 128 * 65025));
        const VI fq = hn::ConvertTo(di, hn::Div(hn::ConvertTo(df, x), hn::Set(df, 65025.0f)));
        const MI mixUnsafe = hn::Eq(x, hn::Mul(fq, hn::Set(di, 65025)));
        const VI shift = hn::Sub(fq, hn::Set(di, 128));
        const VI mid2 = hn::IfThenElse(mixUnsafe, vb, hn::Add(l, shift));
        const VI mid1 = hn::IfThenElse(mixUnsafe, mb, hn::Sub(hn::Sub(l, shift), one));

        // r, g, b picked out of the word v | m << 8 | mid1 << 16 | mid2 << 24
        // by a byte shuffle: kPickOfRed[sextant], [sextant + 4], [sextant + 2]
        // (kSextantPicks), plus the lane's place in its block.
        const VI word = hn::Or(hn::Or(vb, hn::ShiftLeft<8>(mb)), hn::Or(hn::ShiftLeft<16>(mid1), hn::ShiftLeft<24>(mid2)));
        const VI at = hn::Add(hn::Mul(sextant, hn::Set(di, 0x010101)), hn::Set(di, static_cast<int32_t>(0x80020400u)));
        const V8 picks = hn::TableLookupBytesOr0(hn::LoadDup128(d8, kPickOfRed), hn::BitCast(d8, at));
        const V8 control = hn::Or(picks, hn::LoadDup128(d8, kLaneBytes));
        rgb = hn::BitCast(di, hn::TableLookupBytesOr0(hn::BitCast(d8, word), control));
        // Where 255 mid is an integer and P, F are not 0, the exact steps decide.
        return hn::AndNot(hn::Or(hn::Eq(p, zero), hn::Eq(f, zero)), mixUnsafe);
    }

    static std::uint32_t Pixel(const uint8_t* hls) {
        const RGBValue v = CImage::HLStoRGB(HLSValue(hls[0], hls[1], hls[2]));
        return v.r | v.g << 8 | v.b << 16;
    }
};

// ---- YUV ---------------------------------------------------------------------

#if HWY_HAVE_FLOAT64
using DD = hn::Repartition<double, DI>;     // half a quarter's lanes
using DIh = hn::Rebind<int32_t, DD>;
using VD = hn::Vec<DD>;

const double kYUVMargin = 1.0 / (1u << 30);

// Clamped to 0..255 and truncated where v lies beyond the margin from every
// integer, else -1.
HWY_INLINE VD ClampTruncate(VD v) {
    const DD dd;
    const VD margin = hn::Set(dd, kYUVMargin);
    const VD t = hn::Trunc(hn::Add(v, margin));
    const VD sure = hn::IfThenElse(hn::Ge(hn::Sub(v, margin), t), t, hn::Set(dd, -1.0));
    const VD high = hn::IfThenElse(hn::Gt(v, hn::Set(dd, 255 + kYUVMargin)), hn::Set(dd, 255.0), sure);
    return hn::IfThenZeroElse(hn::Lt(v, hn::Set(dd, 1 - kYUVMargin)), high);
}

// Both halves of the lanes through Sums::Of in double, into
// x | y << 8 | z << 16; lanes with a result of -1 go to the per-pixel
// conversion.
template <class Sums>
HWY_INLINE MI InDouble(VI a, VI b, VI c, VI& xyz) {
    const DI di;
    const DIh dih;
    const DD dd;
    VI x, y, z;
    VD xl, yl, zl, xh, yh, zh;
    Sums::Of(hn::PromoteTo(dd, hn::LowerHalf(dih, a)), hn::PromoteTo(dd, hn::LowerHalf(dih, b)),
             hn::PromoteTo(dd, hn::LowerHalf(dih, c)), xl, yl, zl);
    Sums::Of(hn::PromoteTo(dd, hn::UpperHalf(dih, a)), hn::PromoteTo(dd, hn::UpperHalf(dih, b)),
             hn::PromoteTo(dd, hn::UpperHalf(dih, c)), xh, yh, zh);
    x = hn::Combine(di, hn::DemoteTo(dih, ClampTruncate(xh)), hn::DemoteTo(dih, ClampTruncate(xl)));
    y = hn::Combine(di, hn::DemoteTo(dih, ClampTruncate(yh)), hn::DemoteTo(dih, ClampTruncate(yl)));
    z = hn::Combine(di, hn::DemoteTo(dih, ClampTruncate(zh)), hn::DemoteTo(dih, ClampTruncate(zl)));
    const VI least = hn::Min(x, hn::Min(y, z));
    const MI unsure = hn::Lt(least, hn::Zero(di));
    // The per-pixel conversion overwrites these lanes; 0 keeps the bytes apart.
    x = hn::Max(x, hn::Zero(di));
    y = hn::Max(y, hn::Zero(di));
    z = hn::Max(z, hn::Zero(di));
    xyz = hn::Or(hn::Or(x, hn::ShiftLeft<8>(y)), hn::ShiftLeft<16>(z));
    return unsure;
}

struct YUVSums {
    static HWY_INLINE void Of(VD r, VD g, VD b, VD& y, VD& u, VD& v) {
        const DD dd;
        const VD c112 = hn::Set(dd, 112), chroma = hn::Set(dd, 1.1383928571428572);
        y = hn::Mul(hn::Add(hn::Add(hn::Mul(hn::Set(dd, 0.257), r), hn::Mul(hn::Set(dd, 0.504), g)),
                            hn::Mul(hn::Set(dd, 0.098), b)),
                    hn::Set(dd, 1.1643835616438356));
        u = hn::Mul(hn::Add(hn::Sub(hn::Sub(hn::Mul(hn::Set(dd, 0.439), r), hn::Mul(hn::Set(dd, 0.368), g)),
                                    hn::Mul(hn::Set(dd, 0.071), b)),
                            c112),
                    chroma);
        v = hn::Mul(hn::Add(hn::Add(hn::Sub(hn::Mul(hn::Set(dd, -0.148), r), hn::Mul(hn::Set(dd, 0.291), g)),
                                    hn::Mul(hn::Set(dd, 0.439), b)),
                            c112),
                    chroma);
    }
};

// y' - 16 = y 219 / 255, u' - 128 = u 224 / 255 - 112, and so for v.
struct RGBSums {
    static HWY_INLINE void Of(VD y, VD u, VD v, VD& r, VD& g, VD& b) {
        const DD dd;
        const VD c1164 = hn::Set(dd, 1.164), c112 = hn::Set(dd, 112), chroma = hn::Set(dd, 224.0 / 255);
        const VD yd = hn::Mul(y, hn::Set(dd, 219.0 / 255));
        const VD ud = hn::Sub(hn::Mul(u, chroma), c112);
        const VD vd = hn::Sub(hn::Mul(v, chroma), c112);
        r = hn::Add(hn::Mul(c1164, yd), hn::Mul(hn::Set(dd, 1.596), ud));
        g = hn::Sub(hn::Sub(hn::Mul(c1164, yd), hn::Mul(hn::Set(dd, 0.813), ud)), hn::Mul(hn::Set(dd, 0.391), vd));
        b = hn::Add(hn::Mul(c1164, yd), hn::Mul(hn::Set(dd, 2.018), vd));
    }
};

struct RGBtoYUVLanes {
    static constexpr bool kPatches = true;
    HWY_INLINE MI Lanes(VI r, VI g, VI b, VI& yuv) const { return InDouble<YUVSums>(r, g, b, yuv); }
    static std::uint32_t Pixel(const uint8_t* rgb) {
        const YUVValue v = CImage::RGBtoYUV(RGBValue(rgb[0], rgb[1], rgb[2]));
        return v.y | v.u << 8 | v.v << 16;
    }
};

struct YUVtoRGBLanes {
    static constexpr bool kPatches = true;
    HWY_INLINE MI Lanes(VI y, VI u, VI v, VI& rgb) const { return InDouble<RGBSums>(y, u, v, rgb); }
    static std::uint32_t Pixel(const uint8_t* yuv) {
        const RGBValue v = CImage::YUVtoRGB(YUVValue(yuv[0], yuv[1], yuv[2]));
        return v.r | v.g << 8 | v.b << 16;
    }
};
#endif  // HWY_HAVE_FLOAT64

#endif  // HWY_TARGET != HWY_SCALAR

// ---- entry points ------------------------------------------------------------

// One-lane vectors: nothing to widen or shuffle; the plain rows. The YUV
// sums are in double: targets without double vectors (WebAssembly) take the
// plain rows too.
void RGBtoHLSRowKernel(const uint8_t* src, size_t n, uint8_t* out, const int* order) {
#if HWY_TARGET == HWY_SCALAR
    RGBtoHLSRowLiteral(src, n, out, order);
#else
    Rows(RGBtoHLSLanes{HueTablesGet()}, src, n, out, order);
#endif
}

void HLStoRGBRowKernel(const uint8_t* src, size_t n, uint8_t* out, const int* order) {
#if HWY_TARGET == HWY_SCALAR
    HLStoRGBRowLiteral(src, n, out, order);
#else
    Rows(HLStoRGBLanes{HLSTablesGet()}, src, n, out, order);
#endif
}

void RGBtoYUVRowKernel(const uint8_t* src, size_t n, uint8_t* out, const int* order) {
#if HWY_TARGET == HWY_SCALAR || !HWY_HAVE_FLOAT64
    RGBtoYUVRowLiteral(src, n, out, order);
#else
    Rows(RGBtoYUVLanes{}, src, n, out, order);
#endif
}

void YUVtoRGBRowKernel(const uint8_t* src, size_t n, uint8_t* out, const int* order) {
#if HWY_TARGET == HWY_SCALAR || !HWY_HAVE_FLOAT64
    YUVtoRGBRowLiteral(src, n, out, order);
#else
    Rows(YUVtoRGBLanes{}, src, n, out, order);
#endif
}

}  // namespace HWY_NAMESPACE
}  // namespace imagelib_detail
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace imagelib_detail {

HWY_EXPORT(RGBtoHLSRowKernel);
HWY_EXPORT(HLStoRGBRowKernel);
HWY_EXPORT(RGBtoYUVRowKernel);
HWY_EXPORT(YUVtoRGBRowKernel);

void RGBtoHLSRow(const BYTE* src, size_t n, BYTE* out, const int* order) {
    if (n != 0) IMAGELIB_SIMD_DISPATCH(RGBtoHLSRowKernel)(src, n, out, order);
}

void HLStoRGBRow(const BYTE* src, size_t n, BYTE* out, const int* order) {
    if (n != 0) IMAGELIB_SIMD_DISPATCH(HLStoRGBRowKernel)(src, n, out, order);
}

void RGBtoYUVRow(const BYTE* src, size_t n, BYTE* out, const int* order) {
    if (n != 0) IMAGELIB_SIMD_DISPATCH(RGBtoYUVRowKernel)(src, n, out, order);
}

void YUVtoRGBRow(const BYTE* src, size_t n, BYTE* out, const int* order) {
    if (n != 0) IMAGELIB_SIMD_DISPATCH(YUVtoRGBRowKernel)(src, n, out, order);
}

}  // namespace imagelib_detail
#endif  // HWY_ONCE
