// The literal rows of RGB <-> HLS and RGB <-> YUV conversions: the per-pixel
// conversions one pixel at a time, with their tables looked up once a row.
// The vector rows (ImageConvertRows_simd.cpp) are tested against these
// results.
#include "convert/ImageConvertRows.h"

#include "convert/ImageConvertExact.h"
#include "convert/ImageConvertTables.h"

#include <cstdint>

namespace imagelib_detail {

namespace {

inline void Put(BYTE* out, const int* order, std::uint32_t xyz) {
    out[order[0]] = static_cast<BYTE>(xyz);
    out[order[1]] = static_cast<BYTE>(xyz >> 8);
    out[order[2]] = static_cast<BYTE>(xyz >> 16);
}

inline std::uint32_t HLStoRGBOne(const HLSTables& t, const BYTE* hls) {
    const std::uint32_t rgb = HLStoRGBBytes(t, hls[0], hls[1], hls[2]);
    if (rgb != kHLSTakeExact) return rgb;
    const RGBValue e = HLStoRGBExact(HLSValue(hls[0], hls[1], hls[2]));
    return e.r | e.g << 8 | e.b << 16;
}

}  // namespace

void RGBtoHLSRowLiteral(const BYTE* src, size_t n, BYTE* out, const int* order) {
    if (n == 0) return;
    const HueTables& t = HueTablesGet();
    for (size_t k = 0; k < n; ++k, src += 3, out += 3) Put(out, order, RGBtoHLSBytes(t, src[0], src[1], src[2]));
}

void HLStoRGBRowLiteral(const BYTE* src, size_t n, BYTE* out, const int* order) {
    if (n == 0) return;
    const HLSTables& t = HLSTablesGet();
    for (size_t k = 0; k < n; ++k, src += 3, out += 3) Put(out, order, HLStoRGBOne(t, src));
}

void RGBtoYUVRowLiteral(const BYTE* src, size_t n, BYTE* out, const int* order) {
    for (size_t k = 0; k < n; ++k, src += 3, out += 3) {
        const YUVValue v = CImage::RGBtoYUV(RGBValue(src[0], src[1], src[2]));
        Put(out, order, v.y | v.u << 8 | v.v << 16);
    }
}

void YUVtoRGBRowLiteral(const BYTE* src, size_t n, BYTE* out, const int* order) {
    for (size_t k = 0; k < n; ++k, src += 3, out += 3) {
        const RGBValue v = CImage::YUVtoRGB(YUVValue(src[0], src[1], src[2]));
        Put(out, order, v.r | v.g << 8 | v.b << 16);
    }
}

}  // namespace imagelib_detail
