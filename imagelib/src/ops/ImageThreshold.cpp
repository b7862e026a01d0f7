// Point operations: the per-channel RGB threshold, the grey threshold and
// the hue fold of HLS images. Each pixel is read, changed and written back
// at once through the typed accessors; byte fast paths for the common 8-bit
// formats live in ImagePackedThreshold.cpp. Pixels do not depend on each
// other, so rows are split over the worker pool. Pixel access fails for every
// pixel alike (an image not created, a conversion the format lacks), that
// is at the first pixel, before anything is written, in any visiting order.
#include "ops/ImageFilterInternal.h"
#include "ops/ImagePackedThreshold.h"
#include "platform/ImageInternal.h"
#include "platform/ImagePool.h"

using namespace imagelib_detail;

namespace {

// op(x, y) for every pixel in memory order (storage row r holds picture row
// height - 1 - r), rows in parallel.
template <class Op>
void ForEachPixel(UINT width, UINT height, Op op) {
    if (width == 0 || height == 0) return;        // no pixel: nothing to visit
    ParallelFor(height, ItemsPerTask(static_cast<size_t>(width) * kPixelAccessBytes),
                [&](size_t r0, size_t r1) {
                    for (size_t r = r0; r < r1; ++r) {
                        const int y = static_cast<int>(height - 1 - r);
                        for (UINT x = 0; x < width; ++x) op(static_cast<int>(x), y);
                    }
                });
}

}  // namespace

void CImage::ThresholdRGB(RGBValue threshold, RGBValue lowValue, RGBValue highValue) {
    if (PackedThresholdRGB(*this, threshold, lowValue, highValue)) return;
    if (FastThresholdRGB(*this, threshold, lowValue, highValue)) return;
    ForEachPixel(m_width, m_height, [&](int x, int y) {
        RGBValue rgb = GetPixelRGB(x, y);
        rgb.r = rgb.r < threshold.r ? lowValue.r : highValue.r;
        rgb.g = rgb.g < threshold.g ? lowValue.g : highValue.g;
        rgb.b = rgb.b < threshold.b ? lowValue.b : highValue.b;
        SetPixelRGB(x, y, rgb);
    });
}

void CImage::ThresholdBW(BWValue threshold, BWValue lowValue, BWValue highValue) {
    if (FastThresholdBW(*this, threshold, lowValue, highValue)) return;
    ForEachPixel(m_width, m_height, [&](int x, int y) {
        const BWValue v = GetPixelBW(x, y);
        SetPixelBW(x, y, v < threshold ? lowValue : highValue);
    });
}

void CImage::SymmetryH() {
    IMG_REQUIRE(m_format.pixel == PIXEL_HLS);
    if (FastSymmetryH(*this)) return;
    ForEachPixel(m_width, m_height, [&](int x, int y) {
        HLSValue hls = GetPixelHLS(x, y);
        if (hls.h > 128) hls.h = 256 - hls.h;
        SetPixelHLS(x, y, hls);
    });
}
