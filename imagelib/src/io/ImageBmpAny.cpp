// LoadAnyBMP and LoadAnyBMPMemory: the BMP variants that common encoders
// write, read into s_formatRGB images.
//
// Headers: OS/2 1.x (12 bytes: 16-bit sizes, 3-byte palette entries), OS/2
// 2.x (16 to 64 bytes; compression 3 and 4 are its Huffman and RLE24, not
// supported), Windows 40, 52, 56, 108, 124 bytes and longer (masks inside
// the header from 52 bytes on, after a 40-byte header otherwise).
// Encodings: uncompressed 1, 4, 8 (palette), 16 (5-5-5), 24, 32 (fourth
// byte ignored); bit fields 16 and 32 with any masks (alpha ignored; codes
// widened by bit replication, or cut to their top 8 bits); RLE8 and RLE4 with
// end of line, end of bitmap, delta and absolute runs. Pixels that the
// stream does not set (skipped by a delta, left by an early end of line or
// end of bitmap) take palette entry 0; runs past the right edge are cut.
// A negative height marks top-down rows. bfSize is ignored; a palette of
// biClrUsed 0 has 2^bits entries (fewer when bfOffBits leaves room for
// fewer); indexes past the palette take entry 0 (black without a palette).
//
// Safety: the whole file is parsed and every byte decoding reads is checked
// before the image is touched; an RLE picture of more pixels than
// CImage::GetMaxDecodedPixels() is refused (uncompressed rows are bounded by
// the file's size); a compressed stream is run once without
// writing, so decoding cannot fail and a refused file leaves the image as it
// was. Sizes are computed in 64 bits with overflow checks.
//
// Sections
//   [PARSE]    headers, palette, masks, bounds
//   [RLE]      the run-length streams, dry run and decoding
//   [DECODE]   rows into s_formatRGB storage
//   [MEMBERS]  LoadAnyBMPMemory, LoadAnyBMP, AnyBMPRefusal
#include "io/ImageBmpAny.h"
#include "codec/ImageMethod.h"
#include "codec/ImagePackedBits.h"
#include "io/ImageFileRead.h"
#include "io/ImageFiles.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace imagelib_detail {

// ---------------------------------------------------------------------------
// [PARSE] Headers and bounds
// ---------------------------------------------------------------------------

namespace {

const DWORD kCompressionRgb = 0;
const DWORD kCompressionRle8 = 1;
const DWORD kCompressionRle4 = 2;
const DWORD kCompressionBitFields = 3;
const DWORD kCompressionAlphaBitFields = 6;

AnyBmpChannel ChannelOf(DWORD mask) {
    AnyBmpChannel c{mask, 0, 0};
    if (mask == 0) return c;
    while (((mask >> c.shift) & 1u) == 0) ++c.shift;
    DWORD rest = mask >> c.shift;
    while (rest != 0) {
        ++c.width;
        rest >>= 1;
    }
    return c;
}

bool Refuse(std::string* pWhy, const std::string& reason) {
    *pWhy = reason;
    return false;
}

// The header fields every variant maps onto.
struct Header {
    DWORD headerSize;
    int64_t width;
    int64_t height;
    unsigned nBits;
    DWORD compression;
    DWORD clrUsed;
    bool bCore;             // OS/2 1.x: 3-byte palette entries
    bool bOs2;              // OS/2 1.x or 2.x: compression 3 and 4 mean other things
};

bool ReadHeader(const ByteReader& in, Header* h, std::string* pWhy) {
    DWORD size = 0;
    if (!in.U32(14, &size)) return Refuse(pWhy, "truncated");
    h->headerSize = size;
    if (size == 12) {
        WORD w = 0, hgt = 0, bits = 0;
        if (!in.U16(18, &w) || !in.U16(20, &hgt) || !in.U16(24, &bits)) return Refuse(pWhy, "truncated");
        h->width = w;
        h->height = hgt;
        h->nBits = bits;
        h->compression = kCompressionRgb;
        h->clrUsed = 0;
        h->bCore = true;
        h->bOs2 = true;
        return true;
    }
    if (size < 16) return Refuse(pWhy, "unsupported BMP header size " + std::to_string(size));
    if (!in.Has(14, size)) return Refuse(pWhy, "truncated");
    // Fields past a short OS/2 2.x header are zero.
    auto field32 = [&](size_t offset) -> DWORD {
        DWORD v = 0;
        if (offset + 4 <= 14 + size) in.U32(offset, &v);
        return v;
    };
    LONG w = 0, hgt = 0;
    WORD bits = 0;
    in.S32(18, &w);
    in.S32(22, &hgt);
    in.U16(28, &bits);
    h->width = w;
    h->height = hgt;
    h->nBits = bits;
    h->compression = field32(30);
    h->clrUsed = field32(46);
    h->bCore = false;
    h->bOs2 = size < 40 || size == 64;
    return true;
}

// Bytes from the start of the rows to the end of the last row's pixels.
bool RowsEnd(uint64_t offset, uint64_t height, uint64_t stride, uint64_t rowBytes, uint64_t* pEnd) {
    if (height == 0 || rowBytes == 0) {
        *pEnd = offset;
        return true;
    }
    const uint64_t rows = height - 1;
    if (stride != 0 && rows > (UINT64_MAX - offset - rowBytes) / stride) return false;
    *pEnd = offset + rows * stride + rowBytes;
    return true;
}

bool RunRle(const BYTE* pFile, size_t nBytes, const AnyBmpLayout& layout, BYTE* pOut);

}  // namespace

bool ParseAnyBmp(const BYTE* pFile, size_t nBytes, AnyBmpLayout* pLayout, std::string* pWhy) {
    return ParseAnyBmpHead(pFile, nBytes, nBytes, pLayout, pWhy);
}

bool ParseAnyBmpHead(const BYTE* pFile, size_t nHead, uint64_t nFile, AnyBmpLayout* pLayout, std::string* pWhy) {
    const size_t nBytes = nHead;
    const ByteReader in(pFile, nBytes);
    WORD type = 0;
    if (!in.U16(0, &type) || type != kBmpType) return Refuse(pWhy, "not a BMP file");
    DWORD offBits = 0;
    if (!in.U32(10, &offBits)) return Refuse(pWhy, "truncated");

    Header h;
    if (!ReadHeader(in, &h, pWhy)) return false;
    AnyBmpLayout& L = *pLayout;
    L.nBits = h.nBits;

    // Size and row order.
    if (h.width < 0) return Refuse(pWhy, "bad BMP width " + std::to_string(h.width));
    if (h.height == INT32_MIN) return Refuse(pWhy, "bad BMP height " + std::to_string(h.height));
    L.bTopDown = h.height < 0;
    L.width = static_cast<UINT>(h.width);
    L.height = static_cast<UINT>(h.height < 0 ? -h.height : h.height);

    // Encoding and the masks' place.
    size_t masksAt = 0;             // 0: no masks in the file
    size_t masksAfterHeader = 0;    // bytes of masks between header and palette
    const std::string depthRefusal = "unsupported BMP depth " + std::to_string(h.nBits);
    switch (h.compression) {
    case kCompressionRgb:
        switch (h.nBits) {
        case 1: case 4: case 8: L.encoding = AnyBmpEncoding::kIndexed; break;
        case 16:
            L.encoding = AnyBmpEncoding::kBitFields;
            L.channels[0] = ChannelOf(0x7C00);
            L.channels[1] = ChannelOf(0x03E0);
            L.channels[2] = ChannelOf(0x001F);
            break;
        case 24: L.encoding = AnyBmpEncoding::kDirect24; break;
        case 32: L.encoding = AnyBmpEncoding::kDirect32; break;
        default: return Refuse(pWhy, depthRefusal);
        }
        break;
    case kCompressionRle8:
        if (h.nBits != 8) return Refuse(pWhy, "bad BMP header: RLE8 with " + std::to_string(h.nBits) + " bits per pixel");
        L.encoding = AnyBmpEncoding::kRle8;
        break;
    case kCompressionRle4:
        if (h.nBits != 4) return Refuse(pWhy, "bad BMP header: RLE4 with " + std::to_string(h.nBits) + " bits per pixel");
        L.encoding = AnyBmpEncoding::kRle4;
        break;
    case kCompressionBitFields:
    case kCompressionAlphaBitFields:
        if (h.bOs2) return Refuse(pWhy, "unsupported BMP compression " + std::to_string(h.compression));
        if (h.nBits != 16 && h.nBits != 32) return Refuse(pWhy, depthRefusal + " with bit fields");
        L.encoding = AnyBmpEncoding::kBitFields;
        masksAt = 14 + 40;
        if (h.headerSize < 52) masksAfterHeader = h.compression == kCompressionAlphaBitFields ? 16 : 12;
        break;
    default:
        return Refuse(pWhy, "unsupported BMP compression " + std::to_string(h.compression));
    }
    if (masksAt != 0) {
        DWORD masks[3] = {0, 0, 0};
        for (int c = 0; c < 3; ++c)
            if (!in.U32(masksAt + 4 * c, &masks[c])) return Refuse(pWhy, "truncated");
        for (int c = 0; c < 3; ++c) L.channels[c] = ChannelOf(masks[c]);
    }

    // Palette: 2^bits entries unless biClrUsed says fewer.
    const uint64_t paletteAt = uint64_t(14) + h.headerSize + masksAfterHeader;
    const size_t entrySize = h.bCore ? 3 : 4;
    std::memset(L.palette, 0, sizeof L.palette);
    const bool bIndexed = L.encoding == AnyBmpEncoding::kIndexed || L.encoding == AnyBmpEncoding::kRle8 ||
                          L.encoding == AnyBmpEncoding::kRle4;
    uint64_t paletteEnd = paletteAt;
    if (bIndexed) {
        const uint64_t full = uint64_t(1) << h.nBits;
        uint64_t count = h.clrUsed == 0 || h.clrUsed > full ? full : h.clrUsed;
        if (h.clrUsed == 0 && offBits >= paletteAt) count = std::min<uint64_t>(count, (offBits - paletteAt) / entrySize);
        paletteEnd = paletteAt + count * entrySize;
        if (paletteEnd > nBytes) return Refuse(pWhy, "truncated");
        for (uint64_t i = 0; i < count; ++i) {
            const BYTE* e = pFile + paletteAt + i * entrySize;
            L.palette[i][0] = e[0];
            L.palette[i][1] = e[1];
            L.palette[i][2] = e[2];
        }
        // Indexes past the palette take entry 0, as ImageMagick draws them.
        for (uint64_t i = count; count > 0 && i < 256; ++i) std::memcpy(L.palette[i], L.palette[0], 3);
    }

    // Pixel data at bfOffBits, or right after the palette when it is 0.
    uint64_t pixelOffset = paletteEnd;
    if (offBits != 0) {
        if (offBits < uint64_t(14) + std::min<DWORD>(h.headerSize, 40))
            return Refuse(pWhy, "bad BMP pixel data offset " + std::to_string(offBits));
        pixelOffset = offBits;
    }
    if (pixelOffset > nFile) return Refuse(pWhy, "truncated");
    L.pixelOffset = static_cast<size_t>(pixelOffset);

    const uint64_t pixels = uint64_t(L.width) * L.height;
    if (pixels > SIZE_MAX / 3) return Refuse(pWhy, "image too large");

    if (L.encoding == AnyBmpEncoding::kRle8 || L.encoding == AnyBmpEncoding::kRle4) {
        L.stride = 0;
        const uint64_t streamBytes = nFile - pixelOffset;
        if ((pixels + kRlePixelsPerByte - 1) / kRlePixelsPerByte > streamBytes)
            return Refuse(pWhy, "compressed data too short for a " + std::to_string(L.width) + " x " +
                                    std::to_string(L.height) + " image");
        // Runs can claim far more pixels than the file holds: the limit of
        // the decompressing decoders applies before anything is allocated.
        const unsigned long long limit = CImage::GetMaxDecodedPixels();
        if (limit != 0 && pixels > limit)
            return Refuse(pWhy, "image too large (" + std::to_string(L.width) + " x " + std::to_string(L.height) +
                                    "; the limit is " + std::to_string(limit) + " pixels)");
        // The dry run needs the whole stream: with a head only, it is left
        // to whoever reads the whole file.
        if (nHead == nFile && !RunRle(pFile, nBytes, L, nullptr)) return Refuse(pWhy, "truncated");
        return true;
    }

    const uint64_t rowBits = uint64_t(L.width) * h.nBits;
    const uint64_t rowBytes = (rowBits + 7) / 8;
    const uint64_t stride = (rowBits + 31) / 32 * 4;
    uint64_t end = 0;
    if (!RowsEnd(pixelOffset, L.height, stride, rowBytes, &end) || end > nFile)
        return Refuse(pWhy, "truncated");
    L.stride = static_cast<size_t>(stride);
    return true;
}

// ---------------------------------------------------------------------------
// [RLE] Run-length streams
// ---------------------------------------------------------------------------

namespace {

// Runs the stream from layout.pixelOffset. With pOut null nothing is written
// (the dry run of ParseAnyBmp); otherwise pOut is first filled with palette
// entry 0 and the runs are drawn into it. False when the stream ends before
// the end of bitmap mark while rows remain, or inside a code.
bool RunRle(const BYTE* pFile, size_t nBytes, const AnyBmpLayout& layout, BYTE* pOut) {
    const size_t width = layout.width;
    const size_t height = layout.height;
    const bool bRle4 = layout.encoding == AnyBmpEncoding::kRle4;
    const size_t rowBytes = width * 3;
    if (pOut) {
        for (size_t i = 0; i < width * height; ++i) std::memcpy(pOut + 3 * i, layout.palette[0], 3);
    }
    // The stream's rows run from the bottom of the picture unless it is top-down.
    auto put = [&](size_t x, size_t row, unsigned index) {
        if (!pOut || x >= width) return;
        const size_t storageRow = layout.bTopDown ? height - 1 - row : row;
        std::memcpy(pOut + storageRow * rowBytes + 3 * x, layout.palette[index], 3);
    };

    size_t i = layout.pixelOffset;
    size_t x = 0;
    size_t row = 0;
    while (row < height) {
        if (nBytes - i < 2) return false;
        const unsigned count = pFile[i];
        const unsigned code = pFile[i + 1];
        i += 2;
        if (count != 0) {
            // Encoded: count pixels of one index, or of two alternating nibbles.
            for (unsigned k = 0; k < count && x < width; ++k, ++x)
                put(x, row, bRle4 ? ((k & 1u) ? code & 0x0Fu : code >> 4) : code);
            if (x >= width) x = width;
            continue;
        }
        switch (code) {
        case 0:     // end of line
            x = 0;
            ++row;
            break;
        case 1:     // end of bitmap
            return true;
        case 2:     // delta: right and up (towards the end of the stream)
            if (nBytes - i < 2) return false;
            x = std::min(width, x + pFile[i]);
            row += pFile[i + 1];
            i += 2;
            break;
        default: {  // absolute: code indexes, the run padded to a 16-bit boundary
            const size_t dataBytes = bRle4 ? (code + 1) / 2 : code;
            if (nBytes - i < dataBytes) return false;
            for (unsigned k = 0; k < code; ++k, ++x) {
                const BYTE b = bRle4 ? pFile[i + k / 2] : pFile[i + k];
                if (x < width) put(x, row, bRle4 ? ((k & 1u) ? b & 0x0Fu : b >> 4) : b);
            }
            if (x > width) x = width;
            i += std::min(nBytes - i, (dataBytes + 1) & ~size_t(1));
            break;
        }
        }
    }
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// [DECODE] Rows into the storage
// ---------------------------------------------------------------------------

void DecodeAnyBmp(const BYTE* pFile, size_t nBytes, const AnyBmpLayout& layout, BYTE* pOut) {
    if (layout.encoding == AnyBmpEncoding::kRle8 || layout.encoding == AnyBmpEncoding::kRle4) {
        RunRle(pFile, nBytes, layout, pOut);
        return;
    }
    const size_t width = layout.width;
    const size_t height = layout.height;
    const size_t rowBytes = width * 3;
    if (rowBytes == 0) return;
    for (size_t r = 0; r < height; ++r) {
        const BYTE* src = pFile + layout.pixelOffset + r * layout.stride;
        BYTE* dst = pOut + (layout.bTopDown ? height - 1 - r : r) * rowBytes;
        DecodeAnyBmpRow(src, layout, dst);
    }
}

void DecodeAnyBmpRow(const BYTE* src, const AnyBmpLayout& layout, BYTE* dst) {
    const size_t width = layout.width;
    const size_t rowBytes = width * 3;
    switch (layout.encoding) {
    case AnyBmpEncoding::kIndexed: {
        const unsigned nBits = layout.nBits;
        const unsigned perByte = 8 / nBits;
        const unsigned mask = (1u << nBits) - 1;
        for (size_t x = 0; x < width; ++x) {
            // The leftmost pixel is in the byte's top bits.
            const unsigned shift = 8 - nBits * (1 + static_cast<unsigned>(x % perByte));
            std::memcpy(dst + 3 * x, layout.palette[(src[x / perByte] >> shift) & mask], 3);
        }
        break;
    }
    case AnyBmpEncoding::kDirect24:
        std::memcpy(dst, src, rowBytes);
        break;
    case AnyBmpEncoding::kDirect32:
        for (size_t x = 0; x < width; ++x) std::memcpy(dst + 3 * x, src + 4 * x, 3);
        break;
    default: {  // kBitFields
        const bool b16 = layout.nBits == 16;
        for (size_t x = 0; x < width; ++x) {
            const BYTE* p = src + (b16 ? 2 : 4) * x;
            DWORD pixel = p[0] | (DWORD(p[1]) << 8);
            if (!b16) pixel |= (DWORD(p[2]) << 16) | (DWORD(p[3]) << 24);
            for (int c = 0; c < 3; ++c) {
                const AnyBmpChannel& ch = layout.channels[c];
                dst[3 * x + 2 - c] =
                    static_cast<BYTE>(ExpandCode((pixel & ch.mask) >> ch.shift, ch.width));
            }
        }
        break;
    }
    }
}

}  // namespace imagelib_detail

// ---------------------------------------------------------------------------
// [MEMBERS] CImage members
// ---------------------------------------------------------------------------

using namespace imagelib_detail;

bool CImage::LoadAnyBMPMemory(const BYTE* pFile, size_t nBytes) {
    AnyBmpLayout layout;
    std::string why;
    if (!ParseAnyBmp(pFile, nBytes, &layout, &why)) return false;
    if (m_bCreated) {
        // Filled in place only when it has the file's size and the reader's layout.
        if (m_width != layout.width || m_height != layout.height || m_format.bpp != 24 ||
            PixelKind(m_format) != PIXEL_RGB || FastMethod(m_format) != BGR_24_BITS)
            return false;
    } else if (!Create(layout.width, layout.height, s_formatRGB)) {
        return false;
    }
    DecodeAnyBmp(pFile, nBytes, layout, m_pData);
    return true;
}

bool CImage::LoadAnyBMP(const char* name) {
    // A FIFO or a device is refused without waiting for a writer.
    FileReader file;
    std::unique_ptr<BYTE[]> bytes;
    size_t size = 0;
    if (!file.Open(name, FileReader::kRegularOnly) || !file.ReadAll(&bytes, &size)) return false;
    return LoadAnyBMPMemory(bytes.get(), size);
}

const char* CImage::AnyBMPRefusal(const BYTE* pFile, size_t nBytes) {
    thread_local std::string why;
    AnyBmpLayout layout;
    if (ParseAnyBmp(pFile, nBytes, &layout, &why)) return nullptr;
    return why.c_str();
}
