// Private: the colour conversions computed literally in extended precision,
// one step at a time. The fast conversions of ImageConvert.cpp derive their
// tables from these, fall back on them near a truncation boundary, and are
// tested against them on every input.
#ifndef IMAGELIB_IMAGE_CONVERT_EXACT_H
#define IMAGELIB_IMAGE_CONVERT_EXACT_H

#include "Image.h"

namespace imagelib_detail {

HLSValue RGBtoHLSExact(RGBValue rgb);
RGBValue HLStoRGBExact(HLSValue value);
YUVValue RGBtoYUVExact(RGBValue value);
RGBValue YUVtoRGBExact(YUVValue value);

// The hue of RGBtoHLS from its float quotient q = j / i and the sign of i
// (the arctangent, its scaling, the half turn for i < 0, the wrap into range
// and the truncation): the integer hue, 0..255.
unsigned int HueFromQuotientExact(float q, bool iNegative);

// HLStoRGB's per-hue quantities for a hue code already taken modulo 255:
// the six-fold hue's integer part and its fraction.
void HueSextantExact(unsigned int hue, int* sextant, double* fract);

// A code of 0..255 divided by 255, held in double: HLStoRGB's h, l and s.
double UnitExact(unsigned int code);

// HLStoRGB's per-(l, s) quantities, each held in double: v, m = 2l - v and
// sv = (v - m) / v (sv only when v > 0). From the codes, or from l and s.
void LightSatExact(unsigned int light, unsigned int sat, double* v, double* m, double* sv);
void LightSatFromUnitsExact(double l, double s, double* v, double* m, double* sv);

// HLStoRGB's mixed channels: vsf = v sv fract, mid1 = m + vsf, mid2 = v - vsf.
void MixExact(double v, double m, double sv, double fract, double* mid1, double* mid2);

// YUVtoRGB's differences from the neutral points, exact in long double:
// y' - 16, u' - 128 and v' - 128 for a code of 0..255.
long double LumaOffsetExact(unsigned int y);
long double ChromaOffsetExact(unsigned int c);

// The channel value x (a double) times 255, truncated toward zero.
unsigned int Times255Exact(double x);

}  // namespace imagelib_detail

#endif  // IMAGELIB_IMAGE_CONVERT_EXACT_H
