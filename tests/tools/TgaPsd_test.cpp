// imagetool's TGA and PSD readers (stb's decoders behind checks of the file)
// and its TGA writer: pictures read as written, every truncation refused
// (never zero-padded rows), headers claiming more than the file holds
// refused before decoding, and the writer's limits checked at Begin.
#include "formats/Formats.h"

#include <Image.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

struct Decoded {
    bool bInfo = false, bRows = false, bAlpha = false;
    std::string why;
    uint32_t width = 0, height = 0;
    Bytes rgba;
};

Decoded Decode(std::unique_ptr<PictureDecoder> (*make)(ByteSource&), const Bytes& file, uint32_t band = 1) {
    MemorySource source(file.data(), file.size());
    std::unique_ptr<PictureDecoder> decoder = make(source);
    Decoded d;
    PictureInfo info;
    if (!(d.bInfo = decoder->ReadInfo(&info, &d.why))) return d;
    d.width = info.width, d.height = info.height, d.bAlpha = info.bAlpha;
    for (uint32_t y = 0; y < info.height; y += band) {
        const uint32_t rows = std::min(band, info.height - y);
        Bytes part(size_t(info.width) * 4 * rows);
        if (!decoder->ReadRows(part.data(), rows, &d.why)) return d;
        d.rgba.insert(d.rgba.end(), part.begin(), part.end());
    }
    d.bRows = true;
    return d;
}

// A w x h picture, r, g, b, a top row first, with runs (for RLE: the first
// three pixels of each row alike) and no two rows alike.
Bytes Picture(uint32_t w, uint32_t h, bool bAlpha) {
    Bytes rgba;
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            const bool bRun = x < 3;
            rgba.insert(rgba.end(), {static_cast<unsigned char>(bRun ? 10 : 20 * x + y),
                                     static_cast<unsigned char>(y * 30),
                                     static_cast<unsigned char>(bRun ? 200 : 200 - x),
                                     static_cast<unsigned char>(!bAlpha ? 255 : bRun ? 99 : 255 - 9 * x)});
        }
    return rgba;
}

void Le16(Bytes& b, unsigned v) {
    b.insert(b.end(), {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8)});
}

// A true-colour TGA of rgba (24 or 32 bits), top row first, raw or with
// run-length packets (a run for repeated pixels, literals otherwise).
Bytes Tga(const Bytes& rgba, uint32_t w, uint32_t h, unsigned bits, bool bRle) {
    Bytes f = {3, 0, static_cast<unsigned char>(bRle ? 10 : 2), 0, 0, 0, 0, 0, 0, 0, 0, 0};
    Le16(f, w);
    Le16(f, h);
    f.insert(f.end(), {static_cast<unsigned char>(bits), 0x20});
    f.insert(f.end(), {'i', 'd', '!'});
    const size_t n = size_t(w) * h, bpp = bits / 8;
    auto pixel = [&](size_t i) {
        const unsigned char* p = &rgba[4 * i];
        Bytes px = {p[2], p[1], p[0]};
        if (bpp == 4) px.push_back(p[3]);
        return px;
    };
    for (size_t i = 0; i < n;) {
        size_t run = 1;
        while (bRle && i + run < n && run < 128 && pixel(i + run) == pixel(i)) ++run;
        if (!bRle || run == 1) {
            if (bRle) f.push_back(0);    // a literal packet of one pixel
            const Bytes px = pixel(i);
            f.insert(f.end(), px.begin(), px.end());
            ++i;
        } else {
            f.push_back(static_cast<unsigned char>(0x80 | (run - 1)));
            const Bytes px = pixel(i);
            f.insert(f.end(), px.begin(), px.end());
            i += run;
        }
    }
    return f;
}

void Be16(Bytes& b, unsigned v) {
    b.insert(b.end(), {static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)});
}
void Be32(Bytes& b, uint32_t v) {
    Be16(b, v >> 16);
    Be16(b, v & 0xFFFF);
}

struct PsdHeader {
    unsigned version = 1, channels = 3, depth = 8, mode = 3, compression = 0;
    uint32_t width = 0, height = 0;
};

Bytes PsdStart(const PsdHeader& h) {
    Bytes f = {'8', 'B', 'P', 'S'};
    Be16(f, h.version);
    f.insert(f.end(), 6, 0);
    Be16(f, h.channels);
    Be32(f, h.height);
    Be32(f, h.width);
    Be16(f, h.depth);
    Be16(f, h.mode);
    Be32(f, 0);                     // colour-mode data
    Be32(f, 4);                     // image resources
    f.insert(f.end(), {1, 2, 3, 4});
    Be32(f, 0);                     // layers
    Be16(f, h.compression);
    return f;
}

// An RGB(A) PSD of rgba: planes of r, g, b (and a), raw or in PackBits runs
// of each row (runs of repeats, literals otherwise); 16 bits a sample hold
// v * 257, big-endian. Channels past the fourth repeat the first.
Bytes Psd(const Bytes& rgba, uint32_t w, uint32_t h, unsigned channels, bool bRle, unsigned depth = 8) {
    PsdHeader header;
    header.width = w, header.height = h, header.channels = channels, header.compression = bRle;
    header.depth = depth;
    Bytes f = PsdStart(header);
    std::vector<Bytes> rows;
    for (unsigned c = 0; c < channels; ++c)
        for (uint32_t y = 0; y < h; ++y) {
            Bytes row;
            for (uint32_t x = 0; x < w; ++x) {
                const unsigned char v = rgba[4 * (size_t(y) * w + x) + (c < 4 ? c : 0)];
                row.push_back(v);
                if (depth == 16) row.push_back(v);
            }
            if (!bRle) {
                rows.push_back(row);
                continue;
            }
            Bytes packed;
            for (size_t i = 0; i < row.size();) {
                size_t run = 1;
                while (i + run < row.size() && run < 128 && row[i + run] == row[i]) ++run;
                if (run > 1) {
                    packed.insert(packed.end(), {static_cast<unsigned char>(257 - run), row[i]});
                } else {
                    packed.insert(packed.end(), {0, row[i]});
                }
                i += run;
            }
            rows.push_back(packed);
        }
    if (bRle)
        for (const Bytes& r : rows) Be16(f, static_cast<unsigned>(r.size()));
    for (const Bytes& r : rows) f.insert(f.end(), r.begin(), r.end());
    return f;
}

struct Fixture {
    const char* name;
    std::unique_ptr<PictureDecoder> (*make)(ByteSource&);
    Bytes file;
    Bytes rgba;             // what it holds
    bool bAlpha;
};

class StbFormats : public testing::TestWithParam<Fixture> {};

// Every prefix of the file is refused as truncated; the whole file reads as
// written, in bands of any height.
TEST_P(StbFormats, ReadExactlyAndEveryTruncationRefused) {
    const Fixture& c = GetParam();
    for (uint32_t band : {1u, 3u, 100u}) {
        const Decoded d = Decode(c.make, c.file, band);
        ASSERT_TRUE(d.bRows) << d.why;
        EXPECT_EQ(d.width, 7u);
        EXPECT_EQ(d.height, 5u);
        EXPECT_EQ(d.bAlpha, c.bAlpha);
        EXPECT_EQ(d.rgba, c.rgba);
    }
    for (size_t n = 0; n < c.file.size(); ++n) {
        const Bytes cut(c.file.begin(), c.file.begin() + n);
        const Decoded d = Decode(c.make, cut);
        EXPECT_FALSE(d.bRows) << n << " bytes";
        EXPECT_EQ(d.why, "truncated") << n << " bytes";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, StbFormats,
    testing::Values(Fixture{"TgaRaw24", &MakeTgaDecoder, Tga(Picture(7, 5, false), 7, 5, 24, false),
                            Picture(7, 5, false), false},
                    Fixture{"TgaRaw32", &MakeTgaDecoder, Tga(Picture(7, 5, true), 7, 5, 32, false),
                            Picture(7, 5, true), true},
                    Fixture{"TgaRle24", &MakeTgaDecoder, Tga(Picture(7, 5, false), 7, 5, 24, true),
                            Picture(7, 5, false), false},
                    Fixture{"TgaRle32", &MakeTgaDecoder, Tga(Picture(7, 5, true), 7, 5, 32, true),
                            Picture(7, 5, true), true},
                    Fixture{"PsdRaw", &MakePsdDecoder, Psd(Picture(7, 5, false), 7, 5, 3, false),
                            Picture(7, 5, false), false},
                    Fixture{"PsdRle", &MakePsdDecoder, Psd(Picture(7, 5, false), 7, 5, 3, true),
                            Picture(7, 5, false), false},
                    // Opaque alpha: un-matting leaves the colours.
                    Fixture{"PsdRawAlpha", &MakePsdDecoder, Psd(Picture(7, 5, false), 7, 5, 4, false),
                            Picture(7, 5, false), true},
                    Fixture{"PsdRleAlpha", &MakePsdDecoder, Psd(Picture(7, 5, false), 7, 5, 4, true),
                            Picture(7, 5, false), true},
                    Fixture{"PsdRaw16", &MakePsdDecoder, Psd(Picture(7, 5, false), 7, 5, 3, false, 16),
                            Picture(7, 5, false), false},
                    Fixture{"PsdRle16", &MakePsdDecoder, Psd(Picture(7, 5, false), 7, 5, 3, true, 16),
                            Picture(7, 5, false), false},
                    // Planes past the fourth are skipped.
                    Fixture{"PsdRleSixChannels", &MakePsdDecoder, Psd(Picture(7, 5, false), 7, 5, 6, true),
                            Picture(7, 5, false), true}),
    [](const testing::TestParamInfo<Fixture>& info) { return info.param.name; });

struct Refusal {
    const char* name;
    std::unique_ptr<PictureDecoder> (*make)(ByteSource&);
    Bytes file;
    const char* why;
};

class StbRefusals : public testing::TestWithParam<Refusal> {};

// Refused by ReadInfo, before anything is decoded or allocated.
TEST_P(StbRefusals, AtReadInfoWithTheReason) {
    const Refusal& c = GetParam();
    const Decoded d = Decode(c.make, c.file);
    EXPECT_FALSE(d.bInfo);
    EXPECT_EQ(d.why, c.why);
}

Bytes PsdOf(unsigned version, unsigned channels, unsigned depth, unsigned mode, unsigned compression, uint32_t side) {
    PsdHeader h;
    h.version = version, h.channels = channels, h.depth = depth, h.mode = mode, h.compression = compression;
    h.width = h.height = side;
    Bytes f = PsdStart(h);
    f.insert(f.end(), 4096, 0);
    return f;
}

// A header of 40 bytes: 16384 x 16384 pixels and no pixel data.
Bytes PsdHeaderOnly() {
    PsdHeader h;
    h.width = h.height = 16384;
    Bytes f = PsdStart(h);
    f.erase(f.begin() + 34, f.begin() + 38);      // no image resources
    f[33] = 0;
    return f;
}

Bytes TgaOf(unsigned mapType, unsigned type, unsigned mapBits, unsigned bits, unsigned w, unsigned h, size_t data) {
    Bytes f = {0, static_cast<unsigned char>(mapType), static_cast<unsigned char>(type), 0, 0, 4, 0,
               static_cast<unsigned char>(mapBits), 0, 0, 0, 0};
    Le16(f, w);
    Le16(f, h);
    f.insert(f.end(), {static_cast<unsigned char>(bits), 0x20});
    f.insert(f.end(), data, 0);
    return f;
}

INSTANTIATE_TEST_SUITE_P(
    Headers, StbRefusals,
    testing::Values(
        Refusal{"PsdHeaderOnly", &MakePsdDecoder, PsdHeaderOnly(), "truncated"},
        Refusal{"PsdRleOfTooFewRuns", &MakePsdDecoder, PsdOf(1, 3, 8, 3, 1, 1000), "truncated"},
        Refusal{"PsdVersion2", &MakePsdDecoder, PsdOf(2, 3, 8, 3, 0, 4), "unsupported PSD version 2 (1 is read)"},
        Refusal{"PsdIndexed", &MakePsdDecoder, PsdOf(1, 1, 8, 2, 0, 4),
                "unsupported PSD colour mode 2 (RGB, 3, is read)"},
        Refusal{"PsdOneBit", &MakePsdDecoder, PsdOf(1, 3, 1, 3, 0, 4),
                "unsupported PSD depth of 1 bits (8 and 16 are read)"},
        Refusal{"PsdTwoChannels", &MakePsdDecoder, PsdOf(1, 2, 8, 3, 0, 4),
                "unsupported PSD of 2 channels (3 to 56 are read)"},
        Refusal{"PsdZip", &MakePsdDecoder, PsdOf(1, 3, 8, 3, 2, 4),
                "unsupported PSD compression 2 (raw and RLE are read)"},
        Refusal{"PsdEmpty", &MakePsdDecoder, PsdOf(1, 3, 8, 3, 0, 0), "damaged image data (PSD width or height 0)"},
        // Raw: the file holds every pixel; RLE: a packet of a count and a
        // pixel gives 128 at most.
        Refusal{"TgaRawOneByteShort", &MakeTgaDecoder, TgaOf(0, 2, 0, 24, 10, 10, 299), "truncated"},
        Refusal{"TgaRleHeaderOnly", &MakeTgaDecoder, TgaOf(0, 10, 0, 24, 65535, 65535, 0), "truncated"},
        Refusal{"TgaRleTooFewPackets", &MakeTgaDecoder, TgaOf(0, 10, 0, 24, 129, 1, 4), "truncated"},
        Refusal{"TgaMapCut", &MakeTgaDecoder, TgaOf(1, 1, 24, 8, 1, 1, 12), "truncated"},
        Refusal{"TgaDepth", &MakeTgaDecoder, TgaOf(0, 2, 0, 12, 1, 1, 4), "unsupported TGA depth of 12 bits"},
        Refusal{"TgaType", &MakeTgaDecoder, TgaOf(0, 1, 0, 8, 1, 1, 4),
                "unsupported TGA image type 1 with colour-map type 0"},
        Refusal{"TgaEmpty", &MakeTgaDecoder, TgaOf(0, 2, 0, 24, 0, 1, 4),
                "damaged image data (TGA width or height 0)"}),
    [](const testing::TestParamInfo<Refusal>& info) { return info.param.name; });

// Colours with alpha are stored matted onto white: c = (c - (255 - a)) *
// 255 / a, rounded, kept in 0..255.
TEST(PsdAlpha, ColoursAreUnmattedFromWhite) {
    const Bytes rgba = {200, 100, 255, 128, 10, 20, 30, 0, 1, 2, 3, 255, 250, 128, 0, 1};
    const Decoded d = Decode(&MakePsdDecoder, Psd(rgba, 4, 1, 4, false));
    ASSERT_TRUE(d.bRows) << d.why;
    // (200 - 127) * 255 / 128 = 145.43; 100 < 127; (255 - 127) * 255 / 128 = 255.
    // (250 - 254) < 0; a = 1 and c = 128: 0; a = 0 or 255: as stored.
    const Bytes expected = {145, 0, 255, 128, 10, 20, 30, 0, 1, 2, 3, 255, 0, 0, 0, 1};
    EXPECT_EQ(d.rgba, expected);
}

// A run that overruns its row, or a row that ends short, is damaged data.
TEST(PsdRle, RowsOfTheWrongLengthAreDamaged) {
    const Bytes picture = Picture(7, 5, false);
    for (int delta : {-1, +1}) {
        Bytes f = Psd(picture, 7, 5, 3, true);
        // The first row of r: a run of the three 10s, then four literals of
        // one byte each (2 + 8 bytes); its last literal loses or gains a byte.
        const size_t rows = 44 + 5 * 3 * 2, last = rows + 8;
        ASSERT_EQ(f[rows], 254);
        ASSERT_EQ(f[last], 0);
        if (delta < 0) {
            f[rows] = 255;          // the run of 3 becomes 2: the row ends short
        } else {
            f[last] = 1;            // the last literal takes 2 bytes: too long
        }
        const Decoded d = Decode(&MakePsdDecoder, f);
        EXPECT_TRUE(d.bInfo) << d.why;
        EXPECT_FALSE(d.bRows);
        EXPECT_EQ(d.why, "damaged image data (PSD run-length row of the wrong length)") << delta;
    }
}

// Run-length pictures can outnumber their bytes: the pixel limit applies to
// them, not to raw ones, which the file's size bounds.
TEST(StbLimit, RunLengthPicturesAboveTheLimitAreRefused) {
    const unsigned long long saved = CImage::GetMaxDecodedPixels();
    CImage::SetMaxDecodedPixels(34);
    const Bytes picture = Picture(7, 5, false);
    const Decoded tgaRle = Decode(&MakeTgaDecoder, Tga(picture, 7, 5, 24, true));
    const Decoded tgaRaw = Decode(&MakeTgaDecoder, Tga(picture, 7, 5, 24, false));
    const Decoded psdRle = Decode(&MakePsdDecoder, Psd(picture, 7, 5, 3, true));
    const Decoded psdRaw = Decode(&MakePsdDecoder, Psd(picture, 7, 5, 3, false));
    CImage::SetMaxDecodedPixels(35);
    const Decoded tgaAtLimit = Decode(&MakeTgaDecoder, Tga(picture, 7, 5, 24, true));
    CImage::SetMaxDecodedPixels(saved);
    const std::string tooLarge = "image too large (7 x 5; the limit is 34 pixels, see --max-pixels)";
    EXPECT_EQ(tgaRle.why, tooLarge);
    EXPECT_EQ(psdRle.why, tooLarge);
    EXPECT_TRUE(tgaRaw.bRows) << tgaRaw.why;
    EXPECT_TRUE(psdRaw.bRows) << psdRaw.why;
    EXPECT_TRUE(tgaAtLimit.bRows) << tgaAtLimit.why;
}

class MemorySink final : public ByteSink {
public:
    bool Write(const void* p, size_t n) override {
        const unsigned char* b = static_cast<const unsigned char*>(p);
        bytes.insert(bytes.end(), b, b + n);
        return true;
    }
    Bytes bytes;
};

TEST(TgaWrite, ReadsBackAsWritten) {
    const uint32_t w = 7, h = 5;
    const Bytes rgba = Picture(w, h, false);
    Bytes rgb;
    for (size_t i = 0; i < rgba.size(); i += 4) rgb.insert(rgb.end(), {rgba[i], rgba[i + 1], rgba[i + 2]});
    MemorySink sink;
    std::unique_ptr<PictureEncoder> encoder = MakeTgaEncoder(sink);
    std::string why;
    ASSERT_TRUE(encoder->Begin(w, h, &why)) << why;
    ASSERT_TRUE(encoder->WriteRows(rgb.data(), 2, &why)) << why;
    EXPECT_FALSE(encoder->Finish(&why));
    ASSERT_TRUE(encoder->WriteRows(rgb.data() + 2 * w * 3, 3, &why)) << why;
    EXPECT_FALSE(encoder->WriteRows(rgb.data(), 1, &why));
    ASSERT_TRUE(encoder->Finish(&why)) << why;
    EXPECT_EQ(sink.bytes.size(), 18 + rgb.size());
    const Decoded d = Decode(&MakeTgaDecoder, sink.bytes);
    ASSERT_TRUE(d.bRows) << d.why;
    EXPECT_EQ(d.rgba, rgba);
}

// The header's sides are 16-bit: larger pictures are refused before a byte
// is written.
TEST(TgaWrite, SidesOutsideOneTo65535AreRefusedAtBegin) {
    struct Case {
        uint32_t w, h;
        bool ok;
    } cases[] = {{65535, 65535, true}, {1, 1, true}, {65536, 1, false}, {1, 65536, false},
                 {27000, 27000, true}, {40000, 40000, true}, {0, 5, false}, {100000, 100000, false}};
    for (const Case& c : cases) {
        MemorySink sink;
        std::string why;
        const bool ok = MakeTgaEncoder(sink)->Begin(c.w, c.h, &why);
        EXPECT_EQ(ok, c.ok) << c.w << " x " << c.h;
        if (ok) {
            EXPECT_EQ(sink.bytes.size(), 18u);
        } else {
            EXPECT_EQ(why, "a TGA file holds 1 to 65535 pixels a side, not " + std::to_string(c.w) + " x " +
                               std::to_string(c.h));
            EXPECT_TRUE(sink.bytes.empty());
        }
    }
}

}  // namespace
