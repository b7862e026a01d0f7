// Colour-space conversions: pure static members of CImage.
//
// Arithmetic: every named quantity is held in the precision of its function
// (float in RGBtoHLS, double elsewhere). The expression that produces it is
// evaluated in long double (the x87 80-bit type) and rounded once, when it is
// stored. These rules decide several results by one unit, so each step below
// is written as an explicit long double expression stored into its variable.
#include "Image.h"

#include <cmath>
#include <limits>

namespace {

typedef long double Ext;

// Clamps to 0..255 and truncates toward zero.
unsigned int ClampTruncate(double value) {
    if (value < 0) value = 0;
    if (value > 255) value = 255;
    return static_cast<unsigned int>(value);
}

unsigned int Max3(unsigned int a, unsigned int b, unsigned int c) {
    const unsigned int m = a > b ? a : b;
    return m > c ? m : c;
}

unsigned int Min3(unsigned int a, unsigned int b, unsigned int c) {
    const unsigned int m = a < b ? a : b;
    return m < c ? m : c;
}

}  // namespace

BWValue CImage::RGBtoBW(RGBValue rgb) {
    return (rgb.r + rgb.g + rgb.b) / 3;
}

BWValue CImage::HLStoBW(HLSValue hls) {
    return hls.l;
}

BWValue CImage::YUVtoBW(YUVValue yuv) {
    return yuv.y;
}

RGBValue CImage::BWtoRGB(BWValue value) {
    return RGBValue(value, value, value);
}

HLSValue CImage::BWtoHLS(BWValue value) {
    return HLSValue(0, value, 0);
}

YUVValue CImage::BWtoYUV(BWValue value) {
    return RGBtoYUV(RGBValue(value, value, value));
}

HLSValue CImage::RGBtoHLS(RGBValue rgb) {
    // Lightness is the mean, saturation 1 - min/max, hue 256 steps per turn.
    const float kSqrt3 = 1.7320578f;        // as the single-precision constant
    const float kTwoPi = 6.2831855f;

    const unsigned int r = rgb.r;
    const unsigned int g = rgb.g;
    const unsigned int b = rgb.b;

    const float l = static_cast<float>(static_cast<Ext>(r + g + b) / 3);
    float h = 0;
    float s = 0;
    if (!(r == b && r == g)) {
        const float i = static_cast<float>(2 * static_cast<Ext>(r) - b - g);
        const float j = static_cast<float>((static_cast<Ext>(g) - b) * kSqrt3);
        float q;
        if (i == 0) {
            q = j > 0 ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity();
        } else {
            q = static_cast<float>(static_cast<Ext>(j) / i);
        }
        h = static_cast<float>(std::atan(static_cast<Ext>(q)) * 256 / kTwoPi);
        if (i < 0) h = static_cast<float>(static_cast<Ext>(h) + 128);

        const unsigned int max = Max3(r, g, b);
        const unsigned int min = Min3(r, g, b);
        s = static_cast<float>((1 - static_cast<Ext>(min) / max) * 255);
    }
    if (h < 0) h = static_cast<float>(static_cast<Ext>(h) + 256);

    return HLSValue(static_cast<unsigned int>(h), static_cast<unsigned int>(l),
                    static_cast<unsigned int>(s));
}

RGBValue CImage::HLStoRGB(HLSValue value) {
    // HSL double hexcone with 255 hue steps per turn. The hue is taken modulo a
    // full turn, so h = 255 gives the colour of h = 0.
    double h = static_cast<Ext>(value.h % 255) / 255;
    const double s = static_cast<Ext>(value.s) / 255;
    const double l = static_cast<Ext>(value.l) / 255;

    double v;
    if (l <= 0.5) {
        v = static_cast<Ext>(l) * (1 + static_cast<Ext>(s));
    } else {
        v = (static_cast<Ext>(l) + s) - static_cast<Ext>(l) * s;
    }

    double r = 0;
    double g = 0;
    double b = 0;
    if (v > 0) {
        const double m = 2 * static_cast<Ext>(l) - v;
        const double sv = (static_cast<Ext>(v) - m) / v;
        h = 6 * static_cast<Ext>(h);
        const int sextant = static_cast<int>(h);
        const double fract = static_cast<Ext>(h) - sextant;
        const double vsf = static_cast<Ext>(v) * sv * fract;
        const double mid1 = static_cast<Ext>(m) + vsf;
        const double mid2 = static_cast<Ext>(v) - vsf;
        switch (sextant) {
        case 0: r = v; g = mid1; b = m; break;
        case 1: r = mid2; g = v; b = m; break;
        case 2: r = m; g = v; b = mid1; break;
        case 3: r = m; g = mid2; b = v; break;
        case 4: r = mid1; g = m; b = v; break;
        case 5: r = v; g = m; b = mid2; break;
        }
    }

    // A double times 255 is exact in long double: truncate without rounding.
    return RGBValue(static_cast<unsigned int>(static_cast<Ext>(r) * 255),
                    static_cast<unsigned int>(static_cast<Ext>(g) * 255),
                    static_cast<unsigned int>(static_cast<Ext>(b) * 255));
}

YUVValue CImage::RGBtoYUV(RGBValue value) {
    // BT.601 studio-range coefficients rescaled to 0..255 (255/219, 255/224).
    const Ext r = value.r;
    const Ext g = value.g;
    const Ext b = value.b;

    const double y = (static_cast<Ext>(0.257) * r + static_cast<Ext>(0.504) * g +
                      static_cast<Ext>(0.098) * b) * static_cast<Ext>(1.1643835616438356);
    const double u = (static_cast<Ext>(0.439) * r - static_cast<Ext>(0.368) * g -
                      static_cast<Ext>(0.071) * b + 112) * static_cast<Ext>(1.1383928571428572);
    const double v = (static_cast<Ext>(-0.148) * r - static_cast<Ext>(0.291) * g +
                      static_cast<Ext>(0.439) * b + 112) * static_cast<Ext>(1.1383928571428572);

    return YUVValue(ClampTruncate(y), ClampTruncate(u), ClampTruncate(v));
}

RGBValue CImage::YUVtoRGB(YUVValue value) {
    // Back to studio range, then the BT.601 inverse.
    const double yp = static_cast<Ext>(value.y) / 255 * 219 + 16;
    const double up = static_cast<Ext>(value.u) / 255 * 224 + 16;
    const double vp = static_cast<Ext>(value.v) / 255 * 224 + 16;

    const Ext yd = static_cast<Ext>(yp) - 16;
    const Ext ud = static_cast<Ext>(up) - 128;
    const Ext vd = static_cast<Ext>(vp) - 128;

    const double b = static_cast<Ext>(1.164) * yd + static_cast<Ext>(2.018) * vd;
    const double g = static_cast<Ext>(1.164) * yd - static_cast<Ext>(0.813) * ud -
                     static_cast<Ext>(0.391) * vd;
    const double r = static_cast<Ext>(1.164) * yd + static_cast<Ext>(1.596) * ud;

    return RGBValue(ClampTruncate(r), ClampTruncate(g), ClampTruncate(b));
}

YUVValue CImage::HLStoYUV(HLSValue value) {
    return RGBtoYUV(HLStoRGB(value));
}

HLSValue CImage::YUVtoHLS(YUVValue value) {
    return RGBtoHLS(YUVtoRGB(value));
}
