// The codec's AVX-512 packing kernels. Fields rows: each channel's component
// bytes are gathered by a byte permutation into the low byte of one lane per
// pixel (16 bits for 1- and 2-byte pixels, 32 bits for 3 and 4), shifted to
// the field's place, the channels ORed, and a last permutation lays the lanes
// out as big-endian pixel bytes. Byte-permutation rows are one permutation.
#include "ImageCodecPack.h"

#ifdef IMAGELIB_CODEC_PACK_AVX512
#include <immintrin.h>
#endif

#include <cstdint>

namespace imagelib_detail {

#ifdef IMAGELIB_CODEC_PACK_AVX512

#define IMAGELIB_AVX512 __attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi")))

namespace {

// Whole-vector masks: the masked forms of the intrinsics, whose unmasked
// forms start from an undefined vector that GCC warns about.
const __mmask16 kAll16 = 0xFFFF;
const __mmask32 kAll32 = 0xFFFFFFFF;
const __mmask64 kAll64 = ~__mmask64(0);

// The low k bytes of a 64-byte vector (k <= 64).
inline __mmask64 LowBytes(size_t k) { return k >= 64 ? ~__mmask64(0) : (__mmask64(1) << k) - 1; }

IMAGELIB_AVX512 inline __m512i LoadBytes(const BYTE* table) {
    return _mm512_loadu_si512(static_cast<const void*>(table));
}

// Lanes of L bits (16 or 32), P = 512 / L pixels a step; NC channels.
template <unsigned int L, unsigned int NC>
IMAGELIB_AVX512 void PackFieldsLanes(const PixelCodecField* f, unsigned int b, const BYTE* src, size_t n, BYTE* dst) {
    const unsigned int kLaneBytes = L / 8, kPixels = 64 / kLaneBytes;
    // gather[c]: lane j's low byte takes channel c of pixel j; the other
    // bytes of the lane are zeroed by the mask.
    BYTE gather[3][64], out[64];
    __mmask64 lowByte = 0;
    for (unsigned int k = 0; k < 64; ++k) {
        const unsigned int lane = k / kLaneBytes;
        if (k % kLaneBytes == 0) lowByte |= __mmask64(1) << k;
        for (unsigned int c = 0; c < NC; ++c) gather[c][k] = static_cast<BYTE>(NC * lane + c);
        // Output byte k: byte k % b of pixel k / b, most significant first.
        const unsigned int pixel = k / b, byte = k % b;
        out[k] = static_cast<BYTE>(pixel < kPixels ? pixel * kLaneBytes + (b - 1 - byte) : 0);
    }
    __m512i gc[NC];
    __m128i down[NC], up[NC];
    for (unsigned int c = 0; c < NC; ++c) {
        gc[c] = LoadBytes(gather[c]);
        down[c] = _mm_cvtsi32_si128(static_cast<int>(f[c].downshift));
        up[c] = _mm_cvtsi32_si128(static_cast<int>(f[c].shift + f[c].upshift));
    }
    const __m512i oc = LoadBytes(out);
    for (size_t i = 0; i < n; i += kPixels) {
        const size_t pixels = n - i < kPixels ? n - i : kPixels;
        const size_t in = NC * pixels;
        const BYTE* s = src + NC * i;
        const __m512i lo = _mm512_maskz_loadu_epi8(LowBytes(in), s);
        // Three channels of 32 pixels span 96 bytes: the rest in a second vector.
        const __m512i hi = in > 64 ? _mm512_maskz_loadu_epi8(LowBytes(in - 64), s + 64) : _mm512_setzero_si512();
        __m512i v = _mm512_setzero_si512();
        for (unsigned int c = 0; c < NC; ++c) {
            const __m512i x = _mm512_maskz_permutex2var_epi8(lowByte, lo, gc[c], hi);
            const __m512i bits = L == 16 ? _mm512_maskz_sll_epi16(kAll32, _mm512_maskz_srl_epi16(kAll32, x, down[c]), up[c])
                                         : _mm512_maskz_sll_epi32(kAll16, _mm512_maskz_srl_epi32(kAll16, x, down[c]), up[c]);
            v = _mm512_or_si512(v, bits);
        }
        _mm512_mask_storeu_epi8(dst + b * i, LowBytes(b * pixels), _mm512_maskz_permutexvar_epi8(kAll64, oc, v));
    }
}

}  // namespace

IMAGELIB_AVX512 void PackFieldsAvx512(const PixelCodecField* f, unsigned int b, unsigned int nc, const BYTE* src,
                                      size_t n, BYTE* dst) {
    if (b <= 2) {
        if (nc == 1) PackFieldsLanes<16, 1>(f, b, src, n, dst);
        else PackFieldsLanes<16, 3>(f, b, src, n, dst);
    } else {
        if (nc == 1) PackFieldsLanes<32, 1>(f, b, src, n, dst);
        else PackFieldsLanes<32, 3>(f, b, src, n, dst);
    }
}

IMAGELIB_AVX512 void PackBytesAvx512(const unsigned int* bytePos, unsigned int b, const BYTE* src, size_t n,
                                     BYTE* dst) {
    // Output byte k: byte k % b of pixel k / b, from its channel's component.
    int from[4] = {-1, -1, -1, -1};
    for (unsigned int c = 0; c < 3; ++c) from[bytePos[c]] = static_cast<int>(c);
    BYTE control[64];
    __mmask64 keep = 0;
    for (unsigned int k = 0; k < 64; ++k) {
        const unsigned int pixel = k / b;
        const int c = from[k % b];
        control[k] = static_cast<BYTE>(c >= 0 && pixel < 16 ? 3 * pixel + c : 0);
        if (c >= 0 && pixel < 16) keep |= __mmask64(1) << k;
    }
    const __m512i cv = LoadBytes(control);
    for (size_t i = 0; i < n; i += 16) {
        const size_t pixels = n - i < 16 ? n - i : 16;
        const __m512i v = _mm512_maskz_loadu_epi8(LowBytes(3 * pixels), src + 3 * i);
        _mm512_mask_storeu_epi8(dst + b * i, LowBytes(b * pixels), _mm512_maskz_permutexvar_epi8(keep, cv, v));
    }
}

#endif

}  // namespace imagelib_detail
