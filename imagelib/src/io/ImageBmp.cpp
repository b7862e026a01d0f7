// BMP files: LoadBMP, LoadBMPMemory and SaveBMP.
//
// A BMP body (the file from offset 14 on) is parsed from bytes: the 40-byte
// information header, the palette of biClrUsed entries at offset biSize, and
// H rows, bottom row first, at bfOffBits - 14 (right after the palette when
// bfOffBits is 0). Every read is checked against the bytes available before
// anything is created or written. The reader always produces 24-bit RGB
// (s_formatRGB), whose storage is byte for byte an unpadded 24-bit BMP: 24-bit
// rows are copied as blocks (LoadBMP reads unpadded ones straight from the
// file into the storage); other depths go pixel by pixel through SetValue.
// SaveBMP writes 24-bit files with rows padded to 4 bytes by repeating the
// row's last byte.
//
// Sections
//   [LAYOUT]   ParseBmpLayout: header fields, palette and row bounds, P_row
//   [DECODE]   DecodeBmpRows: block copy and per-pixel decoding
//   [ENCODE]   EncodeBmp and SaveBMP's writer
//   [MEMBERS]  LoadBMPMemory, LoadBMP, SaveBMP
#include "codec/ImageCodec.h"
#include "io/ImageFileRead.h"
#include "io/ImageFiles.h"
#include "platform/ImageInternal.h"
#include "platform/ImagePool.h"
#include "platform/ImageTuning.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <utility>

namespace imagelib_detail {

// ---------------------------------------------------------------------------
// [LAYOUT] Where the parts of a body lie
// ---------------------------------------------------------------------------

namespace {

// Bytes from the start of the rows to the end of the last row's pixels, with
// stride bytes from row to row; false when that does not fit in size_t.
bool RowsExtent(size_t height, size_t stride, size_t rowBytes, size_t* pExtent) {
    size_t nSpan = 0;
    if (!CheckedMul(height - 1, stride, &nSpan)) return false;
    if (nSpan > SIZE_MAX - rowBytes) return false;
    *pExtent = nSpan + rowBytes;
    return true;
}

// Rows of rowBytes bytes at rowsOffset, stride bytes apart, all inside nBytes.
bool RowsFit(size_t rowsOffset, size_t height, size_t stride, size_t rowBytes, size_t nBytes) {
    size_t nExtent = 0;
    return RowsExtent(height, stride, rowBytes, &nExtent) && rowsOffset <= nBytes &&
           nExtent <= nBytes - rowsOffset;
}

// P_row from biSizeImage: P = biSizeImage - W * H * bits / 8, with fractions,
// truncated toward zero; P_row = P / H, 0 when P is not positive.
size_t PaddingFromSizeImage(DWORD biSizeImage, UINT width, UINT height, unsigned nBits) {
    // Work in eighths of a byte: 8 P = 8 biSizeImage - W H bits.
    const uint64_t nEighths = static_cast<uint64_t>(biSizeImage) * 8;     // < 2^35
    const uint64_t nPixels = static_cast<uint64_t>(width) * height;       // < 2^62
    if (nPixels >= (uint64_t(1) << 35)) return 0;       // the pixels alone exceed biSizeImage
    const uint64_t nPixelBits = nPixels * nBits;                          // < 2^40
    if (nEighths <= nPixelBits) return 0;
    return static_cast<size_t>(((nEighths - nPixelBits) / 8) / height);
}

// The packed pixel value of s_formatRGB: red + 256 green + 65536 blue.
inline unsigned int PackRGB(unsigned int red, unsigned int green, unsigned int blue) {
    return red | (green << 8) | (blue << 16);
}

}  // namespace

bool ParseBmpLayout(const BYTE* pInfo, size_t nInfo, DWORD bfOffBits, size_t nBytes,
                    BmpLayout* pLayout) {
    if (nBytes < kBmpInfoHeaderSize) return false;
    const ByteReader in(pInfo, nInfo);
    CImage::tagBMINFOHEADER& h = pLayout->info;
    const bool bRead = in.U32(0, &h.biSize) && in.S32(4, &h.biWidth) && in.S32(8, &h.biHeight) &&
                       in.U16(12, &h.biPlanes) && in.U16(14, &h.biBitCount) &&
                       in.U32(16, &h.biCompression) && in.U32(20, &h.biSizeImage) &&
                       in.S32(24, &h.biXPelsPerMeter) && in.S32(28, &h.biYPelsPerMeter) &&
                       in.U32(32, &h.biClrUsed) && in.U32(36, &h.biClrImportant);
    if (!bRead) return false;

    if (h.biCompression != CImage::BM_RGB) return false;
    bool bIndexed = false;
    switch (h.biBitCount) {
    case 1: case 4: case 8: case 16: bIndexed = true; break;
    case 24: case 32: break;
    default: return false;
    }
    // Top-down files (negative height) are not handled.
    if (h.biWidth < 0 || h.biHeight < 0) return false;

    const UINT width = static_cast<UINT>(h.biWidth);
    const UINT height = static_cast<UINT>(h.biHeight);
    const unsigned nBits = h.biBitCount;
    pLayout->width = width;
    pLayout->height = height;

    // Both terms are below 2^35: no overflow in 64 bits.
    const uint64_t nPaletteEnd = uint64_t(h.biSize) + uint64_t(h.biClrUsed) * 4;
    if (bIndexed && nPaletteEnd > nBytes) return false;
    pLayout->paletteOffset = h.biSize;

    // Rows at bfOffBits - 14, or right after the palette. An offset inside
    // the file header lies before the body: refused once rows are read.
    bool bOffsetValid = true;
    uint64_t nRowsOffset = nPaletteEnd;
    if (bfOffBits != 0) {
        bOffsetValid = bfOffBits >= kBmpFileHeaderSize;
        nRowsOffset = bOffsetValid ? bfOffBits - kBmpFileHeaderSize : 0;
    }
    if (nRowsOffset > nBytes) bOffsetValid = false;
    pLayout->rowsOffset = bOffsetValid ? static_cast<size_t>(nRowsOffset) : 0;

    const size_t rowBytes = static_cast<size_t>((uint64_t(width) * nBits + 7) / 8);
    pLayout->rowBytes = rowBytes;
    pLayout->rowPadding = 0;
    if (width == 0 || height == 0) return true;         // no pixel is read
    if (!bOffsetValid) return false;

    if (h.biSizeImage != 0) {
        pLayout->rowPadding = PaddingFromSizeImage(h.biSizeImage, width, height, nBits);
    } else {
        // biSizeImage 0: rows padded to 4 bytes when the body holds them so
        // laid out (the last row's padding may be missing), unpadded otherwise.
        const size_t stride = static_cast<size_t>((uint64_t(width) * nBits + 31) / 32 * 4);
        if (RowsFit(pLayout->rowsOffset, height, stride, rowBytes, nBytes))
            pLayout->rowPadding = stride - rowBytes;
    }
    if (pLayout->rowPadding > SIZE_MAX - rowBytes) return false;
    return RowsFit(pLayout->rowsOffset, height, rowBytes + pLayout->rowPadding, rowBytes, nBytes);
}

// ---------------------------------------------------------------------------
// [DECODE] Rows into the image
// ---------------------------------------------------------------------------

namespace {

// The palette index of pixel x of a 1-, 8- or 16-bit row.
inline unsigned int RowIndex(const BYTE* p, UINT x, unsigned nBits) {
    switch (nBits) {
    case 1: return (p[x >> 3] >> (7 - (x & 7))) & 1u;      // leftmost pixel in the top bit
    case 8: return p[x];
    default: return p[2 * x] | (p[2 * x + 1] << 8);         // 16
    }
}

// The first pixel, in file order (row * width + x), whose palette index lies
// outside a palette of nColours entries; SIZE_MAX when there is none. Rows
// are scanned in parallel; a range stops once an earlier failure is known.
size_t FirstIndexOutside(const BYTE* pRows, size_t stride, UINT width, UINT height, unsigned nBits,
                         DWORD nColours) {
    std::atomic<size_t> first{SIZE_MAX};
    ParallelFor(height, ItemsPerTask(static_cast<size_t>(width) * nBits / 8 + 1), [&](size_t r0, size_t r1) {
        for (size_t row = r0; row < r1; ++row) {
            if (row * width >= first.load(std::memory_order_relaxed)) return;
            const BYTE* p = pRows + row * stride;
            for (UINT x = 0; x < width; ++x) {
                if (RowIndex(p, x, nBits) < nColours) continue;
                size_t found = row * width + x;
                size_t known = first.load();
                while (found < known && !first.compare_exchange_weak(known, found)) {}
                return;
            }
        }
    });
    return first.load();
}

}  // namespace

bool DecodeBmpRows(CImage& image, const BYTE* pBitmap, const BmpLayout& layout, bool bPerPixel) {
    const UINT width = layout.width;
    const UINT height = layout.height;
    if (width == 0 || height == 0) return true;
    const size_t stride = layout.rowBytes + layout.rowPadding;
    const BYTE* pRows = pBitmap + layout.rowsOffset;
    const unsigned nBits = layout.info.biBitCount;

    if (nBits == 24 && !bPerPixel) {
        // Storage rows are the file's rows without padding (see the file
        // comment): copied in blocks of rows over the worker pool.
        BYTE* pData = image.GetData();
        const size_t rowBytes = layout.rowBytes;
        ParallelFor(height, ItemsPerTask(rowBytes), [&](size_t r0, size_t r1) {
            if (layout.rowPadding == 0) {
                std::memcpy(pData + r0 * rowBytes, pRows + r0 * rowBytes, (r1 - r0) * rowBytes);
                return;
            }
            for (size_t row = r0; row < r1; ++row)
                std::memcpy(pData + row * rowBytes, pRows + row * stride, rowBytes);
        });
        return true;
    }

    // The palette as packed values; indexes never exceed 2^bits - 1.
    const DWORD nColours = layout.info.biClrUsed;
    std::vector<unsigned int> palette;
    if (nBits <= 16) {
        const size_t nEntries = std::min<size_t>(nColours, size_t(1) << nBits);
        palette.resize(nEntries);
        const BYTE* pEntry = pBitmap + layout.paletteOffset;
        for (size_t i = 0; i < nEntries; ++i, pEntry += 4)
            palette[i] = PackRGB(pEntry[2], pEntry[1], pEntry[0]);      // b, g, r, reserved
    }

    // Decoding stops at the first pixel whose index lies outside the palette,
    // with the pixels before it written. That pixel is found first, so that
    // the rows, decoded in parallel, end exactly there. 4-bit indexes are
    // taken modulo the palette size: an empty palette fails at once.
    size_t nDecode = static_cast<size_t>(width) * height;      // pixels in file order
    if (nBits == 4 && nColours == 0) return false;
    if ((nBits == 1 || nBits == 8 || nBits == 16) && nColours < (DWORD(1) << nBits))
        nDecode = std::min(nDecode, FirstIndexOutside(pRows, stride, width, height, nBits, nColours));

    // File rows run bottom-up: the first is y = H - 1.
    const size_t rowsToDecode = (nDecode + width - 1) / width;
    ParallelFor(rowsToDecode, ItemsPerTask(static_cast<size_t>(width) * 16), [&](size_t r0, size_t r1) {
        for (size_t row = r0; row < r1; ++row) {
            const BYTE* p = pRows + row * stride;
            const UINT y = height - 1 - static_cast<UINT>(row);
            const UINT xEnd = static_cast<UINT>(std::min<size_t>(width, nDecode - row * width));
            for (UINT x = 0; x < xEnd; ++x) {
                unsigned int value = 0;
                switch (nBits) {
                case 4: {
                    unsigned int index = ((x & 1u) ? p[x >> 1] : (p[x >> 1] >> 4)) & 0x0Fu;  // high nibble first
                    value = palette[index % nColours];
                    break;
                }
                case 24:
                    value = PackRGB(p[3 * x + 2], p[3 * x + 1], p[3 * x]);
                    break;
                case 32:    // b, g, r and an ignored fourth byte
                    value = PackRGB(p[4 * x + 2], p[4 * x + 1], p[4 * x]);
                    break;
                default:    // 1, 8, 16: inside the palette up to nDecode
                    value = palette[RowIndex(p, x, nBits)];
                    break;
                }
                image.SetValue(value, x, y);
            }
        }
    });
    return nDecode == static_cast<size_t>(width) * height;
}

bool PaletteIndexesValid(const BYTE* pBitmap, const BmpLayout& layout) {
    const UINT width = layout.width;
    const UINT height = layout.height;
    const unsigned nBits = layout.info.biBitCount;
    const DWORD nColours = layout.info.biClrUsed;
    if (width == 0 || height == 0 || nBits > 16) return true;
    if (nColours == 0) return false;
    // 4-bit indexes are taken modulo the palette; a full palette holds every index.
    if (nBits == 4 || uint64_t(nColours) >= (uint64_t(1) << nBits)) return true;
    const size_t stride = layout.rowBytes + layout.rowPadding;
    return FirstIndexOutside(pBitmap + layout.rowsOffset, stride, width, height, nBits, nColours) == SIZE_MAX;
}

// ---------------------------------------------------------------------------
// [ENCODE] SaveBMP's bytes
// ---------------------------------------------------------------------------

namespace {

// Header fields of SaveBMP's file, or false when its sizes do not fit them.
bool BmpHeadersFor(uint64_t width, uint64_t height, CImage::tagBMFILEHEADER* pFile,
                   CImage::tagBMINFOHEADER* pInfo) {
    const uint64_t nImage = height * (3 * width + width % 4);
    const uint64_t nFile = kBmpFileHeaderSize + kBmpInfoHeaderSize + nImage;
    if (width > 0x7FFFFFFF || height > 0x7FFFFFFF || nFile > 0xFFFFFFFF) return false;

    pFile->bfType = kBmpType;
    pFile->bfSize = static_cast<DWORD>(nFile);
    pFile->bfReserved1 = 0;
    pFile->bfReserved2 = 0;
    pFile->bfOffBits = kBmpFileHeaderSize + kBmpInfoHeaderSize;
    pInfo->biSize = kBmpInfoHeaderSize;
    pInfo->biWidth = static_cast<LONG>(width);
    pInfo->biHeight = static_cast<LONG>(height);
    pInfo->biPlanes = 1;
    pInfo->biBitCount = 24;
    pInfo->biCompression = CImage::BM_RGB;
    pInfo->biSizeImage = static_cast<DWORD>(nImage);
    pInfo->biXPelsPerMeter = 1700;
    pInfo->biYPelsPerMeter = 1700;
    pInfo->biClrUsed = 0;
    pInfo->biClrImportant = 0;
    return true;
}

bool BmpHeaders(const CImage& image, CImage::tagBMFILEHEADER* pFile, CImage::tagBMINFOHEADER* pInfo) {
    return BmpHeadersFor(image.GetWidth(), image.GetHeight(), pFile, pInfo);
}

// The 54 header bytes, field by field, little-endian, without gaps.
void SerializeHeaders(const CImage::tagBMFILEHEADER& f, const CImage::tagBMINFOHEADER& i, BYTE* p) {
    p = PutU16(p, f.bfType);
    p = PutU32(p, f.bfSize);
    p = PutU16(p, f.bfReserved1);
    p = PutU16(p, f.bfReserved2);
    p = PutU32(p, f.bfOffBits);
    p = PutU32(p, i.biSize);
    p = PutU32(p, static_cast<DWORD>(i.biWidth));
    p = PutU32(p, static_cast<DWORD>(i.biHeight));
    p = PutU16(p, i.biPlanes);
    p = PutU16(p, i.biBitCount);
    p = PutU32(p, i.biCompression);
    p = PutU32(p, i.biSizeImage);
    p = PutU32(p, static_cast<DWORD>(i.biXPelsPerMeter));
    p = PutU32(p, static_cast<DWORD>(i.biYPelsPerMeter));
    p = PutU32(p, i.biClrUsed);
    PutU32(p, i.biClrImportant);
}


// Where a sink lets the rows be built in place: n more bytes at its end.
BYTE* RowsInPlace(WriterSink&, size_t) { return nullptr; }
BYTE* RowsInPlace(VectorSink& sink, size_t n) {
    const size_t size = sink.out->size();
    sink.out->resize(size + n);
    return sink.out->data() + size;
}

// The file rows of storage rows [r0, r1), bottom row first, each padded with
// W mod 4 repeats of its last byte. A BGR_24_BITS image's storage rows are
// already the file's rows.
template <class Sink>
bool WriteBmpRowRange(CImage& image, size_t r0, size_t r1, bool bPerPixel, Sink& sink) {
    const UINT width = image.GetWidth();
    const UINT height = image.GetHeight();
    const size_t pixelBytes = size_t(3) * width;
    const size_t padding = width % 4;
    const pixelFormat format = image.GetFormat();
    const bool bCopyRows = !bPerPixel && format.pixel == PIXEL_RGB && format.bpp == 24 &&
                           CImage::GetMethod(format) == BGR_24_BITS;
    if (pixelBytes == 0 || r1 <= r0) return true;
    if (bCopyRows && padding == 0) return sink.Write(image.GetData() + r0 * pixelBytes, pixelBytes * (r1 - r0));

    // File rows are built in batches of rows over the worker pool, each
    // range filling its own rows of the batch, and each batch is written
    // once built. A pixel-access failure is the first pixel's (every pixel
    // fails alike), raised before any row of the batch is written.
    // Other formats with a codec (grey has no RGB reading): storage rows
    // unpacked and converted as GetPixelRGB converts them, RGB ones
    // unpacked straight into the file's order.
    const PixelCodec* codec = bCopyRows || bPerPixel || format.pixel == PIXEL_BW ? nullptr : RowCodecFor(image);
    static const int kBGR[3] = {2, 1, 0};
    const size_t fileRowBytes = pixelBytes + padding;
    const size_t rowsPerTask = ItemsPerTask(bCopyRows ? fileRowBytes : static_cast<size_t>(width) * kPixelAccessBytes);
    // On one thread a batch small enough for the cache: its rows are still
    // there when they are written.
    // A sink in memory takes the rows in place, as one batch.
    const size_t nAll = r1 - r0;
    const size_t batchBytes = PlannedRanges(nAll, rowsPerTask) > 1 ? kBmpBatchBytes : kBmpOneThreadBatchBytes;
    BYTE* const direct = RowsInPlace(sink, fileRowBytes * nAll);
    const size_t batchRows =
        direct != nullptr ? nAll : std::max<size_t>(1, std::min<size_t>(nAll, batchBytes / fileRowBytes));
    const std::unique_ptr<BYTE[]> buffer(direct != nullptr ? nullptr : new BYTE[batchRows * fileRowBytes]);
    for (size_t i0 = r0; i0 < r1; i0 += batchRows) {
        const size_t nRows = std::min<size_t>(batchRows, r1 - i0);
        BYTE* const batch = direct != nullptr ? direct + (i0 - r0) * fileRowBytes : buffer.get();
        ParallelFor(nRows, rowsPerTask, [&](size_t k0, size_t k1) {
            if (codec && format.pixel == PIXEL_RGB && padding == 0) {
                // Unpadded rows on both sides: the range as one run.
                codec->Unpack(image.GetData() + (i0 + k0) * width * codec->PixelBytes(), (k1 - k0) * width,
                              batch + k0 * fileRowBytes, kUnpackReversed);
                return;
            }
            std::vector<BYTE> comps(codec && format.pixel != PIXEL_RGB ? size_t(width) * codec->Channels() : 0);
            for (size_t k = k0; k < k1; ++k) {
                const size_t i = i0 + k;        // file row i is picture row height - 1 - i
                BYTE* row = batch + k * fileRowBytes;
                if (bCopyRows) {
                    std::memcpy(row, image.GetData() + i * pixelBytes, pixelBytes);
                } else if (codec && format.pixel == PIXEL_RGB) {
                    // b, g, r: the file's order.
                    codec->Unpack(image.GetData() + i * width * codec->PixelBytes(), width, row, kUnpackReversed);
                } else if (codec) {
                    UnpackRows(image, *codec, i, i + 1, comps.data());
                    ComponentsTo(format.pixel, PIXEL_RGB, comps.data(), width, row, kBGR);
                } else {
                    const int y = static_cast<int>(height - 1 - i);
                    BYTE* p = row;
                    for (UINT x = 0; x < width; ++x, p += 3) {
                        const RGBValue c = image.GetPixelRGB(static_cast<int>(x), y);
                        p[0] = static_cast<BYTE>(c.b);
                        p[1] = static_cast<BYTE>(c.g);
                        p[2] = static_cast<BYTE>(c.r);
                    }
                }
                for (size_t j = 0; j < padding; ++j) row[pixelBytes + j] = row[pixelBytes - 1];
            }
        });
        if (direct == nullptr && !sink.Write(batch, nRows * fileRowBytes)) return false;
    }
    return true;
}

// Header then every row.
template <class Sink>
bool WriteBmp(CImage& image, const CImage::tagBMFILEHEADER& fileHeader,
              const CImage::tagBMINFOHEADER& infoHeader, bool bPerPixel, Sink& sink) {
    BYTE header[kBmpFileHeaderSize + kBmpInfoHeaderSize];
    SerializeHeaders(fileHeader, infoHeader, header);
    if (!sink.Write(header, sizeof header)) return false;
    return WriteBmpRowRange(image, 0, image.GetHeight(), bPerPixel, sink);
}

}  // namespace

bool BmpFileHeader(UINT width, UINT height, BYTE* pHeader) {
    CImage::tagBMFILEHEADER fileHeader;
    CImage::tagBMINFOHEADER infoHeader;
    if (!BmpHeadersFor(width, height, &fileHeader, &infoHeader)) return false;
    SerializeHeaders(fileHeader, infoHeader, pHeader);
    return true;
}

bool WriteBmpRows(CImage& image, size_t r0, size_t r1, FileWriter& file) {
    WriterSink sink{&file};
    return WriteBmpRowRange(image, r0, r1, false, sink);
}

bool WriteBmpRowsAt(CImage& image, size_t r0, size_t r1, FileWriter& file, unsigned long long offset) {
    std::vector<BYTE> rows;
    VectorSink sink{&rows};
    if (!WriteBmpRowRange(image, r0, r1, false, sink)) return false;
    return file.WriteAt(offset, rows.data(), rows.size());
}

bool EncodeBmp(CImage& image, std::vector<BYTE>* pOut, bool bPerPixel) {
    CImage::tagBMFILEHEADER fileHeader;
    CImage::tagBMINFOHEADER infoHeader;
    if (!image.IsCreated() || !BmpHeaders(image, &fileHeader, &infoHeader)) return false;
    const size_t size = pOut->size();
    pOut->reserve(size + fileHeader.bfSize);
    VectorSink sink{pOut};
    try {
        return WriteBmp(image, fileHeader, infoHeader, bPerPixel, sink);
    } catch (...) {
        // A pixel-access failure leaves the header only, as a sink that
        // takes whole batches would.
        pOut->resize(std::min(pOut->size(), size + kBmpFileHeaderSize + kBmpInfoHeaderSize));
        throw;
    }
}

}  // namespace imagelib_detail

// ---------------------------------------------------------------------------
// [MEMBERS] CImage members
// ---------------------------------------------------------------------------

using namespace imagelib_detail;

namespace {

// n bytes of the file at offset into p, in parts read in parallel (each
// worker reads its own part); false (errno set) unless every byte arrived.
bool ReadFileAt(const FileReader& file, uint64_t offset, BYTE* p, size_t n) {
    std::atomic<bool> bOk{true};
    std::atomic<int> error{0};
    const size_t kPart = kReadPartBytes;
    ParallelFor((n + kPart - 1) / kPart, std::max<size_t>(1, MinTaskBytes() / kPart), [&](size_t i0, size_t i1) {
        const size_t begin = i0 * kPart;
        const size_t end = std::min(n, i1 * kPart);
        if (!bOk.load(std::memory_order_relaxed)) return;
        if (!file.ReadAt(offset + begin, end - begin, p + begin)) {
            int none = 0;
            error.compare_exchange_strong(none, errno);
            bOk = false;    // end of file or a read error
        }
    });
    if (!bOk) errno = error.load();
    return bOk;
}

}  // namespace

const DWORD CImage::BM_RGB;     // the in-class value, defined for callers that bind it

bool CImage::PrepareBMPTarget(UINT width, UINT height) {
    pixelFormat format = s_formatRGB;
    if (!m_bCreated) return Create(width, height, format);
    if (m_width != width || m_height != height) return false;
    IMG_REQUIRE(format.bpp == m_format.bpp);
    return true;
}

bool CImage::LoadBMPMemory(BYTE* pBitmap, DWORD bfOffBits, size_t nBytes) {
    BmpLayout layout;
    if (!ParseBmpLayout(pBitmap, nBytes, bfOffBits, nBytes, &layout)) return false;
    // Every refusal comes before the image is created or a pixel written.
    if (m_bCreated && !PrepareBMPTarget(layout.width, layout.height)) return false;
    if (!PaletteIndexesValid(pBitmap, layout)) return false;
    if (!m_bCreated && !PrepareBMPTarget(layout.width, layout.height)) return false;
    return DecodeBmpRows(*this, pBitmap, layout, false);
}

bool CImage::LoadBMP(const char* name) {
    FileReader file;
    if (!file.Open(name)) return false;
    if (!file.Regular()) {
        errno = EINVAL;     // its size cannot be known
        return false;
    }

    BYTE headers[kBmpFileHeaderSize + kBmpInfoHeaderSize];
    if (!file.ReadAt(0, kBmpFileHeaderSize, headers)) return false;
    const ByteReader in(headers, kBmpFileHeaderSize);
    WORD bfType = 0;
    DWORD bfSize = 0;
    DWORD bfOffBits = 0;
    in.U16(0, &bfType);
    in.U32(2, &bfSize);
    in.U32(10, &bfOffBits);
    if (bfType != kBmpType) return false;

    // bfSize must cover both headers and lie within the file: checked before
    // anything is allocated.
    if (bfSize < kBmpFileHeaderSize + kBmpInfoHeaderSize || bfSize > file.Size()) return false;
    const size_t nBytes = bfSize - kBmpFileHeaderSize;

    const BYTE* info = headers + kBmpFileHeaderSize;
    if (!file.ReadAt(kBmpFileHeaderSize, kBmpInfoHeaderSize, headers + kBmpFileHeaderSize)) return false;
    BmpLayout layout;
    if (!ParseBmpLayout(info, kBmpInfoHeaderSize, bfOffBits, nBytes, &layout)) return false;

    if (m_bCreated && (m_width != layout.width || m_height != layout.height)) return false;

    // Unpadded 24-bit rows after the header: read straight into the storage
    // of a new image (an existing one keeps its pixels should the read fail,
    // so it takes the buffered path).
    if (layout.info.biBitCount == 24 && layout.rowPadding == 0 &&
        layout.rowsOffset >= kBmpInfoHeaderSize && !m_bCreated) {
        if (!PrepareBMPTarget(layout.width, layout.height)) return false;
        const size_t nPixelBytes = layout.rowBytes * layout.height;
        if (nPixelBytes == 0) return true;
        const bool bRead = ReadFileAt(file, kBmpFileHeaderSize + layout.rowsOffset, m_pData, nPixelBytes);
        if (!bRead) {
            const int error = errno;
            Destroy();              // the file changed under us: no half image
            errno = error;
        }
        return bRead;
    }

    std::unique_ptr<BYTE[]> buffer(new (std::nothrow) BYTE[nBytes]);
    if (!buffer) return false;
    if (!file.ReadAt(kBmpFileHeaderSize, nBytes, buffer.get())) return false;
    return LoadBMPMemory(buffer.get(), bfOffBits, nBytes);
}

bool CImage::SaveBMP(const char* name) {
    tagBMFILEHEADER fileHeader;
    tagBMINFOHEADER infoHeader;
    if (!m_bCreated || !BmpHeaders(*this, &fileHeader, &infoHeader)) return false;
    // A pixel kind that GetPixelRGB does not convert throws here, before the
    // file is touched.
    if (m_width > 0 && m_height > 0) GetPixelRGB(0, 0);
    FileWriter file;
    if (!file.Open(name)) return false;
    file.Reserve(fileHeader.bfSize);
    WriterSink sink{&file};
    return WriteBmp(*this, fileHeader, infoHeader, false, sink) && file.Commit();
}
