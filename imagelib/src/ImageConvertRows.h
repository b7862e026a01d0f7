// Private: rows of pixels converted between RGB and HLS at once, with the
// results of the per-pixel conversions (CImage::RGBtoHLS, CImage::HLStoRGB).
// Vector kernels (AVX-512, AVX2) are chosen at first use by what the processor
// has; the scalar loop is the fallback and the reference.
#ifndef IMAGELIB_IMAGE_CONVERT_ROWS_H
#define IMAGELIB_IMAGE_CONVERT_ROWS_H

#include "Image.h"

#include <atomic>
#include <cstddef>

namespace imagelib_detail {

// Instruction levels of the row kernels, lowest first.
enum ConvertRowsLevel { kConvertScalar = 0, kConvertAVX2 = 1, kConvertAVX512 = 2 };

// The highest level the kernels may use; tests lower it to run each level.
extern std::atomic<int> g_convertRowsCap;

// The level the kernels run at: what the processor has, at most the cap.
int ConvertRowsLevelInUse();

// n pixels of three component bytes each, a, b, c at src[3k], src[3k + 1],
// src[3k + 2], to the three bytes x, y, z of the converted value, stored at
// out[3k + order[0]], out[3k + order[1]], out[3k + order[2]] (order is a
// permutation of 0, 1, 2). src and out do not overlap.
// RGB (r, g, b) to HLS (h, l, s):
void RGBtoHLSRow(const BYTE* src, size_t n, BYTE* out, const int* order);
// HLS (h, l, s) to RGB (r, g, b):
void HLStoRGBRow(const BYTE* src, size_t n, BYTE* out, const int* order);

}  // namespace imagelib_detail

#endif  // IMAGELIB_IMAGE_CONVERT_ROWS_H
