// imagetool's picture files as band readers and band writers, for the
// streamed paths (Streaming.h, StreamBlobs.h): a regular file as a
// ByteSource (FileSource), a decoder's rows as top-down bands
// (DecoderBandReader), bands top row first into an encoder
// (EncoderBandWriter), and the reader an input file takes by its first
// bytes (InputBands): the library's for BMP (bands in any order), else one
// over the format's decoder (top row first).
#ifndef TOOLS_IMAGETOOL_BANDFILES_H
#define TOOLS_IMAGETOOL_BANDFILES_H

#include "ToolFiles.h"
#include "Transparency.h"
#include "formats/PictureCodec.h"

#include <ImageStream.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class Progress;

// strerror of error, EIO's for 0.
std::string SystemReason(int error);

// What tells one state of a file from another: a file replaced or written
// to between two opens has another stamp.
struct FileStamp {
    uint64_t device = 0, inode = 0, size = 0;
    int64_t modifiedNs = 0;
    bool operator==(const FileStamp& o) const {
        return device == o.device && inode == o.inode && size == o.size && modifiedNs == o.modifiedNs;
    }
    bool operator!=(const FileStamp& o) const { return !(*this == o); }
};

// A regular file's bytes by positioned reads.
class FileSource final : public ByteSource {
public:
    FileSource() = default;
    ~FileSource() override;
    FileSource(const FileSource&) = delete;
    FileSource& operator=(const FileSource&) = delete;
    // False with the reason for a file that cannot be opened or is not a
    // regular one (the whole path then words the refusal).
    bool Open(const char* name, std::string* pWhy);
    uint64_t Size() const override { return m_stamp.size; }
    bool ReadAt(uint64_t offset, void* p, size_t n) override;
    const FileStamp& Stamp() const { return m_stamp; }      // at Open
    bool Unchanged() const;                                 // the file's stamp now is Stamp()

private:
    int m_fd = -1;
    FileStamp m_stamp;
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
    bool Open(std::string* pWhy);
    const std::string& Why() const { return m_why; }
    bool Failed() const { return m_bFailed; }
    uint64_t Translucent() const { return m_translucent; }

private:
    bool ReadRows(UINT y0, UINT nRows, CImage& band) override;
    // The decoder's next n rows as b, g, r into dst (null: dropped).
    bool Decode(UINT n, unsigned char* dst);
    bool Fail(int error);

    PictureDecoder& m_decoder;
    const Background* m_pBackground;
    std::vector<unsigned char> m_rows;      // rows m_first .. m_first + m_count - 1, b, g, r
    std::vector<unsigned char> m_rgba;
    UINT m_first = 0, m_count = 0;
    uint64_t m_translucent = 0;
    std::string m_why;
    bool m_bFailed = false;
};

// Bands top row first into an encoder, whose bytes go to a FileSink; the
// rows written are counted into *pProgress (may be null).
class EncoderBandWriter final : public CBandWriter {
public:
    EncoderBandWriter(const char* name, OutputFormat format, int quality, Progress* pProgress);
    ~EncoderBandWriter() override;

    // The encoder's refusal of the picture, with its reason.
    bool Open(UINT width, UINT height, std::string* pWhy);
    // The reason of a failure: the file's, else the encoder's.
    std::string Why() const;

private:
    bool WriteRows(CImage& band, UINT first, UINT nRows) override;
    bool CommitOutput() override;
    void DiscardOutput() override;
    int OutputError() const override;

    FileSink m_sink;
    std::unique_ptr<PictureEncoder> m_encoder;
    Progress* m_pProgress;
    std::vector<unsigned char> m_rgb;
    std::string m_why;
};

// An input file open as a CBandReader.
class InputBands {
public:
    enum Result {
        kOpen,          // Reader() serves bands
        kWhole,         // not by bands: *pWhy says why (the whole path words any refusal)
        kFailed,        // the decoder refused the header: *pWhy is its reason
    };
    InputBands();
    ~InputBands();
    InputBands(const InputBands&) = delete;
    InputBands& operator=(const InputBands&) = delete;

    // A BMP with an alpha mask or RLE rows, and a file that is not regular,
    // not an image or refused by the BMP reader, are kWhole. A decoder's
    // alpha is flattened onto *pBackground when given, else dropped and
    // counted (Translucent()).
    Result Open(const char* name, const Background* pBackground, std::string* pWhy);
    CBandReader& Reader() { return *m_reader; }
    bool IsTopDownOnly() const { return m_decoderReader != nullptr; }   // a decoder's rows
    PictureFormat Format() const { return m_format; }
    const FileSource& Source() const { return m_source; }
    uint64_t Translucent() const { return m_decoderReader ? m_decoderReader->Translucent() : 0; }
    // The reason of a failed ReadBand whose errno was error: the decoder's,
    // else the system's.
    std::string ReadFailure(int error) const;

private:
    FileSource m_source;
    PictureFormat m_format = PictureFormat::kUnknown;
    CBmpBandReader m_bmpReader;
    std::unique_ptr<PictureDecoder> m_decoder;
    std::unique_ptr<DecoderBandReader> m_decoderReader;
    CBandReader* m_reader = nullptr;
};

#endif
