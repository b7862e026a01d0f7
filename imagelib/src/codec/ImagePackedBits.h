// Private: the bit-level arithmetic of packed pixels, for every layer that
// reads or writes them (codec tables and row loops, CImage's general path,
// the any-BMP decoder, the packed threshold):
// - a channel code widened to an 8-bit component (bit replication) and a
//   component cut back to the code a channel stores;
// - pixels of 1 to 4 bytes held most significant byte first, as values.
#ifndef IMAGELIB_IMAGE_PACKED_BITS_H
#define IMAGELIB_IMAGE_PACKED_BITS_H

#include <cstdint>
#include <cstring>

#if defined(__GNUC__)
#define IMAGELIB_BITS_INLINE inline __attribute__((always_inline))
#else
#define IMAGELIB_BITS_INLINE inline
#endif

namespace imagelib_detail {

// ---------------------------------------------------------------------------
// Channel codes and components
// ---------------------------------------------------------------------------

// Bit replication as one product, for widths 1 to 8: code * mult >> rshift
// is the code repeated from bit 7 downward (ceil(8 / w) copies side by side,
// the top 8 bits kept), for every code below 2^w.
struct Replication {
    std::uint32_t mult, rshift;
};

constexpr Replication ReplicationOf(unsigned int w) {
    const unsigned int copies = (8 + w - 1) / w;
    std::uint32_t mult = 0;
    for (unsigned int i = 0; i < copies; ++i) mult |= std::uint32_t(1) << (i * w);
    return Replication{mult, copies * w - 8};
}

inline constexpr Replication kReplications[9] = {
    {0, 0}, ReplicationOf(1), ReplicationOf(2), ReplicationOf(3), ReplicationOf(4),
    ReplicationOf(5), ReplicationOf(6), ReplicationOf(7), ReplicationOf(8),
};

// Channel code of w bits to component: 0 for a channel without bits; up to
// 8 bits, the code repeated from bit 7 downward; wider channels keep their
// top 8 bits (code >> (w - 8)). Bits of the code above bit w - 1, which a
// mask wider than its declared width gives, shift on past bit 7 unmasked:
// the result is code << (8 - w) with the replicated low w bits below.
inline unsigned int ExpandCode(unsigned int code, unsigned int w) {
    if (w == 0) return 0;
    if (w > 8) return code >> (w - 8);
    const Replication r = kReplications[w];
    const unsigned int tail = ((code & ((1u << w) - 1)) * r.mult >> r.rshift) & ((1u << (8 - w)) - 1);
    return code << (8 - w) | tail;
}

// The code a channel of w bits stores for a component (its low 8 bits): the
// component's top w bits, or the component over w - 8 zero bits.
inline unsigned int CodeOfComponent(unsigned int component, unsigned int w) {
    component &= 255;
    return w <= 8 ? component >> (8 - w) : component << (w - 8);
}

// What a component (its low 8 bits) reads back as once a channel of w bits
// has stored it.
inline unsigned int StoredComponent(unsigned int component, unsigned int w) {
    component &= 255;
    return w <= 8 ? ExpandCode(component >> (8 - w), w) : component;
}

// ---------------------------------------------------------------------------
// Big-endian pixels: B bytes (1 to 4), most significant first
// ---------------------------------------------------------------------------

template <unsigned int B>
IMAGELIB_BITS_INLINE std::uint32_t LoadBigEndian(const unsigned char* p) {
    static_assert(B >= 1 && B <= 4, "pixels of 1 to 4 bytes");
    if (B == 1) return p[0];
    if (B == 3) return std::uint32_t(p[0]) << 16 | std::uint32_t(p[1]) << 8 | p[2];
#if defined(__GNUC__)
    if (B == 2) {
        std::uint16_t v;
        std::memcpy(&v, p, 2);
        return __builtin_bswap16(v);
    }
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return __builtin_bswap32(v);
#else
    std::uint32_t v = 0;
    for (unsigned int j = 0; j < B; ++j) v = v << 8 | p[j];
    return v;
#endif
}

// The low 8B bits of v.
template <unsigned int B>
IMAGELIB_BITS_INLINE void StoreBigEndian(unsigned char* p, std::uint32_t v) {
    static_assert(B >= 1 && B <= 4, "pixels of 1 to 4 bytes");
    if (B == 1) {
        p[0] = static_cast<unsigned char>(v);
    } else if (B == 3) {
        p[0] = static_cast<unsigned char>(v >> 16);
        p[1] = static_cast<unsigned char>(v >> 8);
        p[2] = static_cast<unsigned char>(v);
    } else {
#if defined(__GNUC__)
        if (B == 2) {
            const std::uint16_t w = __builtin_bswap16(static_cast<std::uint16_t>(v));
            std::memcpy(p, &w, 2);
        } else {
            const std::uint32_t w = __builtin_bswap32(v);
            std::memcpy(p, &w, 4);
        }
#else
        for (unsigned int j = 0; j < B; ++j) p[j] = static_cast<unsigned char>(v >> (8 * (B - 1 - j)));
#endif
    }
}

// The same for a byte count known only at run time: 0 bytes read as 0 and
// store nothing; counts above 4 take 4.
IMAGELIB_BITS_INLINE std::uint32_t LoadBigEndian(const unsigned char* p, unsigned int nBytes) {
    switch (nBytes) {
    case 0: return 0;
    case 1: return LoadBigEndian<1>(p);
    case 2: return LoadBigEndian<2>(p);
    case 3: return LoadBigEndian<3>(p);
    default: return LoadBigEndian<4>(p);
    }
}

IMAGELIB_BITS_INLINE void StoreBigEndian(unsigned char* p, unsigned int nBytes, std::uint32_t v) {
    switch (nBytes) {
    case 0: return;
    case 1: StoreBigEndian<1>(p, v); return;
    case 2: StoreBigEndian<2>(p, v); return;
    case 3: StoreBigEndian<3>(p, v); return;
    default: StoreBigEndian<4>(p, v); return;
    }
}

}  // namespace imagelib_detail

#endif  // IMAGELIB_IMAGE_PACKED_BITS_H
