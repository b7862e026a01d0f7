// Rows of RGB <-> HLS conversions: the steps of ImageConvertTables.h on 8
// (AVX2) or 16 (AVX-512) pixels at once, table lookups as gathers. Rows of
// RGB <-> YUV: 16 pixels at once with AVX-512, else one at a time.
//
// Besides those steps, the HLS kernels use two float divisions, exact for
// the same reason as the hue quotient's:
// - s = (max - min) * 255 / max: the float quotient is the exact one rounded
//   once; where that is not an integer it lies at least 1/255 from one, more
//   than the rounding error (at most 2^-24 of 255), so truncation gives the
//   integer quotient.
// - floor(x / 65025) for 0 <= x < 2^24 (the mixed channels): x is exact in
//   float, the quotient is below 256, so the rounding error is at most 2^-17,
//   below the 1/65025 between a quotient that is not an integer and the
//   nearest integer.
//
// [SECTION] scalar rows  [SECTION] AVX-512  [SECTION] AVX2
// [SECTION] entry points
#include "convert/ImageConvertRows.h"

#include "convert/ImageConvertExact.h"
#include "convert/ImageConvertTables.h"
#include "platform/ImageIsa.h"

#include <algorithm>
#include <cstdint>

#if defined(__x86_64__) && defined(__GNUC__)
#if !defined(__clang__)
// GCC 12's AVX-512 headers start many results from an undefined vector, which
// -Wmaybe-uninitialized reports wherever they are inlined.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>
#define IMAGELIB_CONVERT_VECTOR 1
#define IMAGELIB_AVX512_TARGET __attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi")))
#define IMAGELIB_AVX2_TARGET __attribute__((target("avx2")))
#endif

namespace imagelib_detail {

namespace {

// ---- scalar rows -------------------------------------------------------------

inline void Put(BYTE* out, const int* order, std::uint32_t xyz) {
    out[order[0]] = static_cast<BYTE>(xyz);
    out[order[1]] = static_cast<BYTE>(xyz >> 8);
    out[order[2]] = static_cast<BYTE>(xyz >> 16);
}

inline std::uint32_t HLStoRGBOne(const HLSTables& t, const BYTE* hls) {
    const std::uint32_t rgb = HLStoRGBBytes(t, hls[0], hls[1], hls[2]);
    if (rgb != kHLSTakeExact) return rgb;
    const RGBValue e = HLStoRGBExact(HLSValue(hls[0], hls[1], hls[2]));
    return e.r | e.g << 8 | e.b << 16;
}

void RGBtoHLSScalar(const HueTables& t, const BYTE* src, size_t n, BYTE* out, const int* order) {
    for (size_t k = 0; k < n; ++k, src += 3, out += 3) Put(out, order, RGBtoHLSBytes(t, src[0], src[1], src[2]));
}

void HLStoRGBScalar(const HLSTables& t, const BYTE* src, size_t n, BYTE* out, const int* order) {
    for (size_t k = 0; k < n; ++k, src += 3, out += 3) Put(out, order, HLStoRGBOne(t, src));
}

inline std::uint32_t RGBtoYUVOne(const BYTE* rgb) {
    const YUVValue v = CImage::RGBtoYUV(RGBValue(rgb[0], rgb[1], rgb[2]));
    return v.y | v.u << 8 | v.v << 16;
}

inline std::uint32_t YUVtoRGBOne(const BYTE* yuv) {
    const RGBValue v = CImage::YUVtoRGB(YUVValue(yuv[0], yuv[1], yuv[2]));
    return v.r | v.g << 8 | v.b << 16;
}

#ifdef IMAGELIB_CONVERT_VECTOR

// Byte k of 4-byte lane p of the split vectors holds the number of component c
// of pixel p (3p + c) for k = 0; the join vectors map the lanes' bytes 0..2
// (x, y, z) back to 3-byte pixels in the caller's order.
struct ByteIndices {
    alignas(64) BYTE split[3][64];
    alignas(64) BYTE join[64];
    // pixelsPerBlock pixels: 16 (one 64-byte block) or 4 (each 16-byte lane).
    ByteIndices(const int* order, unsigned int pixelsPerBlock, BYTE none) {
        const unsigned int blockBytes = pixelsPerBlock * 4;
        for (unsigned int j = 0; j < 64; ++j) {
            const unsigned int p = j % blockBytes / 4;
            for (unsigned int c = 0; c < 3; ++c)
                split[c][j] = j % 4 == 0 ? static_cast<BYTE>(3 * p + c) : none;
            const unsigned int q = j % blockBytes / 3;
            const unsigned int pos = j % blockBytes % 3;
            BYTE from = none;
            if (q < pixelsPerBlock) {
                for (unsigned int c = 0; c < 3; ++c)
                    if (order[c] == static_cast<int>(pos)) from = static_cast<BYTE>(4 * q + c);
            }
            join[j] = from;
        }
    }
};

// ---- AVX-512 -----------------------------------------------------------------

// 16 lanes of 4 bytes at base + Scale * index, gathered as two halves of 8:
// on some processors much faster than one gather of 16.
template <int Scale>
IMAGELIB_AVX512_TARGET inline __m512i Gather16(__mmask16 mask, __m512i index, const void* base) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i a = _mm256_mmask_i32gather_epi32(zero, static_cast<__mmask8>(mask), _mm512_castsi512_si256(index),
                                                   base, Scale);
    const __m256i b = _mm256_mmask_i32gather_epi32(zero, static_cast<__mmask8>(mask >> 8),
                                                   _mm512_extracti64x4_epi64(index, 1), base, Scale);
    return _mm512_inserti64x4(_mm512_castsi256_si512(a), b, 1);
}

IMAGELIB_AVX512_TARGET inline __mmask64 PixelBytes512(size_t m) {
    return m >= 16 ? 0xFFFFFFFFFFFFull : (1ull << (3 * m)) - 1;
}

// All n pixels, the last block under masks.
IMAGELIB_AVX512_TARGET void RGBtoHLSAVX512(const HueTables& t, const BYTE* src, size_t n, BYTE* out,
                                           const int* order) {
    const ByteIndices ix(order, 16, 0);
    const __m512i split0 = _mm512_load_si512(ix.split[0]);
    const __m512i split1 = _mm512_load_si512(ix.split[1]);
    const __m512i split2 = _mm512_load_si512(ix.split[2]);
    const __m512i join = _mm512_load_si512(ix.join);
    const __mmask64 lowBytes = 0x1111111111111111ull;
    const __m512i zero = _mm512_setzero_si512();
    const __m512i third = _mm512_set1_epi32(0xAAAB);
    const __m512 sqrt3 = _mm512_set1_ps(kHueSqrt3);
    const __m512i signless = _mm512_set1_epi32(0x7FFFFFFF);
    const __m512i lowBucket = _mm512_set1_epi32(kHueLowBucket);
    const __m512i offsetBits = _mm512_set1_epi32((1 << kHueBucketShift) - 1);
    const __m512i stepBits = _mm512_set1_epi32(0x7FFFF);
    const __m512i byteBits = _mm512_set1_epi32(255);
    const __m512i two = _mm512_set1_epi32(2);
    const __m512i infinite0 = _mm512_set1_epi32(t.infinite[0]);
    const __m512i infinite1 = _mm512_set1_epi32(t.infinite[1]);
    const __m512i zero0 = _mm512_set1_epi32(t.zero[0]);
    const __m512i zero1 = _mm512_set1_epi32(t.zero[1]);
    const int* buckets = reinterpret_cast<const int*>(&t.bucket[0][0]);
    for (size_t i = 0; i < n; i += 16) {
        const __mmask64 bytes = PixelBytes512(n - i);
        const __m512i v = _mm512_maskz_loadu_epi8(bytes, src + 3 * i);
        const __m512i r = _mm512_maskz_permutexvar_epi8(lowBytes, split0, v);
        const __m512i g = _mm512_maskz_permutexvar_epi8(lowBytes, split1, v);
        const __m512i b = _mm512_maskz_permutexvar_epi8(lowBytes, split2, v);

        // (r + g + b) / 3 = ((r + g + b) * 0xAAAB) >> 17 for sums below 2^16.
        const __m512i sum = _mm512_add_epi32(_mm512_add_epi32(r, g), b);
        const __m512i l = _mm512_srli_epi32(_mm512_mulhi_epu16(sum, third), 1);

        const __m512i max = _mm512_max_epu32(r, _mm512_max_epu32(g, b));
        const __m512i min = _mm512_min_epu32(r, _mm512_min_epu32(g, b));
        const __mmask16 colour = _mm512_cmpneq_epi32_mask(max, min);
        const __m512i range = _mm512_sub_epi32(max, min);
        const __m512 satQuotient = _mm512_div_ps(_mm512_cvtepi32_ps(_mm512_sub_epi32(_mm512_slli_epi32(range, 8), range)),
                                                 _mm512_cvtepi32_ps(max));
        const __m512i s = _mm512_maskz_cvttps_epi32(colour, satQuotient);

        const __m512i ii = _mm512_sub_epi32(_mm512_sub_epi32(_mm512_add_epi32(r, r), g), b);
        const __m512i d = _mm512_sub_epi32(g, b);
        const __m512 q = _mm512_div_ps(_mm512_mul_ps(_mm512_cvtepi32_ps(d), sqrt3), _mm512_cvtepi32_ps(ii));
        const __m512i bits = _mm512_castps_si512(q);
        const __m512i magnitude = _mm512_and_si512(bits, signless);
        const __mmask16 iNegative = _mm512_cmplt_epi32_mask(ii, zero);
        const __mmask16 iZero = _mm512_cmpeq_epi32_mask(ii, zero);
        const __mmask16 dZero = _mm512_cmpeq_epi32_mask(d, zero);
        // which * 576 + bucket, which = 2 (i < 0) + (q < 0).
        const __m512i which = _mm512_mask_add_epi32(_mm512_srli_epi32(bits, 31), iNegative,
                                                    _mm512_srli_epi32(bits, 31), two);
        const __m512i index = _mm512_sub_epi32(
            _mm512_add_epi32(_mm512_add_epi32(_mm512_slli_epi32(which, 9), _mm512_slli_epi32(which, 6)),
                             _mm512_srli_epi32(magnitude, kHueBucketShift)),
            lowBucket);
        const __mmask16 lookUp = static_cast<__mmask16>(colour & ~iZero & ~dZero);
        const __m512i entry = Gather16<4>(lookUp, index, buckets);
        const __m512i offset = _mm512_and_si512(magnitude, offsetBits);
        const __m512i step = _mm512_and_si512(_mm512_srli_epi32(entry, 8), stepBits);
        const __mmask16 stepped = _mm512_cmpge_epu32_mask(offset, step);
        __m512i h = _mm512_mask_add_epi32(entry, stepped, entry, _mm512_srai_epi32(entry, 27));
        const __mmask16 dNegative = _mm512_cmplt_epi32_mask(d, zero);
        h = _mm512_mask_mov_epi32(h, static_cast<__mmask16>(colour & iZero),
                                  _mm512_mask_mov_epi32(infinite0, dNegative, infinite1));
        h = _mm512_mask_mov_epi32(h, static_cast<__mmask16>(dZero & ~iZero),
                                  _mm512_mask_mov_epi32(zero0, iNegative, zero1));
        h = _mm512_maskz_and_epi32(colour, h, byteBits);

        const __m512i word = _mm512_or_si512(_mm512_or_si512(h, _mm512_slli_epi32(l, 8)), _mm512_slli_epi32(s, 16));
        _mm512_mask_storeu_epi8(out + 3 * i, bytes, _mm512_permutexvar_epi8(join, word));
    }
}

// All n pixels, the last block under masks.
IMAGELIB_AVX512_TARGET void HLStoRGBAVX512(const HLSTables& t, const BYTE* src, size_t n, BYTE* out,
                                           const int* order) {
    const ByteIndices ix(order, 16, 0);
    const __m512i split0 = _mm512_load_si512(ix.split[0]);
    const __m512i split1 = _mm512_load_si512(ix.split[1]);
    const __m512i split2 = _mm512_load_si512(ix.split[2]);
    const __m512i join = _mm512_load_si512(ix.join);
    const __mmask64 lowBytes = 0x1111111111111111ull;
    const __m512i zero = _mm512_setzero_si512();
    const __m512i one = _mm512_set1_epi32(1);
    const __m512i three = _mm512_set1_epi32(3);
    const __m512i c255 = _mm512_set1_epi32(255);
    const __m512i div255 = _mm512_set1_epi32(0x8081);
    const __m512i c65025 = _mm512_set1_epi32(65025);
    const __m512 f65025 = _mm512_set1_ps(65025.0f);
    const __m512i bias = _mm512_set1_epi32(128 * 65025);
    const __m512i c128 = _mm512_set1_epi32(128);
    const __m512i laneBase = _mm512_set4_epi32(0x000C0C0C, 0x00080808, 0x00040404, 0);
    const __m512i picks = _mm512_maskz_loadu_epi32(0x3F, kSextantPicks);
    const __m512i six = _mm512_set1_epi32(6);
    for (size_t i = 0; i < n; i += 16) {
        const __mmask64 bytes = PixelBytes512(n - i);
        const __m512i v = _mm512_maskz_loadu_epi8(bytes, src + 3 * i);
        const __m512i h = _mm512_maskz_permutexvar_epi8(lowBytes, split0, v);
        const __m512i l = _mm512_maskz_permutexvar_epi8(lowBytes, split1, v);
        const __m512i s = _mm512_maskz_permutexvar_epi8(lowBytes, split2, v);
        // h modulo 255 times 6, its sextant and F, as the tables hold them.
        const __m512i h6 = _mm512_mullo_epi16(_mm512_mask_mov_epi32(h, _mm512_cmpeq_epi32_mask(h, c255), zero), six);
        const __m512i sextant = _mm512_srli_epi32(_mm512_mulhi_epu16(h6, div255), 7);
        const __m512i f = _mm512_sub_epi32(h6, _mm512_mullo_epi16(sextant, c255));
        const __m512i pick = _mm512_permutexvar_epi32(sextant, picks);

        // S W / 255 and its remainder, in the low 16 bits of each lane.
        const __m512i w = _mm512_min_epu32(l, _mm512_sub_epi32(c255, l));
        const __m512i sw = _mm512_mullo_epi16(s, w);
        const __m512i qv = _mm512_srli_epi32(_mm512_mulhi_epu16(sw, div255), 7);
        const __mmask16 vSafe = _mm512_cmpneq_epi32_mask(sw, _mm512_mullo_epi16(qv, c255));
        __m512i vb = _mm512_add_epi32(l, qv);
        __m512i mb = _mm512_mask_sub_epi32(_mm512_sub_epi32(l, qv), vSafe, _mm512_sub_epi32(l, qv), one);
        const __mmask16 vUnsafe = static_cast<__mmask16>(~vSafe);
        if (vUnsafe) {
            const __m512i at = _mm512_add_epi32(_mm512_slli_epi32(l, 6), _mm512_srli_epi32(s, 2));
            const __m512i below = _mm512_srlv_epi32(Gather16<1>(vUnsafe, at, &t.below[0][0]),
                                                    _mm512_slli_epi32(_mm512_and_si512(s, three), 1));
            vb = _mm512_mask_sub_epi32(vb, vUnsafe, vb, _mm512_and_si512(below, one));
            mb = _mm512_mask_sub_epi32(mb, vUnsafe, mb, _mm512_and_si512(_mm512_srli_epi32(below, 1), one));
        }

        // P = S W (255 - 2F); floor((P + 128 * 65025) / 65025) in float.
        const __m512i p = _mm512_mullo_epi32(sw, _mm512_sub_epi32(c255, _mm512_add_epi32(f, f)));
        const __m512i x = _mm512_add_epi32(p, bias);
        const __m512i fq = _mm512_cvttps_epi32(_mm512_div_ps(_mm512_cvtepi32_ps(x), f65025));
        const __mmask16 mixSafe = _mm512_cmpneq_epi32_mask(x, _mm512_mullo_epi32(fq, c65025));
        const __m512i shift = _mm512_sub_epi32(fq, c128);
        __m512i mid2 = _mm512_add_epi32(l, shift);
        __m512i mid1 = _mm512_mask_sub_epi32(_mm512_sub_epi32(l, shift), mixSafe, _mm512_sub_epi32(l, shift), one);
        const __mmask16 mixUnsafe = static_cast<__mmask16>(~mixSafe);
        mid1 = _mm512_mask_mov_epi32(mid1, mixUnsafe, mb);
        mid2 = _mm512_mask_mov_epi32(mid2, mixUnsafe, vb);
        const __mmask16 plain = _mm512_cmpeq_epi32_mask(p, zero) | _mm512_cmpeq_epi32_mask(f, zero);
        unsigned int exact = static_cast<unsigned int>(mixUnsafe & ~plain);

        const __m512i word = _mm512_or_si512(
            _mm512_or_si512(vb, _mm512_slli_epi32(mb, 8)),
            _mm512_or_si512(_mm512_slli_epi32(mid1, 16), _mm512_slli_epi32(mid2, 24)));
        const __m512i control = _mm512_add_epi32(pick, laneBase);
        const __m512i rgb = _mm512_shuffle_epi8(word, control);
        _mm512_mask_storeu_epi8(out + 3 * i, bytes, _mm512_permutexvar_epi8(join, rgb));
        const size_t m = std::min<size_t>(16, n - i);
        for (; exact != 0; exact &= exact - 1) {
            const size_t k = static_cast<size_t>(__builtin_ctz(exact));
            if (k < m) Put(out + 3 * (i + k), order, HLStoRGBOne(t, src + 3 * (i + k)));
        }
    }
}

// YUV: the sums in double as in the per-pixel conversions (ImageConvert.cpp),
// perhaps fused into multiply-adds, and the offsets of y, u and v computed
// rather than looked up: all within 1e-12 of the exact values. Results within
// 2^-30 of an integer take the per-pixel conversion, which then decides by the
// exact steps where it must.
const double kYUVMargin = 1.0 / (1u << 30);

// Clamped to 0..255 and truncated where v lies beyond the margin from every
// integer; sets the lanes' bits in *unsafe where it does not.
IMAGELIB_AVX512_TARGET inline __m256i ClampTruncate8(__m512d v, __mmask8* unsafe) {
    const __m512d margin = _mm512_set1_pd(kYUVMargin);
    const __mmask8 low = _mm512_cmp_pd_mask(v, _mm512_set1_pd(1 - kYUVMargin), _CMP_LT_OQ);
    const __mmask8 high = _mm512_cmp_pd_mask(v, _mm512_set1_pd(255 + kYUVMargin), _CMP_GT_OQ);
    __m256i t = _mm512_cvttpd_epi32(_mm512_add_pd(v, margin));
    const __mmask8 sure = _mm512_cmp_pd_mask(_mm512_sub_pd(v, margin), _mm512_cvtepi32_pd(t), _CMP_GE_OQ);
    *unsafe = static_cast<__mmask8>(*unsafe | ~(sure | low | high));
    t = _mm256_mask_mov_epi32(t, low, _mm256_setzero_si256());
    return _mm256_mask_mov_epi32(t, high, _mm256_set1_epi32(255));
}

// Three components per lane, x | y << 8 | z << 16, from 16 results in halves.
IMAGELIB_AVX512_TARGET inline __m512i Join16(__m256i x0, __m256i x1, __m256i y0, __m256i y1, __m256i z0, __m256i z1) {
    const __m512i x = _mm512_inserti64x4(_mm512_castsi256_si512(x0), x1, 1);
    const __m512i y = _mm512_inserti64x4(_mm512_castsi256_si512(y0), y1, 1);
    const __m512i z = _mm512_inserti64x4(_mm512_castsi256_si512(z0), z1, 1);
    return _mm512_or_si512(_mm512_or_si512(x, _mm512_slli_epi32(y, 8)), _mm512_slli_epi32(z, 16));
}

IMAGELIB_AVX512_TARGET inline __m512d Low8(__m512i v) { return _mm512_cvtepi32_pd(_mm512_castsi512_si256(v)); }
IMAGELIB_AVX512_TARGET inline __m512d High8(__m512i v) { return _mm512_cvtepi32_pd(_mm512_extracti64x4_epi64(v, 1)); }

// The lanes of *unsafe through the per-pixel conversion.
template <class Convert>
inline void PatchLanes(unsigned int unsafe, size_t m, const BYTE* src, BYTE* out, const int* order, Convert convert) {
    for (; unsafe != 0; unsafe &= unsafe - 1) {
        const size_t k = static_cast<size_t>(__builtin_ctz(unsafe));
        if (k < m) Put(out + 3 * k, order, convert(src + 3 * k));
    }
}

IMAGELIB_AVX512_TARGET inline __m512d YOf512(__m512d r, __m512d g, __m512d b) {
    return _mm512_mul_pd(_mm512_add_pd(_mm512_add_pd(_mm512_mul_pd(_mm512_set1_pd(0.257), r),
                                                     _mm512_mul_pd(_mm512_set1_pd(0.504), g)),
                                       _mm512_mul_pd(_mm512_set1_pd(0.098), b)),
                         _mm512_set1_pd(1.1643835616438356));
}

IMAGELIB_AVX512_TARGET inline __m512d UOf512(__m512d r, __m512d g, __m512d b) {
    return _mm512_mul_pd(_mm512_add_pd(_mm512_sub_pd(_mm512_sub_pd(_mm512_mul_pd(_mm512_set1_pd(0.439), r),
                                                                   _mm512_mul_pd(_mm512_set1_pd(0.368), g)),
                                                     _mm512_mul_pd(_mm512_set1_pd(0.071), b)),
                                       _mm512_set1_pd(112)),
                         _mm512_set1_pd(1.1383928571428572));
}

IMAGELIB_AVX512_TARGET inline __m512d VOf512(__m512d r, __m512d g, __m512d b) {
    return _mm512_mul_pd(_mm512_add_pd(_mm512_add_pd(_mm512_sub_pd(_mm512_mul_pd(_mm512_set1_pd(-0.148), r),
                                                                   _mm512_mul_pd(_mm512_set1_pd(0.291), g)),
                                                     _mm512_mul_pd(_mm512_set1_pd(0.439), b)),
                                       _mm512_set1_pd(112)),
                         _mm512_set1_pd(1.1383928571428572));
}

// y' - 16 = y 219 / 255, u' - 128 = u 224 / 255 - 112, and so for v.
IMAGELIB_AVX512_TARGET inline __m512d LumaOf512(__m512d y) { return _mm512_mul_pd(y, _mm512_set1_pd(219.0 / 255)); }

IMAGELIB_AVX512_TARGET inline __m512d ChromaOf512(__m512d c) {
    return _mm512_sub_pd(_mm512_mul_pd(c, _mm512_set1_pd(224.0 / 255)), _mm512_set1_pd(112));
}

IMAGELIB_AVX512_TARGET inline __m512d RedOf512(__m512d yd, __m512d ud) {
    return _mm512_add_pd(_mm512_mul_pd(_mm512_set1_pd(1.164), yd), _mm512_mul_pd(_mm512_set1_pd(1.596), ud));
}

IMAGELIB_AVX512_TARGET inline __m512d GreenOf512(__m512d yd, __m512d ud, __m512d vd) {
    return _mm512_sub_pd(_mm512_sub_pd(_mm512_mul_pd(_mm512_set1_pd(1.164), yd),
                                       _mm512_mul_pd(_mm512_set1_pd(0.813), ud)),
                         _mm512_mul_pd(_mm512_set1_pd(0.391), vd));
}

IMAGELIB_AVX512_TARGET inline __m512d BlueOf512(__m512d yd, __m512d vd) {
    return _mm512_add_pd(_mm512_mul_pd(_mm512_set1_pd(1.164), yd), _mm512_mul_pd(_mm512_set1_pd(2.018), vd));
}

IMAGELIB_AVX512_TARGET void RGBtoYUVAVX512(const BYTE* src, size_t n, BYTE* out, const int* order) {
    const ByteIndices ix(order, 16, 0);
    const __m512i split0 = _mm512_load_si512(ix.split[0]);
    const __m512i split1 = _mm512_load_si512(ix.split[1]);
    const __m512i split2 = _mm512_load_si512(ix.split[2]);
    const __m512i join = _mm512_load_si512(ix.join);
    const __mmask64 lowBytes = 0x1111111111111111ull;
    for (size_t i = 0; i < n; i += 16) {
        const __mmask64 bytes = PixelBytes512(n - i);
        const __m512i p = _mm512_maskz_loadu_epi8(bytes, src + 3 * i);
        const __m512i r = _mm512_maskz_permutexvar_epi8(lowBytes, split0, p);
        const __m512i g = _mm512_maskz_permutexvar_epi8(lowBytes, split1, p);
        const __m512i b = _mm512_maskz_permutexvar_epi8(lowBytes, split2, p);
        const __m512d r0 = Low8(r), g0 = Low8(g), b0 = Low8(b);
        const __m512d r1 = High8(r), g1 = High8(g), b1 = High8(b);
        __mmask8 unsafe0 = 0, unsafe1 = 0;
        const __m256i y0 = ClampTruncate8(YOf512(r0, g0, b0), &unsafe0);
        const __m256i y1 = ClampTruncate8(YOf512(r1, g1, b1), &unsafe1);
        const __m256i u0 = ClampTruncate8(UOf512(r0, g0, b0), &unsafe0);
        const __m256i u1 = ClampTruncate8(UOf512(r1, g1, b1), &unsafe1);
        const __m256i v0 = ClampTruncate8(VOf512(r0, g0, b0), &unsafe0);
        const __m256i v1 = ClampTruncate8(VOf512(r1, g1, b1), &unsafe1);
        _mm512_mask_storeu_epi8(out + 3 * i, bytes, _mm512_permutexvar_epi8(join, Join16(y0, y1, u0, u1, v0, v1)));
        PatchLanes(unsafe0 | static_cast<unsigned int>(unsafe1) << 8, std::min<size_t>(16, n - i), src + 3 * i,
                   out + 3 * i, order, RGBtoYUVOne);
    }
}

IMAGELIB_AVX512_TARGET void YUVtoRGBAVX512(const BYTE* src, size_t n, BYTE* out, const int* order) {
    const ByteIndices ix(order, 16, 0);
    const __m512i split0 = _mm512_load_si512(ix.split[0]);
    const __m512i split1 = _mm512_load_si512(ix.split[1]);
    const __m512i split2 = _mm512_load_si512(ix.split[2]);
    const __m512i join = _mm512_load_si512(ix.join);
    const __mmask64 lowBytes = 0x1111111111111111ull;
    for (size_t i = 0; i < n; i += 16) {
        const __mmask64 bytes = PixelBytes512(n - i);
        const __m512i p = _mm512_maskz_loadu_epi8(bytes, src + 3 * i);
        const __m512i y = _mm512_maskz_permutexvar_epi8(lowBytes, split0, p);
        const __m512i u = _mm512_maskz_permutexvar_epi8(lowBytes, split1, p);
        const __m512i v = _mm512_maskz_permutexvar_epi8(lowBytes, split2, p);
        const __m512d yd0 = LumaOf512(Low8(y)), ud0 = ChromaOf512(Low8(u)), vd0 = ChromaOf512(Low8(v));
        const __m512d yd1 = LumaOf512(High8(y)), ud1 = ChromaOf512(High8(u)), vd1 = ChromaOf512(High8(v));
        __mmask8 unsafe0 = 0, unsafe1 = 0;
        const __m256i r0 = ClampTruncate8(RedOf512(yd0, ud0), &unsafe0);
        const __m256i r1 = ClampTruncate8(RedOf512(yd1, ud1), &unsafe1);
        const __m256i g0 = ClampTruncate8(GreenOf512(yd0, ud0, vd0), &unsafe0);
        const __m256i g1 = ClampTruncate8(GreenOf512(yd1, ud1, vd1), &unsafe1);
        const __m256i b0 = ClampTruncate8(BlueOf512(yd0, vd0), &unsafe0);
        const __m256i b1 = ClampTruncate8(BlueOf512(yd1, vd1), &unsafe1);
        _mm512_mask_storeu_epi8(out + 3 * i, bytes, _mm512_permutexvar_epi8(join, Join16(r0, r1, g0, g1, b0, b1)));
        PatchLanes(unsafe0 | static_cast<unsigned int>(unsafe1) << 8, std::min<size_t>(16, n - i), src + 3 * i,
                   out + 3 * i, order, YUVtoRGBOne);
    }
}

// ---- AVX2 --------------------------------------------------------------------

// 8 pixels a step while 10 remain: the loads and stores of 28 bytes from the
// step's first byte stay inside both rows. Returns the pixels done.
IMAGELIB_AVX2_TARGET inline __m256i LoadPixels256(const BYTE* p) {
    return _mm256_set_m128i(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 12)),
                            _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

IMAGELIB_AVX2_TARGET inline void StorePixels256(BYTE* p, __m256i v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm256_castsi256_si128(v));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 12), _mm256_extracti128_si256(v, 1));
}

IMAGELIB_AVX2_TARGET size_t RGBtoHLSAVX2(const HueTables& t, const BYTE* src, size_t n, BYTE* out,
                                         const int* order) {
    const ByteIndices ix(order, 4, 0x80);
    const __m256i split0 = _mm256_load_si256(reinterpret_cast<const __m256i*>(ix.split[0]));
    const __m256i split1 = _mm256_load_si256(reinterpret_cast<const __m256i*>(ix.split[1]));
    const __m256i split2 = _mm256_load_si256(reinterpret_cast<const __m256i*>(ix.split[2]));
    const __m256i join = _mm256_load_si256(reinterpret_cast<const __m256i*>(ix.join));
    const __m256i zero = _mm256_setzero_si256();
    const __m256i third = _mm256_set1_epi32(0xAAAB);
    const __m256 sqrt3 = _mm256_set1_ps(kHueSqrt3);
    const __m256i signless = _mm256_set1_epi32(0x7FFFFFFF);
    const __m256i lowBucket = _mm256_set1_epi32(kHueLowBucket);
    const __m256i offsetBits = _mm256_set1_epi32((1 << kHueBucketShift) - 1);
    const __m256i stepBits = _mm256_set1_epi32(0x7FFFF);
    const __m256i byteBits = _mm256_set1_epi32(255);
    const __m256i two = _mm256_set1_epi32(2);
    const __m256i infinite0 = _mm256_set1_epi32(t.infinite[0]);
    const __m256i infinite1 = _mm256_set1_epi32(t.infinite[1]);
    const __m256i zero0 = _mm256_set1_epi32(t.zero[0]);
    const __m256i zero1 = _mm256_set1_epi32(t.zero[1]);
    const int* buckets = reinterpret_cast<const int*>(&t.bucket[0][0]);
    size_t i = 0;
    for (; i + 10 <= n; i += 8) {
        const __m256i v = LoadPixels256(src + 3 * i);
        const __m256i r = _mm256_shuffle_epi8(v, split0);
        const __m256i g = _mm256_shuffle_epi8(v, split1);
        const __m256i b = _mm256_shuffle_epi8(v, split2);

        const __m256i sum = _mm256_add_epi32(_mm256_add_epi32(r, g), b);
        const __m256i l = _mm256_srli_epi32(_mm256_mulhi_epu16(sum, third), 1);

        const __m256i max = _mm256_max_epu32(r, _mm256_max_epu32(g, b));
        const __m256i min = _mm256_min_epu32(r, _mm256_min_epu32(g, b));
        const __m256i grey = _mm256_cmpeq_epi32(max, min);
        const __m256i range = _mm256_sub_epi32(max, min);
        const __m256 satQuotient = _mm256_div_ps(_mm256_cvtepi32_ps(_mm256_sub_epi32(_mm256_slli_epi32(range, 8), range)),
                                                 _mm256_cvtepi32_ps(max));
        const __m256i s = _mm256_andnot_si256(grey, _mm256_cvttps_epi32(satQuotient));

        const __m256i ii = _mm256_sub_epi32(_mm256_sub_epi32(_mm256_add_epi32(r, r), g), b);
        const __m256i d = _mm256_sub_epi32(g, b);
        const __m256 q = _mm256_div_ps(_mm256_mul_ps(_mm256_cvtepi32_ps(d), sqrt3), _mm256_cvtepi32_ps(ii));
        const __m256i bits = _mm256_castps_si256(q);
        const __m256i magnitude = _mm256_and_si256(bits, signless);
        const __m256i iNegative = _mm256_cmpgt_epi32(zero, ii);
        const __m256i iZero = _mm256_cmpeq_epi32(ii, zero);
        const __m256i dZero = _mm256_cmpeq_epi32(d, zero);
        const __m256i which = _mm256_add_epi32(_mm256_srli_epi32(bits, 31), _mm256_and_si256(iNegative, two));
        const __m256i index = _mm256_sub_epi32(
            _mm256_add_epi32(_mm256_add_epi32(_mm256_slli_epi32(which, 9), _mm256_slli_epi32(which, 6)),
                             _mm256_srli_epi32(magnitude, kHueBucketShift)),
            lowBucket);
        const __m256i special = _mm256_or_si256(iZero, dZero);     // grey lanes too
        const __m256i entry = _mm256_mask_i32gather_epi32(zero, buckets, index, _mm256_xor_si256(special, _mm256_cmpeq_epi32(zero, zero)), 4);
        const __m256i offset = _mm256_and_si256(magnitude, offsetBits);
        const __m256i step = _mm256_and_si256(_mm256_srli_epi32(entry, 8), stepBits);
        const __m256i stepped = _mm256_andnot_si256(_mm256_cmpgt_epi32(step, offset), _mm256_srai_epi32(entry, 27));
        __m256i h = _mm256_add_epi32(entry, stepped);
        const __m256i dNegative = _mm256_cmpgt_epi32(zero, d);
        h = _mm256_blendv_epi8(h, _mm256_blendv_epi8(infinite0, infinite1, dNegative), iZero);
        h = _mm256_blendv_epi8(h, _mm256_blendv_epi8(zero0, zero1, iNegative), _mm256_andnot_si256(iZero, dZero));
        h = _mm256_andnot_si256(grey, _mm256_and_si256(h, byteBits));

        const __m256i word = _mm256_or_si256(_mm256_or_si256(h, _mm256_slli_epi32(l, 8)), _mm256_slli_epi32(s, 16));
        StorePixels256(out + 3 * i, _mm256_shuffle_epi8(word, join));
    }
    return i;
}

IMAGELIB_AVX2_TARGET size_t HLStoRGBAVX2(const HLSTables& t, const BYTE* src, size_t n, BYTE* out,
                                         const int* order) {
    const ByteIndices ix(order, 4, 0x80);
    const __m256i split0 = _mm256_load_si256(reinterpret_cast<const __m256i*>(ix.split[0]));
    const __m256i split1 = _mm256_load_si256(reinterpret_cast<const __m256i*>(ix.split[1]));
    const __m256i split2 = _mm256_load_si256(reinterpret_cast<const __m256i*>(ix.split[2]));
    const __m256i join = _mm256_load_si256(reinterpret_cast<const __m256i*>(ix.join));
    const __m256i zero = _mm256_setzero_si256();
    const __m256i one = _mm256_set1_epi32(1);
    const __m256i c255 = _mm256_set1_epi32(255);
    const __m256i div255 = _mm256_set1_epi32(0x8081);
    const __m256i c65025 = _mm256_set1_epi32(65025);
    const __m256 f65025 = _mm256_set1_ps(65025.0f);
    const __m256i bias = _mm256_set1_epi32(128 * 65025);
    const __m256i c128 = _mm256_set1_epi32(128);
    const __m256i laneBase = _mm256_set_epi32(0x000C0C0C, 0x00080808, 0x00040404, 0,
                                              0x000C0C0C, 0x00080808, 0x00040404, 0);
    const __m256i picks = _mm256_maskload_epi32(reinterpret_cast<const int*>(kSextantPicks),
                                                _mm256_setr_epi32(-1, -1, -1, -1, -1, -1, 0, 0));
    const __m256i six = _mm256_set1_epi32(6);
    const int* belows = reinterpret_cast<const int*>(&t.below[0][0]);
    size_t i = 0;
    for (; i + 10 <= n; i += 8) {
        const __m256i v = LoadPixels256(src + 3 * i);
        const __m256i h = _mm256_shuffle_epi8(v, split0);
        const __m256i l = _mm256_shuffle_epi8(v, split1);
        const __m256i s = _mm256_shuffle_epi8(v, split2);
        const __m256i h6 = _mm256_mullo_epi16(_mm256_andnot_si256(_mm256_cmpeq_epi32(h, c255), h), six);
        const __m256i sextant = _mm256_srli_epi32(_mm256_mulhi_epu16(h6, div255), 7);
        const __m256i f = _mm256_sub_epi32(h6, _mm256_mullo_epi16(sextant, c255));
        const __m256i pick = _mm256_permutevar8x32_epi32(picks, sextant);

        const __m256i w = _mm256_min_epu32(l, _mm256_sub_epi32(c255, l));
        const __m256i sw = _mm256_mullo_epi16(s, w);
        const __m256i qv = _mm256_srli_epi32(_mm256_mulhi_epu16(sw, div255), 7);
        const __m256i vUnsafe = _mm256_cmpeq_epi32(sw, _mm256_mullo_epi16(qv, c255));
        __m256i vb = _mm256_add_epi32(l, qv);
        // l - qv - 1 where safe: adding the all-ones mask subtracts 1 there.
        __m256i mb = _mm256_add_epi32(_mm256_sub_epi32(l, qv), _mm256_andnot_si256(vUnsafe, _mm256_cmpeq_epi32(zero, zero)));
        if (!_mm256_testz_si256(vUnsafe, vUnsafe)) {
            const __m256i at = _mm256_add_epi32(_mm256_slli_epi32(l, 6), _mm256_srli_epi32(s, 2));
            const __m256i below = _mm256_and_si256(
                vUnsafe, _mm256_srlv_epi32(_mm256_mask_i32gather_epi32(zero, belows, at, vUnsafe, 1),
                                           _mm256_slli_epi32(_mm256_and_si256(s, _mm256_set1_epi32(3)), 1)));
            vb = _mm256_sub_epi32(vb, _mm256_and_si256(below, one));
            mb = _mm256_sub_epi32(mb, _mm256_and_si256(_mm256_srli_epi32(below, 1), one));
        }

        const __m256i p = _mm256_mullo_epi32(sw, _mm256_sub_epi32(c255, _mm256_add_epi32(f, f)));
        const __m256i x = _mm256_add_epi32(p, bias);
        const __m256i fq = _mm256_cvttps_epi32(_mm256_div_ps(_mm256_cvtepi32_ps(x), f65025));
        const __m256i mixUnsafe = _mm256_cmpeq_epi32(x, _mm256_mullo_epi32(fq, c65025));
        const __m256i shift = _mm256_sub_epi32(fq, c128);
        __m256i mid2 = _mm256_add_epi32(l, shift);
        __m256i mid1 = _mm256_sub_epi32(_mm256_sub_epi32(l, shift), _mm256_andnot_si256(mixUnsafe, one));
        mid1 = _mm256_blendv_epi8(mid1, mb, mixUnsafe);
        mid2 = _mm256_blendv_epi8(mid2, vb, mixUnsafe);
        const __m256i plain = _mm256_or_si256(_mm256_cmpeq_epi32(p, zero), _mm256_cmpeq_epi32(f, zero));
        unsigned int exact =
            static_cast<unsigned int>(_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_andnot_si256(plain, mixUnsafe))));

        const __m256i word = _mm256_or_si256(
            _mm256_or_si256(vb, _mm256_slli_epi32(mb, 8)),
            _mm256_or_si256(_mm256_slli_epi32(mid1, 16), _mm256_slli_epi32(mid2, 24)));
        const __m256i control = _mm256_add_epi32(pick, laneBase);
        const __m256i rgb = _mm256_shuffle_epi8(word, control);
        StorePixels256(out + 3 * i, _mm256_shuffle_epi8(rgb, join));
        for (; exact != 0; exact &= exact - 1) {
            const size_t k = static_cast<size_t>(__builtin_ctz(exact));
            Put(out + 3 * (i + k), order, HLStoRGBOne(t, src + 3 * (i + k)));
        }
    }
    return i;
}

#endif  // IMAGELIB_CONVERT_VECTOR

}  // namespace

// ---- entry points ------------------------------------------------------------

void RGBtoHLSRow(const BYTE* src, size_t n, BYTE* out, const int* order) {
    if (n == 0) return;
    const HueTables& t = HueTablesGet();
    size_t done = 0;
#ifdef IMAGELIB_CONVERT_VECTOR
    const int level = CurrentIsa();
    if (level >= kIsaAvx512) {
        RGBtoHLSAVX512(t, src, n, out, order);
        return;
    }
    if (level >= kIsaAvx2) done = RGBtoHLSAVX2(t, src, n, out, order);
#endif
    RGBtoHLSScalar(t, src + 3 * done, n - done, out + 3 * done, order);
}

void HLStoRGBRow(const BYTE* src, size_t n, BYTE* out, const int* order) {
    if (n == 0) return;
    const HLSTables& t = HLSTablesGet();
    size_t done = 0;
#ifdef IMAGELIB_CONVERT_VECTOR
    const int level = CurrentIsa();
    if (level >= kIsaAvx512) {
        HLStoRGBAVX512(t, src, n, out, order);
        return;
    }
    if (level >= kIsaAvx2) done = HLStoRGBAVX2(t, src, n, out, order);
#endif
    HLStoRGBScalar(t, src + 3 * done, n - done, out + 3 * done, order);
}

void RGBtoYUVRow(const BYTE* src, size_t n, BYTE* out, const int* order) {
#ifdef IMAGELIB_CONVERT_VECTOR
    if (CurrentIsa() >= kIsaAvx512) {
        RGBtoYUVAVX512(src, n, out, order);
        return;
    }
#endif
    for (size_t k = 0; k < n; ++k, src += 3, out += 3) Put(out, order, RGBtoYUVOne(src));
}

void YUVtoRGBRow(const BYTE* src, size_t n, BYTE* out, const int* order) {
#ifdef IMAGELIB_CONVERT_VECTOR
    if (CurrentIsa() >= kIsaAvx512) {
        YUVtoRGBAVX512(src, n, out, order);
        return;
    }
#endif
    for (size_t k = 0; k < n; ++k, src += 3, out += 3) Put(out, order, YUVtoRGBOne(src));
}

}  // namespace imagelib_detail
