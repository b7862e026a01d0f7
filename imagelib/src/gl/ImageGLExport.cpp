// Texture byte export: an image of any format as the bytes of an OpenGL
// GL_RGB / GL_UNSIGNED_BYTE texture (r, g, b per texel, rows bottom row
// first, no gaps), resampled to the requested size by nearest neighbour.
//
// Images in the 24-bit b, g, r format (every loaded BMP) are read as bytes;
// every other format goes through the typed pixel access. Both paths give the
// same bytes for the same pixels. Output rows are split over the worker pool.
#include "Image.h"
#include "codec/ImageCodec.h"
#include "platform/ImageInternal.h"
#include "platform/ImageMemory.h"
#include "platform/ImagePool.h"
#include "codec/ImageSwizzle.h"

#include <climits>
#include <cmath>
#include <cstdint>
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

#if defined(IMAGELIB_VECTOR_SWIZZLE) && (defined(__x86_64__) || defined(__i386__))
#define IMAGELIB_SWIZZLE_X86 1
#include <emmintrin.h>
#endif

namespace {

#ifdef IMAGELIB_VECTOR_SWIZZLE
#ifdef IMAGELIB_SWIZZLE_X86
#define IMAGELIB_SWIZZLE_TARGET __attribute__((target("ssse3")))
#else
#define IMAGELIB_SWIZZLE_TARGET
#endif

typedef unsigned char Bytes16 __attribute__((vector_size(16)));

// Outputs of at least this many bytes bypass the cache on x86: they cannot
// stay in it anyway, and the stores then skip reading the lines first.
const size_t kStreamBytes = size_t(16) << 20;

// Sixteen pixels (48 bytes) per step: three 16-byte loads a, b, c and three
// 16-byte results. Output byte i takes input byte i + 2, i or i - 2 as i % 3
// is 0, 1 or 2; the shuffles below list those sources, indices 16.. naming
// the second operand.
template <bool bStream>
IMAGELIB_SWIZZLE_TARGET inline void Swizzle16Pixels(const unsigned char* src, unsigned char* dst) {
    Bytes16 a, b, c;
    std::memcpy(&a, src, 16);
    std::memcpy(&b, src + 16, 16);
    std::memcpy(&c, src + 32, 16);
    const Bytes16 o0 =
        __builtin_shufflevector(a, b, 2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 14, 13, 12, 17);
    // Bytes 16..31; byte 30 comes from c[0], put in by a second shuffle.
    const Bytes16 t =
        __builtin_shufflevector(a, b, 16, 15, 20, 19, 18, 23, 22, 21, 26, 25, 24, 29, 28, 27, 0, 31);
    const Bytes16 o1 =
        __builtin_shufflevector(t, c, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 16, 15);
    const Bytes16 o2 =
        __builtin_shufflevector(b, c, 14, 19, 18, 17, 22, 21, 20, 25, 24, 23, 28, 27, 26, 31, 30, 29);
#ifdef IMAGELIB_SWIZZLE_X86
    if (bStream) {
        _mm_stream_si128(reinterpret_cast<__m128i*>(dst), reinterpret_cast<const __m128i&>(o0));
        _mm_stream_si128(reinterpret_cast<__m128i*>(dst + 16), reinterpret_cast<const __m128i&>(o1));
        _mm_stream_si128(reinterpret_cast<__m128i*>(dst + 32), reinterpret_cast<const __m128i&>(o2));
        return;
    }
#endif
    std::memcpy(dst, &o0, 16);
    std::memcpy(dst + 16, &o1, 16);
    std::memcpy(dst + 32, &o2, 16);
}

IMAGELIB_SWIZZLE_TARGET
void SwizzleBGRtoRGBVector(const unsigned char* src, unsigned char* dst, size_t nPixels, size_t nTotalBytes) {
    size_t i = 0;
#ifdef IMAGELIB_SWIZZLE_X86
    if (nTotalBytes >= kStreamBytes) {
        // Streaming stores need 16-byte alignment: at most 15 pixels by hand
        // first (3 and 16 are coprime, so one of them lands aligned). A part
        // of a large output may hold fewer.
        while (i < nPixels && (reinterpret_cast<uintptr_t>(dst + 3 * i) & 15) != 0) ++i;
        imagelib_detail::SwizzleBGRtoRGBScalar(src, dst, i);
        for (; i + 16 <= nPixels; i += 16) Swizzle16Pixels<true>(src + 3 * i, dst + 3 * i);
        _mm_sfence();
    }
#endif
    for (; i + 16 <= nPixels; i += 16) Swizzle16Pixels<false>(src + 3 * i, dst + 3 * i);
    imagelib_detail::SwizzleBGRtoRGBScalar(src + 3 * i, dst + 3 * i, nPixels - i);
}

bool VectorSwizzleAvailable() {
#ifdef IMAGELIB_SWIZZLE_X86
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

void SwizzleBGRtoRGBPart(const unsigned char* src, unsigned char* dst, size_t nPixels, size_t nTotalBytes) {
#ifdef IMAGELIB_VECTOR_SWIZZLE
    if (VectorSwizzleAvailable()) {
        SwizzleBGRtoRGBVector(src, dst, nPixels, nTotalBytes);
        return;
    }
#endif
    (void)nTotalBytes;
    SwizzleBGRtoRGBScalar(src, dst, nPixels);
}

void SwizzleBGRtoRGB(const unsigned char* src, unsigned char* dst, size_t nPixels) {
    SwizzleBGRtoRGBPart(src, dst, nPixels, nPixels * 3);
}

}  // namespace imagelib_detail

BYTE* CImage::GetOpenGLTexture(int width, int height) {
    IMG_REQUIRE((width >= 0) && (height >= 0));
    size_t nBytes = 0;
    if (!imagelib_detail::CheckedMul(static_cast<size_t>(width), static_cast<size_t>(height), &nBytes) ||
        !imagelib_detail::CheckedMul(nBytes, 3, &nBytes))
        throw std::bad_array_new_length();
    BYTE* pBuffer = new BYTE[nBytes];
    imagelib_detail::AdviseHugePages(pBuffer, nBytes);     // still a plain new[] block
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

    const size_t nOutRowBytes = static_cast<size_t>(width) * 3;
    const size_t nOutBytes = nOutRowBytes * static_cast<size_t>(height);
    // Output rows in parallel; output row i (i = 0 first) is texture row
    // height - 1 - i and fills bytes [i * nOutRowBytes, (i + 1) * nOutRowBytes).
    auto forOutputRows = [&](size_t bytesPerRow, auto row) {
        imagelib_detail::ParallelFor(static_cast<size_t>(height), imagelib_detail::ItemsPerTask(bytesPerRow),
                                     [&](size_t i0, size_t i1) {
                                         for (size_t i = i0; i < i1; ++i)
                                             row(height - 1 - static_cast<int>(i), pBuffer + i * nOutRowBytes);
                                     });
    };

    if (bBytePath) {
        const size_t nRowBytes = static_cast<size_t>(m_width) * 3;
        const BYTE* const pData = m_pData;
        if (static_cast<UINT>(width) == m_width && static_cast<UINT>(height) == m_height) {
            // Factors 1 (or one column/row of an image that has one): the
            // buffer is the storage, bottom row first, with b and r swapped.
            imagelib_detail::ParallelFor(m_height, imagelib_detail::ItemsPerTask(nRowBytes), [&](size_t r0, size_t r1) {
                imagelib_detail::SwizzleBGRtoRGBPart(pData + r0 * nRowBytes, pBuffer + r0 * nRowBytes,
                                                     (r1 - r0) * m_width, nOutBytes);
            });
            return;
        }
        std::vector<size_t> colOffset;
        if (static_cast<UINT>(width) != m_width) {
            colOffset.resize(static_cast<size_t>(width));
            for (int x = 0; x < width; ++x)
                colOffset[static_cast<size_t>(x)] = static_cast<size_t>(SamplePosition(x, fAspX)) * 3;
        }
        forOutputRows(nOutRowBytes, [&](int y, BYTE* pDest) {
            const UINT ys = static_cast<UINT>(SamplePosition(y, fAspY));
            const BYTE* pRow = pData + static_cast<size_t>(m_height - 1 - ys) * nRowBytes;
            if (colOffset.empty()) {
                imagelib_detail::SwizzleBGRtoRGBPart(pRow, pDest, static_cast<size_t>(width), nOutBytes);
                return;
            }
            for (size_t off : colOffset) {
                const BYTE* pSrc = pRow + off;
                pDest[0] = pSrc[2];
                pDest[1] = pSrc[1];
                pDest[2] = pSrc[0];
                pDest += 3;
            }
        });
        return;
    }

    // Formats without a byte layout, every sample inside the image: each
    // sampled source row unpacked through the codec, its texels converted as
    // the typed readers convert them (RGB and grey rows at full width
    // straight into the texture).
    const imagelib_detail::PixelCodec* codec = imagelib_detail::RowCodecFor(*this);
    if (codec != nullptr && static_cast<UINT>(SamplePosition(width - 1, fAspX)) < m_width &&
        static_cast<UINT>(SamplePosition(height - 1, fAspY)) < m_height) {
        const size_t nc = codec->Channels();
        std::vector<size_t> cols;
        if (static_cast<UINT>(width) != m_width) {
            cols.resize(static_cast<size_t>(width));
            for (int x = 0; x < width; ++x) cols[static_cast<size_t>(x)] = static_cast<size_t>(SamplePosition(x, fAspX)) * nc;
        }
        const unsigned int kind = m_format.pixel;
        static const int kOrder[3] = {0, 1, 2};
        forOutputRows(nOutRowBytes, [&](int y, BYTE* pDest) {
            const size_t r = m_height - 1 - static_cast<size_t>(SamplePosition(y, fAspY));
            if ((kind == PIXEL_RGB || kind == PIXEL_BW) && cols.empty()) {
                // r, g, b already; grey tripled.
                codec->Unpack(m_pData + r * static_cast<size_t>(m_width) * codec->PixelBytes(), m_width, pDest,
                              kind == PIXEL_RGB ? imagelib_detail::kUnpackComponents : imagelib_detail::kUnpackTriple);
                return;
            }
            thread_local std::vector<BYTE> comps, picked;
            const imagelib_detail::ScratchTrim<BYTE> trimComps(comps), trimPicked(picked);
            comps.resize(static_cast<size_t>(m_width) * nc);
            imagelib_detail::UnpackRows(*this, *codec, r, r + 1, comps.data());
            const BYTE* src = comps.data();
            if (!cols.empty()) {
                picked.resize(static_cast<size_t>(width) * nc);
                for (size_t x = 0; x < cols.size(); ++x) std::memcpy(&picked[x * nc], &comps[cols[x]], nc);
                src = picked.data();
            }
            imagelib_detail::ComponentsTo(kind, PIXEL_RGB, src, static_cast<size_t>(width), pDest, kOrder);
        });
        return;
    }

    // General path: one typed read per texel. Grey images have no RGB
    // reading and export (g, g, g); other kinds export their RGB reading.
    const bool bGrey = m_format.pixel == PIXEL_BW;
    auto exportRow = [&](int y, BYTE* pDest) {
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
    };
    // In parallel only where every sample lies inside the image: then the
    // only failures are those of every pixel alike (an image not created, a
    // kind without an RGB reading), raised by each row's first texel before
    // it writes. Otherwise a coordinate precondition fails at some texel,
    // and the rows run in order on this thread, as the diagnostic expects.
    const bool bInside = m_width > 0 && m_height > 0 &&
                         static_cast<UINT>(SamplePosition(width - 1, fAspX)) < m_width &&
                         static_cast<UINT>(SamplePosition(height - 1, fAspY)) < m_height;
    if (!bInside) {
        for (int i = 0; i < height; ++i) exportRow(height - 1 - i, pBuffer + static_cast<size_t>(i) * nOutRowBytes);
        return;
    }
    forOutputRows(static_cast<size_t>(width) * imagelib_detail::kPixelAccessBytes, exportRow);
}
