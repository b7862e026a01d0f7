// The per-format pixel codec: table-driven reading and writing of packed
// pixels, one pixel at a time or whole rows.
//
// Reading. A channel's code gathers the pixel bits its mask selects, highest
// first: bit-parallel extraction, which distributes over the bytes of the
// value. So each byte of the value maps through a 256-entry table to its
// part of the code, and the parts are ORed. When every code fits 16 bits the
// three channels' parts share one 64-bit table entry per byte. The code then
// becomes a component by Expand: a table for widths up to 8 bits, a shift
// for wider channels.
//
// Writing. SetResult's bits and written-back value depend only on the low 8
// bits of the component: two 256-entry tables per channel. Bits that no mask
// selects come out 0, as in the OR of the channels' SetResult bits.
#include "codec/ImageCodec.h"
#include "codec/ImageCodecPack.h"
#include "codec/ImageMethod.h"
#include "codec/ImagePackedBits.h"
#include "codec/ImageSwizzle.h"
#include "convert/ImageConvertRows.h"
#include "platform/ImageInternal.h"
#include "platform/ImageIsa.h"

#include <atomic>
#if defined(__x86_64__) && defined(__GNUC__)
#include <smmintrin.h>
#include <tmmintrin.h>
#endif
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

namespace imagelib_detail {

#ifdef IMAGELIB_TESTING
std::atomic<bool> g_bCodecPaths{true};
#endif
std::atomic<bool> g_bCodecsFreed{false};

namespace {

// The bits of value at the positions set in mask, packed from bit 0 upward
// in the order of the positions.
std::uint32_t Extract(std::uint32_t value, std::uint32_t mask) {
    std::uint32_t code = 0;
    unsigned int rank = 0;
    for (unsigned int bit = 0; bit < 32; ++bit) {
        if (mask & (1u << bit)) {
            if (value & (1u << bit)) code |= 1u << rank;
            ++rank;
        }
    }
    return code;
}

unsigned int PopCount(std::uint32_t v) {
    unsigned int n = 0;
    for (; v != 0; v &= v - 1) ++n;
    return n;
}

// SetResult's loop for one component, with the format's highBit.
std::uint32_t PlaceBits(std::uint32_t mask, unsigned int component, unsigned int bpp) {
    const std::uint32_t highBit = bpp > 0 ? 1u << (bpp - 1) : 0u;
    std::uint32_t bits = 0;
    unsigned int work = component;
    for (unsigned int i = 0; i < bpp; i++) {
        bits *= 2;
        if (mask & highBit) {
            if (work & HIGH_BIT) bits += 1;
            work <<= 1;
        }
        mask <<= 1;
    }
    return bits;
}

}  // namespace

PixelCodec::PixelCodec(const pixelFormat& format)
    : m_channels(0), m_pixelBytes(format.bpp / 8), m_rowsExact(false), m_combined(false),
      m_channel(), m_partial64(), m_bytePermutation(false), m_bytePos(), m_fields(false), m_scalarFields(false), m_field() {
    unsigned int masks[3] = {0, 0, 0};
    unsigned int widths[3] = {0, 0, 0};
    bool known = true;
    switch (PixelKind(format)) {
    case PIXEL_RGB:
        m_channels = 3;
        masks[0] = format.rgb.r; masks[1] = format.rgb.g; masks[2] = format.rgb.b;
        widths[0] = format.rgb.rBits; widths[1] = format.rgb.gBits; widths[2] = format.rgb.bBits;
        if (FastMethod(format) == BGR_24_BITS) widths[0] = widths[1] = widths[2] = 8;
        break;
    case PIXEL_HLS:
        m_channels = 3;
        masks[0] = format.hls.h; masks[1] = format.hls.l; masks[2] = format.hls.s;
        widths[0] = format.hls.hBits; widths[1] = format.hls.lBits; widths[2] = format.hls.sBits;
        if (FastMethod(format) == HLS_24_BITS) {
            // The byte path stores s, l, h in memory order.
            masks[0] = 0xFF; masks[1] = 0xFF00; masks[2] = 0xFF0000;
            widths[0] = widths[1] = widths[2] = 8;
        }
        break;
    case PIXEL_YUV:
        m_channels = 3;
        masks[0] = format.yuv.y; masks[1] = format.yuv.u; masks[2] = format.yuv.v;
        widths[0] = format.yuv.yBits; widths[1] = format.yuv.uBits; widths[2] = format.yuv.vBits;
        break;
    case PIXEL_BW:
        m_channels = 1;
        masks[0] = format.bw.bw;
        widths[0] = format.bw.bwBits;
        break;
    default:
        known = false;
        break;
    }

    const unsigned int bpp = format.bpp;
    const std::uint32_t lowMask = bpp >= 32 ? 0xFFFFFFFFu : (1u << bpp) - 1;
    bool exact = known && (bpp == 8 || bpp == 16 || bpp == 24 || bpp == 32);
    bool combined = true;
    for (unsigned int c = 0; c < m_channels; ++c) {
        Channel& ch = m_channel[c];
        ch.bits = widths[c];
        const std::uint32_t mask = masks[c] & lowMask;
        const unsigned int pop = PopCount(mask);
        // A channel without bits reads 0 whatever its mask holds.
        if (ch.bits != 0) {
            for (unsigned int k = 0; k < 4; ++k)
                for (unsigned int v = 0; v < 256; ++v) ch.partial[k][v] = Extract(v << (8 * k), mask);
        }
        // The Expand table, for codes below 2^16 whose components all fit a
        // byte; a channel without bits reads 0 (its code is kept at 0).
        if (ch.bits == 0) {
            ch.expand.assign(1, 0);
        } else if (pop <= 16) {
            ch.expand.resize(std::size_t(1) << pop);
            for (std::uint32_t code = 0; code < (1u << pop); ++code) {
                const unsigned int v = ExpandCode(code, ch.bits);
                if (v > 255) {
                    ch.expand.clear();
                    break;
                }
                ch.expand[code] = static_cast<BYTE>(v);
            }
        }
        if (ch.expand.empty()) exact = false;
        if (ch.bits != 0 && pop > 16) combined = false;
        for (unsigned int v = 0; v < 256; ++v) {
            ch.packBits[v] = PlaceBits(masks[c], v, bpp);
            ch.writeBack[v] = static_cast<BYTE>(StoredComponent(v, ch.bits));
        }
    }
    if (combined) {
        for (unsigned int k = 0; k < 4; ++k)
            for (unsigned int v = 0; v < 256; ++v)
                for (unsigned int c = 0; c < m_channels && c < 3; ++c)  // c < 3 for the bounds check
                    m_partial64[k][v] |= std::uint64_t(m_channel[c].partial[k][v]) << (16 * c);
    }
    m_combined = combined;
    m_rowsExact = exact && combined;

    if (m_rowsExact && m_channels == 3 && (m_pixelBytes == 3 || m_pixelBytes == 4)) {
        bool bytes = true;
        unsigned int used = 0;
        for (unsigned int c = 0; c < 3 && bytes; ++c) {
            const std::uint32_t mask = masks[c] & lowMask;
            unsigned int k = 0;
            while (k < m_pixelBytes && mask != (0xFFu << (8 * k))) ++k;
            bytes = m_channel[c].bits == 8 && k < m_pixelBytes && !(used & (1u << k));
            used |= 1u << k;
            m_bytePos[c] = static_cast<unsigned int>(m_pixelBytes) - 1 - k;
        }
        m_bytePermutation = bytes;
    }

    if (m_rowsExact) {
        bool fields = true;
        for (unsigned int c = 0; c < m_channels && fields; ++c) {
            const Channel& ch = m_channel[c];
            const std::uint32_t mask = masks[c] & lowMask;
            PixelCodecField& f = m_field[c];
            if (mask == 0 || ch.bits == 0) {
                fields = false;
                break;
            }
            unsigned int shift = 0;
            while (!(mask & (1u << shift))) ++shift;
            const unsigned int w = PopCount(mask);
            if (((std::uint64_t(1) << w) - 1) << shift != mask || w > 16) {
                fields = false;     // not one run of bits
                break;
            }
            f.shift = shift;
            f.mask = (1u << w) - 1;
            // Bit replication as one product: k copies of the field, the top 8
            // bits kept; wider fields keep their top 8 bits.
            if (w <= 8) {
                f.mult = kReplications[w].mult;
                f.rshift = kReplications[w].rshift;
                f.downshift = 8 - w;
                f.upshift = 0;
            } else {
                f.mult = 1;
                f.rshift = w - 8;
                f.downshift = 0;
                f.upshift = w - 8;
            }
            for (std::uint32_t code = 0; code <= f.mask && fields; ++code)
                fields = ((code * f.mult) >> f.rshift) == ch.expand[code];
            for (unsigned int v = 0; v < 256 && fields; ++v)
                fields = (((v >> f.downshift) << f.upshift) << f.shift) == ch.packBits[v];
            // What a written component reads back as, for Write.
            for (unsigned int v = 0; v < 256 && fields; ++v)
                fields = (((v >> f.downshift) << f.upshift) * f.mult >> f.rshift) == ch.writeBack[v];
        }
        m_scalarFields = fields;
        m_fields = fields && !m_bytePermutation;    // byte permutations have their own row engine
    }

    if (m_rowsExact && (m_fields || m_bytePermutation)) {
        const UnpackLayout layout{static_cast<unsigned int>(m_pixelBytes), m_channels, m_fields ? m_field : nullptr,
                                  m_bytePermutation ? m_bytePos : nullptr};
        for (unsigned int order = 0; order < 3; ++order) m_wide[order].Build(layout, static_cast<UnpackOrder>(order));
    }
}

namespace {

// Whole rows: every channel has an Expand table; B bytes a pixel, C channels.
template <unsigned int B, unsigned int C>
void UnpackLoop(const std::uint64_t (*__restrict partial)[256], const BYTE* __restrict e0,
                const BYTE* __restrict e1, const BYTE* __restrict e2, const BYTE* __restrict src, size_t n,
                BYTE* __restrict dst) {
    for (size_t i = 0; i < n; ++i, src += B, dst += C) {
        std::uint64_t code = partial[B - 1][src[0]];
        if (B > 1) code |= partial[B - 2][src[1]];
        if (B > 2) code |= partial[B - 3][src[2]];
        if (B > 3) code |= partial[0][src[B - 1]];
        dst[0] = e0[code & 0xFFFF];
        if (C == 3) {
            dst[1] = e1[(code >> 16) & 0xFFFF];
            dst[2] = e2[(code >> 32) & 0xFFFF];
        }
    }
}

template <unsigned int B, unsigned int C>
void PackLoop(const std::uint32_t* __restrict p0, const std::uint32_t* __restrict p1,
              const std::uint32_t* __restrict p2, const BYTE* __restrict src, size_t n, BYTE* __restrict dst) {
    for (size_t i = 0; i < n; ++i, src += C, dst += B) {
        std::uint32_t value = p0[src[0]];
        if (C == 3) value |= p1[src[1]] | p2[src[2]];
        StoreBigEndian<B>(dst, value);
    }
}

// Byte-permutation rows: four pixels per shuffle where the processor has one.
// Only whole groups of four that leave 4 bytes to spare inside both buffers
// take the vector loop, so no load or store passes the rows given.
#if defined(__x86_64__) && defined(__GNUC__)
#define IMAGELIB_CODEC_SHUFFLE 1
__attribute__((target("ssse3"))) size_t ShuffleLoop(const BYTE* src, size_t srcStep, BYTE* dst, size_t dstStep,
                                                   size_t n, const BYTE* control) {
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(control));
    size_t i = 0;
    for (; i + 6 <= n; i += 4) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i * srcStep));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i * dstStep), _mm_shuffle_epi8(v, c));
    }
    return i;
}

bool HasShuffle() {
    static const bool bHas = __builtin_cpu_supports("ssse3");
    return bHas;
}

// out[3k], out[3k + 1], out[3k + 2] = src[k], sixteen bytes a step while 16
// remain; returns the bytes done.
__attribute__((target("ssse3"))) size_t TripleBytes(const BYTE* src, size_t n, BYTE* out) {
    BYTE control[3][16];
    for (unsigned int k = 0; k < 48; ++k) control[k / 16][k % 16] = static_cast<BYTE>(k / 3);
    const __m128i c0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(control[0]));
    const __m128i c1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(control[1]));
    const __m128i c2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(control[2]));
    size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m128i g = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
        __m128i* o = reinterpret_cast<__m128i*>(out + 3 * i);
        _mm_storeu_si128(o, _mm_shuffle_epi8(g, c0));
        _mm_storeu_si128(o + 1, _mm_shuffle_epi8(g, c1));
        _mm_storeu_si128(o + 2, _mm_shuffle_epi8(g, c2));
    }
    return i;
}
#endif

#if defined(__x86_64__) && defined(__linux__) && defined(__GNUC__) && !defined(__SANITIZE_THREAD__)
#define IMAGELIB_CODEC_MULTIVERSION __attribute__((target_clones("avx2", "default")))
#else
#define IMAGELIB_CODEC_MULTIVERSION
#endif

// Fields rows: plain loops over whole pixels for the vectoriser.
template <unsigned int B, unsigned int C, class Field>
inline void UnpackFieldsLoop(const Field* f, const BYTE* __restrict src, size_t n, BYTE* __restrict dst) {
    // The parameters in locals: the stores cannot then be taken to change them.
    std::uint32_t shift[C], mask[C], mult[C], rshift[C];
    for (unsigned int c = 0; c < C; ++c) {
        shift[c] = f[c].shift;
        mask[c] = f[c].mask;
        mult[c] = f[c].mult;
        rshift[c] = f[c].rshift;
    }
    for (size_t i = 0; i < n; ++i) {
        const std::uint32_t v = LoadBigEndian<B>(src + B * i);
        for (unsigned int c = 0; c < C; ++c)
            dst[C * i + c] = static_cast<BYTE>((((v >> shift[c]) & mask[c]) * mult[c]) >> rshift[c]);
    }
}

template <unsigned int B, unsigned int C, class Field>
inline void PackFieldsLoop(const Field* f, const BYTE* __restrict src, size_t n, BYTE* __restrict dst) {
    std::uint32_t shift[C], down[C], up[C];
    for (unsigned int c = 0; c < C; ++c) {
        shift[c] = f[c].shift + f[c].upshift;
        down[c] = f[c].downshift;
        up[c] = 0;
    }
    (void)up;
    for (size_t i = 0; i < n; ++i) {
        std::uint32_t v = 0;
        for (unsigned int c = 0; c < C; ++c) v |= (static_cast<std::uint32_t>(src[C * i + c]) >> down[c]) << shift[c];
        StoreBigEndian<B>(dst + B * i, v);
    }
}

#ifdef IMAGELIB_CODEC_SHUFFLE
template <unsigned int NC, unsigned int OC, bool Multiply>
__attribute__((target("sse4.1"))) size_t UnpackFieldsVectorLoop(const PixelCodecField* f, unsigned int b,
                                                               const unsigned int* from, const BYTE* src, size_t n,
                                                               BYTE* dst) {
    BYTE load[16], store[16];
    for (unsigned int k = 0; k < 16; ++k) {
        const unsigned int lane = k / 4, byte = k % 4;     // little-endian lane bytes
        load[k] = byte < b ? static_cast<BYTE>(lane * b + b - 1 - byte) : 0x80;
        store[k] = k < 4 * OC ? static_cast<BYTE>((k / OC) * 4 + from[k % OC]) : 0x80;
    }
    const __m128i lc = _mm_loadu_si128(reinterpret_cast<const __m128i*>(load));
    const __m128i sc = _mm_loadu_si128(reinterpret_cast<const __m128i*>(store));
    __m128i shift[NC], mask[NC], mult[NC], rshift[NC];
    for (unsigned int c = 0; c < NC; ++c) {
        if (Multiply) {
            shift[c] = _mm_cvtsi32_si128(static_cast<int>(f[c].shift));
            mask[c] = _mm_set1_epi32(static_cast<int>(f[c].mask));
            mult[c] = _mm_set1_epi32(static_cast<int>(f[c].mult));
            rshift[c] = _mm_cvtsi32_si128(static_cast<int>(f[c].rshift));
        } else {
            // Every field multiplied by 1: ((v >> s) & m) >> r is (v >> (s + r)) & (m >> r).
            shift[c] = _mm_cvtsi32_si128(static_cast<int>(f[c].shift + f[c].rshift));
            mask[c] = _mm_set1_epi32(static_cast<int>(f[c].mask >> f[c].rshift));
        }
    }
    size_t i = 0;
    for (; b * i + 16 <= b * n && OC * i + 16 <= OC * n; i += 4) {
        const __m128i v = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + b * i)), lc);
        __m128i out = _mm_setzero_si128();
        for (unsigned int c = 0; c < NC; ++c) {
            __m128i x = _mm_and_si128(_mm_srl_epi32(v, shift[c]), mask[c]);
            if (Multiply) x = _mm_srl_epi32(_mm_mullo_epi32(x, mult[c]), rshift[c]);
            if (c == 0) out = x;
            else if (c == 1) out = _mm_or_si128(out, _mm_slli_epi32(x, 8));
            else out = _mm_or_si128(out, _mm_slli_epi32(x, 16));
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + OC * i), _mm_shuffle_epi8(out, sc));
    }
    return i;
}

// Fields rows four pixels at a time: the pixel values byte-swapped into
// 32-bit lanes, each channel shifted, masked, multiplied and shifted, the
// components gathered back to bytes, oc a pixel, byte t from channel
// from[t]. Runs while the next 16-byte load and store stay inside the rows
// given; returns the pixels done.
size_t UnpackFieldsVector(const PixelCodecField* f, unsigned int b, unsigned int nc, const unsigned int* from,
                          unsigned int oc, const BYTE* src, size_t n, BYTE* dst) {
    bool multiply = false;
    for (unsigned int c = 0; c < nc; ++c) multiply = multiply || f[c].mult != 1;
    if (nc == 3)
        return multiply ? UnpackFieldsVectorLoop<3, 3, true>(f, b, from, src, n, dst)
                        : UnpackFieldsVectorLoop<3, 3, false>(f, b, from, src, n, dst);
    if (oc == 3)
        return multiply ? UnpackFieldsVectorLoop<1, 3, true>(f, b, from, src, n, dst)
                        : UnpackFieldsVectorLoop<1, 3, false>(f, b, from, src, n, dst);
    return multiply ? UnpackFieldsVectorLoop<1, 1, true>(f, b, from, src, n, dst)
                    : UnpackFieldsVectorLoop<1, 1, false>(f, b, from, src, n, dst);
}

// Fields rows of 1- or 2-byte pixels sixteen at a time in 16-bit lanes,
// eight pixels a vector. Every step fits 16 bits: a field of w <= 8 bits
// times k copies of 1 stays below 2^(k * w) <= 2^15, and wider fields are
// multiplied by 1. Output as in UnpackFieldsVector. Runs while 16 pixels
// remain, reading and writing exactly those pixels; returns the pixels done.
__attribute__((target("ssse3"))) size_t UnpackFields16Vector(const PixelCodecField* f, unsigned int b,
                                                            unsigned int nc, const unsigned int* from, unsigned int oc,
                                                            const BYTE* src, size_t n, BYTE* dst) {
    // Output bytes 0..23 of eight pixels from rg (lane p: c0 | c1 << 8 of
    // pixel p; one channel: c0) and bb (lane p: c2): byte j takes channel
    // from[j % 3] of pixel j / 3.
    BYTE fromRg[2][16], fromB[2][16];
    for (unsigned int k = 0; k < 32; ++k) {
        const unsigned int pixel = k / 3, c = from[k % 3];
        const bool inside = k < 24;
        fromRg[k / 16][k % 16] = inside && c < 2 ? static_cast<BYTE>(2 * pixel + c) : 0x80;
        fromB[k / 16][k % 16] = inside && c == 2 ? static_cast<BYTE>(2 * pixel) : 0x80;
    }
    const __m128i rg0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(fromRg[0]));
    const __m128i rg1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(fromRg[1]));
    const __m128i b0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(fromB[0]));
    const __m128i b1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(fromB[1]));
    // Big-endian 16-bit pixel values into little-endian lanes.
    const __m128i swap = _mm_setr_epi8(1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14);
    __m128i shift[3], mask[3], mult[3], rshift[3];
    for (unsigned int c = 0; c < nc && c < 3; ++c) {
        shift[c] = _mm_cvtsi32_si128(static_cast<int>(f[c].shift));
        mask[c] = _mm_set1_epi16(static_cast<short>(f[c].mask));
        mult[c] = _mm_set1_epi16(static_cast<short>(f[c].mult));
        rshift[c] = _mm_cvtsi32_si128(static_cast<int>(f[c].rshift));
    }
    auto channel = [&](__m128i v, unsigned int c) {
        const __m128i x = _mm_and_si128(_mm_srl_epi16(v, shift[c]), mask[c]);
        return _mm_srl_epi16(_mm_mullo_epi16(x, mult[c]), rshift[c]);
    };
    size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        __m128i v[2];
        if (b == 1) {
            const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
            v[0] = _mm_unpacklo_epi8(p, _mm_setzero_si128());
            v[1] = _mm_unpackhi_epi8(p, _mm_setzero_si128());
        } else {
            v[0] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 2 * i)), swap);
            v[1] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 2 * i + 16)), swap);
        }
        if (oc == 1) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_packus_epi16(channel(v[0], 0), channel(v[1], 0)));
            continue;
        }
        for (unsigned int h = 0; h < 2; ++h) {
            const __m128i rg = nc == 1 ? channel(v[h], 0)
                                       : _mm_or_si128(channel(v[h], 0), _mm_slli_epi16(channel(v[h], 1), 8));
            const __m128i bb = nc == 1 ? _mm_setzero_si128() : channel(v[h], 2);
            BYTE* out = dst + 3 * (i + 8 * h);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                             _mm_or_si128(_mm_shuffle_epi8(rg, rg0), _mm_shuffle_epi8(bb, b0)));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 16),
                             _mm_or_si128(_mm_shuffle_epi8(rg, rg1), _mm_shuffle_epi8(bb, b1)));
        }
    }
    return i;
}

__attribute__((target("sse4.1"))) size_t PackFieldsVector(const PixelCodecField* f, unsigned int b,
                                                         unsigned int nc, const BYTE* src, size_t n, BYTE* dst) {
    BYTE gather[3][16], store[16];
    for (unsigned int c = 0; c < 3; ++c)
        for (unsigned int k = 0; k < 16; ++k)
            gather[c][k] = k % 4 == 0 && c < nc ? static_cast<BYTE>((k / 4) * nc + c) : 0x80;
    for (unsigned int k = 0; k < 16; ++k) {
        const unsigned int pixel = k / b, byte = k % b;    // big-endian bytes of each lane
        store[k] = pixel < 4 ? static_cast<BYTE>(pixel * 4 + b - 1 - byte) : 0x80;
    }
    __m128i gc[3], shift[3], down[3];
    for (unsigned int c = 0; c < nc; ++c) {
        gc[c] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(gather[c]));
        shift[c] = _mm_cvtsi32_si128(static_cast<int>(f[c].shift + f[c].upshift));
        down[c] = _mm_cvtsi32_si128(static_cast<int>(f[c].downshift));
    }
    const __m128i sc = _mm_loadu_si128(reinterpret_cast<const __m128i*>(store));
    size_t i = 0;
    for (; i + 16 <= n; i += 4) {
        const __m128i comps = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + nc * i));
        __m128i v = _mm_setzero_si128();
        for (unsigned int c = 0; c < nc; ++c)
            v = _mm_or_si128(v, _mm_sll_epi32(_mm_srl_epi32(_mm_shuffle_epi8(comps, gc[c]), down[c]), shift[c]));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + b * i), _mm_shuffle_epi8(v, sc));
    }
    return i;
}

bool HasFieldsVector() {
    static const bool bHas = __builtin_cpu_supports("sse4.1");
    return bHas;
}
#endif

}  // namespace

#define IMAGELIB_FIELDS_FN(B, C)                                                                       \
    IMAGELIB_CODEC_MULTIVERSION void UnpackFields##B##C(const void* f, const BYTE* src, size_t n,        \
                                                         BYTE* dst) {                                     \
        UnpackFieldsLoop<B, C>(static_cast<const PixelCodecField*>(f), src, n, dst);                    \
    }                                                                                                    \
    IMAGELIB_CODEC_MULTIVERSION void PackFields##B##C(const void* f, const BYTE* src, size_t n, BYTE* dst) { \
        PackFieldsLoop<B, C>(static_cast<const PixelCodecField*>(f), src, n, dst);                      \
    }

IMAGELIB_FIELDS_FN(1, 1)
IMAGELIB_FIELDS_FN(1, 3)
IMAGELIB_FIELDS_FN(2, 1)
IMAGELIB_FIELDS_FN(2, 3)
IMAGELIB_FIELDS_FN(3, 1)
IMAGELIB_FIELDS_FN(3, 3)
IMAGELIB_FIELDS_FN(4, 1)
IMAGELIB_FIELDS_FN(4, 3)
#undef IMAGELIB_FIELDS_FN

namespace {
typedef void (*FieldsFn)(const void*, const BYTE*, size_t, BYTE*);
const FieldsFn kUnpackFields[4][2] = {{UnpackFields11, UnpackFields13}, {UnpackFields21, UnpackFields23},
                                      {UnpackFields31, UnpackFields33}, {UnpackFields41, UnpackFields43}};
const FieldsFn kPackFields[4][2] = {{PackFields11, PackFields13}, {PackFields21, PackFields23},
                                    {PackFields31, PackFields33}, {PackFields41, PackFields43}};
}  // namespace

void PixelCodec::Unpack(const BYTE* src, size_t n, BYTE* dst) const {
    Unpack(src, n, dst, kUnpackComponents);
}

void PixelCodec::Unpack(const BYTE* src, size_t n, BYTE* dst, UnpackOrder order) const {
    IMG_REQUIRE(m_rowsExact);
    IMG_REQUIRE(order == kUnpackComponents || (order == kUnpackReversed && m_channels == 3) ||
                (order == kUnpackTriple && m_channels == 1));
    const int level = CurrentIsa();
    // from[t]: the channel of output byte t of a pixel.
    const unsigned int from[3] = {order == kUnpackReversed ? 2u : 0u, order == kUnpackTriple ? 0u : 1u,
                                  order == kUnpackReversed || order == kUnpackTriple ? 0u : 2u};
    const unsigned int b = static_cast<unsigned int>(m_pixelBytes);
    const unsigned int oc = order == kUnpackComponents ? m_channels : 3;
    size_t i = 0;
    if (m_wide[order].Ready(level)) {
        i = m_wide[order].Run(level, src, n, dst);
        if (i == n) return;
        src += i * b;
        dst += i * oc;
        n -= i;
        i = 0;
    }
#ifdef IMAGELIB_CODEC_SHUFFLE
    // The vector engines write the order given.
    if (level >= kIsaSse41 && m_fields) {
        if (b <= 2 && HasShuffle())
            i = UnpackFields16Vector(m_field, b, m_channels, from, oc, src, n, dst);
        else if (HasFieldsVector())
            i = UnpackFieldsVector(m_field, b, m_channels, from, oc, src, n, dst);
    } else if (level >= kIsaSse41 && m_bytePermutation && HasShuffle()) {
        BYTE control[16];
        for (unsigned int k = 0; k < 16; ++k)
            control[k] = k < 12 ? static_cast<BYTE>(k / 3 * b + m_bytePos[from[k % 3]]) : 0x80;
        i = ShuffleLoop(src, b, dst, 3, n, control);
    }
#endif
    src += i * b;
    dst += i * oc;
    n -= i;
    if (order == kUnpackComponents) {
        UnpackComponents(src, n, dst);
        return;
    }
    // The rest: components a few at a time, then put in order.
    const size_t kChunk = 256;
    BYTE comps[3 * kChunk];
    for (i = 0; i < n; i += kChunk) {
        const size_t m = std::min(kChunk, n - i);
        UnpackComponents(src + i * b, m, comps);
        BYTE* out = dst + 3 * i;
        if (order == kUnpackReversed) {
            if (level >= kIsaSse41)
                SwizzleBGRtoRGB(comps, out, m);        // the same byte reversal
            else
                SwizzleBGRtoRGBScalar(comps, out, m);
            continue;
        }
        size_t k = 0;
#ifdef IMAGELIB_CODEC_SHUFFLE
        if (level >= kIsaSse41 && HasShuffle()) k = TripleBytes(comps, m, out);
#endif
        for (; k < m; ++k) out[3 * k] = out[3 * k + 1] = out[3 * k + 2] = comps[k];
    }
}

// The table and plain-loop engines, in the components' order.
void PixelCodec::UnpackComponents(const BYTE* src, size_t n, BYTE* dst) const {
    if (m_fields) {
        kUnpackFields[m_pixelBytes - 1][m_channels == 3](m_field, src, n, dst);
        return;
    }
    if (m_bytePermutation) {
        const size_t b = m_pixelBytes;
        const unsigned int p0 = m_bytePos[0], p1 = m_bytePos[1], p2 = m_bytePos[2];
        for (size_t i = 0; i < n; ++i) {
            dst[3 * i] = src[b * i + p0];
            dst[3 * i + 1] = src[b * i + p1];
            dst[3 * i + 2] = src[b * i + p2];
        }
        return;
    }
    const BYTE* e0 = m_channel[0].expand.data();
    const BYTE* e1 = m_channels == 3 ? m_channel[1].expand.data() : e0;
    const BYTE* e2 = m_channels == 3 ? m_channel[2].expand.data() : e0;
    const bool grey = m_channels == 1;
    switch (m_pixelBytes) {
    case 1: grey ? UnpackLoop<1, 1>(m_partial64, e0, e1, e2, src, n, dst)
                 : UnpackLoop<1, 3>(m_partial64, e0, e1, e2, src, n, dst); break;
    case 2: grey ? UnpackLoop<2, 1>(m_partial64, e0, e1, e2, src, n, dst)
                 : UnpackLoop<2, 3>(m_partial64, e0, e1, e2, src, n, dst); break;
    case 3: grey ? UnpackLoop<3, 1>(m_partial64, e0, e1, e2, src, n, dst)
                 : UnpackLoop<3, 3>(m_partial64, e0, e1, e2, src, n, dst); break;
    default: grey ? UnpackLoop<4, 1>(m_partial64, e0, e1, e2, src, n, dst)
                  : UnpackLoop<4, 3>(m_partial64, e0, e1, e2, src, n, dst); break;
    }
}

void PixelCodec::Pack(const BYTE* src, size_t n, BYTE* dst) const {
    IMG_REQUIRE(m_rowsExact);
    const int isa = CurrentIsa();
    if (m_fields) {
#ifdef IMAGELIB_CODEC_PACK_AVX512
        if (isa >= kIsaAvx512) {
            PackFieldsAvx512(m_field, static_cast<unsigned int>(m_pixelBytes), m_channels, src, n, dst);
            return;
        }
#endif
        size_t i = 0;
#if defined(IMAGELIB_CODEC_SHUFFLE) && defined(IMAGELIB_CODEC_PACK_AVX512)
        const unsigned int b = static_cast<unsigned int>(m_pixelBytes);
        if (isa >= kIsaAvx2) i = PackFieldsAvx2(m_field, b, m_channels, src, n, dst);
        else if (isa >= kIsaSse41 && b <= 2) i = PackFields16Ssse3(m_field, b, m_channels, src, n, dst);
        else if (isa >= kIsaSse41) i = PackFieldsVector(m_field, b, m_channels, src, n, dst);
#endif
        kPackFields[m_pixelBytes - 1][m_channels == 3](m_field, src + i * m_channels, n - i, dst + i * m_pixelBytes);
        return;
    }
    if (m_bytePermutation) {
        // The byte no channel holds is 0.
        const size_t b = m_pixelBytes;
        int from[4] = {-1, -1, -1, -1};
        for (unsigned int c = 0; c < 3; ++c) from[m_bytePos[c]] = static_cast<int>(c);
#ifdef IMAGELIB_CODEC_PACK_AVX512
        if (isa >= kIsaAvx512) {
            PackBytesAvx512(m_bytePos, static_cast<unsigned int>(b), src, n, dst);
            return;
        }
#endif
        size_t i = 0;
#if defined(IMAGELIB_CODEC_SHUFFLE) && defined(IMAGELIB_CODEC_PACK_AVX512)
        if (isa >= kIsaAvx2) {
            i = PackBytesAvx2(m_bytePos, static_cast<unsigned int>(b), src, n, dst);
        } else if (isa >= kIsaSse41) {
            BYTE control[16];
            for (unsigned int k = 0; k < 16; ++k) {
                const size_t pixel = k / b;
                control[k] = pixel < 4 && from[k % b] >= 0 ? static_cast<BYTE>(pixel * 3 + from[k % b]) : 0x80;
            }
            i = ShuffleLoop(src, 3, dst, b, n, control);
        }
#endif
        for (; i < n; ++i)
            for (size_t k = 0; k < b; ++k) dst[b * i + k] = from[k] >= 0 ? src[3 * i + from[k]] : 0;
        return;
    }
    const std::uint32_t* p0 = m_channel[0].packBits;
    const std::uint32_t* p1 = m_channel[1].packBits;
    const std::uint32_t* p2 = m_channel[2].packBits;
    const bool grey = m_channels == 1;
    switch (m_pixelBytes) {
    case 1: grey ? PackLoop<1, 1>(p0, p1, p2, src, n, dst) : PackLoop<1, 3>(p0, p1, p2, src, n, dst); break;
    case 2: grey ? PackLoop<2, 1>(p0, p1, p2, src, n, dst) : PackLoop<2, 3>(p0, p1, p2, src, n, dst); break;
    case 3: grey ? PackLoop<3, 1>(p0, p1, p2, src, n, dst) : PackLoop<3, 3>(p0, p1, p2, src, n, dst); break;
    default: grey ? PackLoop<4, 1>(p0, p1, p2, src, n, dst) : PackLoop<4, 3>(p0, p1, p2, src, n, dst); break;
    }
}

// ---------------------------------------------------------------------------
// Shared codecs
// ---------------------------------------------------------------------------

namespace {

// What a codec depends on: bpp, the pixel kind and the six channel words.
struct FormatKey {
    unsigned int word[8];
    explicit FormatKey(const pixelFormat& f) : word() {
        word[0] = f.bpp;
        word[1] = PixelKind(f);
        std::memcpy(&word[2], &f.rgb, sizeof(unsigned int) * 6);
    }
    bool operator==(const FormatKey& o) const { return std::memcmp(word, o.word, sizeof(word)) == 0; }
};

// At most this many formats get a codec; beyond them the general path runs.
const size_t kMaxCodecs = 256;

// The codecs, freed at exit. Objects destroyed after it (static images made
// before the first codec) may still hold codec pointers: its destructor
// marks the codecs freed first, and from then on no codec is handed out or
// used (ActiveCodec, the per-thread cache of CodecFor), so pixel work in
// later destructors takes the general path.
struct Registry {
    std::mutex mutex;
    std::vector<std::pair<FormatKey, std::unique_ptr<PixelCodec>>> codecs;
    ~Registry() { g_bCodecsFreed.store(true); }
};

Registry& TheRegistry() {
    static Registry registry;
    return registry;
}

const PixelCodec* LookUp(const FormatKey& key, const pixelFormat& format) {
    if (CodecsFreed()) return nullptr;
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> lock(r.mutex);
    for (const auto& entry : r.codecs)
        if (entry.first == key) return entry.second.get();
    if (r.codecs.size() >= kMaxCodecs) return nullptr;
    r.codecs.emplace_back(key, std::unique_ptr<PixelCodec>(new PixelCodec(format)));
    return r.codecs.back().second.get();
}

}  // namespace

const PixelCodec* CodecOf(const pixelFormat& format) noexcept {
    try {
        return LookUp(FormatKey(format), format);
    } catch (const std::bad_alloc&) {
        return nullptr;             // no codec: the general path still works
    }
}

const PixelCodec* CodecFor(const pixelFormat& format) {
    if (!CodecPathsOn()) return nullptr;
    // The last format this thread asked for: pixel accessors ask on every call.
    thread_local FormatKey lastKey{pixelFormat()};
    thread_local const PixelCodec* lastCodec = nullptr;
    if (CodecsFreed()) return nullptr;
    const FormatKey key(format);
    if (lastCodec != nullptr && key == lastKey) return lastCodec;
    const PixelCodec* codec = LookUp(key, format);
    if (codec != nullptr) {
        lastKey = key;
        lastCodec = codec;
    }
    return codec;
}

unsigned int ExpandCodeOutOfLine(std::uint32_t code, unsigned int bits) {
    return ExpandCode(code, bits);
}

const PixelCodec* RowCodecFor(const CImage& image) {
    if (!image.IsCreated() || image.GetData() == nullptr) return nullptr;
    // A created image holds w * h * bpp / 8 bytes (Create checked that
    // size), so its rows of whole bytes fit.
    size_t pixels = 0, bytes = 0;
    if (!CheckedMul(image.GetWidth(), image.GetHeight(), &pixels) || pixels == 0 ||
        !CheckedMul(pixels, image.GetFormat().bpp / 8, &bytes))
        return nullptr;
    const PixelCodec* codec = CodecFor(image.GetFormat());
    return codec != nullptr && codec->RowsExact() ? codec : nullptr;
}

namespace {
// Pixels a conversion through RGB takes at a time: its RGB buffer (3 KiB)
// sits on the stack, and the rows stay long enough for the row kernels.
const size_t kConvertChunk = 1024;
}  // namespace

bool ComponentsTo(unsigned int kind, t_pixel space, const BYTE* comps, size_t n, BYTE* out, const int* order) {
    const int o0 = order[0], o1 = order[1], o2 = order[2];
    auto put = [&](unsigned int a, unsigned int b, unsigned int c) {
        out[o0] = static_cast<BYTE>(a);
        out[o1] = static_cast<BYTE>(b);
        out[o2] = static_cast<BYTE>(c);
        out += 3;
    };
    if (space == PIXEL_RGB) {
        switch (kind) {
        case PIXEL_RGB:
            if (o0 == 0 && o1 == 1 && o2 == 2) {
                std::memcpy(out, comps, n * 3);
            } else if (o0 == 2 && o1 == 1 && o2 == 0) {
                SwizzleBGRtoRGB(comps, out, n);     // the same byte reversal
            } else {
                for (size_t i = 0; i < n; ++i, comps += 3) put(comps[0], comps[1], comps[2]);
            }
            return true;
        case PIXEL_BW: {
            size_t i = 0;
#ifdef IMAGELIB_CODEC_SHUFFLE
            // The same byte three times whatever the order.
            if (HasShuffle()) i = TripleBytes(comps, n, out);
            comps += i;
            out += 3 * i;
#endif
            for (; i < n; ++i, ++comps) put(comps[0], comps[0], comps[0]);
            return true;
        }
        case PIXEL_HLS:
            HLStoRGBRow(comps, n, out, order);
            return true;
        case PIXEL_YUV:
            YUVtoRGBRow(comps, n, out, order);
            return true;
        default:
            return false;
        }
    }
    switch (kind) {
    case PIXEL_HLS:
        if (o0 == 0 && o1 == 1 && o2 == 2) {
            std::memcpy(out, comps, n * 3);
        } else {
            for (size_t i = 0; i < n; ++i, comps += 3) put(comps[0], comps[1], comps[2]);
        }
        return true;
    case PIXEL_RGB:
        RGBtoHLSRow(comps, n, out, order);
        return true;
    case PIXEL_YUV: {
        // Through RGB in chunks of a buffer on the stack.
        static const int kOrder[3] = {0, 1, 2};
        BYTE rgb[3 * kConvertChunk];
        for (size_t i = 0; i < n; i += kConvertChunk) {
            const size_t m = std::min(kConvertChunk, n - i);
            YUVtoRGBRow(comps + 3 * i, m, rgb, kOrder);
            RGBtoHLSRow(rgb, m, out + 3 * i, order);
        }
        return true;
    }
    default:
        return false;
    }
}

bool Convertible(unsigned int from, unsigned int to) {
    if (from > PIXEL_HLS || to > PIXEL_HLS) return false;
    if (from == to) return true;
    if (to == PIXEL_BW) return from == PIXEL_RGB;
    return from != PIXEL_BW;
}

void ConvertComponents(unsigned int from, unsigned int to, const BYTE* src, size_t n, BYTE* dst) {
    static const int kOrder[3] = {0, 1, 2};
    if (from == to) {
        std::memcpy(dst, src, n * (from == PIXEL_BW ? 1 : 3));
        return;
    }
    switch (to) {
    case PIXEL_RGB:
    case PIXEL_HLS:
        ComponentsTo(from, static_cast<t_pixel>(to), src, n, dst, kOrder);
        return;
    case PIXEL_BW:      // from RGB: the truncated mean
        for (size_t i = 0; i < n; ++i, src += 3) dst[i] = static_cast<BYTE>((src[0] + src[1] + src[2]) / 3);
        return;
    default:            // YUV, through RGB from HLS
        if (from == PIXEL_HLS) {
            BYTE rgb[3 * kConvertChunk];
            for (size_t i = 0; i < n; i += kConvertChunk) {
                const size_t m = std::min(kConvertChunk, n - i);
                HLStoRGBRow(src + 3 * i, m, rgb, kOrder);
                RGBtoYUVRow(rgb, m, dst + 3 * i, kOrder);
            }
        } else {
            RGBtoYUVRow(src, n, dst, kOrder);
        }
        return;
    }
}

void UnpackImage(const CImage& image, const PixelCodec& codec, BYTE* dst) {
    const size_t rowBytes = static_cast<size_t>(image.GetWidth()) * codec.Channels();
    ParallelFor(image.GetHeight(), ItemsPerTask(image.GetWidth() * codec.PixelBytes()),
                [&](size_t r0, size_t r1) { UnpackRows(image, codec, r0, r1, dst + r0 * rowBytes); });
}

void PackImage(CImage& image, const PixelCodec& codec, const BYTE* src) {
    const size_t rowBytes = static_cast<size_t>(image.GetWidth()) * codec.Channels();
    ParallelFor(image.GetHeight(), ItemsPerTask(image.GetWidth() * codec.PixelBytes()),
                [&](size_t r0, size_t r1) { PackRows(image, codec, r0, r1, src + r0 * rowBytes); });
}

void UnpackRows(const CImage& image, const PixelCodec& codec, size_t r0, size_t r1, BYTE* dst) {
    const size_t width = image.GetWidth();
    codec.Unpack(image.GetData() + r0 * width * codec.PixelBytes(), (r1 - r0) * width, dst);
}

void PackRows(CImage& image, const PixelCodec& codec, size_t r0, size_t r1, const BYTE* src) {
    const size_t width = image.GetWidth();
    codec.Pack(src, (r1 - r0) * width, image.GetData() + r0 * width * codec.PixelBytes());
}

}  // namespace imagelib_detail
