// Private interface of the file codecs (ImageBmp.cpp, ImageRaw.cpp):
// bounds-checked little-endian readers, the BMP layout, and the in-memory and
// reader entry points that the public members wrap (tests and fuzz targets
// call them directly).
#ifndef IMAGELIB_IMAGE_FILES_H
#define IMAGELIB_IMAGE_FILES_H

#include "Image.h"
#include "io/ImageFileRead.h"
#include "io/ImageFileWrite.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace imagelib_detail {

// ---------------------------------------------------------------------------
// Bytes and files
// ---------------------------------------------------------------------------

// Little-endian reads from [p, p + n). Each read returns false, touching
// nothing, when its bytes do not all lie inside the range.
class ByteReader {
public:
    ByteReader(const BYTE* p, size_t n) : m_p(p), m_n(n) {}

    size_t Size() const { return m_n; }
    bool Has(size_t offset, size_t length) const {
        return offset <= m_n && length <= m_n - offset;
    }
    bool U16(size_t offset, WORD* pValue) const {
        if (!Has(offset, 2)) return false;
        *pValue = static_cast<WORD>(m_p[offset] | (m_p[offset + 1] << 8));
        return true;
    }
    bool U32(size_t offset, DWORD* pValue) const {
        if (!Has(offset, 4)) return false;
        *pValue = static_cast<DWORD>(m_p[offset]) | (static_cast<DWORD>(m_p[offset + 1]) << 8) |
                  (static_cast<DWORD>(m_p[offset + 2]) << 16) |
                  (static_cast<DWORD>(m_p[offset + 3]) << 24);
        return true;
    }
    bool S32(size_t offset, LONG* pValue) const {
        DWORD u = 0;
        if (!U32(offset, &u)) return false;
        *pValue = static_cast<LONG>(u);     // two's complement, as stored
        return true;
    }

private:
    const BYTE* m_p;
    size_t m_n;
};

// Little-endian stores; each returns the position after the value.
inline BYTE* PutU16(BYTE* p, WORD v) {
    p[0] = static_cast<BYTE>(v);
    p[1] = static_cast<BYTE>(v >> 8);
    return p + 2;
}
inline BYTE* PutU32(BYTE* p, DWORD v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<BYTE>(v >> (8 * i));
    return p + 4;
}

// Where an encoder's bytes go: a file being saved, or memory.
struct WriterSink {
    FileWriter* file;
    bool Write(const BYTE* p, size_t n) { return file->Write(p, n); }
};

struct VectorSink {
    std::vector<BYTE>* out;
    bool Write(const BYTE* p, size_t n) {
        out->insert(out->end(), p, p + n);
        return true;
    }
};

// ---------------------------------------------------------------------------
// BMP (ImageBmp.cpp)
// ---------------------------------------------------------------------------

const size_t kBmpFileHeaderSize = 14;
const size_t kBmpInfoHeaderSize = 40;
const WORD kBmpType = 0x4D42;               // "BM"

// Where the parts of a BMP body (the file from offset 14 on) lie. Offsets are
// from the start of the body. Every byte that decoding reads is inside the
// body: ParseBmpLayout has checked it.
struct BmpLayout {
    CImage::tagBMINFOHEADER info;
    UINT width;
    UINT height;
    size_t paletteOffset;   // biSize
    size_t rowsOffset;      // the first row in the body, the picture's bottom row
    size_t rowBytes;        // bytes that hold one row's pixels
    size_t rowPadding;      // P_row: bytes skipped after each row
};

// Parses the 40-byte information header at pInfo (nInfo bytes readable there)
// of a body of nBytes bytes in all, and checks that the palette (for indexed
// depths) and the rows lie inside those nBytes. False for every refusal that
// depends on the file alone: compression, depth, negative sizes, palette or
// rows beyond the body. The palette and rows themselves are not read.
bool ParseBmpLayout(const BYTE* pInfo, size_t nInfo, DWORD bfOffBits, size_t nBytes,
                    BmpLayout* pLayout);

// False when a palette index of the rows lies outside the palette (checked
// before anything is written, so a refused file leaves the image as it was).
bool PaletteIndexesValid(const BYTE* pBitmap, const BmpLayout& layout);

// Decodes the rows of the body pBitmap (as parsed into layout) into image,
// which has the layout's width and height and 24 bits per pixel. bPerPixel
// forces the per-pixel path for 24-bit rows too (the block copy must give the
// same bytes). False at a palette index outside the palette.
bool DecodeBmpRows(CImage& image, const BYTE* pBitmap, const BmpLayout& layout, bool bPerPixel);

// SaveBMP's file, appended to *pOut. bPerPixel forces GetPixelRGB for every
// pixel instead of copying the rows of a BGR_24_BITS image. False (nothing
// appended) for an image that is not created or too large for the headers.
bool EncodeBmp(CImage& image, std::vector<BYTE>* pOut, bool bPerPixel = false);

// SaveBMP's 54 header bytes for a width x height picture into pHeader; false
// when its sizes do not fit the headers.
bool BmpFileHeader(UINT width, UINT height, BYTE* pHeader);

// SaveBMP's file rows for storage rows [r0, r1) of image, appended to file.
// A pixel kind GetPixelRGB does not convert throws before anything is
// written.
bool WriteBmpRows(CImage& image, size_t r0, size_t r1, FileWriter& file);
// The same rows placed at offset of file (FileWriter::WriteAt): false with
// ESPIPE where the file cannot place them.
bool WriteBmpRowsAt(CImage& image, size_t r0, size_t r1, FileWriter& file, unsigned long long offset);

// ---------------------------------------------------------------------------
// PPF (ImageRaw.cpp)
// ---------------------------------------------------------------------------

// The PPF header from the reader's position: magic word, comment line, size,
// maximum and the byte after it. False when the size does not parse or is
// not positive.
bool ReadPPFHeader(FileReader& file, int* pWidth, int* pHeight);

// LoadPPF on an open reader; the pixel bytes follow the header. Tests pass
// pfnBeforePixels, called after the image is created from a regular file and
// before its pixel bytes are read (to change the file meanwhile).
bool ReadPPF(CImage& image, FileReader& file, void (*pfnBeforePixels)() = nullptr);

// The 24-bit HLS format LoadPPF creates (bytes s, l, h).
pixelFormat PPFFormat();

// Every pixel of image (PPFFormat) from the bytes at p: h, l, s per pixel,
// top row first, stored over the pool.
void StorePPFPixels(CImage& image, const BYTE* p);

// SavePPF's header for a width x height picture, and its pixel bytes for the
// rows y0..y1-1 of image (y from the top), appended to file.
bool WritePPFHeader(int width, int height, FileWriter& file);
bool WritePPFRows(CImage& image, size_t y0, size_t y1, FileWriter& file);

// SavePPF's file, appended to *pOut. False (nothing appended) for an image
// that is not created.
bool EncodePPF(CImage& image, std::vector<BYTE>* pOut);

}  // namespace imagelib_detail

#endif  // IMAGELIB_IMAGE_FILES_H
