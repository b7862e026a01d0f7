// Texture byte export: an image of any format as the bytes of an OpenGL
// GL_RGB / GL_UNSIGNED_BYTE texture (r, g, b per texel, rows bottom row
// first, no gaps), resampled to the requested size by nearest neighbour.
//
// Images in the 24-bit b, g, r format (every loaded BMP) are read as bytes;
// every other format goes through the typed pixel access. Both paths give the
// same bytes for the same pixels.
#include "Image.h"
#include "ImageInternal.h"
#include "ImageSwizzle.h"

#include <climits>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

namespace imagelib_detail {

void SwizzleBGRtoRGBScalar(const unsigned char* src, unsigned char* dst, size_t nPixels) {
    for (size_t i = 0; i < nPixels; ++i, src += 3, dst += 3) {
        dst[0] = src[2];
        dst[1] = src[1];
        dst[2] = src[0];
    }
}

}  // namespace imagelib_detail

// The vector swizzle: GCC or Clang vector extensions with a byte shuffle. On
// x86 it needs SSSE3 (pshufb), checked at run time; elsewhere the shuffle is
// native (NEON tbl) or lowered by the compiler.
#if defined(__GNUC__) && defined(__has_builtin)
#if __has_builtin(__builtin_shufflevector)
#define IMAGELIB_VECTOR_SWIZZLE 1
#endif
#endif

namespace {

#ifdef IMAGELIB_VECTOR_SWIZZLE
#if defined(__x86_64__) || defined(__i386__)
#define IMAGELIB_SWIZZLE_TARGET __attribute__((target("ssse3")))
#else
#define IMAGELIB_SWIZZLE_TARGET
#endif

typedef unsigned char Bytes16 __attribute__((vector_size(16)));

// Five pixels (15 bytes) per step: one 16-byte load, one shuffle, one 16-byte
// store whose last byte the next step overwrites. The loop stops while 16
// bytes are still in range on both sides; the scalar loop does the rest.
IMAGELIB_SWIZZLE_TARGET
void SwizzleBGRtoRGBVector(const unsigned char* src, unsigned char* dst, size_t nPixels) {
    size_t i = 0;
    // 3 * i + 16 <= 3 * nPixels  <=>  i + 6 <= nPixels (for whole pixels).
    for (; i + 6 <= nPixels; i += 5) {
        Bytes16 v;
        std::memcpy(&v, src + 3 * i, sizeof v);
        const Bytes16 w =
            __builtin_shufflevector(v, v, 2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 14, 13, 12, 15);
        std::memcpy(dst + 3 * i, &w, sizeof w);
    }
    imagelib_detail::SwizzleBGRtoRGBScalar(src + 3 * i, dst + 3 * i, nPixels - i);
}

bool VectorSwizzleAvailable() {
#if defined(__x86_64__) || defined(__i386__)
    static const bool bAvailable = __builtin_cpu_supports("ssse3");
    return bAvailable;
#else
    return true;
#endif
}
#endif  // IMAGELIB_VECTOR_SWIZZLE

// Scale factor from requested to image positions, rounded to single
// precision: the first and last requested column (row) map onto the first
// and last image column (row). One requested column (row) samples column
// (row) 0.
float ScaleFactor(UINT nImage, int nRequested) {
    if (nRequested <= 1) return 0.0f;
    return static_cast<float>((static_cast<double>(nImage) - 1.0) / (nRequested - 1));
}

// Image position sampled for requested position n: n * factor in double
// precision, truncated toward zero. Results beyond int are pinned to INT_MAX
// so that they still fail the coordinate checks rather than wrap.
int SamplePosition(int n, float fAsp) {
    const double dPos = std::trunc(static_cast<double>(n) * static_cast<double>(fAsp));
    return dPos >= static_cast<double>(INT_MAX) ? INT_MAX : static_cast<int>(dPos);
}

}  // namespace

namespace imagelib_detail {

void SwizzleBGRtoRGB(const unsigned char* src, unsigned char* dst, size_t nPixels) {
#ifdef IMAGELIB_VECTOR_SWIZZLE
    if (VectorSwizzleAvailable()) {
        SwizzleBGRtoRGBVector(src, dst, nPixels);
        return;
    }
#endif
    SwizzleBGRtoRGBScalar(src, dst, nPixels);
}

}  // namespace imagelib_detail

BYTE* CImage::GetOpenGLTexture(int width, int height) {
    IMG_REQUIRE((width >= 0) && (height >= 0));
    size_t nBytes = 0;
    if (!imagelib_detail::CheckedMul(static_cast<size_t>(width), static_cast<size_t>(height), &nBytes) ||
        !imagelib_detail::CheckedMul(nBytes, 3, &nBytes))
        throw std::bad_array_new_length();
    BYTE* pBuffer = new BYTE[nBytes];
    try {
        GetOpenGLTexture(width, height, pBuffer);
    } catch (...) {
        delete[] pBuffer;
        throw;
    }
    return pBuffer;
}

BYTE* CImage::GetOpenGLTexture(int iSize) {
    return GetOpenGLTexture(iSize, iSize);
}

void CImage::GetOpenGLTexture(int iSize, BYTE* pBuffer) {
    GetOpenGLTexture(iSize, iSize, pBuffer);
}

void CImage::GetOpenGLTexture(int width, int height, BYTE* pBuffer) {
    IMG_REQUIRE((width >= 0) && (height >= 0));
    if (width == 0 || height == 0) return;

    const float fAspX = ScaleFactor(m_width, width);
    const float fAspY = ScaleFactor(m_height, height);

    // The byte path reads the storage directly, so it runs only where every
    // sampled pixel lies inside it; otherwise the typed access below reports
    // the fault (uncreated image, coordinates outside) as it always does.
    const bool bBytePath = GetMethod(m_format) == BGR_24_BITS && m_bCreated &&
                           m_format.bpp >= 24 && m_width > 0 && m_height > 0 &&
                           static_cast<UINT>(SamplePosition(width - 1, fAspX)) < m_width &&
                           static_cast<UINT>(SamplePosition(height - 1, fAspY)) < m_height;

    BYTE* pDest = pBuffer;
    if (bBytePath) {
        const size_t nRowBytes = static_cast<size_t>(m_width) * 3;
        if (static_cast<UINT>(width) == m_width && static_cast<UINT>(height) == m_height) {
            // Factors 1 (or one column/row of an image that has one): the
            // buffer is the storage, bottom row first, with b and r swapped.
            imagelib_detail::SwizzleBGRtoRGB(m_pData, pDest,
                                             static_cast<size_t>(m_width) * m_height);
            return;
        }
        std::vector<size_t> colOffset;
        if (static_cast<UINT>(width) != m_width) {
            colOffset.resize(static_cast<size_t>(width));
            for (int x = 0; x < width; ++x)
                colOffset[static_cast<size_t>(x)] = static_cast<size_t>(SamplePosition(x, fAspX)) * 3;
        }
        for (int y = height - 1; y >= 0; --y) {
            const UINT ys = static_cast<UINT>(SamplePosition(y, fAspY));
            const BYTE* pRow = m_pData + static_cast<size_t>(m_height - 1 - ys) * nRowBytes;
            if (colOffset.empty()) {
                imagelib_detail::SwizzleBGRtoRGB(pRow, pDest, static_cast<size_t>(width));
                pDest += static_cast<size_t>(width) * 3;
                continue;
            }
            for (size_t off : colOffset) {
                const BYTE* pSrc = pRow + off;
                pDest[0] = pSrc[2];
                pDest[1] = pSrc[1];
                pDest[2] = pSrc[0];
                pDest += 3;
            }
        }
        return;
    }

    // General path: one typed read per texel. Grey images have no RGB
    // reading and export (g, g, g); other kinds export their RGB reading.
    const bool bGrey = m_format.pixel == PIXEL_BW;
    for (int y = height - 1; y >= 0; --y) {
        const int ys = SamplePosition(y, fAspY);
        for (int x = 0; x < width; ++x) {
            const int xs = SamplePosition(x, fAspX);
            if (bGrey) {
                const BYTE g = static_cast<BYTE>(GetPixelBW(xs, ys) & 0xFF);
                pDest[0] = pDest[1] = pDest[2] = g;
            } else {
                const RGBValue rgb = GetPixelRGB(xs, ys);
                pDest[0] = static_cast<BYTE>(rgb.r & 0xFF);
                pDest[1] = static_cast<BYTE>(rgb.g & 0xFF);
                pDest[2] = static_cast<BYTE>(rgb.b & 0xFF);
            }
            pDest += 3;
        }
    }
}
