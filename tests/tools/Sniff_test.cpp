// imagetool's choice of format by a file's first bytes: the signatures of
// the formats read, the refusals by name of those known but not read, and
// TGA's plausible header, taken last.
#include "formats/Formats.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// One file's first bytes and what SniffFormat must answer. A format that is read goes with an
// empty why; kUnknown goes with a reason, either one that names the format or kNotImage.
struct SniffCase {
    const char* name;
    // Signatures with a zero byte in them are built with an explicit length, as in
    // std::string("II*\0", 4). From the literal alone the string would end at the zero and the
    // case would test other bytes.
    std::string bytes;
    PictureFormat format;
    const char* why;        // "" when read
};

// The count form of the constructor is needed, as a literal of zeros would make an empty string.
// Most cases use it to carry the file on past its signature.
std::string Zeros(size_t n) { return std::string(n, '\0'); }

// An 18-byte TGA header: colour-map type, image type, map entry bits, sides, depth.
std::string TgaHeader(int mapType, int type, int mapBits, int width, int height, int bits) {
    // Fields not set below stay 0. With a colour map, h[5] gives it two entries; without one the
    // map's length stays 0.
    std::string h = Zeros(18);
    h[1] = char(mapType), h[2] = char(type), h[5] = mapType ? 2 : 0, h[7] = char(mapBits);
    // Sides are stored low byte first: a width of 3 gives 3, 0 and a width of 300 would give 44,
    // 1.
    h[12] = char(width & 255), h[13] = char(width >> 8), h[14] = char(height & 255), h[15] = char(height >> 8);
    h[16] = char(bits), h[17] = 0x20;
    // Some data follows, so the header is not the end of the file. TgaHeaderCut takes the first 17
    // bytes of this string, one short of a header.
    return h + Zeros(16);
}

// An icon directory of one entry whose image starts after it (type 1: ICO, 2: CUR).
std::string IconDirectory(int type) {
    std::string h = Zeros(22);
    // The fields agree with each other, as in a real icon file: one entry of 16 x 16, whose image
    // has 0x40 bytes, the 64 zeros added below, and starts at 22, right after the 6 bytes of
    // directory and the 16 of its entry.
    h[2] = char(type), h[4] = 1, h[6] = 16, h[7] = 16, h[10] = 1, h[12] = 32, h[14] = 0x40, h[18] = 22;
    return h + Zeros(64);
}

std::string Pic() {
    // Four bytes and 84 zeros put "PICT" at offset 88. Both marks are needed: PicMagicAlone has
    // the first four bytes without the second mark and is expected to be no image at all.
    std::string p = "\x53\x80\xF6\x34" + Zeros(84) + "PICT" + Zeros(16);
    return p;
}

class Sniff : public testing::TestWithParam<SniffCase> {};

// The TGA refusals each depart from a plausible header in one respect. Type 2 with 24 bits and
// sides 3 x 2 is taken; the same with 8 bits, with type 4, with map type 2 or with a side of 0 is
// not.
TEST_P(Sniff, NamesTheFormatOrWhyNot) {
    const SniffCase& c = GetParam();
    // Starts non-empty, so the cases that expect "" also check that SniffFormat clears why when it
    // knows the format.
    std::string why = "stale";
    const PictureFormat f = SniffFormat(reinterpret_cast<const unsigned char*>(c.bytes.data()), c.bytes.size(), &why);
    // Names are compared rather than enum values, so a failure prints readable words. One side is
    // made a string, because two char pointers would be compared by address.
    EXPECT_EQ(FormatName(f), std::string(FormatName(c.format)));
    EXPECT_EQ(why, c.why);
}

// The answer for bytes that match no signature and make no plausible TGA header, the empty file
// among them. Formats that are recognised but not read have messages of their own.
const char kNotImage[] = "not an image file";

INSTANTIATE_TEST_SUITE_P(
    Signatures, Sniff,
    testing::Values(
        SniffCase{"Bmp", "BM" + Zeros(60), PictureFormat::kBmp, ""},
        SniffCase{"Png", "\x89PNG\r\n\x1A\n" + Zeros(30), PictureFormat::kPng, ""},
        SniffCase{"PngCutSignature", "\x89PNG\r\n", PictureFormat::kUnknown, kNotImage},
        SniffCase{"Jpeg", "\xFF\xD8\xFF\xE0" + Zeros(30), PictureFormat::kJpeg, ""},
        SniffCase{"Gif87a", "GIF87a" + Zeros(30), PictureFormat::kGif, ""},
        SniffCase{"Gif89a", "GIF89a" + Zeros(30), PictureFormat::kGif, ""},
        SniffCase{"GifOtherVersion", "GIF90a" + Zeros(30), PictureFormat::kUnknown, kNotImage},
        SniffCase{"TiffIntel", std::string("II*\0", 4) + Zeros(30), PictureFormat::kTiff, ""},
        SniffCase{"TiffMotorola", std::string("MM\0*", 4) + Zeros(30), PictureFormat::kTiff, ""},
        SniffCase{"BigTiffIntel", std::string("II+\0", 4) + Zeros(30), PictureFormat::kTiff, ""},
        SniffCase{"BigTiffMotorola", std::string("MM\0+", 4) + Zeros(30), PictureFormat::kTiff, ""},
        SniffCase{"PnmP1", "P1\n1 1\n0", PictureFormat::kPnm, ""},
        SniffCase{"PnmP2Comment", "P2#c\n1 1 1 0", PictureFormat::kPnm, ""},
        SniffCase{"PnmP3Tab", "P3\t1 1 1 0 0 0", PictureFormat::kPnm, ""},
        SniffCase{"PnmP4", "P4 1 1\n\x80", PictureFormat::kPnm, ""},
        SniffCase{"PnmP5CarriageReturn", "P5\r1 1 255\r\x80", PictureFormat::kPnm, ""},
        SniffCase{"PnmP6", "P6 1 1 255\nabc", PictureFormat::kPnm, ""},
        SniffCase{"PnmWithoutSpace", "P6x", PictureFormat::kUnknown, kNotImage},
        SniffCase{"PnmP0", "P0 1 1 1", PictureFormat::kUnknown, kNotImage},
        SniffCase{"Pam", "P7\nWIDTH 1\n", PictureFormat::kUnknown, "PAM images (P7) are not read"},
        SniffCase{"Pfm", "PF\n1 1\n-1.0\n", PictureFormat::kUnknown, "PFM floating-point images are not read"},
        SniffCase{"Psd", "8BPS" + Zeros(40), PictureFormat::kPsd, ""},
        SniffCase{"Hdr", "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 1 +X 1\n", PictureFormat::kUnknown,
                  "Radiance HDR images are not read"},
        SniffCase{"HdrRgbe", "#?RGBE\n", PictureFormat::kUnknown, "Radiance HDR images are not read"},
        SniffCase{"Pic", Pic(), PictureFormat::kUnknown, "Softimage PIC images are not read"},
        SniffCase{"PicMagicAlone", "\x53\x80\xF6\x34" + Zeros(100), PictureFormat::kUnknown, kNotImage},
        SniffCase{"WebP", "RIFF" + Zeros(4) + "WEBPVP8 " + Zeros(20), PictureFormat::kUnknown,
                  "WebP images are not read"},
        SniffCase{"RiffWave", "RIFF" + Zeros(4) + "WAVEfmt " + Zeros(20), PictureFormat::kUnknown, kNotImage},
        SniffCase{"Jp2", std::string("\0\0\0\x0CjP  \r\n\x87\n", 12) + Zeros(20), PictureFormat::kUnknown,
                  "JPEG 2000 images are not read"},
        SniffCase{"J2kCodestream", "\xFF\x4F\xFF\x51" + Zeros(20), PictureFormat::kUnknown,
                  "JPEG 2000 images are not read"},
        SniffCase{"JpegXl", "\xFF\x0A" + Zeros(20), PictureFormat::kUnknown, "JPEG XL images are not read"},
        SniffCase{"Qoi", "qoif" + Zeros(20), PictureFormat::kUnknown, "QOI images are not read"},
        SniffCase{"Ico", IconDirectory(1), PictureFormat::kUnknown, "ICO icons are not read"},
        SniffCase{"Cur", IconDirectory(2), PictureFormat::kUnknown, "CUR cursors are not read"},
        SniffCase{"Avif", Zeros(3) + "\x20" "ftypavif" + Zeros(20), PictureFormat::kUnknown,
                  "AVIF images are not read"},
        SniffCase{"Exr", "\x76\x2F\x31\x01" + Zeros(20), PictureFormat::kUnknown, "OpenEXR images are not read"},
        // TGA: no signature, a plausible header.
        SniffCase{"TgaTrueColour", TgaHeader(0, 2, 0, 3, 2, 24), PictureFormat::kTga, ""},
        SniffCase{"TgaRleAlpha", TgaHeader(0, 10, 0, 3, 2, 32), PictureFormat::kTga, ""},
        SniffCase{"TgaMapped", TgaHeader(1, 1, 24, 3, 2, 8), PictureFormat::kTga, ""},
        SniffCase{"TgaMappedRle", TgaHeader(1, 9, 16, 3, 2, 16), PictureFormat::kTga, ""},
        SniffCase{"TgaGrey", TgaHeader(0, 3, 0, 3, 2, 8), PictureFormat::kTga, ""},
        SniffCase{"TgaGreyRle", TgaHeader(0, 11, 0, 3, 2, 16), PictureFormat::kTga, ""},
        SniffCase{"TgaTrueColourOfEightBits", TgaHeader(0, 2, 0, 3, 2, 8), PictureFormat::kUnknown, kNotImage},
        SniffCase{"TgaMappedWithoutMap", TgaHeader(0, 1, 0, 3, 2, 8), PictureFormat::kUnknown, kNotImage},
        SniffCase{"TgaMapType2", TgaHeader(2, 2, 0, 3, 2, 24), PictureFormat::kUnknown, kNotImage},
        SniffCase{"TgaType4", TgaHeader(0, 4, 0, 3, 2, 24), PictureFormat::kUnknown, kNotImage},
        SniffCase{"TgaWidthZero", TgaHeader(0, 2, 0, 0, 2, 24), PictureFormat::kUnknown, kNotImage},
        SniffCase{"TgaHeightZero", TgaHeader(0, 2, 0, 3, 0, 24), PictureFormat::kUnknown, kNotImage},
        SniffCase{"TgaHeaderCut", TgaHeader(0, 2, 0, 3, 2, 24).substr(0, 17), PictureFormat::kUnknown, kNotImage},
        SniffCase{"Text", "this is not a bitmap", PictureFormat::kUnknown, kNotImage},
        SniffCase{"Empty", "", PictureFormat::kUnknown, kNotImage}),
    [](const testing::TestParamInfo<SniffCase>& info) { return info.param.name; });

}  // namespace
