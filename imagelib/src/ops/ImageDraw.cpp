// Clear and shape rasterisation. Shapes are sampled: each computes a number
// of sample points from its size and sets the pixel each point falls in,
// truncating coordinates toward zero. Points outside the image are skipped
// silently, and the iteration is clipped to the image (ImageDrawClip.h), so
// a shape's cost follows the pixels it can touch. Precision of every
// quantity is deliberate: float where a value is held in a float, double
// where the arithmetic runs in double.
#include "Image.h"
#include "codec/ImageCodec.h"
#include "ops/ImageDraw.h"
#include "ops/ImageDrawClip.h"
#include "platform/ImageInternal.h"
#include "platform/ImagePool.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <limits>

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
    if (m_bCreated && imagelib_detail::CodecPathsOn() && m_format.bpp % 8 == 0 && nPixelBytes > 0 &&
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
    if (width == 0 || m_height == 0) return;      // no pixel: nothing to visit
    imagelib_detail::ParallelFor(
        m_height, imagelib_detail::ItemsPerTask(static_cast<size_t>(width) * imagelib_detail::kPixelAccessBytes),
        [&](size_t y0, size_t y1) {
            for (size_t y = y0; y < y1; ++y)
                for (UINT x = 0; x < width; ++x) SetPixelRGB(static_cast<int>(x), static_cast<int>(y), rgb);
        });
}

namespace {

const double kTwoPi = 6.283185307179586;
const float kExactSteps = 16777216.0f;      // 2^24: below it every integer is a float
const long long kMaxCount = std::numeric_limits<long long>::max();

bool Finite(std::initializer_list<float> values) {
    for (float v : values)
        if (!std::isfinite(v)) return false;
    return true;
}

// A sample count truncated toward zero, 0 when not positive, saturated at
// the largest long long.
long long SampleCount(double v) {
    if (!(v >= 1)) return 0;
    if (v >= 9.2233720368547758e18) return kMaxCount;
    return static_cast<long long>(v);
}

// Distances from (x, y) to the nearest and the farthest point of the box
// [x0, x1] x [y0, y1].
void BoxDistances(double x, double y, double x0, double x1, double y0, double y1,
                  double* pNear, double* pFar) {
    const double dx = x < x0 ? x0 - x : (x > x1 ? x - x1 : 0);
    const double dy = y < y0 ? y0 - y : (y > y1 ? y - y1 : 0);
    *pNear = std::sqrt(dx * dx + dy * dy);
    const double fx = std::max(std::fabs(x - x0), std::fabs(x - x1));
    const double fy = std::max(std::fabs(y - y0), std::fabs(y - y1));
    *pFar = std::sqrt(fx * fx + fy * fy);
}

// Parameter values in [0, 2 pi) where alpha cos a + beta sin a has its
// extremes: atan2(beta, alpha) and that plus pi.
void AddExtremes(double alpha, double beta, double* pPieces) {
    double a = std::atan2(beta, alpha);
    if (a < 0) a += kTwoPi;
    pPieces[0] = a;
    pPieces[1] = a >= kTwoPi / 2 ? a - kTwoPi / 2 : a + kTwoPi / 2;
}

// The samples of DrawCircle (float angles) and of one DrawFillCircle ring
// (double angles): (cos a r + x, sin a r + y) in double, in range (integer).
template <class Angle>
struct CircleSamples {
    CImage* image;
    RGBValue rgb;
    float x, y, r;
    long long parts;
    bool bRing;         // DrawFillCircle's angle: p / parts pi 2, kept in double

    long long Count() const { return parts; }
    Angle Param(long long p) const {
        return bRing ? static_cast<Angle>(static_cast<double>(p) / parts * kPiAngle * 2)
                     : static_cast<Angle>(static_cast<double>(p) / parts * 2 * kPiAngle);
    }
    void Model(Angle a, double* px, double* py) const {
        *px = std::cos(static_cast<double>(a)) * r + x;
        *py = std::sin(static_cast<double>(a)) * r + y;
    }
    // Double arithmetic: a few units in the last place of the terms, and one
    // pixel more for the truncation.
    void Margins(double a0, double a1, double* mx, double* my) const {
        double c, s;
        imagelib_detail::TrigBounds(a0, a1, &c, &s);
        const double w = image->GetWidth(), h = image->GetHeight();
        *mx = 1 + 1e-15 * (std::fabs(r) * c + std::fabs(x) + w);
        *my = 1 + 1e-15 * (std::fabs(r) * s + std::fabs(y) + h);
    }
    void Draw(Angle a) const {
        const int px = Trunc(std::cos(static_cast<double>(a)) * r + x);
        const int py = Trunc(std::sin(static_cast<double>(a)) * r + y);
        const long long w = image->GetWidth(), h = image->GetHeight();
        if (px >= 0 && px < w && py >= 0 && py < h) image->SetPixelRGB(px, py, rgb);
    }
};

// Samples of a circle or ring of radius r about (x, y), clipped to the image.
template <class Angle>
void DrawCircleSamples(const CircleSamples<Angle>& c) {
    const double w = c.image->GetWidth(), h = c.image->GetHeight();
    const double pieces[] = {kTwoPi / 4, kTwoPi / 2, 3 * kTwoPi / 4};
    imagelib_detail::ClipCurve(c, pieces, 3, -1, w, -1, h);
}

// The samples of DrawEllipse and of one DrawFillEllipse ring: the literal
// float computation, in range (real). scale is 1 for DrawEllipse (where
// multiplying by it changes nothing).
struct EllipseSamples {
    CImage* image;
    RGBValue rgb;
    float x, y, minor, mayor, ca, sa, scale;
    long long parts;
    bool bRing;

    long long Count() const { return parts; }
    float Param(long long p) const { return static_cast<double>(p) / parts * 2 * kPiAngle; }
    void Model(float a, double* px, double* py) const {
        const double tx = std::cos(static_cast<double>(a)) * minor * scale;
        const double ty = std::sin(static_cast<double>(a)) * mayor * scale;
        *px = tx * ca + x - ty * sa;
        *py = tx * sa + y + ty * ca;
    }
    // Float arithmetic: six roundings, each within 2^-24 of the terms it
    // involves (the products, the centre, the result inside the image).
    void Margins(double a0, double a1, double* mx, double* my) const {
        double c, s;
        imagelib_detail::TrigBounds(a0, a1, &c, &s);
        const double u = std::fabs(static_cast<double>(minor) * scale) * c;
        const double v = std::fabs(static_cast<double>(mayor) * scale) * s;
        const double w = image->GetWidth(), h = image->GetHeight();
        *mx = 1 + std::ldexp(u * std::fabs(ca) + std::fabs(x) + v * std::fabs(sa) + w, -20);
        *my = 1 + std::ldexp(u * std::fabs(sa) + std::fabs(y) + v * std::fabs(ca) + h, -20);
    }
    void Draw(float a) const {
        float tx, ty;
        if (bRing) {
            tx = std::cos(static_cast<double>(a)) * minor * scale;
            ty = std::sin(static_cast<double>(a)) * mayor * scale;
        } else {
            tx = std::cos(static_cast<double>(a)) * minor;
            ty = std::sin(static_cast<double>(a)) * mayor;
        }
        const float posx = tx * ca + x - ty * sa;
        const float posy = tx * sa + y + ty * ca;
        const double w = image->GetWidth(), h = image->GetHeight();
        if (posx >= 0 && posx < w && posy >= 0 && posy < h)
            image->SetPixelRGB(Trunc(posx), Trunc(posy), rgb);
    }
};


void DrawEllipseSamples(const EllipseSamples& e) {
    const double w = e.image->GetWidth(), h = e.image->GetHeight();
    // x = minor ca cos a - mayor sa sin a + x0, y = minor sa cos a + mayor ca sin a + y0.
    double pieces[4];
    AddExtremes(static_cast<double>(e.minor) * e.ca, -static_cast<double>(e.mayor) * e.sa, pieces);
    AddExtremes(static_cast<double>(e.minor) * e.sa, static_cast<double>(e.mayor) * e.ca, pieces + 2);
    imagelib_detail::ClipCurve(e, pieces, 4, 0, w, 0, h);
}

}  // namespace

// Every shape draws nothing on an image without pixels (no sample can land)
// and for a coordinate or size that is not finite, and
// a line nothing when its length overflows a float (the unclipped loops
// would not end); each visits only the samples that can fall inside the
// image, and the pixels set are those of the unclipped loops.

void CImage::DrawLine(float x1, float y1, float x2, float y2, RGBValue rgb) {
    if (!Finite({x1, y1, x2, y2}) || m_width == 0 || m_height == 0) return;
    const float dx = x2 - x1;
    const float dy = y2 - y1;
    const float length = std::sqrt(dx * dx + dy * dy);
    const float num = length + 1;
    if (!std::isfinite(num)) return;
    const long long w = m_width, h = m_height;
    // Samples at i / num of the way along, for i = 0, 1, ... while i < num
    // (i compared as a float); they stop short of the end point. The index
    // is 64-bit, saturated, so a line longer than INT_MAX cannot overflow it.
    const long long count = imagelib_detail::FirstTrue(0, kMaxCount, [&](long long i) { return !(i < num); });
    // As computed, each coordinate is monotone in i: the samples in range
    // (-1 < v < size, before truncation) form one interval of indexes.
    const bool bRiseX = !(dx < 0);
    const bool bRiseY = !(dy < 0);
    const long long lo = imagelib_detail::FirstTrue(0, count, [&](long long i) {
        const float t = i / num;
        const double vx = x1 + dx * t;
        const double vy = y1 + dy * t;
        return (bRiseX ? vx > -1 : vx < w) && (bRiseY ? vy > -1 : vy < h);
    });
    const long long hi = imagelib_detail::FirstTrue(lo, count, [&](long long i) {
        const float t = i / num;
        const double vx = x1 + dx * t;
        const double vy = y1 + dy * t;
        return (bRiseX ? vx >= w : vx <= -1) || (bRiseY ? vy >= h : vy <= -1);
    });
    for (long long i = lo; i < hi;) {
        const float t = i / num;
        const int px = Trunc(x1 + dx * t);
        const int py = Trunc(y1 + dy * t);
        if (px >= 0 && px < w && py >= 0 && py < h) SetPixelRGB(px, py, rgb);
        // Beyond 2^24 indexes share their float: each value once.
        const float fi = static_cast<float>(i);
        if (fi < kExactSteps) {
            ++i;
        } else {
            i = imagelib_detail::FirstTrue(i + 1, hi, [&](long long j) { return static_cast<float>(j) > fi; });
        }
    }
    // The end point, tested on the real coordinates.
    if (x2 >= 0 && x2 <= static_cast<double>(w) - 1 && y2 >= 0 && y2 <= static_cast<double>(h) - 1)
        SetPixelRGB(Trunc(x2), Trunc(y2), rgb);
}

void CImage::DrawRectangle(float x1, float y1, float x2, float y2, RGBValue rgb) {
    if (!Finite({x1, y1, x2, y2}) || m_width == 0 || m_height == 0) return;
    DrawLine(x1, y1, x2, y1, rgb);
    DrawLine(x1, y2, x2, y2, rgb);
    DrawLine(x1, y1, x1, y2, rgb);
    DrawLine(x2, y1, x2, y2, rgb);
}

void CImage::DrawFillRectangle(float x1, float y1, float x2, float y2, RGBValue rgb) {
    if (!Finite({x1, y1, x2, y2}) || m_width == 0 || m_height == 0) return;
    // Rows y <= -1 and y >= H draw nothing. From y >= -2^24 up to -1 each
    // step y + 1 is exact, so the first row past -1 is y1 + k for the least
    // such k; below -2^24 the steps round and soon stop changing y.
    float y = y1;
    while (y <= y2 && y <= -1) {
        if (y >= -kExactSteps) {
            y = static_cast<float>(y + (std::floor(-1.0 - y) + 1));
            break;
        }
        if (y + 1 == y) return;
        y++;
    }
    const double h = m_height;
    for (; y <= y2; y++) {
        if (y >= h) break;
        DrawLine(x1, y, x2, y, rgb);
        // Beyond 2^24 in magnitude y + 1 rounds back to y: every further row
        // would repeat this one.
        if (y + 1 == y) break;
    }
}

void CImage::DrawCircle(float x, float y, float radius, RGBValue rgb) {
    if (!Finite({x, y, radius}) || m_width == 0 || m_height == 0) return;
    const long long parts = SampleCount(radius * kPiCount * 2 + 1);
    DrawCircleSamples(CircleSamples<float>{this, rgb, x, y, radius, parts, false});
}

void CImage::DrawFillCircle(float x, float y, float radius, RGBValue rgb) {
    if (!Finite({x, y, radius}) || !(radius >= 0) || m_width == 0 || m_height == 0) return;
    // Concentric rings r = k / 2 (exact floats) for r <= radius; past 2^23,
    // r + 0.5 rounds back to r and the rings would repeat: the last is 2^23.
    // The ring r = 0 has no samples. Rings that cannot reach the image are
    // skipped: a ring's computed points lie within its margins
    // (CircleSamples::Margins, at most 1 + 1e-15 (r + c) per coordinate)
    // of the circle of radius r.
    const double w = m_width, hgt = m_height;
    double dNear = 0, dFar = 0;
    BoxDistances(x, y, -1, w, -1, hgt, &dNear, &dFar);
    const double c = std::fabs(static_cast<double>(x)) + std::fabs(static_cast<double>(y)) + w + hgt;
    const double rFar = (dFar + 2 + 2e-15 * c) / (1 - 2e-15) + 1;
    const double rNear = (dNear - 2 - 2e-15 * c) / (1 + 2e-15) - 1;
    const double kLast = std::min({16777216.0, std::floor(2.0 * radius), std::floor(2 * rFar)});
    const double kFirst = std::max(0.0, std::ceil(2 * rNear));
    for (double k = kFirst; k <= kLast; ++k) {
        const float r = static_cast<float>(k * 0.5);
        const int parts = Trunc(r * 2 * kPiAngle * 1.1);
        DrawCircleSamples(CircleSamples<double>{this, rgb, x, y, r, parts, true});
    }
}

void CImage::DrawEllipse(float x, float y, float angulo, float mayor, float minor, RGBValue rgb) {
    if (!Finite({x, y, angulo, mayor, minor}) || m_width == 0 || m_height == 0) return;
    const float radius = mayor > minor ? mayor : minor;
    const float fParts = 2 * kPiCountF * radius + 1;
    const float ca = std::cos(static_cast<double>(angulo));
    const float sa = std::sin(static_cast<double>(angulo));
    DrawEllipseSamples(EllipseSamples{this, rgb, x, y, minor, mayor, ca, sa, 1.0f, SampleCount(fParts), false});
}

void CImage::DrawFillEllipse(float x, float y, float angulo, float mayor, float minor, RGBValue rgb) {
    if (!Finite({x, y, angulo, mayor, minor}) || m_width == 0 || m_height == 0) return;
    const float ca = std::cos(static_cast<double>(angulo));
    const float sa = std::sin(static_cast<double>(angulo));
    const float radius = minor > mayor ? minor : mayor;
    if (!(radius >= 0)) return;
    // The outline scaled by r / radius, from full size down in 1.5-pixel
    // steps. A ring's exact points lie between scale * min(|minor|, |mayor|)
    // and scale * max(...) from the centre, its computed ones within its
    // margins (EllipseSamples::Margins: at most m0 + 2^-20 scale a per
    // coordinate): rings too small or too large to reach the image are
    // skipped.
    const double w = m_width, hgt = m_height;
    double dNear = 0, dFar = 0;
    BoxDistances(x, y, 0, w, 0, hgt, &dNear, &dFar);
    const double big = std::max(std::fabs(minor), std::fabs(mayor));
    const double small = std::min(std::fabs(minor), std::fabs(mayor));
    const double a = std::ldexp(std::fabs(static_cast<double>(minor)) + std::fabs(static_cast<double>(mayor)), -19);
    const double m0 =
        2 * (1 + std::ldexp(std::fabs(static_cast<double>(x)) + std::fabs(static_cast<double>(y)) + w + hgt, -20));
    const double kSlack = 1 + 1e-6;     // the float scale r / radius
    const double sLow = (dNear - m0) / (big + a) / kSlack;
    const double sHigh = small > a ? (dFar + m0) / (small - a) * kSlack : std::numeric_limits<double>::infinity();
    const double rLow = big + a > 0 ? sLow * radius - 1 : 0;
    const double rHigh = sHigh * radius + 1;
    auto ring = [&](float r) {
        if (r < rLow || r > rHigh) return;
        const float scale = r / radius;
        if (!std::isfinite(scale)) return;      // radius 0: the one sample is NaN
        DrawEllipseSamples(EllipseSamples{this, rgb, x, y, minor, mayor, ca, sa, scale,
                                          SampleCount(r * kPiCount * 2 + 1), true});
    };
    float r = radius;
    // Above 2^23 the steps round: walk them one by one (at most ~2^25 / 1.5,
    // and from 2^25 on r - 1.5 rounds back to r and the walk stops).
    while (r >= 0 && r >= 8388608.0f) {
        ring(r);
        if (r - 1.5f == r) return;
        r -= 1.5f;
    }
    // Below, r = r0 - 1.5 k exactly: start at the first ring not above rHigh.
    if (r > rHigh) {
        const double k = std::ceil((static_cast<double>(r) - rHigh) / 1.5);
        r = static_cast<float>(r - 1.5 * k);
    }
    for (; r >= 0; r -= 1.5f) {
        if (r < rLow) break;
        ring(r);
    }
}
