// The per-channel RGB threshold on packed pixels: runs of bits compared and
// selected in lanes of the pixel's width, whole bytes compared and selected
// byte by byte (the kernels: ImagePackedThreshold_simd.cpp). Also the byte
// paths of the point operations on 24-bit RGB and HLS, 8-bit grey and
// component rows.
#include "ops/ImagePackedThreshold.h"

#include "ops/ImageFilterInternal.h"
#include "platform/ImageInternal.h"
#include "platform/ImagePool.h"

#include <cstring>
#include <vector>

namespace imagelib_detail {

namespace {

// The first code of channel c whose component is at least t; the number of
// codes when none is. The components of a run of bits are code * mult >>
// rshift (checked against the tables when the codec is built), which never
// decreases, so a binary search finds it.
std::uint32_t FirstCodeReaching(const PixelCodec& codec, unsigned int c, std::uint32_t codes, unsigned int t) {
    std::uint32_t lo = 0, hi = codes;
    while (lo < hi) {
        const std::uint32_t mid = lo + (hi - lo) / 2;
        if (codec.Component(c, mid) >= t) hi = mid;
        else lo = mid + 1;
    }
    return lo;
}

// byte < threshold as byte <= atMost: a threshold of 0 takes the high value
// for every byte, one above 255 the low. Values keep their low 8 bits.
void ByteThreshold(unsigned int threshold, unsigned int lowValue, unsigned int highValue, BYTE* atMost, BYTE* low,
                   BYTE* high) {
    const BYTE lo = static_cast<BYTE>(lowValue), hi = static_cast<BYTE>(highValue);
    *atMost = threshold == 0 ? 0 : static_cast<BYTE>(threshold > 256 ? 255 : threshold - 1);
    *low = threshold == 0 ? hi : lo;
    *high = threshold > 255 ? lo : hi;
}

}  // namespace

bool MakePackedThreshold(const PixelCodec& codec, const unsigned int* threshold, const unsigned int* lowValue,
                         const unsigned int* highValue, PackedThreshold* out) {
    if (!codec.RowsExact() || codec.Channels() != 3) return false;
    PackedThreshold& t = *out;
    std::memset(&t, 0, sizeof(t));
    t.pixelBytes = static_cast<unsigned int>(codec.PixelBytes());
    if (const unsigned int* pos = codec.BytePositions()) {
        // A byte no channel holds becomes 0 (low and high both 0).
        t.fields = false;
        for (unsigned int c = 0; c < 3; ++c) {
            const unsigned int k = pos[c];
            ByteThreshold(threshold[c], lowValue[c], highValue[c], &t.atMost[k], &t.lowByte[k], &t.highByte[k]);
        }
        return true;
    }
    const PixelCodecField* f = codec.Fields();
    if (f == nullptr) return false;
    t.fields = true;
    for (unsigned int c = 0; c < 3; ++c) {
        const std::uint32_t codes = f[c].mask + 1;
        const std::uint32_t first = FirstCodeReaching(codec, c, codes, threshold[c]);
        const std::uint32_t lo = codec.PackBits(c, lowValue[c]), hi = codec.PackBits(c, highValue[c]);
        t.mask[c] = f[c].mask << f[c].shift;
        if (first == 0 || first == codes) {
            // Every code reaches the threshold, or none does: one value for
            // all (below 0 selects high).
            t.below[c] = 0;
            t.low[c] = t.high[c] = first == 0 ? hi : lo;
        } else {
            t.below[c] = first << f[c].shift;
            t.low[c] = lo;
            t.high[c] = hi;
        }
    }
    return true;
}

bool PackedThresholdRGB(CImage& image, RGBValue threshold, RGBValue lowValue, RGBValue highValue) {
    if (!FilterFastPathsOn() || image.GetFormat().pixel != PIXEL_RGB ||
        CImage::GetMethod(image.GetFormat()) == BGR_24_BITS)
        return false;
    const PixelCodec* codec = RowCodecFor(image);
    if (codec == nullptr) return false;
    const unsigned int th[3] = {threshold.r, threshold.g, threshold.b};
    const unsigned int lo[3] = {lowValue.r, lowValue.g, lowValue.b};
    const unsigned int hi[3] = {highValue.r, highValue.g, highValue.b};
    PackedThreshold t;
    if (!MakePackedThreshold(*codec, th, lo, hi, &t)) return false;
    BYTE* data = image.GetData();
    const size_t rowBytes = static_cast<size_t>(image.GetWidth()) * codec->PixelBytes();
    ParallelFor(image.GetHeight(), ItemsPerTask(rowBytes), [&](size_t r0, size_t r1) {
        ThresholdPacked(t, data + r0 * rowBytes, (r1 - r0) * image.GetWidth());
    });
    return true;
}

// ---------------------------------------------------------------------------
// Point operations. On these formats no pixel access can fail, so the order
// of the visit does not show and the bytes are rewritten in memory order.
// ---------------------------------------------------------------------------

namespace {

// A two-level threshold over n bytes whose threshold, low and high values
// repeat with a period of P bytes (3 for the channels of 24-bit RGB, 1 for
// grey).
template <unsigned int P>
void ThresholdPeriodic(BYTE* p, size_t n, const unsigned int* threshold, const unsigned int* lowValue,
                       const unsigned int* highValue) {
    BYTE at[P], lo[P], hi[P];
    for (unsigned int k = 0; k < P; ++k) ByteThreshold(threshold[k], lowValue[k], highValue[k], &at[k], &lo[k], &hi[k]);
    ThresholdBytes(p, n, P, at, lo, hi);
}

}  // namespace

namespace {

// op(p, pixels) over the pixel bytes of image (bpp bytes per pixel) in runs
// of whole rows, over the worker pool.
template <class Op>
void ForEachRowRun(CImage& image, size_t bpp, Op op) {
    BYTE* data = image.GetData();
    const size_t width = image.GetWidth();
    if (width == 0 || image.GetHeight() == 0) return;      // no pixel: nothing to visit
    ParallelFor(image.GetHeight(), ItemsPerTask(width * bpp), [&](size_t r0, size_t r1) {
        op(data + r0 * width * bpp, (r1 - r0) * width);
    });
}

}  // namespace

namespace {

// The codec of an image the point operations run on as component rows.
const PixelCodec* PointCodec(const CImage& image) {
    return FilterFastPathsOn() ? RowCodecFor(image) : nullptr;
}

inline void PutComponents(HLSValue v, BYTE* p) {
    p[0] = static_cast<BYTE>(v.h);
    p[1] = static_cast<BYTE>(v.l);
    p[2] = static_cast<BYTE>(v.s);
}
inline void PutComponents(YUVValue v, BYTE* p) {
    p[0] = static_cast<BYTE>(v.y);
    p[1] = static_cast<BYTE>(v.u);
    p[2] = static_cast<BYTE>(v.v);
}

// ThresholdRGB of an HLS or YUV image: each pixel read as RGB as the typed
// accessors convert it (a row at a time), thresholded, written back through
// fromRGB.
template <class FromRGB>
void ThresholdConverted(CImage& image, const PixelCodec& codec, RGBValue t, RGBValue lo, RGBValue hi,
                        FromRGB fromRGB) {
    // Each channel becomes its low or its high value: eight colours in all,
    // converted back once each. Index bits: r 4, g 2, b 1 set for high.
    BYTE back[8][3];
    for (int k = 0; k < 8; ++k) {
        const RGBValue rgb((k & 4) ? hi.r : lo.r, (k & 2) ? hi.g : lo.g, (k & 1) ? hi.b : lo.b);
        PutComponents(fromRGB(rgb), back[k]);   // packing keeps the low 8 bits
    }
    const unsigned int kind = image.GetFormat().pixel;
    ForEachComponentRow(image, codec, [&](BYTE* p, size_t pixels) {
        std::vector<BYTE> rgbs(pixels * 3);
        ConvertComponents(kind, PIXEL_RGB, p, pixels, rgbs.data());
        const BYTE* rgb = rgbs.data();
        for (size_t i = 0; i < pixels; ++i, p += 3, rgb += 3) {
            const int k = (rgb[0] < t.r ? 0 : 4) | (rgb[1] < t.g ? 0 : 2) | (rgb[2] < t.b ? 0 : 1);
            p[0] = back[k][0];
            p[1] = back[k][1];
            p[2] = back[k][2];
        }
    });
}

}  // namespace

bool FastThresholdRGB(CImage& image, RGBValue threshold, RGBValue lowValue, RGBValue highValue) {
    if (image.GetFormat().pixel != PIXEL_RGB || ByteStride(image) != 3) {
        const PixelCodec* codec = PointCodec(image);
        if (codec == nullptr) return false;
        switch (image.GetFormat().pixel) {
        case PIXEL_RGB: {
            // Components in r, g, b order.
            const unsigned int t[3] = {threshold.r, threshold.g, threshold.b};
            const unsigned int lo[3] = {lowValue.r, lowValue.g, lowValue.b};
            const unsigned int hi[3] = {highValue.r, highValue.g, highValue.b};
            ForEachComponentRow(image, *codec, [&](BYTE* p, size_t pixels) { ThresholdPeriodic<3>(p, pixels * 3, t, lo, hi); });
            return true;
        }
        case PIXEL_HLS:
            ThresholdConverted(image, *codec, threshold, lowValue, highValue, CImage::RGBtoHLS);
            return true;
        case PIXEL_YUV:
            ThresholdConverted(image, *codec, threshold, lowValue, highValue, CImage::RGBtoYUV);
            return true;
        default:
            return false;       // grey: the RGB reading throws at the first pixel
        }
    }
    // Memory order of a pixel: b, g, r.
    const unsigned int t[3] = {threshold.b, threshold.g, threshold.r};
    const unsigned int lo[3] = {lowValue.b, lowValue.g, lowValue.r};
    const unsigned int hi[3] = {highValue.b, highValue.g, highValue.r};
    ForEachRowRun(image, 3, [&](BYTE* p, size_t pixels) { ThresholdPeriodic<3>(p, pixels * 3, t, lo, hi); });
    return true;
}

bool FastThresholdBW(CImage& image, BWValue threshold, BWValue lowValue, BWValue highValue) {
    const size_t stride = ByteStride(image);
    if (stride == 0) {
        const PixelCodec* codec = PointCodec(image);
        if (codec == nullptr) return false;
        const BYTE low = static_cast<BYTE>(lowValue);
        const BYTE high = static_cast<BYTE>(highValue);
        switch (image.GetFormat().pixel) {
        case PIXEL_BW:
            ForEachComponentRow(image, *codec, [&](BYTE* p, size_t pixels) {
                ThresholdPeriodic<1>(p, pixels, &threshold, &lowValue, &highValue);
            });
            return true;
        case PIXEL_RGB:
            ForEachComponentRow(image, *codec, [&](BYTE* p, size_t pixels) {
                for (size_t i = 0; i < pixels; ++i, p += 3) {
                    const unsigned int grey = (static_cast<unsigned int>(p[0]) + p[1] + p[2]) / 3;
                    p[0] = p[1] = p[2] = grey < threshold ? low : high;
                }
            });
            return true;
        default:
            return false;       // HLS, YUV: the grey reading throws at the first pixel
        }
    }
    if (image.GetFormat().pixel == PIXEL_HLS) return false;
    if (stride == 1) {
        ForEachRowRun(image, 1, [&](BYTE* p, size_t pixels) {
            ThresholdPeriodic<1>(p, pixels, &threshold, &lowValue, &highValue);
        });
        return true;
    }
    // 24-bit RGB: the grey reading is the truncated mean of the three bytes,
    // and the grey result is written to all three.
    const BYTE low = static_cast<BYTE>(lowValue);
    const BYTE high = static_cast<BYTE>(highValue);
    ForEachRowRun(image, 3, [&](BYTE* p, size_t pixels) {
        for (size_t i = 0; i < pixels; ++i, p += 3) {
            const unsigned int grey = (static_cast<unsigned int>(p[0]) + p[1] + p[2]) / 3;
            const BYTE v = grey < threshold ? low : high;
            p[0] = v;
            p[1] = v;
            p[2] = v;
        }
    });
    return true;
}

bool FastSymmetryH(CImage& image) {
    if (image.GetFormat().pixel != PIXEL_HLS) return false;
    if (ByteStride(image) != 3) {
        const PixelCodec* codec = PointCodec(image);
        if (codec == nullptr) return false;
        // Components h, l, s.
        ForEachComponentRow(image, *codec, [](BYTE* p, size_t pixels) {
            for (size_t i = 0; i < pixels; ++i, p += 3)
                if (*p > 128) *p = static_cast<BYTE>(256 - *p);
        });
        return true;
    }
    // 24-bit HLS pixels are the bytes s, l, h.
    ForEachRowRun(image, 3, [](BYTE* p, size_t pixels) {
        p += 2;
        for (size_t i = 0; i < pixels; ++i, p += 3)
            if (*p > 128) *p = static_cast<BYTE>(256 - *p);
    });
    return true;
}

}  // namespace imagelib_detail
