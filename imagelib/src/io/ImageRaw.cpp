// Raw dumps and PPF files.
//
// Raw: the whole pixel storage (width x height x bpp/8 bytes) with no header,
// read back into an image of the same size and format.
// PPF: "P6\n", one comment line, "W H\n255\n", then h, l, s bytes per pixel,
// top row first. The reader takes the header item by item with bounded reads
// (a word of at most 9 characters, a comment line of at most 254, the excess
// of either skipped up to 4096 characters, beyond which the load fails) and
// creates a 24-bit HLS image whose masks are h 0xFF, l 0xFF00, s 0xFF0000,
// only once the file is known to hold every pixel byte. A failed load leaves
// the image not created. From a regular file, ranges of rows are read with
// positioned reads and stored in parallel. A save converts its rows over the pool while
// the rows already made are written in order (ImageRowPipeline.h).
#include "codec/ImageCodec.h"
#include "io/ImageFileRead.h"
#include "io/ImageFiles.h"
#include "platform/ImageInternal.h"
#include "platform/ImagePool.h"
#include "platform/ImageRowPipeline.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

namespace imagelib_detail {

namespace {

const int kEnd = -1;                // FileReader::Get at the end
const char kPPFMagic[] = "P6\n";
const char kPPFComment[] = "# CREATOR: Image Library Q.X.Z.\n";
const size_t kMaxWord = 9;          // characters of the magic word kept
const size_t kMaxComment = 254;     // characters of the comment line kept
const size_t kMaxItem = 4096;       // characters of any header item read at all
const size_t kChunk = 3 * 4096;     // bytes gathered per step from a stream
const size_t kPiece = 3 << 15;      // pixel bytes read and stored at a time by each task

// White space as the C library's scanf sees it.
bool IsSpace(int c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Each header item (a run of white space, a word, the comment line, a
// number) is read to its end only within kMaxItem characters: a longer one
// fails the header, so an endless stream (/dev/zero) ends the load at once.
bool SkipSpace(FileReader& f) {
    int c;
    size_t n = 0;
    while ((c = f.Get()) != kEnd && IsSpace(c)) {
        if (++n > kMaxItem) return false;
    }
    if (c != kEnd) f.Unget();
    return true;
}

// One word after leading white space; its first kMaxWord characters are
// kept, the rest of it is read and dropped.
bool ReadWord(FileReader& f, char (&word)[kMaxWord + 1]) {
    if (!SkipSpace(f)) return false;
    size_t n = 0;
    size_t nAll = 0;
    int c;
    while ((c = f.Get()) != kEnd && !IsSpace(c)) {
        if (++nAll > kMaxItem) return false;
        if (n < kMaxWord) word[n++] = static_cast<char>(c);
    }
    word[n] = '\0';
    if (c != kEnd) f.Unget();
    return true;
}

// Everything up to and including the next newline; at most kMaxComment
// characters are kept.
bool ReadLine(FileReader& f, char (&line)[kMaxComment + 1]) {
    size_t n = 0;
    size_t nAll = 0;
    int c;
    while ((c = f.Get()) != kEnd && c != '\n') {
        if (++nAll > kMaxItem) return false;
        if (n < kMaxComment) line[n++] = static_cast<char>(c);
    }
    line[n] = '\0';
    return true;
}

// A decimal int as scanf's "%d" reads it: white space, an optional sign,
// digits. False when no digit follows or the number does not fit an int;
// *pBounded becomes false when the white space or the digits run too long.
bool ReadInt(FileReader& f, int* pValue, bool* pBounded) {
    if (!SkipSpace(f)) return *pBounded = false;
    int c = f.Get();
    bool bNegative = false;
    if (c == '+' || c == '-') {
        bNegative = c == '-';
        c = f.Get();
    }
    if (c == kEnd || c < '0' || c > '9') {
        if (c != kEnd) f.Unget();
        return false;
    }
    long long value = 0;
    bool bFits = true;
    size_t nDigits = 0;
    for (; c != kEnd && c >= '0' && c <= '9'; c = f.Get()) {
        if (++nDigits > kMaxItem) return *pBounded = false;
        if (value <= static_cast<long long>(INT_MAX) + 1) value = value * 10 + (c - '0');
        if (value > static_cast<long long>(INT_MAX) + 1) bFits = false;
    }
    if (c != kEnd) f.Unget();
    if (bNegative) value = -value;
    if (value > INT_MAX || value < INT_MIN) bFits = false;
    if (bFits) *pValue = static_cast<int>(value);
    return bFits;
}

// Bytes left after the reading position, when the file is a regular one;
// false when that cannot be known (pipes, devices).
bool BytesLeft(const FileReader& f, uint64_t* pLeft) {
    if (!f.Regular()) return false;
    *pLeft = f.Size() > f.Position() ? f.Size() - f.Position() : 0;
    return true;
}

// nTotal bytes from a stream of unknown length into *pBytes, which grows
// with what arrives (to at most twice that); false when fewer arrive.
bool ReadAside(FileReader& f, size_t nTotal, std::vector<BYTE>* pBytes) {
    std::vector<BYTE>& bytes = *pBytes;
    bytes.clear();
    while (bytes.size() < nTotal) {
        const size_t nHave = bytes.size();
        const size_t nWant = std::min(nTotal - nHave, std::max(kChunk, nHave));
        bytes.resize(nHave + nWant);
        if (f.Read(bytes.data() + nHave, nWant) != nWant) return false;
    }
    return true;
}

// n pixels of bytes (h, l, s each) from p into image, from pixel index first
// on (top row first), on the calling thread. Pixels are independent: callers
// store disjoint ranges of them in parallel.
void StorePixelRun(CImage& image, const PixelCodec* codec, const BYTE* p, size_t n, size_t first) {
    const size_t width = image.GetWidth();
    size_t x = first % width;
    size_t y = first / width;
    if (codec != nullptr) {
        // Each run of whole pixels within a row packed at once.
        const size_t height = image.GetHeight();
        for (size_t left = n; left > 0;) {
            const size_t run = std::min(left, width - x);
            codec->Pack(p, run, image.GetData() + ((height - 1 - y) * width + x) * 3);
            p += run * 3;
            left -= run;
            x += run;
            if (x == width) {
                x = 0;
                ++y;
            }
        }
        return;
    }
    for (size_t i = 0; i < n; ++i, p += 3) {
        HLSValue hls;
        hls.h = p[0];
        hls.l = p[1];
        hls.s = p[2];
        image.SetPixelHLS(static_cast<int>(x), static_cast<int>(y), hls);
        if (++x == width) {
            x = 0;
            ++y;
        }
    }
}

// Packing bytes through the codec costs about as much as copying them.
size_t PixelsPerTask(const PixelCodec* codec) {
    return codec != nullptr ? ItemsPerTask(3) : ItemsPerTask(kPixelAccessBytes);
}

// Every pixel of the image from the regular file, whose pixel bytes start
// at offset. Ranges of rows run in parallel, each reading its own bytes with
// positioned reads in pieces of kPiece bytes
// that are stored while they are still in the cache. False unless every byte
// arrived.
bool ReadPixelsAt(CImage& image, const FileReader& file, uint64_t offset) {
    const size_t width = image.GetWidth();
    const PixelCodec* codec = RowCodecFor(image);
    std::atomic<bool> bOk{true};
    ParallelFor(image.GetHeight(), std::max<size_t>(1, PixelsPerTask(codec) / width), [&](size_t y0, size_t y1) {
        const size_t end = y1 * width;
        const size_t nPiece = std::min(kPiece / 3, end - y0 * width);
        std::unique_ptr<BYTE[]> piece(new BYTE[3 * nPiece]);
        for (size_t first = y0 * width; first < end;) {
            if (!bOk.load(std::memory_order_relaxed)) return;
            const size_t n = std::min(nPiece, end - first);
            if (!file.ReadAt(offset + 3 * uint64_t(first), 3 * n, piece.get())) {
                bOk = false;
                return;
            }
            StorePixelRun(image, codec, piece.get(), n, first);
            first += n;
        }
    });
    return bOk;
}

}  // namespace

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

// Ranges of pixels stored in parallel.
void StorePPFPixels(CImage& image, const BYTE* p) {
    const PixelCodec* codec = RowCodecFor(image);
    const size_t nPixels = size_t(image.GetWidth()) * image.GetHeight();
    ParallelFor(nPixels, PixelsPerTask(codec), [&](size_t i0, size_t i1) {
        StorePixelRun(image, codec, p + 3 * i0, i1 - i0, i0);
    });
}

bool ReadPPFHeader(FileReader& f, int* pWidth, int* pHeight) {
    char word[kMaxWord + 1];
    char comment[kMaxComment + 1];
    if (!ReadWord(f, word)) return false;       // the magic word, not compared
    f.Get();                                    // its newline
    if (!ReadLine(f, comment)) return false;    // exactly one comment line
    int width = 0;
    int height = 0;
    bool bBounded = true;
    if (!ReadInt(f, &width, &bBounded) || !ReadInt(f, &height, &bBounded)) return false;
    int nMax = 0;
    ReadInt(f, &nMax, &bBounded);               // the maximum value, ignored
    if (!bBounded) return false;
    f.Get();                                    // its newline
    if (width <= 0 || height <= 0) return false;
    *pWidth = width;
    *pHeight = height;
    return true;
}

bool ReadPPF(CImage& image, FileReader& f, void (*pfnBeforePixels)()) {
    if (image.IsCreated()) return false;
    int width = 0;
    int height = 0;
    if (!ReadPPFHeader(f, &width, &height)) return false;
    // Both sides are below 2^31: the count fits in 64 bits.
    const uint64_t nTotal64 = uint64_t(3) * static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
    if (nTotal64 > SIZE_MAX) return false;
    const size_t nTotal = static_cast<size_t>(nTotal64);

    // Nothing is allocated beyond what the input holds: a file must hold all
    // its pixel bytes before the image is created; from a stream of unknown
    // length the bytes are gathered first, in steps, as they arrive.
    uint64_t nLeft = 0;
    if (BytesLeft(f, &nLeft)) {
        if (nLeft < nTotal64) return false;
        if (!image.Create(static_cast<UINT>(width), static_cast<UINT>(height), PPFFormat()))
            return false;
        if (pfnBeforePixels != nullptr) pfnBeforePixels();
        if (ReadPixelsAt(image, f, f.Position())) return true;
        image.Destroy();            // the file shrank under us: no half image
        return false;
    }
    std::vector<BYTE> bytes;
    if (!ReadAside(f, nTotal, &bytes)) return false;
    if (!image.Create(static_cast<UINT>(width), static_cast<UINT>(height), PPFFormat()))
        return false;
    StorePPFPixels(image, bytes.data());
    return true;
}

namespace {

template <class Sink>
bool WritePPFHeaderTo(int width, int height, Sink& sink) {
    char header[sizeof kPPFMagic + sizeof kPPFComment + 64];
    const int nHeader = std::snprintf(header, sizeof header, "%s%s%d %d\n%d\n", kPPFMagic,
                                      kPPFComment, width, height, 255);
    if (nHeader <= 0 || static_cast<size_t>(nHeader) >= sizeof header) return false;
    return sink.Write(reinterpret_cast<const BYTE*>(header), static_cast<size_t>(nHeader));
}

// h, l, s bytes per pixel of the rows yFirst..yEnd-1 (y from the top).
template <class Sink>
bool WritePPFRowRange(CImage& image, size_t yFirst, size_t yEnd, Sink& sink) {
    if (image.GetWidth() == 0 || yEnd <= yFirst) return true;   // no pixel: nothing to visit
    const size_t w = image.GetWidth();
    const size_t h = yEnd - yFirst;
    const size_t rowBytes = w * 3;
    const size_t hImage = image.GetHeight();
    // With the codec: rows unpacked and converted as GetPixelHLS converts
    // them.
    const PixelCodec* codec = image.GetFormat().pixel == PIXEL_BW ? nullptr : RowCodecFor(image);
    if (codec != nullptr) {
        const unsigned int kind = image.GetFormat().pixel;
        static const int kOrder[3] = {0, 1, 2};
        const RowPipelineShape shape = DefaultRowPipelineShape(h, rowBytes, ItemsPerTask(rowBytes * 4));
        return MakeAndWriteRows(
            h, rowBytes, shape,
            [&](size_t y0, size_t y1, BYTE* out) {
                std::vector<BYTE> comps(w * codec->Channels());
                for (size_t y = yFirst + y0; y < yFirst + y1; ++y, out += rowBytes) {
                    const size_t r = hImage - 1 - y;    // row y is memory row r
                    UnpackRows(image, *codec, r, r + 1, comps.data());
                    ComponentsTo(kind, PIXEL_HLS, comps.data(), w, out, kOrder);
                }
            },
            [&](const BYTE* p, size_t n) { return sink.Write(p, n); });
    }
    // Pixel by pixel. A failing conversion fails at every pixel alike, so in
    // the first rows made, before any pixel byte is written.
    return MakeAndWriteRows(
        h, rowBytes, DefaultRowPipelineShape(h, rowBytes, ItemsPerTask(w * kPixelAccessBytes)),
        [&](size_t y0, size_t y1, BYTE* out) {
            for (size_t y = yFirst + y0; y < yFirst + y1; ++y) {
                for (size_t x = 0; x < w; ++x, out += 3) {
                    const HLSValue hls = image.GetPixelHLS(static_cast<int>(x), static_cast<int>(y));
                    out[0] = static_cast<BYTE>(hls.h);
                    out[1] = static_cast<BYTE>(hls.l);
                    out[2] = static_cast<BYTE>(hls.s);
                }
            }
        },
        [&](const BYTE* p, size_t n) { return sink.Write(p, n); });
}

// Header, then h, l, s bytes per pixel, top row first.
template <class Sink>
bool WritePPF(CImage& image, Sink& sink) {
    return WritePPFHeaderTo(static_cast<int>(image.GetWidth()), static_cast<int>(image.GetHeight()), sink) &&
           (image.GetHeight() == 0 || WritePPFRowRange(image, 0, image.GetHeight(), sink));
}

}  // namespace

bool WritePPFHeader(int width, int height, FileWriter& file) {
    WriterSink sink{&file};
    return WritePPFHeaderTo(width, height, sink);
}

bool WritePPFRows(CImage& image, size_t y0, size_t y1, FileWriter& file) {
    WriterSink sink{&file};
    return WritePPFRowRange(image, y0, y1, sink);
}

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
    FileReader file;
    if (!file.Open(name)) return false;
    const size_t nBytes = GetDataSize();
    if (nBytes == 0) return true;
    // A file too short is refused before a byte is read; from a pipe or a
    // device the bytes are gathered aside, so a short one changes nothing.
    if (file.Regular()) return file.Size() >= nBytes && file.ReadAt(0, nBytes, m_pData);
    std::vector<BYTE> bytes;
    if (!ReadAside(file, nBytes, &bytes)) return false;
    std::memcpy(m_pData, bytes.data(), nBytes);
    return true;
}

bool CImage::SavePPF(const char* name) {
    if (!m_bCreated) return false;
    // A pixel kind that GetPixelHLS does not convert throws here, before the
    // file is touched.
    if (m_width > 0 && m_height > 0) GetPixelHLS(0, 0);
    FileWriter file;
    if (!file.Open(name)) return false;
    file.Reserve(3ull * m_width * m_height + 64);     // the pixels and about the header
    WriterSink sink{&file};
    if (WritePPF(*this, sink)) return file.Commit();
    // The failed write may have run on another thread: its reason is the
    // writer's.
    if (file.Error() != 0) errno = file.Error();
    return false;
}

bool CImage::LoadPPF(const char* name) {
    if (m_bCreated) return false;
    FileReader file;
    if (!file.Open(name)) return false;
    return ReadPPF(*this, file);
}
