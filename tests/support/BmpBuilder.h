// Builds the bytes of BMP files for the reader's tests and the fuzz seeds:
// every depth the format has (1, 4, 8, 16, 24, 32 and others), palettes,
// row padding, biSizeImage, bfOffBits, information headers longer than 40
// bytes and files shorter or longer than their bfSize. Fields left at -1
// take the value that a well-formed file has.
#ifndef TESTS_SUPPORT_BMPBUILDER_H
#define TESTS_SUPPORT_BMPBUILDER_H

#include <Image.h>

#include <cstdint>
#include <string>
#include <vector>

struct BmpRecipe {
    int32_t width = 0;
    int32_t height = 0;
    uint16_t bitCount = 24;
    uint32_t compression = 0;
    uint32_t infoSize = 40;                 // biSize; bytes past the 40 are zero
    std::vector<RGBValue> palette;          // written as b, g, r, 0 after the header
    int64_t clrUsed = -1;                   // biClrUsed; -1: palette.size()
    // Pixels of the picture, top row (y = 0) first, width per row: palette
    // indexes for 1 to 16 bits, 0xRRGGBB for 24 and 32 bits.
    std::vector<uint32_t> pixels;
    int64_t rowPadding = -1;                // bytes after each row; -1: up to 4 bytes
    bool lastRowPadded = true;              // false: the last row ends the file's rows
    int64_t sizeImage = -1;                 // biSizeImage; -1: bytes of the rows as written
    uint32_t gap = 0;                       // bytes between palette and rows
    uint32_t trailing = 0;                  // bytes after the rows, inside bfSize
    int64_t offBits = -1;                   // bfOffBits; -1: where the rows start
    int64_t fileSize = -1;                  // bfSize; -1: the file's length
    uint16_t type = 0x4D42;                 // bfType
    uint8_t fill = 0;                       // padding, unused low bits, 32-bit fourth byte
};

// The whole file, file header first.
std::vector<BYTE> BuildBmp(const BmpRecipe& recipe);

// The bytes of a pixel row of recipe (pixels only, no padding).
size_t BmpRowBytes(const BmpRecipe& recipe);

// The colour that pixel (x, y) of recipe stands for: through the palette for
// indexed depths (a 4-bit nibble modulo biClrUsed).
RGBValue BmpPixelColour(const BmpRecipe& recipe, int x, int y);

// The file from offset 14 on, what LoadBMPMemory takes.
std::vector<BYTE> BmpBody(const std::vector<BYTE>& file);

// Whole-file helpers.
bool WriteFileBytes(const std::string& path, const std::vector<BYTE>& bytes);
std::vector<BYTE> ReadFileBytes(const std::string& path);

#endif
