/*
 * Turns a recipe into the bytes of a BMP file and answers what a reader should find in it: row
 * size and pixel colours. BuildBmp packs the pixel rows first, then writes the information header,
 * the file header and the palette, because the default size fields need the length of the finished
 * rows. Recipe values go into the header unchecked, so a header can contradict the bytes that
 * follow it. The functions share no state; the helpers append to the vector they are given.
 */
#include "BmpBuilder.h"

#include <fstream>
#include <iterator>

namespace {

// Low byte first through shifts, whatever the host's byte order; bits above 16 are dropped. 0x4D42
// becomes 42 4D.
void Put16(std::vector<BYTE>& out, uint32_t v) {
    out.push_back(static_cast<BYTE>(v));
    out.push_back(static_cast<BYTE>(v >> 8));
}

void Put32(std::vector<BYTE>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<BYTE>(v >> (8 * i)));
}

// How one pixel value becomes bytes, per depth: packed depths (below 8 bits)
// fill bytes from their top bit; wider ones are little-endian bytes, the
// 24-bit colour stored b, g, r.
void PutPixels(std::vector<BYTE>& row, const BmpRecipe& recipe, const uint32_t* pixels) {
    const unsigned bits = recipe.bitCount;
    if (bits < 8) {
        uint32_t acc = 0;
        unsigned used = 0;
        for (int x = 0; x < recipe.width; ++x) {
            acc = (acc << bits) | (pixels[x] & ((1u << bits) - 1));
            used += bits;
            // A packed depth must divide 8 (1, 2 or 4), so that the count lands exactly on 8.
            if (used == 8) {
                row.push_back(static_cast<BYTE>(acc));
                acc = 0;
                used = 0;
            }
        }
        if (used > 0) {
            // Unused low bits of the last byte carry the fill pattern.
            const uint32_t unused = 8 - used;
            // Three 4-bit pixels 1, 2, 3 with fill 0xFF give 0x12, then 0x3F.
            row.push_back(static_cast<BYTE>((acc << unused) | (recipe.fill & ((1u << unused) - 1))));
        }
        return;
    }
    for (int x = 0; x < recipe.width; ++x) {
        const uint32_t v = pixels[x];
        if (bits == 24 || bits == 32) {
            row.push_back(static_cast<BYTE>(v));            // blue
            row.push_back(static_cast<BYTE>(v >> 8));       // green
            row.push_back(static_cast<BYTE>(v >> 16));      // red
            // The pixel's own top byte is not written; fill takes its place.
            if (bits == 32) row.push_back(recipe.fill);
        } else {
            for (unsigned k = 0; k < bits / 8; ++k) row.push_back(static_cast<BYTE>(v >> (8 * k)));
        }
    }
}

}  // namespace

// Rounds up to whole bytes: 3 pixels of 4 bits are 12 bits, so 2 bytes.
size_t BmpRowBytes(const BmpRecipe& recipe) {
    return (static_cast<size_t>(recipe.width) * recipe.bitCount + 7) / 8;
}

RGBValue BmpPixelColour(const BmpRecipe& recipe, int x, int y) {
    // Needs a non-empty pixels and x, y inside the picture; the index is not checked.
    const uint32_t v = recipe.pixels[static_cast<size_t>(y) * recipe.width + x];
    if (recipe.bitCount == 4) {
        // The nibble modulo biClrUsed.
        const size_t colours = recipe.clrUsed >= 0 ? static_cast<size_t>(recipe.clrUsed) : recipe.palette.size();
        // With 10 colours, nibble 12 gives entry 2. The count must not be 0.
        return recipe.palette.at(v % colours);
    }
    // An index past the palette throws std::out_of_range.
    if (recipe.bitCount <= 16) return recipe.palette.at(v);
    return RGBValue((v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF);
}

std::vector<BYTE> BuildBmp(const BmpRecipe& recipe) {
    const size_t rowBytes = BmpRowBytes(recipe);
    // The outer modulo turns 4 into 0: a 5-byte row gets 3 bytes, an 8-byte row none.
    const size_t padding = recipe.rowPadding >= 0 ? static_cast<size_t>(recipe.rowPadding)
                                                : (4 - rowBytes % 4) % 4;
    std::vector<BYTE> rows;
    for (int i = 0; i < recipe.height; ++i) {
        // File rows run bottom-up.
        const int y = recipe.height - 1 - i;
        // Without pixels, each row is fill bytes of the same length.
        if (!recipe.pixels.empty())
            PutPixels(rows, recipe, recipe.pixels.data() + static_cast<size_t>(y) * recipe.width);
        else
            rows.resize(rows.size() + rowBytes, recipe.fill);
        if (i + 1 < recipe.height || recipe.lastRowPadded) rows.resize(rows.size() + padding, recipe.fill);
    }

    const uint32_t paletteBytes = static_cast<uint32_t>(4 * recipe.palette.size());
    // Counts the palette entries really written, not clrUsed: 14 + 40 + 8 = 62 for two colours and
    // no gap.
    const uint32_t rowsStart = 14 + recipe.infoSize + paletteBytes + recipe.gap;

    std::vector<BYTE> info;
    Put32(info, recipe.infoSize);
    Put32(info, static_cast<uint32_t>(recipe.width));
    Put32(info, static_cast<uint32_t>(recipe.height));
    Put16(info, 1);
    Put16(info, recipe.bitCount);
    Put32(info, recipe.compression);
    // Taken before the trailing bytes are appended, so the default leaves them out, while the
    // default bfSize includes them.
    Put32(info, recipe.sizeImage >= 0 ? static_cast<uint32_t>(recipe.sizeImage)
                                    : static_cast<uint32_t>(rows.size()));
    Put32(info, 2835);
    Put32(info, 2835);
    Put32(info, recipe.clrUsed >= 0 ? static_cast<uint32_t>(recipe.clrUsed)
                                  : static_cast<uint32_t>(recipe.palette.size()));
    Put32(info, 0);
    info.resize(recipe.infoSize, 0);      // a short biSize still puts the palette there

    std::vector<BYTE> file;
    Put16(file, recipe.type);
    rows.resize(rows.size() + recipe.trailing, recipe.fill);
    const size_t length = rowsStart + rows.size();
    Put32(file, recipe.fileSize >= 0 ? static_cast<uint32_t>(recipe.fileSize)
                                   : static_cast<uint32_t>(length));
    Put16(file, 0);
    Put16(file, 0);
    // An explicit offBits changes only this field; the rows stay at rowsStart.
    Put32(file, recipe.offBits >= 0 ? static_cast<uint32_t>(recipe.offBits) : rowsStart);
    file.insert(file.end(), info.begin(), info.end());
    for (const RGBValue& c : recipe.palette) {
        file.push_back(static_cast<BYTE>(c.b));
        file.push_back(static_cast<BYTE>(c.g));
        file.push_back(static_cast<BYTE>(c.r));
        file.push_back(0);
    }
    file.resize(file.size() + recipe.gap, recipe.fill);
    file.insert(file.end(), rows.begin(), rows.end());
    return file;
}

std::vector<BYTE> BmpBody(const std::vector<BYTE>& file) {
    if (file.size() < 14) return {};
    return std::vector<BYTE>(file.begin() + 14, file.end());
}

bool WriteFileBytes(const std::string& path, const std::vector<BYTE>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // A failed open also gives false, since the write then does nothing.
    return static_cast<bool>(out);
}

// Read in blocks: a byte at a time is slow in the unoptimised sanitizer builds.
std::vector<BYTE> ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<BYTE> bytes;
    char block[65536];
    // The last, short block makes read fail but still has a count, so its bytes are kept; the next
    // count is 0 and ends the loop. A file that cannot be opened gives an empty vector, like an
    // empty file.
    while (in.read(block, sizeof block) || in.gcount() > 0)
        bytes.insert(bytes.end(), block, block + in.gcount());
    return bytes;
}
