#include "BmpAlpha.h"

#include <cstdint>

namespace {

uint32_t U32(const unsigned char* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// A field of w bits to 0..255: up to 8 bits, the code repeated from bit 7
// downward; wider fields keep their top 8 bits.
unsigned Widen(uint32_t code, unsigned w) {
    if (w == 0) return 0;
    if (w > 8) return code >> (w - 8);
    unsigned v = 0;
    for (int at = 8 - static_cast<int>(w); at > -static_cast<int>(w); at -= static_cast<int>(w))
        v |= at >= 0 ? code << at : code >> -at;
    return v & 255;
}

// The alpha mask of the head's bit fields and the mask bytes after the
// header; 0 without one.
uint32_t AlphaMask(const unsigned char* pFile, size_t nBytes, size_t* pMasksAfterHeader) {
    if (nBytes < 70 || pFile[0] != 'B' || pFile[1] != 'M') return 0;
    const uint32_t headerSize = U32(pFile + 14);
    const uint32_t compression = U32(pFile + 30);
    const unsigned bits = pFile[28] | unsigned(pFile[29]) << 8;
    // OS/2 headers (below 40 bytes, or 64) have no bit fields.
    if (headerSize < 40 || headerSize == 64 || (bits != 16 && bits != 32)) return 0;
    // Masks start at offset 54: red, green, blue, then alpha where there is one.
    size_t masksAfterHeader = 0;
    if (compression == 6) masksAfterHeader = headerSize < 52 ? 16 : 0;
    else if (compression == 3) masksAfterHeader = headerSize < 52 ? 12 : 0;
    else return 0;
    if (masksAfterHeader != 16 && headerSize < 56) return 0;
    *pMasksAfterHeader = masksAfterHeader;
    return U32(pFile + 66);
}

}  // namespace

bool HasBmpAlphaMask(const unsigned char* pHead, size_t nBytes) {
    size_t masksAfterHeader = 0;
    return AlphaMask(pHead, nBytes, &masksAfterHeader) != 0;
}

bool ReadBmpAlpha(const unsigned char* pFile, size_t nBytes, std::vector<unsigned char>* pAlpha) {
    pAlpha->clear();
    size_t masksAfterHeader = 0;
    const uint32_t mask = AlphaMask(pFile, nBytes, &masksAfterHeader);
    if (mask == 0) return false;
    const uint32_t headerSize = U32(pFile + 14);
    const unsigned bits = pFile[28] | unsigned(pFile[29]) << 8;
    unsigned shift = 0, width = 0;
    while (((mask >> shift) & 1u) == 0) ++shift;
    for (uint32_t rest = mask >> shift; rest != 0; rest >>= 1) ++width;

    const int32_t w = static_cast<int32_t>(U32(pFile + 18));
    const int32_t h = static_cast<int32_t>(U32(pFile + 22));
    if (w < 0 || h == INT32_MIN) return false;
    const bool bTopDown = h < 0;
    const uint64_t width64 = static_cast<uint64_t>(w), height = static_cast<uint64_t>(bTopDown ? -int64_t(h) : h);
    // Rows at bfOffBits, or right after the masks when it is 0.
    uint64_t offset = U32(pFile + 10);
    if (offset == 0) offset = uint64_t(14) + headerSize + masksAfterHeader;
    const uint64_t stride = (width64 * bits + 31) / 32 * 4;
    const uint64_t bytesPerPixel = bits / 8;
    if (width64 == 0 || height == 0) return false;
    if (offset > nBytes || (height - 1) > (nBytes - offset) / stride ||
        offset + (height - 1) * stride + width64 * bytesPerPixel > nBytes)
        return false;

    pAlpha->resize(static_cast<size_t>(width64 * height));
    for (uint64_t y = 0; y < height; ++y) {
        const uint64_t fileRow = bTopDown ? y : height - 1 - y;
        const unsigned char* src = pFile + offset + fileRow * stride;
        unsigned char* dst = pAlpha->data() + y * width64;
        for (uint64_t x = 0; x < width64; ++x) {
            const unsigned char* p = src + x * bytesPerPixel;
            const uint32_t pixel = bits == 16 ? uint32_t(p[0]) | uint32_t(p[1]) << 8 : U32(p);
            dst[x] = static_cast<unsigned char>(Widen((pixel & mask) >> shift, width));
        }
    }
    return true;
}
