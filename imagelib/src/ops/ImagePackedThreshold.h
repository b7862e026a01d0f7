// Private: the per-channel RGB threshold computed on packed pixels, for
// formats whose channels are runs of bits or whole bytes. A channel's
// component never decreases with its code, so it lies below a threshold
// exactly when the code lies below the first code that reaches it; each
// pixel becomes the OR of SetResult's bits for the low or the high value,
// chosen per channel, without unpacking pixels to components. Bits no mask
// selects become 0, as the component rows' packing leaves them.
#ifndef IMAGELIB_IMAGE_PACKED_THRESHOLD_H
#define IMAGELIB_IMAGE_PACKED_THRESHOLD_H

#include "Image.h"
#include "codec/ImageCodec.h"

#include <cstddef>
#include <cstdint>

namespace imagelib_detail {

struct PackedThreshold {
    unsigned int pixelBytes;
    // Runs of bits: channel c's bits become (value & mask[c]) < below[c] ?
    // low[c] : high[c], value read big-endian from the pixel's bytes.
    bool fields;
    std::uint32_t mask[3], below[3], low[3], high[3];
    // Whole bytes: byte k of a pixel becomes byte <= atMost[k] ? low : high.
    BYTE atMost[4], lowByte[4], highByte[4];
};

// The threshold of every channel of codec's format (r, g, b order), false
// when its rows are neither runs of bits nor byte permutations of 3 channels.
bool MakePackedThreshold(const PixelCodec& codec, const unsigned int* threshold, const unsigned int* lowValue,
                         const unsigned int* highValue, PackedThreshold* out);

// n packed pixels thresholded in place (ImagePackedThreshold_simd.cpp).
void ThresholdPacked(const PackedThreshold& p, BYTE* pixels, size_t n);

// n bytes thresholded in place, byte i against entry i % period (1, 3 or 4)
// of the tables: byte <= atMost ? low : high (ImagePackedThreshold_simd.cpp).
void ThresholdBytes(BYTE* p, size_t n, unsigned int period, const BYTE* atMost, const BYTE* low, const BYTE* high);

// ThresholdRGB on an RGB image of such a format; false, touching nothing,
// for any other image or when the codec paths are off.
bool PackedThresholdRGB(CImage& image, RGBValue threshold, RGBValue lowValue, RGBValue highValue);

}  // namespace imagelib_detail

#endif  // IMAGELIB_IMAGE_PACKED_THRESHOLD_H
