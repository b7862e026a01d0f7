// The labelling's kernels (ops/ImageBlobStrip.h) at every SIMD target
// (platform/ImageSimd.h): rows of bytes read as foreground bits, a strip's
// scan over its rows' runs (bit counts and scans, the popcnt and tzcnt of
// the targets that have them) and the writing of its rows of the map.
//
// [SECTION] Row bits
// [SECTION] Runs and sets
// [SECTION] Strip scan
// [SECTION] Map rows
// [SECTION] Dispatch
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "ops/ImageBlobScan_simd.cpp"
#include <hwy/foreach_target.h>
#include <hwy/cache_control.h>
#include <hwy/highway.h>

#include "ops/ImageBlobStrip.h"
#include "platform/ImageSimd.h"
#include "platform/ImageTuning.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

// Mask bits are stored as bytes, lane i at bit i % 8 of byte i / 8: the
// bit order of the words on a little-endian machine.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "row bits are stored as little-endian words");

HWY_BEFORE_NAMESPACE();
namespace imagelib_detail {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// ===========================================================================
// Row bits
// ===========================================================================

// The bits of the last part of a row, rem pixels at bit x of out (x a
// multiple of 8): ready holds at least their bits, from bit 0.
HWY_INLINE void StoreTailBits(const uint8_t* ready, size_t x, size_t rem, uint8_t* out) {
    std::memcpy(out + x / 8, ready, (rem + 7) / 8);
    if (rem % 8) out[(x + rem - 1) / 8] &= static_cast<uint8_t>((1u << (rem % 8)) - 1);
}

#if HWY_TARGET == HWY_SCALAR
// One-lane vectors: the literal loops.
void GreyRowBitsKernel(const uint8_t* HWY_RESTRICT src, size_t width, uint8_t t, uint64_t* HWY_RESTRICT bits,
                       size_t nWords) {
    BlobRowBitsLiteral(BlobRowKind::kGrey8, src, static_cast<UINT>(width), t, bits, nWords);
}

void RgbRowBitsKernel(const uint8_t* HWY_RESTRICT src, size_t width, unsigned t3, uint64_t* HWY_RESTRICT bits,
                      size_t nWords) {
    BlobRowBitsLiteral(BlobRowKind::kRgb24, src, static_cast<UINT>(width), (t3 + 2) / 3, bits, nWords);
}
#else
// Bits of 8-bit grey pixels: v >= t (t <= 255), exactly when max(v, t) == v.
void GreyRowBitsKernel(const uint8_t* HWY_RESTRICT src, size_t width, uint8_t t, uint64_t* HWY_RESTRICT bits,
                       size_t nWords) {
    const hn::ScalableTag<uint8_t> d;
    const size_t N = hn::Lanes(d);
    const auto vt = hn::Set(d, t);
    uint8_t* const out = reinterpret_cast<uint8_t*>(bits);
    size_t x = 0;
    for (; x + N <= width; x += N) {
        const auto v = hn::LoadU(d, src + x);
        hn::StoreMaskBits(d, hn::Eq(hn::Max(v, vt), v), out + x / 8);
    }
    if (x < width) {
        HWY_ALIGN uint8_t buf[HWY_MAX_BYTES] = {};
        uint8_t ready[HWY_MAX_BYTES / 8 + 8];
        std::memcpy(buf, src + x, width - x);
        const auto v = hn::Load(d, buf);
        hn::StoreMaskBits(d, hn::Eq(hn::Max(v, vt), v), ready);
        StoreTailBits(ready, x, width - x, out);
    }
    const size_t done = (width + 7) / 8;
    std::memset(out + done, 0, nWords * 8 - done);
}

// 16 pixels of b, g, r at p: bits b + g + r > limit at out (two bytes).
// Blocks of 16 bytes, as the byte shuffles of the interleaved load work
// within them; the sums in two vectors of 16-bit lanes.
using D8x16 = hn::CappedTag<uint8_t, 16>;
HWY_INLINE void Rgb16Bits(const uint8_t* HWY_RESTRICT p, hn::Vec<hn::Repartition<int16_t, D8x16>> limit,
                          uint8_t* out) {
    const D8x16 d;
    const hn::Repartition<uint16_t, D8x16> dw;
    const hn::Repartition<int16_t, D8x16> di;
    hn::Vec<D8x16> b, g, r;
    hn::LoadInterleaved3(d, p, b, g, r);
    const auto z = hn::Zero(d);
    const auto lo = hn::Add(hn::Add(hn::ZipLower(dw, b, z), hn::ZipLower(dw, g, z)), hn::ZipLower(dw, r, z));
    const auto hi = hn::Add(hn::Add(hn::ZipUpper(dw, b, z), hn::ZipUpper(dw, g, z)), hn::ZipUpper(dw, r, z));
    hn::StoreMaskBits(di, hn::Gt(hn::BitCast(di, lo), limit), out);
    hn::StoreMaskBits(di, hn::Gt(hn::BitCast(di, hi), limit), out + 1);
}

// Bits of 24-bit pixels: b + g + r >= t3 (t3 <= 768; the sums fit 16-bit
// signed lanes, and t3 = 0 compares with -1).
void RgbRowBitsKernel(const uint8_t* HWY_RESTRICT src, size_t width, unsigned t3, uint64_t* HWY_RESTRICT bits,
                      size_t nWords) {
    const hn::Repartition<int16_t, D8x16> di;
    const auto limit = hn::Set(di, static_cast<int16_t>(static_cast<int>(t3) - 1));
    uint8_t* const out = reinterpret_cast<uint8_t*>(bits);
    size_t x = 0;
    for (; x + 16 <= width; x += 16) Rgb16Bits(src + 3 * x, limit, out + x / 8);
    if (x < width) {
        uint8_t buf[48] = {};
        uint8_t ready[2];
        std::memcpy(buf, src + 3 * x, 3 * (width - x));
        Rgb16Bits(buf, limit, ready);
        StoreTailBits(ready, x, width - x, out);
    }
    const size_t done = (width + 7) / 8;
    std::memset(out + done, 0, nWords * 8 - done);
}
#endif  // HWY_TARGET == HWY_SCALAR

// ===========================================================================
// Runs and sets
// ===========================================================================

HWY_INLINE UINT LowestBit(uint64_t w) { return static_cast<UINT>(hwy::Num0BitsBelowLS1Bit_Nonzero64(w)); }
HWY_INLINE UINT BitCount(uint64_t w) { return static_cast<UINT>(hwy::PopCount(w)); }

// The starts and ends of the runs of a row of bits (nWords words) as bits,
// and their columns. Returns the number of runs.
HWY_INLINE size_t ExtractRuns(const uint64_t* bits, size_t nWords, uint64_t* starts, uint64_t* ends, UINT* x0,
                              UINT* x1) {
    uint64_t carry = 0;
    size_t n = 0;
    for (size_t k = 0; k < nWords; ++k) {
        const uint64_t w = bits[k];
        uint64_t s = w & ~((w << 1) | carry);
        carry = w >> 63;
        starts[k] = s;
        const UINT base = static_cast<UINT>(64 * k);
        while (s) {
            x0[n++] = base + LowestBit(s);
            s &= s - 1;
        }
    }
    starts[nWords] = 0;
    size_t m = 0;
    for (size_t k = 0; k < nWords; ++k) {
        const uint64_t w = bits[k];
        const uint64_t next = k + 1 < nWords ? bits[k + 1] : 0;
        uint64_t e = w & ~((w >> 1) | (next << 63));
        ends[k] = e;
        const UINT base = static_cast<UINT>(64 * k);
        while (e) {
            x1[m++] = base + LowestBit(e);
            e &= e - 1;
        }
    }
    ends[nWords] = 0;
    return n;
}

// Runs counted per word: pre[k] is the number of bits set in words before k.
HWY_INLINE void PrefixCounts(const uint64_t* bits, size_t nWords, UINT* pre) {
    UINT c = 0;
    for (size_t k = 0; k <= nWords; ++k) {
        pre[k] = c;
        c += BitCount(bits[k]);
    }
}

// Bits set at positions below p.
HWY_INLINE UINT Rank(const uint64_t* bits, const UINT* pre, size_t p) {
    const size_t k = p >> 6;
    return pre[k] + BitCount(bits[k] & ((uint64_t(1) << (p & 63)) - 1));
}

// The scan's sets: a member's parent is another member (>= 0); a root's is
// minus the largest label of its set. Sets join by size (their pixel
// counts, kept at the roots), so the large regions' roots stay put and the
// paths stay short; the largest label travels with the root.
HWY_INLINE int SetFind(int* parent, int i) {
    for (;;) {
        const int q = parent[i];
        if (q < 0) return i;
        const int r = parent[q];
        if (r < 0) return q;
        parent[i] = r;
        i = r;
    }
}

// Joins root's set with b's; returns the root of the union.
HWY_INLINE int SetJoin(BlobStrip& st, int* parent, PackedSums* sums, int root, int b) {
    int rb = SetFind(parent, b);
    if (rb == root) return root;
    int big = root;
    // (A spilled entry's n reads as larger than any other.)
    if (sums[rb].n > sums[root].n) std::swap(big, rb);
    // rb is now the smaller root.
    parent[big] = std::min(parent[big], parent[rb]);
    parent[rb] = big;
    const BlobSums s = st.Sums(sums[rb]);
    st.AddSums(sums[big], s.n, s.sx, s.sy);
    return big;
}

// ===========================================================================
// Strip scan
// ===========================================================================

void ScanStripKernel(BlobStrip& st, const RowReader& reader, size_t nWords) {
    const UINT y0 = st.y0;
    const UINT y1 = st.y1;
    auto& starts = st.starts;
    auto& ends = st.ends;
    auto& pre = st.pre;
    auto& x0 = st.x0;
    auto& x1 = st.x1;
    auto& labels = st.labels;
    int* const par = st.parent.Data();
    PackedSums* const sm = st.sums.Data();
    st.spill.clear();
    int* out = st.runLabels.Data();
    st.overflow = false;
    int n = 0;
    int cur = 0;                        // index of the current row's buffers
    size_t nAbove = 0;
    // The row above: the ghosts, or no runs at the top of the image.
    {
        const int a = 1 - cur;
        if (y0 > 0) {
            reader.Read(y0 - 1, st.fg.data(), st.bits.data(), nWords);
            nAbove = ExtractRuns(st.bits.data(), nWords, starts[a].data(), ends[a].data(), x0[a].data(),
                                 x1[a].data());
            for (size_t i = 0; i < nAbove; ++i) {
                labels[0][i] = static_cast<int>(i) + 1;
                par[i + 1] = -(static_cast<int>(i) + 1);
                sm[i + 1] = PackedSums{0, 0, 0};
            }
            n = static_cast<int>(nAbove);
        } else {
            std::fill(starts[a].begin(), starts[a].end(), 0);
            std::fill(ends[a].begin(), ends[a].end(), 0);
        }
        PrefixCounts(starts[a].data(), nWords, pre[a][0].data());
        PrefixCounts(ends[a].data(), nWords, pre[a][1].data());
    }
    st.nGhosts = n;
    par[0] = 0;

    for (UINT y = y0; y < y1; ++y) {
        const int a = 1 - cur;
        uint64_t* const rb = st.keepBits ? st.rowBits.Data() + static_cast<size_t>(y - y0) * nWords : st.bits.data();
        reader.Read(y, st.fg.data(), rb, nWords);
        UINT* const cx0 = x0[cur].data();
        UINT* const cx1 = x1[cur].data();
        const size_t nRuns = ExtractRuns(rb, nWords, starts[cur].data(), ends[cur].data(), cx0, cx1);
        const uint64_t* const aStarts = starts[a].data();
        const uint64_t* const aEnds = ends[a].data();
        const UINT* const aPreS = pre[a][0].data();
        const UINT* const aPreE = pre[a][1].data();
        const UINT* const ax0 = x0[a].data();
        // The row above's labels: the ghosts', or those just written.
        const int* const alab = y == y0 ? labels[0].data() : out - nAbove;
        if (n > kBlobMaxLabel - static_cast<int>(std::min<size_t>(nRuns, INT_MAX))) {
            st.overflow = true;
            return;
        }
        for (size_t i = 0; i < nRuns; ++i) {
            const UINT r0 = cx0[i];
            const UINT r1 = cx1[i];
            // The runs above that touch [r0 - 1, r1 + 1]: those that end at
            // r0 - 1 or later and start at r1 + 1 or earlier.
            UINT k = r0 ? Rank(aEnds, aPreE, r0 - 1) : 0;
            const UINT last = Rank(aStarts, aPreS, static_cast<size_t>(r1) + 2);
            int label;
            if (k < last && ax0[k] <= r0 + 1) {
                label = SetFind(par, alab[k]);
                ++k;
            } else {
                label = ++n;
                par[label] = -label;
                sm[label] = PackedSums{0, 0, 0};
            }
            for (; k < last; ++k) label = SetJoin(st, par, sm, label, alab[k]);
            out[i] = label;
            const uint64_t len = static_cast<uint64_t>(r1) - r0 + 1;
            st.AddSums(sm[label], len, len * (static_cast<uint64_t>(r0) + r1) / 2, len * y);
        }
        out += nRuns;
        PrefixCounts(starts[cur].data(), nWords, pre[cur][0].data());
        PrefixCounts(ends[cur].data(), nWords, pre[cur][1].data());
        nAbove = nRuns;
        cur = a;
    }
    st.nLabels = n;
    st.nRuns = static_cast<size_t>(out - st.runLabels.Data());
    const int* const lastLabels = out - nAbove;
    st.lastRow.assign(lastLabels, lastLabels + nAbove);

    // Every label to the largest label of its set, which also takes the
    // set's sums: members to their roots, then members to their roots'
    // largest labels, then the roots themselves.
    for (int i = 1; i <= n; ++i)
        if (par[i] >= 0) par[i] = SetFind(par, i);
    for (int i = 1; i <= n; ++i)
        if (par[i] >= 0) par[i] = -par[par[i]];
    for (int i = 1; i <= n; ++i) {
        if (par[i] >= 0) continue;
        const int top = -par[i];
        par[i] = top;
        if (top != i) sm[top] = sm[i];
    }
}

// ===========================================================================
// Map rows
// ===========================================================================

// dst[0, n) = src[0, n), dst bypassing the caches where it is aligned to a
// vector: the map is written once and is larger than the caches, so its
// lines need not be read in first.
template <class T>
HWY_INLINE void StreamRow(T* HWY_RESTRICT dst, const T* HWY_RESTRICT src, UINT n) {
    const hn::ScalableTag<T> d;
    const size_t N = hn::Lanes(d);
    size_t i = 0;
    for (; i < n && reinterpret_cast<uintptr_t>(dst + i) % (N * sizeof(T)) != 0; ++i) dst[i] = src[i];
    for (; i + N <= n; i += N) hn::Stream(hn::LoadU(d, src + i), d, dst + i);
    for (; i < n; ++i) dst[i] = src[i];
}

// The rows of labels of type T (int, or uint16_t while the labels fit).
template <bool kLiteralStores, class T>
void WriteStrip(BlobStrip& st, const RowReader& reader, UINT width, size_t nWords, T* map, MapStore store) {
    const int* table = st.runsFinal ? nullptr : st.parent.Data();
    const int* const runs = st.runLabels.Data();
    const int* in = runs;
    UINT* const cx0 = st.x0[0].data();
    UINT* const cx1 = st.x1[0].data();
    int* const lab = st.labels[0].data();
    // The row is made in a buffer with room for four labels past its end.
    st.rowBuf.resize(static_cast<size_t>(width) + 8);
    T* const row = reinterpret_cast<T*>(st.rowBuf.data());
    // One-lane vectors: plain stores.
    constexpr bool kLiteral = kLiteralStores || HWY_TARGET == HWY_SCALAR;
#if HWY_TARGET != HWY_SCALAR
    const hn::FixedTag<T, 4> d4;
    const auto zero4 = hn::Zero(d4);
#endif
    for (UINT y = st.y0; y < st.y1; ++y) {
        const uint64_t* rb = st.bits.data();
        if (st.keepBits) rb = st.rowBits.Data() + static_cast<size_t>(y - st.y0) * nWords;
        else reader.Read(y, st.fg.data(), st.bits.data(), nWords);
        const size_t nRuns = ExtractRuns(rb, nWords, st.starts[0].data(), st.ends[0].data(), cx0, cx1);
        // The final labels first, in a loop of independent loads.
        if (table != nullptr)
            for (size_t i = 0; i < nRuns; ++i) lab[i] = table[in[i]];
        else std::copy(in, in + nRuns, lab);
        in += nRuns;
        if (st.releaseWritten) ReleaseWrittenRuns(st, static_cast<size_t>(in - runs), y + 1 - st.y0, nWords);
        T* const dst = map + static_cast<size_t>(y) * width;
        if (store == MapStore::kRuns && nRuns * kBlobSparseRowPixels <= width) {
            for (size_t i = 0; i < nRuns; ++i)
                if (lab[i] != 0) std::fill(dst + cx0[i], dst + cx1[i] + 1, static_cast<T>(lab[i]));
            continue;
        }
        std::memset(row, 0, static_cast<size_t>(width) * sizeof(T));
        for (size_t i = 0; i < nRuns; ++i) {
            const UINT a = cx0[i];
            const UINT b = cx1[i];
            const T v = static_cast<T>(lab[i]);
            if (kLiteral) {
                std::fill(row + a, row + b + 1, v);
                continue;
            }
#if HWY_TARGET != HWY_SCALAR
            // Four labels from the run's start, four zeros after its end to
            // undo what passed it; the next run starts two or more later and
            // rewrites what the zeros passed.
            hn::StoreU(hn::Set(d4, v), d4, row + a);
            if (b - a >= 4) std::fill(row + a + 4, row + b + 1, v);
            hn::StoreU(zero4, d4, row + b + 1);
#endif
        }
        if (store != MapStore::kCopy && !kLiteral) StreamRow(dst, row, width);
        else std::memcpy(dst, row, static_cast<size_t>(width) * sizeof(T));
    }
    if (store != MapStore::kCopy && !kLiteral) hwy::FlushStream();
}

void WriteStripKernel(BlobStrip& st, const RowReader& reader, UINT width, size_t nWords, int* map, MapStore store,
                      bool literal) {
    if (literal) WriteStrip<true>(st, reader, width, nWords, map, store);
    else WriteStrip<false>(st, reader, width, nWords, map, store);
}

void WriteStrip16Kernel(BlobStrip& st, const RowReader& reader, UINT width, size_t nWords, uint16_t* map,
                        MapStore store, bool literal) {
    if (literal) WriteStrip<true>(st, reader, width, nWords, map, store);
    else WriteStrip<false>(st, reader, width, nWords, map, store);
}

}  // namespace HWY_NAMESPACE
}  // namespace imagelib_detail
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace imagelib_detail {

// ===========================================================================
// Dispatch
// ===========================================================================

HWY_EXPORT(GreyRowBitsKernel);
HWY_EXPORT(RgbRowBitsKernel);
HWY_EXPORT(ScanStripKernel);
HWY_EXPORT(WriteStripKernel);
HWY_EXPORT(WriteStrip16Kernel);

void BlobRowBits(BlobRowKind kind, const BYTE* src, UINT width, BWValue threshold, uint64_t* bits, size_t nWords,
                 bool literal) {
    if (literal) {
        BlobRowBitsLiteral(kind, src, width, threshold, bits, nWords);
    } else if (kind == BlobRowKind::kGrey8) {
        if (threshold > 255) std::memset(bits, 0, nWords * sizeof(uint64_t));
        else IMAGELIB_SIMD_DISPATCH(GreyRowBitsKernel)(src, width, static_cast<uint8_t>(threshold), bits, nWords);
    } else {
        // (b + g + r) / 3 >= t exactly when b + g + r >= 3t.
        const unsigned t3 = threshold > 256 ? 768u : threshold * 3u;
        IMAGELIB_SIMD_DISPATCH(RgbRowBitsKernel)(src, width, t3, bits, nWords);
    }
}

void ScanBlobStrip(BlobStrip& st, const RowReader& reader, size_t nWords) {
    IMAGELIB_SIMD_DISPATCH(ScanStripKernel)(st, reader, nWords);
}

void WriteBlobStrip(BlobStrip& st, const RowReader& reader, UINT width, size_t nWords, int* map, MapStore store,
                    bool literal) {
    IMAGELIB_SIMD_DISPATCH(WriteStripKernel)(st, reader, width, nWords, map, store, literal);
}

void WriteBlobStrip(BlobStrip& st, const RowReader& reader, UINT width, size_t nWords, uint16_t* map,
                    MapStore store, bool literal) {
    IMAGELIB_SIMD_DISPATCH(WriteStrip16Kernel)(st, reader, width, nWords, map, store, literal);
}

}  // namespace imagelib_detail
#endif  // HWY_ONCE
