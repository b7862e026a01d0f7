// imagetool's picture formats: one decoder and one encoder per format, each
// working a band of rows at a time, top row first, so that a picture never
// has to be whole in memory. Decoders give r, g, b, a (alpha 255 where the
// file has none); encoders take r, g, b. Every failure is false with the
// reason in words in *pWhy ("truncated", "damaged image data (...)",
// "image too large (W x H)", ...).
#ifndef TOOLS_IMAGETOOL_FORMATS_PICTURECODEC_H
#define TOOLS_IMAGETOOL_FORMATS_PICTURECODEC_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

// The bytes of an input file: positioned reads, never past Size(), from
// several threads at once (the TIFF decoder's workers), so no shared cursor.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual uint64_t Size() const = 0;
    // Reads n bytes at offset into p; false when fewer than n are there or
    // the read fails.
    virtual bool ReadAt(uint64_t offset, void* p, size_t n) = 0;
};

// A source over bytes in memory (which outlive it).
class MemorySource final : public ByteSource {
public:
    MemorySource(const unsigned char* p, size_t n) : m_p(p), m_n(n) {}
    uint64_t Size() const override { return m_n; }
    bool ReadAt(uint64_t offset, void* p, size_t n) override {
        if (offset > m_n || n > m_n - offset) return false;
        if (n) std::memcpy(p, m_p + offset, n);
        return true;
    }

private:
    const unsigned char* m_p;
    size_t m_n;
};

// Where an encoder's bytes go, in order.
class ByteSink {
public:
    virtual ~ByteSink() = default;
    // Appends; false once any write failed.
    virtual bool Write(const void* p, size_t n) = 0;
    // Positioned writes over what was written, for formats that patch
    // offsets after their data (TIFF): where the sink is a regular file.
    virtual bool CanWriteAt() const { return false; }
    virtual bool WriteAt(uint64_t offset, const void* p, size_t n) {
        (void)offset, (void)p, (void)n;
        return false;
    }
};

struct PictureInfo {
    uint32_t width = 0;
    uint32_t height = 0;
    bool bAlpha = false;        // the file has transparency
};

class PictureDecoder {
public:
    virtual ~PictureDecoder() = default;
    // Reads the header. A picture of more than CImage::GetMaxDecodedPixels()
    // pixels (when the format's pixels can outnumber its bytes) or one the
    // file cannot hold is refused here, before anything is allocated for it.
    virtual bool ReadInfo(PictureInfo* pInfo, std::string* pWhy) = 0;
    // The next `rows` rows, 4 bytes a pixel, into rgba (width * 4 * rows
    // bytes). Truncated or damaged data is a failure, never made-up pixels.
    virtual bool ReadRows(unsigned char* rgba, uint32_t rows, std::string* pWhy) = 0;
};

class PictureEncoder {
public:
    virtual ~PictureEncoder() = default;
    // Checks the format's own limits before any work: a picture it cannot
    // hold is refused with the reason.
    virtual bool Begin(uint32_t width, uint32_t height, std::string* pWhy) = 0;
    // The next `rows` rows, 3 bytes a pixel.
    virtual bool WriteRows(const unsigned char* rgb, uint32_t rows, std::string* pWhy) = 0;
    // Writes what is left; after all `height` rows.
    virtual bool Finish(std::string* pWhy) = 0;
};

#endif
