#include "ToolFiles.h"

#include "BmpAlpha.h"
#include "StbWrite.h"

#include <ImageFile.h>

#include <stb_image.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>

namespace {

std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The whole regular file. The open does not wait for a FIFO's writer.
bool ReadRegularFile(const char* name, std::vector<unsigned char>* pBytes, std::string* pWhy) {
    const int fd = open(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        *pWhy = std::string("cannot open: ") + std::strerror(errno);
        return false;
    }
    struct Closer {
        int fd;
        ~Closer() { close(fd); }
    } closer{fd};
    struct stat st;
    if (fstat(fd, &st) != 0) {
        *pWhy = std::string("cannot read: ") + std::strerror(errno);
        return false;
    }
    if (S_ISDIR(st.st_mode)) {
        *pWhy = "is a folder, not an image file";
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        *pWhy = "not a regular file (a FIFO, device or socket)";
        return false;
    }
    pBytes->clear();
    unsigned char buffer[1 << 16];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            *pWhy = std::string("cannot read: ") + std::strerror(errno);
            return false;
        }
        if (n == 0) break;
        pBytes->insert(pBytes->end(), buffer, buffer + n);
    }
    return true;
}

// stb_image's reason in words.
std::string StbReason(const char* reason) {
    if (!reason) return "not an image file";
    const std::string r = reason;
    if (r == "unknown image type") return "not an image file";
    if (r == "outofdata" || r == "read past buffer" || r == "not enough pixels" || r == "no IDAT" ||
        r == "no SOF" || r == "expected marker")
        return "truncated";
    if (r == "outofmem" || r == "too large") return "image too large";
    return "damaged image data (" + r + ")";
}


}  // namespace

OutputFormat OutputFormatFor(const std::string& name) {
    const size_t dot = name.find_last_of("./");
    if (dot == std::string::npos || name[dot] != '.') return OutputFormat::kNone;
    const std::string ext = Lower(name.substr(dot + 1));
    if (ext == "bmp") return OutputFormat::kBmp;
    if (ext == "png") return OutputFormat::kPng;
    if (ext == "jpg" || ext == "jpeg") return OutputFormat::kJpeg;
    if (ext == "tga") return OutputFormat::kTga;
    return OutputFormat::kNone;
}

namespace {

// The alpha that LoadAnyBMPMemory drops goes through the same step as that
// of the other formats. GetPixelRGB's y = 0 is the top row, as the alpha's.
void ApplyBmpAlpha(const std::vector<unsigned char>& bytes, CImage* image, const Background* pBackground,
                   std::string* pWarning) {
    std::vector<unsigned char> alpha;
    if (!ReadBmpAlpha(bytes.data(), bytes.size(), &alpha)) return;
    const int width = static_cast<int>(image->GetWidth()), height = static_cast<int>(image->GetHeight());
    if (alpha.size() != size_t(width) * size_t(height)) return;
    std::vector<unsigned char> rgba(alpha.size() * 4);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const size_t i = size_t(y) * size_t(width) + size_t(x);
            const RGBValue c = image->GetPixelRGB(x, y);
            rgba[4 * i] = static_cast<unsigned char>(c.r);
            rgba[4 * i + 1] = static_cast<unsigned char>(c.g);
            rgba[4 * i + 2] = static_cast<unsigned char>(c.b);
            rgba[4 * i + 3] = alpha[i];
        }
    *pWarning = ApplyTransparency(rgba.data(), alpha.size(), pBackground);
    if (!pBackground) return;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const unsigned char* p = &rgba[4 * (size_t(y) * size_t(width) + size_t(x))];
            image->SetPixelRGB(x, y, RGBValue(p[0], p[1], p[2]));
        }
}

}  // namespace

bool ReadPicture(const char* name, CImage* image, const Background* pBackground, std::string* pWarning,
                 std::string* pWhy) {
    pWarning->clear();
    std::vector<unsigned char> bytes;
    if (!ReadRegularFile(name, &bytes, pWhy)) return false;
    if (bytes.empty()) {
        *pWhy = "empty file, not an image file";
        return false;
    }
    if (bytes.size() >= 2 && bytes[0] == 'B' && bytes[1] == 'M') {
        if (image->LoadAnyBMPMemory(bytes.data(), bytes.size())) {
            ApplyBmpAlpha(bytes, image, pBackground, pWarning);
            return true;
        }
        const char* why = CImage::AnyBMPRefusal(bytes.data(), bytes.size());
        *pWhy = why ? why : "image too large";
        return false;
    }
    if (bytes.size() > static_cast<size_t>(INT32_MAX)) {
        *pWhy = "file too large";
        return false;
    }
    if (bytes.size() >= 2 && bytes[0] == 'P' && bytes[1] >= '1' && bytes[1] <= '4') {
        *pWhy = "unsupported PNM variant P" + std::string(1, static_cast<char>(bytes[1])) +
                " (binary P5 and P6 are read)";
        return false;
    }
    int width = 0, height = 0, channels = 0;
    // A header may claim any size: pictures beyond 2^28 pixels are refused
    // before the decoder allocates for them.
    if (stbi_info_from_memory(bytes.data(), static_cast<int>(bytes.size()), &width, &height, &channels) &&
        uint64_t(width) * uint64_t(height) > (uint64_t(1) << 28)) {
        *pWhy = "image too large (" + std::to_string(width) + " x " + std::to_string(height) + ")";
        return false;
    }
    // Decoded as r, g, b, a whatever the file holds (opaque formats give
    // alpha 255), so that the alpha step sees every picture alike.
    stbi_uc* rgba = stbi_load_from_memory(bytes.data(), static_cast<int>(bytes.size()), &width, &height,
                                          &channels, 4);
    if (!rgba) {
        *pWhy = StbReason(stbi_failure_reason());
        return false;
    }
    std::unique_ptr<stbi_uc, void (*)(void*)> owner(rgba, stbi_image_free);
    const size_t w = static_cast<size_t>(width);
    *pWarning = ApplyTransparency(rgba, w * static_cast<size_t>(height), pBackground);
    if (!image->Create(static_cast<UINT>(width), static_cast<UINT>(height), CImage::s_formatRGB)) {
        *pWhy = "image too large";
        return false;
    }
    // stb gives r, g, b, a rows top row first; the storage is b, g, r rows bottom row first.
    for (size_t y = 0; y < static_cast<size_t>(height); ++y) {
        const stbi_uc* src = rgba + y * w * 4;
        BYTE* dst = image->GetData() + (static_cast<size_t>(height) - 1 - y) * w * 3;
        for (size_t x = 0; x < w; ++x) {
            dst[3 * x] = src[4 * x + 2];
            dst[3 * x + 1] = src[4 * x + 1];
            dst[3 * x + 2] = src[4 * x];
        }
    }
    return true;
}

bool WriteBytes(const char* name, const std::vector<unsigned char>& bytes, std::string* pWhy) {
    CFileWriter file;
    if (file.Open(name) && file.Write(bytes.data(), bytes.size()) && file.Commit()) return true;
    *pWhy = std::strerror(file.Error() ? file.Error() : EIO);
    return false;
}

bool WritePicture(const char* name, CImage& image, OutputFormat format, int quality, Progress* pProgress,
                  std::string* pWhy) {
    if (format == OutputFormat::kBmp) {
        errno = 0;
        if (image.SaveBMP(name)) return true;
        *pWhy = errno ? std::strerror(errno) : "too large for a BMP file";
        return false;
    }
    const UINT width = image.GetWidth(), height = image.GetHeight();
    if (width == 0 || height == 0 || width > INT32_MAX / 3 || height > INT32_MAX) {
        *pWhy = "this format cannot hold a " + std::to_string(width) + " x " + std::to_string(height) + " image";
        return false;
    }
    std::vector<unsigned char> rgb(size_t(width) * height * 3);
    for (UINT y = 0; y < height; ++y)
        for (UINT x = 0; x < width; ++x) {
            const RGBValue c = image.GetPixelRGB(static_cast<int>(x), static_cast<int>(y));
            unsigned char* p = &rgb[(size_t(y) * width + x) * 3];
            p[0] = static_cast<unsigned char>(c.r);
            p[1] = static_cast<unsigned char>(c.g);
            p[2] = static_cast<unsigned char>(c.b);
        }
    std::vector<unsigned char> encoded;
    const int w = static_cast<int>(width), h = static_cast<int>(height);
    bool ok = false;
    switch (format) {
    case OutputFormat::kPng: ok = EncodePng(rgb.data(), w, h, name, pProgress, &encoded); break;
    case OutputFormat::kJpeg: ok = EncodeJpeg(rgb.data(), w, h, quality, &encoded); break;
    case OutputFormat::kTga: ok = EncodeTga(rgb.data(), w, h, &encoded); break;
    default: break;
    }
    if (!ok) {
        *pWhy = "the encoder failed";
        return false;
    }
    return WriteBytes(name, encoded, pWhy);
}

namespace {

void PutLe(unsigned char* p, uint32_t v, int n) {
    for (int i = 0; i < n; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

// SaveBMP's file: the 54 header bytes, then b, g, r rows bottom row first,
// each padded to 4 bytes with repeats of its last byte.
bool WriteBmpInto(CFileWriter& file, CImage& image, std::string* pWhy) {
    const uint64_t width = image.GetWidth(), height = image.GetHeight();
    const uint64_t nImage = height * (3 * width + width % 4);
    if (width > 0x7FFFFFFF || height > 0x7FFFFFFF || 54 + nImage > 0xFFFFFFFF) {
        *pWhy = "too large for a BMP file";
        return false;
    }
    unsigned char h[54] = {'B', 'M'};
    PutLe(h + 2, static_cast<uint32_t>(54 + nImage), 4);
    PutLe(h + 10, 54, 4);
    PutLe(h + 14, 40, 4);
    PutLe(h + 18, static_cast<uint32_t>(width), 4);
    PutLe(h + 22, static_cast<uint32_t>(height), 4);
    PutLe(h + 26, 1, 2);
    PutLe(h + 28, 24, 2);
    PutLe(h + 34, static_cast<uint32_t>(nImage), 4);
    PutLe(h + 38, 1700, 4);
    PutLe(h + 42, 1700, 4);
    file.Reserve(54 + nImage);
    bool ok = file.Write(h, sizeof h);
    const size_t pixelBytes = static_cast<size_t>(3 * width);
    const pixelFormat f = image.GetFormat();
    const bool bStorage = f.pixel == PIXEL_RGB && f.bpp == 24 && CImage::GetMethod(f) == BGR_24_BITS;
    std::vector<unsigned char> row(pixelBytes + 3);
    for (uint64_t i = 0; ok && pixelBytes != 0 && i < height; ++i) {
        if (bStorage) {
            std::memcpy(row.data(), image.GetData() + i * pixelBytes, pixelBytes);
        } else {
            const int y = static_cast<int>(height - 1 - i);
            for (size_t x = 0; x < width; ++x) {
                const RGBValue c = image.GetPixelRGB(static_cast<int>(x), y);
                row[3 * x] = static_cast<unsigned char>(c.b);
                row[3 * x + 1] = static_cast<unsigned char>(c.g);
                row[3 * x + 2] = static_cast<unsigned char>(c.r);
            }
        }
        for (size_t j = 0; j < width % 4; ++j) row[pixelBytes + j] = row[pixelBytes - 1];
        ok = file.Write(row.data(), pixelBytes + width % 4);
    }
    if (!ok) *pWhy = std::strerror(file.Error() ? file.Error() : EIO);
    return ok;
}

}  // namespace

bool WritePictureInto(CFileWriter& file, const char* name, CImage& image, OutputFormat format, int quality,
                      Progress* pProgress, std::string* pWhy) {
    if (format == OutputFormat::kBmp) return WriteBmpInto(file, image, pWhy);
    const UINT width = image.GetWidth(), height = image.GetHeight();
    if (width == 0 || height == 0 || width > INT32_MAX / 3 || height > INT32_MAX) {
        *pWhy = "this format cannot hold a " + std::to_string(width) + " x " + std::to_string(height) + " image";
        return false;
    }
    std::vector<unsigned char> rgb(size_t(width) * height * 3);
    for (UINT y = 0; y < height; ++y)
        for (UINT x = 0; x < width; ++x) {
            const RGBValue c = image.GetPixelRGB(static_cast<int>(x), static_cast<int>(y));
            unsigned char* p = &rgb[(size_t(y) * width + x) * 3];
            p[0] = static_cast<unsigned char>(c.r);
            p[1] = static_cast<unsigned char>(c.g);
            p[2] = static_cast<unsigned char>(c.b);
        }
    std::vector<unsigned char> encoded;
    const int w = static_cast<int>(width), h = static_cast<int>(height);
    bool ok = false;
    switch (format) {
    case OutputFormat::kPng: ok = EncodePng(rgb.data(), w, h, name, pProgress, &encoded); break;
    case OutputFormat::kJpeg: ok = EncodeJpeg(rgb.data(), w, h, quality, &encoded); break;
    case OutputFormat::kTga: ok = EncodeTga(rgb.data(), w, h, &encoded); break;
    default: break;
    }
    if (!ok) {
        *pWhy = "the encoder failed";
        return false;
    }
    file.Reserve(encoded.size());
    if (file.Write(encoded.data(), encoded.size())) return true;
    *pWhy = std::strerror(file.Error() ? file.Error() : EIO);
    return false;
}
