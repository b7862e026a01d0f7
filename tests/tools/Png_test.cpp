// The PNG decoder and encoder (formats/Png.cpp): every colour type and bit
// depth written by libpng itself or by ImageMagick, round trips, truncation
// at every byte, damaged chunks, the pixel limit and the encoder's limits.
#include "CodecTesting.h"
#include "ScratchFile.h"

#include <gtest/gtest.h>

#include <png.h>
#include <zlib.h>

#include <cmath>
#include <csetjmp>
#include <cstring>

namespace {

// ----- fixtures written by libpng

// Samples at the file's depth, `Channels(colour)` per pixel (palette
// indices for a palette picture).
struct PngFixture {
    // Neither side is a multiple of 8, so at 1 bit a row of 13 pixels ends inside its second byte,
    // and an interlaced picture has partly filled Adam7 blocks at its right and bottom edges.
    uint32_t width = 13;
    uint32_t height = 11;
    int colour = PNG_COLOR_TYPE_RGB;
    int depth = 8;
    bool bInterlaced = false;
    // Row by row with no padding, so it must hold width * height * Channels(colour) values;
    // WriteWithLibpng indexes it without checking the length.
    std::vector<unsigned> samples;
    std::vector<png_color> palette;
    std::vector<png_byte> paletteAlpha;   // tRNS of a palette picture
    bool bTransparentColour = false;      // tRNS of a grey or RGB picture
    // Given to libpng only when bTransparentColour is set, and compared with samples at the file's
    // depth, not at 8 bits.
    png_color_16 transparent{};
    bool bText = false;                   // a tEXt chunk before the pixels
};

// Grey and palette pictures both reach the default, since each stores one sample per pixel. The
// result is also the step between pixels in PngFixture::samples.
int Channels(int colour) {
    switch (colour) {
    case PNG_COLOR_TYPE_RGB: return 3;
    case PNG_COLOR_TYPE_RGB_ALPHA: return 4;
    case PNG_COLOR_TYPE_GRAY_ALPHA: return 2;
    default: return 1;
    }
}

// The write callback: the pointer that WriteFrame hands to png_set_write_fn comes back as the io
// pointer, so each piece libpng produces lands at the end of the caller's buffer.
void AppendData(png_structp png, png_bytep p, size_t n) {
    static_cast<Bytes*>(png_get_io_ptr(png))->insert(static_cast<Bytes*>(png_get_io_ptr(png))->end(), p, p + n);
}

// Plain values only between setjmp and libpng's calls.
bool WriteFrame(png_structp png, png_infop info, const PngFixture* f, png_bytepp rows, png_textp text, Bytes* out) {
    // An error in a libpng call below jumps back here with a non-zero value. Returning false,
    // instead of cleaning up here, lets WriteWithLibpng destroy the structs on both paths.
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_write_fn(png, out, AppendData, nullptr);
    png_set_benign_errors(png, 1);
    png_set_check_for_invalid_index(png, 0);   // the damaged-palette case writes bad indices on purpose
    png_set_IHDR(png, info, f->width, f->height, f->depth, f->colour,
                 f->bInterlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (!f->palette.empty()) png_set_PLTE(png, info, f->palette.data(), static_cast<int>(f->palette.size()));
    // A palette picture passes an array of alphas and a null colour, a grey or RGB picture the
    // reverse. With neither set, no tRNS chunk is written.
    if (!f->paletteAlpha.empty() || f->bTransparentColour) {
        png_set_tRNS(png, info, f->paletteAlpha.empty() ? nullptr : f->paletteAlpha.data(),
                     static_cast<int>(f->paletteAlpha.size()), f->bTransparentColour ? &f->transparent : nullptr);
    }
    // The text has to be set before png_write_info for its chunk to come ahead of the pixel data.
    if (text) png_set_text(png, info, text, 1);
    png_write_info(png, info);
    // png_write_image runs the seven Adam7 passes itself when the picture is interlaced, so the
    // rows are full rows in both cases.
    png_write_image(png, rows);
    png_write_end(png, info);
    return true;
}

// Packs the fixture's samples into rows as the PNG format lays them out, then lets WriteFrame
// drive libpng. The vectors and structs live here, outside the function that calls setjmp, so a
// jump skips no destructor.
Bytes WriteWithLibpng(const PngFixture& f) {
    const int channels = Channels(f.colour);
    // Rounds a row's bits up to whole bytes: 13 pixels of 1 bit give (13 + 7) / 8 = 2 bytes, and
    // 13 of 4 bits give (52 + 7) / 8 = 7.
    const size_t rowBytes = (static_cast<size_t>(f.width) * channels * f.depth + 7) / 8;
    std::vector<Bytes> packed(f.height, Bytes(rowBytes, 0));
    for (uint32_t y = 0; y < f.height; ++y) {
        for (uint32_t i = 0; i < f.width * channels; ++i) {
            const unsigned v = f.samples[y * f.width * channels + i];
            if (f.depth == 16) {
                // PNG stores 16-bit samples with the high byte first.
                packed[y][2 * i] = static_cast<unsigned char>(v >> 8);
                packed[y][2 * i + 1] = static_cast<unsigned char>(v);
            } else {
                const size_t bit = static_cast<size_t>(i) * f.depth;   // first sample in the high bits
                // At depth 2 sample 1 starts at bit 2, so it shifts left by 8 - 2 - 2 = 4. Depths
                // up to 8 divide 8 evenly, so no sample crosses a byte, and the OR relies on the
                // rows starting as zeros.
                packed[y][bit / 8] |= static_cast<unsigned char>(v << (8 - f.depth - bit % 8));
            }
        }
    }
    std::vector<png_bytep> rows;
    // These pointers reach into `packed`, which must not be resized until WriteFrame has returned.
    for (Bytes& r : packed) rows.push_back(r.data());
    // Arrays rather than literals, because png_text holds pointers to non-const char.
    char key[] = "Comment", value[] = "written by the test";
    png_text text{};
    text.compression = PNG_TEXT_COMPRESSION_NONE;
    text.key = key;
    text.text = value;
    Bytes out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    const bool ok = WriteFrame(png, info, &f, rows.data(), f.bText ? &text : nullptr, &out);
    png_destroy_write_struct(&png, &info);
    // EXPECT rather than ASSERT, as gtest's ASSERT macros return without a value and so don't
    // compile in a function that returns one.
    EXPECT_TRUE(ok) << "libpng could not write the fixture";
    return out;
}

// A sample of pixel (x, y), channel c, at `depth` bits: the extremes in the
// first two columns, the rest scattered.
unsigned Sample(uint32_t x, uint32_t y, int c, int depth) {
    const unsigned top = (1u << depth) - 1;
    if (x == 0) return 0;
    if (x == 1) return top;
    // A hash of the position, not a random number, so each run builds the same picture. Unsigned
    // overflow wraps by definition.
    uint32_t h = (x * 73856093u) ^ (y * 19349663u) ^ (static_cast<uint32_t>(c) * 83492791u);
    h *= 2654435761u;
    // The lowest bits of a product depend only on the lowest bits of its factors, so they are
    // dropped before masking to the depth.
    return (h >> 7) & top;
}

// 8 bits from `depth`: exact multiples below 8 bits, rounding from 16.
unsigned To8(unsigned v, int depth) {
    // Rounds to the nearest: 128 gives 0.498 and becomes 0, 129 gives 0.502 and becomes 1, and
    // 65535 becomes 255.
    if (depth == 16) return static_cast<unsigned>(std::lround(v * 255.0 / 65535.0));
    // The division leaves no remainder because 255 is a multiple of 1, 3, 15 and 255: at depth 4
    // the sample 5 gives 5 * 255 / 15 = 85.
    return v * 255 / ((1u << depth) - 1);
}

// A fixture of the colour type and depth, with tRNS when asked, and the
// RGBA its decode must give.
PngFixture MakeFixture(int colour, int depth, bool bTrns, bool bInterlaced, Bytes* pExpected) {
    // The expected RGBA is worked out from the samples and palette alone, without any decoder, so
    // it can judge the one under test.
    PngFixture f;
    f.colour = colour;
    f.depth = depth;
    f.bInterlaced = bInterlaced;
    const int channels = Channels(colour);
    if (colour == PNG_COLOR_TYPE_PALETTE) {
        const size_t n = depth == 8 ? 200 : (size_t(1) << depth);   // 8 bits: a partial palette
        // The casts wrap modulo 256. As 37 is odd, i * 37 gives a different red for each index
        // below 256, so two entries never share a colour and a mixed-up index shows.
        for (size_t i = 0; i < n; ++i) {
            f.palette.push_back(png_color{static_cast<png_byte>(i * 37), static_cast<png_byte>(255 - i * 11),
                                          static_cast<png_byte>(i * i)});
        }
        if (bTrns) {
            // Fewer alphas than colours on purpose: 16 colours get 9 and 200 get 101, so the
            // entries after those must decode as opaque.
            for (size_t i = 0; i < n / 2 + 1; ++i) f.paletteAlpha.push_back(static_cast<png_byte>(i * 53));
        }
    }
    for (uint32_t y = 0; y < f.height; ++y) {
        for (uint32_t x = 0; x < f.width; ++x) {
            for (int c = 0; c < channels; ++c) {
                // Pixel (2, 0) keeps its own sample, since (2 + 0) % 4 is 2, and it is already
                // stored when (3, 0), the first pixel to copy it, is reached. Columns 0 and 1 are
                // left out of the copying to keep their extremes.
                unsigned v = Sample(x, y, c, depth);
                // Matters only at depth 8, where samples reach 255 but the palette has 200
                // entries: 255 becomes 55. Smaller depths have a full palette and are left
                // unchanged.
                if (colour == PNG_COLOR_TYPE_PALETTE) v %= static_cast<unsigned>(f.palette.size());
                // Every fourth pixel has the colour of pixel (2, 0): the transparent one.
                if ((x + y) % 4 == 3 && x > 1) v = f.samples[2 * channels + c];
                f.samples.push_back(v);
            }
        }
    }
    if (bTrns && colour != PNG_COLOR_TYPE_PALETTE) {
        f.bTransparentColour = true;
        // Taken only after the loops, because push_back may move the vector's storage and leave an
        // earlier pointer dangling.
        const unsigned* px = &f.samples[2 * channels];
        // libpng reads `gray` for a grey picture and the three colour fields for an RGB one, so
        // filling both from the first sample serves either type.
        f.transparent.gray = static_cast<png_uint_16>(px[0]);
        f.transparent.red = static_cast<png_uint_16>(px[0]);
        f.transparent.green = static_cast<png_uint_16>(channels == 3 ? px[1] : 0);
        f.transparent.blue = static_cast<png_uint_16>(channels == 3 ? px[2] : 0);
    }
    pExpected->clear();
    for (size_t i = 0; i < f.samples.size(); i += channels) {
        const unsigned* s = &f.samples[i];
        unsigned r, g, b, a = 255;
        switch (colour) {
        case PNG_COLOR_TYPE_PALETTE:
            r = f.palette[s[0]].red, g = f.palette[s[0]].green, b = f.palette[s[0]].blue;
            // An index past the end of the tRNS alphas keeps the 255 set above, as the PNG format
            // asks.
            if (s[0] < f.paletteAlpha.size()) a = f.paletteAlpha[s[0]];
            break;
        case PNG_COLOR_TYPE_GRAY:
            r = g = b = To8(s[0], depth);
            // Compares the sample at its full depth, before To8. Several 16-bit greys share one
            // 8-bit value, and only the exact one is transparent.
            if (f.bTransparentColour && s[0] == f.transparent.gray) a = 0;
            break;
        case PNG_COLOR_TYPE_GRAY_ALPHA:
            r = g = b = To8(s[0], depth);
            a = To8(s[1], depth);
            break;
        default:
            r = To8(s[0], depth), g = To8(s[1], depth), b = To8(s[2], depth);
            if (channels == 4) a = To8(s[3], depth);
            // All three channels have to match; a pixel that shares only one or two of them with
            // the transparent colour stays opaque.
            if (f.bTransparentColour && s[0] == f.transparent.red && s[1] == f.transparent.green &&
                s[2] == f.transparent.blue) {
                a = 0;
            }
        }
        pExpected->insert(pExpected->end(), {static_cast<unsigned char>(r), static_cast<unsigned char>(g),
                                             static_cast<unsigned char>(b), static_cast<unsigned char>(a)});
    }
    return f;
}

// Runs our encoder over packed 8-bit RGB rows, handed over `band` rows at a time. A failed encode
// is recorded as a test failure, yet the bytes written so far are still returned.
Bytes EncodeOurs(uint32_t width, uint32_t height, const Bytes& rgb, uint32_t band = 5) {
    VectorSink sink;
    std::unique_ptr<PictureEncoder> encoder = MakePngEncoder(sink);
    std::string why;
    EXPECT_TRUE(EncodeAll(*encoder, width, height, rgb, band, &why)) << why;
    return sink.bytes;
}

// ----- chunk surgery

// The offset of the first chunk of that type (its length field), or 0.
size_t FindChunk(const Bytes& png, const char* type) {
    // Chunks begin after the 8-byte signature. Requiring 12 more bytes, the size of a chunk
    // without data, keeps the reads of the length and type inside the buffer, and no chunk can
    // start at 0, which leaves 0 free to mean not found.
    for (size_t at = 8; at + 12 <= png.size();) {
        const size_t length = (size_t(png[at]) << 24) | (size_t(png[at + 1]) << 16) | (size_t(png[at + 2]) << 8) |
                              png[at + 3];
        if (std::memcmp(&png[at + 4], type, 4) == 0) return at;
        // The 12 covers length, type and CRC around the data: from IHDR at 8, with 13 bytes of
        // data, the next chunk is at 8 + 13 + 12 = 33.
        at += length + 12;
    }
    return 0;
}

// `at` must be the start of a chunk inside the buffer, such as a non-zero result of FindChunk; it
// isn't checked.
size_t ChunkLength(const Bytes& png, size_t at) {
    return (size_t(png[at]) << 24) | (size_t(png[at + 1]) << 16) | (size_t(png[at + 2]) << 8) | png[at + 3];
}

// Writes the CRC of the chunk at `at` as its data now are.
void FixCrc(Bytes* png, size_t at) {
    // The length comes from the chunk itself, so a test that changes the length field or inserts
    // data has to do both before calling this.
    const size_t length = ChunkLength(*png, at);
    // A PNG CRC covers the type and the data but not the length field, hence the start at `at` + 4
    // and the 4 extra bytes.
    const uLong crc = crc32(0, png->data() + at + 4, static_cast<uInt>(length + 4));
    for (int i = 0; i < 4; ++i) (*png)[at + 8 + length + i] = static_cast<unsigned char>(crc >> (24 - 8 * i));
}

void SetSize(Bytes* png, uint32_t width, uint32_t height) {
    // IHDR's data start at 16, after the signature, length and type: width in bytes 16 to 19,
    // height in 20 to 23, high byte first.
    for (int i = 0; i < 4; ++i) {
        (*png)[16 + i] = static_cast<unsigned char>(width >> (24 - 8 * i));
        (*png)[20 + i] = static_cast<unsigned char>(height >> (24 - 8 * i));
    }
    // Without a matching CRC the decoder would report a damaged IHDR before it came to judge the
    // size.
    FixCrc(png, 8);
}

// ----- decoding

TEST(PngDecoder, EveryColourTypeAndDepthGivesExactRgba) {
    // Each depth that PNG allows for a colour type appears at least once; those below 8 bits exist
    // only for grey and palette pictures.
    struct Case {
        const char* name;
        int colour, depth;
        bool bTrns;
    } cases[] = {
        {"grey1", PNG_COLOR_TYPE_GRAY, 1, false},
        {"grey2", PNG_COLOR_TYPE_GRAY, 2, false},
        {"grey4", PNG_COLOR_TYPE_GRAY, 4, false},
        {"grey8", PNG_COLOR_TYPE_GRAY, 8, false},
        {"grey16", PNG_COLOR_TYPE_GRAY, 16, false},
        {"grey2 tRNS", PNG_COLOR_TYPE_GRAY, 2, true},
        {"grey8 tRNS", PNG_COLOR_TYPE_GRAY, 8, true},
        {"grey16 tRNS", PNG_COLOR_TYPE_GRAY, 16, true},
        {"rgb8", PNG_COLOR_TYPE_RGB, 8, false},
        {"rgb16", PNG_COLOR_TYPE_RGB, 16, false},
        {"rgb8 tRNS", PNG_COLOR_TYPE_RGB, 8, true},
        {"rgb16 tRNS", PNG_COLOR_TYPE_RGB, 16, true},
        {"palette1", PNG_COLOR_TYPE_PALETTE, 1, false},
        {"palette2", PNG_COLOR_TYPE_PALETTE, 2, false},
        {"palette4 tRNS", PNG_COLOR_TYPE_PALETTE, 4, true},
        {"palette8", PNG_COLOR_TYPE_PALETTE, 8, false},
        {"palette8 tRNS", PNG_COLOR_TYPE_PALETTE, 8, true},
        {"grey+alpha8", PNG_COLOR_TYPE_GRAY_ALPHA, 8, false},
        {"grey+alpha16", PNG_COLOR_TYPE_GRAY_ALPHA, 16, false},
        {"rgba8", PNG_COLOR_TYPE_RGB_ALPHA, 8, false},
        {"rgba16", PNG_COLOR_TYPE_RGB_ALPHA, 16, false},
    };
    for (const Case& c : cases) {
        for (bool bInterlaced : {false, true}) {
            Bytes expected;
            const PngFixture f = MakeFixture(c.colour, c.depth, c.bTrns, bInterlaced, &expected);
            const Bytes file = WriteWithLibpng(f);
            // A tRNS chunk counts as alpha even when the colour type has no alpha channel.
            const bool bAlpha = c.bTrns || (c.colour & PNG_COLOR_MASK_ALPHA);
            // One row at a time, the whole picture at once, and bands of 4, which don't divide 11
            // rows and so end in a band of 3. The pixels must not depend on the choice.
            for (uint32_t band : {1u, 4u, f.height}) {
                SCOPED_TRACE(std::string(c.name) + (bInterlaced ? " interlaced" : "") + ", bands of " +
                             std::to_string(band));
                const Decoded d = DecodeAll(MakePngDecoder, file, band);
                ASSERT_TRUE(d.ok) << d.why;
                EXPECT_EQ(d.info.width, f.width);
                EXPECT_EQ(d.info.height, f.height);
                EXPECT_EQ(d.info.bAlpha, bAlpha);
                EXPECT_EQ(d.rgba, expected);
            }
        }
    }
}

// Every 16-bit value, in grey and in each channel of RGB: round(v * 255 / 65535).
TEST(PngDecoder, SixteenBitSamplesRoundToTheNearest) {
    for (int colour : {PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_RGB}) {
        PngFixture f;
        f.colour = colour;
        f.depth = 16;
        // 256 x 256 is 65536 pixels, one for each 16-bit value.
        f.width = 256;
        f.height = 256;
        for (unsigned v = 0; v < 65536; ++v) {
            if (colour == PNG_COLOR_TYPE_GRAY) {
                f.samples.push_back(v);
            } else {
                // Each channel takes on all 65536 values in its own order: 7919 is odd, so
                // multiplying by it modulo 65536 only permutes them. A swapped channel would
                // therefore show as well.
                f.samples.insert(f.samples.end(), {v, 65535 - v, (v * 7919) & 0xffff});
            }
        }
        const Decoded d = DecodeAll(MakePngDecoder, WriteWithLibpng(f), 16);
        ASSERT_TRUE(d.ok) << d.why;
        const int channels = Channels(colour);
        for (unsigned v = 0; v < 65536; ++v) {
            for (int c = 0; c < 3; ++c) {
                // A grey pixel has one sample, and all three output channels are compared with it.
                const unsigned s = f.samples[v * channels + (channels == 1 ? 0 : c)];
                // ASSERT stops at the first wrong sample, where EXPECT could print up to 196608
                // failures.
                ASSERT_EQ(d.rgba[v * 4 + c], std::lround(s * 255.0 / 65535.0)) << "sample " << s;
            }
        }
    }
}

// Files ImageMagick writes, among them the 16-bit RGBA PNG that the tool once
// refused: made from an 8-bit RGBA picture, so every sample is v * 257 and
// must decode to v again.
TEST(PngDecoder, ReadsWhatImageMagickWrites) {
    if (!HaveConvert()) GTEST_SKIP() << "ImageMagick's convert is not installed";
    PngFixture f;
    f.colour = PNG_COLOR_TYPE_RGB_ALPHA;
    f.width = 21;
    f.height = 9;
    for (uint32_t y = 0; y < f.height; ++y) {
        for (uint32_t x = 0; x < f.width; ++x) {
            for (int c = 0; c < 4; ++c) f.samples.push_back(Sample(x, y, c, 8));
        }
    }
    const std::string in = ScratchFile("in.png");
    ASSERT_TRUE(WriteFile(in, WriteWithLibpng(f)));
    // The samples are already 8-bit RGBA in output order, so they serve as the expected pixels as
    // they stand.
    const Bytes expected(f.samples.begin(), f.samples.end());
    struct Case {
        const char* args;
        int depth, colour;
        bool bInterlaced;
    } cases[] = {
        {"-depth 16 PNG64:", 16, PNG_COLOR_TYPE_RGB_ALPHA, false},
        {"-depth 16 -interlace PNG PNG64:", 16, PNG_COLOR_TYPE_RGB_ALPHA, true},
        {"PNG32:", 8, PNG_COLOR_TYPE_RGB_ALPHA, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const std::string out = ScratchFile("out.png");
        // The arguments end in a format prefix such as PNG64:, which must touch the file name, so
        // no space goes between them.
        ASSERT_TRUE(Convert(in + " " + c.args + out));
        const Bytes file = ReadFile(out);
        // Guards the header bytes read below, the furthest at offset 28.
        ASSERT_GT(file.size(), 29u);
        EXPECT_EQ(file[24], c.depth);    // IHDR's bit depth, colour type, interlace
        EXPECT_EQ(file[25], c.colour);
        EXPECT_EQ(file[28], c.bInterlaced ? 1 : 0);
        const Decoded d = DecodeAll(MakePngDecoder, file, 4);
        ASSERT_TRUE(d.ok) << d.why;
        EXPECT_TRUE(d.info.bAlpha);
        EXPECT_EQ(d.rgba, expected);
    }
}

// Each prefix of a file fails as "truncated"; rows delivered before the end
// are the file's own, and two runs leave the same bytes.
TEST(PngDecoder, EveryTruncationFailsAndDeliversOnlyRealRows) {
    Bytes ignored;
    // Interlaced, with PLTE, tRNS and tEXt chunks, so that the cuts fall inside many kinds of
    // chunk and between Adam7 passes.
    PngFixture palette = MakeFixture(PNG_COLOR_TYPE_PALETTE, 4, true, true, &ignored);
    palette.bText = true;
    const Bytes files[] = {EncodeOurs(16, 9, PhotoLike(16, 9, 30)), WriteWithLibpng(palette)};
    for (const Bytes& file : files) {
        const Decoded whole = DecodeAll(MakePngDecoder, file, 2);
        ASSERT_TRUE(whole.ok) << whole.why;
        const size_t stride = static_cast<size_t>(whole.info.width) * 4;
        // Runs from the empty file to one that lacks only its last byte; even that one must fail.
        for (size_t n = 0; n < file.size(); ++n) {
            const Bytes prefix(file.begin(), file.begin() + n);
            const Decoded d = DecodeAll(MakePngDecoder, prefix, 2);
            ASSERT_FALSE(d.ok) << "a prefix of " << n << " of " << file.size() << " bytes decoded";
            // Decoding the same prefix twice can expose output that depends on memory never
            // written.
            ASSERT_EQ(DecodeAll(MakePngDecoder, prefix, 2).rgba, d.rgba) << "two runs differ at " << n << " bytes";
            ASSERT_EQ(d.why, "truncated") << n << " bytes";
            // Only the d.rows rows reported as delivered are compared with the whole picture.
            ASSERT_TRUE(std::equal(d.rgba.begin(), d.rgba.begin() + d.rows * stride, whole.rgba.begin()))
                << n << " bytes";
        }
    }
}

TEST(PngDecoder, DamagedDataFailsWithTheReason) {
    Bytes ignored;
    PngFixture withText = MakeFixture(PNG_COLOR_TYPE_RGB, 8, false, false, &ignored);
    withText.bText = true;
    const Bytes good = WriteWithLibpng(withText);
    ASSERT_TRUE(DecodeAll(MakePngDecoder, good, 3).ok);
    const size_t idat = FindChunk(good, "IDAT");
    const size_t text = FindChunk(good, "tEXt");
    ASSERT_NE(idat, 0u);
    ASSERT_NE(text, 0u);
    // idatData is the first byte after the length and type, idatEnd the first byte of the CRC. The
    // Adler-32 case counts on the zlib stream ending in this first IDAT, which holds for so small
    // a picture.
    const size_t idatData = idat + 8, idatEnd = idat + 8 + ChunkLength(good, idat);

    // A palette picture of 100 colours with one pixel of index 100.
    PngFixture badIndex = MakeFixture(PNG_COLOR_TYPE_PALETTE, 8, false, false, &ignored);
    // The samples were made for 200 colours, so they are reduced to 0 to 99 before one pixel, (5,
    // 3), gets 100, the first index past the end.
    badIndex.palette.resize(100);
    for (unsigned& v : badIndex.samples) v %= 100;
    badIndex.samples[3 * badIndex.width + 5] = 100;
    // A tRNS chunk of 5 alphas for 4 colours: without it, alpha would be lost.
    PngFixture fourColours = MakeFixture(PNG_COLOR_TYPE_PALETTE, 2, true, false, &ignored);
    Bytes longTrns = WriteWithLibpng(fourColours);
    const size_t trns = FindChunk(longTrns, "tRNS");
    ASSERT_NE(trns, 0u);
    // MakeFixture gives 4 / 2 + 1 = 3 alphas for 4 colours; the edits below rely on that number.
    ASSERT_EQ(ChunkLength(longTrns, trns), 3u);
    // The low byte of the length field. Length, data and CRC are changed in this order because
    // FixCrc reads the new length and covers the new data.
    longTrns[trns + 3] = 5;
    longTrns.insert(longTrns.begin() + trns + 8 + 3, {7, 7});
    FixCrc(&longTrns, trns);
    struct Case {
        const char* name;
        Bytes file;
        // For the IHDR CRC, 8 + 8 + 13 + 3 = 32 passes the signature, the length and type, 13
        // bytes of data and three CRC bytes, and so lands on the last CRC byte.
        size_t at;       // the byte changed
        // XOR with 0 leaves the file as it is, for cases already damaged when built. For the bit
        // depth, 8 ^ (8 ^ 3) turns the stored 8 into 3.
        unsigned char xorWith;
        size_t fixCrcOf; // a chunk whose CRC is made right again (0: none)
        // Null when the exact message is left open; then only its beginning is checked.
        const char* why;
    } cases[] = {
        {"signature", good, 1, 0x01, 0, "damaged image data (Not a PNG file)"},
        {"IHDR CRC", good, 8 + 8 + 13 + 3, 0x01, 0, "damaged image data (IHDR: CRC error)"},
        {"IDAT CRC", good, idatEnd + 3, 0x80, 0, "damaged image data (IDAT: CRC error)"},
        {"tEXt CRC (ancillary)", good, text + 8 + ChunkLength(good, text), 0x01, 0,
         "damaged image data (tEXt: CRC error)"},
        {"zlib header", good, idatData, 0x01, idat, "damaged image data (IDAT: incorrect header check)"},
        {"Adler-32", good, idatEnd - 1, 0x01, idat, "damaged image data (IDAT: incorrect data check)"},
        {"bit depth 3", good, 8 + 8 + 8, 8 ^ 3, 8, nullptr},
        {"deflate data", good, (idatData + idatEnd) / 2, 0xff, idat, nullptr},
        {"tRNS longer than the palette", longTrns, 0, 0, 0, "damaged image data (tRNS: invalid)"},
        {"palette index past the palette", WriteWithLibpng(badIndex), 0, 0, 0,
         "damaged image data (palette index 100 of a palette of 100 colours)"},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.file[c.at] ^= c.xorWith;
        // With the CRC put right, the damage gets past the CRC check and has to be found by
        // inflate or by the check of the header's values.
        if (c.fixCrcOf) FixCrc(&c.file, c.fixCrcOf);
        const Decoded d = DecodeAll(MakePngDecoder, c.file, 3);
        EXPECT_FALSE(d.ok);
        if (c.why) {
            EXPECT_EQ(d.why, c.why);
        } else {
            // rfind from position 0 can match only at the start, so this tests for a prefix.
            EXPECT_EQ(d.why.rfind("damaged image data (", 0), 0u) << d.why;
        }
    }
}

// The limit is checked at ReadInfo, from the header alone; a header claiming
// more than deflate can pack into the file is truncated there too.
TEST(PngDecoder, PixelLimitAndImpossibleSizesAreRefusedFromTheHeader) {
    // 20 x 10 is 200 pixels, so a limit of 199 refuses it, 200 accepts it, and 0 stands for no
    // limit.
    const Bytes small = EncodeOurs(20, 10, PhotoLike(20, 10, 10));
    Bytes huge = small;
    // 10^10 pixels don't fit in 32 bits, so a product that wrapped would be compared with the
    // limit wrongly.
    SetSize(&huge, 100000, 100000);
    Bytes atLimit = small;   // 2^28 pixels: within the default limit
    // Even at 1 bit a pixel this needs 32 MiB of rows, and deflate, at about 1032 to 1 at best,
    // can't bring that below some 32 KB, far more than this file has.
    SetSize(&atLimit, 16384, 16384);
    struct Case {
        const Bytes* file;
        unsigned long long limit;
        bool bInfo;
        const char* why;
    } cases[] = {
        {&small, 199, false, "image too large (20 x 10; the limit is 199 pixels, see --max-pixels)"},
        {&small, 200, true, ""},
        {&small, 0, true, ""},
        {&huge, 1ull << 28, false, "image too large (100000 x 100000; the limit is 268435456 pixels, see --max-pixels)"},
        {&huge, 0, false, "truncated"},
        {&atLimit, 1ull << 28, false, "truncated"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("limit " + std::to_string(c.limit) + ", " + std::to_string(c.file->size()) + " bytes");
        PixelLimitScope limit(c.limit);
        MemorySource source(c.file->data(), c.file->size());
        std::unique_ptr<PictureDecoder> decoder = MakePngDecoder(source);
        PictureInfo info;
        std::string why;
        EXPECT_EQ(decoder->ReadInfo(&info, &why), c.bInfo);
        EXPECT_EQ(why, c.why);
    }
}

TEST(PngDecoder, CallsOutOfOrderFail) {
    Bytes ignored;
    ExpectCallOrderChecked(MakePngDecoder, EncodeOurs(4, 3, PhotoLike(4, 3, 0)));
    // Interlaced, so the order of calls is also checked where the rows are spread over several
    // passes.
    ExpectCallOrderChecked(MakePngDecoder, WriteWithLibpng(MakeFixture(PNG_COLOR_TYPE_RGB, 8, false, true, &ignored)));
}

// ----- encoding

// Our files decode to the same pixels through our decoder and ImageMagick's.
TEST(PngEncoder, RoundTripsExactly) {
    struct Case {
        const char* name;
        // 23 rows in bands of 7 end with a band of 2, so a short last band is covered too.
        uint32_t width, height, band;
        Bytes rgb;
    } cases[] = {
        {"photo-like, one row at a time", 37, 23, 1, PhotoLike(37, 23, 40)},
        {"photo-like, bands of 7", 37, 23, 7, PhotoLike(37, 23, 40)},
        {"flat, in one band", 64, 40, 40, Bytes(64 * 40 * 3, 77)},
        {"one pixel", 1, 1, 1, Bytes{1, 2, 3}},
    };
    const bool bConvert = HaveConvert();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes file = EncodeOurs(c.width, c.height, c.rgb, c.band);
        const Decoded d = DecodeAll(MakePngDecoder, file, 3);
        ASSERT_TRUE(d.ok) << d.why;
        EXPECT_EQ(d.info.width, c.width);
        EXPECT_EQ(d.info.height, c.height);
        EXPECT_FALSE(d.info.bAlpha);
        EXPECT_EQ(d.rgba, WithOpaqueAlpha(c.rgb));
        if (bConvert) {
            const std::string png = ScratchFile("ours.png"), raw = ScratchFile("ours.rgb");
            ASSERT_TRUE(WriteFile(png, file));
            // The rgb: output is bare 3-byte pixels without a header, so it can be compared
            // directly with the encoder's input.
            ASSERT_TRUE(Convert(png + " -depth 8 rgb:" + raw));
            EXPECT_EQ(ReadFile(raw), c.rgb);
        }
    }
}

// n colours over a picture of w x h: in runs of `run` pixels, or scattered
// when run is 0.
Bytes Colours(uint32_t w, uint32_t h, uint32_t n, uint32_t run) {
    Bytes rgb;
    for (uint32_t i = 0; i < w * h; ++i) {
        // With runs of 50 and 2 colours, pixels 0 to 49 get colour 0, 50 to 99 colour 1, and 100
        // starts again at 0. Scattering drops the low 8 bits of the product, which vary least.
        const uint32_t c = (run ? i / run : (i * 2654435761u) >> 8) % n;
        // The colours stay distinct up to the 257 used here: c = 256 wraps to the same red and
        // blue as c = 0, but its green is 32 instead of 0.
        rgb.insert(rgb.end(), {static_cast<unsigned char>(c * 7), static_cast<unsigned char>(c >> 3),
                               static_cast<unsigned char>(255 - c)});
    }
    return rgb;
}

// At most 256 colours: a palette of exactly those colours at the fewest bits
// that hold them, when it is the smaller file; the same pixels either way.
TEST(PngEncoder, FewColoursGiveAPalette) {
    struct Case {
        const char* name;
        uint32_t width, height;
        Bytes rgb;
        int colourType;
        // 0 means that the file is RGB and must have no PLTE chunk.
        size_t colours;   // PLTE entries
        // Palette depths are 1, 2, 4 or 8 only: 6 colours would fit in 3 bits but take 4, and 17
        // are one too many for 4 bits and take 8.
        int depth;
    } cases[] = {
        {"one colour", 30, 20, Bytes(30 * 20 * 3, 9), PNG_COLOR_TYPE_PALETTE, 1, 1},
        {"2 colours", 64, 48, Colours(64, 48, 2, 50), PNG_COLOR_TYPE_PALETTE, 2, 1},
        {"3 colours", 64, 48, Colours(64, 48, 3, 50), PNG_COLOR_TYPE_PALETTE, 3, 2},
        {"6 colours in runs", 64, 48, Colours(64, 48, 6, 50), PNG_COLOR_TYPE_PALETTE, 6, 4},
        {"17 colours", 64, 48, Colours(64, 48, 17, 50), PNG_COLOR_TYPE_PALETTE, 17, 8},
        {"256 colours", 128, 96, Colours(128, 96, 256, 0), PNG_COLOR_TYPE_PALETTE, 256, 8},
        // Where the RGB file is the smaller: its colours repeat every 768 pixels.
        {"256 colours in runs", 64, 48, Colours(64, 48, 256, 3), PNG_COLOR_TYPE_RGB, 0, 8},
        {"257 colours", 128, 96, Colours(128, 96, 257, 0), PNG_COLOR_TYPE_RGB, 0, 8},
        {"the 257th colour in the last row", 128, 96,
         [] {
             // Flips the top bit of the last pixel's green. Greens from Colours are at most 255 >>
             // 3 = 31 here, so the result is a new colour, and it arrives only with the final
             // pixel.
             Bytes rgb = Colours(128, 96, 256, 0);
             rgb[rgb.size() - 2] ^= 0x80;
             return rgb;
         }(),
         PNG_COLOR_TYPE_RGB, 0, 8},
        {"photo-like", 37, 23, PhotoLike(37, 23, 40), PNG_COLOR_TYPE_RGB, 0, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The choice between palette and RGB must come out the same however the rows are divided.
        for (uint32_t band : {1u, 5u, c.height}) {
            const Bytes file = EncodeOurs(c.width, c.height, c.rgb, band);
            // The signature and IHDR take 33 bytes and any further chunk at least 12, so the
            // header bytes read next exist.
            ASSERT_GT(file.size(), 33u + 12u);
            EXPECT_EQ(file[24], c.depth);
            EXPECT_EQ(file[25], c.colourType);
            const size_t plte = FindChunk(file, "PLTE");
            EXPECT_EQ(plte != 0, c.colours != 0);
            if (plte) {
                EXPECT_EQ(ChunkLength(file, plte), 3 * c.colours);
            }
            const Decoded d = DecodeAll(MakePngDecoder, file, 7);
            ASSERT_TRUE(d.ok) << d.why;
            EXPECT_FALSE(d.info.bAlpha);
            EXPECT_EQ(d.rgba, WithOpaqueAlpha(c.rgb));
        }
    }
}

// An RGB picture's bytes reach the sink while its rows come; a picture that
// may still have a palette is held until Finish.
TEST(PngEncoder, RgbStreamsAndAPaletteWaitsForTheEnd) {
    const uint32_t w = 600, h = 400;
    struct Case {
        const char* name;
        Bytes rgb;
        bool bStreams;
    } cases[] = {
        {"photo-like", PhotoLike(w, h, 60), true},
        {"6 colours", Colours(w, h, 6, 1000), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VectorSink sink;
        std::unique_ptr<PictureEncoder> encoder = MakePngEncoder(sink);
        std::string why;
        ASSERT_TRUE(encoder->Begin(w, h, &why)) << why;
        // Hands over all 400 rows in 8 bands but doesn't call Finish, so the checks below see only
        // what was written while rows came in.
        for (uint32_t y = 0; y < h; y += 50) ASSERT_TRUE(encoder->WriteRows(&c.rgb[size_t(y) * w * 3], 50, &why)) << why;
        if (c.bStreams) {
            EXPECT_GT(sink.bytes.size(), size_t(1) << 16);
        } else {
            // Not even the signature may be out yet, as the colour type that follows it in IHDR is
            // still undecided.
            EXPECT_TRUE(sink.bytes.empty());
        }
        ASSERT_TRUE(encoder->Finish(&why)) << why;
        const Decoded d = DecodeAll(MakePngDecoder, sink.bytes, 64);
        ASSERT_TRUE(d.ok) << d.why;
        EXPECT_EQ(d.rgba, WithOpaqueAlpha(c.rgb));
    }
}

TEST(PngEncoder, BeginChecksTheFormatsLimits) {
    struct Case {
        // 2147483647 is 2^31 - 1, the largest side PNG allows. Only Begin is called, so no rows of
        // such a size are needed.
        uint32_t width, height;
        const char* why;   // "" when Begin succeeds
    } cases[] = {
        {2147483647u, 1, ""},
        {1, 2147483647u, ""},
        {2147483648u, 1, "too large for a PNG file (2147483648 x 1; at most 2147483647 x 2147483647)"},
        {1, 4294967295u, "too large for a PNG file (1 x 4294967295; at most 2147483647 x 2147483647)"},
        {0, 5, "too small for a PNG file (0 x 5)"},
        {5, 0, "too small for a PNG file (5 x 0)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        VectorSink sink;
        std::unique_ptr<PictureEncoder> encoder = MakePngEncoder(sink);
        std::string why;
        // An empty message marks a case that must succeed, so its first character gives the
        // expected result.
        EXPECT_EQ(encoder->Begin(c.width, c.height, &why), *c.why == 0);
        EXPECT_EQ(why, c.why);
        if (*c.why) {
            // A refused size must leave no partial file behind.
            EXPECT_TRUE(sink.bytes.empty());
        }
    }
}

// A sink that fails at any point fails the encoder there, for good.
TEST(PngEncoder, AFailingSinkFailsTheEncode) {
    const Bytes rgb = PhotoLike(40, 30, 20);
    const size_t full = EncodeOurs(40, 30, rgb).size();
    // The failure falls on the first byte, right after the signature, 7 bytes into the chunk after
    // IHDR (33 + 7 = 40), halfway, and on the very last byte.
    for (size_t limit : {size_t(0), size_t(8), size_t(40), full / 2, full - 1}) {
        SCOPED_TRACE("the sink takes " + std::to_string(limit) + " of " + std::to_string(full) + " bytes");
        VectorSink sink(limit);
        std::unique_ptr<PictureEncoder> encoder = MakePngEncoder(sink);
        std::string why;
        EXPECT_FALSE(EncodeAll(*encoder, 40, 30, rgb, 6, &why));
        EXPECT_EQ(why, "write failed");
        // Cleared so that the second message must come from Finish itself and not be left over
        // from the encode.
        why.clear();
        EXPECT_FALSE(encoder->Finish(&why));
        EXPECT_EQ(why, "write failed");
    }
}

TEST(PngEncoder, RowsMustMatchTheHeight) {
    const Bytes rgb = PhotoLike(4, 3, 0);
    VectorSink sink;
    std::unique_ptr<PictureEncoder> encoder = MakePngEncoder(sink);
    std::string why;
    ASSERT_TRUE(encoder->Begin(4, 3, &why)) << why;
    ASSERT_TRUE(encoder->WriteRows(rgb.data(), 2, &why)) << why;
    // Only 2 of the 3 rows were written.
    EXPECT_FALSE(encoder->Finish(&why));
    EXPECT_EQ(why, "Finish before the last row");

    // A fresh encoder, because the first one has already been through a failed Finish.
    VectorSink other;
    std::unique_ptr<PictureEncoder> second = MakePngEncoder(other);
    ASSERT_TRUE(second->Begin(4, 3, &why)) << why;
    // The buffer holds only 3 rows of pixels, so the count has to be refused before the fourth row
    // is read.
    EXPECT_FALSE(second->WriteRows(rgb.data(), 4, &why));
    EXPECT_EQ(why, "more rows than the picture has");
}

}  // namespace
