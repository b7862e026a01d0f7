// The filters' byte row kernels (FilterByteRows, ops/ImageFilterInternal.h)
// at every SIMD target (platform/ImageSimd.h). Bytes are widened to 16-bit
// lanes: every partial sum of the named kernels fits (checked below), so
// 16-bit wrapping arithmetic gives the same integers as int.
//
// Most named kernels are an outer product of a column a and a row b, plus
// at most a centre weight: w[3j + i] = a[j] * b[i] (+ centre at 4). They are
// computed as a vertical pass into 16-bit sums and a horizontal pass of
// three taps, in chunks whose sums stay in the first-level cache: the same
// integers regrouped, which integer addition allows. The rest are computed
// tap by tap. Ends of a span shorter than a vector run the same code on
// one-lane vectors.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "ops/ImageFilterFast_simd.cpp"
#include <hwy/foreach_target.h>
#include <hwy/highway.h>

#include "ops/ImageFilterInternal.h"
#include "platform/ImageInternal.h"
#include "platform/ImageSimd.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

HWY_BEFORE_NAMESPACE();
namespace imagelib_detail {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// ---------------------------------------------------------------------------
// Separable forms, checked against the kernels at compile time, with the
// bound that keeps every partial sum within 16 bits.
// ---------------------------------------------------------------------------
struct Separable {
    bool bUsed;
    int a[3];           // weights of rows y - 1, y, y + 1
    int b[3];           // weights of columns x - 1, x, x + 1
    int centre;
};

constexpr Separable kSeparable[KERNEL_COUNT] = {
    {true, {1, 2, 1}, {1, 2, 1}, 0},        // Smooth
    {true, {1, 1, 1}, {1, 1, 1}, 0},        // Average
    {true, {1, 1, 1}, {-1, -1, -1}, 10},    // Sharpen8
    {false, {}, {}, 0},                     // Sharpen4: five taps, computed directly
    {true, {1, 1, 1}, {-1, -1, -1}, 9},     // Laplacian8
    {false, {}, {}, 0},                     // Laplacian4
    {true, {1, 1, 1}, {-2, 0, 2}, 0},       // VertEdge
    {true, {-2, 0, 2}, {1, 1, 1}, 0},       // HorzEdge
};

// Both kernels of each pair are separable, with no centre weight.
constexpr Separable kSeparablePairs[PAIR_COUNT][2] = {
    {{true, {1, 0, -1}, {1, 1, 1}, 0}, {true, {1, 1, 1}, {-1, 0, 1}, 0}},    // Prewitt
    {{true, {1, 0, -1}, {1, 2, 1}, 0}, {true, {1, 2, 1}, {-1, 0, 1}, 0}},    // Sobel
};

constexpr int Abs(int v) { return v < 0 ? -v : v; }
constexpr int AbsSum3(const int* v) { return Abs(v[0]) + Abs(v[1]) + Abs(v[2]); }
constexpr int AbsSum9(const int* w) {
    int total = 0;
    for (int i = 0; i < 9; ++i) total += Abs(w[i]);
    return total;
}
constexpr bool Reproduces(const Separable& f, const int* w) {
    if (!f.bUsed) return AbsSum9(w) * 255 <= 32767;
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 3; ++i)
            if (f.a[j] * f.b[i] + (j == 1 && i == 1 ? f.centre : 0) != w[3 * j + i]) return false;
    // A vertical sum and the horizontal result fit 16 bits.
    return (AbsSum3(f.a) * AbsSum3(f.b) + Abs(f.centre)) * 255 <= 32767;
}
constexpr bool SeparableFormsAreExact() {
    for (int id = 0; id < KERNEL_COUNT; ++id)
        if (!Reproduces(kSeparable[id], kNamedKernels[id].w)) return false;
    for (int id = 0; id < PAIR_COUNT; ++id)
        if (!Reproduces(kSeparablePairs[id][0], kNamedPairs[id].w1) ||
            !Reproduces(kSeparablePairs[id][1], kNamedPairs[id].w2))
            return false;
    return true;
}
static_assert(SeparableFormsAreExact(), "separable forms must reproduce the named kernels");
static_assert(kPairDivide == 1 && kPairDivideTotal == 2, "the pairs' rows halve the sum of two absolute values");

// ---------------------------------------------------------------------------
// Division by a kernel's divisor. Sums of the dividing kernels are never
// negative; a divisor not a power of two is a multiply-high by
// ceil(2^16 / d), exact over the kernel's whole range (checked).
// ---------------------------------------------------------------------------
constexpr int Log2(int d) { return d <= 1 ? 0 : 1 + Log2(d / 2); }
constexpr bool PowerOfTwo(int d) { return (d & (d - 1)) == 0; }
constexpr unsigned Magic(int d) { return (65536u + static_cast<unsigned>(d) - 1) / static_cast<unsigned>(d); }
constexpr bool MagicIsExact(int d, int maxSum) {
    for (unsigned s = 0; s <= static_cast<unsigned>(maxSum); ++s)
        if ((s * Magic(d)) >> 16 != s / static_cast<unsigned>(d)) return false;
    return true;
}
constexpr bool DivisionsAreExact() {
    for (const IntKernel& k : kNamedKernels) {
        if (k.divide == 1) continue;
        for (int w : k.w)
            if (w < 0) return false;
        if (!PowerOfTwo(k.divide) && !MagicIsExact(k.divide, AbsSum9(k.w) * 255)) return false;
    }
    return true;
}
static_assert(DivisionsAreExact(), "dividing kernels must have non-negative weights and an exact reciprocal");

constexpr bool AllSaturate() {
    for (const IntKernel& k : kNamedKernels)
        if (!k.bSaturate) return false;
    return true;
}
static_assert(AllSaturate(), "the rows store through a saturating narrowing");

// acc + W * x, with the multiplication of small weights spelled as adds.
template <int W, class D, class V>
HWY_INLINE V Tap(D d, V acc, V x) {
    if constexpr (W == 0) return acc;
    else if constexpr (W == 1) return hn::Add(acc, x);
    else if constexpr (W == -1) return hn::Sub(acc, x);
    else if constexpr (W == 2) return hn::Add(acc, hn::Add(x, x));
    else if constexpr (W == -2) return hn::Sub(acc, hn::Add(x, x));
    else return hn::Add(acc, hn::Mul(x, hn::Set(d, static_cast<int16_t>(W))));
}

// N bytes at p widened to 16-bit lanes.
template <class D>
HWY_INLINE hn::Vec<D> Widen(D d, const uint8_t* p) {
    const hn::Rebind<uint8_t, D> d8;
    return hn::PromoteTo(d, hn::LoadU(d8, p));
}

// The byte of one kernel's output from its 16-bit sum.
template <int Id, class D>
HWY_INLINE hn::Vec<hn::Rebind<uint8_t, D>> Finish(D d, hn::Vec<D> s) {
    constexpr IntKernel K = kNamedKernels[Id];
    if constexpr (K.divide != 1 && PowerOfTwo(K.divide)) {
        s = hn::ShiftRight<Log2(K.divide)>(s);
    } else if constexpr (K.divide != 1) {
        const hn::RebindToUnsigned<D> du;
        s = hn::BitCast(d, hn::MulHigh(hn::BitCast(du, s), hn::Set(du, static_cast<uint16_t>(Magic(K.divide)))));
    }
    if constexpr (K.bAbsolute) s = hn::Abs(s);
    // Saturating: below 0 gives 0, above 255 gives 255.
    return hn::DemoteTo(hn::Rebind<uint8_t, D>(), s);
}

// The spans below run from k to end in steps of d's lanes and return where
// they stopped (fewer than a vector left).

// v[k] = a0 * up[k] + a1 * mid[k] + a2 * down[k].
template <int A0, int A1, int A2, class D>
HWY_INLINE size_t VerticalSpan(D d, int16_t* HWY_RESTRICT v, const uint8_t* up, const uint8_t* mid,
                               const uint8_t* down, size_t k, size_t end) {
    const size_t N = hn::Lanes(d);
    for (; k + N <= end; k += N) {
        auto s = Tap<A0>(d, hn::Zero(d), Widen(d, up + k));
        s = Tap<A1>(d, s, Widen(d, mid + k));
        s = Tap<A2>(d, s, Widen(d, down + k));
        hn::StoreU(s, d, v + k);
    }
    return k;
}

// out[k] from the vertical sums v[k .. k + 2S] and mid[k].
template <int Id, int S, class D>
HWY_INLINE size_t HorizontalSpan(D d, uint8_t* out, const int16_t* v, const uint8_t* mid, size_t k, size_t end) {
    constexpr Separable F = kSeparable[Id];
    const hn::Rebind<uint8_t, D> d8;
    const size_t N = hn::Lanes(d);
    for (; k + N <= end; k += N) {
        auto s = Tap<F.b[0]>(d, hn::Zero(d), hn::LoadU(d, v + k));
        s = Tap<F.b[1]>(d, s, hn::LoadU(d, v + k + S));
        s = Tap<F.b[2]>(d, s, hn::LoadU(d, v + k + 2 * S));
        s = Tap<F.centre>(d, s, Widen(d, mid + k));
        hn::StoreU(Finish<Id>(d, s), d8, out + k);
    }
    return k;
}

// out[k] tap by tap from the three rows.
template <int Id, int S, class D>
HWY_INLINE size_t DirectSpan(D d, uint8_t* out, const uint8_t* up, const uint8_t* mid, const uint8_t* down,
                             size_t k, size_t end) {
    constexpr IntKernel K = kNamedKernels[Id];
    const hn::Rebind<uint8_t, D> d8;
    const size_t N = hn::Lanes(d);
    for (; k + N <= end; k += N) {
        auto s = hn::Zero(d);
        if constexpr (K.w[0] != 0) s = Tap<K.w[0]>(d, s, Widen(d, up + k - S));
        if constexpr (K.w[1] != 0) s = Tap<K.w[1]>(d, s, Widen(d, up + k));
        if constexpr (K.w[2] != 0) s = Tap<K.w[2]>(d, s, Widen(d, up + k + S));
        if constexpr (K.w[3] != 0) s = Tap<K.w[3]>(d, s, Widen(d, mid + k - S));
        if constexpr (K.w[4] != 0) s = Tap<K.w[4]>(d, s, Widen(d, mid + k));
        if constexpr (K.w[5] != 0) s = Tap<K.w[5]>(d, s, Widen(d, mid + k + S));
        if constexpr (K.w[6] != 0) s = Tap<K.w[6]>(d, s, Widen(d, down + k - S));
        if constexpr (K.w[7] != 0) s = Tap<K.w[7]>(d, s, Widen(d, down + k));
        if constexpr (K.w[8] != 0) s = Tap<K.w[8]>(d, s, Widen(d, down + k + S));
        hn::StoreU(Finish<Id>(d, s), d8, out + k);
    }
    return k;
}

// out[k] of a pair: |s1| + |s2| halved, saturated (non-negative: a shift).
template <int Id, int S, class D>
HWY_INLINE size_t PairSpan(D d, uint8_t* out, const int16_t* v1, const int16_t* v2, size_t k, size_t end) {
    constexpr Separable F1 = kSeparablePairs[Id][0];
    constexpr Separable F2 = kSeparablePairs[Id][1];
    const hn::Rebind<uint8_t, D> d8;
    const size_t N = hn::Lanes(d);
    for (; k + N <= end; k += N) {
        auto s1 = Tap<F1.b[0]>(d, hn::Zero(d), hn::LoadU(d, v1 + k));
        s1 = Tap<F1.b[1]>(d, s1, hn::LoadU(d, v1 + k + S));
        s1 = Tap<F1.b[2]>(d, s1, hn::LoadU(d, v1 + k + 2 * S));
        auto s2 = Tap<F2.b[0]>(d, hn::Zero(d), hn::LoadU(d, v2 + k));
        s2 = Tap<F2.b[1]>(d, s2, hn::LoadU(d, v2 + k + S));
        s2 = Tap<F2.b[2]>(d, s2, hn::LoadU(d, v2 + k + 2 * S));
        const auto h = hn::ShiftRight<1>(hn::Add(hn::Abs(s1), hn::Abs(s2)));
        hn::StoreU(hn::DemoteTo(d8, h), d8, out + k);
    }
    return k;
}

using DI16 = hn::ScalableTag<int16_t>;
using DOne = hn::CappedTag<int16_t, 1>;

// ---------------------------------------------------------------------------
// Row kernels. out, up, mid, down: rows y, y - 1, y, y + 1 of the picture;
// n bytes per row; bytes [S, n - S) are written. out is not one of the
// others. Calls, not inlined into the row scan: GCC 12 crashes (in ivopts)
// on the SVE target's inlined loops.
// ---------------------------------------------------------------------------
const size_t kChunk = 2048;

template <int A0, int A1, int A2>
HWY_INLINE void Vertical(int16_t* v, const uint8_t* up, const uint8_t* mid, const uint8_t* down, size_t count) {
    const size_t k = VerticalSpan<A0, A1, A2>(DI16(), v, up, mid, down, 0, count);
    VerticalSpan<A0, A1, A2>(DOne(), v, up, mid, down, k, count);
}

template <int Id, int S>
struct KernelRow {
    HWY_NOINLINE void operator()(uint8_t* out, const uint8_t* up, const uint8_t* mid, const uint8_t* down,
                               size_t n) const {
        constexpr Separable F = kSeparable[Id];
        if constexpr (F.bUsed) {
            HWY_ALIGN int16_t v[kChunk + 2 * S];
            for (size_t c0 = S; c0 + S < n; c0 += kChunk) {
                const size_t count = std::min(kChunk, n - S - c0);     // outputs [c0, c0 + count)
                // v[j] is the vertical sum of byte c0 - S + j.
                Vertical<F.a[0], F.a[1], F.a[2]>(v, up + c0 - S, mid + c0 - S, down + c0 - S, count + 2 * S);
                const size_t k = HorizontalSpan<Id, S>(DI16(), out + c0, v, mid + c0, 0, count);
                HorizontalSpan<Id, S>(DOne(), out + c0, v, mid + c0, k, count);
            }
        } else if (n > 2 * S) {
            const size_t k = DirectSpan<Id, S>(DI16(), out, up, mid, down, S, n - S);
            DirectSpan<Id, S>(DOne(), out, up, mid, down, k, n - S);
        }
    }
};

template <int Id, int S>
struct PairRow {
    HWY_NOINLINE void operator()(uint8_t* out, const uint8_t* up, const uint8_t* mid, const uint8_t* down,
                               size_t n) const {
        constexpr Separable F1 = kSeparablePairs[Id][0];
        constexpr Separable F2 = kSeparablePairs[Id][1];
        HWY_ALIGN int16_t v1[kChunk + 2 * S];
        HWY_ALIGN int16_t v2[kChunk + 2 * S];
        for (size_t c0 = S; c0 + S < n; c0 += kChunk) {
            const size_t count = std::min(kChunk, n - S - c0);
            Vertical<F1.a[0], F1.a[1], F1.a[2]>(v1, up + c0 - S, mid + c0 - S, down + c0 - S, count + 2 * S);
            Vertical<F2.a[0], F2.a[1], F2.a[2]>(v2, up + c0 - S, mid + c0 - S, down + c0 - S, count + 2 * S);
            const size_t k = PairSpan<Id, S>(DI16(), out + c0, v1, v2, 0, count);
            PairSpan<Id, S>(DOne(), out + c0, v1, v2, k, count);
        }
    }
};

// The in-place row scan shared by every kernel, over memory rows [r0, r1)
// of the interior. Memory row r holds picture row height - 1 - r, so picture
// row y - 1 is memory row r + 1. before: the original bytes of memory row
// r0 - 1; after: those of memory row r1 (the rows next to the range, which
// another range may be rewriting).
template <class Row>
HWY_NOINLINE void ScanRows(uint8_t* data, size_t n, size_t r0, size_t r1, const uint8_t* before,
                           const uint8_t* after) {
    std::vector<uint8_t> buffers(2 * n);
    uint8_t* below = buffers.data();        // original of memory row r - 1
    uint8_t* current = below + n;           // original of memory row r
    std::memcpy(below, before, n);
    for (size_t r = r0; r < r1; ++r) {
        uint8_t* out = data + r * n;
        std::memcpy(current, out, n);
        Row()(out, r + 1 == r1 ? after : out + n, current, below, n);
        std::swap(below, current);
    }
}

template <int S>
void FilterRowsAt(int filter, uint8_t* data, size_t n, size_t r0, size_t r1, const uint8_t* before,
                  const uint8_t* after) {
    switch (filter) {
    case KERNEL_SMOOTH: return ScanRows<KernelRow<KERNEL_SMOOTH, S>>(data, n, r0, r1, before, after);
    case KERNEL_AVERAGE: return ScanRows<KernelRow<KERNEL_AVERAGE, S>>(data, n, r0, r1, before, after);
    case KERNEL_SHARPEN8: return ScanRows<KernelRow<KERNEL_SHARPEN8, S>>(data, n, r0, r1, before, after);
    case KERNEL_SHARPEN4: return ScanRows<KernelRow<KERNEL_SHARPEN4, S>>(data, n, r0, r1, before, after);
    case KERNEL_LAPLACIAN8: return ScanRows<KernelRow<KERNEL_LAPLACIAN8, S>>(data, n, r0, r1, before, after);
    case KERNEL_LAPLACIAN4: return ScanRows<KernelRow<KERNEL_LAPLACIAN4, S>>(data, n, r0, r1, before, after);
    case KERNEL_VERTEDGE: return ScanRows<KernelRow<KERNEL_VERTEDGE, S>>(data, n, r0, r1, before, after);
    case KERNEL_HORZEDGE: return ScanRows<KernelRow<KERNEL_HORZEDGE, S>>(data, n, r0, r1, before, after);
    case KERNEL_COUNT + PAIR_PREWITT: return ScanRows<PairRow<PAIR_PREWITT, S>>(data, n, r0, r1, before, after);
    case KERNEL_COUNT + PAIR_SOBEL: return ScanRows<PairRow<PAIR_SOBEL, S>>(data, n, r0, r1, before, after);
    default: return;
    }
}

void FilterByteRowsKernel(int filter, size_t stride, uint8_t* data, size_t n, size_t r0, size_t r1,
                          const uint8_t* before, const uint8_t* after) {
    if (stride == 3) FilterRowsAt<3>(filter, data, n, r0, r1, before, after);
    else FilterRowsAt<1>(filter, data, n, r0, r1, before, after);
}

}  // namespace HWY_NAMESPACE
}  // namespace imagelib_detail
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace imagelib_detail {

HWY_EXPORT(FilterByteRowsKernel);

void FilterByteRows(int filter, size_t stride, BYTE* data, size_t n, size_t r0, size_t r1, const BYTE* before,
                    const BYTE* after) {
    IMG_REQUIRE(filter >= 0 && filter < KERNEL_COUNT + PAIR_COUNT && (stride == 1 || stride == 3));
    IMAGELIB_SIMD_DISPATCH(FilterByteRowsKernel)(filter, stride, data, n, r0, r1, before, after);
}

}  // namespace imagelib_detail
#endif  // HWY_ONCE
