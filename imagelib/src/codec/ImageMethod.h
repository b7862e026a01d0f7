// The fast-path test of a pixel format, inline so that the typed pixel
// accessors can evaluate it on every call at the cost of a few compares.
#ifndef IMAGELIB_IMAGE_METHOD_H
#define IMAGELIB_IMAGE_METHOD_H

#include "Image.h"

#include <cstring>

namespace imagelib_detail {

// The pixel kind as a number. A format filled from outside may hold a value
// outside t_pixel; reading the bits as unsigned keeps testing it well defined.
inline unsigned int PixelKind(const pixelFormat& format) {
    static_assert(sizeof(unsigned int) == sizeof(format.pixel), "t_pixel is one word");
    unsigned int kind = 0;
    std::memcpy(&kind, &format.pixel, sizeof(kind));
    return kind;
}

// Only masks are compared, and for grey the width; bpp is not looked at.
inline t_method FastMethod(const pixelFormat& format) {
    switch (PixelKind(format)) {
    case PIXEL_RGB:
        if (format.rgb.r == 0xFF && format.rgb.g == 0xFF00 && format.rgb.b == 0xFF0000) return BGR_24_BITS;
        break;
    case PIXEL_HLS:
        if (format.hls.h == 0xFF0000 && format.hls.l == 0xFF00 && format.hls.s == 0xFF) return HLS_24_BITS;
        break;
    case PIXEL_BW:
        if (format.bw.bw == 0xFF && format.bw.bwBits == 8) return GRAY_8_BITS;
        if (format.bw.bw == 0xFFFF && format.bw.bwBits == 16) return GRAY_16_BITS;
        break;
    default:
        break;
    }
    return NO_FAST_METHOD;
}

}  // namespace imagelib_detail

#endif  // IMAGELIB_IMAGE_METHOD_H
