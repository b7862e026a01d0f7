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
//
// Rows. A plan per direction and order (ImageCodecRows.h) picks a copy, the
// swizzle or a vector kernel (ImageCodecRows_simd.cpp); the literal loops
// here do the rest, and are the reference the kernels are tested against.
//
// [CODEC]    building a codec's tables and row plans
// [ROWS]     Unpack and Pack: the plans' kernels, then the literal loops
// [SHARED]   the codecs kept per format; component conversions; whole images
#include "codec/ImageCodec.h"
#include "codec/ImageCodecRows.h"
#include "codec/ImageMethod.h"
#include "codec/ImagePackedBits.h"
#include "codec/ImageSwizzle.h"
#include "convert/ImageConvertRows.h"
#include "platform/ImageInternal.h"

#include <algorithm>
#include <atomic>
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

// ---------------------------------------------------------------------------
// [CODEC]
// ---------------------------------------------------------------------------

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
        for (unsigned int order = 0; order < 3; ++order) m_unpack[order] = PlanUnpack(layout, static_cast<UnpackOrder>(order));
        m_pack = PlanPack(layout);
    }
}

// ---------------------------------------------------------------------------
// [ROWS]
// ---------------------------------------------------------------------------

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
    std::uint32_t shift[C], down[C];
    for (unsigned int c = 0; c < C; ++c) {
        shift[c] = f[c].shift + f[c].upshift;
        down[c] = f[c].downshift;
    }
    for (size_t i = 0; i < n; ++i) {
        std::uint32_t v = 0;
        for (unsigned int c = 0; c < C; ++c) v |= (static_cast<std::uint32_t>(src[C * i + c]) >> down[c]) << shift[c];
        StoreBigEndian<B>(dst + B * i, v);
    }
}

template <unsigned int C>
void UnpackFieldsRows(unsigned int b, const PixelCodecField* f, const BYTE* src, size_t n, BYTE* dst) {
    switch (b) {
    case 1: UnpackFieldsLoop<1, C>(f, src, n, dst); break;
    case 2: UnpackFieldsLoop<2, C>(f, src, n, dst); break;
    case 3: UnpackFieldsLoop<3, C>(f, src, n, dst); break;
    default: UnpackFieldsLoop<4, C>(f, src, n, dst); break;
    }
}

template <unsigned int C>
void PackFieldsRows(unsigned int b, const PixelCodecField* f, const BYTE* src, size_t n, BYTE* dst) {
    switch (b) {
    case 1: PackFieldsLoop<1, C>(f, src, n, dst); break;
    case 2: PackFieldsLoop<2, C>(f, src, n, dst); break;
    case 3: PackFieldsLoop<3, C>(f, src, n, dst); break;
    default: PackFieldsLoop<4, C>(f, src, n, dst); break;
    }
}

// The same byte three times.
void TripleRows(const BYTE* src, size_t n, BYTE* out) {
    const size_t i = TripleBytesSimd(src, n, out);
    for (size_t k = i; k < n; ++k) out[3 * k] = out[3 * k + 1] = out[3 * k + 2] = src[k];
}

}  // namespace

void PixelCodec::Unpack(const BYTE* src, size_t n, BYTE* dst) const {
    Unpack(src, n, dst, kUnpackComponents);
}

void PixelCodec::Unpack(const BYTE* src, size_t n, BYTE* dst, UnpackOrder order) const {
    IMG_REQUIRE(m_rowsExact);
    IMG_REQUIRE(order == kUnpackComponents || (order == kUnpackReversed && m_channels == 3) ||
                (order == kUnpackTriple && m_channels == 1));
    const RowPlan& plan = m_unpack[order];
    const size_t b = m_pixelBytes;
    const size_t oc = order == kUnpackComponents ? m_channels : 3;
    switch (plan.kind) {
    case RowPlan::kNone:
        break;
    case RowPlan::kCopy:
        if (n != 0) std::memcpy(dst, src, n * b);
        return;
    case RowPlan::kSwizzle:
        SwizzleBGRtoRGB(src, dst, n);
        return;
    default: {
        const size_t i = UnpackRowsSimd(plan, src, n, dst);
        src += i * b;
        dst += i * oc;
        n -= i;
        break;
    }
    }
    if (order == kUnpackComponents) {
        UnpackComponents(src, n, dst);
        return;
    }
    // The rest: components a few at a time, then put in order.
    const size_t kChunk = 256;
    BYTE comps[3 * kChunk];
    for (size_t i = 0; i < n; i += kChunk) {
        const size_t m = std::min(kChunk, n - i);
        UnpackComponents(src + i * b, m, comps);
        if (order == kUnpackReversed)
            SwizzleBGRtoRGB(comps, dst + 3 * i, m);     // the same byte reversal
        else
            TripleRows(comps, m, dst + 3 * i);
    }
}

// The literal engines, in the components' order: the reference for the
// kernels and the end of their rows.
void PixelCodec::UnpackComponents(const BYTE* src, size_t n, BYTE* dst) const {
    const unsigned int b = static_cast<unsigned int>(m_pixelBytes);
    if (m_fields) {
        if (m_channels == 3) UnpackFieldsRows<3>(b, m_field, src, n, dst);
        else UnpackFieldsRows<1>(b, m_field, src, n, dst);
        return;
    }
    if (m_bytePermutation) {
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
    const size_t b = m_pixelBytes;
    switch (m_pack.kind) {
    case RowPlan::kNone:
        break;
    case RowPlan::kCopy:
        if (n != 0) std::memcpy(dst, src, n * b);
        return;
    case RowPlan::kSwizzle:
        SwizzleBGRtoRGB(src, dst, n);
        return;
    default: {
        const size_t i = PackRowsSimd(m_pack, src, n, dst);
        src += i * m_channels;
        dst += i * b;
        n -= i;
        break;
    }
    }
    if (m_fields) {
        if (m_channels == 3) PackFieldsRows<3>(static_cast<unsigned int>(b), m_field, src, n, dst);
        else PackFieldsRows<1>(static_cast<unsigned int>(b), m_field, src, n, dst);
        return;
    }
    if (m_bytePermutation) {
        // The byte no channel holds is 0.
        int from[4] = {-1, -1, -1, -1};
        for (unsigned int c = 0; c < 3; ++c) from[m_bytePos[c]] = static_cast<int>(c);
        for (size_t i = 0; i < n; ++i)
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
// [SHARED] Shared codecs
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
        case PIXEL_BW:      // the same byte three times whatever the order
            TripleRows(comps, n, out);
            return true;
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
