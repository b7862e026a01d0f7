// Private interface of the reader of every common BMP variant
// (ImageBmpAny.cpp): LoadAnyBMP and LoadAnyBMPMemory parse a whole file into
// an AnyBmpLayout, checking every bound first, then decode it. Tests and the
// fuzz target call the two steps directly.
#ifndef IMAGELIB_IMAGE_BMP_ANY_H
#define IMAGELIB_IMAGE_BMP_ANY_H

#include "Image.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace imagelib_detail {

enum class AnyBmpEncoding {
    kIndexed,       // 1, 4, 8 bits through the palette
    kDirect24,      // b, g, r bytes
    kDirect32,      // b, g, r bytes and an ignored fourth
    kBitFields,     // 16 or 32-bit little-endian words split by masks
    kRle8,
    kRle4
};

// One colour channel of a bit-field pixel: (pixel & mask) >> shift is a code
// of width bits (holes in a mask are kept as bits of the code).
struct AnyBmpChannel {
    DWORD mask;
    unsigned shift;
    unsigned width;
};

// A parsed file. Offsets are from the start of the file; every byte that
// decoding reads has been checked to lie inside it.
struct AnyBmpLayout {
    UINT width;
    UINT height;
    bool bTopDown;              // first stored row is the picture's top row
    unsigned nBits;             // bits per pixel
    AnyBmpEncoding encoding;
    AnyBmpChannel channels[3];  // red, green, blue (kBitFields)
    BYTE palette[256][3];       // b, g, r; entries the file lacks repeat entry 0 (or are black)
    size_t pixelOffset;         // first byte of the rows or of the compressed stream
    size_t stride;              // bytes from one stored row to the next (uncompressed)
};

// Parses the file pFile[0, nBytes): headers (OS/2 12 to 64 bytes, Windows 40
// to 124 and longer), palette, masks, and the bounds of the rows; a
// compressed stream is run through once without writing. True when the
// file decodes; otherwise false with the reason in words in *pWhy.
bool ParseAnyBmp(const BYTE* pFile, size_t nBytes, AnyBmpLayout* pLayout, std::string* pWhy);

// ParseAnyBmp on the first nHead bytes of a file of nFile bytes: the same
// refusals, with the bounds checked against nFile. nHead must hold the
// headers, masks and palette (14 + biSize + 16 + 1024 bytes, or the whole
// file). A compressed stream is not run through unless nHead is nFile, so an
// RLE file accepted from its head alone may still be refused by ParseAnyBmp.
bool ParseAnyBmpHead(const BYTE* pHead, size_t nHead, uint64_t nFile, AnyBmpLayout* pLayout, std::string* pWhy);

// One stored row of an uncompressed file at src into width * 3 bytes of
// s_formatRGB storage at dst.
void DecodeAnyBmpRow(const BYTE* src, const AnyBmpLayout& layout, BYTE* dst);

// Decodes a file that ParseAnyBmp accepted, with that layout, into pOut:
// width * height * 3 bytes of s_formatRGB storage (b, g, r, bottom row first).
void DecodeAnyBmp(const BYTE* pFile, size_t nBytes, const AnyBmpLayout& layout, BYTE* pOut);

// A compressed image may not have more pixels than this many per byte of
// its stream: a few bytes of runs and skips cannot claim a huge allocation.
const uint64_t kRlePixelsPerByte = 1024;

}  // namespace imagelib_detail

#endif  // IMAGELIB_IMAGE_BMP_ANY_H
