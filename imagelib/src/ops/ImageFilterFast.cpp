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
// touched (the general path writes them back unchanged). The row kernels
// are in ImageFilterFast_simd.cpp.
#include "codec/ImageCodec.h"
#include "ops/ImageFilterInternal.h"
#include "platform/ImageInternal.h"
#include "platform/ImagePool.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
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

// Filters the interior rows of a created image of at least 3 x 3 with filter,
// in blocks of rows over the worker pool. A block rewrites its rows in
// place, and its first and last rows read the rows next to it, which the
// neighbouring blocks rewrite: those are copied first. The border rows are
// never written, so the outermost blocks read them in place.
void FilterInterior(BYTE* data, size_t width, size_t height, size_t stride, int filter) {
    const size_t n = width * stride;
    const size_t rows = height - 2;     // memory rows 1 .. height - 2
    const size_t blocks = PlannedRanges(rows, ItemsPerTask(n));
    if (blocks == 1) {
        FilterByteRows(filter, stride, data, n, 1, height - 1, data, data + (height - 1) * n);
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
            FilterByteRows(filter, stride, data, n, first(b), first(b + 1), &edges[2 * b * n], &edges[(2 * b + 1) * n]);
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

// filter (FilterByteRows' numbering) over the image's interior: on its
// bytes, or with a codec on its unpacked components, every pixel packed back
// (border pixels too, as the general path writes them back).
void RunFilter(CImage& image, size_t stride, const PixelCodec* codec, int filter) {
    const size_t width = image.GetWidth();
    const size_t height = image.GetHeight();
    if (codec == nullptr) {
        if (width >= 3 && height >= 3) FilterInterior(image.GetData(), width, height, stride, filter);
        return;
    }
    std::vector<BYTE> components(width * height * codec->Channels());
    UnpackImage(image, *codec, components.data());
    if (width >= 3 && height >= 3)
        FilterInterior(components.data(), width, height, codec->Channels(), filter);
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
        RunFilter(image, stride, codec, id);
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
        RunFilter(image, stride, codec, KERNEL_COUNT + id);
        return true;
    }
    return false;
}

}  // namespace imagelib_detail
