// imagetool's TIFF decoder and encoder. Fixtures are written here by libtiff
// and by ImageMagick's convert: strips and tiles, BigTIFF, grey, bilevel,
// palette, 16-bit and RGBA samples, the compressions, every orientation;
// then the pixel limit, libtiff's allocation cap, truncation, and round
// trips through our encoder into sinks that patch in place or cannot.
#include "Formats.h"
#include "Tiff.h"

#include "Image.h"
#include "ScratchFile.h"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace {

std::vector<unsigned char> ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteAll(const std::string& path, const std::vector<unsigned char>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

enum Kind { kRgb, kRgba, kGrey, kWhiteIsZero, kBilevel, kPalette };

struct TiffLayout {
    const char* what;
    Kind kind;
    uint16_t bits;
    uint32_t w, h;                  // as stored
    uint16_t compression;
    uint32_t rowsPerStrip;          // 0: tiled
    uint32_t tile;                  // tiles' width and height when tiled
    bool bSeparate;
    uint16_t orientation;
    bool bBig;
};

// The 8-bit value of sample s at stored (x, y), and its palette.
unsigned Sample(uint32_t x, uint32_t y, unsigned s) { return (x * 37 + y * 59 + s * 101 + x * y) & 255; }
unsigned Alpha(uint32_t x, uint32_t y) {
    static const unsigned kAlpha[4] = {255, 0, 128, 200};
    return kAlpha[(x + 2 * y) % 4];
}
unsigned Index(uint32_t x, uint32_t y, uint16_t bits) { return (x * 7 + y * 3) & ((1u << bits) - 1); }
unsigned PaletteOf(unsigned index, unsigned s) { return s == 0 ? index : s == 1 ? 255 - index : (index * 3) & 255; }

// The stored pixel (x, y) as r, g, b, a.
void StoredPixel(const TiffLayout& layout, uint32_t x, uint32_t y, unsigned char* p) {
    unsigned r = 0, g = 0, b = 0, a = 255;
    switch (layout.kind) {
    case kRgb: r = Sample(x, y, 0), g = Sample(x, y, 1), b = Sample(x, y, 2); break;
    case kRgba:
        a = Alpha(x, y);
        r = a ? Sample(x, y, 0) : 0, g = a ? Sample(x, y, 1) : 0, b = a ? Sample(x, y, 2) : 0;
        break;
    case kGrey: r = g = b = Sample(x, y, 0); break;
    case kWhiteIsZero: r = g = b = 255 - Sample(x, y, 0); break;
    case kBilevel: r = g = b = ((x + y) % 3 == 0) ? 255 : 0; break;
    case kPalette: {
        const unsigned i = Index(x, y, layout.bits);
        r = PaletteOf(i, 0), g = PaletteOf(i, 1), b = PaletteOf(i, 2);
        break;
    }
    }
    p[0] = static_cast<unsigned char>(r), p[1] = static_cast<unsigned char>(g);
    p[2] = static_cast<unsigned char>(b), p[3] = static_cast<unsigned char>(a);
}

// The file's sample values of stored row y (8 or 16 bits, packed for fewer).
std::vector<unsigned char> StoredSamples(const TiffLayout& layout, uint32_t y, uint32_t x0, uint32_t n, int plane) {
    std::vector<unsigned> values;
    const unsigned spp = layout.kind == kRgb ? 3 : layout.kind == kRgba ? 4 : 1;
    for (uint32_t x = x0; x < x0 + n; ++x) {
        for (unsigned s = 0; s < spp; ++s) {
            if (plane >= 0 && static_cast<unsigned>(plane) != s) continue;
            unsigned v;
            if (layout.kind == kBilevel) {
                v = (x + y) % 3 == 0;
            } else if (layout.kind == kPalette) {
                v = Index(x, y, layout.bits);
            } else if (layout.kind == kRgba && s == 3) {
                v = Alpha(x, y);
            } else {
                v = Sample(x, y, s);
            }
            values.push_back(v);
        }
    }
    std::vector<unsigned char> bytes;
    if (layout.bits == 16) {
        for (unsigned v : values) {
            const unsigned v16 = v * 257;
            bytes.push_back(static_cast<unsigned char>(v16 & 0xFF));    // the host's order: little-endian
            bytes.push_back(static_cast<unsigned char>(v16 >> 8));
        }
    } else if (layout.bits == 8) {
        for (unsigned v : values) bytes.push_back(static_cast<unsigned char>(v));
    } else {
        const unsigned perByte = 8 / layout.bits;
        bytes.assign((values.size() + perByte - 1) / perByte, 0);
        for (size_t i = 0; i < values.size(); ++i)
            bytes[i / perByte] |= static_cast<unsigned char>(values[i] << (8 - layout.bits * (i % perByte + 1)));
    }
    return bytes;
}

std::vector<unsigned char> WriteTiff(const TiffLayout& layout, const std::string& path) {
    TIFF* tif = TIFFOpen(path.c_str(), layout.bBig ? "w8" : "w");
    EXPECT_NE(tif, nullptr);
    if (!tif) return {};
    const uint16_t spp = layout.kind == kRgb ? 3 : layout.kind == kRgba ? 4 : 1;
    const uint16_t photometric = layout.kind == kRgb || layout.kind == kRgba ? PHOTOMETRIC_RGB
                                 : layout.kind == kPalette                 ? PHOTOMETRIC_PALETTE
                                 : layout.kind == kWhiteIsZero             ? PHOTOMETRIC_MINISWHITE
                                                                         : PHOTOMETRIC_MINISBLACK;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, layout.w);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, layout.h);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, layout.bits);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, spp);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, photometric);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, layout.bSeparate ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, layout.compression);
    TIFFSetField(tif, TIFFTAG_ORIENTATION, layout.orientation);
    if (layout.kind == kRgba) {
        const uint16_t extra = EXTRASAMPLE_UNASSALPHA;
        TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &extra);
    }
    if (layout.kind == kPalette) {
        const unsigned n = 1u << layout.bits;
        std::vector<uint16_t> map[3];
        for (unsigned s = 0; s < 3; ++s)
            for (unsigned i = 0; i < n; ++i) map[s].push_back(static_cast<uint16_t>(PaletteOf(i, s) * 257));
        TIFFSetField(tif, TIFFTAG_COLORMAP, map[0].data(), map[1].data(), map[2].data());
    }
    const int planes = layout.bSeparate ? spp : 1;
    if (layout.rowsPerStrip) {
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, layout.rowsPerStrip);
        for (int plane = 0; plane < planes; ++plane) {
            for (uint32_t y = 0; y < layout.h; ++y) {
                auto row = StoredSamples(layout, y, 0, layout.w, layout.bSeparate ? plane : -1);
                EXPECT_EQ(TIFFWriteScanline(tif, row.data(), y, static_cast<uint16_t>(plane)), 1);
            }
        }
    } else {
        TIFFSetField(tif, TIFFTAG_TILEWIDTH, layout.tile);
        TIFFSetField(tif, TIFFTAG_TILELENGTH, layout.tile);
        const tmsize_t tileBytes = TIFFTileSize(tif);
        for (int plane = 0; plane < planes; ++plane) {
            for (uint32_t ty = 0; ty < layout.h; ty += layout.tile) {
                for (uint32_t tx = 0; tx < layout.w; tx += layout.tile) {
                    std::vector<unsigned char> tile(static_cast<size_t>(tileBytes), 0);
                    const size_t rowBytes = tile.size() / layout.tile;
                    for (uint32_t y = ty; y < std::min(ty + layout.tile, layout.h); ++y) {
                        auto row = StoredSamples(layout, y, tx, std::min(layout.tile, layout.w - tx), layout.bSeparate ? plane : -1);
                        std::copy(row.begin(), row.end(), tile.begin() + static_cast<long>((y - ty) * rowBytes));
                    }
                    EXPECT_GT(TIFFWriteTile(tif, tile.data(), tx, ty, 0, static_cast<uint16_t>(plane)), 0);
                }
            }
        }
    }
    TIFFClose(tif);
    return ReadAll(path);
}

// The picture as shown: stored pixel (row, column) for picture (x, y) by
// the orientation, W and H the picture's.
std::vector<unsigned char> Oriented(const TiffLayout& layout, uint32_t* pW, uint32_t* pH) {
    const bool bSwap = layout.orientation >= 5;
    const uint32_t W = bSwap ? layout.h : layout.w, H = bSwap ? layout.w : layout.h;
    std::vector<unsigned char> rgba(size_t{W} * H * 4);
    for (uint32_t y = 0; y < H; ++y) {
        for (uint32_t x = 0; x < W; ++x) {
            uint32_t row = 0, column = 0;
            switch (layout.orientation) {
            case 1: row = y, column = x; break;
            case 2: row = y, column = W - 1 - x; break;
            case 3: row = H - 1 - y, column = W - 1 - x; break;
            case 4: row = H - 1 - y, column = x; break;
            case 5: row = x, column = y; break;
            case 6: row = W - 1 - x, column = y; break;
            case 7: row = W - 1 - x, column = H - 1 - y; break;
            case 8: row = x, column = H - 1 - y; break;
            }
            StoredPixel(layout, column, row, &rgba[(size_t{y} * W + x) * 4]);
        }
    }
    *pW = W;
    *pH = H;
    return rgba;
}

struct Decoded {
    bool bOk = false;
    std::string why;
    PictureInfo info;
    std::vector<unsigned char> rgba;
};

Decoded Decode(const std::vector<unsigned char>& file, uint32_t band) {
    Decoded d;
    MemorySource source(file.data(), file.size());
    auto decoder = MakeTiffDecoder(source);
    if (!decoder->ReadInfo(&d.info, &d.why)) return d;
    d.rgba.assign(size_t{d.info.width} * d.info.height * 4, 0xCD);
    for (uint32_t y = 0; y < d.info.height; y += band) {
        const uint32_t rows = std::min(band, d.info.height - y);
        if (!decoder->ReadRows(&d.rgba[size_t{y} * d.info.width * 4], rows, &d.why)) return d;
    }
    d.bOk = true;
    return d;
}

// Straight alpha comes back through libtiff's premultiplied pixels: within
// one step of 255 / alpha.
::testing::AssertionResult SamePicture(const std::vector<unsigned char>& got, const std::vector<unsigned char>& want) {
    if (got.size() != want.size()) return ::testing::AssertionFailure() << "sizes " << got.size() << " and " << want.size();
    for (size_t i = 0; i < got.size(); i += 4) {
        const int a = want[i + 3];
        const int slack = a == 255 || a == 0 ? 0 : 255 / a + 1;
        for (size_t c = 0; c < 4; ++c) {
            if (std::abs(got[i + c] - want[i + c]) > (c < 3 ? slack : 0)) {
                return ::testing::AssertionFailure() << "pixel " << i / 4 << " channel " << c << ": " << int(got[i + c])
                                                     << " instead of " << int(want[i + c]);
            }
        }
    }
    return ::testing::AssertionSuccess();
}

const TiffLayout kSpecs[] = {
    {"RGB strips uncompressed", kRgb, 8, 13, 11, COMPRESSION_NONE, 3, 0, false, 1, false},
    {"RGB strips LZW", kRgb, 8, 13, 11, COMPRESSION_LZW, 4, 0, false, 1, false},
    {"RGB strips deflate", kRgb, 8, 13, 11, COMPRESSION_ADOBE_DEFLATE, 5, 0, false, 1, false},
    {"RGB strips PackBits", kRgb, 8, 13, 11, COMPRESSION_PACKBITS, 2, 0, false, 1, false},
    {"RGB one strip", kRgb, 8, 13, 11, COMPRESSION_LZW, 11, 0, false, 1, false},
    {"RGB tiles, partial at the edges", kRgb, 8, 37, 21, COMPRESSION_ADOBE_DEFLATE, 0, 16, false, 1, false},
    {"RGB separate planes", kRgb, 8, 13, 11, COMPRESSION_LZW, 4, 0, true, 1, false},
    {"RGB separate planes in tiles", kRgb, 8, 20, 18, COMPRESSION_LZW, 0, 16, true, 1, false},
    {"BigTIFF strips", kRgb, 8, 13, 11, COMPRESSION_ADOBE_DEFLATE, 3, 0, false, 1, true},
    {"BigTIFF tiles", kRgb, 8, 37, 21, COMPRESSION_LZW, 0, 16, false, 1, true},
    {"16-bit RGB", kRgb, 16, 13, 11, COMPRESSION_ADOBE_DEFLATE, 4, 0, false, 1, false},
    {"RGBA, unassociated alpha", kRgba, 8, 13, 11, COMPRESSION_LZW, 4, 0, false, 1, false},
    {"grey", kGrey, 8, 13, 11, COMPRESSION_NONE, 4, 0, false, 1, false},
    {"16-bit grey, LZW", kGrey, 16, 13, 11, COMPRESSION_LZW, 4, 0, false, 1, false},
    {"grey, zero is white", kWhiteIsZero, 8, 13, 11, COMPRESSION_NONE, 4, 0, false, 1, false},
    {"bilevel", kBilevel, 1, 13, 11, COMPRESSION_NONE, 4, 0, false, 1, false},
    {"8-bit palette", kPalette, 8, 13, 11, COMPRESSION_LZW, 4, 0, false, 1, false},
    {"4-bit palette", kPalette, 4, 13, 11, COMPRESSION_NONE, 4, 0, false, 1, false},
    {"orientation 2, mirrored", kRgb, 8, 13, 11, COMPRESSION_NONE, 3, 0, false, 2, false},
    {"orientation 3, rotated half a turn", kRgb, 8, 13, 11, COMPRESSION_NONE, 3, 0, false, 3, false},
    {"orientation 4, bottom-up", kRgb, 8, 13, 11, COMPRESSION_LZW, 3, 0, false, 4, false},
    {"orientation 4, bottom-up tiles", kRgb, 8, 37, 21, COMPRESSION_LZW, 0, 16, false, 4, false},
    {"orientation 5", kRgb, 8, 13, 11, COMPRESSION_NONE, 3, 0, false, 5, false},
    {"orientation 6", kRgb, 8, 13, 11, COMPRESSION_NONE, 3, 0, false, 6, false},
    {"orientation 7", kRgb, 8, 13, 11, COMPRESSION_NONE, 3, 0, false, 7, false},
    {"orientation 8", kRgb, 8, 13, 11, COMPRESSION_NONE, 3, 0, false, 8, false},
    // One strip read bottom-up: the bands come from the strip's end first.
    {"bottom-up, one compressed strip", kRgb, 8, 1024, 300, COMPRESSION_LZW, 300, 0, false, 4, false},
    {"bottom-up, one uncompressed strip", kRgb, 8, 1024, 300, COMPRESSION_NONE, 300, 0, false, 4, false},
};

TEST(TiffDecoder, EveryLayoutReadsAsStored) {
    for (const TiffLayout& layout : kSpecs) {
        SCOPED_TRACE(layout.what);
        const auto file = WriteTiff(layout, ScratchFile("in.tif"));
        ASSERT_FALSE(file.empty());
        uint32_t w = 0, h = 0;
        const auto expected = Oriented(layout, &w, &h);
        for (uint32_t band : {1u, 7u, 5000u}) {
            const Decoded d = Decode(file, band);
            ASSERT_TRUE(d.bOk) << d.why;
            EXPECT_EQ(d.info.width, w);
            EXPECT_EQ(d.info.height, h);
            EXPECT_EQ(d.info.bAlpha, layout.kind == kRgba);
            EXPECT_TRUE(SamePicture(d.rgba, expected)) << "bands of " << band;
        }
    }
}

// The orientations against ImageMagick's own turn of the same files.
TEST(TiffDecoder, OrientationsAgreeWithImageMagick) {
    for (uint16_t orientation = 1; orientation <= 8; ++orientation) {
        SCOPED_TRACE(orientation);
        const TiffLayout layout = {"", kRgb, 8, 7, 5, COMPRESSION_NONE, 2, 0, false, orientation, false};
        const std::string in = ScratchFile("in.tif"), out = ScratchFile("out.rgba");
        const auto file = WriteTiff(layout, in);
        ASSERT_EQ(std::system(("convert " + in + " -auto-orient -depth 8 rgba:" + out + " 2> /dev/null").c_str()), 0);
        const Decoded d = Decode(file, 2);
        ASSERT_TRUE(d.bOk) << d.why;
        EXPECT_EQ(d.rgba, ReadAll(out));
    }
}

// Files ImageMagick writes from a picture of known pixels.
TEST(TiffDecoder, ReadsWhatImageMagickWrites) {
    const uint32_t w = 45, h = 29;
    std::mt19937 random(3);
    std::string header = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
    std::vector<unsigned char> ppm(header.begin(), header.end());
    std::vector<unsigned char> rgba;
    for (uint32_t i = 0; i < w * h; ++i) {
        for (int c = 0; c < 3; ++c) {
            const auto v = static_cast<unsigned char>(random());
            ppm.push_back(v);
            rgba.push_back(v);
        }
        rgba.push_back(255);
    }
    const std::string source = ScratchFile("in.ppm");
    WriteAll(source, ppm);
    struct Case {
        const char* options;
        bool bGrey;
    } cases[] = {
        {"-compress none", false},
        {"-compress lzw", false},
        {"-compress zip -define tiff:rows-per-strip=3", false},
        {"-define tiff:tile-geometry=16x16 -compress zip", false},
        {"-depth 16 -compress lzw", false},
        {"-colorspace gray -compress lzw", true},
        {"-define tiff:endian=msb -depth 16", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        const std::string out = ScratchFile("out.tif");
        ASSERT_EQ(std::system(("convert " + source + " " + c.options + " " + out + " 2> /dev/null").c_str()), 0);
        const Decoded d = Decode(ReadAll(out), 10);
        ASSERT_TRUE(d.bOk) << d.why;
        ASSERT_EQ(d.info.width, w);
        ASSERT_EQ(d.info.height, h);
        if (c.bGrey) {
            // convert's grey: compared with its own grey of the same picture.
            const std::string grey = ScratchFile("grey.rgba");
            ASSERT_EQ(std::system(("convert " + out + " -depth 8 rgba:" + grey + " 2> /dev/null").c_str()), 0);
            EXPECT_EQ(d.rgba, ReadAll(grey));
        } else {
            EXPECT_EQ(d.rgba, rgba);
        }
    }
}

class TiffLimit : public ::testing::Test {
protected:
    void TearDown() override { CImage::SetMaxDecodedPixels(m_saved); }
    unsigned long long m_saved = CImage::GetMaxDecodedPixels();
};

// Directories of RGB in one deflate tile of junk. A tile as large as its
// 16384 x 16384 picture (at the default limit) fails by libtiff's check of
// its compression ratio; a tile 16 times its picture fails by the
// allocation cap, not allocating its 768 MiB. A limit one pixel lower
// refuses the picture at ReadInfo. Orientation 6 counts the turned size.
TEST_F(TiffLimit, ThePixelLimitAndTheAllocationCap) {
    const std::string path = ScratchFile("big.tif");
    struct Case {
        uint16_t orientation;
        uint32_t w, h, tileW, tileH;     // as stored
        size_t junk;
        const char* why;                 // in the reason
    } cases[] = {
        {1, 16384, 16384, 16384, 16384, 10, "invalid tile byte count"},
        {1, 4096, 4096, 16384, 16384, 900000, "limit"},
        {6, 16384, 8192, 16384, 8192, 10, "invalid tile byte count"},
        {6, 4096, 2048, 16384, 16384, 900000, "limit"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.orientation) + ", " + std::to_string(c.w) + " x " + std::to_string(c.h));
        TIFF* tif = TIFFOpen(path.c_str(), "w");
        ASSERT_NE(tif, nullptr);
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, c.w);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, c.h);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
        TIFFSetField(tif, TIFFTAG_ORIENTATION, c.orientation);
        TIFFSetField(tif, TIFFTAG_TILEWIDTH, c.tileW);
        TIFFSetField(tif, TIFFTAG_TILELENGTH, c.tileH);
        std::vector<unsigned char> junk(c.junk, 7);
        junk[0] = 0x78, junk[1] = 0x9C;
        ASSERT_GT(TIFFWriteRawTile(tif, 0, junk.data(), static_cast<tmsize_t>(junk.size())), 0);
        TIFFClose(tif);
        const auto file = ReadAll(path);
        ASSERT_LT(file.size(), c.junk + 1000);

        CImage::SetMaxDecodedPixels(1ull << 28);
        MemorySource source(file.data(), file.size());
        auto decoder = MakeTiffDecoder(source);
        PictureInfo info;
        std::string why;
        ::testing::internal::CaptureStderr();
        ASSERT_TRUE(decoder->ReadInfo(&info, &why)) << why;
        const uint32_t w = c.orientation == 1 ? c.w : c.h, h = c.orientation == 1 ? c.h : c.w;
        EXPECT_EQ(info.width, w);
        EXPECT_EQ(info.height, h);
        std::vector<unsigned char> rgba(size_t{info.width} * 4);
        EXPECT_FALSE(decoder->ReadRows(rgba.data(), 1, &why));
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(why.compare(0, 20, "damaged image data ("), 0) << why;
        EXPECT_NE(why.find(c.why), std::string::npos) << why;

        const unsigned long long lower = uint64_t{w} * h - 1;
        CImage::SetMaxDecodedPixels(lower);
        MemorySource again(file.data(), file.size());
        EXPECT_FALSE(MakeTiffDecoder(again)->ReadInfo(&info, &why));
        EXPECT_EQ(why, "image too large (" + std::to_string(w) + " x " + std::to_string(h) + "; the limit is " +
                           std::to_string(lower) + " pixels, see --max-pixels)");
    }
}

// Every cut of small files fails, the reason from the decoder, and nothing
// goes to stderr (libtiff's handlers are the handle's own).
TEST(TiffDecoder, EveryTruncationFails) {
    const TiffLayout layouts[] = {
        {"strips", kRgb, 8, 9, 7, COMPRESSION_ADOBE_DEFLATE, 2, 0, false, 1, false},
        {"BigTIFF tiles", kPalette, 8, 20, 17, COMPRESSION_LZW, 0, 16, false, 4, true},
    };
    for (const TiffLayout& layout : layouts) {
        SCOPED_TRACE(layout.what);
        const auto file = WriteTiff(layout, ScratchFile("in.tif"));
        ASSERT_TRUE(Decode(file, 3).bOk);
        ::testing::internal::CaptureStderr();
        for (size_t cut = 0; cut < file.size(); ++cut) {
            const std::vector<unsigned char> part(file.begin(), file.begin() + static_cast<long>(cut));
            const Decoded d = Decode(part, 3);
            EXPECT_FALSE(d.bOk) << "cut at " << cut;
            EXPECT_TRUE(d.why == "truncated" || d.why.compare(0, 20, "damaged image data (") == 0)
                << "cut at " << cut << ": " << d.why;
        }
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    }
}

TEST(TiffDecoder, RefusesWhatItCannotRead) {
    const auto good = WriteTiff({"", kRgb, 8, 4, 4, COMPRESSION_NONE, 4, 0, false, 1, false}, ScratchFile("in.tif"));
    std::vector<unsigned char> notTiff = good;
    notTiff[0] = 'X';
    // Floating-point samples: libtiff's RGBA interface has no reading of them.
    const std::string path = ScratchFile("float.tif");
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(tif, nullptr);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 2u);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 1u);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 32);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_IEEEFP);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    float row[2] = {0.25f, 0.5f};
    TIFFWriteScanline(tif, row, 0, 0);
    TIFFClose(tif);
    struct Case {
        const char* what;
        std::vector<unsigned char> file;
        const char* why;
    } cases[] = {
        {"not a TIFF", notTiff, "damaged image data ("},
        {"floating-point samples", ReadAll(path), "unsupported TIFF ("},
    };
    ::testing::internal::CaptureStderr();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Decoded d = Decode(c.file, 1);
        EXPECT_FALSE(d.bOk);
        EXPECT_EQ(d.why.compare(0, std::strlen(c.why), c.why), 0) << d.why;
    }
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

// ---------------------------------------------------------------------------
// The encoder.

// A sink into memory, with or without positioned writes.
class MemorySink final : public ByteSink {
public:
    explicit MemorySink(bool bWriteAt, size_t failAfter = SIZE_MAX) : m_bWriteAt(bWriteAt), m_failAfter(failAfter) {}
    bool Write(const void* p, size_t n) override {
        if (m_bFailed || bytes.size() + n > m_failAfter) return !(m_bFailed = true);
        bytes.insert(bytes.end(), static_cast<const unsigned char*>(p), static_cast<const unsigned char*>(p) + n);
        return true;
    }
    bool CanWriteAt() const override { return m_bWriteAt; }
    bool WriteAt(uint64_t offset, const void* p, size_t n) override {
        if (!m_bWriteAt || offset + n > bytes.size()) return false;
        std::memcpy(bytes.data() + offset, p, n);
        ++patches;
        return true;
    }
    std::vector<unsigned char> bytes;
    int patches = 0;

private:
    bool m_bWriteAt;
    size_t m_failAfter;
    bool m_bFailed = false;
};

std::vector<unsigned char> RandomRgb(uint32_t w, uint32_t h, unsigned seed) {
    std::mt19937 random(seed);
    std::vector<unsigned char> rgb(size_t{w} * h * 3);
    // Smooth with noise, so that the predictor has work to do.
    for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<unsigned char>((i / 3 % w) * 2 + random() % 8);
    return rgb;
}

TEST(TiffEncoder, RoundTripsThroughEitherSink) {
    struct Case {
        const char* what;
        uint32_t w, h;
        uint32_t band;
        bool bWriteAt;
        uint64_t bigAbove;
    } cases[] = {
        {"one pixel, in place", 1, 1, 1, true, kTiffClassicPixelBytes},
        {"one pixel, in memory", 1, 1, 1, false, kTiffClassicPixelBytes},
        {"many strips in bands across them, in place", 300, 250, 7, true, kTiffClassicPixelBytes},
        {"many strips, in memory", 300, 250, 64, false, kTiffClassicPixelBytes},
        {"a row over 64 KiB: a strip a row", 30000, 3, 2, true, kTiffClassicPixelBytes},
        {"BigTIFF, in place", 300, 250, 7, true, 0},
        {"BigTIFF, in memory", 300, 250, 250, false, 0},
        {"just under the switch", 40, 30, 30, true, 40 * 30 * 3},
        {"just over the switch", 40, 30, 30, true, 40 * 30 * 3 - 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto rgb = RandomRgb(c.w, c.h, c.w + c.h);
        MemorySink sink(c.bWriteAt);
        auto encoder = MakeTiffEncoder(sink, c.bigAbove);
        std::string why;
        ASSERT_TRUE(encoder->Begin(c.w, c.h, &why)) << why;
        for (uint32_t y = 0; y < c.h; y += c.band) {
            ASSERT_TRUE(encoder->WriteRows(&rgb[size_t{y} * c.w * 3], std::min(c.band, c.h - y), &why)) << why;
        }
        // In place, the strips are out as the rows come; in memory, nothing
        // reaches the sink before Finish.
        if (c.bWriteAt) {
            EXPECT_GT(sink.bytes.size(), rgb.size() / 4);
        } else {
            EXPECT_EQ(sink.bytes.size(), 0u);
        }
        ASSERT_TRUE(encoder->Finish(&why)) << why;
        if (c.bWriteAt) {
            EXPECT_GT(sink.patches, 0);
        }

        const bool bBig = size_t{c.w} * c.h * 3 > c.bigAbove;
        ASSERT_GE(sink.bytes.size(), 8u);
        EXPECT_EQ(sink.bytes[0], 'I');
        EXPECT_EQ(sink.bytes[2], bBig ? 43 : 42);
        const Decoded d = Decode(sink.bytes, 5);
        ASSERT_TRUE(d.bOk) << d.why;
        ASSERT_EQ(d.info.width, c.w);
        ASSERT_EQ(d.info.height, c.h);
        EXPECT_FALSE(d.info.bAlpha);
        std::vector<unsigned char> back;
        for (size_t i = 0; i < d.rgba.size(); i += 4) back.insert(back.end(), &d.rgba[i], &d.rgba[i + 3]);
        EXPECT_EQ(back, rgb);

        // What libtiff says of the file, and that ImageMagick reads it alike.
        const std::string path = ScratchFile("out.tif"), raw = ScratchFile("out.rgb");
        WriteAll(path, sink.bytes);
        TIFF* tif = TIFFOpen(path.c_str(), "r");
        ASSERT_NE(tif, nullptr);
        uint16_t compression = 0, predictor = 0;
        uint32_t rowsPerStrip = 0;
        TIFFGetField(tif, TIFFTAG_COMPRESSION, &compression);
        TIFFGetField(tif, TIFFTAG_PREDICTOR, &predictor);
        TIFFGetField(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
        EXPECT_EQ(compression, COMPRESSION_ADOBE_DEFLATE);
        EXPECT_EQ(predictor, PREDICTOR_HORIZONTAL);
        EXPECT_EQ(rowsPerStrip, std::max<uint32_t>(1, std::min<uint32_t>(c.h, 65536 / (c.w * 3))));
        EXPECT_EQ(TIFFIsBigTIFF(tif) != 0, bBig);
        TIFFClose(tif);
        if (c.w <= 16000) {     // ImageMagick's policy refuses wider pictures
            ASSERT_EQ(std::system(("convert " + path + " -depth 8 rgb:" + raw + " 2> /dev/null").c_str()), 0);
            EXPECT_EQ(ReadAll(raw), rgb);
        }
    }
}

TEST(TiffEncoder, FailuresAreReported) {
    const auto rgb = RandomRgb(50, 40, 1);
    std::string why;
    {
        MemorySink sink(true);
        auto encoder = MakeTiffEncoder(sink);
        EXPECT_FALSE(encoder->Begin(0, 5, &why));
        EXPECT_EQ(why, "cannot write TIFF (an empty picture)");
    }
    for (bool bWriteAt : {true, false}) {
        SCOPED_TRACE(bWriteAt ? "in place" : "in memory");
        // The sink fails partway through the file.
        MemorySink sink(bWriteAt, 500);
        auto encoder = MakeTiffEncoder(sink);
        ::testing::internal::CaptureStderr();
        bool bOk = encoder->Begin(50, 40, &why);
        for (uint32_t y = 0; bOk && y < 40; y += 10) bOk = encoder->WriteRows(&rgb[size_t{y} * 50 * 3], 10, &why);
        if (bOk) bOk = encoder->Finish(&why);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
        EXPECT_FALSE(bOk);
        EXPECT_EQ(why, "write failed");
    }
    {
        MemorySink sink(true);
        auto encoder = MakeTiffEncoder(sink);
        ASSERT_TRUE(encoder->Begin(50, 40, &why));
        ASSERT_TRUE(encoder->WriteRows(rgb.data(), 39, &why));
        EXPECT_FALSE(encoder->WriteRows(rgb.data(), 2, &why));
        EXPECT_EQ(why, "WriteRows past the last row");
        EXPECT_FALSE(encoder->Finish(&why));
        EXPECT_EQ(why, "Finish before the last row");
    }
}

}  // namespace
