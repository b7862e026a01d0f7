// Formats and pixel helpers for the filter tests.
#ifndef TESTS_SUPPORT_FILTERTESTSUPPORT_H
#define TESTS_SUPPORT_FILTERTESTSUPPORT_H

#include "TestFormats.h"

#include <Image.h>

#include <array>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace filter_test {

// Three 8-bit channels, y in the high byte.
inline pixelFormat YUVFormat() { return test_formats::YuvHigh24(); }

// The formats with a byte fast path, and ones of the same kinds without.
inline pixelFormat Rgb24() { return CImage::s_formatRGB; }
inline pixelFormat Rgb32() { return test_formats::Rgb(0xFF0000, 0xFF00, 0xFF, 32); }
inline pixelFormat Hls24() { return test_formats::Hls24(); }
inline pixelFormat HlsGeneral() { return test_formats::Hls(0xFF, 0xFF00, 0xFF0000, 24); }
inline pixelFormat Grey8() { return test_formats::Grey8(); }
inline pixelFormat Grey16() { return test_formats::Grey(0xFF00, 8, 16); }

struct NamedFormat {
    const char* name;
    pixelFormat format;
};

// Every kind the kernel filters work on, with and without a fast path.
inline std::vector<NamedFormat> FilterFormats() {
    return {{"Rgb24", Rgb24()},   {"Rgb32", Rgb32()}, {"Hls24", Hls24()},
            {"HlsGeneral", HlsGeneral()}, {"Grey8", Grey8()}, {"Grey16", Grey16()}};
}

// All channels of a pixel, in the value type's order (grey repeated).
inline std::array<unsigned int, 3> Channels(CImage& image, int x, int y) {
    switch (image.GetFormat().pixel) {
    case PIXEL_RGB: { RGBValue v = image.GetPixelRGB(x, y); return {v.r, v.g, v.b}; }
    case PIXEL_HLS: { HLSValue v = image.GetPixelHLS(x, y); return {v.h, v.l, v.s}; }
    case PIXEL_YUV: { YUVValue v = image.GetPixelYUV(x, y); return {v.y, v.u, v.v}; }
    default: { BWValue v = image.GetPixelBW(x, y); return {v, v, v}; }
    }
}

// Every channel of a pixel set to v, through the image's own kind.
inline void Put(CImage& image, int x, int y, unsigned int v) {
    switch (image.GetFormat().pixel) {
    case PIXEL_RGB: image.SetPixelRGB(x, y, RGBValue(v, v, v)); break;
    case PIXEL_HLS: image.SetPixelHLS(x, y, HLSValue(v, v, v)); break;
    case PIXEL_YUV: image.SetPixelYUV(x, y, YUVValue(v, v, v)); break;
    default: image.SetPixelBW(x, y, v); break;
    }
}

// Random bytes over the whole storage.
inline void FillRandom(CImage& image, std::mt19937& rng) {
    std::uniform_int_distribution<int> byte(0, 255);
    BYTE* p = image.GetData();
    for (size_t i = 0; i < image.GetDataSize(); ++i) p[i] = static_cast<BYTE>(byte(rng));
}

// Random channel values written through the image's own kind, so that bits
// no mask covers stay 0 and bytes can be compared after a filter.
inline void FillRandomPixels(CImage& image, std::mt19937& rng) {
    std::uniform_int_distribution<unsigned int> c(0, 255);
    const int width = static_cast<int>(image.GetWidth());
    const int height = static_cast<int>(image.GetHeight());
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const unsigned int a = c(rng), b = c(rng), d = c(rng);
            switch (image.GetFormat().pixel) {
            case PIXEL_RGB: image.SetPixelRGB(x, y, RGBValue(a, b, d)); break;
            case PIXEL_HLS: image.SetPixelHLS(x, y, HLSValue(a, b, d)); break;
            case PIXEL_YUV: image.SetPixelYUV(x, y, YUVValue(a, b, d)); break;
            default: image.SetPixelBW(x, y, a); break;
            }
        }
    }
}

inline std::vector<BYTE> Bytes(const CImage& image) {
    return std::vector<BYTE>(image.GetData(), image.GetData() + image.GetDataSize());
}

}  // namespace filter_test

#endif
