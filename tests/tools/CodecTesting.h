// Helpers of the format tests: sinks, whole-picture decoding and encoding in
// bands, files on disk and ImageMagick's convert.
#ifndef TESTS_TOOLS_CODECTESTING_H
#define TESTS_TOOLS_CODECTESTING_H

#include "Formats.h"
#include "Image.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using Bytes = std::vector<unsigned char>;

// Collects what is written; fails every write once `limit` bytes are in.
class VectorSink final : public ByteSink {
public:
    explicit VectorSink(size_t limit = SIZE_MAX) : m_limit(limit) {}
    bool Write(const void* p, size_t n) override {
        if (m_bFailed || n > m_limit - bytes.size()) return !(m_bFailed = true);
        const auto* b = static_cast<const unsigned char*>(p);
        bytes.insert(bytes.end(), b, b + n);
        return true;
    }
    Bytes bytes;

private:
    size_t m_limit;
    bool m_bFailed = false;
};

// A decode, band by band, into a picture first filled with 0xA5 (a byte a
// decoder that makes up rows is unlikely to give everywhere).
struct Decoded {
    bool ok = false;
    bool bInfo = false;          // ReadInfo succeeded
    std::string why;
    PictureInfo info;
    uint32_t rows = 0;           // rows delivered by successful ReadRows calls
    Bytes rgba;
};

using DecoderFactory = std::unique_ptr<PictureDecoder> (*)(ByteSource&);

inline Decoded DecodeAll(DecoderFactory make, const Bytes& file, uint32_t band) {
    Decoded d;
    MemorySource source(file.data(), file.size());
    std::unique_ptr<PictureDecoder> decoder = make(source);
    if (!(d.bInfo = decoder->ReadInfo(&d.info, &d.why))) return d;
    const uint64_t pixels = static_cast<uint64_t>(d.info.width) * d.info.height;
    if (pixels > (uint64_t(1) << 26)) {
        d.why = "the test decodes at most 2^26 pixels";
        return d;
    }
    d.rgba.assign(pixels * 4, 0xA5);
    const size_t stride = static_cast<size_t>(d.info.width) * 4;
    while (d.rows < d.info.height) {
        const uint32_t n = std::min(band, d.info.height - d.rows);
        if (!decoder->ReadRows(d.rgba.data() + d.rows * stride, n, &d.why)) return d;
        d.rows += n;
    }
    d.ok = true;
    return d;
}

// Rows before ReadInfo, past the last row, and none at all (which does
// nothing, also after the end): checked on a valid file of 3 rows or more.
inline void ExpectCallOrderChecked(DecoderFactory make, const Bytes& file) {
    MemorySource source(file.data(), file.size());
    std::string why;
    std::unique_ptr<PictureDecoder> early = make(source);
    Bytes rgba(4);
    EXPECT_FALSE(early->ReadRows(rgba.data(), 1, &why));
    EXPECT_EQ(why, "ReadRows before ReadInfo");

    std::unique_ptr<PictureDecoder> decoder = make(source);
    PictureInfo info;
    ASSERT_TRUE(decoder->ReadInfo(&info, &why)) << why;
    rgba.assign(static_cast<size_t>(info.width) * info.height * 4, 0);
    std::unique_ptr<PictureDecoder> second = make(source);
    ASSERT_TRUE(second->ReadInfo(&info, &why)) << why;
    EXPECT_FALSE(second->ReadRows(rgba.data(), info.height + 1, &why));
    EXPECT_EQ(why, "read past the last row");

    const size_t stride = static_cast<size_t>(info.width) * 4;
    EXPECT_TRUE(decoder->ReadRows(rgba.data(), 0, &why)) << why;
    EXPECT_TRUE(decoder->ReadRows(rgba.data(), 2, &why)) << why;
    EXPECT_TRUE(decoder->ReadRows(rgba.data() + 2 * stride, info.height - 2, &why)) << why;
    EXPECT_TRUE(decoder->ReadRows(rgba.data(), 0, &why)) << why;
    EXPECT_FALSE(decoder->ReadRows(rgba.data(), 1, &why));
    EXPECT_EQ(why, "read past the last row");
}

// Encodes an RGB picture in bands; the first failure's reason in *pWhy.
template <class Encoder>
bool EncodeAll(Encoder& encoder, uint32_t width, uint32_t height, const Bytes& rgb, uint32_t band,
               std::string* pWhy) {
    if (!encoder.Begin(width, height, pWhy)) return false;
    for (uint32_t y = 0; y < height; y += band) {
        const uint32_t n = std::min(band, height - y);
        if (!encoder.WriteRows(rgb.data() + static_cast<size_t>(y) * width * 3, n, pWhy)) return false;
    }
    return encoder.Finish(pWhy);
}

// RGB of a photograph-like picture: smooth gradients, a few edges, some
// noise, so that filters and DCT have work to do.
inline Bytes PhotoLike(uint32_t width, uint32_t height, unsigned noise) {
    Bytes rgb(static_cast<size_t>(width) * height * 3);
    uint32_t seed = 12345;
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            seed = seed * 1664525u + 1013904223u;
            const int n = noise ? static_cast<int>((seed >> 24) % (2 * noise + 1)) - static_cast<int>(noise) : 0;
            const int dx = static_cast<int>(x) - static_cast<int>(width / 2);
            const int dy = static_cast<int>(y) - static_cast<int>(height / 3);
            const bool disc = dx * dx + dy * dy < static_cast<int>(width / 4 * (width / 4));
            int v[3] = {static_cast<int>(x * 200 / width) + 20, static_cast<int>(y * 180 / height) + 40,
                        static_cast<int>((x + y) * 120 / (width + height)) + (disc ? 120 : 30)};
            for (int c = 0; c < 3; ++c) {
                rgb[(static_cast<size_t>(y) * width + x) * 3 + c] =
                    static_cast<unsigned char>(std::clamp(v[c] + n, 0, 255));
            }
        }
    }
    return rgb;
}

// RGBA with alpha 255 from RGB.
inline Bytes WithOpaqueAlpha(const Bytes& rgb) {
    Bytes rgba;
    rgba.reserve(rgb.size() / 3 * 4);
    for (size_t i = 0; i < rgb.size(); i += 3) rgba.insert(rgba.end(), {rgb[i], rgb[i + 1], rgb[i + 2], 255});
    return rgba;
}

inline bool WriteFile(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

inline Bytes ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline bool HaveConvert() { return std::system("convert -version > /dev/null 2>&1") == 0; }

// convert <args>, quietly; true on status 0.
inline bool Convert(const std::string& args) {
    return std::system(("convert " + args + " > /dev/null 2>&1").c_str()) == 0;
}

// Sets the pixel limit for a scope, and puts the old one back.
class PixelLimitScope {
public:
    explicit PixelLimitScope(unsigned long long n) : m_old(CImage::GetMaxDecodedPixels()) {
        CImage::SetMaxDecodedPixels(n);
    }
    ~PixelLimitScope() { CImage::SetMaxDecodedPixels(m_old); }
    PixelLimitScope(const PixelLimitScope&) = delete;
    PixelLimitScope& operator=(const PixelLimitScope&) = delete;

private:
    unsigned long long m_old;
};

#endif
