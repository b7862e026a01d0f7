// BGR <-> RGB byte swap of 24-bit pixels (ImageSwizzle.h) at every SIMD
// target (platform/ImageSimd.h): each vector of pixels is read as three
// planes and written back with the first and last exchanged.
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

// Lanes(d) pixels from src to dst.
template <class D>
HWY_INLINE void SwizzleStep(D d, const uint8_t* HWY_RESTRICT src, uint8_t* HWY_RESTRICT dst) {
    hn::Vec<D> b, g, r;
    hn::LoadInterleaved3(d, src, b, g, r);
    hn::StoreInterleaved3(r, g, b, d, dst);
}

void SwizzleBGRtoRGBKernel(const uint8_t* HWY_RESTRICT src, uint8_t* HWY_RESTRICT dst, size_t nPixels,
                           bool bStream) {
    const hn::ScalableTag<uint8_t> d;
    const size_t N = hn::Lanes(d);
    size_t i = 0;
    if (bStream) {
        // Streaming stores need vector alignment: fewer than N pixels by hand
        // first (3 and N are coprime, so one of them lands aligned). A part
        // of a large output may hold fewer. Each step goes through an
        // aligned buffer in L1, as Highway's interleaved stores are unaligned.
        while (i < nPixels && reinterpret_cast<uintptr_t>(dst + 3 * i) % N != 0) ++i;
        SwizzleBGRtoRGBScalar(src, dst, i);
        HWY_ALIGN uint8_t buffer[3 * HWY_MAX_BYTES];
        for (; i + N <= nPixels; i += N) {
            SwizzleStep(d, src + 3 * i, buffer);
            hn::Stream(hn::Load(d, buffer), d, dst + 3 * i);
            hn::Stream(hn::Load(d, buffer + N), d, dst + 3 * i + N);
            hn::Stream(hn::Load(d, buffer + 2 * N), d, dst + 3 * i + 2 * N);
        }
        hwy::FlushStream();
    }
    for (; i + N <= nPixels; i += N) SwizzleStep(d, src + 3 * i, dst + 3 * i);
    // Rows of wide vectors end in up to N - 1 pixels: 16 at a time first.
    const hn::CappedTag<uint8_t, 16> d16;
    const size_t N16 = hn::Lanes(d16);
    if (N16 < N)
        for (; i + N16 <= nPixels; i += N16) SwizzleStep(d16, src + 3 * i, dst + 3 * i);
    SwizzleBGRtoRGBScalar(src + 3 * i, dst + 3 * i, nPixels - i);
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
