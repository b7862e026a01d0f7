// imagetool's streamed path (Streaming.h). In order: the input file as a
// ByteSource (FileSource), a CBandReader over a decoder (DecoderBandReader),
// CBandWriters over an encoder (EncoderBandWriter) and over the library's
// BMP writer (CountedBandWriter), each counting its rows into the progress,
// then the choice of path and the run (RunStreamed).
#include "Streaming.h"

#include "BmpAlpha.h"
#include "Progress.h"
#include "formats/Formats.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace {

const size_t kBandBytes = size_t(8) << 20;     // the pipeline's own default

std::string SystemReason(int error) { return std::strerror(error != 0 ? error : EIO); }

// A regular file's bytes by positioned reads.
class FileSource final : public ByteSource {
public:
    ~FileSource() override {
        if (m_fd >= 0) close(m_fd);
    }
    // False with the reason for a file that cannot be opened or is not a
    // regular one (the whole path then words the refusal).
    bool Open(const char* name, std::string* pWhy) {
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
        m_size = static_cast<uint64_t>(st.st_size);
        return true;
    }
    uint64_t Size() const override { return m_size; }
    bool ReadAt(uint64_t offset, void* p, size_t n) override {
        if (offset > m_size || n > m_size - offset) return false;
        unsigned char* at = static_cast<unsigned char*>(p);
        while (n > 0) {
            const ssize_t got = pread(m_fd, at, std::min<size_t>(n, size_t(1) << 30), static_cast<off_t>(offset));
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) return false;
            at += got, offset += static_cast<uint64_t>(got), n -= static_cast<size_t>(got);
        }
        return true;
    }

private:
    int m_fd = -1;
    uint64_t m_size = 0;
};

// A decoder's rows as s_formatRGB bands, served top-down only: each band
// may start again at rows the one before held (the pipeline's halo), never
// above them. The colours become b, g, r, flattened onto the background or
// with their alpha dropped and counted.
class DecoderBandReader final : public CBandReader {
public:
    DecoderBandReader(PictureDecoder& decoder, const Background* pBackground)
        : m_decoder(decoder), m_pBackground(pBackground) {}

    // The decoder's header; false with its reason.
    bool Open(std::string* pWhy) {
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
    const std::string& Why() const { return m_why; }
    bool Failed() const { return m_bFailed; }
    uint64_t Translucent() const { return m_translucent; }

private:
    bool ReadRows(UINT y0, UINT nRows, CImage& band) override {
        const size_t rowBytes = size_t(m_width) * 3;
        // Rows [t0, t1) from the top; the cache holds [m_first, end).
        const UINT t0 = m_height - y0 - nRows, t1 = m_height - y0;
        UINT end = m_first + m_count;
        if (t0 < m_first) {
            m_why = "rows asked for out of the file's order";
            return Fail(ESPIPE);
        }
        if (t0 >= end) {
            for (; end < t0; end += std::min(nRows, t0 - end))      // rows no band asks for
                if (!Decode(std::min(nRows, t0 - end), nullptr)) return false;
            m_count = 0;
        } else {
            m_count = end - t0;
            std::memmove(m_rows.data(), m_rows.data() + size_t(t0 - m_first) * rowBytes, m_count * rowBytes);
        }
        m_first = t0;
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
    // The decoder's next n rows as b, g, r into dst (null: dropped).
    bool Decode(UINT n, unsigned char* dst) {
        const size_t nPixels = size_t(n) * m_width;
        m_rgba.resize(nPixels * 4);
        if (!m_decoder.ReadRows(m_rgba.data(), n, &m_why)) return Fail(EIO);
        if (m_pBackground)
            FlattenOnto(m_rgba.data(), nPixels, *m_pBackground);
        else
            m_translucent += CountTranslucent(m_rgba.data(), nPixels);
        if (dst == nullptr) return true;
        for (size_t i = 0; i < nPixels; ++i) {
            dst[3 * i] = m_rgba[4 * i + 2];
            dst[3 * i + 1] = m_rgba[4 * i + 1];
            dst[3 * i + 2] = m_rgba[4 * i];
        }
        return true;
    }
    bool Fail(int error) {
        m_bFailed = true;
        errno = error;
        return false;
    }

    PictureDecoder& m_decoder;
    const Background* m_pBackground;
    std::vector<unsigned char> m_rows;      // rows m_first .. m_first + m_count - 1, b, g, r
    std::vector<unsigned char> m_rgba;
    UINT m_first = 0, m_count = 0;
    uint64_t m_translucent = 0;
    std::string m_why;
    bool m_bFailed = false;
};

// Bands top row first into an encoder, whose bytes go to a FileSink.
class EncoderBandWriter final : public CBandWriter {
public:
    EncoderBandWriter(const char* name, OutputFormat format, int quality, Progress* pProgress)
        : CBandWriter(BANDS_TOP_DOWN), m_sink(name), m_encoder(MakeEncoder(format, m_sink, quality)),
          m_pProgress(pProgress) {}
    ~EncoderBandWriter() override { Discard(); }

    // The encoder's refusal of the picture, with its reason.
    bool Open(UINT width, UINT height, std::string* pWhy) {
        if (!m_encoder) {
            *pWhy = "no encoder for this format";
            return false;
        }
        if (!m_encoder->Begin(width, height, pWhy)) return false;
        OpenOutput(width, height);
        return true;
    }
    // The reason of a failure: the file's, else the encoder's.
    std::string Why() const { return m_sink.Error() != 0 || m_why.empty() ? SystemReason(Error()) : m_why; }

private:
    bool WriteRows(CImage& band, UINT first, UINT nRows) override {
        const size_t w = m_width;
        const UINT h = band.GetHeight();
        m_rgb.resize(w * 3 * nRows);
        const bool bPlain = IsPlainRgb(band);
        for (UINT i = 0; i < nRows; ++i) {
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
    bool CommitOutput() override { return m_encoder->Finish(&m_why) && m_sink.Commit(); }
    void DiscardOutput() override { m_sink.Discard(); }
    int OutputError() const override { return m_sink.Error(); }

    FileSink m_sink;
    std::unique_ptr<PictureEncoder> m_encoder;
    Progress* m_pProgress;
    std::vector<unsigned char> m_rgb;
    std::string m_why;
};

// Another writer's bands, counted into the progress.
class CountedBandWriter final : public CBandWriter {
public:
    CountedBandWriter(CBandWriter& inner, Progress* pProgress)
        : CBandWriter(inner.GetOrder()), m_inner(inner), m_pProgress(pProgress) {
        OpenOutput(inner.GetWidth(), inner.GetHeight());
    }
    ~CountedBandWriter() override { Discard(); }

private:
    bool WriteRows(CImage& band, UINT first, UINT nRows) override {
        if (!m_inner.WriteBand(band, first, nRows)) return false;
        if (m_pProgress) m_pProgress->Set(m_inner.GetRowsWritten());
        return true;
    }
    bool CommitOutput() override { return m_inner.Commit(); }
    void DiscardOutput() override { m_inner.Discard(); }
    int OutputError() const override { return m_inner.Error(); }

    CBandWriter& m_inner;
    Progress* m_pProgress;
};

StreamOutcome Whole(const std::string& why) {
    StreamOutcome o;
    o.status = StreamOutcome::kWhole;
    o.why = why;
    return o;
}

StreamOutcome Failed(StreamOutcome::Status status, const std::string& why) {
    StreamOutcome o;
    o.status = status;
    o.why = why;
    return o;
}

}  // namespace

StreamOutcome RunStreamed(const char* input, const char* output, OutputFormat format, int quality,
                          UINT bandRows, const Background* pBackground, CBandPipeline& steps, Progress* pProgress,
                          const std::string& label) {
    FileSource source;
    std::string why;
    if (!source.Open(input, &why)) return Whole(why);
    unsigned char head[4096];
    const size_t nHead = static_cast<size_t>(std::min<uint64_t>(source.Size(), sizeof head));
    if (nHead == 0 || !source.ReadAt(0, head, nHead)) return Whole("the input's first bytes cannot be read");
    const PictureFormat inFormat = SniffFormat(head, nHead, &why);
    if (inFormat == PictureFormat::kUnknown) return Whole("the input's format is not known");

    // The reader: the library's for BMP (bands in any order), else one over
    // the format's decoder (top row first).
    CBmpBandReader bmpReader;
    std::unique_ptr<PictureDecoder> decoder;
    std::unique_ptr<DecoderBandReader> decoderReader;
    CBandReader* reader = nullptr;
    if (inFormat == PictureFormat::kBmp) {
        if (HasBmpAlphaMask(head, nHead)) return Whole("the BMP file has an alpha mask");
        if (!bmpReader.Open(input)) return Whole("the BMP file is refused by band");
        if (bmpReader.IsWhole()) return Whole("an RLE-compressed BMP file has no row offsets");
        reader = &bmpReader;
    } else {
        decoder = MakeDecoder(inFormat, source);
        if (!decoder) return Whole("no decoder for the input");
        decoderReader.reset(new DecoderBandReader(*decoder, pBackground));
        if (!decoderReader->Open(&why)) return Failed(StreamOutcome::kInputFailed, why);
        reader = decoderReader.get();
    }
    const UINT width = reader->GetWidth(), height = reader->GetHeight();

    // The writer.
    CBmpBandWriter bmpWriter;
    std::unique_ptr<CBandWriter> writer;
    EncoderBandWriter* encoderWriter = nullptr;
    if (format == OutputFormat::kBmp) {
        // A decoder's rows come top row first: placed where they go in the file.
        // Asked before the open, which a pipe's reader would see as the end.
        const t_band_order order = decoderReader ? BANDS_TOP_DOWN : BANDS_BOTTOM_UP;
        struct stat st;
        if (order == BANDS_TOP_DOWN && stat(output, &st) == 0 && !S_ISREG(st.st_mode))
            return Whole(std::string(FormatName(inFormat)) +
                         " rows come top row first, and a BMP file that is not a regular file is written bottom "
                         "row first");
        if (!bmpWriter.Open(output, width, height, order)) {
            return Failed(StreamOutcome::kOutputFailed,
                          bmpWriter.Error() == EFBIG ? "too large for a BMP file" : SystemReason(bmpWriter.Error()));
        }
        writer.reset(new CountedBandWriter(bmpWriter, pProgress));
    } else {
        encoderWriter = new EncoderBandWriter(output, format, quality, pProgress);
        writer.reset(encoderWriter);
        if (!encoderWriter->Open(width, height, &why)) return Failed(StreamOutcome::kOutputFailed, why);
    }

    const size_t rowBytes = std::max<size_t>(1, size_t(width) * 3);
    if (bandRows == 0) bandRows = static_cast<UINT>(std::max<size_t>(1, kBandBytes / rowBytes));
    bandRows = std::min(bandRows, height);
    if (pProgress) pProgress->Begin(label, height);
    if (!steps.Run(*reader, *writer, bandRows)) {
        const int error = errno;
        if (writer->Error() != 0) {
            return Failed(StreamOutcome::kOutputFailed,
                          encoderWriter ? encoderWriter->Why() : SystemReason(writer->Error()));
        }
        if (decoderReader && decoderReader->Failed() && !decoderReader->Why().empty())
            return Failed(StreamOutcome::kInputFailed, decoderReader->Why());
        return Failed(StreamOutcome::kInputFailed, "cannot read: " + SystemReason(error));
    }
    StreamOutcome done;
    done.status = StreamOutcome::kDone;
    done.bandRows = bandRows;
    if (decoderReader && decoderReader->Translucent())
        done.warning = AlphaDroppedWarning(decoderReader->Translucent(), size_t(width) * height);
    return done;
}
