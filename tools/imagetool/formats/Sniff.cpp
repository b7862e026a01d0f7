// Which format a file is, from its first bytes: the signatures of the
// formats read, then those of formats known but not read (refused by name),
// then TGA's plausible header, which has no signature.
#include "Formats.h"

#include <cstring>

namespace {

bool Starts(const unsigned char* p, size_t n, const char* sig, size_t len, size_t at = 0) {
    return n >= at + len && std::memcmp(p + at, sig, len) == 0;
}

bool IsPnmSpace(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// A TGA header stb's decoder or a writer would make: colour-map type 0 or 1,
// image type 1, 2, 3, 9, 10 or 11, a depth of that type, and both sides.
bool PlausibleTga(const unsigned char* p, size_t n) {
    if (n < 18) return false;
    const unsigned mapType = p[1], type = p[2], mapBits = p[7], bits = p[16];
    const unsigned width = p[12] | unsigned(p[13]) << 8, height = p[14] | unsigned(p[15]) << 8;
    if (mapType > 1 || width == 0 || height == 0) return false;
    auto depthOk = [](unsigned b) { return b == 8 || b == 15 || b == 16 || b == 24 || b == 32; };
    switch (type & 7) {
    case 1: return (type == 1 || type == 9) && mapType == 1 && (bits == 8 || bits == 16) && depthOk(mapBits);
    case 2: return (type == 2 || type == 10) && (bits == 15 || bits == 16 || bits == 24 || bits == 32);
    case 3: return (type == 3 || type == 11) && (bits == 8 || bits == 16);
    default: return false;
    }
}

struct Signature {
    const char* bytes;
    size_t len;
    size_t at;
};

// A format known but not read: one or two signatures, and the refusal.
struct Unread {
    Signature first, second;
    const char* why;
};

// Formats recognised but not read: their signatures and refusals.
const Unread kUnread[] = {
    {{"#?RADIANCE", 10, 0}, {nullptr, 0, 0}, "Radiance HDR images are not read"},
    {{"#?RGBE", 6, 0}, {nullptr, 0, 0}, "Radiance HDR images are not read"},
    {{"\x53\x80\xF6\x34", 4, 0}, {"PICT", 4, 88}, "Softimage PIC images are not read"},
    {{"RIFF", 4, 0}, {"WEBP", 4, 8}, "WebP images are not read"},
    {{"P7", 2, 0}, {nullptr, 0, 0}, "PAM images (P7) are not read"},
    {{"PF", 2, 0}, {nullptr, 0, 0}, "PFM floating-point images are not read"},
    {{"Pf", 2, 0}, {nullptr, 0, 0}, "PFM floating-point images are not read"},
    {{"\x00\x00\x00\x0CjP  \r\n\x87\n", 12, 0}, {nullptr, 0, 0}, "JPEG 2000 images are not read"},
    {{"\xFF\x4F\xFF\x51", 4, 0}, {nullptr, 0, 0}, "JPEG 2000 images are not read"},
    {{"\x00\x00\x00\x0CJXL \r\n\x87\n", 12, 0}, {nullptr, 0, 0}, "JPEG XL images are not read"},
    {{"\xFF\x0A", 2, 0}, {nullptr, 0, 0}, "JPEG XL images are not read"},
    {{"qoif", 4, 0}, {nullptr, 0, 0}, "QOI images are not read"},
    {{"ftypavif", 8, 4}, {nullptr, 0, 0}, "AVIF images are not read"},
    {{"ftypheic", 8, 4}, {nullptr, 0, 0}, "HEIF images are not read"},
    {{"ftypmif1", 8, 4}, {nullptr, 0, 0}, "HEIF images are not read"},
    {{"\x76\x2F\x31\x01", 4, 0}, {nullptr, 0, 0}, "OpenEXR images are not read"},
    {{"DDS ", 4, 0}, {nullptr, 0, 0}, "DDS textures are not read"},
    {{"farbfeld", 8, 0}, {nullptr, 0, 0}, "farbfeld images are not read"},
};

}  // namespace

PictureFormat SniffFormat(const unsigned char* p, size_t n, std::string* pWhy) {
    pWhy->clear();
    if (Starts(p, n, "BM", 2)) return PictureFormat::kBmp;
    if (Starts(p, n, "\x89PNG\r\n\x1A\n", 8)) return PictureFormat::kPng;
    if (Starts(p, n, "\xFF\xD8\xFF", 3)) return PictureFormat::kJpeg;
    if (Starts(p, n, "GIF87a", 6) || Starts(p, n, "GIF89a", 6)) return PictureFormat::kGif;
    if (Starts(p, n, "II*\0", 4) || Starts(p, n, "MM\0*", 4) || Starts(p, n, "II+\0", 4) || Starts(p, n, "MM\0+", 4))
        return PictureFormat::kTiff;
    if (n >= 3 && p[0] == 'P' && p[1] >= '1' && p[1] <= '6' && (IsPnmSpace(p[2]) || p[2] == '#'))
        return PictureFormat::kPnm;
    if (Starts(p, n, "8BPS", 4)) return PictureFormat::kPsd;
    for (const Unread& u : kUnread)
        if (Starts(p, n, u.first.bytes, u.first.len, u.first.at) &&
            (!u.second.bytes || Starts(p, n, u.second.bytes, u.second.len, u.second.at))) {
            *pWhy = u.why;
            return PictureFormat::kUnknown;
        }
    // An icon directory (type 1) or a cursor's (2): at least one entry, whose
    // image lies after the directory. A TGA header may start the same way.
    if (n >= 22 && p[0] == 0 && p[1] == 0 && (p[2] == 1 || p[2] == 2) && p[3] == 0) {
        const uint32_t count = p[4] | uint32_t(p[5]) << 8;
        const uint32_t offset = p[18] | uint32_t(p[19]) << 8 | uint32_t(p[20]) << 16 | uint32_t(p[21]) << 24;
        if (count != 0 && p[9] == 0 && offset >= 6 + 16 * count && offset < n) {
            *pWhy = p[2] == 1 ? "ICO icons are not read" : "CUR cursors are not read";
            return PictureFormat::kUnknown;
        }
    }
    if (PlausibleTga(p, n)) return PictureFormat::kTga;
    *pWhy = "not an image file";
    return PictureFormat::kUnknown;
}

const char* FormatName(PictureFormat format) {
    switch (format) {
    case PictureFormat::kBmp: return "BMP";
    case PictureFormat::kPng: return "PNG";
    case PictureFormat::kJpeg: return "JPEG";
    case PictureFormat::kGif: return "GIF";
    case PictureFormat::kTiff: return "TIFF";
    case PictureFormat::kPnm: return "PNM";
    case PictureFormat::kTga: return "TGA";
    case PictureFormat::kPsd: return "PSD";
    case PictureFormat::kUnknown: break;
    }
    return "unknown";
}
