// Private: rows of pixels converted between RGB and HLS or YUV at once, with
// the results of the per-pixel conversions (CImage::RGBtoHLS, HLStoRGB,
// RGBtoYUV, YUVtoRGB).
// Vector kernels (AVX-512, AVX2) run where CurrentIsa() (ImageIsa.h) allows
// them; the scalar loop is the fallback and the reference.
#ifndef IMAGELIB_IMAGE_CONVERT_ROWS_H
#define IMAGELIB_IMAGE_CONVERT_ROWS_H

#include "Image.h"

#include <cstddef>

namespace imagelib_detail {

// n pixels of three component bytes each, a, b, c at src[3k], src[3k + 1],
// src[3k + 2], to the three bytes x, y, z of the converted value, stored at
// out[3k + order[0]], out[3k + order[1]], out[3k + order[2]] (order is a
// permutation of 0, 1, 2). src and out do not overlap.
// RGB (r, g, b) to HLS (h, l, s):
void RGBtoHLSRow(const BYTE* src, size_t n, BYTE* out, const int* order);
// HLS (h, l, s) to RGB (r, g, b):
void HLStoRGBRow(const BYTE* src, size_t n, BYTE* out, const int* order);
// RGB (r, g, b) to YUV (y, u, v), and back (AVX-512 or scalar):
void RGBtoYUVRow(const BYTE* src, size_t n, BYTE* out, const int* order);
void YUVtoRGBRow(const BYTE* src, size_t n, BYTE* out, const int* order);

}  // namespace imagelib_detail

#endif  // IMAGELIB_IMAGE_CONVERT_ROWS_H
