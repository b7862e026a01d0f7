// TGA: read through stb_image (StbRead.h) once the header's claim is checked
// against the file; written uncompressed, 24 bits, top row first, a band at
// a time.
#include "Formats.h"
#include "StbRead.h"


#include <vector>

namespace {

// Low byte first: 0x80, 0x02 gives 640.
unsigned Le16(const unsigned char* p) { return p[0] | unsigned(p[1]) << 8; }

// ReadInfo checks the header against the file's size without decoding anything. The first ReadRows
// then decodes the whole picture into m_bands, and each call copies its rows from there.
class TgaDecoder final : public PictureDecoder {
public:
    explicit TgaDecoder(ByteSource& source) : m_source(source) {}

    bool ReadInfo(PictureInfo* pInfo, std::string* pWhy) override {
        unsigned char h[18];
        const uint64_t size = m_source.Size();
        if (size < sizeof h || !m_source.ReadAt(0, h, sizeof h)) return Refuse("truncated", pWhy);
        const unsigned mapType = h[1], type = h[2], mapFirst = Le16(h + 3), mapLength = Le16(h + 5);
        const unsigned mapBits = h[7], width = Le16(h + 12), height = Le16(h + 14), bits = h[16];
        // Bit 3 of the type marks run-length coding and the low three bits give the kind: type 10
        // is run-length coded, kind 2.
        const bool bRle = type >= 8, bMapped = mapType == 1;
        // The mask ~11u below catches the other bits: type 18 also has kind 2, but its bit 4 gets
        // it refused. A colour map must come with kind 1 and with no other.
        const unsigned base = type & 7;
        // The kinds stb's decoder reads: colour-mapped (1, 9) with 8- or
        // 16-bit indexes, true colour (2, 10), grey (3, 11).
        if (mapType > 1 || (base != 1 && base != 2 && base != 3) || (type & ~11u) != 0 || (base == 1) != bMapped)
            return Refuse("unsupported TGA image type " + std::to_string(type) + " with colour-map type " +
                              std::to_string(mapType),
                          pWhy);
        auto depthOk = [](unsigned b) { return b == 8 || b == 15 || b == 16 || b == 24 || b == 32; };
        // In a mapped picture bits is the size of an index and mapBits that of a colour, so both
        // are checked.
        if (bMapped ? (bits != 8 && bits != 16) || !depthOk(mapBits) : !depthOk(bits))
            return Refuse("unsupported TGA depth of " + std::to_string(bits) + " bits", pWhy);
        if (width == 0 || height == 0) return Refuse("damaged image data (TGA width or height 0)", pWhy);
        if (bMapped && mapLength == 0) return Refuse("damaged image data (TGA colour map without entries)", pWhy);
        // stb skips the colour map's first index in bytes, then reads the entries.
        const uint64_t mapBytes = bMapped ? uint64_t(mapFirst) + uint64_t(mapLength) * ((mapBits + 7) / 8) : 0;
        // Where the pixels start: after the header, the id field of h[0] bytes and the map. An id
        // of 10 bytes and 256 map entries of 24 bits give 18 + 10 + 768 = 796.
        const uint64_t offset = sizeof h + h[0] + mapBytes;
        // Rounded up to whole bytes: 15 bits take 2.
        const uint64_t pixelBytes = (bits + 7) / 8;
        const uint64_t pixels = uint64_t(width) * height;
        if (offset > size) return Refuse("truncated", pWhy);
        // Cannot wrap, as offset is at most size here. For 100 x 100 pixels of 24 bits, raw data
        // needs 30000 bytes, while run-length data needs at least 79 packets of 4 bytes, 316 in
        // all. Passing this shows only that the data could suffice; a shortage met while decoding
        // is found by Take.
        const uint64_t left = size - offset;
        // Raw pixels are all in the file; a run-length packet of a count
        // byte and one pixel gives at most 128.
        if (bRle ? left / (1 + pixelBytes) * 128 < pixels : left / pixelBytes < pixels)
            return Refuse("truncated", pWhy);
        // Raw pixels are already bounded by the file's size, but a small run-length file can claim
        // a huge picture, so the limit is applied to that kind.
        if (bRle && !WithinPixelLimit(width, height, pWhy)) return false;
        if (pixels > kStbMaxPixels) return Refuse(TooLarge(width, height, kStbMaxPixels) + ")", pWhy);
        m_width = width;
        m_height = height;
        pInfo->width = width;
        pInfo->height = height;
        // Alpha comes from 32-bit map entries, 32-bit pixels or 16-bit grey, which is grey and
        // alpha of 8 bits each. 16-bit colour is reported without alpha.
        pInfo->bAlpha = bMapped ? mapBits == 32 : bits == 32 || (base == 3 && bits == 16);
        m_bInfo = true;
        return true;
    }

    bool ReadRows(unsigned char* rgba, uint32_t rows, std::string* pWhy) override {
        if (!m_bInfo) return Refuse("the header is not read", pWhy);
        if (!m_bands.Decoded()) {
            // The picture was decoded before and is gone, either served to its last row or
            // refused.
            if (m_bDone) return Refuse("rows asked past the picture's end", pWhy);
            m_bDone = true;
            StbInput input(m_source);
            int w = 0, h = 0;
            const char* reason = nullptr;
            unsigned char* p = StbDecodeTga(input, &w, &h, &reason);
            if (!m_bands.Take(p, w, h, input, reason, pWhy)) return false;
            if (uint32_t(w) != m_width || uint32_t(h) != m_height)
                return Refuse("damaged image data (TGA size changed)", pWhy);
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

// Holds one band at a time: Begin sends the header, WriteRows converts and sends each band, and
// Finish only checks the row count. The order of calls is therefore the order of bytes in the
// file.
class TgaEncoder final : public PictureEncoder {
public:
    explicit TgaEncoder(ByteSink& sink) : m_sink(sink) {}

    bool Begin(uint32_t width, uint32_t height, std::string* pWhy) override {
        // The header's sides are 16-bit.
        if (width == 0 || height == 0 || width > 65535 || height > 65535) {
            *pWhy = "a TGA file holds 1 to 65535 pixels a side, not " + std::to_string(width) + " x " +
                    std::to_string(height);
            return false;
        }
        // m_row is not set back here, so an encoder serves one picture.
        m_width = width;
        m_height = height;
        // Uncompressed true colour, 24 bits, origin top left (descriptor bit 5).
        const unsigned char header[18] = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                          static_cast<unsigned char>(width), static_cast<unsigned char>(width >> 8),
                                          static_cast<unsigned char>(height), static_cast<unsigned char>(height >> 8),
                                          24, 0x20};
        return Written(m_sink.Write(header, sizeof header), pWhy);
    }

    bool WriteRows(const unsigned char* rgb, uint32_t rows, std::string* pWhy) override {
        // m_row stays at or below m_height through this check, so the subtraction cannot wrap.
        if (rows > m_height - m_row) {
            *pWhy = "more rows than the picture's height";
            return false;
        }
        m_row += rows;
        const size_t n = size_t(m_width) * rows;
        // The buffer is kept between calls, so bands of equal size reuse its memory.
        m_bgr.resize(n * 3);
        for (size_t i = 0; i < n; ++i) {
            // TGA stores blue first: r, g, b of 10, 20, 30 goes out as 30, 20, 10.
            m_bgr[3 * i] = rgb[3 * i + 2];
            m_bgr[3 * i + 1] = rgb[3 * i + 1];
            m_bgr[3 * i + 2] = rgb[3 * i];
        }
        return Written(m_sink.Write(m_bgr.data(), m_bgr.size()), pWhy);
    }

    // Writes nothing, as the file is complete with its last band. A short picture is reported
    // here, when its header and rows have already gone to the sink.
    bool Finish(std::string* pWhy) override {
        if (m_row != m_height) {
            *pWhy = "fewer rows than the picture's height";
            return false;
        }
        return true;
    }

private:
    // Passes ok through, setting the reason only on failure.
    static bool Written(bool ok, std::string* pWhy) {
        if (!ok) *pWhy = "cannot write";
        return ok;
    }

    ByteSink& m_sink;
    uint32_t m_width = 0, m_height = 0, m_row = 0;
    std::vector<unsigned char> m_bgr;
};

}  // namespace

// The decoder keeps a reference to the source, which must outlive it.
std::unique_ptr<PictureDecoder> MakeTgaDecoder(ByteSource& source) { return std::make_unique<TgaDecoder>(source); }

std::unique_ptr<PictureEncoder> MakeTgaEncoder(ByteSink& sink) { return std::make_unique<TgaEncoder>(sink); }
