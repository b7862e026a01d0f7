// Private to the drawing code: the three-byte pattern fill behind Clear's
// byte path (ops/ImageDrawFill_simd.cpp), exposed so tests can drive both
// store kinds at any alignment and SIMD target.
#ifndef IMAGELIB_IMAGE_DRAW_H
#define IMAGELIB_IMAGE_DRAW_H

#include "platform/ImageTuning.h"

#include <cstddef>

namespace imagelib_detail {


// Writes b0, b1, b2, b0, b1, b2, ... over nBytes bytes; the last repetition
// is cut short when nBytes is not a multiple of 3. bStreaming selects
// non-temporal stores; the bytes written are the same either way.
void FillPattern3(unsigned char* pDst, size_t nBytes, unsigned char b0, unsigned char b1,
                  unsigned char b2, bool bStreaming);

}  // namespace imagelib_detail

#endif  // IMAGELIB_IMAGE_DRAW_H
