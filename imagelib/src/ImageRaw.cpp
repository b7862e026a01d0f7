// Raw dumps and PPF files.
//
// Raw: the whole pixel storage (width x height x bpp/8 bytes) with no header,
// read back into an image of the same size and format.
// PPF: "P6\n", one comment line, "W H\n255\n", then h, l, s bytes per pixel,
// top row first. The reader takes the header item by item with bounded reads
// (a word of at most 9 characters, a comment line of at most 254, the excess
// of either skipped) and creates a 24-bit HLS image whose masks are h 0xFF,
// l 0xFF00, s 0xFF0000.
#include "ImageFiles.h"
#include "ImageInternal.h"

#include <algorithm>
#include <climits>

namespace imagelib_detail {

namespace {

const char kPPFMagic[] = "P6\n";
const char kPPFComment[] = "# CREATOR: Image Library Q.X.Z.\n";
const size_t kMaxWord = 9;          // characters of the magic word kept
const size_t kMaxComment = 254;     // characters of the comment line kept
const size_t kChunk = 3 * 4096;     // pixel bytes moved per read or write

pixelFormat PPFFormat() {
    pixelFormat format = pixelFormat();
    format.bpp = 24;
    format.pixel = PIXEL_HLS;
    format.hls.h = 0xFF;
    format.hls.l = 0xFF00;
    format.hls.s = 0xFF0000;
    format.hls.hBits = 8;
    format.hls.lBits = 8;
    format.hls.sBits = 8;
    return format;
}

// White space as the C library's scanf sees it.
bool IsSpace(int c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

void SkipSpace(std::FILE* f) {
    int c;
    while ((c = std::fgetc(f)) != EOF && IsSpace(c)) {}
    if (c != EOF) std::ungetc(c, f);
}

// One word after leading white space; its first kMaxWord characters are
// kept, the rest of it is read and dropped.
void ReadWord(std::FILE* f, char (&word)[kMaxWord + 1]) {
    SkipSpace(f);
    size_t n = 0;
    int c;
    while ((c = std::fgetc(f)) != EOF && !IsSpace(c)) {
        if (n < kMaxWord) word[n++] = static_cast<char>(c);
    }
    word[n] = '\0';
    if (c != EOF) std::ungetc(c, f);
}

// Everything up to and including the next newline; at most kMaxComment
// characters are kept.
void ReadLine(std::FILE* f, char (&line)[kMaxComment + 1]) {
    size_t n = 0;
    int c;
    while ((c = std::fgetc(f)) != EOF && c != '\n') {
        if (n < kMaxComment) line[n++] = static_cast<char>(c);
    }
    line[n] = '\0';
}

// A decimal int as scanf's "%d" reads it: white space, an optional sign,
// digits. False when no digit follows or the number does not fit an int.
bool ReadInt(std::FILE* f, int* pValue) {
    SkipSpace(f);
    int c = std::fgetc(f);
    bool bNegative = false;
    if (c == '+' || c == '-') {
        bNegative = c == '-';
        c = std::fgetc(f);
    }
    if (c == EOF || c < '0' || c > '9') {
        if (c != EOF) std::ungetc(c, f);
        return false;
    }
    long long value = 0;
    bool bFits = true;
    for (; c != EOF && c >= '0' && c <= '9'; c = std::fgetc(f)) {
        if (value <= static_cast<long long>(INT_MAX) + 1) value = value * 10 + (c - '0');
        if (value > static_cast<long long>(INT_MAX) + 1) bFits = false;
    }
    if (c != EOF) std::ungetc(c, f);
    if (bNegative) value = -value;
    if (value > INT_MAX || value < INT_MIN) bFits = false;
    if (bFits) *pValue = static_cast<int>(value);
    return bFits;
}

}  // namespace

bool ReadPPFHeader(std::FILE* f, int* pWidth, int* pHeight) {
    char word[kMaxWord + 1];
    char comment[kMaxComment + 1];
    ReadWord(f, word);                  // the magic word, not compared
    std::fgetc(f);                      // its newline
    ReadLine(f, comment);               // exactly one comment line
    int width = 0;
    int height = 0;
    if (!ReadInt(f, &width) || !ReadInt(f, &height)) return false;
    int nMax = 0;
    ReadInt(f, &nMax);                  // the maximum value, ignored
    std::fgetc(f);                      // its newline
    if (width <= 0 || height <= 0) return false;
    *pWidth = width;
    *pHeight = height;
    return true;
}

bool ReadPPF(CImage& image, std::FILE* f) {
    if (image.IsCreated()) return false;
    int width = 0;
    int height = 0;
    if (!ReadPPFHeader(f, &width, &height)) return false;
    if (!image.Create(static_cast<UINT>(width), static_cast<UINT>(height), PPFFormat()))
        return false;

    // Pixels top row first; the count of bytes that arrive decides the result.
    // Pixels after the end of the data are left as they are.
    const size_t nTotal = image.GetDataSize();        // W x H x 3
    size_t nRead = 0;
    int x = 0;
    int y = 0;
    BYTE chunk[kChunk];
    while (nRead < nTotal) {
        const size_t nWant = std::min(kChunk, nTotal - nRead);
        const size_t nGot = std::fread(chunk, 1, nWant, f);
        nRead += nGot;
        for (size_t i = 0; i + 3 <= nGot; i += 3) {
            HLSValue hls;
            hls.h = chunk[i];
            hls.l = chunk[i + 1];
            hls.s = chunk[i + 2];
            image.SetPixelHLS(x, y, hls);
            if (++x == width) {
                x = 0;
                ++y;
            }
        }
        if (nGot < nWant) break;
    }
    return nRead == nTotal;
}

namespace {

// Header, then h, l, s bytes per pixel, top row first.
template <class Sink>
bool WritePPF(CImage& image, Sink& sink) {
    const int width = static_cast<int>(image.GetWidth());
    const int height = static_cast<int>(image.GetHeight());
    char header[sizeof kPPFMagic + sizeof kPPFComment + 64];
    const int nHeader = std::snprintf(header, sizeof header, "%s%s%d %d\n%d\n", kPPFMagic,
                                      kPPFComment, width, height, 255);
    if (nHeader <= 0 || static_cast<size_t>(nHeader) >= sizeof header) return false;
    if (!sink.Write(reinterpret_cast<const BYTE*>(header), static_cast<size_t>(nHeader))) return false;
    BYTE chunk[kChunk];
    size_t n = 0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const HLSValue hls = image.GetPixelHLS(x, y);
            chunk[n] = static_cast<BYTE>(hls.h);
            chunk[n + 1] = static_cast<BYTE>(hls.l);
            chunk[n + 2] = static_cast<BYTE>(hls.s);
            n += 3;
            if (n == kChunk) {
                if (!sink.Write(chunk, n)) return false;
                n = 0;
            }
        }
    }
    return sink.Write(chunk, n);
}

}  // namespace

bool EncodePPF(CImage& image, std::vector<BYTE>* pOut) {
    if (!image.IsCreated()) return false;
    VectorSink sink{pOut};
    return WritePPF(image, sink);
}

}  // namespace imagelib_detail

using namespace imagelib_detail;

bool CImage::SaveRaw(const char* name) {
    if (!m_bCreated) return false;
    return WriteWholeFile(name, m_pData, GetDataSize());
}

bool CImage::LoadRaw(const char* name) {
    if (!m_bCreated) return false;
    FilePtr file(std::fopen(name, "rb"));
    if (!file) return false;
    const size_t nBytes = GetDataSize();
    return nBytes == 0 || std::fread(m_pData, 1, nBytes, file.get()) == nBytes;
}

bool CImage::SavePPF(const char* name) {
    if (!m_bCreated) return false;
    // A pixel kind that GetPixelHLS does not convert throws here, before the
    // file is touched.
    if (m_width > 0 && m_height > 0) GetPixelHLS(0, 0);
    FileWriter file;
    if (!file.Open(name)) return false;
    WriterSink sink{&file};
    return WritePPF(*this, sink) && file.Commit();
}

bool CImage::LoadPPF(const char* name) {
    if (m_bCreated) return false;
    FilePtr file(std::fopen(name, "rb"));
    if (!file) return false;
    return ReadPPF(*this, file.get());
}
