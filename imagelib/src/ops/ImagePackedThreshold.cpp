// The per-channel RGB threshold on packed pixels: runs of bits compared and
// selected in lanes of the pixel's width, whole bytes compared and selected
// byte by byte. The loops are plain C++ for the vectoriser, built once per
// instruction-set level and chosen at run time. Also the byte paths of the
// point operations on 24-bit RGB and HLS, 8-bit grey and component rows.
#include "ops/ImagePackedThreshold.h"

#include "codec/ImagePackedBits.h"
#include "ops/ImageFilterInternal.h"
#include "platform/ImageInternal.h"
#include "platform/ImageIsa.h"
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

#if defined(__GNUC__)
#define IMAGELIB_PT_INLINE inline __attribute__((always_inline))
#else
#define IMAGELIB_PT_INLINE inline
#endif

// Lanes of T: the pixel's own width (a 3-byte pixel in 32 bits).
template <unsigned int B, class T>
IMAGELIB_PT_INLINE void FieldsLoop(const PackedThreshold& t, BYTE* __restrict p, size_t n) {
    const T m0 = static_cast<T>(t.mask[0]), m1 = static_cast<T>(t.mask[1]), m2 = static_cast<T>(t.mask[2]);
    const T b0 = static_cast<T>(t.below[0]), b1 = static_cast<T>(t.below[1]), b2 = static_cast<T>(t.below[2]);
    const T l0 = static_cast<T>(t.low[0]), l1 = static_cast<T>(t.low[1]), l2 = static_cast<T>(t.low[2]);
    const T h0 = static_cast<T>(t.high[0]), h1 = static_cast<T>(t.high[1]), h2 = static_cast<T>(t.high[2]);
    const T d0 = static_cast<T>(l0 ^ h0), d1 = static_cast<T>(l1 ^ h1), d2 = static_cast<T>(l2 ^ h2);
    for (size_t i = 0; i < n; ++i) {
        const T v = static_cast<T>(LoadBigEndian<B>(p + B * i));
        // high ^ ((low ^ high) & all ones when below): no branch on the data.
        const T out = static_cast<T>((h0 ^ (d0 & -static_cast<T>((v & m0) < b0))) |
                                     (h1 ^ (d1 & -static_cast<T>((v & m1) < b1))) |
                                     (h2 ^ (d2 & -static_cast<T>((v & m2) < b2))));
        StoreBigEndian<B>(p + B * i, out);
    }
}

// Bytes whose threshold repeats every P bytes, in blocks of 192 (a whole
// number of pixels and of 64-byte vectors).
template <unsigned int P>
IMAGELIB_PT_INLINE void BytesLoop(const PackedThreshold& t, BYTE* __restrict p, size_t n) {
    const size_t kBlock = 192;
    static_assert(kBlock % P == 0, "block must hold whole pixels");
    BYTE at[kBlock], lo[kBlock], hi[kBlock];
    for (size_t k = 0; k < kBlock; ++k) {
        at[k] = t.atMost[k % P];
        lo[k] = t.lowByte[k % P];
        hi[k] = t.highByte[k % P];
    }
    const size_t bytes = n * P;
    size_t i = 0;
    for (; i + kBlock <= bytes; i += kBlock)
        for (size_t k = 0; k < kBlock; ++k) p[i + k] = p[i + k] <= at[k] ? lo[k] : hi[k];
    for (size_t k = 0; i < bytes; ++i, ++k) p[i] = p[i] <= at[k] ? lo[k] : hi[k];
}

IMAGELIB_PT_INLINE void Kernel(const PackedThreshold& t, BYTE* p, size_t n) {
    if (!t.fields) {
        if (t.pixelBytes == 3) BytesLoop<3>(t, p, n);
        else BytesLoop<4>(t, p, n);
        return;
    }
    switch (t.pixelBytes) {
    case 1: FieldsLoop<1, std::uint8_t>(t, p, n); break;
    case 2: FieldsLoop<2, std::uint16_t>(t, p, n); break;
    case 3: FieldsLoop<3, std::uint32_t>(t, p, n); break;
    default: FieldsLoop<4, std::uint32_t>(t, p, n); break;
    }
}

void KernelBase(const PackedThreshold& t, BYTE* p, size_t n) { Kernel(t, p, n); }

#if defined(__x86_64__) && defined(__GNUC__)
#define IMAGELIB_PT_WIDE 1
__attribute__((target("ssse3,sse4.1"))) void KernelSse41(const PackedThreshold& t, BYTE* p, size_t n) {
    Kernel(t, p, n);
}
__attribute__((target("avx2"))) void KernelAvx2(const PackedThreshold& t, BYTE* p, size_t n) { Kernel(t, p, n); }
__attribute__((target("avx512f,avx512bw,avx512vl,prefer-vector-width=512"))) void KernelAvx512(
    const PackedThreshold& t, BYTE* p, size_t n) {
    Kernel(t, p, n);
}
#endif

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
            // byte < threshold is byte <= threshold - 1; a threshold of 0
            // takes the high value for every byte, one above 255 the low.
            const unsigned int th = threshold[c];
            const BYTE lo = static_cast<BYTE>(lowValue[c]), hi = static_cast<BYTE>(highValue[c]);
            t.atMost[k] = th == 0 ? 0 : static_cast<BYTE>(th > 256 ? 255 : th - 1);
            t.lowByte[k] = th == 0 ? hi : lo;
            t.highByte[k] = th > 255 ? lo : hi;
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

void ThresholdPacked(const PackedThreshold& t, BYTE* pixels, size_t n) {
#ifdef IMAGELIB_PT_WIDE
    const int isa = CurrentIsa();
    if (isa >= kIsaAvx512) return KernelAvx512(t, pixels, n);
    if (isa >= kIsaAvx2) return KernelAvx2(t, pixels, n);
    if (isa >= kIsaSse41) return KernelSse41(t, pixels, n);
#endif
    KernelBase(t, pixels, n);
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

// A two-level threshold over bytes whose threshold, low and high values
// repeat with a period of P bytes (3 for the channels of 24-bit RGB, 1 for
// grey). Thresholds above 255 are held as 256: every byte lies below them.
// The stored byte is the low 8 bits of the chosen value, as the typed
// writers store it. Blocks of 48 bytes (a multiple of both periods) let the
// vectoriser compare and select whole vectors.
template <int P>
IMAGELIB_INLINE void ThresholdBytes(BYTE* __restrict p, size_t n, const unsigned int* threshold,
                                    const unsigned int* lowValue, const unsigned int* highValue) {
    const size_t kBlock = 48;
    static_assert(kBlock % P == 0, "block must hold whole pixels");
    std::uint16_t t[kBlock];
    BYTE lo[kBlock], hi[kBlock];
    for (size_t k = 0; k < kBlock; ++k) {
        t[k] = static_cast<std::uint16_t>(threshold[k % P] > 256 ? 256 : threshold[k % P]);
        lo[k] = static_cast<BYTE>(lowValue[k % P]);
        hi[k] = static_cast<BYTE>(highValue[k % P]);
    }
    size_t i = 0;
    for (; i + kBlock <= n; i += kBlock)
        for (size_t k = 0; k < kBlock; ++k) p[i + k] = p[i + k] < t[k] ? lo[k] : hi[k];
    for (size_t k = 0; i < n; ++i, ++k) p[i] = p[i] < t[k] ? lo[k] : hi[k];
}

IMAGELIB_MULTIVERSION void ThresholdBytes3(BYTE* p, size_t n, const unsigned int* threshold,
                                           const unsigned int* lowValue, const unsigned int* highValue) {
    ThresholdBytes<3>(p, n, threshold, lowValue, highValue);
}

IMAGELIB_MULTIVERSION void ThresholdBytes1(BYTE* p, size_t n, const unsigned int* threshold,
                                           const unsigned int* lowValue, const unsigned int* highValue) {
    ThresholdBytes<1>(p, n, threshold, lowValue, highValue);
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
            ForEachComponentRow(image, *codec, [&](BYTE* p, size_t pixels) { ThresholdBytes3(p, pixels * 3, t, lo, hi); });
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
    ForEachRowRun(image, 3, [&](BYTE* p, size_t pixels) { ThresholdBytes3(p, pixels * 3, t, lo, hi); });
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
                ThresholdBytes1(p, pixels, &threshold, &lowValue, &highValue);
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
            ThresholdBytes1(p, pixels, &threshold, &lowValue, &highValue);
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
