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
//
// Sections: callbacks (errors, input, output); the decoder (its frames,
// PngDecoder); the encoder (its frames, Palette, PngEncoder).
#include "Formats.h"

#include <png.h>

#include <zlib.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// ----- callbacks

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

// ----- the decoder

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
        if (rows == 0) return true;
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

// The palette indices of a picture kept while it may still have a palette,
// at most (one byte a pixel); larger pictures are written as RGB.
constexpr uint64_t kMaxHeldIndices = uint64_t(64) << 20;
// Pictures this small are written both ways at the end, and the smaller
// file is kept: a palette's own bytes can outweigh what it saves.
constexpr uint64_t kCompareBothBelow = uint64_t(1) << 16;   // pixels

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
    std::vector<unsigned char>& Held() { return m_held; }

private:
    ByteSink& m_out;
    bool m_bHolding = true;
    std::vector<unsigned char> m_held;
};

class VectorSink final : public ByteSink {
public:
    bool Write(const void* p, size_t n) override {
        const auto* b = static_cast<const unsigned char*>(p);
        bytes.insert(bytes.end(), b, b + n);
        return true;
    }
    std::vector<unsigned char> bytes;
};

// zlib's default level and strategy, the filter chosen per row: smaller and
// faster than libpng's Z_FILTERED on photographs; the filters help palettes
// of flat pictures too (a third of the bytes of none).
void SetCompression(png_structp png) {
    png_set_compression_level(png, Z_DEFAULT_COMPRESSION);
    png_set_compression_strategy(png, Z_DEFAULT_STRATEGY);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_ALL_FILTERS);
    png_set_compression_buffer_size(png, 1 << 16);   // 64 KB IDAT chunks
}

bool BeginRgbFrame(PngState* s, png_uint_32 width, png_uint_32 height) {
    if (setjmp(png_jmpbuf(s->png))) return false;
    png_set_write_fn(s->png, s, WriteData, FlushData);
    png_set_user_limits(s->png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);   // not libpng's 10^6 a side
    png_set_IHDR(s->png, s->info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    SetCompression(s->png);
    png_write_info(s->png, s->info);
    return true;
}

// A whole palette file: one index a byte in `indices`, packed to `depth`.
bool WritePaletteFrame(PngState* s, png_uint_32 width, png_uint_32 height, int depth, png_const_colorp colours,
                       int count, const unsigned char* indices) {
    if (setjmp(png_jmpbuf(s->png))) return false;
    png_set_write_fn(s->png, s, WriteData, FlushData);
    png_set_user_limits(s->png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
    png_set_IHDR(s->png, s->info, width, height, depth, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_PLTE(s->png, s->info, colours, count);
    SetCompression(s->png);
    png_write_info(s->png, s->info);
    if (depth < 8) png_set_packing(s->png);
    for (png_uint_32 y = 0; y < height; ++y) png_write_row(s->png, indices + static_cast<size_t>(y) * width);
    png_write_end(s->png, nullptr);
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

// While the picture has at most 256 colours (and fits kMaxHeldIndices), its
// rows are kept as palette indices and the file is written at Finish, with a
// palette of 1, 2, 4 or 8 bits. A 257th colour gives the palette up: the rows
// so far go into the RGB stream, and from then on rows go out as they come.
class PngEncoder final : public PictureEncoder {
public:
    explicit PngEncoder(ByteSink& sink) : m_out(sink), m_holding(sink) { m_rgb.sink = &m_holding; }
    ~PngEncoder() override {
        if (m_rgb.png) png_destroy_write_struct(&m_rgb.png, &m_rgb.info);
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
        if (!Create(&m_rgb)) return Refuse("out of memory", pWhy);
        m_width = width;
        m_height = height;
        if (!BeginRgbFrame(&m_rgb, width, height)) return Refuse(m_rgb.why, pWhy);
        m_bPalette = static_cast<uint64_t>(width) * height <= kMaxHeldIndices;
        if (!m_bPalette && !m_holding.Release()) return Refuse("write failed", pWhy);
        return true;
    }

    bool WriteRows(const unsigned char* rgb, uint32_t rows, std::string* pWhy) override {
        if (m_bFailed || !m_rgb.png) return Refuse(m_bFailed ? m_failure : "WriteRows before Begin", pWhy);
        if (rows > m_height - m_row) return Refuse("more rows than the picture has", pWhy);
        const size_t stride = static_cast<size_t>(m_width) * 3;
        uint32_t y = 0;
        if (m_bPalette) {
            while (y < rows && KeepIndices(rgb + y * stride)) ++y, ++m_row;
            if (y < rows) {
                m_bPalette = false;
                if (!m_holding.Release()) return Refuse("write failed", pWhy);
                if (!ReplayIndices()) return Refuse(m_rgb.why, pWhy);
                std::vector<unsigned char>().swap(m_indices);
            }
        }
        if (y < rows && !WriteRowsFrame(&m_rgb, rgb + y * stride, stride, rows - y)) return Refuse(m_rgb.why, pWhy);
        m_row += rows - y;
        return true;
    }

    bool Finish(std::string* pWhy) override {
        if (m_bFailed || !m_rgb.png) return Refuse(m_bFailed ? m_failure : "Finish before Begin", pWhy);
        if (m_row != m_height) return Refuse("Finish before the last row", pWhy);
        if (!m_bPalette) {
            if (!WriteEndFrame(&m_rgb)) return Refuse(m_rgb.why, pWhy);
            return true;
        }
        std::vector<unsigned char> file;
        if (!WritePalette(&file, pWhy)) return Refuse(*pWhy, pWhy);
        if (static_cast<uint64_t>(m_width) * m_height < kCompareBothBelow) {
            if (!ReplayIndices() || !WriteEndFrame(&m_rgb)) return Refuse(m_rgb.why, pWhy);
            if (m_holding.Held().size() < file.size()) file.swap(m_holding.Held());
        }
        m_holding.Drop();
        std::vector<unsigned char>().swap(m_indices);
        if (!m_out.Write(file.data(), file.size())) return Refuse("write failed", pWhy);
        return true;
    }

private:
    static bool Create(PngState* s) {
        s->png = png_create_write_struct(PNG_LIBPNG_VER_STRING, s, OnError, OnWarning);
        if (s->png) s->info = png_create_info_struct(s->png);
        return s->info != nullptr;
    }

    // Appends the row's indices; false when it has a 257th colour.
    bool KeepIndices(const unsigned char* p) {
        const size_t start = m_indices.size();
        // Once, for the whole picture (pages are taken only as rows come).
        if (start == 0) m_indices.reserve(static_cast<size_t>(m_width) * m_height);
        m_indices.resize(start + m_width);
        unsigned char* out = m_indices.data() + start;
        uint32_t last = ~0u;
        int index = 0;
        for (uint32_t x = 0; x < m_width; ++x, p += 3) {
            const uint32_t colour = (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2];
            if (colour != last && (index = m_colours.Find(colour)) < 0) {
                m_indices.resize(start);
                return false;
            }
            last = colour;
            out[x] = static_cast<unsigned char>(index);
        }
        return true;
    }

    // The kept rows, as RGB, into the RGB stream.
    bool ReplayIndices() {
        std::vector<unsigned char> row(static_cast<size_t>(m_width) * 3);
        for (size_t at = 0; at < m_indices.size(); at += m_width) {
            for (uint32_t x = 0; x < m_width; ++x) {
                const uint32_t c = m_colours.Colour(m_indices[at + x]);
                row[3 * x] = static_cast<unsigned char>(c >> 16);
                row[3 * x + 1] = static_cast<unsigned char>(c >> 8);
                row[3 * x + 2] = static_cast<unsigned char>(c);
            }
            if (!WriteRowsFrame(&m_rgb, row.data(), row.size(), 1)) return false;
        }
        return true;
    }

    bool WritePalette(std::vector<unsigned char>* pFile, std::string* pWhy) {
        const int n = m_colours.Count();
        png_color colours[256];
        for (int i = 0; i < n; ++i) {
            const uint32_t c = m_colours.Colour(i);
            colours[i] = png_color{static_cast<png_byte>(c >> 16), static_cast<png_byte>(c >> 8),
                                   static_cast<png_byte>(c)};
        }
        const int depth = n <= 2 ? 1 : n <= 4 ? 2 : n <= 16 ? 4 : 8;
        VectorSink sink;
        PngState s;
        s.sink = &sink;
        bool ok = Create(&s) && WritePaletteFrame(&s, m_width, m_height, depth, colours, n, m_indices.data());
        *pWhy = s.png ? s.why : "out of memory";
        if (s.png) png_destroy_write_struct(&s.png, &s.info);
        if (ok) pFile->swap(sink.bytes);
        return ok;
    }

    bool Refuse(const std::string& why, std::string* pWhy) {
        m_bFailed = true;
        m_failure = why;
        *pWhy = why;
        return false;
    }

    ByteSink& m_out;
    HoldingSink m_holding;       // the RGB stream's bytes, held while a palette is possible
    PngState m_rgb;
    bool m_bPalette = false;     // the picture may still have a palette
    Palette m_colours;
    std::vector<unsigned char> m_indices;   // the rows so far, while m_bPalette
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
