// Private: the byte swap of 24-bit pixels between b, g, r and r, g, b order,
// used by the texture export's byte path and the codec's RGB component rows.
#ifndef IMAGELIB_IMAGE_SWIZZLE_H
#define IMAGELIB_IMAGE_SWIZZLE_H

#include <cstddef>

namespace imagelib_detail {

// dst[3i], dst[3i+1], dst[3i+2] = src[3i+2], src[3i+1], src[3i] for i < nPixels.
// The buffers must not overlap. Runs at the SIMD target in use (platform/ImageSimd.h).
void SwizzleBGRtoRGB(const unsigned char* src, unsigned char* dst, size_t nPixels);

// The same for part of a larger output of nTotalBytes: the store kind
// (cached or streaming) follows the whole output's size, so the parts of one
// export split over threads store as the whole would.
void SwizzleBGRtoRGBPart(const unsigned char* src, unsigned char* dst, size_t nPixels, size_t nTotalBytes);

// The plain byte-by-byte version, the reference for the vector ones.
void SwizzleBGRtoRGBScalar(const unsigned char* src, unsigned char* dst, size_t nPixels);

}  // namespace imagelib_detail

#endif  // IMAGELIB_IMAGE_SWIZZLE_H
