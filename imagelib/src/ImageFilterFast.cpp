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
// The interior is computed row by row in memory order. The image itself
// serves as input and output: the original bytes of the row being written
// and of the row before it are kept in two row buffers, so no temporary
// image is needed. Border bytes are not touched (the general path writes
// them back unchanged).
#include "ImageFilterInternal.h"
#include "ImageInternal.h"

#include <cstring>
#include <type_traits>
#include <utility>
#include <vector>

namespace imagelib_detail {

namespace {

#if defined(__x86_64__) && defined(__linux__) && defined(__GNUC__)
// The row loops are built twice, for AVX2 and for the baseline, and the
// loader picks one for the processor at hand.
#define IMAGELIB_MULTIVERSION __attribute__((target_clones("avx2", "default")))
#define IMAGELIB_INLINE inline __attribute__((always_inline))
#else
#define IMAGELIB_MULTIVERSION
#define IMAGELIB_INLINE inline
#endif

// Bytes per pixel of an image the byte paths handle, else 0.
size_t ByteStride(const CImage& image) {
    if (!g_bFilterFastPaths || !image.IsCreated() || image.GetData() == nullptr) return 0;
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
// Row kernels. out, up, mid, down: rows y, y - 1, y, y + 1 of the picture;
// n bytes per row; bytes [S, n - S) are written.
// ---------------------------------------------------------------------------
template <int Id, int S>
IMAGELIB_INLINE void KernelRow(BYTE* __restrict out, const BYTE* __restrict up, const BYTE* __restrict mid,
                               const BYTE* __restrict down, size_t n) {
    constexpr IntKernel K = kNamedKernels[Id];
    // Sums of non-negative weights stay unsigned, so the division by a
    // constant needs no sign correction.
    typedef typename std::conditional<AllNonNegative(K.w), unsigned int, int>::type T;
    for (size_t k = S; k + S < n; ++k) {
        T s = T(K.w[0]) * up[k - S] + T(K.w[1]) * up[k] + T(K.w[2]) * up[k + S] +
              T(K.w[3]) * mid[k - S] + T(K.w[4]) * mid[k] + T(K.w[5]) * mid[k + S] +
              T(K.w[6]) * down[k - S] + T(K.w[7]) * down[k] + T(K.w[8]) * down[k + S];
        if (K.divide != 1) s = s / T(K.divide);
        int v = static_cast<int>(s);
        if (K.bAbsolute && v < 0) v = -v;
        if (K.bSaturate) v = v < 0 ? 0 : (v > 255 ? 255 : v);
        out[k] = static_cast<BYTE>(v);
    }
}

template <int Id, int S>
IMAGELIB_INLINE void PairRow(BYTE* __restrict out, const BYTE* __restrict up, const BYTE* __restrict mid,
                             const BYTE* __restrict down, size_t n) {
    constexpr IntKernelPair P = kNamedPairs[Id];
    for (size_t k = S; k + S < n; ++k) {
        int s1 = P.w1[0] * up[k - S] + P.w1[1] * up[k] + P.w1[2] * up[k + S] +
                 P.w1[3] * mid[k - S] + P.w1[4] * mid[k] + P.w1[5] * mid[k + S] +
                 P.w1[6] * down[k - S] + P.w1[7] * down[k] + P.w1[8] * down[k + S];
        int s2 = P.w2[0] * up[k - S] + P.w2[1] * up[k] + P.w2[2] * up[k + S] +
                 P.w2[3] * mid[k - S] + P.w2[4] * mid[k] + P.w2[5] * mid[k + S] +
                 P.w2[6] * down[k - S] + P.w2[7] * down[k] + P.w2[8] * down[k + S];
        s1 = s1 < 0 ? -s1 : s1;
        s2 = s2 < 0 ? -s2 : s2;
        int v = (s1 + s2) / kPairDivideTotal;
        out[k] = static_cast<BYTE>(v > 255 ? 255 : v);
    }
}

// The in-place row scan shared by every kernel. Memory row r holds picture
// row height - 1 - r, so picture row y - 1 is memory row r + 1.
template <class Row>
IMAGELIB_INLINE void ScanRows(BYTE* data, size_t width, size_t height, size_t stride, Row row) {
    const size_t n = width * stride;
    std::vector<BYTE> buffers(2 * n);
    BYTE* below = buffers.data();       // original of memory row r - 1
    BYTE* current = below + n;          // original of memory row r
    std::memcpy(below, data, n);
    for (size_t r = 1; r + 1 < height; ++r) {
        BYTE* out = data + r * n;
        std::memcpy(current, out, n);
        row(out, out + n, current, below, n);
        std::swap(below, current);
    }
}

template <int Id, int S>
struct KernelRowOp {
    void operator()(BYTE* out, const BYTE* up, const BYTE* mid, const BYTE* down, size_t n) const {
        KernelRow<Id, S>(out, up, mid, down, n);
    }
};

template <int Id, int S>
struct PairRowOp {
    void operator()(BYTE* out, const BYTE* up, const BYTE* mid, const BYTE* down, size_t n) const {
        PairRow<Id, S>(out, up, mid, down, n);
    }
};

typedef void (*ImageFn)(BYTE* data, size_t width, size_t height);

// One multiversioned whole-image function per kernel and stride.
#define IMAGELIB_KERNEL_FN(name, Op, Id, S)                                     \
    IMAGELIB_MULTIVERSION void name(BYTE* data, size_t width, size_t height) { \
        ScanRows(data, width, height, S, Op<Id, S>());                         \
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
const ImageFn kKernelFns[KERNEL_COUNT][2] = {
    {Smooth3, Smooth1},         {Average3, Average1},       {Sharpen83, Sharpen81},
    {Sharpen43, Sharpen41},     {Laplacian83, Laplacian81}, {Laplacian43, Laplacian41},
    {VertEdge3, VertEdge1},     {HorzEdge3, HorzEdge1},
};
const ImageFn kPairFns[PAIR_COUNT][2] = {{Prewitt3, Prewitt1}, {Sobel3, Sobel1}};

bool SameWeights(const float* fMatrix, const int* w) {
    for (int i = 0; i < 9; ++i)
        if (fMatrix[i] != static_cast<float>(w[i])) return false;
    return true;
}

}  // namespace

bool FastMultiplyByMatrix(CImage& image, const float* fMatrix, float fDivide, bool bAbsolute,
                          bool bSaturate) {
    const size_t stride = ByteStride(image);
    if (stride == 0) return false;
    for (int id = 0; id < KERNEL_COUNT; ++id) {
        const IntKernel& k = kNamedKernels[id];
        if (fDivide != static_cast<float>(k.divide) || bAbsolute != k.bAbsolute ||
            bSaturate != k.bSaturate || !SameWeights(fMatrix, k.w))
            continue;
        if (image.GetWidth() >= 3 && image.GetHeight() >= 3)
            kKernelFns[id][stride == 3 ? 0 : 1](image.GetData(), image.GetWidth(), image.GetHeight());
        return true;
    }
    return false;
}

bool FastMultiplyByTwoMatrix(CImage& image, const float* fMatrix1, float fDivide1, bool bAbsolute1,
                             const float* fMatrix2, float fDivide2, bool bAbsolute2,
                             float fDivideTotal, CImage::t_mode_combination mCombination,
                             bool bSaturate) {
    const size_t stride = ByteStride(image);
    if (stride == 0) return false;
    const float fDivide = static_cast<float>(kPairDivide);
    // Any combination other than COMBINATION_MAX sums.
    if (fDivide1 != fDivide || fDivide2 != fDivide || !bAbsolute1 || !bAbsolute2 ||
        fDivideTotal != static_cast<float>(kPairDivideTotal) || mCombination == CImage::COMBINATION_MAX ||
        !bSaturate)
        return false;
    for (int id = 0; id < PAIR_COUNT; ++id) {
        const IntKernelPair& p = kNamedPairs[id];
        if (!SameWeights(fMatrix1, p.w1) || !SameWeights(fMatrix2, p.w2)) continue;
        if (image.GetWidth() >= 3 && image.GetHeight() >= 3)
            kPairFns[id][stride == 3 ? 0 : 1](image.GetData(), image.GetWidth(), image.GetHeight());
        return true;
    }
    return false;
}

// ---------------------------------------------------------------------------
// Point operations. On these formats no pixel access can fail, so the order
// of the visit does not show and the bytes are rewritten in memory order.
// ---------------------------------------------------------------------------

namespace {

// Byte a channel compared against threshold becomes: the low 8 bits of the
// chosen value, as the typed writers store them.
void BuildThresholdTable(BYTE* table, unsigned int threshold, unsigned int lowValue, unsigned int highValue) {
    for (unsigned int v = 0; v < 256; ++v)
        table[v] = static_cast<BYTE>(v < threshold ? lowValue : highValue);
}

}  // namespace

bool FastThresholdRGB(CImage& image, RGBValue threshold, RGBValue lowValue, RGBValue highValue) {
    if (image.GetFormat().pixel != PIXEL_RGB || ByteStride(image) != 3) return false;
    BYTE tb[256], tg[256], tr[256];
    BuildThresholdTable(tb, threshold.b, lowValue.b, highValue.b);
    BuildThresholdTable(tg, threshold.g, lowValue.g, highValue.g);
    BuildThresholdTable(tr, threshold.r, lowValue.r, highValue.r);
    BYTE* p = image.GetData();
    const size_t pixels = static_cast<size_t>(image.GetWidth()) * image.GetHeight();
    for (size_t i = 0; i < pixels; ++i, p += 3) {
        p[0] = tb[p[0]];
        p[1] = tg[p[1]];
        p[2] = tr[p[2]];
    }
    return true;
}

bool FastThresholdBW(CImage& image, BWValue threshold, BWValue lowValue, BWValue highValue) {
    const size_t stride = ByteStride(image);
    if (stride == 0 || image.GetFormat().pixel == PIXEL_HLS) return false;
    BYTE* p = image.GetData();
    const size_t pixels = static_cast<size_t>(image.GetWidth()) * image.GetHeight();
    if (stride == 1) {
        BYTE table[256];
        BuildThresholdTable(table, threshold, lowValue, highValue);
        for (size_t i = 0; i < pixels; ++i) p[i] = table[p[i]];
        return true;
    }
    // 24-bit RGB: the grey reading is the truncated mean of the three bytes,
    // and the grey result is written to all three.
    const BYTE low = static_cast<BYTE>(lowValue);
    const BYTE high = static_cast<BYTE>(highValue);
    for (size_t i = 0; i < pixels; ++i, p += 3) {
        const unsigned int grey = (static_cast<unsigned int>(p[0]) + p[1] + p[2]) / 3;
        const BYTE v = grey < threshold ? low : high;
        p[0] = v;
        p[1] = v;
        p[2] = v;
    }
    return true;
}

bool FastSymmetryH(CImage& image) {
    if (image.GetFormat().pixel != PIXEL_HLS || ByteStride(image) != 3) return false;
    // 24-bit HLS pixels are the bytes s, l, h.
    BYTE* p = image.GetData() + 2;
    const size_t pixels = static_cast<size_t>(image.GetWidth()) * image.GetHeight();
    for (size_t i = 0; i < pixels; ++i, p += 3)
        if (*p > 128) *p = static_cast<BYTE>(256 - *p);
    return true;
}

}  // namespace imagelib_detail
