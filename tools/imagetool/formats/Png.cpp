// PNG through libpng: every colour type and bit depth read as 8-bit RGBA
// (palettes and tRNS expanded, 16-bit samples scaled to round(v * 255 /
// 65535)), a band of rows at a time; interlaced pictures are decoded whole on
// the first band (within the pixel limit). Written as 8-bit RGB row by row,
// or as a palette when the picture has at most 256 colours (see PngEncoder).
//
// libpng reports errors by longjmp to the setjmp of the call in progress, so
// every libpng call runs inside one of the small *Frame functions below,
// whose locals are plain values: no C++ object with a destructor lives
// between a setjmp and the calls that may jump to it.
#include "Formats.h"
#include "PixelLimit.h"

#include <png.h>

#include <zlib.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// What a libpng struct's callbacks reach: the input or output, and the
// reason of the last error.
struct PngState {
    png_structp png = nullptr;
    png_infop info = nullptr;
    ByteSource* source = nullptr;
    ByteSink* sink = nullptr;
    uint64_t offset = 0;        // the next byte of the input
    bool bTruncated = false;    // the input ended inside a read
    char why[200] = {};
};

void OnError(png_structp png, png_const_charp message) {
    auto* s = static_cast<PngState*>(png_get_error_ptr(png));
    std::snprintf(s->why, sizeof s->why, "%s", message ? message : "unknown error");
    png_longjmp(png, 1);
}

void OnWarning(png_structp, png_const_charp) {}

void ReadData(png_structp png, png_bytep p, size_t n) {
    auto* s = static_cast<PngState*>(png_get_io_ptr(png));
    if (!s->source->ReadAt(s->offset, p, n)) {
        s->bTruncated = s->offset + n > s->source->Size();
        png_error(png, s->bTruncated ? "truncated" : "read error");
    }
    s->offset += n;
}

void WriteData(png_structp png, png_bytep p, size_t n) {
    auto* s = static_cast<PngState*>(png_get_io_ptr(png));
    if (!s->sink->Write(p, n)) png_error(png, "write failed");
}

void FlushData(png_structp) {}

std::string Reason(const PngState& s) {
    if (s.bTruncated) return "truncated";
    return std::string("damaged image data (") + s.why + ")";
}

// Ancillary chunks the decoder has no use for, skipped unread (their CRC is
// still checked): text, profiles and suggested palettes can be large.
const png_byte kSkippedChunks[] = "iCCP\0iTXt\0tEXt\0zTXt\0sPLT\0eXIf\0";
constexpr int kSkippedChunkCount = 6;

// The header and the reader's settings. False on a libpng error.
bool ReadHeaderFrame(PngState* s, png_uint_32* pWidth, png_uint_32* pHeight, int* pDepth, int* pColour,
                     int* pInterlace) {
    if (setjmp(png_jmpbuf(s->png))) return false;
    png_set_read_fn(s->png, s, ReadData);
    // Our pixel limit decides the size, not libpng's default of 10^6 a side.
    png_set_user_limits(s->png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
    png_set_crc_action(s->png, PNG_CRC_ERROR_QUIT, PNG_CRC_ERROR_QUIT);
    png_set_benign_errors(s->png, 0);
    png_set_keep_unknown_chunks(s->png, PNG_HANDLE_CHUNK_NEVER, kSkippedChunks, kSkippedChunkCount);
    png_read_info(s->png, s->info);
    png_get_IHDR(s->png, s->info, pWidth, pHeight, pDepth, pColour, pInterlace, nullptr, nullptr);
    return true;
}

// Asks for 8-bit RGBA whatever the file holds, or for palette pictures one
// index a byte (expanded here, where an index past the palette is caught);
// the number of passes and the bytes of a row.
bool SetRgbaFrame(PngState* s, bool bPalette, int* pPasses, size_t* pRowBytes) {
    if (setjmp(png_jmpbuf(s->png))) return false;
    if (bPalette) {
        png_set_packing(s->png);
    } else {
        png_set_expand(s->png);      // grey under 8 bits, tRNS to alpha
        png_set_scale_16(s->png);    // round(v * 255 / 65535)
        png_set_gray_to_rgb(s->png);
        png_set_add_alpha(s->png, 0xff, PNG_FILLER_AFTER);   // where there is no alpha
    }
    *pPasses = png_set_interlace_handling(s->png);
    png_read_update_info(s->png, s->info);
    *pRowBytes = png_get_rowbytes(s->png, s->info);
    return true;
}

// The palette's colours and tRNS alphas as RGBA; the number of entries.
bool GetPaletteFrame(PngState* s, unsigned char (*rgba)[4], int* pCount) {
    if (setjmp(png_jmpbuf(s->png))) return false;
    png_colorp colours = nullptr;
    int count = 0;
    if (!png_get_PLTE(s->png, s->info, &colours, &count)) png_error(s->png, "no PLTE chunk");
    png_bytep alphas = nullptr;
    int alphaCount = 0;
    png_get_tRNS(s->png, s->info, &alphas, &alphaCount, nullptr);
    for (int i = 0; i < count; ++i) {
        rgba[i][0] = colours[i].red;
        rgba[i][1] = colours[i].green;
        rgba[i][2] = colours[i].blue;
        rgba[i][3] = i < alphaCount && alphas ? alphas[i] : 255;
    }
    *pCount = count;
    return true;
}

bool ReadRowsFrame(PngState* s, unsigned char* rgba, size_t stride, uint32_t rows) {
    if (setjmp(png_jmpbuf(s->png))) return false;
    for (uint32_t y = 0; y < rows; ++y) png_read_row(s->png, rgba + y * stride, nullptr);
    return true;
}

bool ReadImageFrame(PngState* s, png_bytepp rowPointers) {
    if (setjmp(png_jmpbuf(s->png))) return false;
    png_read_image(s->png, rowPointers);
    return true;
}

// The chunks after the pixels, up to IEND: their CRCs, and the proof that the
// file is whole.
bool ReadEndFrame(PngState* s) {
    if (setjmp(png_jmpbuf(s->png))) return false;
    png_read_end(s->png, nullptr);
    return true;
}

// Deflate packs at most 1032 bytes into one (a 258-byte match in two bits):
// filtered rows longer than that ratio allows cannot be in the file.
bool FileCanHold(uint64_t fileSize, png_uint_32 width, png_uint_32 height, int depth, int colour) {
    const int channels = colour == PNG_COLOR_TYPE_RGB ? 3 : colour == PNG_COLOR_TYPE_RGB_ALPHA ? 4
                       : colour == PNG_COLOR_TYPE_GRAY_ALPHA ? 2 : 1;
    const uint64_t rowBytes = (static_cast<uint64_t>(width) * channels * depth + 7) / 8 + 1;
    const uint64_t rawBytes = rowBytes * height;   // < 2^31 * 2^31 * 8: no overflow
    return rawBytes / 1032 <= fileSize;
}

class PngDecoder final : public PictureDecoder {
public:
    explicit PngDecoder(ByteSource& source) { m_s.source = &source; }
    ~PngDecoder() override {
        if (m_s.png) png_destroy_read_struct(&m_s.png, &m_s.info, nullptr);
    }

    bool ReadInfo(PictureInfo* pInfo, std::string* pWhy) override {
        if (m_bFailed || m_s.png) return Refuse("ReadInfo called twice", pWhy);
        m_s.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &m_s, OnError, OnWarning);
        if (m_s.png) m_s.info = png_create_info_struct(m_s.png);
        if (!m_s.info) return Refuse("out of memory", pWhy);
        png_uint_32 width = 0, height = 0;
        int depth = 0, colour = 0, interlace = 0;
        if (!ReadHeaderFrame(&m_s, &width, &height, &depth, &colour, &interlace)) return Refuse(Reason(m_s), pWhy);
        if (!WithinPixelLimit(width, height, pWhy)) return Refuse(*pWhy, pWhy);
        if (!FileCanHold(m_s.source->Size(), width, height, depth, colour)) return Refuse("truncated", pWhy);
        m_bPalette = colour == PNG_COLOR_TYPE_PALETTE;
        if (m_bPalette && !GetPaletteFrame(&m_s, m_palette, &m_paletteCount)) return Refuse(Reason(m_s), pWhy);
        int passes = 1;
        size_t rowBytes = 0;
        if (!SetRgbaFrame(&m_s, m_bPalette, &passes, &rowBytes)) return Refuse(Reason(m_s), pWhy);
        if (rowBytes != static_cast<size_t>(width) * (m_bPalette ? 1 : 4)) {
            return Refuse("damaged image data (unexpected row size)", pWhy);
        }
        m_width = width;
        m_height = height;
        m_bInterlaced = passes > 1;
        pInfo->width = width;
        pInfo->height = height;
        pInfo->bAlpha = (colour & PNG_COLOR_MASK_ALPHA) || png_get_valid(m_s.png, m_s.info, PNG_INFO_tRNS);
        return true;
    }

    bool ReadRows(unsigned char* rgba, uint32_t rows, std::string* pWhy) override {
        if (m_bFailed || !m_s.png) return Refuse(m_bFailed ? m_failure : "ReadRows before ReadInfo", pWhy);
        if (rows > m_height - m_row) return Refuse("read past the last row", pWhy);
        const size_t stride = static_cast<size_t>(m_width) * 4;
        if (m_bInterlaced) {
            if (m_row == 0 && !ReadWhole(pWhy)) return false;
            std::copy_n(m_whole.data() + m_row * stride, rows * stride, rgba);
        } else {
            if (!ReadRowsFrame(&m_s, rgba, stride, rows)) return Refuse(Reason(m_s), pWhy);
            if (m_bPalette && !ExpandPalette(rgba, rows, pWhy)) return false;
        }
        m_row += rows;
        if (m_row == m_height) {
            if (!ReadEndFrame(&m_s)) return Refuse(Reason(m_s), pWhy);
            std::vector<unsigned char>().swap(m_whole);
        }
        return true;
    }

private:
    // All passes into m_whole.
    bool ReadWhole(std::string* pWhy) {
        const size_t stride = static_cast<size_t>(m_width) * 4;
        if (stride != 0 && m_height > SIZE_MAX / stride) return Refuse("image too large", pWhy);
        m_whole.resize(stride * m_height);
        std::vector<png_bytep> rowPointers(m_height);
        for (uint32_t y = 0; y < m_height; ++y) rowPointers[y] = m_whole.data() + y * stride;
        if (!ReadImageFrame(&m_s, rowPointers.data())) return Refuse(Reason(m_s), pWhy);
        return !m_bPalette || ExpandPalette(m_whole.data(), m_height, pWhy);
    }

    // Rows of indices (one a byte, at the start of each RGBA row) to RGBA, in
    // place from the right.
    bool ExpandPalette(unsigned char* rows, uint32_t count, std::string* pWhy) {
        const size_t stride = static_cast<size_t>(m_width) * 4;
        for (uint32_t y = 0; y < count; ++y) {
            unsigned char* row = rows + y * stride;
            for (size_t x = m_width; x-- > 0;) {
                const unsigned i = row[x];
                if (static_cast<int>(i) >= m_paletteCount) {
                    return Refuse("damaged image data (palette index " + std::to_string(i) + " of a palette of " +
                                      std::to_string(m_paletteCount) + " colours)",
                                  pWhy);
                }
                std::memcpy(row + 4 * x, m_palette[i], 4);
            }
        }
        return true;
    }

    // Every failure is final: libpng's state after an error is not usable.
    bool Refuse(const std::string& why, std::string* pWhy) {
        m_bFailed = true;
        m_failure = why;
        *pWhy = why;
        return false;
    }

    PngState m_s;
    uint32_t m_width = 0;
    uint32_t m_height = 0;
    uint32_t m_row = 0;
    bool m_bInterlaced = false;
    bool m_bPalette = false;
    unsigned char m_palette[256][4] = {};
    int m_paletteCount = 0;
    bool m_bFailed = false;
    std::string m_failure;
    std::vector<unsigned char> m_whole;   // an interlaced picture
};

// ----- the encoder

// Compressed bytes kept back while a picture may still have a palette, at
// most (then it is written as RGB from there on).
constexpr size_t kMaxHeldBytes = size_t(64) << 20;

// A sink that holds what is written until Release (then writes it through)
// or Drop.
class HoldingSink final : public ByteSink {
public:
    explicit HoldingSink(ByteSink& out) : m_out(out) {}
    bool Write(const void* p, size_t n) override {
        if (!m_bHolding) return m_out.Write(p, n);
        const auto* b = static_cast<const unsigned char*>(p);
        m_held.insert(m_held.end(), b, b + n);
        return true;
    }
    bool Release() {
        m_bHolding = false;
        const bool ok = m_held.empty() || m_out.Write(m_held.data(), m_held.size());
        Drop();
        return ok;
    }
    void Drop() { std::vector<unsigned char>().swap(m_held); }
    const std::vector<unsigned char>& Held() const { return m_held; }

private:
    ByteSink& m_out;
    bool m_bHolding = true;
    std::vector<unsigned char> m_held;
};

// An 8-bit RGB or palette stream. A palette stream is written with 256
// placeholder colours, replaced at the end by those the picture has.
bool BeginWriteFrame(PngState* s, png_uint_32 width, png_uint_32 height, bool bPalette) {
    if (setjmp(png_jmpbuf(s->png))) return false;
    png_set_write_fn(s->png, s, WriteData, FlushData);
    png_set_user_limits(s->png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);   // not libpng's 10^6 a side
    png_set_IHDR(s->png, s->info, width, height, 8, bPalette ? PNG_COLOR_TYPE_PALETTE : PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (bPalette) {
        png_color placeholder[256] = {};
        png_set_PLTE(s->png, s->info, placeholder, 256);
    }
    // zlib's default level and strategy, the filter chosen per row: smaller
    // and faster than libpng's Z_FILTERED on photographs, and the filters
    // help palettes of flat pictures too.
    png_set_compression_level(s->png, Z_DEFAULT_COMPRESSION);
    png_set_compression_strategy(s->png, Z_DEFAULT_STRATEGY);
    png_set_filter(s->png, PNG_FILTER_TYPE_BASE, PNG_ALL_FILTERS);
    png_set_compression_buffer_size(s->png, 1 << 16);                // 64 KB IDAT chunks
    png_write_info(s->png, s->info);
    return true;
}

bool WriteRowsFrame(PngState* s, const unsigned char* rows, size_t stride, uint32_t count) {
    if (setjmp(png_jmpbuf(s->png))) return false;
    for (uint32_t y = 0; y < count; ++y) png_write_row(s->png, rows + y * stride);
    return true;
}

bool WriteEndFrame(PngState* s) {
    if (setjmp(png_jmpbuf(s->png))) return false;
    png_write_end(s->png, nullptr);
    return true;
}

// The colours of a picture of at most 256, by first appearance.
class Palette {
public:
    // Index of the colour, added if new; -1 once there would be 257.
    int Find(uint32_t rgb) {
        size_t slot = (rgb * 2654435761u) >> 22;   // 10 bits
        while (m_slots[slot] != 0) {
            if (m_slots[slot] == rgb + 1) return m_index[slot];
            slot = (slot + 1) & 1023;
        }
        if (m_count == 256) return -1;
        m_slots[slot] = rgb + 1;
        m_index[slot] = static_cast<unsigned char>(m_count);
        m_colours[m_count++] = rgb;
        return m_index[slot];
    }
    int Count() const { return m_count; }
    uint32_t Colour(int i) const { return m_colours[i]; }

private:
    uint32_t m_slots[1024] = {};   // colour + 1; 0 is empty
    unsigned char m_index[1024] = {};
    uint32_t m_colours[256] = {};
    int m_count = 0;
};

void PutBigEndian(unsigned char* p, uint32_t v) {
    p[0] = static_cast<unsigned char>(v >> 24);
    p[1] = static_cast<unsigned char>(v >> 16);
    p[2] = static_cast<unsigned char>(v >> 8);
    p[3] = static_cast<unsigned char>(v);
}

// Writes RGB rows as they come. While the picture has at most 256 colours it
// also writes a palette stream, and keeps both back (up to kMaxHeldBytes):
// at the end the smaller is written out. A 257th colour, or too many bytes
// held, gives up the palette and lets the RGB bytes through.
class PngEncoder final : public PictureEncoder {
public:
    explicit PngEncoder(ByteSink& sink) : m_out(sink), m_holding(sink) {
        m_rgb.sink = &m_holding;
        m_palette.sink = &m_paletteBytes;
    }
    ~PngEncoder() override {
        if (m_rgb.png) png_destroy_write_struct(&m_rgb.png, &m_rgb.info);
        DropPalette();
    }

    bool Begin(uint32_t width, uint32_t height, std::string* pWhy) override {
        if (m_bFailed || m_rgb.png) return Refuse("Begin called twice", pWhy);
        const std::string size = std::to_string(width) + " x " + std::to_string(height);
        if (width == 0 || height == 0) return Refuse("too small for a PNG file (" + size + ")", pWhy);
        // libpng keeps a few rows of width * 3 + 1 bytes (the filters' trials).
        if (width > PNG_UINT_31_MAX || height > PNG_UINT_31_MAX ||
            static_cast<uint64_t>(width) * 3 + 1 > SIZE_MAX / 8) {
            return Refuse("too large for a PNG file (" + size + "; at most 2147483647 x 2147483647)", pWhy);
        }
        if (!Create(&m_rgb) || !Create(&m_palette)) return Refuse("out of memory", pWhy);
        if (!BeginWriteFrame(&m_rgb, width, height, false)) return Refuse(m_rgb.why, pWhy);
        if (!BeginWriteFrame(&m_palette, width, height, true)) DropPalette();
        m_width = width;
        m_height = height;
        return true;
    }

    bool WriteRows(const unsigned char* rgb, uint32_t rows, std::string* pWhy) override {
        if (m_bFailed || !m_rgb.png) return Refuse(m_bFailed ? m_failure : "WriteRows before Begin", pWhy);
        if (rows > m_height - m_row) return Refuse("more rows than the picture has", pWhy);
        const size_t stride = static_cast<size_t>(m_width) * 3;
        if (!WriteRowsFrame(&m_rgb, rgb, stride, rows)) return Refuse(m_rgb.why, pWhy);
        m_row += rows;
        if (m_palette.png && !WritePaletteRows(rgb, rows) && !GiveUpPalette()) return Refuse("write failed", pWhy);
        return true;
    }

    bool Finish(std::string* pWhy) override {
        if (m_bFailed || !m_rgb.png) return Refuse(m_bFailed ? m_failure : "Finish before Begin", pWhy);
        if (m_row != m_height) return Refuse("Finish before the last row", pWhy);
        if (!WriteEndFrame(&m_rgb)) return Refuse(m_rgb.why, pWhy);
        if (m_palette.png && WriteEndFrame(&m_palette)) {
            std::vector<unsigned char> file = PaletteFile();
            if (file.size() <= m_holding.Held().size()) {
                DropPalette();
                m_holding.Drop();
                if (!m_out.Write(file.data(), file.size())) return Refuse("write failed", pWhy);
                return true;
            }
        }
        DropPalette();
        if (!m_holding.Release()) return Refuse("write failed", pWhy);
        return true;
    }

private:
    class VectorSink final : public ByteSink {
    public:
        bool Write(const void* p, size_t n) override {
            const auto* b = static_cast<const unsigned char*>(p);
            bytes.insert(bytes.end(), b, b + n);
            return true;
        }
        std::vector<unsigned char> bytes;
    };

    static bool Create(PngState* s) {
        s->png = png_create_write_struct(PNG_LIBPNG_VER_STRING, s, OnError, OnWarning);
        if (s->png) s->info = png_create_info_struct(s->png);
        return s->info != nullptr;
    }

    // False when the palette is no longer possible (or its stream failed).
    bool WritePaletteRows(const unsigned char* rgb, uint32_t rows) {
        m_indices.resize(m_width);
        for (uint32_t y = 0; y < rows; ++y) {
            const unsigned char* p = rgb + static_cast<size_t>(y) * m_width * 3;
            uint32_t last = ~0u;
            int index = 0;
            for (uint32_t x = 0; x < m_width; ++x, p += 3) {
                const uint32_t colour = (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2];
                if (colour != last && (index = m_colours.Find(colour)) < 0) return false;
                last = colour;
                m_indices[x] = static_cast<unsigned char>(index);
            }
            if (!WriteRowsFrame(&m_palette, m_indices.data(), m_width, 1)) return false;
        }
        return m_paletteBytes.bytes.size() + m_holding.Held().size() <= kMaxHeldBytes;
    }

    // RGB from here on: what is held goes out. False when the sink fails.
    bool GiveUpPalette() {
        DropPalette();
        return m_holding.Release();
    }

    void DropPalette() {
        if (m_palette.png) png_destroy_write_struct(&m_palette.png, &m_palette.info);
        m_palette.png = nullptr;
        std::vector<unsigned char>().swap(m_paletteBytes.bytes);
        std::vector<unsigned char>().swap(m_indices);
    }

    // The palette stream with its placeholder PLTE (after the signature and
    // IHDR) replaced by the picture's colours.
    std::vector<unsigned char> PaletteFile() const {
        const std::vector<unsigned char>& stream = m_paletteBytes.bytes;
        constexpr size_t kPlte = 8 + 25, kPlaceholderBytes = 12 + 3 * 256;
        const int n = m_colours.Count();
        std::vector<unsigned char> plte(12 + 3 * static_cast<size_t>(n));
        PutBigEndian(&plte[0], static_cast<uint32_t>(3 * n));
        std::memcpy(&plte[4], "PLTE", 4);
        for (int i = 0; i < n; ++i) {
            const uint32_t c = m_colours.Colour(i);
            plte[8 + 3 * i] = static_cast<unsigned char>(c >> 16);
            plte[9 + 3 * i] = static_cast<unsigned char>(c >> 8);
            plte[10 + 3 * i] = static_cast<unsigned char>(c);
        }
        PutBigEndian(&plte[8 + 3 * n], static_cast<uint32_t>(crc32(0, &plte[4], static_cast<uInt>(4 + 3 * n))));
        std::vector<unsigned char> file(stream.begin(), stream.begin() + kPlte);
        file.insert(file.end(), plte.begin(), plte.end());
        file.insert(file.end(), stream.begin() + kPlte + kPlaceholderBytes, stream.end());
        return file;
    }

    bool Refuse(const std::string& why, std::string* pWhy) {
        m_bFailed = true;
        m_failure = why;
        *pWhy = why;
        return false;
    }

    ByteSink& m_out;
    HoldingSink m_holding;       // the RGB stream's bytes
    PngState m_rgb;
    PngState m_palette;          // null png once the palette is given up
    VectorSink m_paletteBytes;
    Palette m_colours;
    std::vector<unsigned char> m_indices;   // one row
    uint32_t m_width = 0;
    uint32_t m_height = 0;
    uint32_t m_row = 0;
    bool m_bFailed = false;
    std::string m_failure;
};

}  // namespace

std::unique_ptr<PictureDecoder> MakePngDecoder(ByteSource& source) {
    return std::make_unique<PngDecoder>(source);
}

std::unique_ptr<PictureEncoder> MakePngEncoder(ByteSink& sink) {
    return std::make_unique<PngEncoder>(sink);
}
