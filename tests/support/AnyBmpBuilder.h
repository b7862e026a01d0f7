// Builds BMP files of the variants the any-BMP reader takes, byte by byte:
// every header size (OS/2 12 to 64 bytes, Windows 40 to 124), compression
// codes, bit-field masks, palettes of 3- or 4-byte entries and pixel data
// given as stored (rows or a compressed stream). Used by the tests and the
// fuzz seeds; the reference decoders in the interop tests read the same files.
#ifndef TESTS_SUPPORT_ANYBMPBUILDER_H
#define TESTS_SUPPORT_ANYBMPBUILDER_H

#include <Image.h>

#include <cstdint>
#include <vector>

struct AnyBmpRecipe {
    uint32_t headerSize = 40;               // 12: 16-bit sizes, 3-byte palette entries
    int32_t width = 0;
    int32_t height = 0;                     // negative: top-down rows
    uint16_t bitCount = 24;
    uint32_t compression = 0;
    std::vector<uint32_t> masks;            // after a 40-byte header, else inside it from byte 40
    std::vector<RGBValue> palette;
    int64_t clrUsed = -1;                   // -1: palette.size() (not written in 12-byte headers)
    std::vector<BYTE> data;                 // rows or stream, as stored
    int64_t offBits = -1;                   // -1: where data starts
    int64_t fileSize = -1;                  // -1: the file's length
};

std::vector<BYTE> BuildAnyBmp(const AnyBmpRecipe& recipe);

// Stored rows of codes (stored order: first row first, width codes each) at
// bits per pixel, each padded to 4 bytes. Codes are palette indexes below
// 16 bits and little-endian words from 16 bits on (24 bits: 0xRRGGBB as
// b, g, r).
std::vector<BYTE> PackBmpRows(const std::vector<uint32_t>& codes, int width, int height, int bits);

#endif
