// Private: the codec's wide packing kernels, component bytes to packed
// pixels. With AVX-512 (F, BW, VL, VBMI) byte permutations gather the
// components in the pixels' own byte lanes, and each kernel packs all n
// pixels, its last step through masked loads and stores that touch only the
// bytes given. Callers check CurrentIsa() for the kernels' level first.
#ifndef IMAGELIB_IMAGE_CODEC_PACK_H
#define IMAGELIB_IMAGE_CODEC_PACK_H

#include "codec/ImageCodec.h"

#include <cstddef>

#if defined(__x86_64__) && defined(__GNUC__)
#define IMAGELIB_CODEC_PACK_AVX512 1

namespace imagelib_detail {

// Fields rows (PixelCodecField's arithmetic) of b-byte pixels with nc
// channels (1 or 3), as PackFields stores them: bits no field selects are 0.
void PackFieldsAvx512(const PixelCodecField* f, unsigned int b, unsigned int nc, const BYTE* src, size_t n,
                      BYTE* dst);

// Byte-permutation rows: three components to b-byte pixels (3 or 4), channel
// c on byte bytePos[c] in memory order, the byte no channel holds 0.
void PackBytesAvx512(const unsigned int* bytePos, unsigned int b, const BYTE* src, size_t n, BYTE* dst);

// The same rows with AVX2 (and fields of 1- and 2-byte pixels with SSSE3),
// while whole steps stay inside both buffers; these return the pixels done,
// for the caller to finish the rest.
size_t PackFieldsAvx2(const PixelCodecField* f, unsigned int b, unsigned int nc, const BYTE* src, size_t n,
                      BYTE* dst);
size_t PackFields16Ssse3(const PixelCodecField* f, unsigned int b, unsigned int nc, const BYTE* src, size_t n,
                         BYTE* dst);
size_t PackBytesAvx2(const unsigned int* bytePos, unsigned int b, const BYTE* src, size_t n, BYTE* dst);

}  // namespace imagelib_detail

#endif

#endif  // IMAGELIB_IMAGE_CODEC_PACK_H
