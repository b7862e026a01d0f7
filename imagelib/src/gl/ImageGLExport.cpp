// Texture byte export: an image of any format as the bytes of an OpenGL
// GL_RGB / GL_UNSIGNED_BYTE texture (r, g, b per texel, rows bottom row
// first, no gaps), resampled to the requested size by nearest neighbour.
//
// Images in the 24-bit b, g, r format (every loaded BMP) are read as bytes;
// every other format goes through the typed pixel access. Both paths give the
// same bytes for the same pixels. Output rows are split over the worker pool.
#include "Image.h"
#include "codec/ImageCodec.h"
#include "codec/ImageSwizzle.h"
#include "platform/ImageInternal.h"
#include "platform/ImageMemory.h"
#include "platform/ImagePool.h"

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

namespace {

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
