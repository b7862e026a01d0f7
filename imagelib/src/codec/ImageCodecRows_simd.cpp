// The codec's row kernels (ImageCodecRows.h) at every SIMD target
// (platform/ImageSimd.h), and the plans they read.
//
// [BLOCKS]   16-byte blocks, loads and stores
// [UNPACK]   packed pixels to component bytes
// [PACK]     component bytes to packed pixels
// [ROWS]     the exported kernels: steps, then the row's end on the stack
// [PLANS]    which kernel fits a layout, and its tables
//
// The byte lookups (pshufb, tbl) work within 16-byte blocks, each block on
// its own pixels. Outputs of three bytes a pixel are built as whole 16-byte
// vectors of 16 pixels' bytes (overlapping stores run at half speed on the
// processors measured), and per-channel arithmetic avoids shifts where a
// product does the same (shifts have the fewest ports). Engines:
// - Fields16: 1- and 2-byte pixels in 16-bit lanes (big-endian values
//   swapped in); a channel is mulhi((v & m) << l, k), or a low product into
//   the high byte for a channel at bit 0; c0 | c1 << 8 and c2 gathered by
//   lookups into the output order.
// - Windows32: 3- and 4-byte pixels whose channels keep their top 8 bits:
//   each component's 16-bit window gathered by a lookup and moved into its
//   byte by a product.
// - Fields32: channels below 8 bits in 3- and 4-byte pixels, in 32-bit
//   lanes (wider ones are all Windows32).
// - Bytes: channels on whole bytes, lookups alone.
// Packing runs the lanes backwards: each channel's component gathered into
// its lanes, (c >> r) << s, ORed, laid out as big-endian bytes.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "codec/ImageCodecRows_simd.cpp"
#include <hwy/foreach_target.h>
#include <hwy/highway.h>

#include "codec/ImageCodec.h"
#include "codec/ImageCodecRows.h"
#include "platform/ImageSimd.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

HWY_BEFORE_NAMESPACE();
namespace imagelib_detail {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

#if HWY_TARGET != HWY_SCALAR

#if HWY_ARCH_X86 && HWY_TARGET <= HWY_AVX2
using DB = hn::Full256<uint8_t>;        // two blocks: 256-bit byte lookups work per block anyway
#else
using DB = hn::CappedTag<uint8_t, 16>;
#endif
constexpr size_t kBlocks = hn::MaxLanes(DB()) / 16;
using DH = hn::Half<DB>;
using DW = hn::Repartition<uint16_t, DB>;
using DL = hn::Repartition<uint32_t, DB>;
using VB = hn::Vec<DB>;

// ---------------------------------------------------------------------------
// [BLOCKS]
// ---------------------------------------------------------------------------

// Block k's 16 bytes from p + k * kPer.
template <size_t kPer>
HWY_INLINE VB LoadBlocks(const BYTE* p) {
    const DB d;
    if constexpr (kBlocks == 1 || kPer == 16) {
        return hn::LoadU(d, p);
    } else {
        constexpr size_t per = kPer;
        const DH dh;
        return hn::Combine(d, hn::LoadU(dh, p + per), hn::LoadU(dh, p));
    }
}

// Block k's 16 bytes to q + k * per, in address order (a later block's
// store overwrites what an earlier one wrote past its own bytes).
HWY_INLINE void StoreBlocks(VB v, BYTE* q, size_t per) {
    const DB d;
    if constexpr (kBlocks == 1) {
        (void)per;
        hn::StoreU(v, d, q);
    } else {
        const DH dh;
        hn::StoreU(hn::LowerHalf(dh, v), dh, q);
        hn::StoreU(hn::UpperHalf(dh, v), dh, q + per);
    }
}

HWY_INLINE VB Table(const BYTE* t) { return hn::LoadDup128(DB(), t); }

// Big-endian 16-bit values to little-endian lanes and back.
HWY_ALIGN constexpr BYTE kSwap16[16] = {1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14};

// 16-bit lanes of bytes, values below 256, to bytes in lane order.
HWY_INLINE hn::Vec<DH> LanesToBytes(hn::Vec<DW> v) {
    const hn::Repartition<int16_t, DB> di;
    return hn::DemoteTo(DH(), hn::BitCast(di, v));
}

// ---------------------------------------------------------------------------
// [UNPACK]
// ---------------------------------------------------------------------------

// Fields16 of one channel to one byte a pixel, 8 pixels a block.
template <unsigned int B>
size_t UnpackFields16(const RowPlan& k, const BYTE* HWY_RESTRICT src, size_t n, BYTE* HWY_RESTRICT dst) {
    const DB d;
    const DW dw;
    constexpr size_t P = 8 * kBlocks;
    const VB swap = Table(kSwap16);
    const hn::Vec<DW> mask = hn::Set(dw, static_cast<uint16_t>(k.mask[0]));
    const hn::Vec<DW> mult = hn::Set(dw, static_cast<uint16_t>(k.mult[0]));
    const int left = static_cast<int>(k.shift[0]);
    size_t i = 0;
    for (; i + P <= n; i += P) {
        hn::Vec<DW> v;
        if constexpr (B == 1)
            v = hn::PromoteTo(dw, hn::LoadU(DH(), src + i));
        else
            v = hn::BitCast(dw, hn::TableLookupBytes(hn::LoadU(d, src + 2 * i), swap));
        v = hn::And(v, mask);
        if (left != 0) v = hn::ShiftLeftSame(v, left);
        hn::StoreU(LanesToBytes(hn::MulHigh(v, mult)), DH(), dst + i);
    }
    return i;
}

// Fields16 to three bytes a pixel, 16 pixels (two vectors of 8 in 16-bit
// lanes) a step into three whole 16-byte stores: output vector o gathers
// from lo and hi (c0 | c1 << 8 and c2; one channel: c0) of the pixels it
// holds (tables 4o + 0..3: lo0, hi0, lo1, hi1).
template <unsigned int B, unsigned int NC, bool kHighByProduct, bool kShifted, bool kShared = false>
size_t UnpackFields16x3(const RowPlan& k, const BYTE* HWY_RESTRICT src, size_t n, BYTE* HWY_RESTRICT dst) {
    const hn::CappedTag<uint8_t, 16> d;
    const hn::Repartition<uint16_t, decltype(d)> dw;
    const hn::Half<decltype(d)> d8;
    const auto swap = hn::Load(d, kSwap16);
    const auto mask0 = hn::Set(dw, static_cast<uint16_t>(k.mask[0]));
    const auto mask1 = hn::Set(dw, static_cast<uint16_t>(k.mask[1]));
    const auto mask2 = hn::Set(dw, static_cast<uint16_t>(k.mask[2]));
    const auto mult0 = hn::Set(dw, static_cast<uint16_t>(k.mult[0]));
    const auto mult1 = hn::Set(dw, static_cast<uint16_t>(k.mult[1]));
    const auto mult2 = hn::Set(dw, static_cast<uint16_t>(k.mult[2]));
    const int left0 = static_cast<int>(k.shift[0]), left1 = static_cast<int>(k.shift[1]),
              left2 = static_cast<int>(k.shift[2]);
    const auto high = hn::Set(dw, 0xFF00);
    // Branch-free: the plan says whether any channel needs its shift.
    auto channel = [&](hn::Vec<decltype(dw)> v, hn::Vec<decltype(dw)> mask, hn::Vec<decltype(dw)> mult,
                       int left) HWY_ATTR {
        v = hn::And(v, mask);
        if constexpr (kShifted) v = hn::ShiftLeftSame(v, left);
        (void)left;
        return hn::MulHigh(v, mult);
    };
    auto load = [&](const BYTE* p) HWY_ATTR {
        if constexpr (B == 1) return hn::PromoteTo(dw, hn::LoadU(d8, p));
        else return hn::BitCast(dw, hn::TableLookupBytes(hn::LoadU(d, p), swap));
    };
    // The tables in registers: the stores may alias them.
    const auto t0 = hn::Load(d, k.table[0]), t1 = hn::Load(d, k.table[1]), t4 = hn::Load(d, k.table[4]);
    const auto t5 = hn::Load(d, k.table[5]), t6 = hn::Load(d, k.table[6]), t7 = hn::Load(d, k.table[7]);
    const auto t10 = hn::Load(d, k.table[10]), t11 = hn::Load(d, k.table[11]);
    auto look = [&](hn::Vec<decltype(dw)> v, hn::Vec<decltype(d)> t) HWY_ATTR {
        return hn::TableLookupBytesOr0(hn::BitCast(d, v), t);
    };
    size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const auto v0 = load(src + B * i), v1 = load(src + B * i + 8 * B);
        hn::Vec<decltype(dw)> lo0, lo1;
        if constexpr (!kShared) {
            lo0 = channel(v0, mask0, mult0, left0);
            lo1 = channel(v1, mask0, mult0, left0);
        }
        BYTE* out = dst + 3 * i;
        if constexpr (NC == 3) {
            if constexpr (kShared) {
                // One mask for c0 and c1: the products keep them apart.
                const auto x0 = hn::And(v0, mask0), x1 = hn::And(v1, mask0);
                lo0 = hn::Or(hn::MulHigh(x0, mult0), hn::And(hn::Mul(x0, mult1), high));
                lo1 = hn::Or(hn::MulHigh(x1, mult0), hn::And(hn::Mul(x1, mult1), high));
            } else if constexpr (kHighByProduct) {
                // No shift: the low product lands the component in the high byte.
                lo0 = hn::Or(lo0, hn::And(hn::Mul(hn::And(v0, mask1), mult1), high));
                lo1 = hn::Or(lo1, hn::And(hn::Mul(hn::And(v1, mask1), mult1), high));
            } else {
                lo0 = hn::Or(lo0, hn::ShiftLeft<8>(channel(v0, mask1, mult1, left1)));
                lo1 = hn::Or(lo1, hn::ShiftLeft<8>(channel(v1, mask1, mult1, left1)));
            }
            const auto hi0 = channel(v0, mask2, mult2, left2), hi1 = channel(v1, mask2, mult2, left2);
            hn::StoreU(hn::Or(look(lo0, t0), look(hi0, t1)), d, out);
            hn::StoreU(hn::Or(hn::Or(look(lo0, t4), look(hi0, t5)), hn::Or(look(lo1, t6), look(hi1, t7))), d, out + 16);
            hn::StoreU(hn::Or(look(lo1, t10), look(hi1, t11)), d, out + 32);
        } else {
            (void)t1;
            (void)t5;
            (void)t7;
            (void)t11;
            hn::StoreU(look(lo0, t0), d, out);
            hn::StoreU(hn::Or(look(lo0, t4), look(lo1, t6)), d, out + 16);
            hn::StoreU(look(lo1, t10), d, out + 32);
        }
    }
    return i;
}

// One channel of Fields32: ((v >> shift) & mask) * mult >> rshift.
HWY_INLINE hn::Vec<DL> Field32(hn::Vec<DL> v, int shift, hn::Vec<DL> mask, hn::Vec<DL> mult, int rshift) {
    return hn::ShiftRightSame(hn::Mul(hn::And(hn::ShiftRightSame(v, shift), mask), mult), rshift);
}

// Rows of b-byte pixels (3 or 4), 4 a block: block k's load starts at
// pixel 4k of the step and reads 16 bytes.
template <unsigned int B, unsigned int NC, unsigned int OC>
size_t UnpackFields32(const RowPlan& k, const BYTE* HWY_RESTRICT src, size_t n, BYTE* HWY_RESTRICT dst) {
    const DB d;
    const DL dl;
    constexpr size_t b = B;
    constexpr size_t P = 4 * kBlocks;
    const VB in = Table(k.table[0]), out = Table(k.table[1]);
    const int s0 = static_cast<int>(k.shift[0]), s1 = static_cast<int>(k.shift[1]), s2 = static_cast<int>(k.shift[2]);
    const int r0 = static_cast<int>(k.rshift[0]), r1 = static_cast<int>(k.rshift[1]), r2 = static_cast<int>(k.rshift[2]);
    const hn::Vec<DL> mask0 = hn::Set(dl, k.mask[0]), mask1 = hn::Set(dl, k.mask[1]), mask2 = hn::Set(dl, k.mask[2]);
    const hn::Vec<DL> mult0 = hn::Set(dl, k.mult[0]), mult1 = hn::Set(dl, k.mult[1]), mult2 = hn::Set(dl, k.mult[2]);
    // The last block's 16-byte load and store.
    const size_t loadTail = (kBlocks - 1) * 4 * b + 16, storeTail = (kBlocks - 1) * 4 * OC + 16;
    size_t i = 0;
    for (; i + P <= n && b * i + loadTail <= b * n && OC * i + storeTail <= OC * n; i += P) {
        const hn::Vec<DL> v = hn::BitCast(dl, hn::TableLookupBytesOr0(LoadBlocks<4 * B>(src + B * i), in));
        hn::Vec<DL> merged = Field32(v, s0, mask0, mult0, r0);
        if constexpr (NC == 3) {
            merged = hn::Or(merged, hn::ShiftLeft<8>(Field32(v, s1, mask1, mult1, r1)));
            merged = hn::Or(merged, hn::ShiftLeft<16>(Field32(v, s2, mask2, mult2, r2)));
        }
        StoreBlocks(hn::TableLookupBytesOr0(hn::BitCast(d, merged), out), dst + OC * i, 4 * OC);
    }
    return i;
}

// Channels keeping their top 8 bits, 4 pixels a block: component t of a
// block lies in a 16-bit window of two neighbouring bytes of its pixel,
// gathered by a lookup (even t into w0, odd t into w1) and moved into byte t
// by a product (mulhi for w0, mullo for w1), the two joined by one byte
// blend: no shifts.
template <unsigned int B, unsigned int OC>
size_t UnpackWindows32(const RowPlan& k, const BYTE* HWY_RESTRICT src, size_t n, BYTE* HWY_RESTRICT dst) {
    const DW dw;
    constexpr size_t b = B, oc = OC;
    constexpr size_t P = 4 * kBlocks;
    const VB t0 = Table(k.table[0]), t1 = Table(k.table[1]);
    const hn::Vec<DW> m0 = hn::LoadDup128(dw, k.words[0]), m1 = hn::LoadDup128(dw, k.words[1]);
    const size_t loadTail = (kBlocks - 1) * 4 * b + 16, storeTail = (kBlocks - 1) * 4 * oc + 16;
    size_t i = 0;
    for (; i + P <= n && b * i + loadTail <= b * n && oc * i + storeTail <= oc * n; i += P) {
        const VB x = LoadBlocks<4 * B>(src + B * i);
        const hn::Vec<DW> w0 = hn::BitCast(dw, hn::TableLookupBytesOr0(x, t0));
        const hn::Vec<DW> w1 = hn::BitCast(dw, hn::TableLookupBytesOr0(x, t1));
        const VB r = hn::OddEven(hn::BitCast(DB(), hn::Mul(w1, m1)), hn::BitCast(DB(), hn::MulHigh(w0, m0)));
        StoreBlocks(r, dst + oc * i, 4 * oc);
    }
    return i;
}

// The same for 4-byte pixels to three bytes each, 16 pixels (four 16-byte
// vectors) a step into three whole stores (overlapping stores are slow):
// output vector o gathers its windows from input vectors o and o + 1
// (tables 4o to 4o + 3) and has its own factors (words 2o, 2o + 1).
size_t UnpackWindows4x3(const RowPlan& k, const BYTE* HWY_RESTRICT src, size_t n, BYTE* HWY_RESTRICT dst) {
    const hn::CappedTag<uint8_t, 16> d;
    const hn::Repartition<uint16_t, decltype(d)> dw;
    // The tables in registers: the stores may alias them.
    const auto e0 = hn::Load(d, k.table[0]), f0 = hn::Load(d, k.table[1]), g0 = hn::Load(d, k.table[2]);
    const auto h0 = hn::Load(d, k.table[3]), e1 = hn::Load(d, k.table[4]), f1 = hn::Load(d, k.table[5]);
    const auto g1 = hn::Load(d, k.table[6]), h1 = hn::Load(d, k.table[7]), e2 = hn::Load(d, k.table[8]);
    const auto f2 = hn::Load(d, k.table[9]), g2 = hn::Load(d, k.table[10]), h2 = hn::Load(d, k.table[11]);
    const auto m0 = hn::Load(dw, k.words[0]), n0 = hn::Load(dw, k.words[1]), m1 = hn::Load(dw, k.words[2]);
    const auto n1 = hn::Load(dw, k.words[3]), m2 = hn::Load(dw, k.words[4]), n2 = hn::Load(dw, k.words[5]);
    // Output vector o from input vectors a and b, tables e, f (even
    // components), g, h (odd), factors m, n.
    auto vector = [&](hn::Vec<decltype(d)> a, hn::Vec<decltype(d)> b, hn::Vec<decltype(d)> e, hn::Vec<decltype(d)> f,
                      hn::Vec<decltype(d)> g, hn::Vec<decltype(d)> h, hn::Vec<decltype(dw)> m,
                      hn::Vec<decltype(dw)> nn) HWY_ATTR {
        const auto w0 = hn::Or(hn::TableLookupBytesOr0(a, e), hn::TableLookupBytesOr0(b, f));
        const auto w1 = hn::Or(hn::TableLookupBytesOr0(a, g), hn::TableLookupBytesOr0(b, h));
        // Odd bytes from the low product, even ones from the high: one blend.
        return hn::OddEven(hn::BitCast(d, hn::Mul(hn::BitCast(dw, w1), nn)),
                           hn::BitCast(d, hn::MulHigh(hn::BitCast(dw, w0), m)));
    };
    size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const BYTE* s = src + 4 * i;
        BYTE* out = dst + 3 * i;
        const auto x0 = hn::LoadU(d, s), x1 = hn::LoadU(d, s + 16), x2 = hn::LoadU(d, s + 32), x3 = hn::LoadU(d, s + 48);
        hn::StoreU(vector(x0, x1, e0, f0, g0, h0, m0, n0), d, out);
        hn::StoreU(vector(x1, x2, e1, f1, g1, h1, m1, n1), d, out + 16);
        hn::StoreU(vector(x2, x3, e2, f2, g2, h2, m2, n2), d, out + 32);
    }
    return i;
}

// Three bytes of each b-byte pixel (3 or 4), 4 pixels a block.
template <unsigned int B>
size_t UnpackBytes(const RowPlan& k, const BYTE* HWY_RESTRICT src, size_t n, BYTE* HWY_RESTRICT dst) {
    constexpr size_t b = B;
    constexpr size_t P = 4 * kBlocks;
    const VB ctl = Table(k.table[0]);
    const size_t loadTail = (kBlocks - 1) * 4 * b + 16, storeTail = (kBlocks - 1) * 12 + 16;
    size_t i = 0;
    for (; i + P <= n && b * i + loadTail <= b * n && 3 * i + storeTail <= 3 * n; i += P)
        StoreBlocks(hn::TableLookupBytesOr0(LoadBlocks<4 * B>(src + B * i), ctl), dst + 3 * i, 12);
    return i;
}

// Three bytes of each 4-byte pixel, 16 pixels (four 16-byte vectors) a step
// into three whole 16-byte stores: output vector o takes lookups in input
// vectors o and o + 1 (tables 2o and 2o + 1).
size_t UnpackBytes4(const RowPlan& k, const BYTE* HWY_RESTRICT src, size_t n, BYTE* HWY_RESTRICT dst) {
    const hn::CappedTag<uint8_t, 16> d;
    const auto a0 = hn::Load(d, k.table[0]), b0 = hn::Load(d, k.table[1]), a1 = hn::Load(d, k.table[2]);
    const auto b1 = hn::Load(d, k.table[3]), a2 = hn::Load(d, k.table[4]), b2 = hn::Load(d, k.table[5]);
    size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const BYTE* s = src + 4 * i;
        const auto x0 = hn::LoadU(d, s), x1 = hn::LoadU(d, s + 16), x2 = hn::LoadU(d, s + 32), x3 = hn::LoadU(d, s + 48);
        BYTE* o = dst + 3 * i;
        hn::StoreU(hn::Or(hn::TableLookupBytesOr0(x0, a0), hn::TableLookupBytesOr0(x1, b0)), d, o);
        hn::StoreU(hn::Or(hn::TableLookupBytesOr0(x1, a1), hn::TableLookupBytesOr0(x2, b1)), d, o + 16);
        hn::StoreU(hn::Or(hn::TableLookupBytesOr0(x2, a2), hn::TableLookupBytesOr0(x3, b2)), d, o + 32);
    }
    return i;
}

// Each byte three times: 16 a block, 48 bytes out.
HWY_ALIGN constexpr BYTE kTriple[3][16] = {{0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4, 5},
                                           {5, 5, 6, 6, 6, 7, 7, 7, 8, 8, 8, 9, 9, 9, 10, 10},
                                           {10, 11, 11, 11, 12, 12, 12, 13, 13, 13, 14, 14, 14, 15, 15, 15}};

size_t TripleSteps(const BYTE* HWY_RESTRICT src, size_t n, BYTE* HWY_RESTRICT out) {
    const DB d;
    constexpr size_t P = 16 * kBlocks;
    const VB c0 = Table(kTriple[0]), c1 = Table(kTriple[1]), c2 = Table(kTriple[2]);
    size_t i = 0;
    for (; i + P <= n; i += P) {
        const VB g = hn::LoadU(d, src + i);
        BYTE* o = out + 3 * i;
        if constexpr (kBlocks == 1) {
            hn::StoreU(hn::TableLookupBytes(g, c0), d, o);
            hn::StoreU(hn::TableLookupBytes(g, c1), d, o + 16);
            hn::StoreU(hn::TableLookupBytes(g, c2), d, o + 32);
        } else {
            const DH dh;
            const VB a = hn::TableLookupBytes(g, c0), b = hn::TableLookupBytes(g, c1), c = hn::TableLookupBytes(g, c2);
            hn::StoreU(hn::LowerHalf(dh, a), dh, o);
            hn::StoreU(hn::LowerHalf(dh, b), dh, o + 16);
            hn::StoreU(hn::LowerHalf(dh, c), dh, o + 32);
            hn::StoreU(hn::UpperHalf(dh, a), dh, o + 48);
            hn::StoreU(hn::UpperHalf(dh, b), dh, o + 64);
            hn::StoreU(hn::UpperHalf(dh, c), dh, o + 80);
        }
    }
    return i;
}

// ---------------------------------------------------------------------------
// [PACK]
// ---------------------------------------------------------------------------

// Packing 1- and 2-byte pixels, 8 a block in 16-bit lanes. Three channels:
// a block's 24 component bytes through two loads, at 0 and 8.
template <unsigned int B, unsigned int NC>
size_t PackFields16(const RowPlan& k, const BYTE* HWY_RESTRICT src, size_t n, BYTE* HWY_RESTRICT dst) {
    const DB d;
    const DW dw;
    constexpr size_t P = 8 * kBlocks;
    const VB swap = Table(kSwap16);
    const VB f0 = Table(k.table[0]), g0 = Table(k.table[1]), f1 = Table(k.table[2]), g1 = Table(k.table[3]);
    const VB f2 = Table(k.table[4]), g2 = Table(k.table[5]);
    const int d0 = static_cast<int>(k.rshift[0]), d1 = static_cast<int>(k.rshift[1]), d2 = static_cast<int>(k.rshift[2]);
    const int u0 = static_cast<int>(k.shift[0]), u1 = static_cast<int>(k.shift[1]), u2 = static_cast<int>(k.shift[2]);
    size_t i = 0;
    for (; i + P <= n; i += P) {
        const BYTE* s = src + NC * i;
        hn::Vec<DW> v;
        if constexpr (NC == 1) {
            v = hn::ShiftLeftSame(hn::ShiftRightSame(hn::PromoteTo(dw, hn::LoadU(DH(), s)), d0), u0);
        } else {
            // Lane p's low byte takes channel c of pixel p, from the load at 0 or at 8.
            const VB lo = LoadBlocks<24>(s), hi = LoadBlocks<24>(s + 8);
            const hn::Vec<DW> x0 = hn::BitCast(dw, hn::Or(hn::TableLookupBytesOr0(lo, f0), hn::TableLookupBytesOr0(hi, g0)));
            const hn::Vec<DW> x1 = hn::BitCast(dw, hn::Or(hn::TableLookupBytesOr0(lo, f1), hn::TableLookupBytesOr0(hi, g1)));
            const hn::Vec<DW> x2 = hn::BitCast(dw, hn::Or(hn::TableLookupBytesOr0(lo, f2), hn::TableLookupBytesOr0(hi, g2)));
            v = hn::Or3(hn::ShiftLeftSame(hn::ShiftRightSame(x0, d0), u0), hn::ShiftLeftSame(hn::ShiftRightSame(x1, d1), u1),
                        hn::ShiftLeftSame(hn::ShiftRightSame(x2, d2), u2));
        }
        if constexpr (B == 2)
            hn::StoreU(hn::TableLookupBytes(hn::BitCast(d, v), swap), d, dst + 2 * i);
        else
            hn::StoreU(LanesToBytes(v), DH(), dst + i);
    }
    return i;
}

// Packing 3- and 4-byte pixels, 4 a block in 32-bit lanes; three channels
// take a block's 12 component bytes through one 16-byte load.
template <unsigned int NC>
size_t PackFields32(const RowPlan& k, const BYTE* HWY_RESTRICT src, size_t n, BYTE* HWY_RESTRICT dst) {
    const DB d;
    const DL dl;
    const size_t b = k.pixelBytes;
    constexpr size_t P = 4 * kBlocks;
    const VB out = Table(k.table[3]);
    const VB g0 = Table(k.table[0]), g1 = Table(k.table[1]), g2 = Table(k.table[2]);
    const int d0 = static_cast<int>(k.rshift[0]), d1 = static_cast<int>(k.rshift[1]), d2 = static_cast<int>(k.rshift[2]);
    const int u0 = static_cast<int>(k.shift[0]), u1 = static_cast<int>(k.shift[1]), u2 = static_cast<int>(k.shift[2]);
    const size_t loadTail = NC == 3 ? (kBlocks - 1) * 12 + 16 : P, storeTail = (kBlocks - 1) * 4 * b + 16;
    size_t i = 0;
    for (; i + P <= n && NC * i + loadTail <= NC * n && b * i + storeTail <= b * n; i += P) {
        const BYTE* s = src + NC * i;
        hn::Vec<DL> v;
        if constexpr (NC == 1) {
            const hn::Rebind<uint8_t, DL> d8;
            v = hn::ShiftLeftSame(hn::ShiftRightSame(hn::PromoteTo(dl, hn::LoadU(d8, s)), d0), u0);
        } else {
            const VB in = LoadBlocks<12>(s);
            const hn::Vec<DL> x0 = hn::BitCast(dl, hn::TableLookupBytesOr0(in, g0));
            const hn::Vec<DL> x1 = hn::BitCast(dl, hn::TableLookupBytesOr0(in, g1));
            const hn::Vec<DL> x2 = hn::BitCast(dl, hn::TableLookupBytesOr0(in, g2));
            v = hn::Or3(hn::ShiftLeftSame(hn::ShiftRightSame(x0, d0), u0), hn::ShiftLeftSame(hn::ShiftRightSame(x1, d1), u1),
                        hn::ShiftLeftSame(hn::ShiftRightSame(x2, d2), u2));
        }
        StoreBlocks(hn::TableLookupBytesOr0(hn::BitCast(d, v), out), dst + b * i, 4 * b);
    }
    return i;
}

// Three components to b-byte pixels (3 or 4), 4 a block.
size_t PackBytes(const RowPlan& k, const BYTE* HWY_RESTRICT src, size_t n, BYTE* HWY_RESTRICT dst) {
    const size_t b = k.pixelBytes;
    constexpr size_t P = 4 * kBlocks;
    const VB ctl = Table(k.table[0]);
    const size_t loadTail = (kBlocks - 1) * 12 + 16, storeTail = (kBlocks - 1) * 4 * b + 16;
    size_t i = 0;
    for (; i + P <= n && 3 * i + loadTail <= 3 * n && b * i + storeTail <= b * n; i += P)
        StoreBlocks(hn::TableLookupBytesOr0(LoadBlocks<12>(src + 3 * i), ctl), dst + b * i, 4 * b);
    return i;
}

// ---------------------------------------------------------------------------
// [ROWS]
// ---------------------------------------------------------------------------

template <unsigned int B>
size_t UnpackFields16x3Of(const RowPlan& k, const BYTE* src, size_t n, BYTE* dst) {
    if (k.channels == 1)
        return k.shifted ? UnpackFields16x3<B, 1, false, true>(k, src, n, dst)
                         : UnpackFields16x3<B, 1, false, false>(k, src, n, dst);
    if (k.sharedMask)
        return k.shifted ? UnpackFields16x3<B, 3, true, true, true>(k, src, n, dst)
                         : UnpackFields16x3<B, 3, true, false, true>(k, src, n, dst);
    if (k.highByProduct)
        return k.shifted ? UnpackFields16x3<B, 3, true, true>(k, src, n, dst)
                         : UnpackFields16x3<B, 3, true, false>(k, src, n, dst);
    return k.shifted ? UnpackFields16x3<B, 3, false, true>(k, src, n, dst)
                     : UnpackFields16x3<B, 3, false, false>(k, src, n, dst);
}

template <unsigned int B>
size_t UnpackFields32Of(const RowPlan& k, const BYTE* src, size_t n, BYTE* dst) {
    if (k.channels == 3) return UnpackFields32<B, 3, 3>(k, src, n, dst);
    return k.outBytes == 3 ? UnpackFields32<B, 1, 3>(k, src, n, dst) : UnpackFields32<B, 1, 1>(k, src, n, dst);
}

size_t UnpackSteps(const RowPlan& k, const BYTE* src, size_t n, BYTE* dst) {
    const bool grey = k.channels == 1, triple = k.outBytes == 3;
    switch (k.kind) {
    case RowPlan::kTriple:
        return TripleSteps(src, n, dst);
    case RowPlan::kFields16:
        if (k.pixelBytes == 1) return grey && !triple ? UnpackFields16<1>(k, src, n, dst) : UnpackFields16x3Of<1>(k, src, n, dst);
        return grey && !triple ? UnpackFields16<2>(k, src, n, dst) : UnpackFields16x3Of<2>(k, src, n, dst);
    case RowPlan::kFields32:
        if (k.pixelBytes == 3) return UnpackFields32Of<3>(k, src, n, dst);
        return UnpackFields32Of<4>(k, src, n, dst);
    case RowPlan::kWindows32:
        if (k.pixelBytes == 3)
            return !grey ? UnpackWindows32<3, 3>(k, src, n, dst)
                         : triple ? UnpackWindows32<3, 3>(k, src, n, dst) : UnpackWindows32<3, 1>(k, src, n, dst);
        return !grey ? UnpackWindows4x3(k, src, n, dst)
                     : triple ? UnpackWindows32<4, 3>(k, src, n, dst) : UnpackWindows32<4, 1>(k, src, n, dst);
    case RowPlan::kBytes:
        return k.pixelBytes == 3 ? UnpackBytes<3>(k, src, n, dst) : UnpackBytes4(k, src, n, dst);
    default:
        return 0;
    }
}

size_t PackSteps(const RowPlan& k, const BYTE* src, size_t n, BYTE* dst) {
    const bool grey = k.channels == 1;
    switch (k.kind) {
    case RowPlan::kFields16:
        if (k.pixelBytes == 1) return grey ? PackFields16<1, 1>(k, src, n, dst) : PackFields16<1, 3>(k, src, n, dst);
        return grey ? PackFields16<2, 1>(k, src, n, dst) : PackFields16<2, 3>(k, src, n, dst);
    case RowPlan::kFields32:
        return grey ? PackFields32<1>(k, src, n, dst) : PackFields32<3>(k, src, n, dst);
    case RowPlan::kBytes:
        return PackBytes(k, src, n, dst);
    default:
        return 0;
    }
}

// The pixels a row's steps leave (fewer than a step and its tails) go
// through one more run on copies in zero-padded stack buffers, so the
// kernels never touch a byte outside the rows and a row ends without the
// literal loops.
constexpr size_t kTailPixels = 64, kTailSlack = 80;

template <class Steps>
HWY_INLINE size_t WithTail(Steps steps, const BYTE* src, size_t n, BYTE* dst, size_t inBytes, size_t outBytes) {
    const size_t i = steps(src, n, dst);
    const size_t m = n - i;
    if (m == 0 || m > kTailPixels) return i;
    HWY_ALIGN BYTE in[(kTailPixels + kTailSlack) * 4];
    HWY_ALIGN BYTE out[(kTailPixels + kTailSlack) * 4];
    const size_t padded = m + kTailSlack;
    std::memcpy(in, src + i * inBytes, m * inBytes);
    std::memset(in + m * inBytes, 0, kTailSlack * inBytes);
    if (steps(in, padded, out) < m) return i;
    std::memcpy(dst + i * outBytes, out, m * outBytes);
    return n;
}

size_t UnpackRowsKernel(const RowPlan& k, const BYTE* src, size_t n, BYTE* dst) {
    const size_t in = k.kind == RowPlan::kTriple ? 1 : k.pixelBytes;
    const size_t out = k.kind == RowPlan::kTriple ? 3 : k.outBytes;
    return WithTail([&k](const BYTE* s, size_t m, BYTE* d) HWY_ATTR { return UnpackSteps(k, s, m, d); }, src, n, dst,
                    in, out);
}

size_t PackRowsKernel(const RowPlan& k, const BYTE* src, size_t n, BYTE* dst) {
    return WithTail([&k](const BYTE* s, size_t m, BYTE* d) HWY_ATTR { return PackSteps(k, s, m, d); }, src, n, dst,
                    k.channels, k.pixelBytes);
}

size_t TripleBytesKernel(const BYTE* src, size_t n, BYTE* out) {
    return WithTail([](const BYTE* s, size_t m, BYTE* d) HWY_ATTR { return TripleSteps(s, m, d); }, src, n, out, 1, 3);
}

#else  // HWY_SCALAR: one-lane vectors have no byte lookups; the literal loops do the rows.

size_t UnpackRowsKernel(const RowPlan&, const BYTE*, size_t, BYTE*) { return 0; }
size_t PackRowsKernel(const RowPlan&, const BYTE*, size_t, BYTE*) { return 0; }
size_t TripleBytesKernel(const BYTE*, size_t, BYTE*) { return 0; }

#endif

}  // namespace HWY_NAMESPACE
}  // namespace imagelib_detail
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace imagelib_detail {

HWY_EXPORT(UnpackRowsKernel);
HWY_EXPORT(PackRowsKernel);
HWY_EXPORT(TripleBytesKernel);

size_t UnpackRowsSimd(const RowPlan& plan, const BYTE* src, size_t n, BYTE* dst) {
    return IMAGELIB_SIMD_DISPATCH(UnpackRowsKernel)(plan, src, n, dst);
}

size_t PackRowsSimd(const RowPlan& plan, const BYTE* src, size_t n, BYTE* dst) {
    return IMAGELIB_SIMD_DISPATCH(PackRowsKernel)(plan, src, n, dst);
}

size_t TripleBytesSimd(const BYTE* src, size_t n, BYTE* out) {
    return IMAGELIB_SIMD_DISPATCH(TripleBytesKernel)(src, n, out);
}

// ---------------------------------------------------------------------------
// [PLANS]
// ---------------------------------------------------------------------------

namespace {

constexpr BYTE kZero = 0x80;

unsigned int Width(std::uint32_t mask) {
    unsigned int n = 0;
    for (; mask != 0; mask &= mask - 1) ++n;
    return n;
}

// from[t]: the channel of output byte t of a pixel; false for an order the
// channels do not have.
bool OutputChannels(unsigned int nc, UnpackOrder order, unsigned int* from, unsigned int* outBytes) {
    from[0] = 0;
    from[1] = 1;
    from[2] = 2;
    *outBytes = nc;
    if (order == kUnpackReversed) {
        if (nc != 3) return false;
        from[0] = 2;
        from[2] = 0;
    } else if (order == kUnpackTriple) {
        if (nc != 1) return false;
        from[1] = from[2] = 0;
        *outBytes = 3;
    }
    return true;
}

RowPlan UnpackBytesPlan(RowPlan plan, const UnpackLayout& layout, const unsigned int* from) {
    const unsigned int b = plan.pixelBytes;
    bool identity = b == 3, reversed = b == 3;
    for (unsigned int t = 0; t < 3; ++t) {
        identity = identity && layout.bytePos[from[t]] == t;
        reversed = reversed && layout.bytePos[from[t]] == 2 - t;
    }
    if (identity || reversed) {
        plan.kind = identity ? RowPlan::kCopy : RowPlan::kSwizzle;
        return plan;
    }
    plan.kind = RowPlan::kBytes;
    if (b == 4) {
        // Output byte j of 16 pixels: pixel j / 3 in input vector q = pixel / 4.
        for (unsigned int j = 0; j < 48; ++j) {
            const unsigned int p = j / 3, q = p / 4, o = j / 16;
            plan.table[2 * o + (q - o)][j % 16] = static_cast<BYTE>((p % 4) * 4 + layout.bytePos[from[j % 3]]);
            plan.table[2 * o + 1 - (q - o)][j % 16] = kZero;
        }
        return plan;
    }
    for (unsigned int k = 0; k < 16; ++k)
        plan.table[0][k] = k < 12 ? static_cast<BYTE>(k / 3 * b + layout.bytePos[from[k % 3]]) : kZero;
    return plan;
}

RowPlan UnpackFieldsPlan(RowPlan plan, const UnpackLayout& layout, const unsigned int* from) {
    const unsigned int nc = plan.channels, b = plan.pixelBytes, oc = plan.outBytes;
    for (unsigned int c = 0; c < nc; ++c) {
        const PixelCodecField& f = layout.fields[c];
        plan.shift[c] = f.shift;
        plan.mask[c] = f.mask;
        plan.mult[c] = f.mult;
        plan.rshift[c] = f.rshift;
    }
    if (b <= 2) {
        const bool plain = nc == 1 && b == 1 && plan.shift[0] == 0 && plan.mask[0] == 255 && plan.mult[0] == 1 &&
                           plan.rshift[0] == 0;
        if (plain) {
            plan.kind = oc == 1 ? RowPlan::kCopy : RowPlan::kTriple;
            return plan;
        }
        // Each channel as one high product, mulhi((v & and) << left, mult):
        // the field moved to the top of the lane multiplies into the high half
        // as the replication does; where the product fits, a field in place
        // needs no shift. Checked for every pixel value.
        for (unsigned int c = 0; c < nc; ++c) {
            const PixelCodecField& f = layout.fields[c];
            const unsigned int w = Width(f.mask), s = f.shift;
            if (s + w > 16 || f.rshift > w) return plan;
            const std::uint32_t andBits = (f.mask << s) & 0xFFFF;
            std::uint32_t left = 16 - s - w;
            std::uint64_t mult = std::uint64_t(f.mult) << (w - f.rshift);
            if (s + f.rshift <= 16 && (std::uint64_t(f.mult) << (16 - s - f.rshift)) <= 0xFFFF) {
                left = 0;
                mult = std::uint64_t(f.mult) << (16 - s - f.rshift);
            }
            if (mult > 0xFFFF) return plan;
            for (std::uint32_t v = 0; v < (1u << (8 * b)); ++v) {
                const std::uint32_t want = (((v >> s) & f.mask) * f.mult) >> f.rshift;
                const std::uint32_t got = static_cast<std::uint32_t>(((((v & andBits) << left) & 0xFFFF) * mult) >> 16);
                if (got != want) return plan;
            }
            plan.mask[c] = andBits;
            plan.shift[c] = left;
            plan.mult[c] = static_cast<std::uint32_t>(mult);
        }
        // Three channels: a channel at bit 0 goes into the high byte of c0's
        // lanes by a low product, with no shift; the kernel's channel order
        // is then the others around it. slot[c]: the kernel's channel of c.
        unsigned int slot[3] = {0, 1, 2};
        for (unsigned int h = 0; h < nc && nc == 3 && !plan.highByProduct; ++h) {
            const PixelCodecField& f = layout.fields[h];
            const std::uint32_t mult = f.mult << (8 - std::min(f.rshift, 8u));
            bool fits = f.shift == 0 && f.rshift <= 8 && mult <= 0xFFFF;
            for (std::uint32_t v = 0; v < (1u << (8 * b)) && fits; ++v)
                fits = ((((v & f.mask) * mult) & 0xFFFF) >> 8) == (((v & f.mask) * f.mult) >> f.rshift);
            if (!fits) continue;
            const RowPlan single = plan;
            const unsigned int a = h == 0 ? 1 : 0, c = h == 2 ? 1 : 2;
            slot[a] = 0;
            slot[h] = 1;
            slot[c] = 2;
            for (unsigned int k = 0; k < 3; ++k) {
                plan.mask[slot[k]] = single.mask[k];
                plan.shift[slot[k]] = single.shift[k];
                plan.mult[slot[k]] = single.mult[k];
            }
            plan.mask[1] = f.mask;
            plan.shift[1] = 0;
            plan.mult[1] = mult;
            plan.highByProduct = true;
            // c0 in place (no shift) may share c1's mask when the products
            // still give both exactly.
            const PixelCodecField& f0 = layout.fields[a];
            const std::uint32_t both = plan.mask[0] | plan.mask[1];
            bool shared = plan.shift[0] == 0;
            for (std::uint32_t v = 0; v < (1u << (8 * b)) && shared; ++v) {
                const std::uint32_t x = v & both;
                shared = (x * plan.mult[0]) >> 16 == (((v >> f0.shift) & f0.mask) * f0.mult) >> f0.rshift &&
                         (((x * mult) & 0xFFFF) >> 8) == (((v & f.mask) * f.mult) >> f.rshift);
            }
            if (shared) {
                plan.mask[0] = plan.mask[1] = both;
                plan.sharedMask = true;
            }
        }
        for (unsigned int c = 0; c < nc; ++c) plan.shifted = plan.shifted || (plan.shift[c] != 0 && !(c == 1 && plan.highByProduct));
        plan.kind = RowPlan::kFields16;
        // Three bytes out: output byte j of 16 pixels (pixel p = j / 3 of
        // group g = p / 8) from lo_g (c0 | c1 << 8 in lane p % 8; one
        // channel: c0) or hi_g (c2), table 4 (j / 16) + 2g (+1 for hi).
        if (oc == 3) {
            for (unsigned int t = 0; t < 12; ++t)
                for (unsigned int k = 0; k < 16; ++k) plan.table[t][k] = kZero;
            for (unsigned int j = 0; j < 48; ++j) {
                const unsigned int p = j / 3, g = p / 8, pp = p % 8, ch = slot[from[j % 3]];
                const bool fromLo = nc == 1 || ch < 2;
                const unsigned int t = 4 * (j / 16) + 2 * g + (fromLo ? 0 : 1);
                plan.table[t][j % 16] = static_cast<BYTE>(2 * pp + (nc == 1 || ch == 2 ? 0 : ch));
            }
        }
        return plan;
    }
    bool windows = true;
    for (unsigned int c = 0; c < nc; ++c) {
        const PixelCodecField& f = layout.fields[c];
        windows = windows && f.mult == 1 && Width(f.mask) == f.rshift + 8 && f.shift + f.rshift + 8 <= 8 * b;
    }
    if (windows) {
        // Component j of a block (pixel j / oc) from bytes lo and lo + 1 of its
        // value (byte 0 the lowest), lo the byte below its first bit when that
        // is a byte's first (none below bit 0), moved down by sh = 1..8.
        plan.kind = RowPlan::kWindows32;
        auto window = [&](unsigned int j, unsigned int pixelBase, BYTE* lowByte, BYTE* highByte) {
            const unsigned int p = j / oc - pixelBase, c = from[j % oc];
            const unsigned int first = layout.fields[c].shift + layout.fields[c].rshift;
            const int lo = first % 8 == 0 ? static_cast<int>(first / 8) - 1 : static_cast<int>(first / 8);
            *lowByte = lo >= 0 ? static_cast<BYTE>(p * b + b - 1 - lo) : kZero;
            *highByte = static_cast<BYTE>(p * b + b - 2 - lo);
            return first - 8 * lo;      // sh, 1..8
        };
        // w0: the window >> sh in the low byte (mulhi by 2^(16 - sh)); w1:
        // << (8 - sh) into the high byte (mullo by 2^(8 - sh)).
        if (b == 4 && oc == 3 && nc == 3) {
            // Output vector o of 16 pixels: component 16o + t from input
            // vector q (pixels 4q..4q + 3), q = o or o + 1.
            for (unsigned int o = 0; o < 3; ++o) {
                for (unsigned int t = 0; t < 16; ++t) {
                    const unsigned int j = 16 * o + t, q = j / 3 / 4, h = t % 2, word = t / 2;
                    BYTE* mine = plan.table[4 * o + 2 * h + (q - o)];
                    BYTE* other = plan.table[4 * o + 2 * h + 1 - (q - o)];
                    const unsigned int sh = window(j, 4 * q, &mine[2 * word], &mine[2 * word + 1]);
                    other[2 * word] = other[2 * word + 1] = kZero;
                    plan.words[2 * o + h][word] = static_cast<std::uint16_t>(h == 0 ? 1u << (16 - sh) : 1u << (8 - sh));
                }
            }
            return plan;
        }
        // Otherwise a block at a time: component j of 4 pixels.
        for (unsigned int j = 0; j < 16; ++j) {
            const unsigned int h = j % 2, word = j / 2;
            BYTE* t = plan.table[h];
            if (j >= 4 * oc) {
                t[2 * word] = t[2 * word + 1] = kZero;
                continue;
            }
            const unsigned int sh = window(j, 0, &t[2 * word], &t[2 * word + 1]);
            plan.words[h][word] = static_cast<std::uint16_t>(h == 0 ? 1u << (16 - sh) : 1u << (8 - sh));
        }
        return plan;
    }
    plan.kind = RowPlan::kFields32;
    // Lane p (little-endian) takes pixel p's bytes, most significant last.
    for (unsigned int k = 0; k < 16; ++k) {
        const unsigned int lane = k / 4, byte = k % 4;
        plan.table[0][k] = byte < b ? static_cast<BYTE>(lane * b + b - 1 - byte) : kZero;
        plan.table[1][k] = k < 4 * oc ? static_cast<BYTE>((k / oc) * 4 + from[k % oc]) : kZero;
    }
    return plan;
}

}  // namespace

RowPlan PlanUnpack(const UnpackLayout& layout, UnpackOrder order) {
    RowPlan plan;
    unsigned int from[3], oc;
    const unsigned int nc = layout.channels, b = layout.pixelBytes;
    if ((nc != 1 && nc != 3) || b < 1 || b > 4 || !OutputChannels(nc, order, from, &oc)) return plan;
    plan.pixelBytes = static_cast<unsigned char>(b);
    plan.channels = static_cast<unsigned char>(nc);
    plan.outBytes = static_cast<unsigned char>(oc);
    if (layout.bytePos != nullptr) return nc == 3 && b >= 3 ? UnpackBytesPlan(plan, layout, from) : plan;
    if (layout.fields != nullptr) return UnpackFieldsPlan(plan, layout, from);
    return plan;
}

RowPlan PlanPack(const UnpackLayout& layout) {
    RowPlan plan;
    const unsigned int nc = layout.channels, b = layout.pixelBytes;
    if ((nc != 1 && nc != 3) || b < 1 || b > 4) return plan;
    plan.pixelBytes = static_cast<unsigned char>(b);
    plan.channels = static_cast<unsigned char>(nc);
    plan.outBytes = static_cast<unsigned char>(nc);
    if (layout.bytePos != nullptr) {
        if (nc != 3 || b < 3) return plan;
        int fromByte[4] = {-1, -1, -1, -1};
        for (unsigned int c = 0; c < 3; ++c) fromByte[layout.bytePos[c]] = static_cast<int>(c);
        bool identity = b == 3, reversed = b == 3;
        for (unsigned int t = 0; t < b; ++t) {
            identity = identity && fromByte[t] == static_cast<int>(t);
            reversed = reversed && fromByte[t] == static_cast<int>(2 - t);
        }
        if (identity || reversed) {
            plan.kind = identity ? RowPlan::kCopy : RowPlan::kSwizzle;
            return plan;
        }
        plan.kind = RowPlan::kBytes;
        for (unsigned int k = 0; k < 16; ++k) {
            const unsigned int pixel = k / b;
            const int c = fromByte[k % b];
            plan.table[0][k] = pixel < 4 && c >= 0 ? static_cast<BYTE>(3 * pixel + c) : kZero;
        }
        return plan;
    }
    if (layout.fields == nullptr) return plan;
    for (unsigned int c = 0; c < nc; ++c) {
        const PixelCodecField& f = layout.fields[c];
        plan.shift[c] = f.shift + f.upshift;
        plan.rshift[c] = f.downshift;
        // The bits stay inside the lane (a code of at most 16 bits).
        if (plan.shift[c] + 8 - plan.rshift[c] > (b <= 2 ? 16u : 32u)) return plan;
    }
    if (b <= 2) {
        if (nc == 1 && b == 1 && plan.shift[0] == 0 && plan.rshift[0] == 0) {
            plan.kind = RowPlan::kCopy;
            return plan;
        }
        plan.kind = RowPlan::kFields16;
        // Lane p's low byte takes channel c of pixel p: byte nc * p + c of the
        // block's components, from the load at 0 (table 2c) or at 8 (2c + 1).
        for (unsigned int c = 0; c < nc; ++c) {
            for (unsigned int k = 0; k < 16; ++k) {
                const unsigned int pos = nc * (k / 2) + c;
                plan.table[2 * c][k] = k % 2 == 0 && pos < 16 ? static_cast<BYTE>(pos) : kZero;
                plan.table[2 * c + 1][k] = k % 2 == 0 && pos >= 16 ? static_cast<BYTE>(pos - 8) : kZero;
            }
        }
        return plan;
    }
    plan.kind = RowPlan::kFields32;
    for (unsigned int k = 0; k < 16; ++k) {
        for (unsigned int c = 0; c < nc; ++c)
            plan.table[c][k] = k % 4 == 0 ? static_cast<BYTE>(nc * (k / 4) + c) : kZero;
        const unsigned int pixel = k / b, byte = k % b;     // big-endian bytes of each lane
        plan.table[3][k] = pixel < 4 ? static_cast<BYTE>(pixel * 4 + b - 1 - byte) : kZero;
    }
    return plan;
}

}  // namespace imagelib_detail
#endif  // HWY_ONCE
