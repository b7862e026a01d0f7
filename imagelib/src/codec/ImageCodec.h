// Private: the per-format pixel codec. Built once per pixel format, it reads
// and writes packed pixels through small tables instead of scanning mask bits:
// - Read/Write: one packed pixel value to components and back, exactly as
//   GetResult and SetResult do for every channel of the format, any masks
//   and widths (the typed accessors' general path);
// - UnpackRows/PackRows: whole rows of pixels to bytes of components and
//   back, for formats whose components are all 0..255 (RowsExact), so that
//   whole-image operations can run their byte paths on any such format.
// Components come in the value type's order: r, g, b; h, l, s; y, u, v; grey.
// The fast-path formats (BGR_24_BITS, HLS_24_BITS) are described by the byte
// layout their accessors use (b, g, r and s, l, h), whatever their widths.
#ifndef IMAGELIB_IMAGE_CODEC_H
#define IMAGELIB_IMAGE_CODEC_H

#include "Image.h"
#include "codec/ImageCodecRows.h"
#include "codec/ImagePackedBits.h"
#include "platform/ImageMemory.h"
#include "platform/ImagePool.h"
#include "platform/ImageTuning.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace imagelib_detail {

// A channel on one run of bits: component = ((value >> shift) & mask) * mult
// >> rshift, and the bits written are (component >> downshift) << upshift
// << shift.
struct PixelCodecField {
    std::uint32_t shift, mask, mult, rshift, downshift, upshift;
};

class PixelCodec {
public:
    explicit PixelCodec(const pixelFormat& format);

    unsigned int Channels() const { return m_channels; }
    size_t PixelBytes() const { return m_pixelBytes; }

    // Rows of whole bytes whose every channel reads as 0..255: UnpackRows and
    // PackRows then represent every pixel exactly.
    bool RowsExact() const { return m_rowsExact; }

    // The components of a packed pixel value (Channels() of them); Read3 for
    // three channels, Read1 for one, kept in registers.
    void Read(unsigned int value, unsigned int* components) const;
    void Read3(unsigned int value, unsigned int& c0, unsigned int& c1, unsigned int& c2) const;
    unsigned int Read1(unsigned int value) const;
    // The packed value for components (each taken modulo 256); writes back
    // into components what the stored bits read as, as SetResult does.
    unsigned int Write(unsigned int* components) const;
    // Write for three channels, kept in registers.
    unsigned int Write3(unsigned int& c0, unsigned int& c1, unsigned int& c2) const;

    // n pixels of packed bytes to n * Channels() component bytes, and back.
    // Pack stores every bit no mask selects as 0. RowsExact() formats only.
    void Unpack(const BYTE* src, size_t n, BYTE* dst) const;
    // n pixels to 3 bytes each (Channels() for kUnpackComponents) in the
    // order given: kUnpackReversed for three channels, kUnpackTriple for one.
    void Unpack(const BYTE* src, size_t n, BYTE* dst, UnpackOrder order) const;
    // The row kernels of rows in that order, and of packing (kind kNone:
    // the literal loops alone).
    const RowPlan& UnpackPlan(UnpackOrder order) const { return m_unpack[order]; }
    const RowPlan& PackPlan() const { return m_pack; }
    void Pack(const BYTE* src, size_t n, BYTE* dst) const;

    // The rows' layout, for kernels that work on packed pixels: the channels
    // as runs of bits (null unless every channel is one); channel c's byte
    // in memory order when rows are byte permutations (null otherwise);
    // SetResult's bits of channel c for a component (its low 8 bits); the
    // component channel c reads for a code. RowsExact() formats only.
    const PixelCodecField* Fields() const { return m_fields ? m_field : nullptr; }
    const unsigned int* BytePositions() const { return m_bytePermutation ? m_bytePos : nullptr; }
    std::uint32_t PackBits(unsigned int c, unsigned int component) const {
        return m_channel[c].packBits[component & 255];
    }
    unsigned int Component(unsigned int c, std::uint32_t code) const { return Expand(m_channel[c], code); }

private:
    struct Channel {
        unsigned int bits;              // channel width of the format
        std::vector<BYTE> expand;       // [code]: the component, when codes are
                                        // below 2^16 and components below 256
        std::uint32_t partial[4][256];  // [byte of the value, low first][byte]: code bits
        std::uint32_t packBits[256];    // [component]: SetResult's bits
        BYTE writeBack[256];            // [component]: SetResult's written-back value
    };

    unsigned int Expand(const Channel& c, std::uint32_t code) const;

    unsigned int m_channels;
    size_t m_pixelBytes;                // bpp / 8
    bool m_rowsExact;
    bool m_combined;                    // every code below 2^16: m_partial64 holds all
    Channel m_channel[3];
    std::uint64_t m_partial64[4][256];  // channel c's code at bits 16c
    // Three 8-bit channels on three distinct whole bytes of a 3- or 4-byte
    // pixel: rows are byte permutations. m_bytePos[c]: channel c's byte in
    // memory order.
    bool m_bytePermutation;
    unsigned int m_bytePos[3];
    // Every channel a contiguous run of bits whose Expand and SetResult are
    // PixelCodecField's arithmetic, checked against the tables for every code.
    bool m_fields;
    // The same for the one-pixel Read and Write, byte permutations included,
    // with Write's written-back values checked too: arithmetic, no tables.
    bool m_scalarFields;
    PixelCodecField m_field[3];

    static unsigned int FieldRead(const PixelCodecField& f, unsigned int value) {
        return ((value >> f.shift) & f.mask) * f.mult >> f.rshift;
    }
    // The row kernels (ImageCodecRows.h): unpacking by UnpackOrder, packing.
    RowPlan m_unpack[3];
    RowPlan m_pack;

    void UnpackComponents(const BYTE* src, size_t n, BYTE* dst) const;
};

// ExpandCode out of line: channels without a table are rare, and the inlined
// accessors stay small enough to take Read3 in.
unsigned int ExpandCodeOutOfLine(std::uint32_t code, unsigned int bits);

// Inline so that the typed accessors keep the components in registers.
inline unsigned int PixelCodec::Expand(const Channel& c, std::uint32_t code) const {
    if (!c.expand.empty()) return c.expand[code];
    return ExpandCodeOutOfLine(code, c.bits);
}

inline void PixelCodec::Read(unsigned int value, unsigned int* components) const {
    if (m_scalarFields) {
        for (unsigned int c = 0; c < m_channels; ++c) components[c] = FieldRead(m_field[c], value);
        return;
    }
    if (m_combined) {
        const std::uint64_t code = m_partial64[0][value & 255] | m_partial64[1][(value >> 8) & 255] |
                                   m_partial64[2][(value >> 16) & 255] | m_partial64[3][value >> 24];
        for (unsigned int c = 0; c < m_channels; ++c)
            components[c] = Expand(m_channel[c], static_cast<std::uint32_t>(code >> (16 * c)) & 0xFFFF);
        return;
    }
    for (unsigned int c = 0; c < m_channels; ++c) {
        const Channel& ch = m_channel[c];
        const std::uint32_t code = ch.partial[0][value & 255] | ch.partial[1][(value >> 8) & 255] |
                                   ch.partial[2][(value >> 16) & 255] | ch.partial[3][value >> 24];
        components[c] = Expand(ch, code);
    }
}

inline unsigned int PixelCodec::Write(unsigned int* components) const {
    unsigned int value = 0;
    if (m_scalarFields) {
        for (unsigned int c = 0; c < m_channels; ++c) {
            const PixelCodecField& f = m_field[c];
            const unsigned int code = ((components[c] & 255) >> f.downshift) << f.upshift;
            value |= code << f.shift;
            components[c] = code * f.mult >> f.rshift;
        }
        return value;
    }
    for (unsigned int c = 0; c < m_channels; ++c) {
        const unsigned int v = components[c] & 255;
        value |= m_channel[c].packBits[v];
        components[c] = m_channel[c].writeBack[v];
    }
    return value;
}

inline unsigned int PixelCodec::Write3(unsigned int& c0, unsigned int& c1, unsigned int& c2) const {
    if (m_scalarFields) {
        unsigned int value = 0;
        auto put = [&](const PixelCodecField& f, unsigned int& c) {
            const unsigned int code = ((c & 255) >> f.downshift) << f.upshift;
            value |= code << f.shift;
            c = code * f.mult >> f.rshift;
        };
        put(m_field[0], c0);
        put(m_field[1], c1);
        put(m_field[2], c2);
        return value;
    }
    const unsigned int v0 = c0 & 255, v1 = c1 & 255, v2 = c2 & 255;
    c0 = m_channel[0].writeBack[v0];
    c1 = m_channel[1].writeBack[v1];
    c2 = m_channel[2].writeBack[v2];
    return m_channel[0].packBits[v0] | m_channel[1].packBits[v1] | m_channel[2].packBits[v2];
}

inline void PixelCodec::Read3(unsigned int value, unsigned int& c0, unsigned int& c1, unsigned int& c2) const {
    if (m_scalarFields) {
        c0 = FieldRead(m_field[0], value);
        c1 = FieldRead(m_field[1], value);
        c2 = FieldRead(m_field[2], value);
        return;
    }
    if (m_combined) {
        const std::uint64_t code = m_partial64[0][value & 255] | m_partial64[1][(value >> 8) & 255] |
                                   m_partial64[2][(value >> 16) & 255] | m_partial64[3][value >> 24];
        c0 = Expand(m_channel[0], static_cast<std::uint32_t>(code) & 0xFFFF);
        c1 = Expand(m_channel[1], static_cast<std::uint32_t>(code >> 16) & 0xFFFF);
        c2 = Expand(m_channel[2], static_cast<std::uint32_t>(code >> 32) & 0xFFFF);
        return;
    }
    unsigned int c[3];
    Read(value, c);
    c0 = c[0];
    c1 = c[1];
    c2 = c[2];
}

inline unsigned int PixelCodec::Read1(unsigned int value) const {
    unsigned int c;
    Read(value, &c);
    return c;
}

// Internal linkage: the test build's objects and the release objects meet in
// one test program, and each must keep its own definition.
#ifdef IMAGELIB_TESTING
// The test build's switch: off, every codec path gives way to the general
// path the tests compare it against. On by default; absent from the library
// programs link.
extern std::atomic<bool> g_bCodecPaths;
static inline bool CodecPathsOn() { return g_bCodecPaths.load(std::memory_order_relaxed); }
#else
static constexpr bool CodecPathsOn() { return true; }
#endif

// Set when the codecs are freed at exit; no codec is used after that.
extern std::atomic<bool> g_bCodecsFreed;
inline bool CodecsFreed() { return g_bCodecsFreed.load(std::memory_order_relaxed); }

// The codec of a format, shared and kept until exit; null when too many
// distinct formats have been seen or the codecs are freed (callers then take
// the general path). Thread-safe.
const PixelCodec* CodecFor(const pixelFormat& format);

// The same codec whatever the test switch, for an image to keep from Create
// on; null also when memory runs out. Accessors gate it with ActiveCodec.
const PixelCodec* CodecOf(const pixelFormat& format) noexcept;
static inline const PixelCodec* ActiveCodec(const PixelCodec* codec) {
    return codec != nullptr && CodecPathsOn() && !CodecsFreed() ? codec : nullptr;
}

// Memory rows [r0, r1) of a created image (r = 0 is the bottom picture row)
// to component bytes, width * Channels() per row, and back. RowsExact()
// formats only.
void UnpackRows(const CImage& image, const PixelCodec& codec, size_t r0, size_t r1, BYTE* dst);
void PackRows(CImage& image, const PixelCodec& codec, size_t r0, size_t r1, const BYTE* src);

// The codec for whole-image row work on image: null when the codec paths are
// off, the image is not created or holds no pixels, or its format is not
// RowsExact.
const PixelCodec* RowCodecFor(const CImage& image);

// The whole image to component bytes and back, rows split over the pool.
void UnpackImage(const CImage& image, const PixelCodec& codec, BYTE* dst);
void PackImage(CImage& image, const PixelCodec& codec, const BYTE* src);

// n pixels of components of an image of kind `kind` to three bytes each as
// the typed readers of `space` (PIXEL_RGB or PIXEL_HLS) return them, each
// kept to its low 8 bits: out[order[i]] takes the space's i-th component
// (r, g, b or h, l, s). Grey images read as RGB give (g, g, g). False, doing
// nothing, for a kind the readers of space do not convert.
bool ComponentsTo(unsigned int kind, t_pixel space, const BYTE* comps, size_t n, BYTE* out, const int* order);

// Whether the typed accessors of kind `to` read an image of kind `from`, and
// n pixels of components of kind `from` to components of kind `to` as those
// accessors read them, each kept to its low 8 bits (a convertible pair only).
bool Convertible(unsigned int from, unsigned int to);
void ConvertComponents(unsigned int from, unsigned int to, const BYTE* src, size_t n, BYTE* dst);

// This thread's buffer for the component chunks of ForEachComponentRow,
// which the op never nests: kept for the next call up to kScratchKeptBytes.
struct ComponentChunkBuffer {
    std::unique_ptr<BYTE[]> data;
    size_t size = 0;
};
inline ComponentChunkBuffer& ThisThreadChunk() {
    thread_local ComponentChunkBuffer buffer;
    return buffer;
}

// At least `bytes` bytes of it (contents undefined).
inline BYTE* ComponentChunk(size_t bytes) {
    ComponentChunkBuffer& b = ThisThreadChunk();
    if (b.size < bytes) {
        b.data.reset();
        b.size = 0;
        b.data.reset(new BYTE[bytes]);
        b.size = bytes;
    }
    return b.data.get();
}

// Releases it when it grew past kScratchKeptBytes (rows longer than that).
inline void TrimComponentChunk() {
    ComponentChunkBuffer& b = ThisThreadChunk();
    if (b.size > kScratchKeptBytes) {
        b.data.reset();
        b.size = 0;
    }
}

// op(components, nPixels) over every pixel in memory order, a few rows at a
// time: unpacked, changed in place by op, packed back. Rows are split over
// the pool; op must not throw.
template <class Op>
void ForEachComponentRow(CImage& image, const PixelCodec& codec, Op op) {
    const size_t width = image.GetWidth();
    if (width == 0 || image.GetHeight() == 0) return;      // no pixel: nothing to visit
    const size_t rowBytes = width * codec.Channels();
    const size_t chunkRows = std::max<size_t>(1, kComponentChunkBytes / std::max<size_t>(1, rowBytes));
    ParallelFor(image.GetHeight(), ItemsPerTask(width * codec.PixelBytes()), [&](size_t r0, size_t r1) {
        BYTE* buffer = ComponentChunk(std::min(chunkRows, r1 - r0) * rowBytes);
        for (size_t r = r0; r < r1; r += chunkRows) {
            const size_t e = std::min(r1, r + chunkRows);
            UnpackRows(image, codec, r, e, buffer);
            op(buffer, (e - r) * width);
            PackRows(image, codec, r, e, buffer);
        }
        TrimComponentChunk();
    });
}

}  // namespace imagelib_detail

#endif  // IMAGELIB_IMAGE_CODEC_H
