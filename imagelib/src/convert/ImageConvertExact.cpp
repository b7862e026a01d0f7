// The colour conversions computed literally, step by step.
//
// Arithmetic: every named quantity is held in the precision of its function
// (float in RGBtoHLS, double elsewhere). The expression that produces it is
// evaluated in long double (the x87 80-bit type) and rounded once, when it is
// stored. These rules decide several results by one unit, so each step below
// is written as an explicit long double expression stored into its variable.
#include "convert/ImageConvertExact.h"

#include <cmath>
#include <limits>

namespace imagelib_detail {

namespace {

typedef long double Ext;

const float kSqrt3 = 1.7320578f;        // as the single-precision constant
const float kTwoPi = 6.2831855f;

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

unsigned int HueFromQuotientExact(float q, bool iNegative) {
    float h = static_cast<float>(std::atan(static_cast<Ext>(q)) * 256 / kTwoPi);
    if (iNegative) h = static_cast<float>(static_cast<Ext>(h) + 128);
    if (h < 0) h = static_cast<float>(static_cast<Ext>(h) + 256);
    return static_cast<unsigned int>(h);
}

HLSValue RGBtoHLSExact(RGBValue rgb) {
    // Lightness is the mean, saturation 1 - min/max, hue 256 steps per turn.
    const unsigned int r = rgb.r;
    const unsigned int g = rgb.g;
    const unsigned int b = rgb.b;

    const float l = static_cast<float>(static_cast<Ext>(r + g + b) / 3);
    unsigned int h = 0;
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
        h = HueFromQuotientExact(q, i < 0);

        const unsigned int max = Max3(r, g, b);
        const unsigned int min = Min3(r, g, b);
        s = static_cast<float>((1 - static_cast<Ext>(min) / max) * 255);
    }
    return HLSValue(h, static_cast<unsigned int>(l), static_cast<unsigned int>(s));
}

void HueSextantExact(unsigned int hue, int* sextant, double* fract) {
    double h = UnitExact(hue);
    h = 6 * static_cast<Ext>(h);
    *sextant = static_cast<int>(h);
    *fract = static_cast<Ext>(h) - *sextant;
}

double UnitExact(unsigned int code) {
    return static_cast<Ext>(code) / 255;
}

void LightSatExact(unsigned int light, unsigned int sat, double* v, double* m, double* sv) {
    LightSatFromUnitsExact(UnitExact(light), UnitExact(sat), v, m, sv);
}

void LightSatFromUnitsExact(double l, double s, double* v, double* m, double* sv) {
    if (l <= 0.5) {
        *v = static_cast<Ext>(l) * (1 + static_cast<Ext>(s));
    } else {
        *v = (static_cast<Ext>(l) + s) - static_cast<Ext>(l) * s;
    }
    *m = 2 * static_cast<Ext>(l) - *v;
    *sv = *v > 0 ? static_cast<double>((static_cast<Ext>(*v) - *m) / *v) : 0.0;
}

void MixExact(double v, double m, double sv, double fract, double* mid1, double* mid2) {
    const double vsf = static_cast<Ext>(v) * sv * fract;
    *mid1 = static_cast<Ext>(m) + vsf;
    *mid2 = static_cast<Ext>(v) - vsf;
}

unsigned int Times255Exact(double x) {
    // A double times 255 is exact in long double: truncate without rounding.
    return static_cast<unsigned int>(static_cast<Ext>(x) * 255);
}

RGBValue HLStoRGBExact(HLSValue value) {
    // HSL double hexcone with 255 hue steps per turn. The hue is taken modulo a
    // full turn, so h = 255 gives the colour of h = 0.
    double v;
    double m;
    double sv;
    LightSatExact(value.l, value.s, &v, &m, &sv);

    double r = 0;
    double g = 0;
    double b = 0;
    if (v > 0) {
        int sextant;
        double fract;
        HueSextantExact(value.h % 255, &sextant, &fract);
        double mid1;
        double mid2;
        MixExact(v, m, sv, fract, &mid1, &mid2);
        switch (sextant) {
        case 0: r = v; g = mid1; b = m; break;
        case 1: r = mid2; g = v; b = m; break;
        case 2: r = m; g = v; b = mid1; break;
        case 3: r = m; g = mid2; b = v; break;
        case 4: r = mid1; g = m; b = v; break;
        case 5: r = v; g = m; b = mid2; break;
        }
    }
    return RGBValue(Times255Exact(r), Times255Exact(g), Times255Exact(b));
}

YUVValue RGBtoYUVExact(RGBValue value) {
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

long double LumaOffsetExact(unsigned int y) {
    const double yp = static_cast<Ext>(y) / 255 * 219 + 16;
    return static_cast<Ext>(yp) - 16;
}

long double ChromaOffsetExact(unsigned int c) {
    const double cp = static_cast<Ext>(c) / 255 * 224 + 16;
    return static_cast<Ext>(cp) - 128;
}

RGBValue YUVtoRGBExact(YUVValue value) {
    // Back to studio range, then the BT.601 inverse.
    const Ext yd = LumaOffsetExact(value.y);
    const Ext ud = ChromaOffsetExact(value.u);
    const Ext vd = ChromaOffsetExact(value.v);

    const double b = static_cast<Ext>(1.164) * yd + static_cast<Ext>(2.018) * vd;
    const double g = static_cast<Ext>(1.164) * yd - static_cast<Ext>(0.813) * ud -
                     static_cast<Ext>(0.391) * vd;
    const double r = static_cast<Ext>(1.164) * yd + static_cast<Ext>(1.596) * ud;

    return RGBValue(ClampTruncate(r), ClampTruncate(g), ClampTruncate(b));
}

}  // namespace imagelib_detail
