// INTERIM: PNG, JPEG and GIF read through stb_image (compiled here with those
// three decoders only) and PNG and JPEG written through stb_image_write
// (StbWrite.cpp), whole pictures at a time, with the same checks as the
// other formats: the pixel limit before decoding, and "truncated" for any
// read past the file's end. TIFF is refused. This file goes when the
// formats' own decoders and encoders (Png.cpp, Jpeg.cpp, Gif.cpp, Tiff.cpp)
// come in, and with it StbWrite.
#include "Formats.h"
#include "StbRead.h"

#include "../StbWrite.h"

#include <climits>
#include <vector>

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_ONLY_JPEG
#define STBI_ONLY_GIF
#define STBI_NO_STDIO
#define STBI_NO_LINEAR
#define STBI_NO_HDR
#include <stb_image.h>

namespace {

// Stores the reason and returns false, so that a caller can refuse in one return statement.
bool Refuse(const std::string& why, std::string* pWhy) {
    *pWhy = why;
    return false;
}

// Goes over the source twice, each time with a fresh StbInput that starts at byte 0: ReadInfo
// parses the header only, and the first ReadRows decodes the whole picture into m_bands. Later
// ReadRows calls only copy rows out of it. ReadInfo must succeed before ReadRows is called.
class StbDecoder final : public PictureDecoder {
public:
    // The source is kept by reference and must outlive the decoder. bAlpha false means alpha is
    // never reported, whatever channel count the header gives.
    StbDecoder(ByteSource& source, bool bAlpha) : m_source(source), m_bAlpha(bAlpha) {}

    bool ReadInfo(PictureInfo* pInfo, std::string* pWhy) override {
        const stbi_io_callbacks callbacks{&StbInput::Read, &StbInput::Skip, &StbInput::Eof};
        StbInput input(m_source);
        int w = 0, h = 0, channels = 0;
        if (!stbi_info_from_callbacks(&callbacks, &input, &w, &h, &channels)) {
            const char* reason = stbi_failure_reason();
            // PastEnd() goes before stb's own reason, since a header cut short can make stb fail
            // with a complaint about something else.
            return Refuse(input.PastEnd() ? "truncated"
                                          : std::string("damaged image data (") + (reason ? reason : "header") + ")",
                          pWhy);
        }
        if (!WithinPixelLimit(uint64_t(w), uint64_t(h), pWhy)) return false;
        // The limit is 2147483647 / 4 = 536870911 pixels: 23170 x 23170 (536848900) passes, 23171
        // x 23171 (536895241) is refused.
        if (uint64_t(w) * uint64_t(h) > kStbMaxPixels) return Refuse(TooLarge(w, h, kStbMaxPixels) + ")", pWhy);
        pInfo->width = static_cast<uint32_t>(w);
        pInfo->height = static_cast<uint32_t>(h);
        // stb counts 2 channels for grey with alpha and 4 for colour with alpha; 1 and 3 have
        // none.
        pInfo->bAlpha = m_bAlpha && (channels == 2 || channels == 4);
        // Set last, so that after a refused header ReadRows still refuses.
        m_bInfo = true;
        return true;
    }

    bool ReadRows(unsigned char* rgba, uint32_t rows, std::string* pWhy) override {
        if (!m_bInfo) return Refuse("the header is not read", pWhy);
        // Decoded() is false before the decoding, after a failed one and once the last row has
        // been copied out. m_bDone tells the first case from the other two.
        if (!m_bands.Decoded()) {
            if (m_bDone) return Refuse("rows asked past the picture's end", pWhy);
            // Set before decoding, so a picture that failed is not decoded again by the next call.
            m_bDone = true;
            const stbi_io_callbacks callbacks{&StbInput::Read, &StbInput::Skip, &StbInput::Eof};
            StbInput input(m_source);
            int w = 0, h = 0, channels = 0;
            // The final 4 asks for r, g, b, a whatever the file holds, which is the layout
            // CopyRows relies on.
            unsigned char* p = stbi_load_from_callbacks(&callbacks, &input, &w, &h, &channels, 4);
            // Take owns p from here on, also when it returns false, so nothing is freed here.
            if (!m_bands.Take(p, w, h, input, p ? nullptr : stbi_failure_reason(), pWhy)) return false;
        }
        return m_bands.CopyRows(rgba, rows, pWhy);
    }

private:
    ByteSource& m_source;
    bool m_bAlpha;
    StbBands m_bands;
    bool m_bInfo = false, m_bDone = false;
};

// Stands in the decoder's place so that a TIFF is turned down through the usual ReadInfo call,
// with a reason, and the factory need not return null.
class TiffRefused final : public PictureDecoder {
public:
    bool ReadInfo(PictureInfo*, std::string* pWhy) override { return Refuse("TIFF images are not read yet", pWhy); }
    bool ReadRows(unsigned char*, uint32_t, std::string* pWhy) override {
        return Refuse("TIFF images are not read yet", pWhy);
    }
};

// Gathers the rows, encodes them at Finish.
class StbEncoder final : public PictureEncoder {
public:
    enum Kind { kPng, kJpeg, kTiff };
    // quality reaches EncodeJpeg only; the PNG and TIFF factories pass 0.
    StbEncoder(ByteSink& sink, Kind kind, int quality) : m_sink(sink), m_kind(kind), m_quality(quality) {}

    bool Begin(uint32_t width, uint32_t height, std::string* pWhy) override {
        if (m_kind == kTiff) return Refuse("TIFF files are not written yet", pWhy);
        // stb_image_write's sizes are `int` products: (3 * width + 1) * height
        // for PNG; JPEG's sides are 16-bit.
        const bool bFits = width > 0 && height > 0 &&
                           (m_kind == kJpeg ? width <= 65535 && height <= 65535
                                            : (uint64_t(width) * 3 + 1) * height <= uint64_t(INT_MAX));
        // For a PNG 20000 pixels wide a row counts 60001 bytes, so 35790 rows fit in an int
        // (2147435790) and 35791 do not.
        if (!bFits)
            return Refuse(std::string(m_kind == kJpeg ? "a JPEG file holds 1 to 65535 pixels a side"
                                                      : "the PNG encoder holds at most 2^31 bytes of rows") +
                              ", not " + std::to_string(width) + " x " + std::to_string(height),
                          pWhy);
        m_width = width;
        m_height = height;
        // Three bytes a pixel: the encoders get no alpha. The whole picture is held in memory
        // until Finish.
        m_rgb.reserve(size_t(width) * height * 3);
        return true;
    }

    // Appends the band, so bands must come in picture order. The rows are not counted here; Finish
    // compares the total size.
    bool WriteRows(const unsigned char* rgb, uint32_t rows, std::string*) override {
        m_rgb.insert(m_rgb.end(), rgb, rgb + size_t(m_width) * rows * 3);
        return true;
    }

    bool Finish(std::string* pWhy) override {
        // A 100 x 50 picture needs 15000 bytes; with 49 rows given there are 14700, and nothing is
        // encoded.
        if (m_rgb.size() != size_t(m_width) * m_height * 3) return Refuse("fewer rows than the picture's height", pWhy);
        std::vector<unsigned char> encoded;
        // Begin has bounded both sides, so they fit in an int.
        const int w = static_cast<int>(m_width), h = static_cast<int>(m_height);
        const bool ok = m_kind == kPng ? EncodePng(m_rgb.data(), w, h, "", nullptr, &encoded)
                                       : EncodeJpeg(m_rgb.data(), w, h, m_quality, &encoded);
        if (!ok) return Refuse("the encoder failed", pWhy);
        // The sink's only write: until the encoding has succeeded, nothing has gone to it.
        if (!m_sink.Write(encoded.data(), encoded.size())) return Refuse("cannot write", pWhy);
        return true;
    }

private:
    ByteSink& m_sink;
    Kind m_kind;
    int m_quality;
    uint32_t m_width = 0, m_height = 0;
    std::vector<unsigned char> m_rgb;
};

}  // namespace

std::unique_ptr<PictureDecoder> MakePngDecoder(ByteSource& source) {
    return std::make_unique<StbDecoder>(source, true);
}
std::unique_ptr<PictureDecoder> MakeJpegDecoder(ByteSource& source) {
    return std::make_unique<StbDecoder>(source, false);
}
std::unique_ptr<PictureDecoder> MakeGifDecoder(ByteSource& source) {
    return std::make_unique<StbDecoder>(source, true);
}
// The source is not touched, as the refusal does not depend on the file.
std::unique_ptr<PictureDecoder> MakeTiffDecoder(ByteSource&) { return std::make_unique<TiffRefused>(); }
std::unique_ptr<PictureEncoder> MakePngEncoder(ByteSink& sink) {
    return std::make_unique<StbEncoder>(sink, StbEncoder::kPng, 0);
}
std::unique_ptr<PictureEncoder> MakeJpegEncoder(ByteSink& sink, int quality) {
    return std::make_unique<StbEncoder>(sink, StbEncoder::kJpeg, quality);
}
std::unique_ptr<PictureEncoder> MakeTiffEncoder(ByteSink& sink) {
    return std::make_unique<StbEncoder>(sink, StbEncoder::kTiff, 0);
}
