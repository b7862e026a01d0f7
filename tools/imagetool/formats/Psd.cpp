// PSD: the merged picture of an RGB file (8 bits raw or run-length, 16 bits
// raw), read through stb_image (StbRead.h) once the header's claim is
// checked against the file.
#include "Formats.h"
#include "StbRead.h"

#include <algorithm>

namespace {

uint32_t Be16(const unsigned char* p) { return uint32_t(p[0]) << 8 | p[1]; }
uint32_t Be32(const unsigned char* p) { return Be16(p) << 16 | Be16(p + 2); }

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
        if (channels < 3 || channels > 16)
            return Refuse("unsupported PSD of " + std::to_string(channels) + " channels (3 to 16 are read)", pWhy);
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
        // stb reads RLE samples as bytes: 16-bit ones would come out wrong.
        if (compression == 1 && depth == 16) return Refuse("unsupported PSD compression: RLE of 16-bit samples", pWhy);
        // The picture's first four channels, one plane each, are read.
        const uint64_t samples = uint64_t(width) * height * std::min<uint32_t>(channels, 4);
        if (compression == 0) {
            if (at > size || (size - at) / (depth / 8) < samples) return Refuse("truncated", pWhy);
        } else {
            // After a 2-byte count per row and channel, a run of 2 bytes
            // gives at most 128 samples.
            at += uint64_t(height) * channels * 2;
            if (at > size || (size - at) / 2 * 128 < samples) return Refuse("truncated", pWhy);
            if (!WithinPixelLimit(width, height, pWhy)) return false;
        }
        if (uint64_t(width) * height > kStbMaxPixels) return Refuse(TooLarge(width, height, kStbMaxPixels) + ")", pWhy);
        m_width = width;
        m_height = height;
        pInfo->width = width;
        pInfo->height = height;
        pInfo->bAlpha = channels >= 4;
        m_bInfo = true;
        return true;
    }

    bool ReadRows(unsigned char* rgba, uint32_t rows, std::string* pWhy) override {
        if (!m_bInfo) return Refuse("the header is not read", pWhy);
        if (!m_bands.Decoded()) {
            if (m_bDone) return Refuse("rows asked past the picture's end", pWhy);
            m_bDone = true;
            StbInput input(m_source);
            int w = 0, h = 0;
            const char* reason = nullptr;
            unsigned char* p = StbDecodeTgaOrPsd(input, &w, &h, &reason);
            if (!m_bands.Take(p, w, h, input, reason, pWhy)) return false;
            if (uint32_t(w) != m_width || uint32_t(h) != m_height)
                return Refuse("damaged image data (PSD size changed)", pWhy);
        }
        return m_bands.CopyRows(rgba, rows, pWhy);
    }

private:
    static bool Refuse(const std::string& why, std::string* pWhy) {
        *pWhy = why;
        return false;
    }

    ByteSource& m_source;
    StbBands m_bands;
    uint32_t m_width = 0, m_height = 0;
    bool m_bInfo = false, m_bDone = false;
};

}  // namespace

std::unique_ptr<PictureDecoder> MakePsdDecoder(ByteSource& source) { return std::make_unique<PsdDecoder>(source); }
