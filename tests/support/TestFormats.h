// Pixel formats for tests: three 8-bit channels or one grey channel, with the
// masks given. Widths follow the masks' bit counts.
#ifndef TESTS_SUPPORT_TESTFORMATS_H
#define TESTS_SUPPORT_TESTFORMATS_H

#include <Image.h>

#include <bitset>

namespace test_formats {

inline unsigned int Bits(unsigned int mask) { return static_cast<unsigned int>(std::bitset<32>(mask).count()); }

inline pixelFormat Rgb(unsigned int r, unsigned int g, unsigned int b, unsigned int bpp) {
    pixelFormat f = {};
    f.bpp = bpp;
    f.pixel = PIXEL_RGB;
    f.rgb = {r, g, b, Bits(r), Bits(g), Bits(b)};
    return f;
}

// 16-bit 5-6-5: r 0xF800, g 0x07E0, b 0x1F.
inline pixelFormat Rgb565() { return Rgb(0xF800, 0x07E0, 0x1F, 16); }

// Arguments in HLSValue order (h, l, s); the format's view keeps h, s, l.
inline pixelFormat Hls(unsigned int h, unsigned int l, unsigned int s, unsigned int bpp) {
    pixelFormat f = {};
    f.bpp = bpp;
    f.pixel = PIXEL_HLS;
    f.hls = {h, s, l, Bits(h), Bits(s), Bits(l)};
    return f;
}

// The HLS_24_BITS masks: h 0xFF0000, l 0xFF00, s 0xFF.
inline pixelFormat Hls24() { return Hls(0xFF0000, 0xFF00, 0xFF, 24); }

inline pixelFormat Yuv(unsigned int y, unsigned int u, unsigned int v, unsigned int bpp) {
    pixelFormat f = {};
    f.bpp = bpp;
    f.pixel = PIXEL_YUV;
    f.yuv = {y, u, v, Bits(y), Bits(u), Bits(v)};
    return f;
}

// Three 8-bit channels, y in the low byte.
inline pixelFormat Yuv24() { return Yuv(0xFF, 0xFF00, 0xFF0000, 24); }

// Three 8-bit channels, y in the high byte.
inline pixelFormat YuvHigh24() { return Yuv(0xFF0000, 0xFF00, 0xFF, 24); }

inline pixelFormat Grey(unsigned int mask, unsigned int bits, unsigned int bpp) {
    pixelFormat f = {};
    f.bpp = bpp;
    f.pixel = PIXEL_BW;
    f.bw = {mask, bits};
    return f;
}

inline pixelFormat Grey8() { return Grey(0xFF, 8, 8); }

}  // namespace test_formats

#endif
