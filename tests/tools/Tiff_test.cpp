// imagetool's TIFF decoder and encoder. Fixtures are written here by libtiff
// and by ImageMagick's convert: strips and tiles, BigTIFF, grey, bilevel,
// palette, 16-bit and RGBA samples, the compressions, every orientation;
// then the pixel limit, libtiff's allocation cap, truncation, and round
// trips through our encoder into sinks that patch in place or cannot. Last,
// the strips on several threads: the workers, the decoder's pixels and
// failures and the encoder's bytes against one thread's and libtiff's.
#include "Formats.h"
#include "StripWorkers.h"
#include "Tiff.h"

#include "Image.h"
#include "ScratchFile.h"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

// Opens the file at its end, so that tellg gives the size to allocate, then seeks back and reads
// it in one go. A file that does not open gives an empty vector, which is why callers that need a
// fixture assert that it is not empty.
std::vector<unsigned char> ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) return {};
    std::vector<unsigned char> bytes(static_cast<size_t>(in.tellg()));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

// Replaces the contents of a file that is already there, so a test may write one path again in
// each round of its loop.
void WriteAll(const std::string& path, const std::vector<unsigned char>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

enum Kind { kRgb, kRgba, kGrey, kWhiteIsZero, kBilevel, kPalette };

// One fixture, filled in by position in the tables below, so a new field belongs at the end with a
// default, as predictor has, or the existing rows shift. kind, bits and orientation decide the
// expected picture; the other fields change how the file stores it and must leave the decoded
// pixels alone.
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
    uint16_t predictor = PREDICTOR_NONE;
};

// The 8-bit value of sample s at stored (x, y), and its palette.
unsigned Sample(uint32_t x, uint32_t y, unsigned s) { return (x * 37 + y * 59 + s * 101 + x * y) & 255; }
// Cycles through opaque, transparent and two partial alphas, so that small pictures hold all four:
// (0, 0) gives 255, (1, 0) gives 0, (0, 1) gives 128 and (1, 1) gives 200.
unsigned Alpha(uint32_t x, uint32_t y) {
    static const unsigned kAlpha[4] = {255, 0, 128, 200};
    return kAlpha[(x + 2 * y) % 4];
}
// The mask keeps the index inside a palette of 2^bits entries. At 4 bits (5, 3) gives 35 + 9 = 44,
// and 44 & 15 = 12.
unsigned Index(uint32_t x, uint32_t y, uint16_t bits) { return (x * 7 + y * 3) & ((1u << bits) - 1); }
// The three channels follow different rules, so swapped channels show up as wrong colours: index
// 10 is (10, 245, 30).
unsigned PaletteOf(unsigned index, unsigned s) { return s == 0 ? index : s == 1 ? 255 - index : (index * 3) & 255; }

// The stored pixel (x, y) as r, g, b, a.
void StoredPixel(const TiffLayout& layout, uint32_t x, uint32_t y, unsigned char* p) {
    // Kinds without an alpha sample keep a = 255, the alpha the decoder is expected to fill in for
    // them.
    unsigned r = 0, g = 0, b = 0, a = 255;
    switch (layout.kind) {
    case kRgb: r = Sample(x, y, 0), g = Sample(x, y, 1), b = Sample(x, y, 2); break;
    case kRgba:
        a = Alpha(x, y);
        // Colour under alpha 0 is expected as black, because premultiplying wipes it out and it
        // cannot be recovered. The file itself still holds the Sample values there, as
        // StoredSamples does not clear them.
        r = a ? Sample(x, y, 0) : 0, g = a ? Sample(x, y, 1) : 0, b = a ? Sample(x, y, 2) : 0;
        break;
    case kGrey: r = g = b = Sample(x, y, 0); break;
    // The file holds Sample as it is, and the photometric tag turns its meaning round: a stored 0
    // is shown as 255 and a stored 200 as 55.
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
    // Samples are gathered as plain numbers first and packed to the file's depth afterwards. The
    // rules for each kind must stay in step with StoredPixel, which states what the same pixel
    // should look like once decoded.
    std::vector<unsigned> values;
    const unsigned spp = layout.kind == kRgb ? 3 : layout.kind == kRgba ? 4 : 1;
    for (uint32_t x = x0; x < x0 + n; ++x) {
        for (unsigned s = 0; s < spp; ++s) {
            // A plane of -1 keeps all samples, interleaved as r, g, b; plane 1 of an RGB row keeps
            // just the green ones, for files with separate planes.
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
            // Multiplying by 257 repeats the byte in both halves, so the full range maps to the
            // full range and the way back to 8 bits is exact: 200 becomes 51400, which is 0xC8C8,
            // and 255 becomes 65535.
            const unsigned v16 = v * 257;
            bytes.push_back(static_cast<unsigned char>(v16 & 0xFF));    // the host's order: little-endian
            bytes.push_back(static_cast<unsigned char>(v16 >> 8));
        }
    } else if (layout.bits == 8) {
        for (unsigned v : values) bytes.push_back(static_cast<unsigned char>(v));
    } else {
        // The first pixel goes into the highest bits of its byte and the row ends on a whole byte.
        // With 4 bits, 13 values take (13 + 1) / 2 = 7 bytes; value 0 is shifted by 4, value 1 by
        // 0, and the low half of the last byte stays zero. Bilevel values start with a shift of 7.
        const unsigned perByte = 8 / layout.bits;
        bytes.assign((values.size() + perByte - 1) / perByte, 0);
        for (size_t i = 0; i < values.size(); ++i)
            bytes[i / perByte] |= static_cast<unsigned char>(values[i] << (8 - layout.bits * (i % perByte + 1)));
    }
    return bytes;
}

// Writes the layout through libtiff and returns the finished file's bytes, or an empty vector if
// it cannot be created. The checks are EXPECT and not ASSERT because gtest's ASSERT macros return
// without a value, which a function that returns a vector cannot do.
std::vector<unsigned char> WriteTiff(const TiffLayout& layout, const std::string& path) {
    TIFF* tif = TIFFOpen(path.c_str(), layout.bBig ? "w8" : "w");
    EXPECT_NE(tif, nullptr);
    if (!tif) return {};
    const uint16_t spp = layout.kind == kRgb ? 3 : layout.kind == kRgba ? 4 : 1;
    const uint16_t photometric = layout.kind == kRgb || layout.kind == kRgba ? PHOTOMETRIC_RGB
                                 : layout.kind == kPalette                 ? PHOTOMETRIC_PALETTE
                                 : layout.kind == kWhiteIsZero             ? PHOTOMETRIC_MINISWHITE
                                                                         : PHOTOMETRIC_MINISBLACK;
    // The fields that shape the data have to be set before the first scanline or tile is written,
    // as libtiff fixes its buffers and strip layout at that point.
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, layout.w);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, layout.h);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, layout.bits);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, spp);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, photometric);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, layout.bSeparate ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, layout.compression);
    TIFFSetField(tif, TIFFTAG_ORIENTATION, layout.orientation);
    // Has to follow the compression: the predictor is a field of the LZW and deflate codecs, and
    // libtiff does not know it until one of them is chosen.
    if (layout.predictor != PREDICTOR_NONE) TIFFSetField(tif, TIFFTAG_PREDICTOR, layout.predictor);
    if (layout.kind == kRgba) {
        // Declares the fourth sample as straight alpha. The stored colours are not multiplied by
        // it, so the decoder has to cope with that form.
        const uint16_t extra = EXTRASAMPLE_UNASSALPHA;
        TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &extra);
    }
    if (layout.kind == kPalette) {
        // A TIFF colour map is three separate arrays of 16-bit values with one entry for each
        // possible index, hence 2^bits entries and the same scaling by 257 as for 16-bit samples.
        const unsigned n = 1u << layout.bits;
        std::vector<uint16_t> map[3];
        for (unsigned s = 0; s < 3; ++s)
            for (unsigned i = 0; i < n; ++i) map[s].push_back(static_cast<uint16_t>(PaletteOf(i, s) * 257));
        TIFFSetField(tif, TIFFTAG_COLORMAP, map[0].data(), map[1].data(), map[2].data());
    }
    // With separate planes each sample is a picture of its own and the loops below run once for
    // each; otherwise they run once and the plane passed to StoredSamples is -1.
    const int planes = layout.bSeparate ? spp : 1;
    if (layout.rowsPerStrip) {
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, layout.rowsPerStrip);
        for (int plane = 0; plane < planes; ++plane) {
            // Rows go out from top to bottom within a plane. A compressed strip is one running
            // stream, so libtiff cannot take its rows out of order.
            for (uint32_t y = 0; y < layout.h; ++y) {
                auto row = StoredSamples(layout, y, 0, layout.w, layout.bSeparate ? plane : -1);
                EXPECT_EQ(TIFFWriteScanline(tif, row.data(), y, static_cast<uint16_t>(plane)), 1);
            }
        }
    } else {
        TIFFSetField(tif, TIFFTAG_TILEWIDTH, layout.tile);
        TIFFSetField(tif, TIFFTAG_TILELENGTH, layout.tile);
        // Asked for after the tile size and plane layout are set, since it depends on both. A 16 x
        // 16 tile of interleaved 8-bit RGB is 768 bytes, and with separate planes it is 256, one
        // sample for each pixel.
        const tmsize_t tileBytes = TIFFTileSize(tif);
        for (int plane = 0; plane < planes; ++plane) {
            for (uint32_t ty = 0; ty < layout.h; ty += layout.tile) {
                for (uint32_t tx = 0; tx < layout.w; tx += layout.tile) {
                    // Tiles are stored whole even where the picture ends inside them, so the part
                    // outside stays zero. At 37 pixels wide the third tile starts at 32 and holds
                    // 5 pixels, 15 bytes of each 48-byte row.
                    std::vector<unsigned char> tile(static_cast<size_t>(tileBytes), 0);
                    const size_t rowBytes = tile.size() / layout.tile;
                    for (uint32_t y = ty; y < std::min(ty + layout.tile, layout.h); ++y) {
                        auto row = StoredSamples(layout, y, tx, std::min(layout.tile, layout.w - tx), layout.bSeparate ? plane : -1);
                        // Rows are placed by the tile's full row length and not by the length of
                        // the copied row, which is shorter in a tile at the right edge.
                        std::copy(row.begin(), row.end(), tile.begin() + static_cast<long>((y - ty) * rowBytes));
                    }
                    EXPECT_GT(TIFFWriteTile(tif, tile.data(), tx, ty, 0, static_cast<uint16_t>(plane)), 0);
                }
            }
        }
    }
    // Closing writes the directory and completes the header, so the file must not be read back
    // before this.
    TIFFClose(tif);
    return ReadAll(path);
}

// The picture as shown: stored pixel (row, column) for picture (x, y) by
// the orientation, W and H the picture's.
std::vector<unsigned char> Oriented(const TiffLayout& layout, uint32_t* pW, uint32_t* pH) {
    // Orientations 5 to 8 exchange rows and columns, so the picture's width is the stored height:
    // 13 x 11 as stored is shown as 11 x 13.
    const bool bSwap = layout.orientation >= 5;
    const uint32_t W = bSwap ? layout.h : layout.w, H = bSwap ? layout.w : layout.h;
    std::vector<unsigned char> rgba(size_t{W} * H * 4);
    for (uint32_t y = 0; y < H; ++y) {
        for (uint32_t x = 0; x < W; ++x) {
            uint32_t row = 0, column = 0;
            // For orientation 6 with 13 x 11 stored, W is 11, so shown (0, 0) comes from stored
            // row 10, column 0: the bottom left corner moves to the top left, a quarter turn
            // clockwise. Where the axes are exchanged, row runs over W and column over H, which
            // keeps both inside the stored picture.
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

// The whole outcome of one decode. After a failure rgba still holds the rows that came before it,
// so two failed decodes can be compared for how far they got as well as for their reasons.
struct Decoded {
    bool bOk = false;
    std::string why;
    PictureInfo info;
    std::vector<unsigned char> rgba;
};

// Compares failures as strictly as successes: the reason and the partly filled pixels count too.
// The tests on threads rely on this to show that several threads stop at the same place as one.
bool operator==(const Decoded& a, const Decoded& b) {
    return a.bOk == b.bOk && a.why == b.why && a.info.width == b.info.width && a.info.height == b.info.height &&
           a.info.bAlpha == b.info.bAlpha && a.rgba == b.rgba;
}

// Runs a new decoder over the bytes, asking for band rows a call and fewer in the last. A band
// taller than the picture reads it in a single call. A ReadInfo that fails leaves rgba empty; a
// ReadRows that fails leaves the earlier rows in place.
Decoded Decode(const std::vector<unsigned char>& file, uint32_t band) {
    Decoded d;
    MemorySource source(file.data(), file.size());
    auto decoder = MakeTiffDecoder(source);
    if (!decoder->ReadInfo(&d.info, &d.why)) return d;
    // The filler marks pixels that no call has written. It is the same in each decode, so rows
    // left unread compare equal between two runs that stop at the same point.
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
        // Allows for the rounding of premultiplying and dividing again: alpha 128 gives 255 / 128
        // + 1 = 2 steps, and so does 200. Opaque and fully transparent pixels have to match
        // exactly, and the alpha channel itself gets no slack in the comparison below.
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

// Columns in the order of TiffLayout: name, kind, bits, width, height, compression, rows a strip,
// tile, separate planes, orientation, BigTIFF. The sizes are chosen not to divide evenly: 11 rows
// in strips of 3 leave a last strip of 2, and 37 x 21 in tiles of 16 needs 3 x 2 tiles, cut at the
// right and bottom.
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

// Checks each layout against a picture computed by Oriented from the same formulas, without a
// second decoder.
TEST(TiffDecoder, EveryLayoutReadsAsStored) {
    for (const TiffLayout& layout : kSpecs) {
        SCOPED_TRACE(layout.what);
        const auto file = WriteTiff(layout, ScratchFile("in.tif"));
        ASSERT_FALSE(file.empty());
        uint32_t w = 0, h = 0;
        const auto expected = Oriented(layout, &w, &h);
        // One row a call, a count that does not line up with the strips and tiles, and more rows
        // than any of these pictures has. The decoder must carry a partly used strip over from one
        // call to the next and give the same pixels each time.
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
    // Oriented holds this test file's own reading of the eight orientations, so a mistake shared
    // with the decoder would not show there. Here an outside program does the turning. The 7 x 5
    // picture is not square, so exchanged axes change its size, and opaque pixels allow an exact
    // comparison.
    for (uint16_t orientation = 1; orientation <= 8; ++orientation) {
        SCOPED_TRACE(orientation);
        const TiffLayout layout = {"", kRgb, 8, 7, 5, COMPRESSION_NONE, 2, 0, false, orientation, false};
        const std::string in = ScratchFile("in.tif"), out = ScratchFile("out.rgba");
        const auto file = WriteTiff(layout, in);
        // The tests need convert on the path of the shell. The exit status is asserted so that a
        // conversion that fails is not taken for a wrong decode.
        ASSERT_EQ(std::system(("convert " + in + " -auto-orient -depth 8 rgba:" + out + " 2> /dev/null").c_str()), 0);
        const Decoded d = Decode(file, 2);
        ASSERT_TRUE(d.bOk) << d.why;
        EXPECT_EQ(d.rgba, ReadAll(out));
    }
}

// Files ImageMagick writes from a picture of known pixels.
TEST(TiffDecoder, ReadsWhatImageMagickWrites) {
    // Neither side is a multiple of 16, so the tiled case has partial tiles at both edges: 45 = 2
    // * 16 + 13 and 29 = 16 + 13.
    const uint32_t w = 45, h = 29;
    // A fixed seed gives the same picture in each run, so that a failure can be repeated.
    std::mt19937 random(3);
    // A binary PPM is a short text header followed by bare RGB bytes, so the known pixels reach
    // convert without passing through libtiff.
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
    // Options handed to convert as they stand. The 16-bit cases must come back to the same 8-bit
    // values, and the big-endian one makes libtiff swap the bytes of its samples and its
    // directory.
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
        // The grey values depend on how convert weighs the three channels, so the random picture
        // cannot serve as the expected result. convert reads its own TIFF back instead, and the
        // decoder has to agree with that.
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

// The limit is a static setting shared by the whole process. It is saved as the fixture is built
// and put back in TearDown, which gtest also runs after a failed ASSERT, so a lowered limit does
// not reach later tests.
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
    // junk sets the ratio between the tile's 16384 x 16384 x 3 bytes and the data given for it.
    // Ten bytes make about 80 million to one, which the ratio check refuses; 900000 bytes make
    // about 895 to one, which passes that check and goes on to the allocation cap. Each expected
    // word tells which of the two checks stopped the decode.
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
        // The first two bytes form a zlib stream header, and the rest of the tile's data is the
        // filler 7.
        junk[0] = 0x78, junk[1] = 0x9C;
        // A raw tile is stored as given, without being compressed or measured against the tile's
        // size. That lets a small file declare a tile of hundreds of megabytes, and the size check
        // below confirms that the file stayed small.
        ASSERT_GT(TIFFWriteRawTile(tif, 0, junk.data(), static_cast<tmsize_t>(junk.size())), 0);
        TIFFClose(tif);
        const auto file = ReadAll(path);
        ASSERT_LT(file.size(), c.junk + 1000);

        // Exactly 16384 x 16384 pixels, the largest picture in the table, so its ReadInfo passes
        // with the count equal to the limit. It is set in each round because the end of the round
        // before lowered it.
        CImage::SetMaxDecodedPixels(1ull << 28);
        MemorySource source(file.data(), file.size());
        auto decoder = MakeTiffDecoder(source);
        PictureInfo info;
        std::string why;
        ::testing::internal::CaptureStderr();
        ASSERT_TRUE(decoder->ReadInfo(&info, &why)) << why;
        // The size as shown: orientation 6 exchanges the sides, so 16384 x 8192 as stored is
        // reported as 8192 x 16384.
        const uint32_t w = c.orientation == 1 ? c.w : c.h, h = c.orientation == 1 ? c.h : c.w;
        EXPECT_EQ(info.width, w);
        EXPECT_EQ(info.height, h);
        std::vector<unsigned char> rgba(size_t{info.width} * 4);
        // One row is enough, since the single tile has to be decoded before any row of it can be
        // given out. The buffer holds just that row.
        EXPECT_FALSE(decoder->ReadRows(rgba.data(), 1, &why));
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
        // 20 is the length of the prefix being compared. The text after the parenthesis comes with
        // the particular failure and is searched for the expected word below.
        EXPECT_EQ(why.compare(0, 20, "damaged image data ("), 0) << why;
        EXPECT_NE(why.find(c.why), std::string::npos) << why;

        // One below the picture's own count, 268435455 for the largest, so the refusal rests on a
        // single pixel. ReadInfo must fail here before any tile is touched, and its message must
        // name the turned size.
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
        // The whole file has to decode first; otherwise the failures below would say nothing about
        // the cuts.
        ASSERT_TRUE(Decode(file, 3).bOk);
        ::testing::internal::CaptureStderr();
        // Covers each length from empty to one byte short. libtiff puts the directory behind the
        // pixels here, so these cuts mostly lose or damage the directory;
        // BrokenStripsFailAsOnOneThread moves it to the front to reach failures inside strips.
        for (size_t cut = 0; cut < file.size(); ++cut) {
            const std::vector<unsigned char> part(file.begin(), file.begin() + static_cast<long>(cut));
            const Decoded d = Decode(part, 3);
            EXPECT_FALSE(d.bOk) << "cut at " << cut;
            // Either reason will do, as it depends on where the cut falls, but an empty or
            // different text fails the test.
            EXPECT_TRUE(d.why == "truncated" || d.why.compare(0, 20, "damaged image data (") == 0)
                << "cut at " << cut << ": " << d.why;
        }
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    }
}

TEST(TiffDecoder, RefusesWhatItCannotRead) {
    const auto good = WriteTiff({"", kRgb, 8, 4, 4, COMPRESSION_NONE, 4, 0, false, 1, false}, ScratchFile("in.tif"));
    std::vector<unsigned char> notTiff = good;
    // Spoils the byte-order mark at the start of the file, by which a TIFF is recognised.
    notTiff[0] = 'X';
    // Floating-point samples: libtiff's RGBA interface has no reading of them.
    const std::string path = ScratchFile("float.tif");
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(tif, nullptr);
    // TIFFSetField takes variable arguments and reads each by the type of its tag, so the value
    // passed has to have that type; the suffix makes this literal unsigned like the 32-bit width
    // it stands for.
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
        // Just the start of the expected reason. The two cases must be told apart: a file that is
        // broken, and a sound one of a kind that is not supported.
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
    // failAfter is the total number of bytes the sink accepts. The default is one that no test
    // reaches, so the sink then never fails.
    explicit MemorySink(bool bWriteAt, size_t failAfter = SIZE_MAX) : m_bWriteAt(bWriteAt), m_failAfter(failAfter) {}
    bool Write(const void* p, size_t n) override {
        // A write that would pass the limit adds nothing, not even the part that fits. The
        // assignment inside the return records the failure and gives false, and from then on
        // smaller writes fail too, as on a disk that stays full.
        if (m_bFailed || bytes.size() + n > m_failAfter) return !(m_bFailed = true);
        bytes.insert(bytes.end(), static_cast<const unsigned char*>(p), static_cast<const unsigned char*>(p) + n);
        return true;
    }
    bool CanWriteAt() const override { return m_bWriteAt; }
    bool WriteAt(uint64_t offset, const void* p, size_t n) override {
        // Patches must lie within what has already been written, so WriteAt cannot make the file
        // longer or leave a gap. A sink built without positioned writes refuses here as well, in
        // case an encoder calls without asking CanWriteAt.
        if (!m_bWriteAt || offset + n > bytes.size()) return false;
        std::memcpy(bytes.data() + offset, p, n);
        ++patches;
        return true;
    }
    std::vector<unsigned char> bytes;
    // Counts successful WriteAt calls, so that a test can tell whether the encoder really used
    // them.
    int patches = 0;

private:
    bool m_bWriteAt;
    size_t m_failAfter;
    bool m_bFailed = false;
};

// A ramp of 2 for each column plus noise from 0 to 7, repeated in each row: column 10 holds values
// from 20 to 27. The cast wraps at 256, so column 128 starts from 0 again. The same seed gives the
// same pixels.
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
        // The number of pixel bytes above which the encoder switches to BigTIFF; 0 forces it for
        // any picture. The last two cases sit on either side of the switch: 40 x 30 x 3 is 3600,
        // which is not above 3600 but is above 3599.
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
            // A quarter of the raw size is a loose lower bound, since how well the noise
            // compresses is not fixed. For one pixel it comes to 3 / 4 = 0, so any output at all
            // before Finish is enough.
            EXPECT_GT(sink.bytes.size(), rgb.size() / 4);
        } else {
            EXPECT_EQ(sink.bytes.size(), 0u);
        }
        ASSERT_TRUE(encoder->Finish(&why)) << why;
        if (c.bWriteAt) {
            // A sink with positioned writes must have had some earlier bytes filled in afterwards.
            // In a TIFF the header comes first yet has to point to a directory whose place is
            // known later.
            EXPECT_GT(sink.patches, 0);
        }

        // Works out the expected format apart from the encoder. The test is strictly greater, so a
        // picture exactly at the threshold stays classic.
        const bool bBig = size_t{c.w} * c.h * 3 > c.bigAbove;
        ASSERT_GE(sink.bytes.size(), 8u);
        // The mark for little-endian order, followed by the version in the third byte, which is 42
        // for a classic TIFF and 43 for BigTIFF.
        EXPECT_EQ(sink.bytes[0], 'I');
        EXPECT_EQ(sink.bytes[2], bBig ? 43 : 42);
        const Decoded d = Decode(sink.bytes, 5);
        ASSERT_TRUE(d.bOk) << d.why;
        ASSERT_EQ(d.info.width, c.w);
        ASSERT_EQ(d.info.height, c.h);
        EXPECT_FALSE(d.info.bAlpha);
        std::vector<unsigned char> back;
        // Takes three bytes out of each four, dropping the alpha, so that the result can be
        // compared with the RGB rows that went in.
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
        // As many rows as fit into 64 KiB, but at least one and no more than the picture has. At
        // 300 pixels a row is 900 bytes, which gives 72 rows; at 30000 pixels it is 90000 bytes,
        // the division gives 0 and the maximum raises it to 1.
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
    const auto many = RandomRgb(300, 250, 2);
    const unsigned saved = CImage::GetThreadCount();
    for (unsigned threads : {1u, 4u}) {
        for (bool bWriteAt : {true, false}) {
            SCOPED_TRACE(std::to_string(threads) + (bWriteAt ? " threads, in place" : " threads, in memory"));
            // The sink fails partway through the file, within a band of
            // several strips.
            CImage::SetThreadCount(threads);
            // The picture is 225000 bytes raw, and its noise keeps the compressed file above
            // 40000, so the sink gives out before the end.
            MemorySink sink(bWriteAt, 40000);
            auto encoder = MakeTiffEncoder(sink);
            ::testing::internal::CaptureStderr();
            // Stops at the first call that fails, whichever it is: in place that can be a
            // WriteRows, while a sink in memory receives nothing before Finish. The reason has to
            // read the same in all these cases.
            bool bOk = encoder->Begin(300, 250, &why);
            for (uint32_t y = 0; bOk && y < 250; y += 125)
                bOk = encoder->WriteRows(&many[size_t{y} * 300 * 3], 125, &why);
            if (bOk) bOk = encoder->Finish(&why);
            EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
            EXPECT_FALSE(bOk);
            EXPECT_EQ(why, "write failed");
        }
    }
    // This test does not use the TiffThreads fixture, so it restores the count itself. The loop
    // above uses EXPECT throughout, so a failed check does not skip this line.
    CImage::SetThreadCount(saved);
    {
        MemorySink sink(true);
        auto encoder = MakeTiffEncoder(sink);
        ASSERT_TRUE(encoder->Begin(50, 40, &why));
        ASSERT_TRUE(encoder->WriteRows(rgb.data(), 39, &why));
        // With 39 of 40 rows in, two more would pass the end. The call is refused as a whole:
        // Finish still finds a row missing, so the one row that would have fitted was not counted.
        EXPECT_FALSE(encoder->WriteRows(rgb.data(), 2, &why));
        EXPECT_EQ(why, "WriteRows past the last row");
        EXPECT_FALSE(encoder->Finish(&why));
        EXPECT_EQ(why, "Finish before the last row");
    }
}

// ---------------------------------------------------------------------------
// Strips on several threads.

// The thread count in effect before each test, put back after it.
class TiffThreads : public ::testing::Test {
protected:
    void TearDown() override { CImage::SetThreadCount(m_saved); }
    unsigned m_saved = CImage::GetThreadCount();
};

// Each count is compared with a run on one thread. 16 is more than some of the pictures have
// strips, so workers without a job are covered too.
const unsigned kThreadCounts[] = {2, 3, 16};

// Every job once, on a worker below Count(), and the lowest job that threw.
TEST(StripWorkers, RunEveryJobOnceAndReportTheFirstThrow) {
    // A count of 0 still has to give one worker. The same pool serves all the rounds below, so it
    // must also be usable again after a round whose jobs threw.
    for (unsigned count : {0u, 1u, 2u, 7u}) {
        StripWorkers workers(count);
        EXPECT_EQ(workers.Count(), std::max(1u, count));
        for (size_t n : {size_t{0}, size_t{1}, size_t{5}, size_t{1000}}) {
            SCOPED_TRACE(std::to_string(count) + " threads, " + std::to_string(n) + " jobs");
            // Atomic counters, since the jobs may run at the same time. Atomics cannot be moved,
            // so the vector is given its full size at once and never grows.
            std::vector<std::atomic<int>> runs(n);
            std::atomic<bool> bBadWorker{false};
            // Run returns n when no job has thrown. The counters are read straight afterwards,
            // which relies on all jobs being finished by the time it returns.
            EXPECT_EQ(workers.Run(n, [&](size_t i, unsigned worker) {
                if (worker >= workers.Count()) bBadWorker = true;
                ++runs[i];
            }), n);
            EXPECT_FALSE(bBadWorker);
            for (size_t i = 0; i < n; ++i) ASSERT_EQ(runs[i], 1) << "job " << i;
            // Jobs that throw: the others still run, the first is reported.
            std::atomic<size_t> ran{0};
            const size_t first = workers.Run(n, [&](size_t i, unsigned) {
                ++ran;
                // Jobs 2, 5, 8 and so on throw a plain string and not a std::exception, so Run has
                // to catch any type. Several jobs may throw in any order in time, yet the answer
                // is the lowest index: 2 for 5 or 1000 jobs, and n for 0 or 1, where none throws.
                if (i % 3 == 2) throw "a job's failure";
            });
            EXPECT_EQ(ran, n);
            EXPECT_EQ(first, n > 2 ? 2 : n);
        }
    }
}

// The file with its directory moved before its pixels, which libtiff
// writes first: a cut in the pixels leaves a directory to read. One
// directory, little-endian, its values after it as libtiff writes them.
std::vector<unsigned char> DirectoryFirst(const std::vector<unsigned char>& file) {
    const bool bBig = file[2] == 43;
    // The sizes that differ between the two formats: an offset of 4 or 8 bytes, a header of 8 or
    // 16, a directory entry of 12 or 20, and an entry count of 2 or 8.
    const size_t word = bBig ? 8 : 4, head = bBig ? 16 : 8, entry = bBig ? 20 : 12, countBytes = bBig ? 8 : 2;
    auto get = [](const std::vector<unsigned char>& f, size_t at, size_t n) {
        uint64_t v = 0;
        for (size_t i = 0; i < n; ++i) v |= uint64_t{f[at + i]} << (8 * i);
        return v;
    };
    auto put = [](std::vector<unsigned char>& f, size_t at, size_t n, uint64_t v) {
        for (size_t i = 0; i < n; ++i) f[at + i] = static_cast<unsigned char>(v >> (8 * i));
    };
    // The header ends with the offset of the directory. As an example, a classic file of 1000
    // bytes has pixels from 8 to 900 and its directory at 900, so dir is 900 and end is 1000.
    const uint64_t dir = get(file, head - word, word), end = file.size();
    std::vector<unsigned char> out(file.begin(), file.begin() + static_cast<long>(head));
    // The part from the directory to the end comes right after the header, and the pixels follow
    // it. In the example the 100 bytes from 900 land at 8, and the pixels now start at 108.
    out.insert(out.end(), file.begin() + static_cast<long>(dir), file.end());
    out.insert(out.end(), file.begin() + static_cast<long>(head), file.begin() + static_cast<long>(dir));
    put(out, head - word, word, head);
    const uint64_t entries = get(out, head, countBytes);
    for (uint64_t e = 0; e < entries; ++e) {
        const size_t at = head + countBytes + static_cast<size_t>(e) * entry;
        const unsigned tag = static_cast<unsigned>(get(out, at, 2)), type = static_cast<unsigned>(get(out, at + 2, 2));
        const uint64_t count = get(out, at + 4, word);
        // Bytes for one value of the entry's field type: 2 for the short types, 4 for the long,
        // float and directory offset types, 8 for rationals, doubles and the 64-bit types from 16
        // on, and 1 for the rest.
        const size_t size = type == 3 || type == 8 ? 2 : type == 4 || type == 9 || type == 11 || type == 13 ? 4
                            : type == 5 || type == 10 || type == 12 || type >= 16              ? 8
                                                                                               : 1;
        size_t values = at + 4 + word;
        // Values that fit into the entry's last word are stored there; otherwise the word holds
        // their offset, and they moved along with the directory. In the example an offset of 960
        // becomes 960 - 900 + 8 = 68. This holds for values that lie behind the directory, so
        // others would get a wrong offset.
        if (count * size > word) {
            const uint64_t moved = get(out, values, word) - dir + head;
            put(out, values, word, moved);
            values = static_cast<size_t>(moved);
        }
        // Strip offsets point at pixels, which moved back by the length of the directory part: 8
        // becomes 108 in the example. The values are read from where they now lie, so this has to
        // come after the correction above. Tile offsets are not adjusted, so the function is for
        // files in strips.
        if (tag == TIFFTAG_STRIPOFFSETS) {
            for (uint64_t i = 0; i < count; ++i) {
                const size_t v = values + static_cast<size_t>(i) * size;
                put(out, v, size, get(out, v, size) + (end - dir));
            }
        }
    }
    return out;
}

// Each stored layout libtiff decodes a strip at a time, read on several
// threads and in bands of several sizes, gives one thread's picture; the
// files 8-bit RGB, RGBA and grey in strips, with and without the predictor.
TEST_F(TiffThreads, StripsDecodeAsOnOneThread) {
    // The strip heights are small against the pictures, so there are many strips to share out, and
    // most do not divide the height evenly: 97 rows in strips of 4 leave a last strip of one row,
    // which comes first when the picture is read bottom-up.
    const TiffLayout layouts[] = {
        {"deflate, a strip a row", kRgb, 8, 300, 97, COMPRESSION_ADOBE_DEFLATE, 1, 0, false, 1, false, PREDICTOR_HORIZONTAL},
        {"LZW, bottom-up, odd height", kRgb, 8, 301, 97, COMPRESSION_LZW, 4, 0, false, 4, false, PREDICTOR_HORIZONTAL},
        {"uncompressed, turned", kRgb, 8, 97, 301, COMPRESSION_NONE, 3, 0, false, 6, false},
        {"RGBA, PackBits, half a turn", kRgba, 8, 50, 61, COMPRESSION_PACKBITS, 5, 0, false, 3, false},
        {"grey, deflate, mirrored", kGrey, 8, 1000, 33, COMPRESSION_ADOBE_DEFLATE, 2, 0, false, 2, false},
        {"zero is white, LZW, orientation 8", kWhiteIsZero, 8, 40, 41, COMPRESSION_LZW, 7, 0, false, 8, false},
        {"BigTIFF, deflate", kRgb, 8, 200, 51, COMPRESSION_ADOBE_DEFLATE, 2, 0, true, 1, false},
        {"a row over 64 KiB", kRgb, 8, 20000, 9, COMPRESSION_ADOBE_DEFLATE, 1, 0, false, 1, false},
        {"narrow, bottom-up: bands of 1024 strips", kRgb, 8, 8, 2100, COMPRESSION_LZW, 1, 0, false, 4, false},
    };
    for (const TiffLayout& layout : layouts) {
        SCOPED_TRACE(layout.what);
        const auto file = WriteTiff(layout, ScratchFile("in.tif"));
        ASSERT_FALSE(file.empty());
        uint32_t w = 0, h = 0;
        const auto expected = Oriented(layout, &w, &h);
        for (uint32_t band : {1u, 7u, 5000u}) {
            // The run on one thread is checked against the computed picture first, with
            // SamePicture's slack for partial alpha. The runs on several threads are then held to
            // that run exactly, because the same arithmetic has to give the same bytes.
            CImage::SetThreadCount(1);
            const Decoded one = Decode(file, band);
            ASSERT_TRUE(one.bOk) << one.why;
            ASSERT_TRUE(SamePicture(one.rgba, expected));
            for (unsigned threads : kThreadCounts) {
                CImage::SetThreadCount(threads);
                EXPECT_TRUE(Decode(file, band) == one) << threads << " threads, bands of " << band;
            }
        }
    }
}

// More strips than a band decodes at once (16 MiB of pixels), bottom-up:
// the last band, of one strip, is read first. Written here row by row, as
// the layouts' writer takes long over 4 million pixels.
TEST_F(TiffThreads, BandsOfStripsDecodeAsOnOneThread) {
    // A row is 4096 bytes as RGBA, so 16 MiB hold 4096 rows, or 256 strips of 16. The 4 rows
    // beyond that make the 257th strip, which is the single one of the last band.
    const uint32_t w = 1024, h = 4100, rowsPerStrip = 16;
    const std::string path = ScratchFile("in.tif");
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(tif, nullptr);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_BOTLEFT);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
    std::vector<unsigned char> row(size_t{w} * 3), expected(size_t{w} * h * 4);
    for (uint32_t y = 0; y < h; ++y) {
        // Stored row y is shown at h - 1 - y, because the orientation set above puts the first
        // stored row at the bottom.
        unsigned char* shown = &expected[size_t{h - 1 - y} * w * 4];
        for (uint32_t x = 0; x < w; ++x) {
            // Fills the stored RGB row and the expected RGBA row from the same value in one
            // assignment.
            for (unsigned s = 0; s < 3; ++s) shown[4 * x + s] = row[3 * x + s] = static_cast<unsigned char>(Sample(x, y, s));
            shown[4 * x + 3] = 255;
        }
        ASSERT_EQ(TIFFWriteScanline(tif, row.data(), y, 0), 1);
    }
    TIFFClose(tif);
    const auto file = ReadAll(path);
    CImage::SetThreadCount(1);
    // 97 is not a multiple of the 16 rows in a strip, so calls begin and end inside strips.
    const Decoded one = Decode(file, 97);
    ASSERT_TRUE(one.bOk) << one.why;
    ASSERT_TRUE(one.rgba == expected);
    for (unsigned threads : kThreadCounts) {
        CImage::SetThreadCount(threads);
        EXPECT_TRUE(Decode(file, 97) == one) << threads << " threads";
    }
}

// Cut or damaged strips fail on several threads where and as on one: the
// first strip in the picture's row order gives the reason, and the rows
// before it come as on one thread.
TEST_F(TiffThreads, BrokenStripsFailAsOnOneThread) {
    const TiffLayout layouts[] = {
        {"deflate", kRgb, 8, 120, 60, COMPRESSION_ADOBE_DEFLATE, 2, 0, false, 1, false, PREDICTOR_HORIZONTAL},
        {"deflate, bottom-up", kRgb, 8, 120, 60, COMPRESSION_ADOBE_DEFLATE, 3, 0, false, 4, false},
        {"LZW, turned", kRgb, 8, 60, 120, COMPRESSION_LZW, 4, 0, false, 5, false},
        {"BigTIFF grey, deflate", kGrey, 8, 300, 40, COMPRESSION_ADOBE_DEFLATE, 1, 0, true, 1, false},
    };
    ::testing::internal::CaptureStderr();
    for (const TiffLayout& layout : layouts) {
        SCOPED_TRACE(layout.what);
        const std::string path = ScratchFile("in.tif");
        const auto original = WriteTiff(layout, path);
        ASSERT_FALSE(original.empty());
        const auto file = DirectoryFirst(original);
        CImage::SetThreadCount(1);
        // Checks DirectoryFirst itself: the rearranged file has to decode just like the one
        // libtiff wrote, or the damage done below would be in the wrong place.
        ASSERT_TRUE(Decode(file, 5) == Decode(original, 5));
        WriteAll(path, file);
        TIFF* tif = TIFFOpen(path.c_str(), "r");
        ASSERT_NE(tif, nullptr);
        const uint64_t* offsets = nullptr;
        const uint64_t* counts = nullptr;
        ASSERT_TRUE(TIFFGetField(tif, TIFFTAG_STRIPOFFSETS, &offsets) && TIFFGetField(tif, TIFFTAG_STRIPBYTECOUNTS, &counts));
        const uint32_t strips = TIFFNumberOfStrips(tif);
        // The two arrays belong to the libtiff handle and go away with TIFFClose, so they are
        // copied before it.
        std::vector<uint64_t> starts(offsets, offsets + strips), sizes(counts, counts + strips);
        TIFFClose(tif);
        // Ten strips keep the chosen ones apart: the cuts then fall in strips 0, 3 and 9, and the
        // junk in strips 2 and 5.
        ASSERT_GE(strips, 10u);

        struct Broken {
            std::string what;
            std::vector<unsigned char> bytes;
        };
        std::vector<Broken> broken;
        // Each cut falls halfway through the data of strip s, so that strip is left incomplete and
        // the ones stored after it are gone. The directory in front is whole, so decoding gets
        // past ReadInfo and fails at a strip.
        for (uint32_t s : {0u, strips / 3, strips - 1}) {
            const uint64_t cut = starts[s] + sizes[s] / 2;
            broken.push_back({"cut in strip " + std::to_string(s), {file.begin(), file.begin() + static_cast<long>(cut)}});
        }
        // Junk in two strips: bottom-up, the later one is met first.
        std::vector<unsigned char> junk = file;
        for (uint32_t s : {strips / 4, strips / 2})
            for (uint64_t i = 0; i < std::min<uint64_t>(sizes[s], 12); ++i) junk[starts[s] + i] ^= 0x5A;
        broken.push_back({"junk in two strips", junk});

        for (const Broken& b : broken) {
            SCOPED_TRACE(b.what);
            for (uint32_t band : {1u, 6u}) {
                CImage::SetThreadCount(1);
                const Decoded one = Decode(b.bytes, band);
                // Damaged LZW codes may still decode, just to wrong pixels, so a failure is not
                // demanded for junk in that layout. Whatever one thread makes of the file, the
                // other counts have to repeat.
                if (layout.compression == COMPRESSION_ADOBE_DEFLATE || b.what.compare(0, 3, "cut") == 0) {
                    EXPECT_FALSE(one.bOk);
                }
                if (!one.bOk) {
                    EXPECT_TRUE(one.why == "truncated" || one.why.compare(0, 20, "damaged image data (") == 0) << one.why;
                }
                for (unsigned threads : kThreadCounts) {
                    CImage::SetThreadCount(threads);
                    const Decoded many = Decode(b.bytes, band);
                    // Compared on its own ahead of the full comparison, so that a mismatch prints
                    // both reasons. The next check adds the pixels, including the rows delivered
                    // before the failure.
                    EXPECT_EQ(many.why, one.why) << threads << " threads, bands of " << band;
                    EXPECT_TRUE(many == one) << threads << " threads, bands of " << band;
                }
            }
        }
    }
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

// The file libtiff writes of the same rows with its own deflate of each
// strip (TIFFWriteEncodedStrip, the fields as our encoder sets them).
std::vector<unsigned char> LibtiffsFile(const std::vector<unsigned char>& rgb, uint32_t w, uint32_t h, bool bBig) {
    const std::string path = ScratchFile("libtiff.tif");
    TIFF* tif = TIFFOpen(path.c_str(), bBig ? "w8" : "w");
    EXPECT_NE(tif, nullptr);
    if (!tif) return {};
    // Has to be the encoder's own rule for the strip height, as different strips would compress to
    // different bytes.
    const uint32_t rowsPerStrip = std::max<uint32_t>(1, std::min<uint32_t>(h, 65536 / (w * 3)));
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
    TIFFSetField(tif, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
    const size_t rowBytes = size_t{w} * 3;
    for (uint32_t y = 0, strip = 0; y < h; y += rowsPerStrip, ++strip) {
        // The last strip is shorter when the height does not divide evenly: 250 rows in strips of
        // 72 make three full strips and one of 34 rows, 30600 bytes at 300 pixels wide.
        const tmsize_t bytes = static_cast<tmsize_t>(std::min(rowsPerStrip, h - y) * rowBytes);
        // A copy, because the picture is const and TIFFWriteEncodedStrip takes a pointer to data
        // it may change.
        std::vector<unsigned char> rows(&rgb[y * rowBytes], &rgb[y * rowBytes] + bytes);
        EXPECT_EQ(TIFFWriteEncodedStrip(tif, strip, rows.data(), bytes), bytes);
    }
    TIFFClose(tif);
    return ReadAll(path);
}

// Waves without noise: long matches, where deflate's levels part.
std::vector<unsigned char> SmoothRgb(uint32_t w, uint32_t h) {
    std::vector<unsigned char> rgb(size_t{w} * h * 3);
    for (size_t i = 0; i < rgb.size(); ++i) {
        // The column and the row of the pixel that byte i belongs to. At a width of 300, byte 907
        // is in pixel 302, which is column 2 of row 1, and it is channel 1 there.
        const double x = static_cast<double>(i / 3 % w), y = static_cast<double>(i / 3 / w);
        rgb[i] = static_cast<unsigned char>(128 + 60 * std::sin(x * 0.03 + y * 0.01) + 40 * std::cos(y * 0.04 - x * 0.007) +
                                            static_cast<double>(i % 3) * 20);
    }
    return rgb;
}

// The encoder's file, byte for byte, is libtiff's, on one thread and on
// several, into either sink, whatever bands the rows come in; of noise and
// of smooth waves.
TEST_F(TiffThreads, EncodedBytesAreLibtiffsOnAnyThreads) {
    // The sizes fix the strips by the 64 KiB rule. At 8000 pixels a row is 24000 bytes, so strips
    // hold 2 rows and bands of 13 end inside one; 23 pixels give 949 rows, so 1001 rows make
    // strips of 949 and 52; 2000 x 1500 makes 150 strips of 10 rows in a single call.
    struct Case {
        const char* what;
        uint32_t w, h, band;
        bool bBig;
    } cases[] = {
        {"one pixel", 1, 1, 1, false},
        {"strips across bands", 300, 250, 7, false},
        {"a band a row", 300, 250, 1, false},
        {"strips of 2 rows, odd bands", 8000, 41, 13, false},
        {"a strip a row", 30000, 5, 2, false},
        {"odd height, two strips", 23, 1001, 1001, false},
        // 8.6 MiB in one call: more strips than a batch holds.
        {"one band over a batch", 2000, 1500, 1500, false},
        {"BigTIFF", 300, 250, 64, true},
    };
    for (const Case& c : cases) {
        // A large picture, for its batches: of noise (deflate is slow on
        // the waves), in place only, on one thread and three.
        const bool bLarge = size_t{c.w} * c.h > 1000000;
        // The two kinds of picture put deflate to different work: noise gives short matches and
        // waves long ones, so a difference in settings that one hides can show in the other.
        for (bool bSmooth : {false, true}) {
            if (bLarge && bSmooth) continue;
            SCOPED_TRACE(std::string(c.what) + (bSmooth ? ", waves" : ", noise"));
            const auto rgb = bSmooth ? SmoothRgb(c.w, c.h) : RandomRgb(c.w, c.h, c.w * 7 + c.h);
            const auto expected = LibtiffsFile(rgb, c.w, c.h, c.bBig);
            ASSERT_FALSE(expected.empty());
            for (unsigned threads : bLarge ? std::vector<unsigned>{1, 3} : std::vector<unsigned>{1, 2, 3, 16}) {
                for (bool bWriteAt : bLarge ? std::vector<bool>{true} : std::vector<bool>{true, false}) {
                    SCOPED_TRACE(std::to_string(threads) + (bWriteAt ? " threads, in place" : " threads, in memory"));
                    // Set before the encoder is made, so that the count holds for its whole run.
                    // The fixture puts the old one back.
                    CImage::SetThreadCount(threads);
                    MemorySink sink(bWriteAt);
                    auto encoder = MakeTiffEncoder(sink, c.bBig ? 0 : kTiffClassicPixelBytes);
                    std::string why;
                    ASSERT_TRUE(encoder->Begin(c.w, c.h, &why)) << why;
                    for (uint32_t y = 0; y < c.h; y += c.band)
                        ASSERT_TRUE(encoder->WriteRows(&rgb[size_t{y} * c.w * 3], std::min(c.band, c.h - y), &why)) << why;
                    ASSERT_TRUE(encoder->Finish(&why)) << why;
                    // The sizes are compared first, so that a difference in length is reported in
                    // numbers before the bytes are compared as a whole.
                    ASSERT_EQ(sink.bytes.size(), expected.size());
                    EXPECT_TRUE(sink.bytes == expected);
                }
            }
        }
    }
}

}  // namespace
