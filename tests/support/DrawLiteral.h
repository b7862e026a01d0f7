// The shapes' sample loops as written, unclipped: every sample of the shape
// is computed and tested against the image (with the 64-bit, saturated
// sample counts and the stops where a float step no longer changes its
// variable). The reference of the clipped shapes in tests and benchmarks.
// Windows of indexes (begin, end) run only part of a loop, for shapes too
// large to run whole.
#ifndef TESTS_SUPPORT_DRAWLITERAL_H
#define TESTS_SUPPORT_DRAWLITERAL_H

#include <Image.h>

#include <cmath>
#include <limits>

namespace draw_literal {

// Sample counts and angles use slightly different values of pi. Merging them would change how many
// samples a shape has or where they fall, and the reference would no longer be literal.
constexpr double kPiCount = 3.14159275;
constexpr float kPiCountF = 3.14159275f;
constexpr double kPiAngle = 3.141592;
constexpr long long kMaxCount = std::numeric_limits<long long>::max();

// Gives -1 for NaN and for values outside int, which the callers' px >= 0 tests then reject.
// Truncation goes toward zero, so -0.5 becomes 0 and counts as inside.
inline int Trunc(double v) {
    if (!(v > -2147483648.0 && v < 2147483648.0)) return -1;
    return static_cast<int>(v);
}

// The negated test sends NaN to 0 along with values below 1. From 2^63 on the count saturates,
// since the cast would be undefined there.
inline long long Count(double v) {
    if (!(v >= 1)) return 0;
    if (v >= 9.2233720368547758e18) return kMaxCount;
    return static_cast<long long>(v);
}

// ---------------------------------------------------------------------------
// The literal loops
// ---------------------------------------------------------------------------

// DrawLine's samples i in [iBegin, iEnd) (all of them by default), then the
// end point.
inline void LiteralLine(CImage& im, RGBValue ink, float x1, float y1, float x2, float y2,
                        long long iBegin = 0, long long iEnd = kMaxCount) {
    const float dx = x2 - x1;
    const float dy = y2 - y1;
    const float length = std::sqrt(dx * dx + dy * dy);
    // At least 1, so t is defined even when both ends coincide.
    const float num = length + 1;
    const long long w = im.GetWidth(), h = im.GetHeight();
    // From (0, 0) to (3, 0), num is 4 and the samples fall at x = 0, 0.75, 1.5 and 2.25, so pixels
    // 0, 0, 1 and 2; the end point adds pixel 3.
    for (long long i = iBegin; i < num && i < iEnd; i++) {
        const float t = i / num;
        const int px = Trunc(x1 + dx * t);
        const int py = Trunc(y1 + dy * t);
        if (px >= 0 && px < w && py >= 0 && py < h) im.SetPixelRGB(px, py, ink);
    }
    // Drawn whatever the window is. The untruncated coordinate is tested, so x2 = 9.5 is left out
    // at width 10, though a sample at 9.5 would be drawn.
    if (x2 >= 0 && x2 <= static_cast<double>(w) - 1 && y2 >= 0 && y2 <= static_cast<double>(h) - 1)
        im.SetPixelRGB(Trunc(x2), Trunc(y2), ink);
}

inline void LiteralFillRectangle(CImage& im, RGBValue ink, float x1, float y1, float x2, float y2) {
    for (float y = y1; y <= y2; y++) {
        LiteralLine(im, ink, x1, y, x2, y);
        // From 16777216 on, adding 1 to a float can leave it unchanged, and the loop would never
        // end.
        if (y + 1 == y) break;
    }
}

// DrawCircle's samples p in [pBegin, pEnd) of parts.
inline void LiteralCircle(CImage& im, RGBValue ink, float x, float y, float radius,
                          long long pBegin = 0, long long pEnd = kMaxCount) {
    // Radius 1 gives 7.28, so 7 samples; radius 0 gives one, at the centre.
    const long long parts = Count(radius * kPiCount * 2 + 1);
    const long long w = im.GetWidth(), h = im.GetHeight();
    for (long long p = pBegin; p < parts && p < pEnd; p++) {
        // Rounded to float before the cosine and sine; keeping it in double could move a sample to
        // another pixel.
        const float angle = static_cast<double>(p) / parts * 2 * kPiAngle;
        const int px = Trunc(std::cos(static_cast<double>(angle)) * radius + x);
        const int py = Trunc(std::sin(static_cast<double>(angle)) * radius + y);
        if (px >= 0 && px < w && py >= 0 && py < h) im.SetPixelRGB(px, py, ink);
    }
}

// DrawFillCircle's rings up to rMax.
inline void LiteralFillCircle(CImage& im, RGBValue ink, float x, float y, float radius,
                              float rMax = std::numeric_limits<float>::infinity()) {
    const long long w = im.GetWidth(), h = im.GetHeight();
    for (float r = 0; r <= radius && r <= rMax; r += 0.5f) {
        // The ring at r = 0.5 has 3.46 truncated to 3 samples, and the one at r = 0 has none. A
        // count too large for int becomes -1, which runs no samples.
        const int parts = Trunc(r * 2 * kPiAngle * 1.1);
        for (int p = 0; p < parts; p++) {
            // Stays in double here, unlike the angle of the single circle.
            const double angle = static_cast<double>(p) / parts * kPiAngle * 2;
            const int px = Trunc(std::cos(angle) * r + x);
            const int py = Trunc(std::sin(angle) * r + y);
            if (px >= 0 && px < w && py >= 0 && py < h) im.SetPixelRGB(px, py, ink);
        }
        // At 8388608 a step of 0.5 is rounded away, so r would stay there forever.
        if (r + 0.5f == r) break;
    }
}

// DrawEllipse's samples p in [pBegin, pEnd).
inline void LiteralEllipseWindow(CImage& im, RGBValue ink, float x, float y, float angulo,
                                 float mayor, float minor, long long pBegin, long long pEnd) {
    const float radius = mayor > minor ? mayor : minor;
    // Computed in float throughout, while the circle's count is computed in double; the larger
    // half-axis decides it.
    const long long parts = Count(2 * kPiCountF * radius + 1);
    const float ca = std::cos(static_cast<double>(angulo));
    const float sa = std::sin(static_cast<double>(angulo));
    const double w = im.GetWidth(), h = im.GetHeight();
    for (long long p = pBegin; p < parts && p < pEnd; p++) {
        const float angle = static_cast<double>(p) / parts * 2 * kPiAngle;
        // Before the rotation by angulo, minor lies along x and mayor along y.
        const float tx = std::cos(static_cast<double>(angle)) * minor;
        const float ty = std::sin(static_cast<double>(angle)) * mayor;
        const float posx = tx * ca + x - ty * sa;
        const float posy = tx * sa + y + ty * ca;
        // Tested before truncation, so a position of -0.5 is rejected here, whereas the circle
        // loops truncate it to 0 and draw it.
        if (posx >= 0 && posx < w && posy >= 0 && posy < h) im.SetPixelRGB(Trunc(posx), Trunc(posy), ink);
    }
}

inline void LiteralEllipse(CImage& im, RGBValue ink, float x, float y, float angulo, float mayor,
                           float minor) {
    LiteralEllipseWindow(im, ink, x, y, angulo, mayor, minor, 0, kMaxCount);
}

inline void LiteralFillEllipse(CImage& im, RGBValue ink, float x, float y, float angulo, float mayor,
                               float minor) {
    const float ca = std::cos(static_cast<double>(angulo));
    const float sa = std::sin(static_cast<double>(angulo));
    const float radius = minor > mayor ? minor : mayor;
    const double w = im.GetWidth(), h = im.GetHeight();
    // Rings run from the outside in: radius 4 gives r = 4, 2.5 and 1.
    for (float r = radius; r >= 0; r -= 1.5f) {
        const long long parts = Count(r * kPiCount * 2 + 1);
        // Shrinks both half-axes alike, so each ring keeps the ellipse's proportions: 1, 0.625 and
        // 0.25 for radius 4.
        const float scale = r / radius;
        for (long long p = 0; p < parts; p++) {
            const float angle = static_cast<double>(p) / parts * 2 * kPiAngle;
            const float tx = std::cos(static_cast<double>(angle)) * minor * scale;
            const float ty = std::sin(static_cast<double>(angle)) * mayor * scale;
            const float posx = tx * ca + x - ty * sa;
            const float posy = tx * sa + y + ty * ca;
            if (posx >= 0 && posx < w && posy >= 0 && posy < h)
                im.SetPixelRGB(Trunc(posx), Trunc(posy), ink);
        }
        // For a very large r the step of 1.5 is lost to rounding, and the loop would not advance.
        if (r - 1.5f == r) break;
    }
}

}  // namespace draw_literal

#endif  // TESTS_SUPPORT_DRAWLITERAL_H
