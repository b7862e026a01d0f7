// The per-channel RGB threshold on packed pixels: runs of bits compared and
// selected in lanes of the pixel's width, whole bytes compared and selected
// byte by byte. The loops are plain C++ for the vectoriser, built once per
// instruction-set level and chosen at run time.
#include "ops/ImagePackedThreshold.h"

#include "ops/ImageFilterInternal.h"
#include "platform/ImageInternal.h"
#include "platform/ImageIsa.h"
#include "platform/ImagePool.h"

#include <cstring>

namespace imagelib_detail {

namespace {

// The first code of channel c whose component is at least t; the number of
// codes when none is. The components of a run of bits are code * mult >>
// rshift (checked against the tables when the codec is built), which never
// decreases, so a binary search finds it.
std::uint32_t FirstCodeReaching(const PixelCodec& codec, unsigned int c, std::uint32_t codes, unsigned int t) {
    std::uint32_t lo = 0, hi = codes;
    while (lo < hi) {
        const std::uint32_t mid = lo + (hi - lo) / 2;
        if (codec.Component(c, mid) >= t) hi = mid;
        else lo = mid + 1;
    }
    return lo;
}

#if defined(__GNUC__)
#define IMAGELIB_PT_INLINE inline __attribute__((always_inline))
#else
#define IMAGELIB_PT_INLINE inline
#endif

template <unsigned int B>
IMAGELIB_PT_INLINE std::uint32_t LoadValue(const BYTE* p) {
    if (B == 1) return p[0];
    if (B == 2) {
        std::uint16_t v;
        std::memcpy(&v, p, 2);
        return __builtin_bswap16(v);
    }
    if (B == 3) return std::uint32_t(p[0]) << 16 | std::uint32_t(p[1]) << 8 | p[2];
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return __builtin_bswap32(v);
}

template <unsigned int B>
IMAGELIB_PT_INLINE void StoreValue(BYTE* p, std::uint32_t v) {
    if (B == 1) {
        p[0] = static_cast<BYTE>(v);
    } else if (B == 2) {
        const std::uint16_t w = __builtin_bswap16(static_cast<std::uint16_t>(v));
        std::memcpy(p, &w, 2);
    } else if (B == 3) {
        p[0] = static_cast<BYTE>(v >> 16);
        p[1] = static_cast<BYTE>(v >> 8);
        p[2] = static_cast<BYTE>(v);
    } else {
        const std::uint32_t w = __builtin_bswap32(v);
        std::memcpy(p, &w, 4);
    }
}

// Lanes of T: the pixel's own width (a 3-byte pixel in 32 bits).
template <unsigned int B, class T>
IMAGELIB_PT_INLINE void FieldsLoop(const PackedThreshold& t, BYTE* __restrict p, size_t n) {
    const T m0 = static_cast<T>(t.mask[0]), m1 = static_cast<T>(t.mask[1]), m2 = static_cast<T>(t.mask[2]);
    const T b0 = static_cast<T>(t.below[0]), b1 = static_cast<T>(t.below[1]), b2 = static_cast<T>(t.below[2]);
    const T l0 = static_cast<T>(t.low[0]), l1 = static_cast<T>(t.low[1]), l2 = static_cast<T>(t.low[2]);
    const T h0 = static_cast<T>(t.high[0]), h1 = static_cast<T>(t.high[1]), h2 = static_cast<T>(t.high[2]);
    const T d0 = static_cast<T>(l0 ^ h0), d1 = static_cast<T>(l1 ^ h1), d2 = static_cast<T>(l2 ^ h2);
    for (size_t i = 0; i < n; ++i) {
        const T v = static_cast<T>(LoadValue<B>(p + B * i));
        // high ^ ((low ^ high) & all ones when below): no branch on the data.
        const T out = static_cast<T>((h0 ^ (d0 & -static_cast<T>((v & m0) < b0))) |
                                     (h1 ^ (d1 & -static_cast<T>((v & m1) < b1))) |
                                     (h2 ^ (d2 & -static_cast<T>((v & m2) < b2))));
        StoreValue<B>(p + B * i, out);
    }
}

// Bytes whose threshold repeats every P bytes, in blocks of 192 (a whole
// number of pixels and of 64-byte vectors).
template <unsigned int P>
IMAGELIB_PT_INLINE void BytesLoop(const PackedThreshold& t, BYTE* __restrict p, size_t n) {
    const size_t kBlock = 192;
    static_assert(kBlock % P == 0, "block must hold whole pixels");
    BYTE at[kBlock], lo[kBlock], hi[kBlock];
    for (size_t k = 0; k < kBlock; ++k) {
        at[k] = t.atMost[k % P];
        lo[k] = t.lowByte[k % P];
        hi[k] = t.highByte[k % P];
    }
    const size_t bytes = n * P;
    size_t i = 0;
    for (; i + kBlock <= bytes; i += kBlock)
        for (size_t k = 0; k < kBlock; ++k) p[i + k] = p[i + k] <= at[k] ? lo[k] : hi[k];
    for (size_t k = 0; i < bytes; ++i, ++k) p[i] = p[i] <= at[k] ? lo[k] : hi[k];
}

IMAGELIB_PT_INLINE void Kernel(const PackedThreshold& t, BYTE* p, size_t n) {
    if (!t.fields) {
        if (t.pixelBytes == 3) BytesLoop<3>(t, p, n);
        else BytesLoop<4>(t, p, n);
        return;
    }
    switch (t.pixelBytes) {
    case 1: FieldsLoop<1, std::uint8_t>(t, p, n); break;
    case 2: FieldsLoop<2, std::uint16_t>(t, p, n); break;
    case 3: FieldsLoop<3, std::uint32_t>(t, p, n); break;
    default: FieldsLoop<4, std::uint32_t>(t, p, n); break;
    }
}

void KernelBase(const PackedThreshold& t, BYTE* p, size_t n) { Kernel(t, p, n); }

#if defined(__x86_64__) && defined(__GNUC__)
#define IMAGELIB_PT_WIDE 1
__attribute__((target("ssse3,sse4.1"))) void KernelSse41(const PackedThreshold& t, BYTE* p, size_t n) {
    Kernel(t, p, n);
}
__attribute__((target("avx2"))) void KernelAvx2(const PackedThreshold& t, BYTE* p, size_t n) { Kernel(t, p, n); }
__attribute__((target("avx512f,avx512bw,avx512vl,prefer-vector-width=512"))) void KernelAvx512(
    const PackedThreshold& t, BYTE* p, size_t n) {
    Kernel(t, p, n);
}
#endif

}  // namespace

bool MakePackedThreshold(const PixelCodec& codec, const unsigned int* threshold, const unsigned int* lowValue,
                         const unsigned int* highValue, PackedThreshold* out) {
    if (!codec.RowsExact() || codec.Channels() != 3) return false;
    PackedThreshold& t = *out;
    std::memset(&t, 0, sizeof(t));
    t.pixelBytes = static_cast<unsigned int>(codec.PixelBytes());
    if (const unsigned int* pos = codec.BytePositions()) {
        // A byte no channel holds becomes 0 (low and high both 0).
        t.fields = false;
        for (unsigned int c = 0; c < 3; ++c) {
            const unsigned int k = pos[c];
            // byte < threshold is byte <= threshold - 1; a threshold of 0
            // takes the high value for every byte, one above 255 the low.
            const unsigned int th = threshold[c];
            const BYTE lo = static_cast<BYTE>(lowValue[c]), hi = static_cast<BYTE>(highValue[c]);
            t.atMost[k] = th == 0 ? 0 : static_cast<BYTE>(th > 256 ? 255 : th - 1);
            t.lowByte[k] = th == 0 ? hi : lo;
            t.highByte[k] = th > 255 ? lo : hi;
        }
        return true;
    }
    const PixelCodecField* f = codec.Fields();
    if (f == nullptr) return false;
    t.fields = true;
    for (unsigned int c = 0; c < 3; ++c) {
        const std::uint32_t codes = f[c].mask + 1;
        const std::uint32_t first = FirstCodeReaching(codec, c, codes, threshold[c]);
        const std::uint32_t lo = codec.PackBits(c, lowValue[c]), hi = codec.PackBits(c, highValue[c]);
        t.mask[c] = f[c].mask << f[c].shift;
        if (first == 0 || first == codes) {
            // Every code reaches the threshold, or none does: one value for
            // all (below 0 selects high).
            t.below[c] = 0;
            t.low[c] = t.high[c] = first == 0 ? hi : lo;
        } else {
            t.below[c] = first << f[c].shift;
            t.low[c] = lo;
            t.high[c] = hi;
        }
    }
    return true;
}

void ThresholdPacked(const PackedThreshold& t, BYTE* pixels, size_t n) {
#ifdef IMAGELIB_PT_WIDE
    const int isa = CurrentIsa();
    if (isa >= kIsaAvx512) return KernelAvx512(t, pixels, n);
    if (isa >= kIsaAvx2) return KernelAvx2(t, pixels, n);
    if (isa >= kIsaSse41) return KernelSse41(t, pixels, n);
#endif
    KernelBase(t, pixels, n);
}

bool PackedThresholdRGB(CImage& image, RGBValue threshold, RGBValue lowValue, RGBValue highValue) {
    if (!FilterFastPathsOn() || image.GetFormat().pixel != PIXEL_RGB ||
        CImage::GetMethod(image.GetFormat()) == BGR_24_BITS)
        return false;
    const PixelCodec* codec = RowCodecFor(image);
    if (codec == nullptr) return false;
    const unsigned int th[3] = {threshold.r, threshold.g, threshold.b};
    const unsigned int lo[3] = {lowValue.r, lowValue.g, lowValue.b};
    const unsigned int hi[3] = {highValue.r, highValue.g, highValue.b};
    PackedThreshold t;
    if (!MakePackedThreshold(*codec, th, lo, hi, &t)) return false;
    BYTE* data = image.GetData();
    const size_t rowBytes = static_cast<size_t>(image.GetWidth()) * codec->PixelBytes();
    ParallelFor(image.GetHeight(), ItemsPerTask(rowBytes), [&](size_t r0, size_t r1) {
        ThresholdPacked(t, data + r0 * rowBytes, (r1 - r0) * image.GetWidth());
    });
    return true;
}

}  // namespace imagelib_detail
