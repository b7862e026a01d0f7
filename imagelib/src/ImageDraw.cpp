// Clear and shape rasterisation. Shapes are sampled: each computes a number
// of sample points from its size and sets the pixel each point falls in,
// truncating coordinates toward zero. Points outside the image are skipped
// silently. Precision of every quantity is deliberate: float where a value is
// held in a float, double where the arithmetic runs in double.
#include "Image.h"
#include "ImageCodec.h"
#include "ImageDraw.h"
#include "ImageInternal.h"
#include "ImagePool.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// pi as used for sample counts and for angles.
const double kPiCount = 3.14159275;
const float kPiCountF = 3.14159275f;   // 3.1415927 once rounded to float
const double kPiAngle = 3.141592;

// Truncation toward zero of a coordinate. Values outside the int range (and
// NaN) map to -1, which every in-range test rejects, instead of overflowing
// the conversion.
inline int Trunc(double v) {
    if (!(v > -2147483648.0 && v < 2147483648.0)) return -1;
    return static_cast<int>(v);
}

}  // namespace

namespace imagelib_detail {

void FillPattern3(unsigned char* pDst, size_t nBytes, unsigned char b0, unsigned char b1,
                  unsigned char b2, bool bStreaming) {
    // 192 bytes: a whole number of patterns and of 16-byte stores, plus 16
    // spare bytes so that a block can start at any phase of the pattern.
    enum { kBlock = 192 };
    alignas(16) unsigned char block[kBlock + 16];
    for (size_t i = 0; i < kBlock + 16; i++) block[i] = i % 3 == 0 ? b0 : i % 3 == 1 ? b1 : b2;
    if (nBytes == 0) return;
    size_t n = 0;
#if defined(__SSE2__)
    if (bStreaming) {
        // Byte stores up to a 16-byte boundary, then aligned non-temporal
        // stores of the pattern shifted to the phase reached there.
        size_t head = (16 - (reinterpret_cast<std::uintptr_t>(pDst) & 15)) & 15;
        if (head > nBytes) head = nBytes;
        std::memcpy(pDst, block, head);
        n = head;
        const unsigned char* phase = block + head % 3;
        const __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(phase));
        const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(phase + 16));
        const __m128i v2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(phase + 32));
        for (; n + 96 <= nBytes; n += 96) {
            __m128i* p = reinterpret_cast<__m128i*>(pDst + n);
            _mm_stream_si128(p, v0);
            _mm_stream_si128(p + 1, v1);
            _mm_stream_si128(p + 2, v2);
            _mm_stream_si128(p + 3, v0);
            _mm_stream_si128(p + 4, v1);
            _mm_stream_si128(p + 5, v2);
        }
        _mm_sfence();
        // n - head is a multiple of 3: the tail continues at the same phase.
        std::memcpy(pDst + n, phase, nBytes - n);
        return;
    }
#else
    (void)bStreaming;
#endif
    for (; n + kBlock <= nBytes; n += kBlock) std::memcpy(pDst + n, block, kBlock);
    std::memcpy(pDst + n, block, nBytes - n);
}

}  // namespace imagelib_detail

void CImage::Clear(RGBValue rgb) {
    // Rows in parallel. The byte path needs a live buffer; an uncreated
    // image takes the pixel path, whose first SetPixelRGB reports it (every
    // pixel fails alike, so nothing is written in any order).
    if (m_bCreated && GetMethod(m_format) == BGR_24_BITS) {
        const size_t nRowBytes = static_cast<size_t>(m_width) * 3;
        const size_t nBytes = nRowBytes * m_height;
        if (nBytes == 0) return;
        // The store kind follows the whole fill's size: the image will not
        // stay cached however the rows are split.
        const bool bStreaming = nBytes >= imagelib_detail::kStreamingFillBytes;
        BYTE* const pData = m_pData;
        imagelib_detail::ParallelFor(m_height, imagelib_detail::ItemsPerTask(nRowBytes), [&](size_t y0, size_t y1) {
            BYTE* p = pData + y0 * nRowBytes;
            const size_t n = (y1 - y0) * nRowBytes;
            if (rgb == RGBValue::white) {
                std::memset(p, 0xFF, n);
            } else if (rgb == RGBValue::black) {
                std::memset(p, 0, n);
            } else {
                // Each run starts at a pixel: the pattern starts at b.
                imagelib_detail::FillPattern3(p, n, static_cast<BYTE>(rgb.b), static_cast<BYTE>(rgb.g),
                                              static_cast<BYTE>(rgb.r), bStreaming);
            }
        });
        return;
    }
    // Every pixel of a format without a byte path gets the same bytes: the
    // first pixel is written through the accessors (which fail there, if at
    // all), then its bytes are repeated.
    const size_t nPixelBytes = m_format.bpp / 8;
    if (m_bCreated && imagelib_detail::g_bCodecPaths && m_format.bpp % 8 == 0 && nPixelBytes > 0 &&
        m_width > 0 && m_height > 0) {
        SetPixelRGB(0, 0, rgb);
        BYTE pattern[4];
        std::memcpy(pattern, m_pData + static_cast<size_t>(m_height - 1) * m_width * nPixelBytes, nPixelBytes);
        const size_t nRowBytes = static_cast<size_t>(m_width) * nPixelBytes;
        const bool bStreaming = nRowBytes * m_height >= imagelib_detail::kStreamingFillBytes;
        BYTE* const pData = m_pData;
        imagelib_detail::ParallelFor(m_height, imagelib_detail::ItemsPerTask(nRowBytes), [&](size_t y0, size_t y1) {
            BYTE* p = pData + y0 * nRowBytes;
            const size_t n = (y1 - y0) * nRowBytes;
            switch (nPixelBytes) {
            case 1: std::memset(p, pattern[0], n); break;
            case 3: imagelib_detail::FillPattern3(p, n, pattern[0], pattern[1], pattern[2], bStreaming); break;
            default: {
                // 2 or 4 bytes: a 64-byte block of the pattern, copied along.
                BYTE block[64];
                for (size_t i = 0; i < 64; ++i) block[i] = pattern[i % nPixelBytes];
                size_t k = 0;
                for (; k + 64 <= n; k += 64) std::memcpy(p + k, block, 64);
                std::memcpy(p + k, block, n - k);
                break;
            }
            }
        });
        return;
    }
    const UINT width = m_width;
    imagelib_detail::ParallelFor(
        m_height, imagelib_detail::ItemsPerTask(static_cast<size_t>(width) * imagelib_detail::kPixelAccessBytes),
        [&](size_t y0, size_t y1) {
            for (size_t y = y0; y < y1; ++y)
                for (UINT x = 0; x < width; ++x) SetPixelRGB(static_cast<int>(x), static_cast<int>(y), rgb);
        });
}

void CImage::DrawLine(float x1, float y1, float x2, float y2, RGBValue rgb) {
    const float dx = x2 - x1;
    const float dy = y2 - y1;
    const float length = std::sqrt(dx * dx + dy * dy);
    const float num = length + 1;
    const long long w = m_width, h = m_height;
    // Samples at i / num of the way along: they stop short of the end point.
    // i is 64-bit so that a line longer than INT_MAX cannot overflow it.
    for (long long i = 0; i < num; i++) {
        const float t = i / num;
        const int px = Trunc(x1 + dx * t);
        const int py = Trunc(y1 + dy * t);
        if (px >= 0 && px < w && py >= 0 && py < h) SetPixelRGB(px, py, rgb);
    }
    // The end point, tested on the real coordinates.
    if (x2 >= 0 && x2 <= static_cast<double>(w) - 1 && y2 >= 0 && y2 <= static_cast<double>(h) - 1)
        SetPixelRGB(Trunc(x2), Trunc(y2), rgb);
}

void CImage::DrawRectangle(float x1, float y1, float x2, float y2, RGBValue rgb) {
    DrawLine(x1, y1, x2, y1, rgb);
    DrawLine(x1, y2, x2, y2, rgb);
    DrawLine(x1, y1, x1, y2, rgb);
    DrawLine(x2, y1, x2, y2, rgb);
}

void CImage::DrawFillRectangle(float x1, float y1, float x2, float y2, RGBValue rgb) {
    for (float y = y1; y <= y2; y++) {
        DrawLine(x1, y, x2, y, rgb);
        // Beyond 2^24 in magnitude y + 1 rounds back to y: every further row
        // would repeat this one.
        if (y + 1 == y) break;
    }
}

void CImage::DrawCircle(float x, float y, float radius, RGBValue rgb) {
    const int parts = Trunc(radius * kPiCount * 2 + 1);
    const long long w = m_width, h = m_height;
    for (int p = 0; p < parts; p++) {
        const float angle = static_cast<double>(p) / parts * 2 * kPiAngle;
        const int px = Trunc(std::cos(static_cast<double>(angle)) * radius + x);
        const int py = Trunc(std::sin(static_cast<double>(angle)) * radius + y);
        if (px >= 0 && px < w && py >= 0 && py < h) SetPixelRGB(px, py, rgb);
    }
}

void CImage::DrawFillCircle(float x, float y, float radius, RGBValue rgb) {
    const long long w = m_width, h = m_height;
    // Concentric rings every half pixel; the ring r = 0 has no samples.
    for (float r = 0; r <= radius; r += 0.5f) {
        const int parts = Trunc(r * 2 * kPiAngle * 1.1);
        for (int p = 0; p < parts; p++) {
            const double angle = static_cast<double>(p) / parts * kPiAngle * 2;
            const int px = Trunc(std::cos(angle) * r + x);
            const int py = Trunc(std::sin(angle) * r + y);
            if (px >= 0 && px < w && py >= 0 && py < h) SetPixelRGB(px, py, rgb);
        }
        if (r + 0.5f == r) break;   // r too large to advance: rings would repeat
    }
}

void CImage::DrawEllipse(float x, float y, float angulo, float mayor, float minor, RGBValue rgb) {
    const float radius = mayor > minor ? mayor : minor;
    const int parts = Trunc(2 * kPiCountF * radius + 1);
    const float ca = std::cos(static_cast<double>(angulo));
    const float sa = std::sin(static_cast<double>(angulo));
    const double w = m_width, h = m_height;
    for (int p = 0; p < parts; p++) {
        const float angle = static_cast<double>(p) / parts * 2 * kPiAngle;
        // minor runs along the ellipse's own x axis, mayor along its y axis.
        const float tx = std::cos(static_cast<double>(angle)) * minor;
        const float ty = std::sin(static_cast<double>(angle)) * mayor;
        const float posx = tx * ca + x - ty * sa;
        const float posy = tx * sa + y + ty * ca;
        if (posx >= 0 && posx < w && posy >= 0 && posy < h) SetPixelRGB(Trunc(posx), Trunc(posy), rgb);
    }
}

void CImage::DrawFillEllipse(float x, float y, float angulo, float mayor, float minor, RGBValue rgb) {
    const float ca = std::cos(static_cast<double>(angulo));
    const float sa = std::sin(static_cast<double>(angulo));
    const float radius = minor > mayor ? minor : mayor;
    const double w = m_width, h = m_height;
    // The outline scaled by r / radius, from full size down in 1.5-pixel steps.
    for (float r = radius; r >= 0; r -= 1.5f) {
        const int parts = Trunc(r * kPiCount * 2 + 1);
        const float scale = r / radius;
        for (int p = 0; p < parts; p++) {
            const float angle = static_cast<double>(p) / parts * 2 * kPiAngle;
            const float tx = std::cos(static_cast<double>(angle)) * minor * scale;
            const float ty = std::sin(static_cast<double>(angle)) * mayor * scale;
            const float posx = tx * ca + x - ty * sa;
            const float posy = tx * sa + y + ty * ca;
            if (posx >= 0 && posx < w && posy >= 0 && posy < h) SetPixelRGB(Trunc(posx), Trunc(posy), rgb);
        }
        if (r - 1.5f == r) break;   // r too large to step down: rings would repeat
    }
}
