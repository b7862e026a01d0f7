// Clear's three-byte pattern fill (ImageDraw.h) at every SIMD target
// (platform/ImageSimd.h): three vectors hold a whole number of repetitions
// (a vector's bytes are a power of two) and are stored along the run.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "ops/ImageDrawFill_simd.cpp"
#include <hwy/foreach_target.h>
#include <hwy/cache_control.h>
#include <hwy/highway.h>

#include "ops/ImageDraw.h"
#include "platform/ImageSimd.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

HWY_BEFORE_NAMESPACE();
namespace imagelib_detail {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

void FillPattern3Kernel(uint8_t* HWY_RESTRICT pDst, size_t nBytes, uint8_t b0, uint8_t b1, uint8_t b2,
                        bool bStreaming) {
    if (nBytes == 0) return;
    const hn::ScalableTag<uint8_t> d;
    const size_t N = hn::Lanes(d);
    // Three vectors of the pattern plus one spare, so that they can start at
    // any phase of it.
    uint8_t block[4 * HWY_MAX_BYTES];
    for (size_t i = 0; i < 4 * N; i++) block[i] = i % 3 == 0 ? b0 : i % 3 == 1 ? b1 : b2;
    size_t n = 0;
    if (bStreaming) {
        // Byte stores up to a vector boundary; the vectors then start at the
        // phase reached there.
        n = (N - reinterpret_cast<uintptr_t>(pDst) % N) % N;
        if (n > nBytes) n = nBytes;
        std::memcpy(pDst, block, n);
    }
    const uint8_t* phase = block + n % 3;
    const auto v0 = hn::LoadU(d, phase);
    const auto v1 = hn::LoadU(d, phase + N);
    const auto v2 = hn::LoadU(d, phase + 2 * N);
    if (bStreaming) {
        for (; n + 3 * N <= nBytes; n += 3 * N) {
            hn::Stream(v0, d, pDst + n);
            hn::Stream(v1, d, pDst + n + N);
            hn::Stream(v2, d, pDst + n + 2 * N);
        }
        hwy::FlushStream();
    } else {
        for (; n + 3 * N <= nBytes; n += 3 * N) {
            hn::StoreU(v0, d, pDst + n);
            hn::StoreU(v1, d, pDst + n + N);
            hn::StoreU(v2, d, pDst + n + 2 * N);
        }
    }
    // n less the head is a multiple of 3: the tail continues at the same phase.
    std::memcpy(pDst + n, phase, nBytes - n);
}

}  // namespace HWY_NAMESPACE
}  // namespace imagelib_detail
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace imagelib_detail {

HWY_EXPORT(FillPattern3Kernel);

void FillPattern3(unsigned char* pDst, size_t nBytes, unsigned char b0, unsigned char b1, unsigned char b2,
                  bool bStreaming) {
    IMAGELIB_SIMD_DISPATCH(FillPattern3Kernel)(pDst, nBytes, b0, b1, b2, bStreaming);
}

}  // namespace imagelib_detail
#endif  // HWY_ONCE
