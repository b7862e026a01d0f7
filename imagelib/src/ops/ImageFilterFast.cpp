// Byte fast paths of the filters for the three 8-bit-channel formats: 24-bit
// RGB (BGR_24_BITS), 24-bit HLS (HLS_24_BITS) and 8-bit grey (GRAY_8_BITS).
//
// In these formats the typed accessors read each channel as one byte and
// write the low 8 bits of each component, so a filter is a function of the
// bytes alone; and since every channel gets the same kernel, the interleaved
// bytes of a row can be filtered as one sequence with a channel stride of 3
// (or 1 for grey).
//
// Why integer arithmetic gives exactly the general path's result, for the
// named integer kernels only (checked at compile time below):
// - channel values are 0..255 and weights small integers, so every product
//   and partial sum is an integer far below 2^63: exact in long double, and
//   the same in int;
// - for an integer sum s and a positive integer divisor d, the long double
//   quotient s / d cannot round onto or across an integer (a non-integer
//   s / d lies at least 1 / d from every integer, far more than the rounding
//   error |s / d| * 2^-64), so its truncation equals the C++ integer
//   division s / d, which truncates toward zero;
// - the results lie well inside int32, so no saturation of the conversion
//   or of the sum of two kernels occurs.
//
// The interior is computed row by row in memory order, in blocks of rows
// over the worker pool. The image itself serves as input and output: the
// original bytes of the row being written and of the row before it are kept
// in two row buffers, and the rows next to each block are copied before the
// blocks start, so no temporary image is needed. Border bytes are not
// touched (the general path writes them back unchanged).
#include "codec/ImageCodec.h"
#include "ops/ImageFilterInternal.h"
#include "platform/ImageInternal.h"
#include "platform/ImageIsa.h"
#include "platform/ImagePool.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

namespace imagelib_detail {

// Bytes per pixel of an image the byte paths handle, else 0.
size_t ByteStride(const CImage& image) {
    if (!FilterFastPathsOn() || !image.IsCreated() || image.GetData() == nullptr) return 0;
    const pixelFormat format = image.GetFormat();
    size_t stride = 0;
    switch (CImage::GetMethod(format)) {
    case BGR_24_BITS:
        if (format.pixel == PIXEL_RGB && format.bpp == 24) stride = 3;
        break;
    case HLS_24_BITS:
        if (format.pixel == PIXEL_HLS && format.bpp == 24) stride = 3;
        break;
    case GRAY_8_BITS:
        if (format.pixel == PIXEL_BW && format.bpp == 8) stride = 1;
        break;
    default: break;
    }
    if (stride == 0) return 0;
    size_t bytes = 0;
    if (!CheckedMul(image.GetWidth(), image.GetHeight(), &bytes) || !CheckedMul(bytes, stride, &bytes) ||
        bytes > image.GetDataSize())
        return 0;
    return stride;
}

namespace {

// ---------------------------------------------------------------------------
// Compile-time checks of the exactness argument
// ---------------------------------------------------------------------------
constexpr int AbsSum(const int* w) {
    int total = 0;
    for (int i = 0; i < 9; ++i) total += w[i] < 0 ? -w[i] : w[i];
    return total;
}
constexpr bool AllNonNegative(const int* w) {
    for (int i = 0; i < 9; ++i)
        if (w[i] < 0) return false;
    return true;
}
constexpr bool KernelsAreExact() {
    for (const IntKernel& k : kNamedKernels) {
        if (k.divide <= 0 || AbsSum(k.w) * 255 > 32767) return false;
    }
    for (const IntKernelPair& p : kNamedPairs) {
        if ((AbsSum(p.w1) + AbsSum(p.w2)) * 255 > 32767) return false;
    }
    return kPairDivide == 1 && kPairDivideTotal > 0;
}
static_assert(KernelsAreExact(), "named kernels must be small integers with positive integer divisors");

// ---------------------------------------------------------------------------
// Separable forms. Most named kernels are an outer product of a column a and
// a row b, plus at most a centre weight: w[3j + i] = a[j] * b[i] (+ centre
// at 4). They are then computed as a vertical pass into 16-bit sums and a
// horizontal pass of three taps: the same integers regrouped, which integer
// addition allows. The table is checked against the kernels at compile
// time, with the bound that keeps every partial sum within 16 bits.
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

constexpr int AbsSum3(const int* v) {
    return (v[0] < 0 ? -v[0] : v[0]) + (v[1] < 0 ? -v[1] : v[1]) + (v[2] < 0 ? -v[2] : v[2]);
}
constexpr bool Reproduces(const Separable& f, const int* w) {
    if (!f.bUsed) return true;
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 3; ++i)
            if (f.a[j] * f.b[i] + (j == 1 && i == 1 ? f.centre : 0) != w[3 * j + i]) return false;
    // Partial sums: a vertical sum and the horizontal result fit 16 bits.
    return (AbsSum3(f.a) * AbsSum3(f.b) + (f.centre < 0 ? -f.centre : f.centre)) * 255 <= 32767;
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

// The rest of the output of one kernel from its integer sum.
template <int Id>
IMAGELIB_INLINE BYTE Finish(std::int16_t s) {
    constexpr IntKernel K = kNamedKernels[Id];
    // Everything in 16 bits, so that the vectoriser keeps 16-bit lanes. Sums
    // of non-negative weights divide as unsigned: no sign correction.
    if constexpr (K.divide != 1) {
        if constexpr (AllNonNegative(K.w))
            s = static_cast<std::int16_t>(static_cast<std::uint16_t>(s) / static_cast<std::uint16_t>(K.divide));
        else
            s = static_cast<std::int16_t>(s / K.divide);
    }
    if constexpr (K.bAbsolute) s = static_cast<std::int16_t>(s < 0 ? -s : s);
    if constexpr (K.bSaturate) s = static_cast<std::int16_t>(s < 0 ? 0 : (s > 255 ? 255 : s));
    return static_cast<BYTE>(s);
}

// Vertical pass: v[k] = a0 * up[k] + a1 * mid[k] + a2 * down[k] over the row.
template <int A0, int A1, int A2>
IMAGELIB_INLINE void VerticalPass(std::int16_t* __restrict v, const BYTE* __restrict up,
                                  const BYTE* __restrict mid, const BYTE* __restrict down, size_t n) {
    for (size_t k = 0; k < n; ++k)
        v[k] = static_cast<std::int16_t>(A0 * up[k] + A1 * mid[k] + A2 * down[k]);
}

// ---------------------------------------------------------------------------
// Row kernels. out, up, mid, down: rows y, y - 1, y, y + 1 of the picture;
// n bytes per row; bytes [S, n - S) are written. The separable forms work
// in chunks whose 16-bit vertical sums stay in the first-level cache.
// ---------------------------------------------------------------------------
const size_t kChunk = 2048;

template <int Id, int S>
IMAGELIB_INLINE void KernelRow(BYTE* __restrict out, const BYTE* __restrict up, const BYTE* __restrict mid,
                               const BYTE* __restrict down, size_t n) {
    constexpr IntKernel K = kNamedKernels[Id];
    constexpr Separable F = kSeparable[Id];
    if constexpr (F.bUsed) {
        std::int16_t v[kChunk + 2 * S];
        for (size_t c0 = S; c0 + S < n; c0 += kChunk) {
            const size_t c1 = std::min(c0 + kChunk, n - S);     // outputs [c0, c1)
            // v[j] is the vertical sum of byte c0 - S + j.
            VerticalPass<F.a[0], F.a[1], F.a[2]>(v, up + c0 - S, mid + c0 - S, down + c0 - S, c1 - c0 + 2 * S);
            const BYTE* m = mid + c0;
            BYTE* o = out + c0;
            for (size_t k = 0; k < c1 - c0; ++k) {
                const std::int16_t sum = static_cast<std::int16_t>(F.b[0] * v[k] + F.b[1] * v[k + S] +
                                                                   F.b[2] * v[k + 2 * S] + F.centre * m[k]);
                o[k] = Finish<Id>(sum);
            }
        }
    } else {
        for (size_t k = S; k + S < n; ++k) {
            const std::int16_t sum = static_cast<std::int16_t>(
                K.w[0] * up[k - S] + K.w[1] * up[k] + K.w[2] * up[k + S] + K.w[3] * mid[k - S] +
                K.w[4] * mid[k] + K.w[5] * mid[k + S] + K.w[6] * down[k - S] + K.w[7] * down[k] +
                K.w[8] * down[k + S]);
            out[k] = Finish<Id>(sum);
        }
    }
}

template <int Id, int S>
IMAGELIB_INLINE void PairRow(BYTE* __restrict out, const BYTE* __restrict up, const BYTE* __restrict mid,
                             const BYTE* __restrict down, size_t n) {
    constexpr Separable F1 = kSeparablePairs[Id][0];
    constexpr Separable F2 = kSeparablePairs[Id][1];
    std::int16_t v1[kChunk + 2 * S], v2[kChunk + 2 * S];
    for (size_t c0 = S; c0 + S < n; c0 += kChunk) {
        const size_t c1 = std::min(c0 + kChunk, n - S);
        VerticalPass<F1.a[0], F1.a[1], F1.a[2]>(v1, up + c0 - S, mid + c0 - S, down + c0 - S, c1 - c0 + 2 * S);
        VerticalPass<F2.a[0], F2.a[1], F2.a[2]>(v2, up + c0 - S, mid + c0 - S, down + c0 - S, c1 - c0 + 2 * S);
        BYTE* o = out + c0;
        for (size_t k = 0; k < c1 - c0; ++k) {
            std::int16_t s1 = static_cast<std::int16_t>(F1.b[0] * v1[k] + F1.b[1] * v1[k + S] + F1.b[2] * v1[k + 2 * S]);
            std::int16_t s2 = static_cast<std::int16_t>(F2.b[0] * v2[k] + F2.b[1] * v2[k + S] + F2.b[2] * v2[k + 2 * S]);
            s1 = static_cast<std::int16_t>(s1 < 0 ? -s1 : s1);
            s2 = static_cast<std::int16_t>(s2 < 0 ? -s2 : s2);
            // Non-negative: halving is a shift.
            const std::int16_t h = static_cast<std::int16_t>((s1 + s2) >> 1);
            o[k] = static_cast<BYTE>(h > 255 ? 255 : h);
        }
    }
}
static_assert(kPairDivideTotal == 2, "PairRow halves the sum");

// The in-place row scan shared by every kernel, over memory rows [r0, r1)
// of the interior. Memory row r holds picture row height - 1 - r, so picture
// row y - 1 is memory row r + 1. before: the original bytes of memory row
// r0 - 1; after: those of memory row r1 (the rows next to the range, which
// another range may be rewriting).
template <class Row>
IMAGELIB_INLINE void ScanRows(BYTE* data, size_t n, size_t r0, size_t r1, const BYTE* before,
                              const BYTE* after, Row row) {
    std::vector<BYTE> buffers(2 * n);
    BYTE* below = buffers.data();       // original of memory row r - 1
    BYTE* current = below + n;          // original of memory row r
    std::memcpy(below, before, n);
    for (size_t r = r0; r < r1; ++r) {
        BYTE* out = data + r * n;
        std::memcpy(current, out, n);
        row(out, r + 1 == r1 ? after : out + n, current, below, n);
        std::swap(below, current);
    }
}

template <int Id, int S>
struct KernelRowOp {
    IMAGELIB_INLINE void operator()(BYTE* out, const BYTE* up, const BYTE* mid, const BYTE* down, size_t n) const {
        KernelRow<Id, S>(out, up, mid, down, n);
    }
};

template <int Id, int S>
struct PairRowOp {
    IMAGELIB_INLINE void operator()(BYTE* out, const BYTE* up, const BYTE* mid, const BYTE* down, size_t n) const {
        PairRow<Id, S>(out, up, mid, down, n);
    }
};

typedef void (*RowsFn)(BYTE* data, size_t n, size_t r0, size_t r1, const BYTE* before, const BYTE* after);

// One multiversioned row-range function per kernel and stride.
#define IMAGELIB_KERNEL_FN(name, Op, Id, S)                                                       \
    IMAGELIB_MULTIVERSION void name(BYTE* data, size_t n, size_t r0, size_t r1, const BYTE* before, \
                                    const BYTE* after) {                                          \
        ScanRows(data, n, r0, r1, before, after, Op<Id, S>());                                    \
    }

IMAGELIB_KERNEL_FN(Smooth3, KernelRowOp, KERNEL_SMOOTH, 3)
IMAGELIB_KERNEL_FN(Smooth1, KernelRowOp, KERNEL_SMOOTH, 1)
IMAGELIB_KERNEL_FN(Average3, KernelRowOp, KERNEL_AVERAGE, 3)
IMAGELIB_KERNEL_FN(Average1, KernelRowOp, KERNEL_AVERAGE, 1)
IMAGELIB_KERNEL_FN(Sharpen83, KernelRowOp, KERNEL_SHARPEN8, 3)
IMAGELIB_KERNEL_FN(Sharpen81, KernelRowOp, KERNEL_SHARPEN8, 1)
IMAGELIB_KERNEL_FN(Sharpen43, KernelRowOp, KERNEL_SHARPEN4, 3)
IMAGELIB_KERNEL_FN(Sharpen41, KernelRowOp, KERNEL_SHARPEN4, 1)
IMAGELIB_KERNEL_FN(Laplacian83, KernelRowOp, KERNEL_LAPLACIAN8, 3)
IMAGELIB_KERNEL_FN(Laplacian81, KernelRowOp, KERNEL_LAPLACIAN8, 1)
IMAGELIB_KERNEL_FN(Laplacian43, KernelRowOp, KERNEL_LAPLACIAN4, 3)
IMAGELIB_KERNEL_FN(Laplacian41, KernelRowOp, KERNEL_LAPLACIAN4, 1)
IMAGELIB_KERNEL_FN(VertEdge3, KernelRowOp, KERNEL_VERTEDGE, 3)
IMAGELIB_KERNEL_FN(VertEdge1, KernelRowOp, KERNEL_VERTEDGE, 1)
IMAGELIB_KERNEL_FN(HorzEdge3, KernelRowOp, KERNEL_HORZEDGE, 3)
IMAGELIB_KERNEL_FN(HorzEdge1, KernelRowOp, KERNEL_HORZEDGE, 1)
IMAGELIB_KERNEL_FN(Prewitt3, PairRowOp, PAIR_PREWITT, 3)
IMAGELIB_KERNEL_FN(Prewitt1, PairRowOp, PAIR_PREWITT, 1)
IMAGELIB_KERNEL_FN(Sobel3, PairRowOp, PAIR_SOBEL, 3)
IMAGELIB_KERNEL_FN(Sobel1, PairRowOp, PAIR_SOBEL, 1)

#undef IMAGELIB_KERNEL_FN

// Indexed by kernel id; [0] stride 3, [1] stride 1.
const RowsFn kKernelFns[KERNEL_COUNT][2] = {
    {Smooth3, Smooth1},         {Average3, Average1},       {Sharpen83, Sharpen81},
    {Sharpen43, Sharpen41},     {Laplacian83, Laplacian81}, {Laplacian43, Laplacian41},
    {VertEdge3, VertEdge1},     {HorzEdge3, HorzEdge1},
};
const RowsFn kPairFns[PAIR_COUNT][2] = {{Prewitt3, Prewitt1}, {Sobel3, Sobel1}};

// Filters the interior rows of a created image of at least 3 x 3 with fn,
// in blocks of rows over the worker pool. A block rewrites its rows in
// place, and its first and last rows read the rows next to it, which the
// neighbouring blocks rewrite: those are copied first. The border rows are
// never written, so the outermost blocks read them in place.
void FilterInterior(BYTE* data, size_t width, size_t height, size_t stride, RowsFn fn) {
    const size_t n = width * stride;
    const size_t rows = height - 2;     // memory rows 1 .. height - 2
    const size_t blocks = PlannedRanges(rows, ItemsPerTask(n));
    if (blocks == 1) {
        fn(data, n, 1, height - 1, data, data + (height - 1) * n);
        return;
    }
    auto first = [&](size_t b) { return 1 + rows / blocks * b + std::min(b, rows % blocks); };
    // edges[2b]: original of the row before block b; edges[2b + 1]: of the row after it.
    std::vector<BYTE> edges(2 * blocks * n);
    for (size_t b = 0; b < blocks; ++b) {
        std::memcpy(&edges[2 * b * n], data + (first(b) - 1) * n, n);
        std::memcpy(&edges[(2 * b + 1) * n], data + first(b + 1) * n, n);
    }
    ParallelFor(blocks, 1, [&](size_t b0, size_t b1) {
        for (size_t b = b0; b < b1; ++b)
            fn(data, n, first(b), first(b + 1), &edges[2 * b * n], &edges[(2 * b + 1) * n]);
    });
}

bool SameWeights(const float* fMatrix, const int* w) {
    for (int i = 0; i < 9; ++i)
        if (fMatrix[i] != static_cast<float>(w[i])) return false;
    return true;
}

// The codec of an image the byte paths can run on once its pixels are
// unpacked to component bytes (formats without a byte layout), or null.
const PixelCodec* FilterCodec(const CImage& image) {
    if (!FilterFastPathsOn() || image.GetFormat().pixel == PIXEL_YUV) return nullptr;
    return RowCodecFor(image);
}

// fns[0] (stride 3) or fns[1] (stride 1) over the image's interior: on its
// bytes, or with a codec on its unpacked components, every pixel packed back
// (border pixels too, as the general path writes them back).
void RunFilter(CImage& image, size_t stride, const PixelCodec* codec, const RowsFn* fns) {
    const size_t width = image.GetWidth();
    const size_t height = image.GetHeight();
    if (codec == nullptr) {
        if (width >= 3 && height >= 3) FilterInterior(image.GetData(), width, height, stride, fns[stride == 3 ? 0 : 1]);
        return;
    }
    std::vector<BYTE> components(width * height * codec->Channels());
    UnpackImage(image, *codec, components.data());
    if (width >= 3 && height >= 3)
        FilterInterior(components.data(), width, height, codec->Channels(), fns[codec->Channels() == 3 ? 0 : 1]);
    PackImage(image, *codec, components.data());
}

}  // namespace

bool FastMultiplyByMatrix(CImage& image, const float* fMatrix, float fDivide, bool bAbsolute,
                          bool bSaturate) {
    const size_t stride = ByteStride(image);
    const PixelCodec* codec = stride == 0 ? FilterCodec(image) : nullptr;
    if (stride == 0 && codec == nullptr) return false;
    for (int id = 0; id < KERNEL_COUNT; ++id) {
        const IntKernel& k = kNamedKernels[id];
        if (fDivide != static_cast<float>(k.divide) || bAbsolute != k.bAbsolute ||
            bSaturate != k.bSaturate || !SameWeights(fMatrix, k.w))
            continue;
        RunFilter(image, stride, codec, kKernelFns[id]);
        return true;
    }
    return false;
}

bool FastMultiplyByTwoMatrix(CImage& image, const float* fMatrix1, float fDivide1, bool bAbsolute1,
                             const float* fMatrix2, float fDivide2, bool bAbsolute2,
                             float fDivideTotal, CImage::t_mode_combination mCombination,
                             bool bSaturate) {
    const size_t stride = ByteStride(image);
    const PixelCodec* codec = stride == 0 ? FilterCodec(image) : nullptr;
    if (stride == 0 && codec == nullptr) return false;
    const float fDivide = static_cast<float>(kPairDivide);
    // Any combination other than COMBINATION_MAX sums.
    if (fDivide1 != fDivide || fDivide2 != fDivide || !bAbsolute1 || !bAbsolute2 ||
        fDivideTotal != static_cast<float>(kPairDivideTotal) || mCombination == CImage::COMBINATION_MAX ||
        !bSaturate)
        return false;
    for (int id = 0; id < PAIR_COUNT; ++id) {
        const IntKernelPair& p = kNamedPairs[id];
        if (!SameWeights(fMatrix1, p.w1) || !SameWeights(fMatrix2, p.w2)) continue;
        RunFilter(image, stride, codec, kPairFns[id]);
        return true;
    }
    return false;
}

}  // namespace imagelib_detail
