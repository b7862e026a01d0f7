// 3x3 kernel filters: the named filters, the one- and two-kernel engines per
// pixel kind, and the exact arithmetic they share.
//
// The engines read the image only through the typed accessors of their own
// kind and write every output pixel into a temporary image of the same size
// and format, whose bytes replace the image's at the end: a pixel-access
// exception leaves the image as it was. Rows are computed in parallel. Fast byte paths for the common 8-bit
// formats live in ImageFilterFast.cpp and are tried first.
#include "ops/ImageFilterInternal.h"
#include "platform/ImageInternal.h"
#include "platform/ImagePool.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

namespace imagelib_detail {

long double DivideExtended(long double num, long double den) {
    if (den != 0.0L) return num / den;
    if (num > 0.0L) return std::numeric_limits<long double>::infinity();
    if (num < 0.0L) return -std::numeric_limits<long double>::infinity();
    return std::numeric_limits<long double>::quiet_NaN();
}

std::int32_t TruncateToInt32(long double q) {
    if (std::isnan(q)) return 0;
    // Inside (-2^31 - 1, 2^31) the truncated value fits; outside, saturate.
    if (q >= 2147483648.0L) return INT32_MAX;
    if (q <= -2147483649.0L) return INT32_MIN;
    return static_cast<std::int32_t>(q);
}

std::int32_t KernelResult(const unsigned int* a, const float* fMatrix, float fDivide, bool bAbsolute) {
    long double sum = static_cast<long double>(a[0]) * static_cast<long double>(fMatrix[0]);
    for (int i = 1; i < 9; ++i)
        sum += static_cast<long double>(a[i]) * static_cast<long double>(fMatrix[i]);
    std::int32_t aux = TruncateToInt32(DivideExtended(sum, static_cast<long double>(fDivide)));
    if (bAbsolute) aux = AbsoluteInt32(aux);
    return aux;
}

#ifdef IMAGELIB_TESTING
bool g_bFilterFastPaths = true;
#endif

}  // namespace imagelib_detail

using namespace imagelib_detail;

namespace {

// Typed access of one pixel kind, channels in the value type's order.
struct RGBAccess {
    typedef RGBValue Value;
    static const int kChannels = 3;
    static Value Get(CImage& image, int x, int y) { return image.GetPixelRGB(x, y); }
    static void Set(CImage& image, int x, int y, Value v) { image.SetPixelRGB(x, y, v); }
    static unsigned int& Channel(Value& v, int c) { return c == 0 ? v.r : (c == 1 ? v.g : v.b); }
};

struct HLSAccess {
    typedef HLSValue Value;
    static const int kChannels = 3;
    static Value Get(CImage& image, int x, int y) { return image.GetPixelHLS(x, y); }
    static void Set(CImage& image, int x, int y, Value v) { image.SetPixelHLS(x, y, v); }
    static unsigned int& Channel(Value& v, int c) { return c == 0 ? v.h : (c == 1 ? v.l : v.s); }
};

struct BWAccess {
    typedef BWValue Value;
    static const int kChannels = 1;
    static Value Get(CImage& image, int x, int y) { return image.GetPixelBW(x, y); }
    static void Set(CImage& image, int x, int y, Value v) { image.SetPixelBW(x, y, v); }
    static unsigned int& Channel(Value& v, int) { return v; }
};

// Output row y of an engine into temp: the border pixels copied, the
// interior computed from a window of three rows sliding along the row.
// channelOutput(a) maps the nine window values of one channel to the output
// channel's signed result. Row 0 starts, like the whole scan, with reading
// pixel (0, 0) and writing it to temp.
template <class A, class F>
void EngineRow(CImage& image, CImage& temp, int width, int height, int y, const F& channelOutput) {
    A::Set(temp, 0, y, A::Get(image, 0, y));
    A::Set(temp, width - 1, y, A::Get(image, width - 1, y));
    // Rows 0 and height - 1 are border; under three rows every row is.
    if (y == 0 || y + 1 >= height) {
        for (int x = 1; x + 1 < width; ++x) A::Set(temp, x, y, A::Get(image, x, y));
        return;
    }
    if (width < 3) return;
    typename A::Value window[9];        // row-major: rows y - 1, y, y + 1
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 2; ++i) window[3 * j + i + 1] = A::Get(image, i, y + j - 1);
    for (int x = 1; x + 1 < width; ++x) {
        for (int j = 0; j < 3; ++j) {
            window[3 * j] = window[3 * j + 1];
            window[3 * j + 1] = window[3 * j + 2];
            window[3 * j + 2] = A::Get(image, x + 1, y + j - 1);
        }
        typename A::Value out = window[4];
        for (int c = 0; c < A::kChannels; ++c) {
            unsigned int a[9];
            for (int k = 0; k < 9; ++k) a[k] = A::Channel(window[k], c);
            A::Channel(out, c) = static_cast<unsigned int>(channelOutput(a));
        }
        A::Set(temp, x, y, out);
    }
}

// The common scan of every engine: a temporary image, every output row
// computed from the unchanged image (rows split over the worker pool, each
// range writing only its own rows of temp), then the bytes copied back. A
// pixel-access failure leaves the image as it was; the one raised is the
// first in row order, which the accessors make the scan's first access.
template <class A, class F>
void RunEngine(CImage& image, const pixelFormat& format, F channelOutput) {
    const int width = static_cast<int>(image.GetWidth());
    const int height = static_cast<int>(image.GetHeight());
    // No pixel at all (in particular an image never created): nothing to
    // read, and a zero format must not reach Create.
    if (width == 0 || height == 0) return;

    CImage temp;
    temp.Create(image.GetWidth(), image.GetHeight(), format);  // failure shows at the first write

    // A pixel of the general path costs about as much as 64 bytes of the
    // byte paths.
    const size_t rowsPerTask = ItemsPerTask(static_cast<size_t>(width) * 64 * A::kChannels);
    ParallelFor(static_cast<size_t>(height), rowsPerTask, [&](size_t y0, size_t y1) {
        for (size_t y = y0; y < y1; ++y)
            EngineRow<A>(image, temp, width, height, static_cast<int>(y), channelOutput);
    });

    size_t bytes = static_cast<size_t>(format.bpp / 8) * image.GetWidth() * image.GetHeight();
    bytes = std::min(bytes, std::min(image.GetDataSize(), temp.GetDataSize()));
    if (bytes != 0) std::memcpy(image.GetData(), temp.GetData(), bytes);
}

// One kernel: the integer result, then the optional clamp.
struct OneKernel {
    const float* fMatrix;
    float fDivide;
    bool bAbsolute;
    bool bSaturate;
    std::int32_t operator()(const unsigned int* a) const {
        std::int32_t aux = KernelResult(a, fMatrix, fDivide, bAbsolute);
        return bSaturate ? SaturateByte(aux) : aux;
    }
};

// Two kernels: each reduced to an integer on its own, combined, divided
// once more, optionally clamped.
struct TwoKernels {
    const float* fMatrix1;
    float fDivide1;
    bool bAbsolute1;
    const float* fMatrix2;
    float fDivide2;
    bool bAbsolute2;
    float fDivideTotal;
    CImage::t_mode_combination mCombination;
    bool bSaturate;
    std::int32_t operator()(const unsigned int* a) const {
        std::int32_t aux1 = KernelResult(a, fMatrix1, fDivide1, bAbsolute1);
        std::int32_t aux2 = KernelResult(a, fMatrix2, fDivide2, bAbsolute2);
        if (mCombination == CImage::COMBINATION_MAX) {
            aux1 = std::max(aux1, aux2);
        } else {
            // 32-bit sum, saturated at the int32 limits instead of overflowing.
            std::int64_t sum = static_cast<std::int64_t>(aux1) + aux2;
            sum = std::max<std::int64_t>(INT32_MIN, std::min<std::int64_t>(INT32_MAX, sum));
            aux1 = static_cast<std::int32_t>(sum);
        }
        aux1 = TruncateToInt32(DivideExtended(static_cast<long double>(aux1),
                                              static_cast<long double>(fDivideTotal)));
        return bSaturate ? SaturateByte(aux1) : aux1;
    }
};

// A named filter: its kernel in a local array, through the one-kernel engine.
void ApplyNamed(CImage& image, NamedKernelId id, void (CImage::*engine)(float*, float, bool, bool)) {
    const IntKernel& k = kNamedKernels[id];
    float fMatrix[9];
    for (int i = 0; i < 9; ++i) fMatrix[i] = static_cast<float>(k.w[i]);
    (image.*engine)(fMatrix, static_cast<float>(k.divide), k.bAbsolute, k.bSaturate);
}

}  // namespace

// ---------------------------------------------------------------------------
// One kernel
// ---------------------------------------------------------------------------

void CImage::MultiplyByMatrix(float* fMatrix, float fDivide, bool bAbsolute, bool bSaturate) {
    if (m_format.pixel == PIXEL_YUV) return;
    if (FastMultiplyByMatrix(*this, fMatrix, fDivide, bAbsolute, bSaturate)) return;
    switch (m_format.pixel) {
    case PIXEL_RGB: MultiplyByMatrixRGB(fMatrix, fDivide, bAbsolute, bSaturate); break;
    case PIXEL_HLS: MultiplyByMatrixHLS(fMatrix, fDivide, bAbsolute, bSaturate); break;
    case PIXEL_BW: MultiplyByMatrixBW(fMatrix, fDivide, bAbsolute, bSaturate); break;
    default: break;
    }
}

void CImage::MultiplyByMatrixRGB(float* fMatrix, float fDivide, bool bAbsolute, bool bSaturate) {
    pixelFormat format = GetFormat();
    IMG_REQUIRE(format.pixel == PIXEL_RGB);
    RunEngine<RGBAccess>(*this, format, OneKernel{fMatrix, fDivide, bAbsolute, bSaturate});
}

void CImage::MultiplyByMatrixHLS(float* fMatrix, float fDivide, bool bAbsolute, bool bSaturate) {
    pixelFormat format = GetFormat();
    IMG_REQUIRE(format.pixel == PIXEL_HLS);
    RunEngine<HLSAccess>(*this, format, OneKernel{fMatrix, fDivide, bAbsolute, bSaturate});
}

void CImage::MultiplyByMatrixBW(float* fMatrix, float fDivide, bool bAbsolute, bool bSaturate) {
    pixelFormat format = GetFormat();
    IMG_REQUIRE(format.pixel == PIXEL_BW);
    RunEngine<BWAccess>(*this, format, OneKernel{fMatrix, fDivide, bAbsolute, bSaturate});
}

// ---------------------------------------------------------------------------
// Two kernels
// ---------------------------------------------------------------------------

void CImage::MultiplyByTwoMatrix(float* fMatrix1, float fDivide1, bool bAbsolute1,
                                 float* fMatrix2, float fDivide2, bool bAbsolute2,
                                 float fDivideTotal, t_mode_combination mCombination, bool bSaturate) {
    if (m_format.pixel == PIXEL_YUV) return;
    if (FastMultiplyByTwoMatrix(*this, fMatrix1, fDivide1, bAbsolute1, fMatrix2, fDivide2, bAbsolute2,
                                fDivideTotal, mCombination, bSaturate))
        return;
    switch (m_format.pixel) {
    case PIXEL_RGB:
        MultiplyByTwoMatrixRGB(fMatrix1, fDivide1, bAbsolute1, fMatrix2, fDivide2, bAbsolute2,
                               fDivideTotal, mCombination, bSaturate);
        break;
    case PIXEL_HLS:
        MultiplyByTwoMatrixHLS(fMatrix1, fDivide1, bAbsolute1, fMatrix2, fDivide2, bAbsolute2,
                               fDivideTotal, mCombination, bSaturate);
        break;
    case PIXEL_BW:
        MultiplyByTwoMatrixBW(fMatrix1, fDivide1, bAbsolute1, fMatrix2, fDivide2, bAbsolute2,
                              fDivideTotal, mCombination, bSaturate);
        break;
    default: break;
    }
}

void CImage::MultiplyByTwoMatrixRGB(float* fMatrix1, float fDivide1, bool bAbsolute1,
                                    float* fMatrix2, float fDivide2, bool bAbsolute2,
                                    float fDivideTotal, t_mode_combination mCombination, bool bSaturate) {
    pixelFormat format = GetFormat();
    IMG_REQUIRE(format.pixel == PIXEL_RGB);
    RunEngine<RGBAccess>(*this, format,
                         TwoKernels{fMatrix1, fDivide1, bAbsolute1, fMatrix2, fDivide2, bAbsolute2,
                                    fDivideTotal, mCombination, bSaturate});
}

void CImage::MultiplyByTwoMatrixHLS(float* fMatrix1, float fDivide1, bool bAbsolute1,
                                    float* fMatrix2, float fDivide2, bool bAbsolute2,
                                    float fDivideTotal, t_mode_combination mCombination, bool bSaturate) {
    pixelFormat format = GetFormat();
    IMG_REQUIRE(format.pixel == PIXEL_HLS);
    RunEngine<HLSAccess>(*this, format,
                         TwoKernels{fMatrix1, fDivide1, bAbsolute1, fMatrix2, fDivide2, bAbsolute2,
                                    fDivideTotal, mCombination, bSaturate});
}

void CImage::MultiplyByTwoMatrixBW(float* fMatrix1, float fDivide1, bool bAbsolute1,
                                   float* fMatrix2, float fDivide2, bool bAbsolute2,
                                   float fDivideTotal, t_mode_combination mCombination, bool bSaturate) {
    pixelFormat format = GetFormat();
    IMG_REQUIRE(format.pixel == PIXEL_BW);
    RunEngine<BWAccess>(*this, format,
                        TwoKernels{fMatrix1, fDivide1, bAbsolute1, fMatrix2, fDivide2, bAbsolute2,
                                   fDivideTotal, mCombination, bSaturate});
}

// ---------------------------------------------------------------------------
// Named filters
// ---------------------------------------------------------------------------

void CImage::Smooth() { ApplyNamed(*this, KERNEL_SMOOTH, &CImage::MultiplyByMatrix); }
void CImage::Average() { ApplyNamed(*this, KERNEL_AVERAGE, &CImage::MultiplyByMatrix); }
void CImage::Sharpen8() { ApplyNamed(*this, KERNEL_SHARPEN8, &CImage::MultiplyByMatrix); }
void CImage::Sharpen4() { ApplyNamed(*this, KERNEL_SHARPEN4, &CImage::MultiplyByMatrix); }
void CImage::Laplacian8() { ApplyNamed(*this, KERNEL_LAPLACIAN8, &CImage::MultiplyByMatrix); }
void CImage::Laplacian4() { ApplyNamed(*this, KERNEL_LAPLACIAN4, &CImage::MultiplyByMatrix); }
void CImage::VertEdge() { ApplyNamed(*this, KERNEL_VERTEDGE, &CImage::MultiplyByMatrix); }
void CImage::HorzEdge() { ApplyNamed(*this, KERNEL_HORZEDGE, &CImage::MultiplyByMatrix); }

namespace {

void ApplyPair(CImage& image, NamedPairId id,
               void (CImage::*engine)(float*, float, bool, float*, float, bool, float,
                                      CImage::t_mode_combination, bool)) {
    const IntKernelPair& p = kNamedPairs[id];
    float fMatrix1[9], fMatrix2[9];
    for (int i = 0; i < 9; ++i) {
        fMatrix1[i] = static_cast<float>(p.w1[i]);
        fMatrix2[i] = static_cast<float>(p.w2[i]);
    }
    const float fDivide = static_cast<float>(kPairDivide);
    (image.*engine)(fMatrix1, fDivide, true, fMatrix2, fDivide, true,
                    static_cast<float>(kPairDivideTotal), CImage::COMBINATION_SUM, true);
}

}  // namespace

void CImage::Prewitt() { ApplyPair(*this, PAIR_PREWITT, &CImage::MultiplyByTwoMatrix); }
void CImage::Sobel() { ApplyPair(*this, PAIR_SOBEL, &CImage::MultiplyByTwoMatrix); }

CImage* CImage::Sobel2() {
    std::unique_ptr<CImage> result(new CImage);
    if (!result->Create(*this)) return nullptr;
    result->Sobel();
    return result.release();
}
