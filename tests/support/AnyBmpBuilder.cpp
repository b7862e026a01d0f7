/*
 * Assembles BMP files in memory from a recipe, without checking that its fields agree, so a test
 * can describe inconsistent files too. The information header, masks and palette are put together
 * first, because the data offset in the file header depends on their total length. The file
 * header, that block and the stored data are then joined. Rows for the data field can be made
 * beforehand by the separate row packer.
 */
#include "AnyBmpBuilder.h"

namespace {

// Appends the low bytes of value, lowest first, and drops the rest: 0x0102 in 2 bytes gives 02 01.
void Put(std::vector<BYTE>& out, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<BYTE>(value >> (8 * i)));
}

}  // namespace

std::vector<BYTE> BuildAnyBmp(const AnyBmpRecipe& r) {
    std::vector<BYTE> header;
    Put(header, r.headerSize, 4);
    if (r.headerSize == 12) {
        Put(header, static_cast<uint16_t>(r.width), 2);
        Put(header, static_cast<uint16_t>(r.height), 2);
        Put(header, 1, 2);
        Put(header, r.bitCount, 2);
    } else {
        // The cast keeps the two's complement bits, so a height of -2 is stored as FE FF FF FF.
        Put(header, static_cast<uint32_t>(r.width), 4);
        Put(header, static_cast<uint32_t>(r.height), 4);
        Put(header, 1, 2);
        Put(header, r.bitCount, 2);
        Put(header, r.compression, 4);
        Put(header, r.data.size(), 4);
        Put(header, 2835, 4);
        Put(header, 2835, 4);
        Put(header, static_cast<uint32_t>(r.clrUsed >= 0 ? r.clrUsed : int64_t(r.palette.size())), 4);
        Put(header, 0, 4);
        // The fields above fill exactly 40 bytes, so the masks start at byte 40 of a longer
        // header.
        if (r.headerSize > 40)
            for (uint32_t m : r.masks) Put(header, m, 4);
        header.resize(r.headerSize, 0);     // short OS/2 headers are cut, long ones zero-filled
    }
    // Added after the resize, which would otherwise cut them off a 40-byte header.
    if (r.headerSize == 40)
        for (uint32_t m : r.masks) Put(header, m, 4);
    for (const RGBValue& c : r.palette) {
        header.push_back(static_cast<BYTE>(c.b));
        header.push_back(static_cast<BYTE>(c.g));
        header.push_back(static_cast<BYTE>(c.r));
        if (r.headerSize != 12) header.push_back(0);
    }
    // header now includes masks and palette: 40 bytes and two 4-byte entries put the data at 14 +
    // 48 = 62.
    const uint64_t dataAt = 14 + header.size();
    std::vector<BYTE> file;
    file.push_back('B');
    file.push_back('M');
    Put(file, r.fileSize >= 0 ? uint64_t(r.fileSize) : dataAt + r.data.size(), 4);
    Put(file, 0, 4);
    Put(file, r.offBits >= 0 ? uint64_t(r.offBits) : dataAt, 4);
    file.insert(file.end(), header.begin(), header.end());
    file.insert(file.end(), r.data.begin(), r.data.end());
    return file;
}

std::vector<BYTE> PackBmpRows(const std::vector<uint32_t>& codes, int width, int height, int bits) {
    std::vector<BYTE> out;
    for (int y = 0; y < height; ++y) {
        std::vector<BYTE> row;
        if (bits < 8) {
            // Rounded up to whole bytes and zeroed, because codes are merged in with OR.
            row.assign((size_t(width) * bits + 7) / 8, 0);
            for (int x = 0; x < width; ++x) {
                const int bit = x * bits;
                // The leftmost pixel takes the top bits: at 4 bits, x = 1 gives bit 4 and shift 0,
                // the low nibble. A code must fit in its bits, or it would spill into its
                // neighbour.
                row[bit / 8] |= static_cast<BYTE>(codes[size_t(y) * width + x] << (8 - bits - bit % 8));
            }
        } else {
            for (int x = 0; x < width; ++x) Put(row, codes[size_t(y) * width + x], bits / 8);
        }
        while (row.size() % 4) row.push_back(0);
        out.insert(out.end(), row.begin(), row.end());
    }
    return out;
}
