// Private: rows of pixels converted between RGB and HLS or YUV at once, with
// the results of the per-pixel conversions (CImage::RGBtoHLS, HLStoRGB,
// RGBtoYUV, YUVtoRGB).
// The rows run at the SIMD target of platform/ImageSimd.h
// (ImageConvertRows_simd.cpp); the literal rows (ImageConvertRows.cpp) call
// the per-pixel conversions one pixel at a time.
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
// RGB (r, g, b) to YUV (y, u, v), and back:
void RGBtoYUVRow(const BYTE* src, size_t n, BYTE* out, const int* order);
void YUVtoRGBRow(const BYTE* src, size_t n, BYTE* out, const int* order);

// The same, one per-pixel conversion after another.
void RGBtoHLSRowLiteral(const BYTE* src, size_t n, BYTE* out, const int* order);
void HLStoRGBRowLiteral(const BYTE* src, size_t n, BYTE* out, const int* order);
void RGBtoYUVRowLiteral(const BYTE* src, size_t n, BYTE* out, const int* order);
void YUVtoRGBRowLiteral(const BYTE* src, size_t n, BYTE* out, const int* order);

}  // namespace imagelib_detail

#endif  // IMAGELIB_IMAGE_CONVERT_ROWS_H
