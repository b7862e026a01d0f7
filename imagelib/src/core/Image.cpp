// Image life cycle, packed storage and bit packing.
//
// A pixel (x, y) lives at byte ((height - 1 - y) * width + x) * bpp / 8: rows
// bottom row first, no gaps. Its bytes hold the low bpp bits of the packed
// pixel value, most significant byte first. Sizes and offsets are size_t; the
// buffer size is overflow-checked once in Create, so every offset inside the
// image fits as well.
#include "Image.h"
#include "codec/ImageCodec.h"
#include "codec/ImageMethod.h"
#include "codec/ImagePackedBits.h"
#include "platform/ImageInternal.h"
#include "platform/ImageMemory.h"
#include "platform/ImagePool.h"

#include <climits>
#include <cstring>
#include <new>
#include <vector>

using imagelib_detail::CheckedMul;

namespace {

// Bytes of a width x height image of bpp bits per pixel; false on overflow.
bool StorageBytes(UINT width, UINT height, UINT bpp, size_t* pBytes) {
    size_t nPixels = 0;
    size_t nBits = 0;
    if (!CheckedMul(width, height, &nPixels) || !CheckedMul(nPixels, bpp, &nBits)) return false;
    *pBytes = nBits >> 3;
    return true;
}

// Bits of a width x height x bpp image as a size_t; false on overflow. Copy
// compares these to decide whether a buffer can be reused.
bool StorageBits(UINT width, UINT height, UINT bpp, size_t* pBits) {
    size_t nPixels = 0;
    return CheckedMul(width, height, &nPixels) && CheckedMul(nPixels, bpp, pBits);
}

}  // namespace

CImage::CImage()
    : m_format(), m_width(0), m_height(0), m_bCreated(false), m_pData(nullptr),
      m_method(NO_FAST_METHOD), m_matriz(nullptr), m_pCodec(nullptr) {}

CImage::~CImage() {
    Destroy();
}

void CImage::Destroy() {
    if (m_bCreated) {
        delete[] m_pData;
        m_pData = nullptr;      // no dangling pointer behind GetData
    }
    m_bCreated = false;
}

bool CImage::Create(UINT width, UINT height, pixelFormat format) {
    if (m_bCreated) return false;

    IMG_REQUIRE(format.bpp <= sizeof(PIXEL_TYPE)*8);
    switch (imagelib_detail::PixelKind(format)) {
    case PIXEL_BW:
        IMG_REQUIRE(format.bw.bwBits <= MAX_BITS);
        break;
    case PIXEL_RGB:
        IMG_REQUIRE(format.rgb.rBits <= MAX_BITS);
        IMG_REQUIRE(format.rgb.gBits <= MAX_BITS);
        IMG_REQUIRE(format.rgb.bBits <= MAX_BITS);
        break;
    case PIXEL_YUV:
        IMG_REQUIRE(format.yuv.yBits <= MAX_BITS);
        IMG_REQUIRE(format.yuv.uBits <= MAX_BITS);
        IMG_REQUIRE(format.yuv.vBits <= MAX_BITS);
        break;
    case PIXEL_HLS:
        IMG_REQUIRE(format.hls.hBits <= MAX_BITS);
        IMG_REQUIRE(format.hls.sBits <= MAX_BITS);
        IMG_REQUIRE(format.hls.lBits <= MAX_BITS);
        break;
    default:
        imagelib_detail::Fail("Formato de pixel desconocido");
    }
    // The byte paths of these masks move three bytes per pixel.
    const t_method method = imagelib_detail::FastMethod(format);
    IMG_REQUIRE((method != BGR_24_BITS && method != HLS_24_BITS) || format.bpp == 24);

    // Pixel coordinates are int: a larger side could not be addressed.
    if (width > static_cast<UINT>(INT_MAX) || height > static_cast<UINT>(INT_MAX)) return false;
    size_t nBytes = 0;
    if (!StorageBytes(width, height, format.bpp, &nBytes)) return false;
    BYTE* pData = imagelib_detail::NewLargeBytes(nBytes);
    if (pData == nullptr) return false;

    m_pData = pData;
    m_bCreated = true;
    m_height = height;
    m_width = width;
    m_format = format;
    m_format.highBit = format.bpp > 0 ? 1u << (format.bpp - 1) : 0u;
    m_pCodec = imagelib_detail::CodecOf(m_format);
    return true;
}

bool CImage::Create(CImage& origen) {
    if (!origen.m_bCreated || m_bCreated) return false;
    if (!Create(origen.m_width, origen.m_height, origen.m_format)) return false;
    imagelib_detail::ParallelCopy(m_pData, origen.m_pData, GetDataSize());
    return true;
}

bool CImage::Copy(CImage& origen) {
    if (!origen.m_bCreated) return false;
    if (&origen == this) return true;

    size_t nSourceBits = 0;
    size_t nOwnBits = 0;
    if (m_bCreated && StorageBits(origen.m_width, origen.m_height, origen.m_format.bpp, &nSourceBits) &&
        StorageBits(m_width, m_height, m_format.bpp, &nOwnBits) && nSourceBits == nOwnBits) {
        // Same number of bits: keep the buffer, take the source's shape and format.
        m_width = origen.m_width;
        m_height = origen.m_height;
        m_format = origen.m_format;
        m_pCodec = origen.m_pCodec;
        imagelib_detail::ParallelCopy(m_pData, origen.m_pData, GetDataSize());
        return true;
    }
    Destroy();
    return Create(origen);
}

bool CImage::Create(UINT width, UINT height, pixelFormat format, CImage& origen) {
    if (!origen.m_bCreated || m_bCreated) return false;
    if (width == 0 || height == 0) {
        width = origen.m_width;
        height = origen.m_height;
    }
    if (!Create(width, height, format)) return false;
    if (width == 0 || height == 0) return true;   // the source's size, and no pixel

    // Nearest neighbour aligned at the top-left corner: xo = W * (x / width),
    // which stays below W.
    const double dSourceWidth = origen.m_width;
    const double dSourceHeight = origen.m_height;
    auto sourceColumn = [&](UINT x) { return static_cast<int>(dSourceWidth * (static_cast<double>(x) / width)); };
    auto sourceRow = [&](UINT y) { return static_cast<int>(dSourceHeight * (static_cast<double>(y) / height)); };

    // Both formats with a codec and a conversion the accessors offer: each
    // sampled source row unpacked once, its samples converted, each target
    // row packed, rows split over the pool. Nothing can fail there.
    using namespace imagelib_detail;
    const PixelCodec* source = RowCodecFor(origen);
    const PixelCodec* target = RowCodecFor(*this);
    const unsigned int from = PixelKind(origen.m_format);
    const unsigned int to = PixelKind(m_format);
    if (source != nullptr && target != nullptr && Convertible(from, to)) {
        const size_t ns = source->Channels();
        std::vector<size_t> columns(width);
        for (UINT x = 0; x < width; x++) columns[x] = static_cast<size_t>(sourceColumn(x)) * ns;
        ParallelFor(height, ItemsPerTask(static_cast<size_t>(width) * target->PixelBytes()), [&](size_t y0, size_t y1) {
            std::vector<BYTE> sourceBytes(static_cast<size_t>(origen.m_width) * ns);
            std::vector<BYTE> picked(static_cast<size_t>(width) * ns);
            std::vector<BYTE> converted(static_cast<size_t>(width) * target->Channels());
            int last = -1;
            for (size_t y = y0; y < y1; ++y) {
                const int yo = sourceRow(static_cast<UINT>(y));
                if (yo != last) {
                    const size_t r = origen.m_height - 1 - static_cast<size_t>(yo);
                    UnpackRows(origen, *source, r, r + 1, sourceBytes.data());
                    for (size_t x = 0; x < width; ++x) std::memcpy(&picked[x * ns], &sourceBytes[columns[x]], ns);
                    ConvertComponents(from, to, picked.data(), width, converted.data());
                    last = yo;
                }
                const size_t r = m_height - 1 - y;
                PackRows(*this, *target, r, r + 1, converted.data());
            }
        });
        return true;
    }

    // Otherwise pixel by pixel through the accessors, rows over the pool,
    // each range writing its own rows; the source is only read. A failing
    // conversion fails at every pixel alike, so at each range's first pixel,
    // before it writes.
    const size_t rowsPerTask = ItemsPerTask(static_cast<size_t>(width) * 2 * kPixelAccessBytes);
    ParallelFor(height, rowsPerTask, [&](size_t y0, size_t y1) {
        for (size_t y = y0; y < y1; y++) {
            const int yo = sourceRow(static_cast<UINT>(y));
            const int yi = static_cast<int>(y);
            for (UINT x = 0; x < width; x++) {
                const int xo = sourceColumn(x);
                const int xi = static_cast<int>(x);
                switch (m_format.pixel) {
                case PIXEL_RGB: SetPixelRGB(xi, yi, origen.GetPixelRGB(xo, yo)); break;
                case PIXEL_HLS: SetPixelHLS(xi, yi, origen.GetPixelHLS(xo, yo)); break;
                case PIXEL_YUV: SetPixelYUV(xi, yi, origen.GetPixelYUV(xo, yo)); break;
                case PIXEL_BW: SetPixelBW(xi, yi, origen.GetPixelBW(xo, yo)); break;
                }
            }
        }
    });
    return true;
}

unsigned int CImage::GetValue(UINT x, UINT y) {
    IMG_REQUIRE(x < m_width);
    IMG_REQUIRE(y < m_height);
    IMG_REQUIRE(m_format.bpp/8 <= sizeof(PIXEL_TYPE));

    const size_t nBytes = m_format.bpp / 8;
    const size_t index = static_cast<size_t>(m_height - 1 - y) * m_width + x;
    return imagelib_detail::LoadBigEndian(m_pData + index * m_format.bpp / 8, static_cast<unsigned int>(nBytes));
}

void CImage::SetValue(unsigned int value, UINT x, UINT y) {
    IMG_REQUIRE(x < m_width);
    IMG_REQUIRE(y < m_height);
    IMG_REQUIRE(m_format.bpp/8 <= sizeof(PIXEL_TYPE));

    const size_t nBytes = m_format.bpp / 8;
    const size_t index = static_cast<size_t>(m_height - 1 - y) * m_width + x;
    imagelib_detail::StoreBigEndian(m_pData + index * m_format.bpp / 8, static_cast<unsigned int>(nBytes), value);
}

unsigned int CImage::GetResult(unsigned int nMascara, unsigned int nResult, UINT nTotalBits, UINT nBits) {
    // Gather the bits the mask selects, highest first, scanning from highBit down.
    const unsigned int highBit = m_format.highBit;
    unsigned int code = 0;
    for (UINT i = 0; i < nTotalBits; i++) {
        if (nMascara & highBit) code = 2 * code + ((nResult & highBit) ? 1 : 0);
        nMascara <<= 1;
        nResult <<= 1;
    }
    return Expand(code, nBits);
}

unsigned int CImage::SetResult(unsigned int nMascara, unsigned int& nValue, UINT nTotalBits, UINT nBits) {
    // Only bits 7 to 0 of the component take part.
    const unsigned int component = nValue & MAX_VALUE;
    nValue = imagelib_detail::StoredComponent(component, nBits);

    // The component's bits from bit 7 down go to the mask's positions, highest
    // first; positions past the eighth get zeros.
    const unsigned int highBit = m_format.highBit;
    unsigned int bits = 0;
    unsigned int work = component;
    for (UINT i = 0; i < nTotalBits; i++) {
        bits *= 2;
        if (nMascara & highBit) {
            if (work & HIGH_BIT) bits += 1;
            work <<= 1;
        }
        nMascara <<= 1;
    }
    return bits;
}

unsigned int CImage::Expand(unsigned int nValue, UINT nBits) {
    return imagelib_detail::ExpandCode(nValue, nBits);
}

t_method CImage::GetMethod(pixelFormat format) {
    return imagelib_detail::FastMethod(format);
}

unsigned int CImage::GetMaxBits() {
    return MAX_BITS;
}

size_t CImage::GetDataSize() const {
    if (!m_bCreated) return 0;
    size_t nBytes = 0;
    StorageBytes(m_width, m_height, m_format.bpp, &nBytes);     // checked by Create
    return nBytes;
}
