// Band readers and writers (ImageStream.h) for BMP, PPF and raw files.
//
// Readers parse the file's head with the whole-file loaders' parsers (so
// they refuse the same files) and then read each band with one positioned
// read of its stored rows, decoded by the loaders' row decoders. Writers
// put the savers' headers first and then each band through the savers' row
// encoders, into the file writer every save uses.
//
// Sections
//   [READ]   CBandReader, CBmpBandReader, CPPFBandReader, CRawBandReader
//   [WRITE]  CBandWriter, CBmpBandWriter, CPPFBandWriter, CRawBandWriter
#include "ImageStream.h"

#include "codec/ImageMethod.h"
#include "io/ImageBmpAny.h"
#include "io/ImageFileRead.h"
#include "io/ImageFileWrite.h"
#include "io/ImageFiles.h"
#include "platform/ImageInternal.h"
#include "platform/ImagePool.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

using namespace imagelib_detail;

namespace {

bool SameFormat(const pixelFormat& a, const pixelFormat& b) {
    return a.bpp == b.bpp && a.pixel == b.pixel && a.rgb.r == b.rgb.r && a.rgb.g == b.rgb.g && a.rgb.b == b.rgb.b &&
           a.rgb.rBits == b.rgb.rBits && a.rgb.gBits == b.rgb.gBits && a.rgb.bBits == b.rgb.bBits;
}

// band as width x nRows in format, reusing its storage when it has that shape.
bool ShapeBand(CImage& band, UINT width, UINT nRows, const pixelFormat& format) {
    if (band.IsCreated() && band.GetWidth() == width && band.GetHeight() == nRows &&
        SameFormat(band.GetFormat(), format))
        return true;
    band.Destroy();
    return band.Create(width, nRows, format);
}

size_t RowBytesOf(UINT width, const pixelFormat& format) { return size_t(width) * (format.bpp / 8); }

}  // namespace

// ---------------------------------------------------------------------------
// [READ] Readers
// ---------------------------------------------------------------------------

CBandReader::CBandReader() : m_bOpen(false), m_width(0), m_height(0), m_format(CImage::s_formatRGB) {}
CBandReader::~CBandReader() = default;

void CBandReader::Close() {
    m_file.reset();
    m_bOpen = false;
    m_width = m_height = 0;
}

bool CBandReader::ReadBand(UINT y0, UINT nRows, CImage& band) {
    IMG_REQUIRE(m_bOpen);
    IMG_REQUIRE(y0 <= m_height && nRows <= m_height - y0);
    if (!ShapeBand(band, m_width, nRows, m_format)) {
        errno = ENOMEM;
        return false;
    }
    if (nRows == 0 || m_width == 0) return true;
    return ReadRows(y0, nRows, band);
}

CBmpBandReader::CBmpBandReader() : m_layout(new AnyBmpLayout()) {}
CBmpBandReader::~CBmpBandReader() = default;

bool CBmpBandReader::Open(const char* name) {
    Close();
    m_whole.Destroy();
    m_refusal.clear();
    std::unique_ptr<FileReader> file(new FileReader());
    if (!file->Open(name, FileReader::kRegularOnly)) return false;
    const uint64_t nFile = file->Size();

    // The head: the headers, the masks after a short header and the largest palette.
    BYTE start[18] = {};
    const size_t nStart = static_cast<size_t>(std::min<uint64_t>(nFile, sizeof start));
    if (!file->ReadAt(0, nStart, start)) return false;
    const uint64_t headerSize = nStart >= 18 ? (start[14] | (start[15] << 8) | (start[16] << 16) |
                                                (uint64_t(start[17]) << 24))
                                             : 0;
    const uint64_t nHead64 = std::min<uint64_t>(nFile, 14 + headerSize + 16 + 256 * 4);
    if (nHead64 > SIZE_MAX) {
        errno = EFBIG;
        return false;
    }
    const size_t nHead = static_cast<size_t>(nHead64);
    std::vector<BYTE> head(std::max<size_t>(nHead, 1));
    if (!file->ReadAt(0, nHead, head.data())) return false;
    if (!ParseAnyBmpHead(head.data(), nHead, nFile, m_layout.get(), &m_refusal)) return false;

    if (m_layout->encoding == AnyBmpEncoding::kRle8 || m_layout->encoding == AnyBmpEncoding::kRle4) {
        // A stream of runs has no row offsets: the whole file, as LoadAnyBMP reads it.
        std::unique_ptr<BYTE[]> bytes;
        size_t size = 0;
        if (!file->ReadAll(&bytes, &size)) return false;
        if (const char* why = CImage::AnyBMPRefusal(bytes.get(), size)) {
            m_refusal = why;
            return false;
        }
        if (!m_whole.LoadAnyBMPMemory(bytes.get(), size)) {
            errno = ENOMEM;
            return false;
        }
    }
    m_file = std::move(file);
    m_width = m_layout->width;
    m_height = m_layout->height;
    m_format = CImage::s_formatRGB;
    m_bOpen = true;
    return true;
}

bool CBmpBandReader::ReadRows(UINT y0, UINT nRows, CImage& band) {
    const size_t rowBytes = size_t(m_width) * 3;
    if (m_whole.IsCreated()) {
        std::memcpy(band.GetData(), m_whole.GetData() + y0 * rowBytes, nRows * rowBytes);
        return true;
    }
    const AnyBmpLayout& L = *m_layout;
    // Storage rows y0.. are stored rows y0.. of a bottom-up file and stored
    // rows H - y0 - nRows .. H - 1 - y0 (in reverse) of a top-down one.
    const uint64_t firstStored = L.bTopDown ? uint64_t(m_height) - y0 - nRows : y0;
    const uint64_t nStoredRowBytes = (uint64_t(L.width) * L.nBits + 7) / 8;
    const uint64_t offset = L.pixelOffset + firstStored * L.stride;
    const size_t nBytes = static_cast<size_t>((nRows - 1) * uint64_t(L.stride) + nStoredRowBytes);
    if (L.encoding == AnyBmpEncoding::kDirect24 && !L.bTopDown && L.stride == rowBytes)
        return m_file->ReadAt(offset, nBytes, band.GetData());     // the file's rows are the storage
    if (m_scratch.size() < nBytes) m_scratch.resize(nBytes);
    if (!m_file->ReadAt(offset, nBytes, m_scratch.data())) return false;
    const BYTE* stored = m_scratch.data();
    ParallelFor(nRows, ItemsPerTask(size_t(L.width) * L.nBits), [&](size_t j0, size_t j1) {
        for (size_t j = j0; j < j1; ++j) {
            const size_t k = L.bTopDown ? nRows - 1 - j : j;     // the stored row in the scratch
            DecodeAnyBmpRow(stored + k * L.stride, L, band.GetData() + j * rowBytes);
        }
    });
    return true;
}

bool CPPFBandReader::Open(const char* name) {
    Close();
    std::unique_ptr<FileReader> file(new FileReader());
    if (!file->Open(name, FileReader::kRegularOnly)) return false;
    int width = 0;
    int height = 0;
    if (!ReadPPFHeader(*file, &width, &height)) {
        errno = EINVAL;
        return false;
    }
    // As LoadPPF: the file must hold every pixel byte.
    const uint64_t nPixels = 3 * uint64_t(width) * uint64_t(height);
    if (file->Size() < file->Position() || file->Size() - file->Position() < nPixels) {
        errno = EIO;
        return false;
    }
    m_pixelOffset = file->Position();
    m_file = std::move(file);
    m_width = static_cast<UINT>(width);
    m_height = static_cast<UINT>(height);
    m_format = PPFFormat();
    m_bOpen = true;
    return true;
}

bool CPPFBandReader::ReadRows(UINT y0, UINT nRows, CImage& band) {
    // The file's rows run top row first: the band's are one block from its end.
    const size_t rowBytes = size_t(m_width) * 3;
    const size_t nBytes = nRows * rowBytes;
    const uint64_t firstFileRow = uint64_t(m_height) - y0 - nRows;
    if (m_scratch.size() < nBytes) m_scratch.resize(nBytes);
    if (!m_file->ReadAt(m_pixelOffset + firstFileRow * rowBytes, nBytes, m_scratch.data())) return false;
    StorePPFPixels(band, m_scratch.data());
    return true;
}

bool CRawBandReader::Open(const char* name, UINT width, UINT height, pixelFormat format) {
    Close();
    IMG_REQUIRE(format.bpp == 8 || format.bpp == 16 || format.bpp == 24 || format.bpp == 32);
    std::unique_ptr<FileReader> file(new FileReader());
    if (!file->Open(name, FileReader::kRegularOnly)) return false;
    if (width > 0 && file->Size() / (format.bpp / 8) / width < height) {     // shorter than the storage
        errno = EIO;
        return false;
    }
    m_file = std::move(file);
    m_width = width;
    m_height = height;
    m_format = format;
    m_format.highBit = 1u << (format.bpp - 1);
    m_bOpen = true;
    return true;
}

bool CRawBandReader::ReadRows(UINT y0, UINT nRows, CImage& band) {
    const size_t rowBytes = RowBytesOf(m_width, m_format);
    return m_file->ReadAt(uint64_t(y0) * rowBytes, nRows * rowBytes, band.GetData());
}

// ---------------------------------------------------------------------------
// [WRITE] Writers
// ---------------------------------------------------------------------------

CBandWriter::CBandWriter(t_band_order order)
    : m_order(order), m_width(0), m_height(0), m_nWritten(0), m_error(0) {}
CBandWriter::~CBandWriter() = default;

bool CBandWriter::OpenFile(const char* name, UINT width, UINT height, unsigned long long nBytes) {
    m_file.reset(new FileWriter());
    m_width = width;
    m_height = height;
    m_nWritten = 0;
    m_error = 0;
    if (!m_file->Open(name)) {
        m_error = m_file->Error();
        m_file.reset();
        return false;
    }
    m_file->Reserve(nBytes);
    return true;
}

bool CBandWriter::WriteBand(CImage& band, UINT first, UINT nRows) {
    IMG_REQUIRE(m_file != nullptr);
    IMG_REQUIRE(band.GetWidth() == m_width);
    IMG_REQUIRE(first <= band.GetHeight() && nRows <= band.GetHeight() - first);
    IMG_REQUIRE(nRows <= m_height - m_nWritten);
    if (m_error != 0) return false;
    if (nRows == 0) return true;
    if (!WriteRows(band, first, nRows)) {
        m_error = m_file->Error() != 0 ? m_file->Error() : EIO;
        errno = m_error;
        return false;
    }
    m_nWritten += nRows;
    return true;
}

bool CBandWriter::Commit() {
    if (m_file == nullptr) {
        errno = m_error != 0 ? m_error : EINVAL;
        return false;
    }
    if (m_error == 0 && m_nWritten != m_height) m_error = EIO;   // a picture with rows missing
    if (m_error != 0) {
        Discard();
        errno = m_error;
        return false;
    }
    const bool bOk = m_file->Commit();
    if (!bOk) m_error = m_file->Error();
    m_file.reset();
    if (!bOk) errno = m_error;
    return bOk;
}

void CBandWriter::Discard() {
    if (m_file != nullptr) m_file->Discard();
    m_file.reset();
}

CBmpBandWriter::CBmpBandWriter() : CBandWriter(BANDS_BOTTOM_UP) {}

bool CBmpBandWriter::Open(const char* name, UINT width, UINT height) {
    return Open(name, width, height, BANDS_BOTTOM_UP);
}

bool CBmpBandWriter::Open(const char* name, UINT width, UINT height, t_band_order order) {
    m_order = order;
    BYTE header[kBmpFileHeaderSize + kBmpInfoHeaderSize];
    if (!BmpFileHeader(width, height, header)) {
        m_error = errno = EFBIG;
        return false;
    }
    const unsigned long long nFile = sizeof header + uint64_t(height) * (3ull * width + width % 4);
    if (!OpenFile(name, width, height, nFile)) return false;
    if (!m_file->Write(header, sizeof header)) m_error = m_file->Error();
    if (m_error == 0 && order == BANDS_TOP_DOWN && !m_file->CanWriteAt()) {
        m_error = ESPIPE;
        Discard();
        errno = m_error;
        return false;
    }
    return m_error == 0;
}

bool CBmpBandWriter::WriteRows(CImage& band, UINT first, UINT nRows) {
    if (m_order == BANDS_BOTTOM_UP) return WriteBmpRows(band, first, size_t(first) + nRows, *m_file);
    // Top row first: these rows end where the rows written so far begin.
    const uint64_t rowBytes = 3ull * m_width + m_width % 4;
    const uint64_t offset = kBmpFileHeaderSize + kBmpInfoHeaderSize + uint64_t(m_height - m_nWritten - nRows) * rowBytes;
    return WriteBmpRowsAt(band, first, size_t(first) + nRows, *m_file, offset);
}

CPPFBandWriter::CPPFBandWriter() : CBandWriter(BANDS_TOP_DOWN) {}

bool CPPFBandWriter::Open(const char* name, UINT width, UINT height) {
    IMG_REQUIRE(width <= INT_MAX && height <= INT_MAX);
    if (!OpenFile(name, width, height, 3ull * width * height + 64)) return false;
    if (!WritePPFHeader(static_cast<int>(width), static_cast<int>(height), *m_file)) m_error = m_file->Error();
    return m_error == 0;
}

bool CPPFBandWriter::WriteRows(CImage& band, UINT first, UINT nRows) {
    // Storage rows first .. first + nRows - 1 are, from the band's top, rows
    // H - first - nRows .. H - 1 - first.
    const size_t h = band.GetHeight();
    return WritePPFRows(band, h - first - nRows, h - first, *m_file);
}

CRawBandWriter::CRawBandWriter() : CBandWriter(BANDS_BOTTOM_UP), m_format(CImage::s_formatRGB) {}

bool CRawBandWriter::Open(const char* name, UINT width, UINT height, pixelFormat format) {
    IMG_REQUIRE(format.bpp == 8 || format.bpp == 16 || format.bpp == 24 || format.bpp == 32);
    m_format = format;
    return OpenFile(name, width, height, uint64_t(width) * height * (format.bpp / 8));
}

bool CRawBandWriter::WriteRows(CImage& band, UINT first, UINT nRows) {
    IMG_REQUIRE(SameFormat(band.GetFormat(), m_format));
    const size_t rowBytes = RowBytesOf(m_width, m_format);
    return m_file->Write(band.GetData() + first * rowBytes, nRows * rowBytes);
}
