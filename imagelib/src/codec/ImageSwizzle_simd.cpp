// BGR <-> RGB byte swap of 24-bit pixels (ImageSwizzle.h) at every SIMD
// target (platform/ImageSimd.h): 16 pixels (48 bytes) per step, three byte
// shuffles of 16-byte blocks.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "codec/ImageSwizzle_simd.cpp"
#include <hwy/foreach_target.h>
#include <hwy/cache_control.h>
#include <hwy/highway.h>

#include "codec/ImageSwizzle.h"
#include "platform/ImageSimd.h"
#include "platform/ImageTuning.h"

#include <cstddef>
#include <cstdint>

HWY_BEFORE_NAMESPACE();
namespace imagelib_detail {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// 16-byte vectors on every target: the shuffles work within 16-byte blocks
// (pshufb, tbl), and 16 pixels fill three blocks exactly. Wider vectors would
// need moves across blocks; Highway's interleaved loads and stores, which
// have them, run at less than half this speed (measured on AVX2).
using D16 = hn::CappedTag<uint8_t, 16>;

// Output byte i takes input byte i + 2, i or i - 2 as i % 3 is 0, 1 or 2.
// Each 16-byte output block is the OR of lookups in the input blocks a, b,
// c it draws from; Z (high bit set) gives 0.
constexpr uint8_t Z = 0x80;
HWY_ALIGN constexpr uint8_t kFromA0[16] = {2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 14, 13, 12, Z};
HWY_ALIGN constexpr uint8_t kFromB0[16] = {Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, 1};
HWY_ALIGN constexpr uint8_t kFromA1[16] = {Z, 15, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z};
HWY_ALIGN constexpr uint8_t kFromB1[16] = {0, Z, 4, 3, 2, 7, 6, 5, 10, 9, 8, 13, 12, 11, Z, 15};
HWY_ALIGN constexpr uint8_t kFromC1[16] = {Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, 0, Z};
HWY_ALIGN constexpr uint8_t kFromB2[16] = {14, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z};
HWY_ALIGN constexpr uint8_t kFromC2[16] = {Z, 3, 2, 1, 6, 5, 4, 9, 8, 7, 12, 11, 10, 15, 14, 13};

template <bool bStream>
HWY_INLINE void SwizzleRun(const uint8_t* HWY_RESTRICT src, uint8_t* HWY_RESTRICT dst, size_t nSteps) {
    const D16 d;
    const auto a0 = hn::Load(d, kFromA0), b0 = hn::Load(d, kFromB0);
    const auto a1 = hn::Load(d, kFromA1), b1 = hn::Load(d, kFromB1), c1 = hn::Load(d, kFromC1);
    const auto b2 = hn::Load(d, kFromB2), c2 = hn::Load(d, kFromC2);
    for (size_t k = 0; k < nSteps; ++k, src += 48, dst += 48) {
        const auto a = hn::LoadU(d, src), b = hn::LoadU(d, src + 16), c = hn::LoadU(d, src + 32);
        const auto o0 = hn::Or(hn::TableLookupBytesOr0(a, a0), hn::TableLookupBytesOr0(b, b0));
        const auto o1 = hn::Or3(hn::TableLookupBytesOr0(a, a1), hn::TableLookupBytesOr0(b, b1),
                                hn::TableLookupBytesOr0(c, c1));
        const auto o2 = hn::Or(hn::TableLookupBytesOr0(b, b2), hn::TableLookupBytesOr0(c, c2));
        if (bStream) {
            hn::Stream(o0, d, dst);
            hn::Stream(o1, d, dst + 16);
            hn::Stream(o2, d, dst + 32);
        } else {
            hn::StoreU(o0, d, dst);
            hn::StoreU(o1, d, dst + 16);
            hn::StoreU(o2, d, dst + 32);
        }
    }
}

void SwizzleBGRtoRGBKernel(const uint8_t* HWY_RESTRICT src, uint8_t* HWY_RESTRICT dst, size_t nPixels,
                           bool bStream) {
#if HWY_TARGET == HWY_SCALAR
    // One-lane vectors: no byte shuffle to use.
    (void)bStream;
    SwizzleBGRtoRGBScalar(src, dst, nPixels);
#else
    size_t i = 0;
    if (bStream) {
        // Streaming stores need 16-byte alignment: at most 15 pixels by hand
        // first (3 and 16 are coprime, so one of them lands aligned). A part
        // of a large output may hold fewer.
        while (i < nPixels && reinterpret_cast<uintptr_t>(dst + 3 * i) % 16 != 0) ++i;
        SwizzleBGRtoRGBScalar(src, dst, i);
        const size_t nSteps = (nPixels - i) / 16;
        SwizzleRun<true>(src + 3 * i, dst + 3 * i, nSteps);
        hwy::FlushStream();
        i += 16 * nSteps;
    }
    const size_t nSteps = (nPixels - i) / 16;
    SwizzleRun<false>(src + 3 * i, dst + 3 * i, nSteps);
    i += 16 * nSteps;
    SwizzleBGRtoRGBScalar(src + 3 * i, dst + 3 * i, nPixels - i);
#endif
}

}  // namespace HWY_NAMESPACE
}  // namespace imagelib_detail
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace imagelib_detail {

HWY_EXPORT(SwizzleBGRtoRGBKernel);

void SwizzleBGRtoRGBPart(const unsigned char* src, unsigned char* dst, size_t nPixels, size_t nTotalBytes) {
    IMAGELIB_SIMD_DISPATCH(SwizzleBGRtoRGBKernel)(src, dst, nPixels, nTotalBytes >= kSwizzleStreamBytes);
}

void SwizzleBGRtoRGB(const unsigned char* src, unsigned char* dst, size_t nPixels) {
    SwizzleBGRtoRGBPart(src, dst, nPixels, nPixels * 3);
}

}  // namespace imagelib_detail
#endif  // HWY_ONCE
