// Wide row kernels for PixelCodec::Unpack: whole rows of packed pixels to
// component bytes, in the codec's order, reversed, or one grey component
// three times, sixteen or thirty-two pixels a step.
//
// Engines:
// - Fields16 (1- and 2-byte pixels, channels on runs of bits): 32 pixels in
//   16-bit lanes; each channel is mulhi(((v & and) << left), mult), the
//   field's bit replication as one high product (checked against the field
//   arithmetic for every pixel value when built). The components are merged
//   as c0 | c1 << 8 and c2, and one two-source byte permutation per 64
//   output bytes puts them in the output order.
// - Fields32 (3- and 4-byte pixels, channels of 8 bits or more on runs of
//   bits): 16 pixels; the values byte-swapped into 32-bit lanes, each
//   component's top 8 bits picked by one multishift, one byte permutation
//   to the output order.
// - Bytes (three 8-bit channels on whole bytes of 3- or 4-byte pixels): one
//   byte permutation per 16 pixels (3-byte pixels: three two-source ones per
//   64 pixels); a plain copy when the output is the input.
// The last AVX-512 step of a row loads and stores under byte masks; the
// AVX2 kernels stop where their next step would pass the rows. So no kernel
// touches a byte outside the rows given. The AVX2 kernels do the same
// arithmetic 8 or 16 pixels a step, with in-lane shuffles and shifts in
// place of the permutations and the multishift.
#include "codec/ImageCodecUnpack.h"
#include "codec/ImageCodec.h"
#include "platform/ImageIsa.h"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__) && defined(__GNUC__)
#define IMAGELIB_UNPACK_WIDE 1
#include <immintrin.h>
#endif

namespace imagelib_detail {

namespace {

unsigned int Width(std::uint32_t mask) {
    unsigned int n = 0;
    for (; mask != 0; mask &= mask - 1) ++n;
    return n;
}

size_t CopyRows(const WideUnpack& k, const BYTE* src, size_t n, BYTE* dst) {
    if (n != 0) std::memcpy(dst, src, n * k.pixelBytes);
    return n;
}

#ifdef IMAGELIB_UNPACK_WIDE
#define IMAGELIB_AVX512 __attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi")))
// The intrinsics' unused merge operands are self-initialised on purpose.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

// The low k bits set, k <= 64.
inline __mmask64 LowBits(size_t k) { return k >= 64 ? ~__mmask64(0) : (__mmask64(1) << k) - 1; }

template <unsigned int B, unsigned int NC, unsigned int OC>
IMAGELIB_AVX512 size_t Fields16Rows(const WideUnpack& k, const BYTE* src, size_t n, BYTE* dst) {
    const __m512i swap = _mm512_loadu_si512(k.in);
    const __m512i o0 = _mm512_loadu_si512(k.out[0]);
    const __m512i o1 = _mm512_loadu_si512(k.out[1]);
    __m512i andMask[NC], mult[NC];
    __m128i left[NC];
    for (unsigned int c = 0; c < NC; ++c) {
        andMask[c] = _mm512_set1_epi16(static_cast<short>(k.andMask[c]));
        mult[c] = _mm512_set1_epi16(static_cast<short>(k.mulHigh[c]));
        left[c] = _mm_cvtsi32_si128(static_cast<int>(k.shiftLeft[c]));
    }
    for (size_t i = 0; i < n; i += 32) {
        const size_t m = std::min<size_t>(32, n - i);
        __m512i v;
        if (B == 1) {
            const __m256i p = m == 32 ? _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i))
                                      : _mm256_maskz_loadu_epi8(static_cast<__mmask32>(LowBits(m)), src + i);
            v = _mm512_cvtepu8_epi16(p);
        } else {
            const __m512i p = m == 32 ? _mm512_loadu_si512(src + 2 * i) : _mm512_maskz_loadu_epi8(LowBits(2 * m), src + 2 * i);
            v = _mm512_shuffle_epi8(p, swap);
        }
        __m512i comp[NC];
        for (unsigned int c = 0; c < NC; ++c)
            comp[c] = _mm512_mulhi_epu16(_mm512_sll_epi16(_mm512_and_si512(v, andMask[c]), left[c]), mult[c]);
        const __m512i lo = NC == 3 ? _mm512_or_si512(comp[0], _mm512_slli_epi16(comp[1], 8)) : comp[0];
        const __m512i hi = comp[NC - 1];
        BYTE* out = dst + OC * i;
        const __m512i r0 = _mm512_permutex2var_epi8(lo, o0, hi);
        if (OC == 3) {
            const __m512i r1 = _mm512_permutex2var_epi8(lo, o1, hi);
            if (m == 32) {
                _mm512_storeu_si512(out, r0);
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 64), _mm512_castsi512_si256(r1));
            } else {
                _mm512_mask_storeu_epi8(out, LowBits(3 * m), r0);
                if (3 * m > 64) _mm512_mask_storeu_epi8(out + 64, LowBits(3 * m - 64), r1);
            }
        } else if (m == 32) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm512_castsi512_si256(r0));
        } else {
            _mm512_mask_storeu_epi8(out, LowBits(m), r0);
        }
    }
    return n;
}

// The same arithmetic in AVX2, 16 pixels a step, 8 in each 128-bit lane,
// while 16 pixels remain; returns the pixels done.
template <unsigned int B, unsigned int NC, unsigned int OC>
__attribute__((target("avx2"))) size_t Fields16Rows256(const WideUnpack& k, const BYTE* src, size_t n, BYTE* dst) {
    const __m256i swap = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(k.in));
    __m256i t[4];
    for (unsigned int j = 0; j < 4; ++j)
        t[j] = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(k.lane[j])));
    __m256i andMask[NC], mult[NC];
    __m128i left[NC];
    for (unsigned int c = 0; c < NC; ++c) {
        andMask[c] = _mm256_set1_epi16(static_cast<short>(k.andMask[c]));
        mult[c] = _mm256_set1_epi16(static_cast<short>(k.mulHigh[c]));
        left[c] = _mm_cvtsi32_si128(static_cast<int>(k.shiftLeft[c]));
    }
    size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m256i v =
            B == 1 ? _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i)))
                   : _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + 2 * i)), swap);
        __m256i comp[NC];
        for (unsigned int c = 0; c < NC; ++c)
            comp[c] = _mm256_mulhi_epu16(_mm256_sll_epi16(_mm256_and_si256(v, andMask[c]), left[c]), mult[c]);
        BYTE* out = dst + OC * i;
        if (OC == 1) {
            // Lane bytes 0..7 of each lane: pixels 0..7 and 8..15.
            const __m256i p = _mm256_permute4x64_epi64(_mm256_packus_epi16(comp[0], comp[0]), 0x08);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(p));
            continue;
        }
        const __m256i lo = NC == 3 ? _mm256_or_si256(comp[0], _mm256_slli_epi16(comp[1], 8)) : comp[0];
        const __m256i hi = comp[NC - 1];
        const __m256i a = _mm256_or_si256(_mm256_shuffle_epi8(lo, t[0]), _mm256_shuffle_epi8(hi, t[1]));
        const __m256i b = _mm256_or_si256(_mm256_shuffle_epi8(lo, t[2]), _mm256_shuffle_epi8(hi, t[3]));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(a));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 16), _mm256_castsi256_si128(b));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 24), _mm256_extracti128_si256(a, 1));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 40), _mm256_extracti128_si256(b, 1));
    }
    return i;
}

// AVX2, 8 pixels a step, 4 in each 128-bit lane, while the step's 32-byte
// load and store stay inside the rows (bytes stored past the step's own are
// rewritten by the next steps); returns the pixels done. 3-byte pixels:
// bytes 12..23 first moved to the high lane.
//
// Bytes: one shuffle to the output bytes.
__attribute__((target("avx2"))) size_t BytesRows256(const WideUnpack& k, const BYTE* src, size_t n, BYTE* dst) {
    const size_t b = k.pixelBytes;
    const __m256i c0 = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(k.lane[0])));
    const __m256i spread = _mm256_setr_epi32(0, 1, 2, 3, 3, 4, 5, 6);
    const __m256i gather = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7);     // 12 bytes of each lane together
    size_t i = 0;
    for (; i + 8 <= n && b * i + 32 <= b * n && 3 * i + 32 <= 3 * n; i += 8) {
        __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + b * i));
        if (b == 3) x = _mm256_permutevar8x32_epi32(x, spread);
        x = _mm256_shuffle_epi8(x, c0);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + 3 * i), _mm256_permutevar8x32_epi32(x, gather));
    }
    return i;
}

// Fields32: each output component's 8 bits lie in a 16-bit window of two
// neighbouring bytes of its pixel, gathered by one shuffle per 8 components
// (in output order) and shifted down by a high product, 2^(16 - s) for a
// shift s of 1 to 8; the low bytes packed.
template <unsigned int OC>
__attribute__((target("avx2"))) size_t Fields32Rows256(const WideUnpack& k, const BYTE* src, size_t n, BYTE* dst) {
    const size_t b = k.pixelBytes;
    __m256i ctl[2], mult[2];
    for (unsigned int h = 0; h < 2; ++h) {
        ctl[h] = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(k.lane[h])));
        mult[h] = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(k.laneMult[h])));
    }
    const __m256i spread = _mm256_setr_epi32(0, 1, 2, 3, 3, 4, 5, 6);
    const __m256i gather = OC == 3 ? _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7) : _mm256_setr_epi32(0, 4, 0, 0, 0, 0, 0, 0);
    const __m256i low = _mm256_set1_epi16(0xFF);
    size_t i = 0;
    for (; i + 8 <= n && b * i + 32 <= b * n && (OC == 1 || OC * i + 32 <= OC * n); i += 8) {
        __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + b * i));
        if (b == 3) x = _mm256_permutevar8x32_epi32(x, spread);
        const __m256i w0 = _mm256_and_si256(_mm256_mulhi_epu16(_mm256_shuffle_epi8(x, ctl[0]), mult[0]), low);
        const __m256i w1 = OC == 3 ? _mm256_and_si256(_mm256_mulhi_epu16(_mm256_shuffle_epi8(x, ctl[1]), mult[1]), low)
                                   : _mm256_setzero_si256();
        // Each lane: components 0..7 then 8..11 (4 a pixel: 0..3).
        const __m256i r = _mm256_permutevar8x32_epi32(_mm256_packus_epi16(w0, w1), gather);
        BYTE* out = dst + OC * i;
        if (OC == 3)
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), r);
        else
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(r));
    }
    return i;
}

// Sixteen pixels a step: a full 64-byte load wherever it stays inside the
// rows, a masked one at the end; stores of the step's own bytes under a mask.
template <bool Multishift, unsigned int OC>
IMAGELIB_AVX512 size_t Wide32Rows(const WideUnpack& k, const BYTE* src, size_t n, BYTE* dst) {
    const size_t b = k.pixelBytes;
    const __m512i in = _mm512_loadu_si512(k.in);
    const __m512i offsets = _mm512_loadu_si512(k.bitOffset);
    const __m512i o0 = _mm512_loadu_si512(k.out[0]);
    for (size_t i = 0; i < n; i += 16) {
        const size_t m = std::min<size_t>(16, n - i);
        const BYTE* p = src + b * i;
        __m512i x = b * i + 64 <= b * n ? _mm512_loadu_si512(p) : _mm512_maskz_loadu_epi8(LowBits(b * m), p);
        if (Multishift) x = _mm512_multishift_epi64_epi8(offsets, _mm512_permutexvar_epi8(in, x));
        const __m512i r = _mm512_permutexvar_epi8(o0, x);
        _mm512_mask_storeu_epi8(dst + OC * i, LowBits(OC * m), r);
    }
    return n;
}
// Fields32 to three bytes a pixel, 64 pixels a step: four vectors of 16
// pixels' components (channel c of pixel p at byte 4p + c), and each 64
// output bytes from two neighbouring ones. The rest as above.
IMAGELIB_AVX512 size_t Fields32BlockRows(const WideUnpack& k, const BYTE* src, size_t n, BYTE* dst) {
    const size_t b = k.pixelBytes;
    const __m512i in = _mm512_loadu_si512(k.in);
    const __m512i offsets = _mm512_loadu_si512(k.bitOffset);
    __m512i p[3];
    for (unsigned int j = 0; j < 3; ++j) p[j] = _mm512_loadu_si512(k.block[j]);
    size_t i = 0;
    // The last 16 pixels' 64-byte load passes their 48 bytes of 3-byte pixels.
    for (; i + 64 <= n && b * i + 48 * b + 64 <= b * n; i += 64) {
        const BYTE* s = src + b * i;
        __m512i x[4];
        for (unsigned int q = 0; q < 4; ++q)
            x[q] = _mm512_multishift_epi64_epi8(offsets, _mm512_permutexvar_epi8(in, _mm512_loadu_si512(s + 16 * b * q)));
        BYTE* d = dst + 3 * i;
        for (unsigned int j = 0; j < 3; ++j)
            _mm512_storeu_si512(d + 64 * j, _mm512_permutex2var_epi8(x[j], p[j], x[j + 1]));
    }
    return i + Wide32Rows<true, 3>(k, src + b * i, n - i, dst + 3 * i);
}

// Bytes, 64 pixels (64 * b bytes in, 192 out) a step: output bytes
// [64j, 64j + 64) come from the 128 input bytes from blockBase[j] on, two
// loads. The rest as above.
IMAGELIB_AVX512 size_t BytesBlockRows(const WideUnpack& k, const BYTE* src, size_t n, BYTE* dst) {
    const size_t b = k.pixelBytes;
    __m512i p[3];
    for (unsigned int j = 0; j < 3; ++j) p[j] = _mm512_loadu_si512(k.block[j]);
    size_t i = 0;
    for (; i + 64 <= n; i += 64) {
        const BYTE* s = src + b * i;
        BYTE* d = dst + 3 * i;
        for (unsigned int j = 0; j < 3; ++j) {
            const BYTE* from = s + k.blockBase[j];
            _mm512_storeu_si512(d + 64 * j, _mm512_permutex2var_epi8(_mm512_loadu_si512(from), p[j],
                                                                      _mm512_loadu_si512(from + 64)));
        }
    }
    return i + Wide32Rows<false, 3>(k, src + b * i, n - i, dst + 3 * i);
}

#pragma GCC diagnostic pop
#endif  // IMAGELIB_UNPACK_WIDE

}  // namespace

WideUnpack::WideUnpack()
    : pixelBytes(0), andMask(), shiftLeft(), mulHigh(), in(), bitOffset(), out(), block(), blockBase(), lane(), laneMult(), m_run512(nullptr),
      m_run256(nullptr) {}

WideUnpack::RunFn WideUnpack::Kernel(int level) const {
    if (level >= kIsaAvx512 && m_run512 != nullptr) return m_run512;
    return level >= kIsaAvx2 ? m_run256 : nullptr;
}

bool WideUnpack::Build(const UnpackLayout& layout, UnpackOrder order) {
    m_run512 = m_run256 = nullptr;
    const unsigned int nc = layout.channels;
    if (nc != 1 && nc != 3) return false;
    unsigned int from[3] = {0, 1, 2};       // from[t]: the channel of output byte t of a pixel
    unsigned int outBytes = nc;
    if (order == kUnpackReversed) {
        if (nc != 3) return false;
        from[0] = 2;
        from[2] = 0;
    } else if (order == kUnpackTriple) {
        if (nc != 1) return false;
        from[1] = from[2] = 0;
        outBytes = 3;
    }
    pixelBytes = layout.pixelBytes;
#ifdef IMAGELIB_UNPACK_WIDE
    if (layout.bytePos != nullptr) return BuildBytes(layout, from);
    if (layout.fields == nullptr || pixelBytes < 1 || pixelBytes > 4) return false;
    return pixelBytes <= 2 ? BuildFields16(layout, from, outBytes) : BuildFields32(layout, from, outBytes);
#else
    (void)from;
    (void)outBytes;
    return false;
#endif
}

bool WideUnpack::BuildFields16(const UnpackLayout& layout, const unsigned int* from, unsigned int outBytes) {
#ifdef IMAGELIB_UNPACK_WIDE
    const unsigned int nc = layout.channels, b = pixelBytes;
    bool identity = b == 1 && outBytes == 1;
    for (unsigned int c = 0; c < nc; ++c) {
        const PixelCodecField& f = layout.fields[c];
        const unsigned int w = Width(f.mask), s = f.shift;
        if (s + w > 16 || f.rshift > w) return false;
        // The field moved to the top of the lane multiplies into the high
        // half as the replication does; a field at bit 0 needs no mask, and
        // where the product fits, a field in place needs no shift.
        std::uint32_t andBits = (f.mask << s) & 0xFFFF, left = 16 - s - w, mult = f.mult << (w - f.rshift);
        if (s == 0) {
            andBits = 0xFFFF;
        } else if (s + f.rshift <= 16 && (std::uint64_t(f.mult) << (16 - s - f.rshift)) <= 0xFFFF) {
            left = 0;
            mult = f.mult << (16 - s - f.rshift);
        }
        if (mult > 0xFFFF) return false;
        for (std::uint32_t v = 0; v < (1u << (8 * b)); ++v) {
            const std::uint32_t want = (((v >> s) & f.mask) * f.mult) >> f.rshift;
            const std::uint32_t got = ((((v & andBits) << left) & 0xFFFF) * mult) >> 16;
            if (got != want) return false;
            identity = identity && got == v;
        }
        andMask[c] = static_cast<std::uint16_t>(andBits);
        shiftLeft[c] = static_cast<std::uint16_t>(left);
        mulHigh[c] = static_cast<std::uint16_t>(mult);
    }
    if (identity) {
        m_run512 = m_run256 = CopyRows;
        return true;
    }
    for (unsigned int j = 0; j < 64; ++j) in[j] = static_cast<BYTE>(j ^ 1);    // big-endian words to lanes
    for (unsigned int j = 0; j < 24; ++j) {
        const unsigned int p = j / 3, ch = from[j % 3];
        const unsigned int fromLow = nc == 1 || ch < 2 ? 2 * p + (nc == 1 ? 0 : ch) : 0x80;
        const unsigned int fromHigh = nc == 3 && ch == 2 ? 2 * p : 0x80;
        lane[j < 16 ? 0 : 2][j % 16] = static_cast<BYTE>(fromLow);
        lane[j < 16 ? 1 : 3][j % 16] = static_cast<BYTE>(fromHigh);
    }
    for (unsigned int j = 8; j < 16; ++j) lane[2][j] = lane[3][j] = 0x80;
    // Source bytes: c0 of pixel p at 2p, c1 at 2p + 1 (three channels), c2
    // at 64 + 2p; one channel at 2p.
    for (unsigned int j = 0; j < 32 * outBytes; ++j) {
        const unsigned int p = j / outBytes, ch = from[j % outBytes];
        out[j / 64][j % 64] = static_cast<BYTE>(nc == 1 ? 2 * p : ch == 2 ? 64 + 2 * p : 2 * p + ch);
    }
    if (nc == 3) {
        m_run512 = b == 1 ? Fields16Rows<1, 3, 3> : Fields16Rows<2, 3, 3>;
        m_run256 = b == 1 ? Fields16Rows256<1, 3, 3> : Fields16Rows256<2, 3, 3>;
    } else if (outBytes == 3) {
        m_run512 = b == 1 ? Fields16Rows<1, 1, 3> : Fields16Rows<2, 1, 3>;
        m_run256 = b == 1 ? Fields16Rows256<1, 1, 3> : Fields16Rows256<2, 1, 3>;
    } else {
        m_run512 = b == 1 ? Fields16Rows<1, 1, 1> : Fields16Rows<2, 1, 1>;
        m_run256 = b == 1 ? Fields16Rows256<1, 1, 1> : Fields16Rows256<2, 1, 1>;
    }
    return true;
#else
    (void)layout;
    (void)from;
    (void)outBytes;
    return false;
#endif
}

bool WideUnpack::BuildFields32(const UnpackLayout& layout, const unsigned int* from, unsigned int outBytes) {
#ifdef IMAGELIB_UNPACK_WIDE
    const unsigned int nc = layout.channels, b = pixelBytes;
    unsigned int offset[3] = {0, 0, 0};
    for (unsigned int c = 0; c < nc; ++c) {
        // ((v >> s) & mask) >> r, mask 2^(r + 8) - 1: the 8 bits from s + r.
        const PixelCodecField& f = layout.fields[c];
        if (f.mult != 1 || Width(f.mask) != f.rshift + 8 || f.shift + f.rshift + 8 > 8 * b) return false;
        offset[c] = f.shift + f.rshift;
    }
    // 32-bit lane p: pixel p's value, its bytes in memory order high first.
    for (unsigned int j = 0; j < 64; ++j) {
        const unsigned int p = j / 4, byte = j % 4;
        in[j] = byte < b ? static_cast<BYTE>(p * b + b - 1 - byte) : 0;
    }
    // 64-bit lane q holds pixels 2q and 2q + 1: channel c of the pair at
    // bytes 8q + c and 8q + 4 + c.
    for (unsigned int j = 0; j < 64; ++j) {
        const unsigned int half = (j % 8) / 4, c = j % 4;
        bitOffset[j] = c < nc ? static_cast<BYTE>(32 * half + offset[c]) : 0;
    }
    for (unsigned int j = 0; j < 16 * outBytes; ++j)
        out[0][j] = static_cast<BYTE>(4 * (j / outBytes) + from[j % outBytes]);
    // AVX2: component j of a lane (pixel j / outBytes) from the bytes lo and
    // lo + 1 of its value (byte 0 the lowest), lo the byte below its first
    // bit when that is a byte's first (none below bit 0).
    for (unsigned int j = 0; j < 16; ++j) {
        const unsigned int p = j / outBytes, first = offset[from[j % outBytes]];
        const int lo = first % 8 == 0 ? static_cast<int>(first / 8) - 1 : static_cast<int>(first / 8);
        const unsigned int word = j % 8, h = j / 8;
        const bool used = j < 4 * outBytes;
        lane[h][2 * word] = used && lo >= 0 ? static_cast<BYTE>(p * b + b - 1 - lo) : 0x80;
        lane[h][2 * word + 1] = used ? static_cast<BYTE>(p * b + b - 2 - lo) : 0x80;
        laneMult[h][word] = static_cast<std::uint16_t>(1u << (16 - (first - 8 * lo)));
    }
    m_run512 = outBytes == 3 ? Wide32Rows<true, 3> : Wide32Rows<true, 1>;
    if (outBytes == 3) {
        // Output byte o of a 64-pixel step: pixel o / 3, vector q = pixel / 16;
        // output vector j reads vectors j and j + 1.
        bool blocks = true;
        for (unsigned int o = 0; o < 192 && blocks; ++o) {
            const unsigned int pixel = o / 3, j = o / 64, q = pixel / 16;
            blocks = q == j || q == j + 1;
            block[j][o % 64] = static_cast<BYTE>(64 * (q - j) + 4 * (pixel % 16) + from[o % 3]);
        }
        if (blocks) m_run512 = Fields32BlockRows;
    }
    m_run256 = outBytes == 3 ? Fields32Rows256<3> : Fields32Rows256<1>;
    return true;
#else
    (void)layout;
    (void)from;
    (void)outBytes;
    return false;
#endif
}

bool WideUnpack::BuildBytes(const UnpackLayout& layout, const unsigned int* from) {
#ifdef IMAGELIB_UNPACK_WIDE
    const unsigned int b = pixelBytes;
    if (layout.channels != 3 || (b != 3 && b != 4)) return false;
    bool identity = b == 3;
    for (unsigned int t = 0; t < 3; ++t) identity = identity && layout.bytePos[from[t]] == t;
    if (identity) {
        m_run512 = m_run256 = CopyRows;
        return true;
    }
    for (unsigned int j = 0; j < 48; ++j) out[0][j] = static_cast<BYTE>((j / 3) * b + layout.bytePos[from[j % 3]]);
    for (unsigned int j = 0; j < 16; ++j) lane[0][j] = j < 12 ? out[0][j] : 0x80;
    m_run512 = Wide32Rows<false, 3>;
    // Each 64 output bytes of a 64-pixel step: the input bytes they take lie
    // within 128 bytes from their lowest (held inside the step's input).
    bool blocks = true;
    for (unsigned int j = 0; j < 3 && blocks; ++j) {
        unsigned int low = 64 * b, high = 0;
        for (unsigned int o = 64 * j; o < 64 * j + 64; ++o) {
            const unsigned int at = (o / 3) * b + layout.bytePos[from[o % 3]];
            low = std::min(low, at);
            high = std::max(high, at);
        }
        blockBase[j] = std::min(low, 64 * b - 128);
        blocks = high < blockBase[j] + 128;
        for (unsigned int o = 64 * j; o < 64 * j + 64 && blocks; ++o)
            block[j][o % 64] = static_cast<BYTE>((o / 3) * b + layout.bytePos[from[o % 3]] - blockBase[j]);
    }
    if (blocks) m_run512 = BytesBlockRows;
    m_run256 = BytesRows256;
    return true;
#else
    (void)layout;
    (void)from;
    return false;
#endif
}

}  // namespace imagelib_detail
