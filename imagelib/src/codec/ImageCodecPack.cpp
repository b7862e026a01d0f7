// The codec's AVX-512 packing kernels. Fields rows: each channel's component
// bytes are gathered by a byte permutation into the low byte of one lane per
// pixel (16 bits for 1- and 2-byte pixels, 32 bits for 3 and 4), shifted to
// the field's place, the channels ORed, and a last permutation lays the lanes
// out as big-endian pixel bytes. Byte-permutation rows are one permutation.
#include "codec/ImageCodecPack.h"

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

// ---------------------------------------------------------------------------
// SSSE3: 1- and 2-byte pixels eight a step in 16-bit lanes. Three channels
// of eight pixels span 24 bytes: bytes 0..15 come from one load, 8..23 from
// another.
// ---------------------------------------------------------------------------

#define IMAGELIB_SSSE3 __attribute__((target("ssse3")))

IMAGELIB_SSSE3 size_t PackFields16Ssse3(const PixelCodecField* f, unsigned int b, unsigned int nc, const BYTE* src,
                                        size_t n, BYTE* dst) {
    BYTE first[3][16], second[3][16];
    __m128i fc[3], sc[3], down[3], up[3];
    for (unsigned int c = 0; c < nc && c < 3; ++c) {
        for (unsigned int k = 0; k < 16; ++k) {
            const unsigned int pos = nc * (k / 2) + c;
            first[c][k] = k % 2 == 0 && pos < 16 ? static_cast<BYTE>(pos) : 0x80;
            second[c][k] = k % 2 == 0 && pos >= 16 ? static_cast<BYTE>(pos - 8) : 0x80;
        }
        fc[c] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(first[c]));
        sc[c] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(second[c]));
        down[c] = _mm_cvtsi32_si128(static_cast<int>(f[c].downshift));
        up[c] = _mm_cvtsi32_si128(static_cast<int>(f[c].shift + f[c].upshift));
    }
    const __m128i swap = _mm_setr_epi8(1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14);
    size_t i = 0;
    // One channel: eight bytes in, loaded whole.
    for (; i + 8 <= n; i += 8) {
        const BYTE* s = src + nc * i;
        __m128i v = _mm_setzero_si128();
        if (nc == 1) {
            const __m128i x = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(s)), _mm_setzero_si128());
            v = _mm_sll_epi16(_mm_srl_epi16(x, down[0]), up[0]);
        } else {
            const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
            const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 8));
            for (unsigned int c = 0; c < 3; ++c) {
                const __m128i x = _mm_or_si128(_mm_shuffle_epi8(lo, fc[c]), _mm_shuffle_epi8(hi, sc[c]));
                v = _mm_or_si128(v, _mm_sll_epi16(_mm_srl_epi16(x, down[c]), up[c]));
            }
        }
        if (b == 2) _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 2 * i), _mm_shuffle_epi8(v, swap));
        else _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + i), _mm_packus_epi16(v, v));
    }
    return i;
}

// ---------------------------------------------------------------------------
// AVX2: each 128-bit half works as the SSE kernels do, on its own pixels.
// ---------------------------------------------------------------------------

#define IMAGELIB_AVX2 __attribute__((target("avx2")))

namespace {

IMAGELIB_AVX2 inline __m256i LoadHalves(const BYTE* lo, const BYTE* hi) {
    return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(lo))),
                                   _mm_loadu_si128(reinterpret_cast<const __m128i*>(hi)), 1);
}

// The same 16-byte shuffle control in both halves.
IMAGELIB_AVX2 inline __m256i Control(const BYTE* table) {
    return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(table)));
}

// 1- and 2-byte pixels, sixteen a step in 16-bit lanes, eight a half. Three
// channels of eight pixels span 24 bytes: a half takes bytes 0..15 of its
// pixels from one load and bytes 8..23 from another.
template <unsigned int NC>
IMAGELIB_AVX2 size_t PackFields16Avx2(const PixelCodecField* f, unsigned int b, const BYTE* src, size_t n,
                                      BYTE* dst) {
    BYTE first[3][16], second[3][16];
    for (unsigned int c = 0; c < NC; ++c) {
        for (unsigned int k = 0; k < 16; ++k) {
            const unsigned int pos = 3 * (k / 2) + c;
            first[c][k] = k % 2 == 0 && pos < 16 ? static_cast<BYTE>(pos) : 0x80;
            second[c][k] = k % 2 == 0 && pos >= 16 ? static_cast<BYTE>(pos - 8) : 0x80;
        }
    }
    __m256i fc[NC], sc[NC];
    __m128i down[NC], up[NC];
    for (unsigned int c = 0; c < NC; ++c) {
        fc[c] = Control(first[c]);
        sc[c] = Control(second[c]);
        down[c] = _mm_cvtsi32_si128(static_cast<int>(f[c].downshift));
        up[c] = _mm_cvtsi32_si128(static_cast<int>(f[c].shift + f[c].upshift));
    }
    const __m256i swap = _mm256_setr_epi8(1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14, 1, 0, 3, 2, 5, 4, 7,
                                          6, 9, 8, 11, 10, 13, 12, 15, 14);
    size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const BYTE* s = src + NC * i;
        __m256i v = _mm256_setzero_si256();
        if (NC == 1) {
            const __m256i x = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s)));
            v = _mm256_sll_epi16(_mm256_srl_epi16(x, down[0]), up[0]);
        } else {
            const __m256i lo = LoadHalves(s, s + 24), hi = LoadHalves(s + 8, s + 32);
            for (unsigned int c = 0; c < NC; ++c) {
                const __m256i x = _mm256_or_si256(_mm256_shuffle_epi8(lo, fc[c]), _mm256_shuffle_epi8(hi, sc[c]));
                v = _mm256_or_si256(v, _mm256_sll_epi16(_mm256_srl_epi16(x, down[c]), up[c]));
            }
        }
        if (b == 2) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + 2 * i), _mm256_shuffle_epi8(v, swap));
        } else {
            // Values below 256: bytes, the halves' eight each brought together.
            const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(v, v), 0x08);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm256_castsi256_si128(bytes));
        }
    }
    return i;
}

// 3- and 4-byte pixels, eight a step in 32-bit lanes, four a half. A half
// stores its four pixels' bytes in 16 bytes, the next half's store over its
// last 4 for 3-byte pixels; the loop keeps 10 pixels inside both buffers.
template <unsigned int NC>
IMAGELIB_AVX2 size_t PackFields32Avx2(const PixelCodecField* f, unsigned int b, const BYTE* src, size_t n,
                                      BYTE* dst) {
    BYTE gather[3][16], out[16];
    for (unsigned int k = 0; k < 16; ++k) {
        for (unsigned int c = 0; c < NC; ++c)
            gather[c][k] = k % 4 == 0 ? static_cast<BYTE>(NC * (k / 4) + c) : 0x80;
        const unsigned int pixel = k / b, byte = k % b;
        out[k] = pixel < 4 ? static_cast<BYTE>(pixel * 4 + b - 1 - byte) : 0x80;
    }
    __m256i gc[NC];
    __m128i down[NC], up[NC];
    for (unsigned int c = 0; c < NC; ++c) {
        gc[c] = Control(gather[c]);
        down[c] = _mm_cvtsi32_si128(static_cast<int>(f[c].downshift));
        up[c] = _mm_cvtsi32_si128(static_cast<int>(f[c].shift + f[c].upshift));
    }
    const __m256i oc = Control(out);
    size_t i = 0;
    for (; i + 10 <= n; i += 8) {
        const BYTE* s = src + NC * i;
        __m256i v = _mm256_setzero_si256();
        if (NC == 1) {
            const __m256i x = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(s)));
            v = _mm256_sll_epi32(_mm256_srl_epi32(x, down[0]), up[0]);
        } else {
            const __m256i in = LoadHalves(s, s + 12);
            for (unsigned int c = 0; c < NC; ++c) {
                const __m256i x = _mm256_shuffle_epi8(in, gc[c]);
                v = _mm256_or_si256(v, _mm256_sll_epi32(_mm256_srl_epi32(x, down[c]), up[c]));
            }
        }
        const __m256i bytes = _mm256_shuffle_epi8(v, oc);
        if (b == 4) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + 4 * i), bytes);
        } else {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 3 * i), _mm256_castsi256_si128(bytes));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 3 * i + 12), _mm256_extracti128_si256(bytes, 1));
        }
    }
    return i;
}

}  // namespace

IMAGELIB_AVX2 size_t PackFieldsAvx2(const PixelCodecField* f, unsigned int b, unsigned int nc, const BYTE* src,
                                    size_t n, BYTE* dst) {
    if (b <= 2) return nc == 1 ? PackFields16Avx2<1>(f, b, src, n, dst) : PackFields16Avx2<3>(f, b, src, n, dst);
    return nc == 1 ? PackFields32Avx2<1>(f, b, src, n, dst) : PackFields32Avx2<3>(f, b, src, n, dst);
}

IMAGELIB_AVX2 size_t PackBytesAvx2(const unsigned int* bytePos, unsigned int b, const BYTE* src, size_t n,
                                   BYTE* dst) {
    int from[4] = {-1, -1, -1, -1};
    for (unsigned int c = 0; c < 3; ++c) from[bytePos[c]] = static_cast<int>(c);
    BYTE control[16];
    for (unsigned int k = 0; k < 16; ++k) {
        const unsigned int pixel = k / b;
        const int c = from[k % b];
        control[k] = c >= 0 && pixel < 4 ? static_cast<BYTE>(3 * pixel + c) : 0x80;
    }
    const __m256i cv = Control(control);
    size_t i = 0;
    for (; i + 10 <= n; i += 8) {
        const __m256i bytes = _mm256_shuffle_epi8(LoadHalves(src + 3 * i, src + 3 * i + 12), cv);
        if (b == 4) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + 4 * i), bytes);
        } else {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 3 * i), _mm256_castsi256_si128(bytes));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 3 * i + 12), _mm256_extracti128_si256(bytes, 1));
        }
    }
    return i;
}

#endif

}  // namespace imagelib_detail
