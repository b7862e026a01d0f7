// TIFF through libtiff, over the tool's byte source and sink (no file or
// memory map of libtiff's own). Errors and warnings go to handlers of each
// handle, never to libtiff's global ones; the first error is the reason.
//
// [Decoder] the first page through libtiff's RGBA interface, every layout
//   and photometric it reads, a band of stored rows at a time aligned to the
//   strips or tiles; the orientation as the file says. 8-bit RGB, RGBA and
//   grey in strips are decoded a band of strips at once, a strip per job
//   over StripWorkers, each thread with a libtiff handle of its own.
// [Encoder] 8-bit RGB, deflate with the horizontal predictor, strips of
//   about 64 KiB written as rows come; BigTIFF above kTiffClassicPixelBytes.
//   The strips of a band are compressed over StripWorkers and written raw,
//   in order, on the calling thread.
#include "Formats.h"
#include "StripWorkers.h"
#include "Tiff.h"

#include "Image.h"

#include <libdeflate.h>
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

// Decoded pixels a band of strips holds when its strips are decoded at once
// (4 bytes a pixel): 16 MiB, a band of the tool's own 64 KiB strips being
// about 190 of them. A band is never less than one strip, and at most 1024
// (a narrow picture's strips of a row each cost a job and a result each).
constexpr uint64_t kParallelBandBytes = uint64_t{16} << 20;
constexpr uint64_t kParallelBandStrips = 1024;

// One libtiff handle on the source: the decoder's own, and one for each
// worker thread (handles share nothing; each calls the source's ReadAt).
struct TiffReader {
    explicit TiffReader(ByteSource& s) : source(s) {}
    ~TiffReader() { Release(); }
    TiffReader(const TiffReader&) = delete;
    TiffReader& operator=(const TiffReader&) = delete;

    // False when libtiff refuses the file, an option cannot be allocated
    // (*pbNoMemory) or a read falls short (bShort).
    bool Open(uint64_t maxAlloc, bool* pbNoMemory);
    void Release() {
        if (bBegun) TIFFRGBAImageEnd(&image);
        if (tif) TIFFClose(tif);
        bBegun = false;
        tif = nullptr;
    }

    static tmsize_t Read(thandle_t h, void* p, tmsize_t n);
    static tmsize_t NoWrite(thandle_t, void*, tmsize_t) { return -1; }
    static toff_t SeekProc(thandle_t h, toff_t offset, int whence) {
        auto* self = static_cast<TiffReader*>(h);
        return Seek(&self->pos, self->source.Size(), offset, whence);
    }
    static toff_t Size(thandle_t h) { return static_cast<TiffReader*>(h)->source.Size(); }

    ByteSource& source;
    uint64_t pos = 0;
    bool bShort = false;
    TiffErrors errors;
    TIFF* tif = nullptr;
    TIFFRGBAImage image = {};
    bool bBegun = false;
};

tmsize_t TiffReader::Read(thandle_t h, void* p, tmsize_t n) {
    auto* self = static_cast<TiffReader*>(h);
    if (n <= 0) return 0;
    const uint64_t size = self->source.Size();
    const uint64_t left = self->pos < size ? size - self->pos : 0;
    const size_t got = static_cast<size_t>(std::min<uint64_t>(left, static_cast<uint64_t>(n)));
    if (got < static_cast<size_t>(n)) self->bShort = true;
    if (got && !self->source.ReadAt(self->pos, p, got)) {
        self->bShort = true;
        return -1;
    }
    self->pos += got;
    return static_cast<tmsize_t>(got);
}

bool TiffReader::Open(uint64_t maxAlloc, bool* pbNoMemory) {
    Release();
    pos = 0;
    bShort = false;
    errors.first.clear();
    *pbNoMemory = false;
    TIFFOpenOptions* options = OptionsFor(&errors, static_cast<tmsize_t>(std::min<uint64_t>(maxAlloc, INT64_MAX)));
    if (!options) {
        *pbNoMemory = true;
        return false;
    }
    // "m": libtiff maps nothing, reading only through Read.
    tif = TIFFClientOpenExt("input", "rm", this, &TiffReader::Read, &TiffReader::NoWrite, &TiffReader::SeekProc, Close,
                            &TiffReader::Size, NoMap, NoUnmap, options);
    TIFFOpenOptionsFree(options);
    // libtiff drops a tag it cannot read whole (a palette's colour map
    // becomes grey): any read past the end is a truncated file.
    return tif && !bShort;
}

// How one strip of a band decoded: a failure's reason is made when the rows
// reach it, in the order the single-threaded path meets them.
struct StripResult {
    bool bOk = false;
    bool bShort = false;
    bool bNoMemory = true;      // what a job that never ended leaves
    std::string error;          // the first libtiff error of its decoding
};

class TiffDecoder final : public PictureDecoder {
public:
    explicit TiffDecoder(ByteSource& source) : m_source(source), m_main(source) {}
    ~TiffDecoder() override {
        // The workers end before the handles they use.
        m_workers.reset();
    }

    bool ReadInfo(PictureInfo* pInfo, std::string* pWhy) override;
    bool ReadRows(unsigned char* rgba, uint32_t rows, std::string* pWhy) override;

private:
    bool Open(uint64_t maxAlloc, std::string* pWhy);
    bool Failed(const char* what, std::string* pWhy);
    bool CanSplit() const;
    const uint32_t* StoredRows(uint32_t first, uint32_t count, std::string* pWhy);
    void DecodeStrips(uint32_t start, uint32_t rows);
    void DecodeStrip(unsigned worker, uint32_t start, uint32_t rows, uint32_t* dst, StripResult* pResult);

    ByteSource& m_source;
    TiffReader m_main;
    bool m_bInfo = false;
    uint64_t m_maxAlloc = 0;                   // the cap the handles open with
    uint32_t m_storedW = 0, m_storedH = 0;     // as the strips hold them
    uint32_t m_width = 0, m_height = 0;        // as the picture shows
    uint16_t m_orientation = ORIENTATION_TOPLEFT;
    bool m_bAlpha = false;
    uint32_t m_unit = 1;                       // stored rows a band holds
    std::unique_ptr<uint32_t[]> m_band;        // stored rows [m_bandStart, + m_bandRows)
    size_t m_bandCapacity = 0;
    uint32_t m_bandStart = 0, m_bandRows = 0;
    uint32_t m_row = 0;

    // Bands of several strips decoded at once (m_threads > 1).
    unsigned m_threads = 1;
    uint32_t m_rowsPerStrip = 1;
    std::unique_ptr<StripWorkers> m_workers;
    std::vector<std::unique_ptr<TiffReader>> m_readers;     // worker w's handle; 0 is m_main
    std::vector<StripResult> m_results;                     // the band's strips
    std::vector<bool> m_met;                                // strips the rows have reached
    std::string m_firstError;                               // m_main's before them, then theirs in order
};

bool TiffDecoder::Failed(const char* what, std::string* pWhy) {
    if (m_main.bShort) {
        *pWhy = "truncated";
    } else {
        *pWhy = std::string("damaged image data (") + (m_main.errors.first.empty() ? what : m_main.errors.first.c_str()) +
                ")";
    }
    return false;
}

bool TiffDecoder::Open(uint64_t maxAlloc, std::string* pWhy) {
    bool bNoMemory = false;
    m_maxAlloc = maxAlloc;
    if (!m_main.Open(maxAlloc, &bNoMemory)) {
        if (bNoMemory) {
            *pWhy = "out of memory";
            return false;
        }
        return Failed("not a TIFF file", pWhy);
    }
    if (!TIFFGetField(m_main.tif, TIFFTAG_IMAGEWIDTH, &m_storedW) ||
        !TIFFGetField(m_main.tif, TIFFTAG_IMAGELENGTH, &m_storedH) || m_storedW == 0 || m_storedH == 0) {
        *pWhy = "damaged image data (no picture size)";
        return false;
    }
    return true;
}

// The layouts whose strips decode apart: strips of 8-bit RGB, RGBA or grey
// (with or without alpha), samples interleaved, compressed in ways libtiff
// keeps no state across strips for.
bool TiffDecoder::CanSplit() const {
    TIFF* tif = m_main.tif;
    uint16_t samples = 1, bits = 1, planar = PLANARCONFIG_CONTIG, compression = COMPRESSION_NONE, photometric = 0;
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    if (TIFFIsTiled(tif) || !TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric) || bits != 8 ||
        planar != PLANARCONFIG_CONTIG)
        return false;
    const bool bColours = photometric == PHOTOMETRIC_RGB ? samples == 3 || samples == 4
                          : photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE
                              ? samples == 1 || samples == 2
                              : false;
    return bColours && (compression == COMPRESSION_NONE || compression == COMPRESSION_ADOBE_DEFLATE ||
                        compression == COMPRESSION_DEFLATE || compression == COMPRESSION_LZW ||
                        compression == COMPRESSION_PACKBITS);
}

bool TiffDecoder::ReadInfo(PictureInfo* pInfo, std::string* pWhy) {
    if (m_bInfo || m_main.tif) {
        *pWhy = "ReadInfo called twice";
        return false;
    }
    const uint64_t fileSize = std::min<uint64_t>(m_source.Size(), uint64_t{1} << 40);
    if (!Open(kMinTiffAlloc + fileSize, pWhy)) return false;
    TIFF* tif = m_main.tif;
    TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &m_orientation);
    if (m_orientation < ORIENTATION_TOPLEFT || m_orientation > ORIENTATION_LEFTBOT) m_orientation = ORIENTATION_TOPLEFT;
    const bool bTransposed = m_orientation >= ORIENTATION_LEFTTOP;
    m_width = bTransposed ? m_storedH : m_storedW;
    m_height = bTransposed ? m_storedW : m_storedH;
    if (!WithinPixelLimit(m_width, m_height, pWhy)) return false;
    char message[1024] = "";
    if (!TIFFRGBAImageOK(tif, message)) {
        *pWhy = std::string("unsupported TIFF (") + message + ")";
        return false;
    }
    // The allocation cap for this picture's strips or tiles: opened again
    // with it when the first one is too low.
    uint16_t samples = 1, bits = 1, planar = PLANARCONFIG_CONTIG;
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    const uint64_t pixelBits = std::min<uint64_t>(uint64_t{samples} * bits, 64);
    const uint64_t pictureBytes = (uint64_t{m_storedW} * pixelBits + 7) / 8 * m_storedH;
    const uint64_t unitBytes = TIFFIsTiled(tif) ? TIFFTileSize64(tif) : TIFFStripSize64(tif);
    const uint64_t claimed = planar == PLANARCONFIG_SEPARATE ? unitBytes * 4 : unitBytes;
    const uint64_t maxAlloc = std::max(kMinTiffAlloc, std::min(claimed, 2 * pictureBytes)) + fileSize;
    if (maxAlloc > kMinTiffAlloc + fileSize && !Open(maxAlloc, pWhy)) return false;
    tif = m_main.tif;
    if (!TIFFRGBAImageBegin(&m_main.image, tif, 1, message)) {
        if (m_main.bShort) {
            *pWhy = "truncated";
        } else {
            *pWhy = std::string("unsupported TIFF (") + (message[0] ? message : m_main.errors.first.c_str()) + ")";
        }
        return false;
    }
    m_main.bBegun = true;
    // libtiff flips nothing: the rows come as stored, and ReadRows orients.
    m_main.image.req_orientation = m_orientation;
    m_bAlpha = m_main.image.alpha != 0;

    // A band is a strip or a row of tiles, each decoded once (libtiff
    // decodes a strip whole), or the whole picture where rows and columns
    // swap.
    uint32_t unit = m_storedH;
    if (TIFFIsTiled(tif)) {
        TIFFGetField(tif, TIFFTAG_TILELENGTH, &unit);
    } else {
        TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &unit);
    }
    unit = std::max<uint32_t>(1, std::min(unit, m_storedH));
    m_unit = bTransposed ? m_storedH : unit;

    // Several threads: a band of as many strips as kParallelBandBytes
    // holds, each strip decoded by a job of its own.
    const unsigned threads = CImage::GetThreadCount();
    if (threads > 1 && CanSplit()) {
        m_rowsPerStrip = unit;
        const uint64_t stripPixelBytes = uint64_t{m_storedW} * unit * 4;
        const uint64_t strips = (uint64_t{m_storedH} + unit - 1) / unit;
        const uint64_t perBand =
            bTransposed ? strips
                        : std::min({strips, kParallelBandStrips, std::max<uint64_t>(1, kParallelBandBytes / stripPixelBytes)});
        if (perBand > 1) {
            m_unit = static_cast<uint32_t>(std::min<uint64_t>(m_storedH, perBand * unit));
            m_threads = static_cast<unsigned>(std::min<uint64_t>(threads, perBand));
            m_firstError = m_main.errors.first;
        }
    }

    pInfo->width = m_width;
    pInfo->height = m_height;
    pInfo->bAlpha = m_bAlpha;
    m_bInfo = true;
    return true;
}

// Stored rows [start, start + rows) on worker's handle into dst (m_storedW
// a row), opening the worker's handle first where it has none. Never
// throws past a result: a job that throws leaves *pResult as it started.
void TiffDecoder::DecodeStrip(unsigned worker, uint32_t start, uint32_t rows, uint32_t* dst, StripResult* pResult) {
    TiffReader* reader = &m_main;
    if (worker > 0) {
        std::unique_ptr<TiffReader>& own = m_readers[worker];
        if (!own) {
            own.reset(new TiffReader(m_source));
            bool bNoMemory = false;
            char message[1024] = "";
            if (own->Open(m_maxAlloc, &bNoMemory) && TIFFRGBAImageBegin(&own->image, own->tif, 1, message)) {
                own->bBegun = true;
                own->image.req_orientation = m_orientation;
            } else if (bNoMemory) {
                own.reset();    // tried again at the worker's next strip
                return;         // *pResult says so already
            }
        }
        reader = own.get();
    }
    StripResult result;
    result.bNoMemory = false;
    if (reader->bBegun) {
        reader->errors.first.clear();
        reader->bShort = false;
        reader->image.row_offset = static_cast<int>(start);
        reader->image.col_offset = 0;
        result.bOk = TIFFRGBAImageGet(&reader->image, dst, m_storedW, rows) && !reader->bShort;
    }
    result.bShort = reader->bShort;
    result.error = reader->errors.first;
    *pResult = std::move(result);
}

// The band of stored rows [start, start + rows), a strip a job.
void TiffDecoder::DecodeStrips(uint32_t start, uint32_t rows) {
    const uint32_t strips = (rows + m_rowsPerStrip - 1) / m_rowsPerStrip;
    if (!m_workers) {
        m_workers.reset(new StripWorkers(m_threads));
        m_readers.resize(m_workers->Count());
    }
    m_results.assign(strips, StripResult());
    m_met.assign(strips, false);
    m_workers->Run(strips, [&](size_t i, unsigned worker) {
        const uint32_t first = start + static_cast<uint32_t>(i) * m_rowsPerStrip;
        const uint32_t count = std::min(m_rowsPerStrip, start + rows - first);
        DecodeStrip(worker, first, count, m_band.get() + static_cast<size_t>(first - start) * m_storedW, &m_results[i]);
    });
}

// Stored rows [first, first + count) (0xAABBGGRR pixels), decoding their
// band when it is not at hand; count is 1 or the whole picture.
const uint32_t* TiffDecoder::StoredRows(uint32_t first, uint32_t count, std::string* pWhy) {
    if (first < m_bandStart || first + count > m_bandStart + m_bandRows) {
        const uint32_t start = first / m_unit * m_unit;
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
        if (m_threads > 1) {
            DecodeStrips(start, rows);
        } else {
            m_main.image.row_offset = static_cast<int>(start);
            m_main.image.col_offset = 0;
            if (!TIFFRGBAImageGet(&m_main.image, m_band.get(), m_storedW, rows) || m_main.bShort) {
                Failed("a strip or tile cannot be read", pWhy);
                return nullptr;
            }
        }
        m_bandStart = start;
        m_bandRows = rows;
    }
    if (m_threads > 1) {
        // The strips as the rows reach them, their errors gathered in that
        // order: the reason is the one the single-threaded path gives.
        const uint32_t last = (first + count - 1 - m_bandStart) / m_rowsPerStrip;
        for (uint32_t s = (first - m_bandStart) / m_rowsPerStrip; s <= last; ++s) {
            const StripResult& result = m_results[s];
            if (!m_met[s]) {
                m_met[s] = true;
                if (m_firstError.empty()) m_firstError = result.error;
            }
            if (result.bOk) continue;
            if (result.bNoMemory) {
                *pWhy = "out of memory";
            } else if (result.bShort) {
                *pWhy = "truncated";
            } else {
                *pWhy = "damaged image data (" +
                        (m_firstError.empty() ? std::string("a strip or tile cannot be read") : m_firstError) + ")";
            }
            return nullptr;
        }
    }
    return m_band.get() + static_cast<size_t>(first - m_bandStart) * m_storedW;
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
            const uint32_t* stored = StoredRows(bBottomUp ? m_height - 1 - y : y, 1, pWhy);
            if (!stored) return false;
            const bool bMirrored = m_orientation == ORIENTATION_TOPRIGHT || m_orientation == ORIENTATION_BOTRIGHT;
            src = bMirrored ? stored + (m_width - 1) : stored;
            step = bMirrored ? -1 : 1;
            break;
        }
        default: {
            // One column of the stored picture, held whole (m_unit is all of it).
            const uint32_t* stored = StoredRows(0, m_storedH, pWhy);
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

// Compressed strips held at once: a batch of strips is at most 8 MiB of
// rows or one strip per thread, whichever is more, each compressed into a
// buffer of deflate's bound (its own bytes plus about 0.1%); the batch is
// written before the next is compressed. Per thread besides: one strip of
// differences and a compressor (about 660 KiB).
constexpr uint64_t kBatchBytes = uint64_t{8} << 20;

// libtiff built with libdeflate (as Debian's is) deflates a whole strip of
// its default quality through it at this level: our strips' bytes are those
// of TIFFWriteEncodedStrip (the tests compare the files; noisy rows give
// the same bytes at levels 6 and 7, smooth ones do not).
constexpr int kDeflateLevel = 7;

// A worker's compressor and its strip of differences.
struct StripDeflater {
    ~StripDeflater() {
        if (compressor) libdeflate_free_compressor(compressor);
    }
    libdeflate_compressor* compressor = nullptr;
    std::vector<unsigned char> diff;
};

class TiffEncoder final : public PictureEncoder {
public:
    TiffEncoder(ByteSink& sink, uint64_t bigTiffAbove)
        : m_sink(sink), m_bigTiffAbove(bigTiffAbove), m_bInPlace(sink.CanWriteAt()) {}
    ~TiffEncoder() override {
        m_workers.reset();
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
    void Queue(const unsigned char* rows, uint32_t count) { m_batch.push_back({rows, count}); }
    bool PutBatch(std::string* pWhy);
    size_t Compress(unsigned worker, const unsigned char* rows, uint32_t count, std::vector<unsigned char>* pOut);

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

    // The strips to compress next, in strip order, and their bytes.
    struct Pending {
        const unsigned char* rows;
        uint32_t count;
    };
    std::vector<Pending> m_batch;
    size_t m_batchMax = 1;
    unsigned m_threads = 1;
    std::vector<std::vector<unsigned char>> m_compressed;
    std::vector<size_t> m_sizes;        // 0: not compressed (out of memory)
    std::unique_ptr<StripWorkers> m_workers;
    std::vector<std::unique_ptr<StripDeflater>> m_deflaters;    // one a worker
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
    m_threads = CImage::GetThreadCount();
    const uint64_t stripBytes = rowBytes * m_rowsPerStrip;
    m_batchMax = static_cast<size_t>(std::max<uint64_t>(m_threads, kBatchBytes / stripBytes));
    m_bBegun = true;
    return true;
}

// Strip `rows` (count rows) with the horizontal predictor, deflated into
// *pOut: its size, 0 when the compressor cannot be had.
size_t TiffEncoder::Compress(unsigned worker, const unsigned char* rows, uint32_t count,
                             std::vector<unsigned char>* pOut) {
    std::unique_ptr<StripDeflater>& deflater = m_deflaters[worker];
    if (!deflater) deflater.reset(new StripDeflater);
    if (!deflater->compressor) deflater->compressor = libdeflate_alloc_compressor(kDeflateLevel);
    if (!deflater->compressor) return 0;
    const size_t rowBytes = static_cast<size_t>(m_width) * 3;
    const size_t bytes = rowBytes * count;
    deflater->diff.resize(bytes);
    // Each sample less the same sample of the pixel before, modulo 256.
    for (uint32_t r = 0; r < count; ++r) {
        const unsigned char* in = rows + r * rowBytes;
        unsigned char* out = deflater->diff.data() + r * rowBytes;
        out[0] = in[0], out[1] = in[1], out[2] = in[2];
        for (size_t i = 3; i < rowBytes; ++i) out[i] = static_cast<unsigned char>(in[i] - in[i - 3]);
    }
    pOut->resize(libdeflate_zlib_compress_bound(deflater->compressor, bytes));
    return libdeflate_zlib_compress(deflater->compressor, deflater->diff.data(), bytes, pOut->data(), pOut->size());
}

// The queued strips compressed, on the workers when there are several, then
// written raw in strip order.
bool TiffEncoder::PutBatch(std::string* pWhy) {
    const size_t n = m_batch.size();
    if (n == 0) return true;
    if (m_compressed.size() < n) m_compressed.resize(n);
    m_sizes.assign(n, 0);
    if (!m_workers) {
        const uint64_t strips = (uint64_t{m_height} + m_rowsPerStrip - 1) / m_rowsPerStrip;
        m_workers.reset(new StripWorkers(static_cast<unsigned>(std::min<uint64_t>(m_threads, strips))));
        m_deflaters.resize(m_workers->Count());
    }
    m_workers->Run(n, [&](size_t i, unsigned worker) {
        m_sizes[i] = Compress(worker, m_batch[i].rows, m_batch[i].count, &m_compressed[i]);
    });
    for (size_t i = 0; i < n; ++i) {
        if (m_sizes[i] == 0) {
            *pWhy = "out of memory";
            return false;
        }
        const tmsize_t size = static_cast<tmsize_t>(m_sizes[i]);
        if (TIFFWriteRawStrip(m_tif, m_strip, m_compressed[i].data(), size) != size) return Failed("a strip", pWhy);
        ++m_strip;
    }
    m_batch.clear();
    return true;
}

bool TiffEncoder::WriteRows(const unsigned char* rgb, uint32_t rows, std::string* pWhy) {
    if (!m_bBegun || rows > m_height - m_row) {
        *pWhy = m_bBegun ? "WriteRows past the last row" : "WriteRows before Begin";
        return false;
    }
    const size_t rowBytes = static_cast<size_t>(m_width) * 3;
    // The rows a strip before left, topped up: the first strip.
    if (m_stripFill) {
        const uint32_t take = std::min(rows, m_rowsPerStrip - m_stripFill);
        std::memcpy(m_stripRows.data() + m_stripFill * rowBytes, rgb, take * rowBytes);
        rgb += take * rowBytes;
        rows -= take;
        m_row += take;
        m_stripFill += take;
        if (m_stripFill < m_rowsPerStrip && m_row < m_height) return true;
        Queue(m_stripRows.data(), m_stripFill);
    }
    // Whole strips (and the picture's last) straight from rgb, a batch at a
    // time; fewer rows wait for the next call.
    while (rows >= m_rowsPerStrip || (rows && m_row + rows == m_height)) {
        const uint32_t take = std::min(rows, m_rowsPerStrip);
        Queue(rgb, take);
        rgb += take * rowBytes;
        rows -= take;
        m_row += take;
        if (m_batch.size() == m_batchMax && !PutBatch(pWhy)) return false;
    }
    if (!PutBatch(pWhy)) return false;
    m_stripFill = rows;
    m_row += rows;
    if (rows) std::memcpy(m_stripRows.data(), rgb, rows * rowBytes);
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
