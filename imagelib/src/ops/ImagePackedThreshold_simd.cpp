// The threshold kernels (ops/ImagePackedThreshold.h) at every SIMD target
// (platform/ImageSimd.h): whole bytes compared and selected byte by byte
// with a repeating table, runs of bits in lanes of the pixel's width (a
// 3-byte pixel in 32 bits). Pixels are stored big-endian: the lanes are
// byte-swapped for the compares only, and the values chosen are swapped
// once, beforehand.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "ops/ImagePackedThreshold_simd.cpp"
#include <hwy/foreach_target.h>
#include <hwy/highway.h>

#include "codec/ImagePackedBits.h"
#include "ops/ImagePackedThreshold.h"
#include "platform/ImageInternal.h"
#include "platform/ImageSimd.h"

#include <cstddef>
#include <cstdint>

HWY_BEFORE_NAMESPACE();
namespace imagelib_detail {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// ---------------------------------------------------------------------------
// Whole bytes: byte i <= atMost[i % P] ? low[i % P] : high[i % P].
// ---------------------------------------------------------------------------
template <size_t P>
HWY_INLINE void BytesRun(uint8_t* HWY_RESTRICT p, size_t n, const uint8_t* atMost, const uint8_t* low,
                         const uint8_t* high) {
#if HWY_TARGET == HWY_SCALAR
    // One-lane vectors: the plain loop, in blocks of whole periods that the
    // compiler vectorises for the baseline instruction set.
    const size_t kBlock = 48;
    static_assert(kBlock % P == 0, "blocks hold whole periods");
    uint8_t at[kBlock], lo[kBlock], hi[kBlock];
    for (size_t k = 0; k < kBlock; ++k) {
        at[k] = atMost[k % P];
        lo[k] = low[k % P];
        hi[k] = high[k % P];
    }
    size_t i = 0;
    for (; i + kBlock <= n; i += kBlock)
        for (size_t k = 0; k < kBlock; ++k) p[i + k] = p[i + k] <= at[k] ? lo[k] : hi[k];
#else
    const hn::ScalableTag<uint8_t> d;
    const size_t N = hn::Lanes(d);
    // P vectors of each table hold a whole number of periods (P * N bytes).
    HWY_ALIGN uint8_t at[P * HWY_MAX_BYTES], lo[P * HWY_MAX_BYTES], hi[P * HWY_MAX_BYTES];
    for (size_t k = 0; k < P * N; ++k) {
        at[k] = atMost[k % P];
        lo[k] = low[k % P];
        hi[k] = high[k % P];
    }
    // The tables are loaded in the loop (vectors cannot form arrays on
    // every target); they stay in the first-level cache.
    size_t i = 0;
    for (; i + P * N <= n; i += P * N) {
        for (size_t j = 0; j < P; ++j) {
            const auto v = hn::LoadU(d, p + i + j * N);
            // v <= at exactly when the minimum of the two is v.
            const auto below = hn::Eq(hn::Min(v, hn::Load(d, at + j * N)), v);
            hn::StoreU(hn::IfThenElse(below, hn::Load(d, lo + j * N), hn::Load(d, hi + j * N)), d, p + i + j * N);
        }
    }
#endif
    for (size_t k = 0; i < n; ++i, ++k) p[i] = p[i] <= at[k] ? lo[k] : hi[k];
}

void ThresholdBytesKernel(uint8_t* HWY_RESTRICT p, size_t n, unsigned int period, const uint8_t* atMost,
                          const uint8_t* low, const uint8_t* high) {
    if (period == 3) return BytesRun<3>(p, n, atMost, low, high);
    if (period == 4) return BytesRun<4>(p, n, atMost, low, high);
    const uint8_t at4[4] = {atMost[0], atMost[0], atMost[0], atMost[0]};
    const uint8_t lo4[4] = {low[0], low[0], low[0], low[0]};
    const uint8_t hi4[4] = {high[0], high[0], high[0], high[0]};
    BytesRun<4>(p, n, at4, lo4, hi4);
}

// ---------------------------------------------------------------------------
// Runs of bits: channel c's bits become (value & mask[c]) < below[c] ?
// low[c] : high[c], value the pixel's B bytes read big-endian.
// ---------------------------------------------------------------------------

// One pixel at a time, for the ends of a row and the scalar target.
template <unsigned int B, class T>
HWY_INLINE void FieldsScalar(const PackedThreshold& t, uint8_t* HWY_RESTRICT p, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        const T v = static_cast<T>(LoadBigEndian<B>(p + B * i));
        T out = 0;
        for (int c = 0; c < 3; ++c)
            out = static_cast<T>(out | ((v & t.mask[c]) < t.below[c] ? t.low[c] : t.high[c]));
        StoreBigEndian<B>(p + B * i, out);
    }
}

#if HWY_TARGET != HWY_SCALAR
// The bits of v's low B bytes in reverse byte order.
template <unsigned int B>
constexpr std::uint32_t SwapBytes(std::uint32_t v) {
    std::uint32_t r = 0;
    for (unsigned int k = 0; k < B; ++k) r |= ((v >> (8 * k)) & 0xFF) << (8 * (B - 1 - k));
    return r;
}

// The OR of the three channels' choices for the lanes v (values in number
// order); low and high given as they are to be stored.
template <class V>
HWY_INLINE V Choose(V v, V m0, V m1, V m2, V b0, V b1, V b2, V l0, V l1, V l2, V h0, V h1, V h2) {
    return hn::Or3(hn::IfThenElse(hn::Lt(hn::And(v, m0), b0), l0, h0),
                   hn::IfThenElse(hn::Lt(hn::And(v, m1), b1), l1, h1),
                   hn::IfThenElse(hn::Lt(hn::And(v, m2), b2), l2, h2));
}

// Pixels of 1, 2 or 4 bytes, one per lane of T.
template <unsigned int B, class T>
HWY_INLINE void FieldsLanes(const PackedThreshold& t, uint8_t* HWY_RESTRICT p, size_t n) {
#if HWY_TARGET == HWY_SVE_256
    // Whole 256-bit vectors give wrong lanes at this target (seen under
    // qemu; every other target, SVE at 512 bits included, is right): 16 bytes.
    const hn::CappedTag<T, 16 / B> d;
#else
    const hn::ScalableTag<T> d;
#endif
    const hn::Repartition<uint8_t, decltype(d)> d8;
    const size_t N = hn::Lanes(d);
    using V = hn::Vec<decltype(d)>;
    const V m0 = hn::Set(d, static_cast<T>(t.mask[0])), m1 = hn::Set(d, static_cast<T>(t.mask[1])),
            m2 = hn::Set(d, static_cast<T>(t.mask[2]));
    const V b0 = hn::Set(d, static_cast<T>(t.below[0])), b1 = hn::Set(d, static_cast<T>(t.below[1])),
            b2 = hn::Set(d, static_cast<T>(t.below[2]));
    const V l0 = hn::Set(d, static_cast<T>(SwapBytes<B>(t.low[0]))),
            l1 = hn::Set(d, static_cast<T>(SwapBytes<B>(t.low[1]))),
            l2 = hn::Set(d, static_cast<T>(SwapBytes<B>(t.low[2])));
    const V h0 = hn::Set(d, static_cast<T>(SwapBytes<B>(t.high[0]))),
            h1 = hn::Set(d, static_cast<T>(SwapBytes<B>(t.high[1]))),
            h2 = hn::Set(d, static_cast<T>(SwapBytes<B>(t.high[2])));
    // Byte k of a lane from byte B - 1 - k; the indices count within each
    // 16-byte block, as the byte lookup takes them on every target.
    HWY_ALIGN uint8_t swap[HWY_MAX_BYTES];
    for (size_t k = 0; k < N * B; ++k) swap[k] = static_cast<uint8_t>(k % 16 - k % B + (B - 1 - k % B));
    const auto vSwap = hn::Load(d8, swap);
    size_t i = 0;
    for (; i + N <= n; i += N) {
        const auto bytes = hn::LoadU(d8, p + B * i);
        const V v = B == 1 ? hn::BitCast(d, bytes) : hn::BitCast(d, hn::TableLookupBytes(bytes, vSwap));
        hn::StoreU(hn::BitCast(d8, Choose(v, m0, m1, m2, b0, b1, b2, l0, l1, l2, h0, h1, h2)), d8, p + B * i);
    }
    FieldsScalar<B, T>(t, p + B * i, n - i);
}

// 3-byte pixels: four per 16-byte block, spread to 32-bit lanes and packed
// back by byte shuffles (which work within 16-byte blocks). The block's last
// four bytes, the next pixels', are stored back as they were read.
HWY_INLINE void FieldsThree(const PackedThreshold& t, uint8_t* HWY_RESTRICT p, size_t n) {
    const hn::CappedTag<uint8_t, 16> d8;
    const hn::Repartition<uint32_t, decltype(d8)> d;
    using V = hn::Vec<decltype(d)>;
    const V m0 = hn::Set(d, t.mask[0]), m1 = hn::Set(d, t.mask[1]), m2 = hn::Set(d, t.mask[2]);
    const V b0 = hn::Set(d, t.below[0]), b1 = hn::Set(d, t.below[1]), b2 = hn::Set(d, t.below[2]);
    const V l0 = hn::Set(d, t.low[0]), l1 = hn::Set(d, t.low[1]), l2 = hn::Set(d, t.low[2]);
    const V h0 = hn::Set(d, t.high[0]), h1 = hn::Set(d, t.high[1]), h2 = hn::Set(d, t.high[2]);
    constexpr uint8_t Z = 0x80;
    HWY_ALIGN constexpr uint8_t kSpread[16] = {2, 1, 0, Z, 5, 4, 3, Z, 8, 7, 6, Z, 11, 10, 9, Z};
    HWY_ALIGN constexpr uint8_t kPack[16] = {2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, Z, Z, Z, Z};
    HWY_ALIGN constexpr uint8_t kKeep[16] = {Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, 12, 13, 14, 15};
    const auto spread = hn::Load(d8, kSpread), pack = hn::Load(d8, kPack), keep = hn::Load(d8, kKeep);
    size_t i = 0;
    for (; 3 * i + 16 <= 3 * n; i += 4) {
        const auto bytes = hn::LoadU(d8, p + 3 * i);
        const V v = hn::BitCast(d, hn::TableLookupBytesOr0(bytes, spread));
        const auto out = hn::BitCast(d8, Choose(v, m0, m1, m2, b0, b1, b2, l0, l1, l2, h0, h1, h2));
        hn::StoreU(hn::Or(hn::TableLookupBytesOr0(out, pack), hn::TableLookupBytesOr0(bytes, keep)), d8, p + 3 * i);
    }
    FieldsScalar<3, std::uint32_t>(t, p + 3 * i, n - i);
}
#endif  // HWY_TARGET != HWY_SCALAR

void ThresholdPackedKernel(const PackedThreshold& t, uint8_t* HWY_RESTRICT p, size_t n) {
    if (!t.fields) return ThresholdBytesKernel(p, n * t.pixelBytes, t.pixelBytes, t.atMost, t.lowByte, t.highByte);
#if HWY_TARGET == HWY_SCALAR
    // One-lane vectors: no byte shuffle to use.
    switch (t.pixelBytes) {
    case 1: return FieldsScalar<1, std::uint8_t>(t, p, n);
    case 2: return FieldsScalar<2, std::uint16_t>(t, p, n);
    case 3: return FieldsScalar<3, std::uint32_t>(t, p, n);
    default: return FieldsScalar<4, std::uint32_t>(t, p, n);
    }
#else
    switch (t.pixelBytes) {
    case 1: return FieldsLanes<1, std::uint8_t>(t, p, n);
    case 2: return FieldsLanes<2, std::uint16_t>(t, p, n);
    case 3: return FieldsThree(t, p, n);
    default: return FieldsLanes<4, std::uint32_t>(t, p, n);
    }
#endif
}

}  // namespace HWY_NAMESPACE
}  // namespace imagelib_detail
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace imagelib_detail {

HWY_EXPORT(ThresholdBytesKernel);
HWY_EXPORT(ThresholdPackedKernel);

void ThresholdBytes(BYTE* p, size_t n, unsigned int period, const BYTE* atMost, const BYTE* low, const BYTE* high) {
    IMG_REQUIRE(period == 1 || period == 3 || period == 4);
    IMAGELIB_SIMD_DISPATCH(ThresholdBytesKernel)(p, n, period, atMost, low, high);
}

void ThresholdPacked(const PackedThreshold& t, BYTE* pixels, size_t n) {
    IMG_REQUIRE(t.pixelBytes >= 1 && t.pixelBytes <= 4 && (t.fields || t.pixelBytes >= 3));
    IMAGELIB_SIMD_DISPATCH(ThresholdPackedKernel)(t, pixels, n);
}

}  // namespace imagelib_detail
#endif  // HWY_ONCE
