// Point operations: the per-channel RGB threshold, the grey threshold and
// the hue fold of HLS images. Each pixel is read, changed and written back
// at once, column by column, through the typed accessors; byte fast paths
// for the common 8-bit formats live in ImageFilterFast.cpp.
#include "ImageFilterInternal.h"
#include "ImageInternal.h"

using namespace imagelib_detail;

void CImage::ThresholdRGB(RGBValue threshold, RGBValue lowValue, RGBValue highValue) {
    if (FastThresholdRGB(*this, threshold, lowValue, highValue)) return;
    const int width = static_cast<int>(m_width);
    const int height = static_cast<int>(m_height);
    for (int x = 0; x < width; ++x) {
        for (int y = 0; y < height; ++y) {
            RGBValue rgb = GetPixelRGB(x, y);
            rgb.r = rgb.r < threshold.r ? lowValue.r : highValue.r;
            rgb.g = rgb.g < threshold.g ? lowValue.g : highValue.g;
            rgb.b = rgb.b < threshold.b ? lowValue.b : highValue.b;
            SetPixelRGB(x, y, rgb);
        }
    }
}

void CImage::ThresholdBW(BWValue threshold, BWValue lowValue, BWValue highValue) {
    if (FastThresholdBW(*this, threshold, lowValue, highValue)) return;
    const int width = static_cast<int>(m_width);
    const int height = static_cast<int>(m_height);
    for (int x = 0; x < width; ++x) {
        for (int y = 0; y < height; ++y) {
            BWValue v = GetPixelBW(x, y);
            SetPixelBW(x, y, v < threshold ? lowValue : highValue);
        }
    }
}

void CImage::SymmetryH() {
    IMG_REQUIRE(m_format.pixel == PIXEL_HLS);
    if (FastSymmetryH(*this)) return;
    const int width = static_cast<int>(m_width);
    const int height = static_cast<int>(m_height);
    for (int x = 0; x < width; ++x) {
        for (int y = 0; y < height; ++y) {
            HLSValue hls = GetPixelHLS(x, y);
            if (hls.h > 128) hls.h = 256 - hls.h;
            SetPixelHLS(x, y, hls);
        }
    }
}
