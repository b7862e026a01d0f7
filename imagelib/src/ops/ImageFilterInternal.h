// Private declarations shared by the filter sources: the exact arithmetic of
// one kernel output, the named kernels, and the byte fast paths.
#ifndef IMAGELIB_IMAGE_FILTER_INTERNAL_H
#define IMAGELIB_IMAGE_FILTER_INTERNAL_H

#include <Image.h>

#include <cstdint>

namespace imagelib_detail {

// ---------------------------------------------------------------------------
// Exact arithmetic (ImageFilter.cpp)
// ---------------------------------------------------------------------------

// num / den in extended precision. A zero den gives +inf for num > 0, -inf
// for num < 0 and NaN for num == 0 or NaN, without dividing by zero.
long double DivideExtended(long double num, long double den);

// Truncation toward zero to int32: NaN gives 0, values at or beyond the
// int32 range saturate to INT32_MIN / INT32_MAX.
std::int32_t TruncateToInt32(long double q);

// |v| for a kernel result; INT32_MIN saturates to INT32_MAX.
inline std::int32_t AbsoluteInt32(std::int32_t v) {
    if (v >= 0) return v;
    return v == INT32_MIN ? INT32_MAX : -v;
}

// The integer result of one kernel on one channel: a[0..8] the channel's
// window values, sum in long double from left to right, divided, truncated,
// made positive on request.
std::int32_t KernelResult(const unsigned int* a, const float* fMatrix, float fDivide, bool bAbsolute);

// Clamp to 0..MAX_VALUE.
inline std::int32_t SaturateByte(std::int32_t v) {
    if (v < 0) v = 0;
    if (v > static_cast<std::int32_t>(MAX_VALUE)) v = static_cast<std::int32_t>(MAX_VALUE);
    return v;
}

// ---------------------------------------------------------------------------
// Named kernels: integer weights, shared by the named filters and the fast
// paths that recognise them. The float weights the filters pass are these
// integers converted exactly.
// ---------------------------------------------------------------------------
struct IntKernel {
    int w[9];           // row-major, rows y - 1 / y / y + 1
    int divide;         // positive
    bool bAbsolute;
    bool bSaturate;
};

enum NamedKernelId {
    KERNEL_SMOOTH, KERNEL_AVERAGE, KERNEL_SHARPEN8, KERNEL_SHARPEN4, KERNEL_LAPLACIAN8,
    KERNEL_LAPLACIAN4, KERNEL_VERTEDGE, KERNEL_HORZEDGE, KERNEL_COUNT
};

constexpr IntKernel kNamedKernels[KERNEL_COUNT] = {
    {{1, 2, 1, 2, 4, 2, 1, 2, 1}, 16, false, true},          // Smooth
    {{1, 1, 1, 1, 1, 1, 1, 1, 1}, 9, false, true},           // Average
    {{-1, -1, -1, -1, 9, -1, -1, -1, -1}, 1, false, true},   // Sharpen8
    {{0, -1, 0, -1, 5, -1, 0, -1, 0}, 1, false, true},       // Sharpen4
    {{-1, -1, -1, -1, 8, -1, -1, -1, -1}, 1, false, true},   // Laplacian8
    {{0, -1, 0, -1, 4, -1, 0, -1, 0}, 1, false, true},       // Laplacian4
    {{-2, 0, 2, -2, 0, 2, -2, 0, 2}, 1, true, true},         // VertEdge
    {{-2, -2, -2, 0, 0, 0, 2, 2, 2}, 1, true, true},         // HorzEdge
};

// Two-kernel filters: each kernel divided by 1 and made positive, the two
// summed, divided by 2 and saturated.
struct IntKernelPair {
    int w1[9];
    int w2[9];
};

enum NamedPairId { PAIR_PREWITT, PAIR_SOBEL, PAIR_COUNT };

constexpr IntKernelPair kNamedPairs[PAIR_COUNT] = {
    {{1, 1, 1, 0, 0, 0, -1, -1, -1}, {-1, 0, 1, -1, 0, 1, -1, 0, 1}},   // Prewitt
    {{1, 2, 1, 0, 0, 0, -1, -2, -1}, {-1, 0, 1, -2, 0, 2, -1, 0, 1}},   // Sobel
};
constexpr int kPairDivide = 1;
constexpr int kPairDivideTotal = 2;

// ---------------------------------------------------------------------------
// Byte fast paths (ImageFilterFast.cpp, ImagePackedThreshold.cpp). Each
// returns false, touching nothing, when the image or the arguments are not
// ones it handles; the caller then takes the general path. When it returns
// true the image holds exactly what the general path would have left in it.
// ---------------------------------------------------------------------------
bool FastMultiplyByMatrix(CImage& image, const float* fMatrix, float fDivide, bool bAbsolute,
                          bool bSaturate);
bool FastMultiplyByTwoMatrix(CImage& image, const float* fMatrix1, float fDivide1, bool bAbsolute1,
                             const float* fMatrix2, float fDivide2, bool bAbsolute2,
                             float fDivideTotal, CImage::t_mode_combination mCombination,
                             bool bSaturate);
// Bytes per pixel of an image the byte paths handle (24-bit RGB and HLS,
// 8-bit grey), else 0.
size_t ByteStride(const CImage& image);

// The byte row kernels (ImageFilterFast_simd.cpp): filter is a NamedKernelId,
// or KERNEL_COUNT + a NamedPairId; rows of n bytes, channels stride (1 or 3)
// bytes apart. Memory rows [r0, r1) of data are filtered in place, bytes
// [stride, n - stride) of each; before and after hold the original bytes of
// rows r0 - 1 and r1 (memory row r + 1 is the picture row above row r).
void FilterByteRows(int filter, size_t stride, BYTE* data, size_t n, size_t r0, size_t r1, const BYTE* before,
                    const BYTE* after);

// Point operations (ImagePackedThreshold.cpp).
bool FastThresholdRGB(CImage& image, RGBValue threshold, RGBValue lowValue, RGBValue highValue);
bool FastThresholdBW(CImage& image, BWValue threshold, BWValue lowValue, BWValue highValue);
bool FastSymmetryH(CImage& image);

// Internal linkage: the test build's objects and the release objects meet in
// one test program, and each must keep its own definition.
#ifdef IMAGELIB_TESTING
// The test build's switch: off, the filters and point operations take the
// general engines the tests compare the fast paths against. On by default;
// absent from the library programs link.
extern bool g_bFilterFastPaths;
static inline bool FilterFastPathsOn() { return g_bFilterFastPaths; }
#else
static constexpr bool FilterFastPathsOn() { return true; }
#endif

}  // namespace imagelib_detail

#endif  // IMAGELIB_IMAGE_FILTER_INTERNAL_H
