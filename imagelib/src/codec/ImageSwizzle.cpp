// BGR <-> RGB byte swap of 24-bit pixels (ImageSwizzle.h): the literal
// byte loop. The vector version is codec/ImageSwizzle_simd.cpp.
#include "codec/ImageSwizzle.h"

#include <cstddef>

namespace imagelib_detail {

void SwizzleBGRtoRGBScalar(const unsigned char* src, unsigned char* dst, size_t nPixels) {
    for (size_t i = 0; i < nPixels; ++i, src += 3, dst += 3) {
        dst[0] = src[2];
        dst[1] = src[1];
        dst[2] = src[0];
    }
}

}  // namespace imagelib_detail
