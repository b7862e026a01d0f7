// PSD: the merged picture of an RGB file, 8 or 16 bits a sample, raw or
// run-length (PackBits rows), read a band of rows at a time once the
// header's claim is checked against the file. With a fourth channel, the
// alpha, colours are un-matted from the white they were composited onto.
#include "Formats.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

uint32_t Be16(const unsigned char* p) { return uint32_t(p[0]) << 8 | p[1]; }
uint32_t Be32(const unsigned char* p) { return Be16(p) << 16 | Be16(p + 2); }

// Unpacks one PackBits row of exactly out.size() bytes; false when the row
// runs short or over.
bool UnpackBits(const unsigned char* in, size_t n, std::vector<unsigned char>& out) {
    size_t o = 0;
    for (size_t i = 0; i < n;) {
        const unsigned c = in[i++];
        if (c < 128) {
            const size_t len = c + 1;
            if (len > n - i || len > out.size() - o) return false;
            std::memcpy(out.data() + o, in + i, len);
            i += len, o += len;
        } else if (c > 128) {
            const size_t len = 257 - c;
            if (i >= n || len > out.size() - o) return false;
            std::memset(out.data() + o, in[i++], len);
            o += len;
        }
    }
    return o == out.size();
}

class PsdDecoder final : public PictureDecoder {
public:
    explicit PsdDecoder(ByteSource& source) : m_source(source) {}

    bool ReadInfo(PictureInfo* pInfo, std::string* pWhy) override {
        unsigned char h[26];
        const uint64_t size = m_source.Size();
        if (size < sizeof h || !m_source.ReadAt(0, h, sizeof h)) return Refuse("truncated", pWhy);
        if (std::memcmp(h, "8BPS", 4) != 0) return Refuse("not a PSD file", pWhy);
        const uint32_t version = Be16(h + 4), channels = Be16(h + 12), height = Be32(h + 14), width = Be32(h + 18);
        const uint32_t depth = Be16(h + 22), mode = Be16(h + 24);
        if (version != 1) return Refuse("unsupported PSD version " + std::to_string(version) + " (1 is read)", pWhy);
        if (mode != 3)
            return Refuse("unsupported PSD colour mode " + std::to_string(mode) + " (RGB, 3, is read)", pWhy);
        if (depth != 8 && depth != 16)
            return Refuse("unsupported PSD depth of " + std::to_string(depth) + " bits (8 and 16 are read)", pWhy);
        if (channels < 3 || channels > 56)
            return Refuse("unsupported PSD of " + std::to_string(channels) + " channels (3 to 56 are read)", pWhy);
        if (width == 0 || height == 0) return Refuse("damaged image data (PSD width or height 0)", pWhy);
        // Colour-mode data, image resources, layers: each a 4-byte length and its bytes.
        uint64_t at = sizeof h;
        for (int section = 0; section < 3; ++section) {
            unsigned char n[4];
            if (at + 4 > size || !m_source.ReadAt(at, n, 4)) return Refuse("truncated", pWhy);
            at += 4 + uint64_t(Be32(n));
        }
        unsigned char c[2];
        if (at + 2 > size || !m_source.ReadAt(at, c, 2)) return Refuse("truncated", pWhy);
        at += 2;
        const uint32_t compression = Be16(c);
        if (compression > 1)
            return Refuse("unsupported PSD compression " + std::to_string(compression) + " (raw and RLE are read)",
                          pWhy);
        m_width = width;
        m_height = height;
        m_planes = std::min<uint32_t>(channels, 4);
        m_bWide = depth == 16;
        m_rowBytes = uint64_t(width) * (m_bWide ? 2 : 1);
        m_bRle = compression == 1;
        // One plane a channel, in order: all must be there; the first four
        // are read.
        const uint64_t rows = uint64_t(height) * channels, rowsRead = uint64_t(height) * m_planes;
        if (!m_bRle) {
            if (at > size || (size - at) / m_rowBytes < rows) return Refuse("truncated", pWhy);
            m_start = at;
        } else {
            // A 2-byte length for each row of each channel, then the rows.
            const uint64_t table = rows * 2;
            if (table > size - std::min(at, size) || size - at - table < rows * 2) return Refuse("truncated", pWhy);
            std::vector<unsigned char> lengths(static_cast<size_t>(table));
            if (!m_source.ReadAt(at, lengths.data(), lengths.size())) return Refuse("truncated", pWhy);
            m_offsets.resize(static_cast<size_t>(rowsRead) + 1);
            uint64_t end = at + table;
            for (size_t i = 0; i < rows; ++i) {
                if (i <= rowsRead) m_offsets[i] = end;
                end += Be16(&lengths[2 * i]);
            }
            if (rowsRead == rows) m_offsets[rowsRead] = end;
            if (end > size) return Refuse("truncated", pWhy);
            // A run of 2 bytes gives 128 at most: a picture far larger than its file.
            if (!WithinPixelLimit(width, height, pWhy)) return false;
        }
        pInfo->width = width;
        pInfo->height = height;
        pInfo->bAlpha = channels >= 4;
        m_bInfo = true;
        return true;
    }

    bool ReadRows(unsigned char* rgba, uint32_t rows, std::string* pWhy) override {
        if (!m_bInfo || rows > m_height - m_row) return Refuse("rows asked past the picture's end", pWhy);
        m_plane.resize(static_cast<size_t>(m_rowBytes));
        for (uint32_t r = 0; r < rows; ++r, ++m_row) {
            unsigned char* dst = rgba + size_t(r) * m_width * 4;
            if (m_planes < 4)
                for (uint32_t x = 0; x < m_width; ++x) dst[4 * size_t(x) + 3] = 255;
            for (uint32_t c = 0; c < m_planes; ++c) {
                if (!ReadPlaneRow(c, pWhy)) return false;
                for (uint32_t x = 0; x < m_width; ++x) {
                    // 16 bits: round(v * 255 / 65535).
                    const unsigned v = m_bWide ? (((m_plane[2 * size_t(x)] << 8 | m_plane[2 * size_t(x) + 1]) * 255u +
                                                   32767u) / 65535u)
                                               : m_plane[x];
                    dst[4 * size_t(x) + c] = static_cast<unsigned char>(v);
                }
            }
            if (m_planes == 4) Unmatte(dst);
        }
        return true;
    }

private:
    static bool Refuse(const std::string& why, std::string* pWhy) {
        *pWhy = why;
        return false;
    }

    // Row m_row of channel c into m_plane.
    bool ReadPlaneRow(uint32_t c, std::string* pWhy) {
        const size_t i = size_t(c) * m_height + m_row;
        if (!m_bRle) {
            if (!m_source.ReadAt(m_start + i * m_rowBytes, m_plane.data(), m_plane.size()))
                return Refuse("truncated", pWhy);
            return true;
        }
        m_packed.resize(static_cast<size_t>(m_offsets[i + 1] - m_offsets[i]));
        if (!m_source.ReadAt(m_offsets[i], m_packed.data(), m_packed.size())) return Refuse("truncated", pWhy);
        if (!UnpackBits(m_packed.data(), m_packed.size(), m_plane))
            return Refuse("damaged image data (PSD run-length row of the wrong length)", pWhy);
        return true;
    }

    // c = (c - (255 - a)) * 255 / a, rounded and kept in 0..255, where
    // 0 < a < 255.
    void Unmatte(unsigned char* px) const {
        for (uint32_t x = 0; x < m_width; ++x, px += 4) {
            const int a = px[3];
            if (a == 0 || a == 255) continue;
            for (int k = 0; k < 3; ++k) {
                const int v = (px[k] - (255 - a)) * 255;
                px[k] = static_cast<unsigned char>(v <= 0 ? 0 : std::min(255, (v + a / 2) / a));
            }
        }
    }

    ByteSource& m_source;
    uint32_t m_width = 0, m_height = 0, m_row = 0;
    uint32_t m_planes = 3;                  // channels read
    bool m_bWide = false, m_bRle = false, m_bInfo = false;
    uint64_t m_rowBytes = 0;
    uint64_t m_start = 0;                   // raw: the first plane
    std::vector<uint64_t> m_offsets;        // RLE: where each row of the planes read starts
    std::vector<unsigned char> m_plane, m_packed;
};

}  // namespace

std::unique_ptr<PictureDecoder> MakePsdDecoder(ByteSource& source) { return std::make_unique<PsdDecoder>(source); }
