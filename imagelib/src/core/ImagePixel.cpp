// Typed pixel access: read and write one pixel as RGB, HLS, YUV or grey,
// whatever the image's own pixel kind.
//
// Routes: each accessor works natively on its own kind and converts through
// the native accessor of the image's kind otherwise (RGB <-> HLS, RGB <-> YUV,
// HLS <-> YUV through RGB, grey only from and to RGB). Fast paths: 24-bit RGB
// (bytes b, g, r) and 24-bit HLS (bytes s, l, h) move three bytes per pixel;
// the method is evaluated afresh on every call. The general path reads and
// writes the packed value through the format's codec tables (ImageCodec.h),
// which give what GetResult and SetResult give. Every writer returns what the
// matching reader returns right after the write.
#include "Image.h"
#include "codec/ImageCodec.h"
#include "codec/ImageMethod.h"
#include "codec/ImagePackedBits.h"
#include "platform/ImageInternal.h"

using imagelib_detail::ActiveCodec;
using imagelib_detail::Fail;
using imagelib_detail::LoadBigEndian;
using imagelib_detail::PixelCodec;
using imagelib_detail::FastMethod;
using imagelib_detail::StoreBigEndian;

namespace {

// Texts for Fail. The accessors put no return or break after a failing default branch, so they
// count on Fail not returning; otherwise control would run on into the native path with the wrong
// pixel kind.
const char* const kNotCreated = "No se ha creado la imagen";
const char* const kNoToRGB = "No existe la funcion de conversion a RGB";
const char* const kNoToHLS = "No existe la funcion de conversion a HLS";
const char* const kNoToYUV = "No existe la funcion de conversion a YUV";
const char* const kNoToBW = "No existe la funcion de conversion a BW";
// Used when a grey value is written to an HLS or YUV image; reading grey from such an image
// reports kNoToBW instead.
const char* const kNoFromBW = "No existe la funcion de conversion de BW";

// Index of pixel (x, y) in storage order (rows bottom row first). The
// coordinates are inside the image, whose byte count Create checked.
inline size_t PixelIndex(int x, int y, UINT width, UINT height) {
    // The row is widened to size_t before the multiplication, so the product is not limited to the
    // range of UINT. In an image 4 wide and 3 high, (1, 0) has index (3 - 1 - 0) * 4 + 1 = 9 and
    // (1, 2) has index 1. The result counts pixels, so callers scale it to bytes.
    return static_cast<size_t>(height - 1 - static_cast<UINT>(y)) * width + static_cast<UINT>(x);
}

}  // namespace

// Coordinate preconditions of the native RGB and HLS paths. The conditions
// compare signed with unsigned, so the diagnostic text is given explicitly.
#define IMG_REQUIRE_XY(x, y)                                                              \
    do {                                                                                  \
        IMG_REQUIRE_MSG((x) >= 0 && static_cast<UINT>(x) < m_width, "(x >= 0) && (x < m_width)"); \
        IMG_REQUIRE_MSG((y) >= 0 && static_cast<UINT>(y) < m_height, "(y >= 0) && (y < m_height)"); \
    } while (0)

// Handles its own kind below the switch and hands the others to the accessor of the image's kind.
// That accessor finds its native case, so the calls go one level deep. Coordinates are checked
// there for converted pixels and here for native ones.
RGBValue CImage::GetPixelRGB(int x, int y) {
    if (!m_bCreated) Fail(kNotCreated);
    switch (m_format.pixel) {
    case PIXEL_RGB:
        break;
    case PIXEL_HLS:
        return HLStoRGB(GetPixelHLS(x, y));
    case PIXEL_YUV:
        return YUVtoRGB(GetPixelYUV(x, y));
    default:
        Fail(kNoToRGB);
    }

    // Must come before any address is formed: this path reads m_pData directly and does not pass
    // through the checks of GetValue.
    IMG_REQUIRE_XY(x, y);
    if (FastMethod(m_format) == BGR_24_BITS) {
        // A factor of 3 is enough because Create accepts this method only with 24 bits per pixel.
        const BYTE* p = m_pData + PixelIndex(x, y, m_width, m_height) * 3;
        return RGBValue(p[2], p[1], p[0]);
    }
    // The multiplication by bpp comes before the division by 8: at 16 bits per pixel, index 9
    // gives byte 9 * 16 / 8 = 18, and two bytes are loaded.
    const unsigned int value = LoadBigEndian(m_pData + PixelIndex(x, y, m_width, m_height) * m_format.bpp / 8, m_format.bpp / 8);
    // Without an active codec, control falls through to GetResult, which collects the bits under
    // each mask and expands them.
    if (const PixelCodec* codec = ActiveCodec(m_pCodec)) {
        unsigned int c0, c1, c2;
        codec->Read3(value, c0, c1, c2);
        return RGBValue(c0, c1, c2);
    }
    const UINT bpp = m_format.bpp;
    return RGBValue(GetResult(m_format.rgb.r, value, bpp, m_format.rgb.rBits),
                    GetResult(m_format.rgb.g, value, bpp, m_format.rgb.gBits),
                    GetResult(m_format.rgb.b, value, bpp, m_format.rgb.bBits));
}

// Returns the colour as stored, not as passed. For HLS and YUV images the value is converted,
// written by the native setter, and that setter's result is converted back, so losses from both
// the conversion and the narrower fields show in the return value.
RGBValue CImage::SetPixelRGB(int x, int y, RGBValue value) {
    if (!m_bCreated) Fail(kNotCreated);
    switch (m_format.pixel) {
    case PIXEL_RGB:
        break;
    case PIXEL_HLS:
        return HLStoRGB(SetPixelHLS(x, y, RGBtoHLS(value)));
    case PIXEL_YUV:
        return YUVtoRGB(SetPixelYUV(x, y, RGBtoYUV(value)));
    default:
        Fail(kNoToRGB);
    }

    IMG_REQUIRE_XY(x, y);
    if (FastMethod(m_format) == BGR_24_BITS) {
        BYTE* p = m_pData + PixelIndex(x, y, m_width, m_height) * m_format.bpp / 8;
        // Components of 0 to 255 fit their bytes exactly, so value can be returned as it is.
        p[0] = static_cast<BYTE>(value.b);
        p[1] = static_cast<BYTE>(value.g);
        p[2] = static_cast<BYTE>(value.r);
        return value;
    }
    if (const PixelCodec* codec = ActiveCodec(m_pCodec)) {
        // Write3 works on these copies, and the return value is built from them after the store,
        // so that it reflects the stored precision.
        unsigned int c0 = value.r, c1 = value.g, c2 = value.b;
        StoreBigEndian(m_pData + PixelIndex(x, y, m_width, m_height) * m_format.bpp / 8, m_format.bpp / 8,
                       codec->Write3(c0, c1, c2));
        return RGBValue(c0, c1, c2);
    }
    const UINT bpp = m_format.bpp;
    // SetResult takes the component by reference and replaces it with its stored form, which is
    // why value is returned afterwards. With mask 0xF800, 16 bits per pixel and 5 bits, red 200
    // (11001000) keeps its top bits 11001 = 25 and contributes 25 * 2048 = 51200. The parts are
    // joined by OR, so the masks must not overlap; bits outside them are stored as zero.
    const unsigned int packed = SetResult(m_format.rgb.r, value.r, bpp, m_format.rgb.rBits) |
                                SetResult(m_format.rgb.g, value.g, bpp, m_format.rgb.gBits) |
                                SetResult(m_format.rgb.b, value.b, bpp, m_format.rgb.bBits);
    SetValue(packed, static_cast<UINT>(x), static_cast<UINT>(y));
    return value;
}

// Mirrors GetPixelRGB with HLS as the native kind. A YUV pixel takes two conversions because it
// passes through RGB; a grey image fails.
HLSValue CImage::GetPixelHLS(int x, int y) {
    if (!m_bCreated) Fail(kNotCreated);
    switch (m_format.pixel) {
    case PIXEL_HLS:
        break;
    case PIXEL_RGB:
        return RGBtoHLS(GetPixelRGB(x, y));
    case PIXEL_YUV:
        return RGBtoHLS(YUVtoRGB(GetPixelYUV(x, y)));
    default:
        Fail(kNoToHLS);
    }

    IMG_REQUIRE_XY(x, y);
    if (FastMethod(m_format) == HLS_24_BITS) {
        const BYTE* p = m_pData + PixelIndex(x, y, m_width, m_height) * 3;
        return HLSValue(p[2], p[1], p[0]);     // memory order s, l, h
    }
    const unsigned int value = LoadBigEndian(m_pData + PixelIndex(x, y, m_width, m_height) * m_format.bpp / 8, m_format.bpp / 8);
    if (const PixelCodec* codec = ActiveCodec(m_pCodec)) {
        unsigned int c0, c1, c2;
        codec->Read3(value, c0, c1, c2);
        return HLSValue(c0, c1, c2);
    }
    const UINT bpp = m_format.bpp;
    // Results are passed in constructor order h, l, s; where each component lies in the pixel is
    // decided by its mask alone.
    return HLSValue(GetResult(m_format.hls.h, value, bpp, m_format.hls.hBits),
                    GetResult(m_format.hls.l, value, bpp, m_format.hls.lBits),
                    GetResult(m_format.hls.s, value, bpp, m_format.hls.sBits));
}

// Like SetPixelRGB, returns what was stored, converted back to HLS. On images of another kind the
// result can differ from value even when the fields are wide enough, because the conversions work
// on integers.
HLSValue CImage::SetPixelHLS(int x, int y, HLSValue value) {
    if (!m_bCreated) Fail(kNotCreated);
    switch (m_format.pixel) {
    case PIXEL_HLS:
        break;
    case PIXEL_RGB:
        return RGBtoHLS(SetPixelRGB(x, y, HLStoRGB(value)));
    case PIXEL_YUV:
        // Read from the inside out: HLS to RGB to YUV, store, then the stored YUV back through RGB
        // to HLS.
        return RGBtoHLS(YUVtoRGB(SetPixelYUV(x, y, RGBtoYUV(HLStoRGB(value)))));
    default:
        Fail(kNoToHLS);
    }

    IMG_REQUIRE_XY(x, y);
    if (FastMethod(m_format) == HLS_24_BITS) {
        BYTE* p = m_pData + PixelIndex(x, y, m_width, m_height) * m_format.bpp / 8;
        // Lowest address first: s, l, h, the order GetPixelHLS reads back.
        p[0] = static_cast<BYTE>(value.s);
        p[1] = static_cast<BYTE>(value.l);
        p[2] = static_cast<BYTE>(value.h);
        return value;
    }
    if (const PixelCodec* codec = ActiveCodec(m_pCodec)) {
        unsigned int c0 = value.h, c1 = value.l, c2 = value.s;
        StoreBigEndian(m_pData + PixelIndex(x, y, m_width, m_height) * m_format.bpp / 8, m_format.bpp / 8,
                       codec->Write3(c0, c1, c2));
        return HLSValue(c0, c1, c2);
    }
    const UINT bpp = m_format.bpp;
    // Each SetResult call changes only its own component of value, so the order in which the three
    // are evaluated does not matter.
    const unsigned int packed = SetResult(m_format.hls.h, value.h, bpp, m_format.hls.hBits) |
                                SetResult(m_format.hls.l, value.l, bpp, m_format.hls.lBits) |
                                SetResult(m_format.hls.s, value.s, bpp, m_format.hls.sBits);
    SetValue(packed, static_cast<UINT>(x), static_cast<UINT>(y));
    return value;
}

// Has no byte path of its own: a native pixel is loaded by GetValue, which also checks the
// coordinates, and is then split by the codec or by the masks.
YUVValue CImage::GetPixelYUV(int x, int y) {
    if (!m_bCreated) Fail(kNotCreated);
    switch (m_format.pixel) {
    case PIXEL_YUV:
        break;
    case PIXEL_RGB:
        return RGBtoYUV(GetPixelRGB(x, y));
    case PIXEL_HLS:
        return RGBtoYUV(HLStoRGB(GetPixelHLS(x, y)));
    default:
        Fail(kNoToYUV);
    }

    // Negative coordinates wrap to large unsigned ones and fail GetValue's checks.
    const unsigned int value = GetValue(static_cast<UINT>(x), static_cast<UINT>(y));
    if (const PixelCodec* codec = ActiveCodec(m_pCodec)) {
        unsigned int c0, c1, c2;
        codec->Read3(value, c0, c1, c2);
        return YUVValue(c0, c1, c2);
    }
    const UINT bpp = m_format.bpp;
    return YUVValue(GetResult(m_format.yuv.y, value, bpp, m_format.yuv.yBits),
                    GetResult(m_format.yuv.u, value, bpp, m_format.yuv.uBits),
                    GetResult(m_format.yuv.v, value, bpp, m_format.yuv.vBits));
}

// The native path leaves the coordinate check to SetValue, which makes it before storing. Packing
// touches only local copies, so a bad coordinate leaves the image unchanged.
YUVValue CImage::SetPixelYUV(int x, int y, YUVValue value) {
    if (!m_bCreated) Fail(kNotCreated);
    switch (m_format.pixel) {
    case PIXEL_YUV:
        break;
    case PIXEL_RGB:
        return RGBtoYUV(SetPixelRGB(x, y, YUVtoRGB(value)));
    case PIXEL_HLS:
        return RGBtoYUV(HLStoRGB(SetPixelHLS(x, y, RGBtoHLS(YUVtoRGB(value)))));
    default:
        Fail(kNoToYUV);
    }

    if (const PixelCodec* codec = ActiveCodec(m_pCodec)) {
        // Order y, u, v, the same in which GetPixelYUV takes the channels from Read3.
        unsigned int c[3] = {value.y, value.u, value.v};
        SetValue(codec->Write(c), static_cast<UINT>(x), static_cast<UINT>(y));
        return YUVValue(c[0], c[1], c[2]);
    }
    const UINT bpp = m_format.bpp;
    const unsigned int packed = SetResult(m_format.yuv.y, value.y, bpp, m_format.yuv.yBits) |
                                SetResult(m_format.yuv.u, value.u, bpp, m_format.yuv.uBits) |
                                SetResult(m_format.yuv.v, value.v, bpp, m_format.yuv.vBits);
    SetValue(packed, static_cast<UINT>(x), static_cast<UINT>(y));
    return value;
}

// Grey can be read from BW and RGB images alone; HLS and YUV images fail instead of going through
// RGB.
BWValue CImage::GetPixelBW(int x, int y) {
    if (!m_bCreated) Fail(kNotCreated);
    switch (m_format.pixel) {
    case PIXEL_BW:
        break;
    case PIXEL_RGB:
        return RGBtoBW(GetPixelRGB(x, y));
    default:
        Fail(kNoToBW);
    }

    const unsigned int value = GetValue(static_cast<UINT>(x), static_cast<UINT>(y));
    if (const PixelCodec* codec = ActiveCodec(m_pCodec)) {
        unsigned int c;
        // Read gets the address of a single variable, so the codec of a BW image must have exactly
        // one channel; more would be written past c.
        codec->Read(value, &c);
        return c;
    }
    return GetResult(m_format.bw.bw, value, m_format.bpp, m_format.bw.bwBits);
}

// On an RGB image the grey goes into all three components, and the stored colour is reduced to
// grey again for the return value. With fields of unequal width the three may be stored slightly
// differently, so the result need not equal value.
BWValue CImage::SetPixelBW(int x, int y, BWValue value) {
    if (!m_bCreated) Fail(kNotCreated);
    switch (m_format.pixel) {
    case PIXEL_BW:
        break;
    case PIXEL_RGB:
        return RGBtoBW(SetPixelRGB(x, y, RGBValue(value, value, value)));
    default:
        Fail(kNoFromBW);
    }

    if (const PixelCodec* codec = ActiveCodec(m_pCodec)) {
        // Write may adjust value to its stored form. The parameter is a copy, so the caller sees
        // the adjusted grey only through the return value.
        SetValue(codec->Write(&value), static_cast<UINT>(x), static_cast<UINT>(y));
        return value;
    }
    // Here too value is updated by reference before it is returned; a single mask needs no
    // joining.
    const unsigned int packed = SetResult(m_format.bw.bw, value, m_format.bpp, m_format.bw.bwBits);
    SetValue(packed, static_cast<UINT>(x), static_cast<UINT>(y));
    return value;
}
