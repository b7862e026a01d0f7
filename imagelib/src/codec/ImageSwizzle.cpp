// BGR <-> RGB byte swap of 24-bit pixels (ImageSwizzle.h): a 16-pixel
// vector shuffle where the compiler and CPU have one, bytes otherwise.
#include "codec/ImageSwizzle.h"
#include "platform/ImageTuning.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace imagelib_detail {

void SwizzleBGRtoRGBScalar(const unsigned char* src, unsigned char* dst, size_t nPixels) {
    for (size_t i = 0; i < nPixels; ++i, src += 3, dst += 3) {
        dst[0] = src[2];
        dst[1] = src[1];
        dst[2] = src[0];
    }
}

}  // namespace imagelib_detail

// The vector swizzle: GCC or Clang vector extensions with a byte shuffle. On
// x86 it needs SSSE3 (pshufb), checked at run time; elsewhere the shuffle is
// native (NEON tbl) or lowered by the compiler.
#if defined(__GNUC__) && defined(__has_builtin)
#if __has_builtin(__builtin_shufflevector)
#define IMAGELIB_VECTOR_SWIZZLE 1
#endif
#endif

#if defined(IMAGELIB_VECTOR_SWIZZLE) && (defined(__x86_64__) || defined(__i386__))
#define IMAGELIB_SWIZZLE_X86 1
#include <emmintrin.h>
#endif

namespace {

#ifdef IMAGELIB_VECTOR_SWIZZLE
#ifdef IMAGELIB_SWIZZLE_X86
#define IMAGELIB_SWIZZLE_TARGET __attribute__((target("ssse3")))
#else
#define IMAGELIB_SWIZZLE_TARGET
#endif

typedef unsigned char Bytes16 __attribute__((vector_size(16)));

const size_t kStreamBytes = imagelib_detail::kSwizzleStreamBytes;

// Sixteen pixels (48 bytes) per step: three 16-byte loads a, b, c and three
// 16-byte results. Output byte i takes input byte i + 2, i or i - 2 as i % 3
// is 0, 1 or 2; the shuffles below list those sources, indices 16.. naming
// the second operand.
template <bool bStream>
IMAGELIB_SWIZZLE_TARGET inline void Swizzle16Pixels(const unsigned char* src, unsigned char* dst) {
    Bytes16 a, b, c;
    std::memcpy(&a, src, 16);
    std::memcpy(&b, src + 16, 16);
    std::memcpy(&c, src + 32, 16);
    const Bytes16 o0 =
        __builtin_shufflevector(a, b, 2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 14, 13, 12, 17);
    // Bytes 16..31; byte 30 comes from c[0], put in by a second shuffle.
    const Bytes16 t =
        __builtin_shufflevector(a, b, 16, 15, 20, 19, 18, 23, 22, 21, 26, 25, 24, 29, 28, 27, 0, 31);
    const Bytes16 o1 =
        __builtin_shufflevector(t, c, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 16, 15);
    const Bytes16 o2 =
        __builtin_shufflevector(b, c, 14, 19, 18, 17, 22, 21, 20, 25, 24, 23, 28, 27, 26, 31, 30, 29);
#ifdef IMAGELIB_SWIZZLE_X86
    if (bStream) {
        _mm_stream_si128(reinterpret_cast<__m128i*>(dst), reinterpret_cast<const __m128i&>(o0));
        _mm_stream_si128(reinterpret_cast<__m128i*>(dst + 16), reinterpret_cast<const __m128i&>(o1));
        _mm_stream_si128(reinterpret_cast<__m128i*>(dst + 32), reinterpret_cast<const __m128i&>(o2));
        return;
    }
#endif
    std::memcpy(dst, &o0, 16);
    std::memcpy(dst + 16, &o1, 16);
    std::memcpy(dst + 32, &o2, 16);
}

IMAGELIB_SWIZZLE_TARGET
void SwizzleBGRtoRGBVector(const unsigned char* src, unsigned char* dst, size_t nPixels, size_t nTotalBytes) {
    size_t i = 0;
#ifdef IMAGELIB_SWIZZLE_X86
    if (nTotalBytes >= kStreamBytes) {
        // Streaming stores need 16-byte alignment: at most 15 pixels by hand
        // first (3 and 16 are coprime, so one of them lands aligned). A part
        // of a large output may hold fewer.
        while (i < nPixels && (reinterpret_cast<uintptr_t>(dst + 3 * i) & 15) != 0) ++i;
        imagelib_detail::SwizzleBGRtoRGBScalar(src, dst, i);
        for (; i + 16 <= nPixels; i += 16) Swizzle16Pixels<true>(src + 3 * i, dst + 3 * i);
        _mm_sfence();
    }
#endif
    for (; i + 16 <= nPixels; i += 16) Swizzle16Pixels<false>(src + 3 * i, dst + 3 * i);
    imagelib_detail::SwizzleBGRtoRGBScalar(src + 3 * i, dst + 3 * i, nPixels - i);
}

bool VectorSwizzleAvailable() {
#ifdef IMAGELIB_SWIZZLE_X86
    static const bool bAvailable = __builtin_cpu_supports("ssse3");
    return bAvailable;
#else
    return true;
#endif
}
#endif  // IMAGELIB_VECTOR_SWIZZLE

}  // namespace

namespace imagelib_detail {

void SwizzleBGRtoRGBPart(const unsigned char* src, unsigned char* dst, size_t nPixels, size_t nTotalBytes) {
#ifdef IMAGELIB_VECTOR_SWIZZLE
    if (VectorSwizzleAvailable()) {
        SwizzleBGRtoRGBVector(src, dst, nPixels, nTotalBytes);
        return;
    }
#endif
    (void)nTotalBytes;
    SwizzleBGRtoRGBScalar(src, dst, nPixels);
}

void SwizzleBGRtoRGB(const unsigned char* src, unsigned char* dst, size_t nPixels) {
    SwizzleBGRtoRGBPart(src, dst, nPixels, nPixels * 3);
}

}  // namespace imagelib_detail

