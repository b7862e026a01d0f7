#include "BmpBuilder.h"

#include <fstream>
#include <iterator>

namespace {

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
void PutPixels(std::vector<BYTE>& row, const BmpSpec& spec, const uint32_t* pixels) {
    const unsigned bits = spec.bitCount;
    if (bits < 8) {
        uint32_t acc = 0;
        unsigned used = 0;
        for (int x = 0; x < spec.width; ++x) {
            acc = (acc << bits) | (pixels[x] & ((1u << bits) - 1));
            used += bits;
            if (used == 8) {
                row.push_back(static_cast<BYTE>(acc));
                acc = 0;
                used = 0;
            }
        }
        if (used > 0) {
            // Unused low bits of the last byte carry the fill pattern.
            const uint32_t unused = 8 - used;
            row.push_back(static_cast<BYTE>((acc << unused) | (spec.fill & ((1u << unused) - 1))));
        }
        return;
    }
    for (int x = 0; x < spec.width; ++x) {
        const uint32_t v = pixels[x];
        if (bits == 24 || bits == 32) {
            row.push_back(static_cast<BYTE>(v));            // blue
            row.push_back(static_cast<BYTE>(v >> 8));       // green
            row.push_back(static_cast<BYTE>(v >> 16));      // red
            if (bits == 32) row.push_back(spec.fill);
        } else {
            for (unsigned k = 0; k < bits / 8; ++k) row.push_back(static_cast<BYTE>(v >> (8 * k)));
        }
    }
}

}  // namespace

size_t BmpRowBytes(const BmpSpec& spec) {
    return (static_cast<size_t>(spec.width) * spec.bitCount + 7) / 8;
}

RGBValue BmpPixelColour(const BmpSpec& spec, int x, int y) {
    const uint32_t v = spec.pixels[static_cast<size_t>(y) * spec.width + x];
    if (spec.bitCount == 4) {
        // The nibble modulo biClrUsed.
        const size_t colours = spec.clrUsed >= 0 ? static_cast<size_t>(spec.clrUsed) : spec.palette.size();
        return spec.palette.at(v % colours);
    }
    if (spec.bitCount <= 16) return spec.palette.at(v);
    return RGBValue((v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF);
}

std::vector<BYTE> BuildBmp(const BmpSpec& spec) {
    const size_t rowBytes = BmpRowBytes(spec);
    const size_t padding = spec.rowPadding >= 0 ? static_cast<size_t>(spec.rowPadding)
                                                : (4 - rowBytes % 4) % 4;
    std::vector<BYTE> rows;
    for (int i = 0; i < spec.height; ++i) {
        // File rows run bottom-up.
        const int y = spec.height - 1 - i;
        if (!spec.pixels.empty())
            PutPixels(rows, spec, spec.pixels.data() + static_cast<size_t>(y) * spec.width);
        else
            rows.resize(rows.size() + rowBytes, spec.fill);
        if (i + 1 < spec.height || spec.lastRowPadded) rows.resize(rows.size() + padding, spec.fill);
    }

    const uint32_t paletteBytes = static_cast<uint32_t>(4 * spec.palette.size());
    const uint32_t rowsStart = 14 + spec.infoSize + paletteBytes + spec.gap;

    std::vector<BYTE> info;
    Put32(info, spec.infoSize);
    Put32(info, static_cast<uint32_t>(spec.width));
    Put32(info, static_cast<uint32_t>(spec.height));
    Put16(info, 1);
    Put16(info, spec.bitCount);
    Put32(info, spec.compression);
    Put32(info, spec.sizeImage >= 0 ? static_cast<uint32_t>(spec.sizeImage)
                                    : static_cast<uint32_t>(rows.size()));
    Put32(info, 2835);
    Put32(info, 2835);
    Put32(info, spec.clrUsed >= 0 ? static_cast<uint32_t>(spec.clrUsed)
                                  : static_cast<uint32_t>(spec.palette.size()));
    Put32(info, 0);
    info.resize(spec.infoSize, 0);      // a short biSize still puts the palette there

    std::vector<BYTE> file;
    Put16(file, spec.type);
    rows.resize(rows.size() + spec.trailing, spec.fill);
    const size_t length = rowsStart + rows.size();
    Put32(file, spec.fileSize >= 0 ? static_cast<uint32_t>(spec.fileSize)
                                   : static_cast<uint32_t>(length));
    Put16(file, 0);
    Put16(file, 0);
    Put32(file, spec.offBits >= 0 ? static_cast<uint32_t>(spec.offBits) : rowsStart);
    file.insert(file.end(), info.begin(), info.end());
    for (const RGBValue& c : spec.palette) {
        file.push_back(static_cast<BYTE>(c.b));
        file.push_back(static_cast<BYTE>(c.g));
        file.push_back(static_cast<BYTE>(c.r));
        file.push_back(0);
    }
    file.resize(file.size() + spec.gap, spec.fill);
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
    return static_cast<bool>(out);
}

std::vector<BYTE> ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<BYTE>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
