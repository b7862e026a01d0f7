// The alpha of a BMP file's pixels, which the library's reader drops: bit
// fields (16 or 32 bits) with an alpha mask, after a 40-byte header with
// compression 6 or inside a header of 56 bytes or more.
#ifndef TOOLS_IMAGETOOL_BMPALPHA_H
#define TOOLS_IMAGETOOL_BMPALPHA_H

#include <cstddef>
#include <vector>

// Alpha 0..255 of each pixel, top row first, width per row; an alpha field
// of w bits is widened as the colour fields are (bit replication up to 8
// bits, the top 8 bits of wider ones). False, with *pAlpha empty, for a file
// without an alpha mask or whose rows the bytes do not hold.
bool ReadBmpAlpha(const unsigned char* pFile, size_t nBytes, std::vector<unsigned char>* pAlpha);

// Whether a file's head (its first 70 bytes at least) declares an alpha
// mask, which ReadBmpAlpha would read.
bool HasBmpAlphaMask(const unsigned char* pHead, size_t nBytes);

#endif
