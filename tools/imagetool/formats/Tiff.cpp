// TIFF through libtiff, over the tool's byte source and sink (no file or
// memory map of libtiff's own). Errors and warnings go to handlers of each
// handle, never to libtiff's global ones; the first error is the reason.
//
// [Decoder] the first page through libtiff's RGBA interface, every layout
//   and photometric it reads, a band of stored rows at a time aligned to the
//   strips or tiles; the orientation as the file says.
// [Encoder] 8-bit RGB, deflate with the horizontal predictor, strips of
//   about 64 KiB written as rows come; BigTIFF above kTiffClassicPixelBytes.
#include "Formats.h"
#include "Tiff.h"

#include "Image.h"

#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

// The first error of a handle, in words; warnings are dropped.
struct TiffErrors {
    std::string first;
    static int OnError(TIFF*, void* user, const char* module, const char* fmt, va_list ap) {
        auto* self = static_cast<TiffErrors*>(user);
        if (self->first.empty()) {
            char text[512];
            std::vsnprintf(text, sizeof text, fmt, ap);
            self->first = module && *module ? std::string(module) + ": " + text : std::string(text);
        }
        return 1;   // handled: the global handler stays silent
    }
    static int OnWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }
};

TIFFOpenOptions* OptionsFor(TiffErrors* errors, tmsize_t maxAlloc) {
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (!options) return nullptr;
    TIFFOpenOptionsSetErrorHandlerExtR(options, &TiffErrors::OnError, errors);
    TIFFOpenOptionsSetWarningHandlerExtR(options, &TiffErrors::OnWarning, errors);
    if (maxAlloc) TIFFOpenOptionsSetMaxSingleMemAlloc(options, maxAlloc);
    return options;
}

toff_t Seek(uint64_t* pPos, uint64_t end, toff_t offset, int whence) {
    uint64_t base = whence == SEEK_CUR ? *pPos : whence == SEEK_END ? end : 0;
    const int64_t delta = static_cast<int64_t>(offset);
    if (whence != SEEK_SET && delta < 0 && static_cast<uint64_t>(-delta) > base) return static_cast<toff_t>(-1);
    *pPos = whence == SEEK_SET ? offset : base + static_cast<uint64_t>(delta);
    return *pPos;
}

int Close(thandle_t) { return 0; }
int NoMap(thandle_t, void**, toff_t*) { return 0; }
void NoUnmap(thandle_t, void*, toff_t) {}

// ---------------------------------------------------------------------------
// [Decoder]

// libtiff's single allocations: a strip's or tile's pixels as the header
// claims them, but no more than twice the picture's own bytes (a strip or
// tile larger than its picture is damaged), at least 256 MiB, plus the
// file's size (which bounds a legitimate strip of raw data). A damaged
// strip or tile size cannot ask for gigabytes.
constexpr uint64_t kMinTiffAlloc = uint64_t{256} << 20;

class TiffDecoder final : public PictureDecoder {
public:
    explicit TiffDecoder(ByteSource& source) : m_source(source) {}
    ~TiffDecoder() override {
        if (m_bBegun) TIFFRGBAImageEnd(&m_image);
        if (m_tif) TIFFClose(m_tif);
    }

    bool ReadInfo(PictureInfo* pInfo, std::string* pWhy) override;
    bool ReadRows(unsigned char* rgba, uint32_t rows, std::string* pWhy) override;

private:
    static tmsize_t Read(thandle_t h, void* p, tmsize_t n);
    static tmsize_t NoWrite(thandle_t, void*, tmsize_t) { return -1; }
    static toff_t SeekProc(thandle_t h, toff_t offset, int whence) {
        auto* self = static_cast<TiffDecoder*>(h);
        return Seek(&self->m_pos, self->m_source.Size(), offset, whence);
    }
    static toff_t Size(thandle_t h) { return static_cast<TiffDecoder*>(h)->m_source.Size(); }

    bool Open(uint64_t maxAlloc, std::string* pWhy);
    bool Failed(const char* what, std::string* pWhy);
    const uint32_t* StoredRow(uint32_t row, std::string* pWhy);

    ByteSource& m_source;
    uint64_t m_pos = 0;
    bool m_bShort = false;
    TiffErrors m_errors;
    TIFF* m_tif = nullptr;
    TIFFRGBAImage m_image = {};
    bool m_bBegun = false;
    bool m_bInfo = false;
    uint32_t m_storedW = 0, m_storedH = 0;     // as the strips hold them
    uint32_t m_width = 0, m_height = 0;        // as the picture shows
    uint16_t m_orientation = ORIENTATION_TOPLEFT;
    bool m_bAlpha = false;
    uint32_t m_unit = 1;                       // stored rows a band holds
    std::unique_ptr<uint32_t[]> m_band;        // stored rows [m_bandStart, + m_bandRows)
    size_t m_bandCapacity = 0;
    uint32_t m_bandStart = 0, m_bandRows = 0;
    uint32_t m_row = 0;
};

tmsize_t TiffDecoder::Read(thandle_t h, void* p, tmsize_t n) {
    auto* self = static_cast<TiffDecoder*>(h);
    if (n <= 0) return 0;
    const uint64_t size = self->m_source.Size();
    const uint64_t left = self->m_pos < size ? size - self->m_pos : 0;
    const size_t got = static_cast<size_t>(std::min<uint64_t>(left, static_cast<uint64_t>(n)));
    if (got < static_cast<size_t>(n)) self->m_bShort = true;
    if (got && !self->m_source.ReadAt(self->m_pos, p, got)) {
        self->m_bShort = true;
        return -1;
    }
    self->m_pos += got;
    return static_cast<tmsize_t>(got);
}

bool TiffDecoder::Failed(const char* what, std::string* pWhy) {
    if (m_bShort) {
        *pWhy = "truncated";
    } else {
        *pWhy = std::string("damaged image data (") + (m_errors.first.empty() ? what : m_errors.first.c_str()) + ")";
    }
    return false;
}

bool TiffDecoder::Open(uint64_t maxAlloc, std::string* pWhy) {
    if (m_tif) TIFFClose(m_tif);
    m_pos = 0;
    m_errors.first.clear();
    TIFFOpenOptions* options = OptionsFor(&m_errors, static_cast<tmsize_t>(std::min<uint64_t>(maxAlloc, INT64_MAX)));
    if (!options) {
        *pWhy = "out of memory";
        return false;
    }
    // "m": libtiff maps nothing, reading only through Read.
    m_tif = TIFFClientOpenExt("input", "rm", this, &TiffDecoder::Read, &TiffDecoder::NoWrite, &TiffDecoder::SeekProc,
                              Close, &TiffDecoder::Size, NoMap, NoUnmap, options);
    TIFFOpenOptionsFree(options);
    // libtiff drops a tag it cannot read whole (a palette's colour map
    // becomes grey): any read past the end is a truncated file.
    if (!m_tif || m_bShort) return Failed("not a TIFF file", pWhy);
    if (!TIFFGetField(m_tif, TIFFTAG_IMAGEWIDTH, &m_storedW) || !TIFFGetField(m_tif, TIFFTAG_IMAGELENGTH, &m_storedH) ||
        m_storedW == 0 || m_storedH == 0) {
        *pWhy = "damaged image data (no picture size)";
        return false;
    }
    return true;
}

bool TiffDecoder::ReadInfo(PictureInfo* pInfo, std::string* pWhy) {
    if (m_bInfo || m_tif) {
        *pWhy = "ReadInfo called twice";
        return false;
    }
    const uint64_t fileSize = std::min<uint64_t>(m_source.Size(), uint64_t{1} << 40);
    if (!Open(kMinTiffAlloc + fileSize, pWhy)) return false;
    TIFFGetFieldDefaulted(m_tif, TIFFTAG_ORIENTATION, &m_orientation);
    if (m_orientation < ORIENTATION_TOPLEFT || m_orientation > ORIENTATION_LEFTBOT) m_orientation = ORIENTATION_TOPLEFT;
    const bool bTransposed = m_orientation >= ORIENTATION_LEFTTOP;
    m_width = bTransposed ? m_storedH : m_storedW;
    m_height = bTransposed ? m_storedW : m_storedH;
    if (!WithinPixelLimit(m_width, m_height, pWhy)) return false;
    char message[1024] = "";
    if (!TIFFRGBAImageOK(m_tif, message)) {
        *pWhy = std::string("unsupported TIFF (") + message + ")";
        return false;
    }
    // The allocation cap for this picture's strips or tiles: opened again
    // with it when the first one is too low.
    uint16_t samples = 1, bits = 1, planar = PLANARCONFIG_CONTIG;
    TIFFGetFieldDefaulted(m_tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(m_tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(m_tif, TIFFTAG_PLANARCONFIG, &planar);
    const uint64_t pixelBits = std::min<uint64_t>(uint64_t{samples} * bits, 64);
    const uint64_t pictureBytes = (uint64_t{m_storedW} * pixelBits + 7) / 8 * m_storedH;
    const uint64_t unitBytes = TIFFIsTiled(m_tif) ? TIFFTileSize64(m_tif) : TIFFStripSize64(m_tif);
    const uint64_t claimed = planar == PLANARCONFIG_SEPARATE ? unitBytes * 4 : unitBytes;
    const uint64_t maxAlloc = std::max(kMinTiffAlloc, std::min(claimed, 2 * pictureBytes)) + fileSize;
    if (maxAlloc > kMinTiffAlloc + fileSize && !Open(maxAlloc, pWhy)) return false;
    if (!TIFFRGBAImageBegin(&m_image, m_tif, 1, message)) {
        if (m_bShort) {
            *pWhy = "truncated";
        } else {
            *pWhy = std::string("unsupported TIFF (") + (message[0] ? message : m_errors.first.c_str()) + ")";
        }
        return false;
    }
    m_bBegun = true;
    // libtiff flips nothing: the rows come as stored, and ReadRows orients.
    m_image.req_orientation = m_orientation;
    m_bAlpha = m_image.alpha != 0;

    // A band is a strip or a row of tiles, each decoded once (libtiff
    // decodes a strip whole), or the whole picture where rows and columns
    // swap.
    uint32_t unit = m_storedH;
    if (TIFFIsTiled(m_tif)) {
        TIFFGetField(m_tif, TIFFTAG_TILELENGTH, &unit);
    } else {
        TIFFGetFieldDefaulted(m_tif, TIFFTAG_ROWSPERSTRIP, &unit);
    }
    unit = std::max<uint32_t>(1, std::min(unit, m_storedH));
    m_unit = bTransposed ? m_storedH : unit;

    pInfo->width = m_width;
    pInfo->height = m_height;
    pInfo->bAlpha = m_bAlpha;
    m_bInfo = true;
    return true;
}

// Stored row `row` (0xAABBGGRR pixels), decoding its band when it is not at hand.
const uint32_t* TiffDecoder::StoredRow(uint32_t row, std::string* pWhy) {
    if (row < m_bandStart || row >= m_bandStart + m_bandRows) {
        const uint32_t start = row / m_unit * m_unit;
        const uint32_t rows = std::min(m_unit, m_storedH - start);
        m_bandRows = 0;
        // Not cleared: libtiff's pixels fill it on success, and a file that
        // fails early costs no more than it decoded.
        const size_t pixels = static_cast<size_t>(m_storedW) * rows;
        if (pixels > m_bandCapacity) {
            m_band.reset();
            m_band.reset(new uint32_t[pixels]);
            m_bandCapacity = pixels;
        }
        m_image.row_offset = static_cast<int>(start);
        m_image.col_offset = 0;
        if (!TIFFRGBAImageGet(&m_image, m_band.get(), m_storedW, rows) || m_bShort) {
            Failed("a strip or tile cannot be read", pWhy);
            return nullptr;
        }
        m_bandStart = start;
        m_bandRows = rows;
    }
    return m_band.get() + static_cast<size_t>(row - m_bandStart) * m_storedW;
}

bool TiffDecoder::ReadRows(unsigned char* rgba, uint32_t rows, std::string* pWhy) {
    if (!m_bInfo) {
        *pWhy = "ReadRows before ReadInfo";
        return false;
    }
    if (rows > m_height - m_row) {
        *pWhy = "ReadRows past the last row";
        return false;
    }
    for (uint32_t i = 0; i < rows; ++i, ++m_row) {
        unsigned char* out = rgba + static_cast<size_t>(i) * m_width * 4;
        const uint32_t y = m_row;
        // Picture pixel (x, y) is stored pixel (row, column) of:
        //   1 (y, x)  2 (y, W-1-x)  3 (H-1-y, W-1-x)  4 (H-1-y, x)
        //   5 (x, y)  6 (W-1-x, y)  7 (W-1-x, H-1-y)  8 (x, H-1-y)
        // with W and H the picture's.
        const uint32_t* src = nullptr;
        ptrdiff_t step = 1;
        switch (m_orientation) {
        case ORIENTATION_TOPLEFT:
        case ORIENTATION_TOPRIGHT:
        case ORIENTATION_BOTRIGHT:
        case ORIENTATION_BOTLEFT: {
            const bool bBottomUp = m_orientation == ORIENTATION_BOTRIGHT || m_orientation == ORIENTATION_BOTLEFT;
            const uint32_t* stored = StoredRow(bBottomUp ? m_height - 1 - y : y, pWhy);
            if (!stored) return false;
            const bool bMirrored = m_orientation == ORIENTATION_TOPRIGHT || m_orientation == ORIENTATION_BOTRIGHT;
            src = bMirrored ? stored + (m_width - 1) : stored;
            step = bMirrored ? -1 : 1;
            break;
        }
        default: {
            // One column of the stored picture, held whole (m_unit is all of it).
            const uint32_t* stored = StoredRow(0, pWhy);
            if (!stored) return false;
            const uint32_t column = m_orientation == ORIENTATION_LEFTTOP || m_orientation == ORIENTATION_RIGHTTOP
                                        ? y
                                        : m_height - 1 - y;
            const bool bRightFirst = m_orientation == ORIENTATION_RIGHTTOP || m_orientation == ORIENTATION_RIGHTBOT;
            src = stored + column + (bRightFirst ? static_cast<size_t>(m_width - 1) * m_storedW : 0);
            step = bRightFirst ? -static_cast<ptrdiff_t>(m_storedW) : static_cast<ptrdiff_t>(m_storedW);
            break;
        }
        }
        for (uint32_t x = 0; x < m_width; ++x, src += step) {
            const uint32_t abgr = *src;
            unsigned char* p = out + static_cast<size_t>(x) * 4;
            const unsigned a = m_bAlpha ? TIFFGetA(abgr) : 255;
            unsigned r = TIFFGetR(abgr), g = TIFFGetG(abgr), b = TIFFGetB(abgr);
            // libtiff gives alpha premultiplied; ours is straight.
            if (a == 0) {
                r = g = b = 0;
            } else if (a < 255) {
                r = std::min(255u, (r * 255 + a / 2) / a);
                g = std::min(255u, (g * 255 + a / 2) / a);
                b = std::min(255u, (b * 255 + a / 2) / a);
            }
            p[0] = static_cast<unsigned char>(r);
            p[1] = static_cast<unsigned char>(g);
            p[2] = static_cast<unsigned char>(b);
            p[3] = static_cast<unsigned char>(a);
        }
    }
    return true;
}

// ---------------------------------------------------------------------------
// [Encoder]

class TiffEncoder final : public PictureEncoder {
public:
    TiffEncoder(ByteSink& sink, uint64_t bigTiffAbove)
        : m_sink(sink), m_bigTiffAbove(bigTiffAbove), m_bInPlace(sink.CanWriteAt()) {}
    ~TiffEncoder() override {
        if (m_tif) TIFFClose(m_tif);
    }

    bool Begin(uint32_t width, uint32_t height, std::string* pWhy) override;
    bool WriteRows(const unsigned char* rgb, uint32_t rows, std::string* pWhy) override;
    bool Finish(std::string* pWhy) override;

private:
    static tmsize_t Write(thandle_t h, void* p, tmsize_t n);
    static tmsize_t Read(thandle_t h, void* p, tmsize_t n);
    static toff_t SeekProc(thandle_t h, toff_t offset, int whence) {
        auto* self = static_cast<TiffEncoder*>(h);
        return Seek(&self->m_pos, self->m_end, offset, whence);
    }
    static toff_t Size(thandle_t h) { return static_cast<TiffEncoder*>(h)->m_end; }

    bool Failed(const char* what, std::string* pWhy);
    bool PutStrip(std::string* pWhy);

    ByteSink& m_sink;
    const uint64_t m_bigTiffAbove;
    const bool m_bInPlace;              // the sink patches; otherwise m_file holds it all
    std::vector<unsigned char> m_file;
    uint64_t m_pos = 0, m_end = 0;
    bool m_bWriteFailed = false;
    TiffErrors m_errors;
    TIFF* m_tif = nullptr;
    uint32_t m_width = 0, m_height = 0, m_rowsPerStrip = 1;
    uint32_t m_row = 0, m_strip = 0;
    std::vector<unsigned char> m_stripRows;
    uint32_t m_stripFill = 0;           // rows in m_stripRows
    bool m_bBegun = false;
};

tmsize_t TiffEncoder::Write(thandle_t h, void* p, tmsize_t n) {
    auto* self = static_cast<TiffEncoder*>(h);
    if (n < 0 || self->m_bWriteFailed) return -1;
    const auto* bytes = static_cast<const unsigned char*>(p);
    const uint64_t count = static_cast<uint64_t>(n);
    if (!self->m_bInPlace) {
        if (self->m_pos + count > self->m_file.size()) self->m_file.resize(static_cast<size_t>(self->m_pos + count));
        if (count) std::memcpy(self->m_file.data() + self->m_pos, bytes, static_cast<size_t>(count));
        self->m_pos += count;
        self->m_end = self->m_file.size();
        return n;
    }
    bool bOk = true;
    // A seek past the end (libtiff aligns its directories) leaves zeros.
    static const unsigned char kZeros[16] = {};
    while (bOk && self->m_end < self->m_pos) {
        const size_t gap = static_cast<size_t>(std::min<uint64_t>(sizeof kZeros, self->m_pos - self->m_end));
        bOk = self->m_sink.Write(kZeros, gap);
        self->m_end += gap;
    }
    const uint64_t over = self->m_pos < self->m_end ? std::min(count, self->m_end - self->m_pos) : 0;
    if (bOk && over) bOk = self->m_sink.WriteAt(self->m_pos, bytes, static_cast<size_t>(over));
    if (bOk && count > over) {
        bOk = self->m_sink.Write(bytes + over, static_cast<size_t>(count - over));
        self->m_end += count - over;
    }
    if (!bOk) {
        self->m_bWriteFailed = true;
        return -1;
    }
    self->m_pos += count;
    return n;
}

// libtiff reads back only what it wrote; a sink cannot be read.
tmsize_t TiffEncoder::Read(thandle_t h, void* p, tmsize_t n) {
    auto* self = static_cast<TiffEncoder*>(h);
    if (self->m_bInPlace || n < 0 || self->m_pos >= self->m_file.size()) return 0;
    const size_t got = static_cast<size_t>(std::min<uint64_t>(static_cast<uint64_t>(n), self->m_file.size() - self->m_pos));
    std::memcpy(p, self->m_file.data() + self->m_pos, got);
    self->m_pos += got;
    return static_cast<tmsize_t>(got);
}

bool TiffEncoder::Failed(const char* what, std::string* pWhy) {
    if (m_bWriteFailed) {
        *pWhy = "write failed";
    } else {
        *pWhy = std::string("cannot write TIFF (") + (m_errors.first.empty() ? what : m_errors.first.c_str()) + ")";
    }
    return false;
}

bool TiffEncoder::Begin(uint32_t width, uint32_t height, std::string* pWhy) {
    if (m_bBegun) {
        *pWhy = "Begin called twice";
        return false;
    }
    if (width == 0 || height == 0) {
        *pWhy = "cannot write TIFF (an empty picture)";
        return false;
    }
    m_width = width;
    m_height = height;
    const uint64_t rowBytes = static_cast<uint64_t>(width) * 3;
    const bool bBig = rowBytes * height > m_bigTiffAbove;
    m_rowsPerStrip = static_cast<uint32_t>(std::max<uint64_t>(1, std::min<uint64_t>(height, (64 << 10) / rowBytes)));
    TIFFOpenOptions* options = OptionsFor(&m_errors, 0);
    if (!options) {
        *pWhy = "out of memory";
        return false;
    }
    m_tif = TIFFClientOpenExt("output", bBig ? "w8m" : "wm", this, &TiffEncoder::Read, &TiffEncoder::Write,
                              &TiffEncoder::SeekProc, Close, &TiffEncoder::Size, NoMap, NoUnmap, options);
    TIFFOpenOptionsFree(options);
    if (!m_tif) return Failed("cannot start the file", pWhy);
    const bool bFields = TIFFSetField(m_tif, TIFFTAG_IMAGEWIDTH, width) && TIFFSetField(m_tif, TIFFTAG_IMAGELENGTH, height) &&
                         TIFFSetField(m_tif, TIFFTAG_BITSPERSAMPLE, 8) && TIFFSetField(m_tif, TIFFTAG_SAMPLESPERPIXEL, 3) &&
                         TIFFSetField(m_tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB) &&
                         TIFFSetField(m_tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) &&
                         TIFFSetField(m_tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT) &&
                         TIFFSetField(m_tif, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE) &&
                         TIFFSetField(m_tif, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL) &&
                         TIFFSetField(m_tif, TIFFTAG_ROWSPERSTRIP, m_rowsPerStrip);
    if (!bFields) return Failed("cannot set the fields", pWhy);
    m_stripRows.resize(static_cast<size_t>(rowBytes * m_rowsPerStrip));
    m_bBegun = true;
    return true;
}

bool TiffEncoder::PutStrip(std::string* pWhy) {
    const tmsize_t bytes = static_cast<tmsize_t>(static_cast<uint64_t>(m_width) * 3 * m_stripFill);
    if (TIFFWriteEncodedStrip(m_tif, m_strip, m_stripRows.data(), bytes) != bytes) return Failed("a strip", pWhy);
    ++m_strip;
    m_stripFill = 0;
    return true;
}

bool TiffEncoder::WriteRows(const unsigned char* rgb, uint32_t rows, std::string* pWhy) {
    if (!m_bBegun || rows > m_height - m_row) {
        *pWhy = m_bBegun ? "WriteRows past the last row" : "WriteRows before Begin";
        return false;
    }
    const size_t rowBytes = static_cast<size_t>(m_width) * 3;
    while (rows) {
        const uint32_t take = std::min(rows, m_rowsPerStrip - m_stripFill);
        std::memcpy(m_stripRows.data() + m_stripFill * rowBytes, rgb, take * rowBytes);
        rgb += take * rowBytes;
        rows -= take;
        m_row += take;
        m_stripFill += take;
        if ((m_stripFill == m_rowsPerStrip || m_row == m_height) && !PutStrip(pWhy)) return false;
    }
    return true;
}

bool TiffEncoder::Finish(std::string* pWhy) {
    if (!m_bBegun || m_row != m_height) {
        *pWhy = "Finish before the last row";
        return false;
    }
    if (!TIFFWriteDirectory(m_tif)) return Failed("the directory", pWhy);
    TIFFClose(m_tif);
    m_tif = nullptr;
    if (m_bWriteFailed || !m_errors.first.empty()) return Failed("closing", pWhy);
    if (!m_bInPlace && !m_sink.Write(m_file.data(), m_file.size())) {
        *pWhy = "write failed";
        return false;
    }
    return true;
}

}  // namespace

std::unique_ptr<PictureDecoder> MakeTiffDecoder(ByteSource& source) {
    return std::make_unique<TiffDecoder>(source);
}

std::unique_ptr<PictureEncoder> MakeTiffEncoder(ByteSink& sink, uint64_t bigTiffAbove) {
    return std::make_unique<TiffEncoder>(sink, bigTiffAbove);
}

std::unique_ptr<PictureEncoder> MakeTiffEncoder(ByteSink& sink) {
    return MakeTiffEncoder(sink, kTiffClassicPixelBytes);
}
