// imagetool's picture files (ToolFiles.h). In order: the input file's bytes
// (ReadRegularFile), BMP's alpha (ApplyBmpAlpha), the decoders (MakeDecoder),
// the other formats' bands into the image (DecodeInto), the encoders and the
// output's sink (FileSink), then the entry points ReadPictureBytes,
// ReadPicture, WriteBytes and WritePicture.
#include "ToolFiles.h"

#include "BmpAlpha.h"
#include "Progress.h"
#include "formats/Formats.h"

#include <ImageFile.h>
#include <ImageStream.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace {

std::string Lower(std::string s) {
    // tolower takes an unsigned char value or EOF, so the cast keeps a char that is negative (a
    // byte above 127 where char is signed) from reaching it as an invalid argument.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The whole regular file. The open does not wait for a FIFO's writer.
bool ReadRegularFile(const char* name, std::vector<unsigned char>* pBytes, std::string* pWhy) {
    const int fd = open(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        *pWhy = std::string("cannot open: ") + std::strerror(errno);
        return false;
    }
    // Closes the descriptor on every return below. A return runs the destructor after *pWhy is
    // set, so close cannot change the errno that the message is built from.
    struct Closer {
        int fd;
        ~Closer() { close(fd); }
    } closer{fd};
    struct stat st;
    // The type is asked of the open descriptor, not of the name, so the checks below hold for the
    // very file that is read, even if the name is replaced meanwhile.
    if (fstat(fd, &st) != 0) {
        *pWhy = std::string("cannot read: ") + std::strerror(errno);
        return false;
    }
    if (S_ISDIR(st.st_mode)) {
        *pWhy = "is a folder, not an image file";
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        *pWhy = "not a regular file (a FIFO, device or socket)";
        return false;
    }
    pBytes->clear();
    unsigned char buffer[1 << 16];
    // Reads until read gives 0 rather than trusting st_size, so a file that grows or shrinks
    // meanwhile still gives just the bytes read. A failure part way leaves the bytes read so far
    // in *pBytes, and the caller must not use them.
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        // A signal that interrupts read before any byte came is no error: the same read is tried
        // again.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            *pWhy = std::string("cannot read: ") + std::strerror(errno);
            return false;
        }
        if (n == 0) break;
        pBytes->insert(pBytes->end(), buffer, buffer + n);
    }
    return true;
}

}  // namespace

OutputFormat OutputFormatFor(const std::string& name) {
    // Looking for the last dot or slash together keeps a dot in a folder's name from counting:
    // "out.d/picture" stops at the slash and gives kNone, while "out.d/picture.PNG" stops at the
    // last dot and gives kPng. A name ending in a dot has an empty extension, which matches
    // nothing.
    const size_t dot = name.find_last_of("./");
    if (dot == std::string::npos || name[dot] != '.') return OutputFormat::kNone;
    const std::string ext = Lower(name.substr(dot + 1));
    if (ext == "bmp") return OutputFormat::kBmp;
    if (ext == "png") return OutputFormat::kPng;
    if (ext == "jpg" || ext == "jpeg") return OutputFormat::kJpeg;
    if (ext == "tga") return OutputFormat::kTga;
    if (ext == "tif" || ext == "tiff") return OutputFormat::kTiff;
    if (ext == "ppm" || ext == "pnm") return OutputFormat::kPnm;
    return OutputFormat::kNone;
}

namespace {

// The alpha that LoadAnyBMPMemory drops goes through the same step as that
// of the other formats. GetPixelRGB's y = 0 is the top row, as the alpha's.
void ApplyBmpAlpha(const unsigned char* pFile, size_t nBytes, CImage* image, const Background* pBackground,
                   std::string* pWarning) {
    std::vector<unsigned char> alpha;
    if (!ReadBmpAlpha(pFile, nBytes, &alpha)) return;
    const int width = static_cast<int>(image->GetWidth()), height = static_cast<int>(image->GetHeight());
    // The loops below index alpha by the image's width and height, so an alpha of any other size
    // is left unused and the picture stays as loaded.
    if (alpha.size() != size_t(width) * size_t(height)) return;
    // Colours and alpha are interleaved as r, g, b, a, the layout ApplyTransparency works on, at
    // the cost of a second copy of the whole picture.
    std::vector<unsigned char> rgba(alpha.size() * 4);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const size_t i = size_t(y) * size_t(width) + size_t(x);
            const RGBValue c = image->GetPixelRGB(x, y);
            rgba[4 * i] = static_cast<unsigned char>(c.r);
            rgba[4 * i + 1] = static_cast<unsigned char>(c.g);
            rgba[4 * i + 2] = static_cast<unsigned char>(c.b);
            rgba[4 * i + 3] = alpha[i];
        }
    *pWarning = ApplyTransparency(rgba.data(), alpha.size(), pBackground);
    // Without a background the colours in rgba were only counted, not changed, so there is nothing
    // to write back.
    if (!pBackground) return;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const unsigned char* p = &rgba[4 * (size_t(y) * size_t(width) + size_t(x))];
            image->SetPixelRGB(x, y, RGBValue(p[0], p[1], p[2]));
        }
}

// Rows of a band: about 16 MiB of r, g, b, a, 64 rows at most.
uint32_t BandRows(uint32_t width) {
    // Width 1000 takes 4000 bytes a row, so 4194 rows would fit and the cap gives 64; width 100000
    // gives 41; width 5000000 gives 0, raised to 1 so that the loops over bands always advance.
    // The width must not be 0, since it divides.
    const uint64_t rows = (uint64_t(1) << 24) / (uint64_t(width) * 4);
    return static_cast<uint32_t>(rows < 1 ? 1 : rows > 64 ? 64 : rows);
}

}  // namespace

// Null for kBmp and kUnknown. ReadPictureBytes handles both before it calls this, which is why it
// can dereference the result unchecked.
std::unique_ptr<PictureDecoder> MakeDecoder(PictureFormat format, ByteSource& source) {
    switch (format) {
    case PictureFormat::kPng: return MakePngDecoder(source);
    case PictureFormat::kJpeg: return MakeJpegDecoder(source);
    case PictureFormat::kGif: return MakeGifDecoder(source);
    case PictureFormat::kTiff: return MakeTiffDecoder(source);
    case PictureFormat::kPnm: return MakePnmDecoder(source);
    case PictureFormat::kTga: return MakeTgaDecoder(source);
    case PictureFormat::kPsd: return MakePsdDecoder(source);
    case PictureFormat::kBmp:
    case PictureFormat::kUnknown: break;
    }
    return nullptr;
}

namespace {

// The picture of a decoder into image, a band at a time: r, g, b, a rows top
// row first become b, g, r rows bottom row first.
bool DecodeInto(PictureDecoder& decoder, CImage* image, const Background* pBackground, std::string* pWarning,
                std::string* pWhy) {
    PictureInfo info;
    if (!decoder.ReadInfo(&info, pWhy)) return false;
    // Must come before BandRows, which divides by the width. The upper bound keeps both sizes
    // within int, the type in which pixel coordinates are passed elsewhere in this code.
    if (info.width == 0 || info.height == 0 || info.width > INT32_MAX || info.height > INT32_MAX) {
        *pWhy = "image too large (" + std::to_string(info.width) + " x " + std::to_string(info.height) + ")";
        return false;
    }
    if (!image->Create(info.width, info.height, CImage::s_formatRGB)) {
        *pWhy = "not enough memory for a " + std::to_string(info.width) + " x " + std::to_string(info.height) +
                " image";
        return false;
    }
    const size_t w = info.width;
    const uint32_t band = BandRows(info.width);
    std::vector<unsigned char> rgba(w * 4 * band);
    // Summed over the bands, so that the one warning at the end speaks of the whole picture.
    uint64_t translucent = 0;
    for (uint32_t y = 0; y < info.height;) {
        // The last band may be shorter: 150 rows in bands of 64 are read as 64, 64 and 22.
        const uint32_t rows = std::min(band, info.height - y);
        if (!decoder.ReadRows(rgba.data(), rows, pWhy)) {
            // The rows already copied are given up, so a failed read leaves no half-filled picture
            // behind.
            image->Destroy();
            return false;
        }
        const size_t n = w * rows;
        // The band is flattened before it is copied, since the copy below leaves alpha out. These
        // are the two branches of ApplyTransparency, taken apart because it would word a warning
        // for each band.
        if (pBackground)
            FlattenOnto(rgba.data(), n, *pBackground);
        else
            translucent += CountTranslucent(rgba.data(), n);
        // r counts rows within the band and y rows of the picture; y moves on here, not in the
        // outer loop's header.
        for (uint32_t r = 0; r < rows; ++r, ++y) {
            const unsigned char* src = rgba.data() + r * w * 4;
            // Turns the picture upside down for the bottom-up store: with height 10, y = 0 goes to
            // stored row 9 and y = 9 to row 0. Rows are w * 3 bytes without padding.
            BYTE* dst = image->GetData() + (size_t(info.height) - 1 - y) * w * 3;
            for (size_t x = 0; x < w; ++x) {
                dst[3 * x] = src[4 * x + 2];
                dst[3 * x + 1] = src[4 * x + 1];
                dst[3 * x + 2] = src[4 * x];
            }
        }
    }
    if (translucent) *pWarning = AlphaDroppedWarning(translucent, w * info.height);
    return true;
}

}  // namespace

// The data size is what rules out padding: a row of 5 pixels is 15 bytes, and padded to 16 it
// would make the size differ from width * height * 3. PreparePicture computes row addresses itself
// only when this holds.
bool IsPlainRgb(const CImage& image) {
    const pixelFormat f = image.GetFormat(), rgb = CImage::s_formatRGB;
    return f.bpp == 24 && f.pixel == rgb.pixel && f.rgb.r == rgb.rgb.r && f.rgb.g == rgb.rgb.g &&
           f.rgb.b == rgb.rgb.b && f.rgb.rBits == 8 && f.rgb.gBits == 8 && f.rgb.bBits == 8 &&
           image.GetDataSize() == size_t(image.GetWidth()) * image.GetHeight() * 3;
}

// Null for kBmp, which PreparePicture writes through CBmpBandWriter, and for kNone, which it
// refuses with a reason. The encoder keeps using sink, so sink must outlive it.
std::unique_ptr<PictureEncoder> MakeEncoder(OutputFormat format, ByteSink& sink, int quality) {
    switch (format) {
    case OutputFormat::kPng: return MakePngEncoder(sink);
    case OutputFormat::kJpeg: return MakeJpegEncoder(sink, quality);
    case OutputFormat::kTga: return MakeTgaEncoder(sink);
    case OutputFormat::kTiff: return MakeTiffEncoder(sink);
    case OutputFormat::kPnm: return MakePnmEncoder(sink);
    case OutputFormat::kBmp:
    case OutputFormat::kNone: break;
    }
    return nullptr;
}

// Only the pointer is kept, and it is read when the file is opened, so the caller's string must
// live at least until the first write.
FileSink::FileSink(const char* name) : m_name(name) {}

// A failure is sticky: once m_bFailed is set, Opened returns false, the file is not touched again
// and each later write returns false too. An encoder may thus go on after a failed write without
// harm to the result.
bool FileSink::Write(const void* p, size_t n) {
    if (Opened() && !m_file.Write(p, n)) m_bFailed = true;
    return !m_bFailed;
}

// Asking opens the file, because the answer depends on what kind of file the target turns out to
// be.
bool FileSink::CanWriteAt() const { return Opened() && m_file.CanWriteAt(); }

bool FileSink::WriteAt(uint64_t offset, const void* p, size_t n) {
    if (Opened() && !m_file.WriteAt(offset, p, n)) m_bFailed = true;
    return !m_bFailed;
}

// Opens the file if no byte was ever written, so that even an empty output exists before Commit.
bool FileSink::Written() { return Opened(); }

// Going through Written means that a sink with any failed write is never committed over the
// previous file.
bool FileSink::Commit() { return Written() && m_file.Commit(); }

void FileSink::Discard() {
    if (m_bOpen) m_file.Discard();
    m_bFailed = true;
}

bool FileSink::Opened() const {
    // m_bOpen records that opening was tried, not that it worked. It is set first so that a failed
    // open is not repeated at every write; m_bFailed holds the outcome.
    if (!m_bOpen) {
        m_bOpen = true;
        if (!m_file.Open(m_name)) m_bFailed = true;
    }
    return !m_bFailed;
}

bool ReadPictureBytes(const unsigned char* pFile, size_t nBytes, CImage* image, const Background* pBackground,
                      std::string* pWarning, std::string* pWhy) {
    pWarning->clear();
    if (nBytes == 0) {
        *pWhy = "empty file, not an image file";
        return false;
    }
    const PictureFormat format = SniffFormat(pFile, nBytes, pWhy);
    if (format == PictureFormat::kUnknown) return false;
    if (format == PictureFormat::kBmp) {
        // The library reads BMP without its alpha, so the alpha is taken from the same file bytes
        // in a second step once the image exists.
        if (image->LoadAnyBMPMemory(pFile, nBytes)) {
            ApplyBmpAlpha(pFile, nBytes, image, pBackground, pWarning);
            return true;
        }
        const char* why = CImage::AnyBMPRefusal(pFile, nBytes);
        *pWhy = why ? why : "image too large";
        return false;
    }
    // Declared before the decoder, hence destroyed after it: the decoder reads from source for as
    // long as it lives.
    MemorySource source(pFile, nBytes);
    const std::unique_ptr<PictureDecoder> decoder = MakeDecoder(format, source);
    return DecodeInto(*decoder, image, pBackground, pWarning, pWhy);
}

bool ReadPicture(const char* name, CImage* image, const Background* pBackground, std::string* pWarning,
                 std::string* pWhy) {
    pWarning->clear();
    std::vector<unsigned char> bytes;
    if (!ReadRegularFile(name, &bytes, pWhy)) return false;
    return ReadPictureBytes(bytes.data(), bytes.size(), image, pBackground, pWarning, pWhy);
}

bool WriteBytes(const char* name, const std::vector<unsigned char>& bytes, std::string* pWhy) {
    CFileWriter file;
    // The chain stops at the first step that fails, so a partly written file is never committed.
    // EIO stands in when the writer recorded no error number, as strerror(0) would report success.
    if (file.Open(name) && file.Write(bytes.data(), bytes.size()) && file.Commit()) return true;
    *pWhy = std::strerror(file.Error() ? file.Error() : EIO);
    return false;
}

// Defined here, where CBmpBandWriter is a complete type: the header only declares it, and
// unique_ptr needs the full type to delete it.
PictureOutput::PictureOutput() = default;
PictureOutput::~PictureOutput() = default;

// PreparePicture fills one of the two members according to the format. With neither set, nothing
// was prepared, and the answer is false with EIO's text.
bool PictureOutput::Commit(std::string* pWhy) {
    if (m_bmp) {
        if (m_bmp->Commit()) return true;
        *pWhy = std::strerror(m_bmp->Error() ? m_bmp->Error() : EIO);
        return false;
    }
    if (m_sink && m_sink->Commit()) return true;
    *pWhy = std::strerror(m_sink && m_sink->Error() ? m_sink->Error() : EIO);
    return false;
}

bool PreparePicture(const char* name, CImage& image, OutputFormat format, int quality, Progress* pProgress,
                    PictureOutput* pOutput, std::string* pWhy) {
    const UINT width = image.GetWidth(), height = image.GetHeight();
    if (format == OutputFormat::kBmp) {
        // The library's band writer, given the whole picture as one band:
        // SaveBMP's bytes, committed when the caller says.
        pOutput->m_bmp = std::make_unique<CBmpBandWriter>();
        CBmpBandWriter& bmp = *pOutput->m_bmp;
        // Cleared so that a value found after Open belongs to Open. If it is still 0, the refusal
        // did not come from the system and is reported as one of size.
        errno = 0;
        if (!bmp.Open(name, width, height)) {
            *pWhy = errno ? std::strerror(errno) : "too large for a BMP file";
            return false;
        }
        if (pProgress) pProgress->Begin("writing " + std::string(name), height);
        if (!bmp.WriteBand(image)) {
            *pWhy = std::strerror(bmp.Error() ? bmp.Error() : EIO);
            return false;
        }
        if (pProgress) pProgress->Set(height);
        return true;
    }
    // The sink belongs to *pOutput because it must outlast this call: the encoder is finished and
    // destroyed here, while the commit comes later. On a false return it stays there uncommitted.
    pOutput->m_sink = std::make_unique<FileSink>(name);
    FileSink& sink = *pOutput->m_sink;
    const std::unique_ptr<PictureEncoder> encoder = MakeEncoder(format, sink, quality);
    if (!encoder) {
        *pWhy = "no encoder for this format";
        return false;
    }
    // Begin comes before the progress line and the band buffer, so a picture that the format
    // cannot hold is refused before either exists.
    if (!encoder->Begin(width, height, pWhy)) return false;
    if (pProgress) pProgress->Begin("writing " + std::string(name), height);
    const size_t w = width;
    const uint32_t band = BandRows(width);
    std::vector<unsigned char> rgb(w * 3 * band);
    const BYTE* data = image.GetData();
    // Settled once for the whole picture: a plain image is copied straight from its bytes, any
    // other goes through GetPixelRGB, which is slower but handles its format and padding.
    const bool bPlain = IsPlainRgb(image);
    bool ok = true;
    for (uint32_t y = 0; ok && y < height;) {
        const uint32_t rows = std::min<uint32_t>(band, height - y);
        for (uint32_t r = 0; r < rows; ++r) {
            unsigned char* dst = rgb.data() + r * w * 3;
            if (bPlain) {
                // b, g, r rows bottom row first.
                const BYTE* src = data + (size_t(height) - 1 - (y + r)) * w * 3;
                for (size_t x = 0; x < w; ++x) {
                    dst[3 * x] = src[3 * x + 2];
                    dst[3 * x + 1] = src[3 * x + 1];
                    dst[3 * x + 2] = src[3 * x];
                }
            } else {
                // No row is flipped here, since GetPixelRGB already counts y from the top.
                for (size_t x = 0; x < w; ++x) {
                    const RGBValue c = image.GetPixelRGB(static_cast<int>(x), static_cast<int>(y + r));
                    dst[3 * x] = static_cast<unsigned char>(c.r);
                    dst[3 * x + 1] = static_cast<unsigned char>(c.g);
                    dst[3 * x + 2] = static_cast<unsigned char>(c.b);
                }
            }
        }
        ok = encoder->WriteRows(rgb.data(), rows, pWhy);
        y += rows;
        if (pProgress) pProgress->Set(y);
    }
    // Finish may still write, so Written is asked after it; && skips both once a band has failed.
    ok = ok && encoder->Finish(pWhy) && sink.Written();
    // When the file itself failed, the system's reason replaces the encoder's, which could only
    // tell that a write did not succeed.
    if (!ok && sink.Error()) *pWhy = std::strerror(sink.Error());
    return ok;
}

bool WritePicture(const char* name, CImage& image, OutputFormat format, int quality, Progress* pProgress,
                  std::string* pWhy) {
    // If either step fails, output is destroyed uncommitted on return and the previous file stays.
    PictureOutput output;
    return PreparePicture(name, image, format, quality, pProgress, &output, pWhy) && output.Commit(pWhy);
}
