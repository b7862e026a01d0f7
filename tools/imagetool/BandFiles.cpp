// imagetool's picture files as band readers and writers (BandFiles.h). In
// order: FileSource, DecoderBandReader, EncoderBandWriter, InputBands.
#include "BandFiles.h"

#include "BmpAlpha.h"
#include "Progress.h"
#include "formats/Formats.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

// strerror's text for 0 would speak of success, so a failure that left no error number is worded
// as a general I/O error.
std::string SystemReason(int error) { return std::strerror(error != 0 ? error : EIO); }

namespace {

// Seconds and nanoseconds are joined in one integer, so a rewrite within the same second that
// keeps the size can still give another stamp where the file system records finer times.
FileStamp StampOf(const struct stat& st) {
    FileStamp s;
    s.device = static_cast<uint64_t>(st.st_dev);
    s.inode = static_cast<uint64_t>(st.st_ino);
    s.size = static_cast<uint64_t>(st.st_size);
    s.modifiedNs = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return s;
}

}  // namespace

// ---------------------------------------------------------------------------
// FileSource
// ---------------------------------------------------------------------------

FileSource::~FileSource() {
    if (m_fd >= 0) close(m_fd);
}

bool FileSource::Open(const char* name, std::string* pWhy) {
    // O_NONBLOCK keeps the open from waiting for a writer when the name is a FIFO. The type is
    // then checked on the descriptor, not the name, so the file tested is the file read.
    m_fd = open(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat st;
    if (m_fd < 0 || fstat(m_fd, &st) != 0) {
        *pWhy = std::string("cannot open the input: ") + std::strerror(errno);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        *pWhy = "the input is not a regular file";
        return false;
    }
    m_stamp = StampOf(st);
    return true;
}

bool FileSource::ReadAt(uint64_t offset, void* p, size_t n) {
    const uint64_t size = m_stamp.size;
    // Compared by subtraction, as offset + n could wrap round: with size 100 and offset 90, n may
    // be at most 10. The size is the one taken at Open.
    if (offset > size || n > size - offset) return false;
    unsigned char* at = static_cast<unsigned char*>(p);
    while (n > 0) {
        // pread may return fewer bytes than asked, so the loop goes on from where it stopped; one
        // call asks for at most 2^30 bytes.
        const ssize_t got = pread(m_fd, at, std::min<size_t>(n, size_t(1) << 30), static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) continue;
        // A return of 0 means that the file now ends before the size taken at Open, which counts
        // as a failure.
        if (got <= 0) return false;
        at += got, offset += static_cast<uint64_t>(got), n -= static_cast<size_t>(got);
    }
    return true;
}

// Asks the open descriptor, not the name: a new file put under the same name shows only when its
// stamp from another open is compared with Stamp().
bool FileSource::Unchanged() const {
    struct stat st;
    return m_fd >= 0 && fstat(m_fd, &st) == 0 && StampOf(st) == m_stamp;
}

// ---------------------------------------------------------------------------
// DecoderBandReader
// ---------------------------------------------------------------------------

namespace {

// The alpha byte is passed over; Decode calls this only after flattening onto a background.
void ToBgr(const unsigned char* rgba, size_t nPixels, unsigned char* bgr) {
    for (size_t i = 0; i < nPixels; ++i) {
        bgr[3 * i] = rgba[4 * i + 2];
        bgr[3 * i + 1] = rgba[4 * i + 1];
        bgr[3 * i + 2] = rgba[4 * i];
    }
}

}  // namespace

bool DecoderBandReader::Open(std::string* pWhy) {
    PictureInfo info;
    if (!m_decoder.ReadInfo(&info, pWhy)) return false;
    if (info.width == 0 || info.height == 0 || info.width > INT32_MAX || info.height > INT32_MAX) {
        *pWhy = "image too large (" + std::to_string(info.width) + " x " + std::to_string(info.height) + ")";
        return false;
    }
    m_width = info.width;
    m_height = info.height;
    m_format = CImage::s_formatRGB;
    m_bOpen = true;
    return true;
}

// y0 counts storage rows from the bottom, the decoder from the top. With height 10, the band y0 =
// 6 of 4 rows is t0 = 0, t1 = 4; the next, y0 = 3, is t0 = 3, t1 = 7, so row 3 moves to the front
// of the cache and 3 new rows are decoded behind it.
bool DecoderBandReader::ReadRows(UINT y0, UINT nRows, CImage& band) {
    const size_t rowBytes = size_t(m_width) * 3;
    // Rows [t0, t1) from the top; the cache holds [m_first, end).
    const UINT t0 = m_height - y0 - nRows, t1 = m_height - y0;
    UINT end = m_first + m_count;
    // Rows above m_first have left the cache, and the decoder only gives its next rows.
    if (t0 < m_first) {
        m_why = "rows asked for out of the file's order";
        return Fail(ESPIPE);
    }
    if (t0 >= end) {
        // Skipped rows must still be decoded to move the decoder on. Pieces of at most nRows keep
        // m_rgba from growing past a band's size: end 4, t0 11 and nRows 4 give pieces of 4 and 3
        // rows.
        for (; end < t0; end += std::min(nRows, t0 - end))      // rows no band asks for
            if (!Decode(std::min(nRows, t0 - end), nullptr)) return false;
        m_count = 0;
    } else {
        m_count = end - t0;
        // memmove, since the kept rows can overlap their new place.
        std::memmove(m_rows.data(), m_rows.data() + size_t(t0 - m_first) * rowBytes, m_count * rowBytes);
    }
    m_first = t0;
    // A band that lies wholly in the cache decodes nothing; rows held beyond t1 stay for the next
    // band.
    if (t1 > m_first + m_count) {
        const UINT need = t1 - m_first - m_count;
        m_rows.resize(size_t(m_count + need) * rowBytes);
        if (!Decode(need, m_rows.data() + size_t(m_count) * rowBytes)) return false;
        m_count += need;
    }
    // The band's storage row j is row t1 - 1 - j from the top.
    for (UINT j = 0; j < nRows; ++j)
        std::memcpy(band.GetData() + size_t(j) * rowBytes, m_rows.data() + size_t(nRows - 1 - j) * rowBytes,
                    rowBytes);
    return true;
}

bool DecoderBandReader::Decode(UINT n, unsigned char* dst) {
    const size_t nPixels = size_t(n) * m_width;
    m_rgba.resize(nPixels * 4);
    if (!m_decoder.ReadRows(m_rgba.data(), n, &m_why)) return Fail(EIO);
    const unsigned char* rgba = m_rgba.data();
    if (m_pBackground) FlattenOnto(m_rgba.data(), nPixels, *m_pBackground);
    if (m_pBackground || dst == nullptr) {
        // Dropped rows are counted too, so the total covers rows that no band asked for. Each row
        // is decoded once, so one served again in a halo is not counted twice. With a background
        // the count stays 0.
        if (!m_pBackground) m_translucent += CountTranslucent(rgba, nPixels);
        if (dst != nullptr) ToBgr(rgba, nPixels, dst);
        return true;
    }
    // Counted as the colours are turned: one pass over the decoder's bytes.
    size_t translucent = 0;
    for (size_t i = 0; i < nPixels; ++i) {
        dst[3 * i] = rgba[4 * i + 2];
        dst[3 * i + 1] = rgba[4 * i + 1];
        dst[3 * i + 2] = rgba[4 * i];
        translucent += rgba[4 * i + 3] != 255;
    }
    m_translucent += translucent;
    return true;
}

// Leaves the failure in two places: errno for the caller of the read, and m_bFailed, by which
// InputBands::ReadFailure knows to prefer m_why.
bool DecoderBandReader::Fail(int error) {
    m_bFailed = true;
    errno = error;
    return false;
}

// ---------------------------------------------------------------------------
// EncoderBandWriter
// ---------------------------------------------------------------------------

EncoderBandWriter::EncoderBandWriter(const char* name, OutputFormat format, int quality, Progress* pProgress)
    : CBandWriter(BANDS_TOP_DOWN), m_sink(name), m_encoder(MakeEncoder(format, m_sink, quality)),
      m_pProgress(pProgress) {}

// Called here because a virtual call made in the base class's destructor would no longer reach
// DiscardOutput, and m_sink would already be gone.
EncoderBandWriter::~EncoderBandWriter() { Discard(); }

bool EncoderBandWriter::Open(UINT width, UINT height, std::string* pWhy) {
    if (!m_encoder) {
        *pWhy = "no encoder for this format";
        return false;
    }
    // Begin comes first, so the output is opened only for a picture that the encoder accepts.
    if (!m_encoder->Begin(width, height, pWhy)) return false;
    OpenOutput(width, height);
    return true;
}

std::string EncoderBandWriter::Why() const {
    // || binds before ?:, so an empty m_why also leads to SystemReason.
    return m_sink.Error() != 0 || m_why.empty() ? SystemReason(Error()) : m_why;
}

bool EncoderBandWriter::WriteRows(CImage& band, UINT first, UINT nRows) {
    const size_t w = m_width;
    const UINT h = band.GetHeight();
    m_rgb.resize(w * 3 * nRows);
    // The fast path reads storage bytes directly as b, g, r with w * 3 bytes a row; other bands go
    // pixel by pixel through GetPixelRGB.
    const bool bPlain = IsPlainRgb(band);
    for (UINT i = 0; i < nRows; ++i) {
        // With first = 2 and nRows = 3, i = 0, 1, 2 takes storage rows 4, 3, 2.
        const UINT s = first + nRows - 1 - i;       // the storage row, top row first
        unsigned char* dst = m_rgb.data() + i * w * 3;
        if (bPlain) {
            const BYTE* src = band.GetData() + size_t(s) * w * 3;
            for (size_t x = 0; x < w; ++x) {
                dst[3 * x] = src[3 * x + 2];
                dst[3 * x + 1] = src[3 * x + 1];
                dst[3 * x + 2] = src[3 * x];
            }
        } else {
            for (size_t x = 0; x < w; ++x) {
                // GetPixelRGB counts y from the top, so storage row 4 of a band 10 high is y = 5.
                const RGBValue c = band.GetPixelRGB(static_cast<int>(x), static_cast<int>(h - 1 - s));
                dst[3 * x] = static_cast<unsigned char>(c.r);
                dst[3 * x + 1] = static_cast<unsigned char>(c.g);
                dst[3 * x + 2] = static_cast<unsigned char>(c.b);
            }
        }
    }
    if (!m_encoder->WriteRows(m_rgb.data(), nRows, &m_why)) return false;
    if (m_pProgress) m_pProgress->Set(uint64_t(GetRowsWritten()) + nRows);
    return true;
}

// Finish must succeed before Commit is tried, so an encoder that cannot complete its data leaves
// the sink uncommitted.
bool EncoderBandWriter::CommitOutput() { return m_encoder->Finish(&m_why) && m_sink.Commit(); }

void EncoderBandWriter::DiscardOutput() { m_sink.Discard(); }

int EncoderBandWriter::OutputError() const { return m_sink.Error(); }

// ---------------------------------------------------------------------------
// InputBands
// ---------------------------------------------------------------------------

InputBands::InputBands() = default;
// Members go in reverse order of declaration: the band reader before the decoder it refers to, and
// the decoder before m_source, from which it was made.
InputBands::~InputBands() = default;

// m_reader is set just before each kOpen, and Reader() dereferences it, so Reader() may be called
// only after that result.
InputBands::Result InputBands::Open(const char* name, const Background* pBackground, std::string* pWhy) {
    if (!m_source.Open(name, pWhy)) return kWhole;
    unsigned char head[4096];
    // ReadAt refuses a range past the end, so a 100-byte file is asked for 100 bytes, not 4096.
    const size_t nHead = static_cast<size_t>(std::min<uint64_t>(m_source.Size(), sizeof head));
    if (nHead == 0 || !m_source.ReadAt(0, head, nHead)) {
        *pWhy = "the input's first bytes cannot be read";
        return kWhole;
    }
    std::string why;
    m_format = SniffFormat(head, nHead, &why);
    if (m_format == PictureFormat::kUnknown) {
        *pWhy = "the input's format is not known";
        return kWhole;
    }
    if (m_format == PictureFormat::kBmp) {
        if (HasBmpAlphaMask(head, nHead)) {
            *pWhy = "the BMP file has an alpha mask";
            return kWhole;
        }
        // This reader opens the file by name for itself; m_source has given it only the head to be
        // judged by, and stays open for its stamp.
        if (!m_bmpReader.Open(name)) {
            *pWhy = "the BMP file is refused by band";
            return kWhole;
        }
        if (m_bmpReader.IsWhole()) {
            *pWhy = "an RLE-compressed BMP file has no row offsets";
            return kWhole;
        }
        m_reader = &m_bmpReader;
        return kOpen;
    }
    m_decoder = MakeDecoder(m_format, m_source);
    if (!m_decoder) {
        *pWhy = "no decoder for the input";
        return kWhole;
    }
    m_decoderReader.reset(new DecoderBandReader(*m_decoder, pBackground));
    if (!m_decoderReader->Open(pWhy)) return kFailed;
    m_reader = m_decoderReader.get();
    return kOpen;
}

std::string InputBands::ReadFailure(int error) const {
    // For a BMP there is no decoder reader, so the reason comes from the error number alone.
    if (m_decoderReader && m_decoderReader->Failed() && !m_decoderReader->Why().empty())
        return m_decoderReader->Why();
    return "cannot read: " + SystemReason(error);
}
