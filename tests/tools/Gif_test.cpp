// imagetool's GIF decoder on files giflib's encoder writes here: the frame
// on the screen (offset, clipping, local and global tables, the transparent
// index, interlaced rows), the pixel limit, and truncated or damaged files.
#include "Formats.h"

#include "Image.h"

#include <gif_lib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

struct GifLayout {
    int screenW, screenH;
    std::vector<GifColorType> global;   // empty: no global table
    int left, top, w, h;
    bool bInterlace;
    std::vector<GifColorType> local;    // empty: no local table
    int transparent;                    // -1: none
};

int Append(GifFileType* gif, const GifByteType* p, int n) {
    auto* out = static_cast<std::vector<unsigned char>*>(gif->UserData);
    out->insert(out->end(), p, p + n);
    return n;
}

// A colour map of a power-of-two size, padded with white.
ColorMapObject* MapOf(const std::vector<GifColorType>& colours) {
    if (colours.empty()) return nullptr;
    int n = 2;
    while (n < static_cast<int>(colours.size())) n *= 2;
    std::vector<GifColorType> padded(colours);
    padded.resize(static_cast<size_t>(n), GifColorType{255, 255, 255});
    return GifMakeMapObject(n, padded.data());
}

// The GIF file of layout with the frame's indices (w * h, top row first); the
// rows of an interlaced frame go out in pass order, as the format stores them.
std::vector<unsigned char> MakeGif(const GifLayout& layout, const std::vector<GifPixelType>& indices) {
    std::vector<unsigned char> out;
    int error = 0;
    GifFileType* gif = EGifOpen(&out, Append, &error);
    EXPECT_NE(gif, nullptr);
    if (!gif) return out;
    EGifSetGifVersion(gif, true);
    ColorMapObject* global = MapOf(layout.global);
    ColorMapObject* local = MapOf(layout.local);
    EXPECT_EQ(EGifPutScreenDesc(gif, layout.screenW, layout.screenH, 8, 0, global), GIF_OK);
    if (layout.transparent >= 0) {
        GraphicsControlBlock gcb = {DISPOSAL_UNSPECIFIED, false, 0, layout.transparent};
        GifByteType ext[4];
        const size_t n = EGifGCBToExtension(&gcb, ext);
        EXPECT_EQ(EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(n), ext), GIF_OK);
    }
    EXPECT_EQ(EGifPutImageDesc(gif, layout.left, layout.top, layout.w, layout.h, layout.bInterlace, local), GIF_OK);
    std::vector<int> order;
    if (layout.bInterlace) {
        const int start[4] = {0, 4, 2, 1}, step[4] = {8, 8, 4, 2};
        for (int pass = 0; pass < 4; ++pass)
            for (int y = start[pass]; y < layout.h; y += step[pass]) order.push_back(y);
    } else {
        for (int y = 0; y < layout.h; ++y) order.push_back(y);
    }
    for (int y : order) {
        std::vector<GifPixelType> line(indices.begin() + y * layout.w, indices.begin() + (y + 1) * layout.w);
        EXPECT_EQ(EGifPutLine(gif, line.data(), layout.w), GIF_OK);
    }
    EXPECT_EQ(EGifCloseFile(gif, &error), GIF_OK);
    GifFreeMapObject(global);
    GifFreeMapObject(local);
    return out;
}

std::vector<GifPixelType> RandomIndices(const GifLayout& layout, int count, unsigned seed) {
    std::mt19937 random(seed);
    std::vector<GifPixelType> indices(static_cast<size_t>(layout.w * layout.h));
    for (auto& index : indices) index = static_cast<GifPixelType>(random() % static_cast<unsigned>(count));
    return indices;
}

// What the picture must be, worked out pixel by pixel.
std::vector<unsigned char> Expected(const GifLayout& layout, const std::vector<GifPixelType>& indices) {
    const std::vector<GifColorType>& table = layout.local.empty() ? layout.global : layout.local;
    std::vector<unsigned char> rgba(static_cast<size_t>(layout.screenW * layout.screenH * 4), 0);
    for (int y = 0; y < layout.h; ++y) {
        for (int x = 0; x < layout.w; ++x) {
            const int sx = layout.left + x, sy = layout.top + y;
            if (sx >= layout.screenW || sy >= layout.screenH) continue;
            const int index = indices[static_cast<size_t>(y * layout.w + x)];
            if (index == layout.transparent) continue;
            unsigned char* p = &rgba[static_cast<size_t>((sy * layout.screenW + sx) * 4)];
            p[0] = table[static_cast<size_t>(index)].Red;
            p[1] = table[static_cast<size_t>(index)].Green;
            p[2] = table[static_cast<size_t>(index)].Blue;
            p[3] = 255;
        }
    }
    return rgba;
}

struct Decoded {
    bool bOk = false;
    std::string why;
    PictureInfo info;
    std::vector<unsigned char> rgba;
};

// Decodes file in bands of `band` rows.
Decoded Decode(const std::vector<unsigned char>& file, uint32_t band) {
    Decoded d;
    MemorySource source(file.data(), file.size());
    auto decoder = MakeGifDecoder(source);
    if (!decoder->ReadInfo(&d.info, &d.why)) return d;
    d.rgba.assign(static_cast<size_t>(d.info.width) * d.info.height * 4, 0xCD);
    for (uint32_t y = 0; y < d.info.height; y += band) {
        const uint32_t rows = std::min(band, d.info.height - y);
        if (!decoder->ReadRows(&d.rgba[static_cast<size_t>(y) * d.info.width * 4], rows, &d.why)) return d;
    }
    d.bOk = true;
    return d;
}

const std::vector<GifColorType> kGlobal = {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {10, 20, 30}};
const std::vector<GifColorType> kLocal = {{200, 100, 50}, {1, 2, 3}, {90, 80, 70}};

TEST(GifDecoder, TheFrameLandsOnTheScreen) {
    struct Case {
        const char* what;
        GifLayout layout;
        bool bAlpha;
    } cases[] = {
        {"a frame covering the screen", {3, 2, kGlobal, 0, 0, 3, 2, false, {}, -1}, false},
        {"a frame at an offset", {5, 4, kGlobal, 2, 1, 2, 2, false, {}, -1}, true},
        {"a local table over the global one", {4, 3, kGlobal, 0, 0, 4, 3, false, kLocal, -1}, false},
        {"a local table only", {4, 3, {}, 0, 0, 4, 3, false, kLocal, -1}, false},
        {"a transparent index", {6, 5, kGlobal, 0, 0, 6, 5, false, {}, 2}, true},
        {"interlaced, every pass", {3, 11, kGlobal, 0, 0, 3, 11, true, {}, -1}, false},
        {"interlaced at an offset, local table, transparent", {9, 20, kGlobal, 3, 2, 5, 17, true, kLocal, 1}, true},
        {"a frame reaching past the screen is clipped", {4, 3, kGlobal, 2, 1, 3, 3, false, {}, -1}, true},
        {"an interlaced frame past the screen is clipped", {4, 6, kGlobal, 1, 3, 5, 9, true, {}, -1}, true},
        {"a frame wholly below the screen", {4, 3, kGlobal, 0, 5, 2, 2, false, {}, -1}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int count = static_cast<int>((c.layout.local.empty() ? c.layout.global : c.layout.local).size());
        const auto indices = RandomIndices(c.layout, count, 7);
        const auto file = MakeGif(c.layout, indices);
        const auto expected = Expected(c.layout, indices);
        for (uint32_t band : {1u, 2u, 1000u}) {
            const Decoded d = Decode(file, band);
            ASSERT_TRUE(d.bOk) << d.why;
            EXPECT_EQ(d.info.width, static_cast<uint32_t>(c.layout.screenW));
            EXPECT_EQ(d.info.height, static_cast<uint32_t>(c.layout.screenH));
            EXPECT_EQ(d.info.bAlpha, c.bAlpha);
            EXPECT_EQ(d.rgba, expected) << "bands of " << band;
        }
    }
}

// Indices past a short table read as opaque black, never as bytes past it:
// a file written with four colours, its global table then cut to two (the
// LZW data keeps its 2-bit codes).
TEST(GifDecoder, AnIndexPastTheTableIsOpaqueBlack) {
    const GifLayout layout = {4, 1, {{9, 9, 9}, {50, 60, 70}, {1, 1, 1}, {2, 2, 2}}, 0, 0, 4, 1, false, {}, -1};
    auto file = MakeGif(layout, {0, 1, 2, 3});
    ASSERT_EQ(file[10] & 0x87, 0x81);
    file[10] = static_cast<unsigned char>(file[10] & ~0x07);
    file.erase(file.begin() + 13 + 6, file.begin() + 13 + 12);
    const Decoded d = Decode(file, 1);
    ASSERT_TRUE(d.bOk) << d.why;
    const std::vector<unsigned char> expected = {9, 9, 9, 255, 50, 60, 70, 255, 0, 0, 0, 255, 0, 0, 0, 255};
    EXPECT_EQ(d.rgba, expected);
}

class GifLimit : public ::testing::Test {
protected:
    void TearDown() override { CImage::SetMaxDecodedPixels(m_saved); }
    unsigned long long m_saved = CImage::GetMaxDecodedPixels();
};

// A 16384 x 16384 screen with one 1 x 1 frame: at the default limit exactly,
// so it reads (a band at a time, all transparent but one pixel); one pixel
// under it, it is refused before anything is decoded.
TEST_F(GifLimit, TheScreenAndTheFrameCountAgainstTheLimit) {
    const GifLayout big = {16384, 16384, kGlobal, 100, 200, 1, 1, false, {}, -1};
    const auto file = MakeGif(big, {3});
    EXPECT_LT(file.size(), 64u);
    CImage::SetMaxDecodedPixels(1ull << 28);
    {
        MemorySource source(file.data(), file.size());
        auto decoder = MakeGifDecoder(source);
        PictureInfo info;
        std::string why;
        ASSERT_TRUE(decoder->ReadInfo(&info, &why)) << why;
        EXPECT_TRUE(info.bAlpha);
        const uint32_t band = 64;
        std::vector<unsigned char> rgba(size_t{16384} * 4 * band, 0xCD);
        const std::vector<unsigned char> clear(rgba.size(), 0);
        int otherBands = 0;
        for (uint32_t y = 0; y < 16384; y += band) {
            ASSERT_TRUE(decoder->ReadRows(rgba.data(), band, &why)) << why;
            if (y == 192) {
                // The frame at (100, 200): kGlobal[3], opaque.
                unsigned char* p = &rgba[(size_t{8} * 16384 + 100) * 4];
                EXPECT_EQ(p[0] + p[1] * 256 + p[2] * 65536 + p[3] * 16777216u, 0xFFFF0000u);
                std::memset(p, 0, 4);
            }
            otherBands += std::memcmp(rgba.data(), clear.data(), rgba.size()) != 0;
        }
        EXPECT_EQ(otherBands, 0);
    }
    // A 2 x 2 screen whose frame declares 60000 x 60000: written as one row,
    // then the descriptor's height (bytes 7 and 8) raised; the frame's data
    // is never reached.
    const GifLayout wide = {2, 2, kGlobal, 0, 0, 60000, 1, false, {}, -1};
    auto tall = MakeGif(wide, std::vector<GifPixelType>(60000, 1));
    const size_t desc = 13 + 3 * 8;   // header, screen, the 8-entry table
    ASSERT_EQ(tall[desc], 0x2C);
    tall[desc + 7] = 60000 & 0xFF;
    tall[desc + 8] = 60000 >> 8;
    struct Case {
        const char* what;
        const std::vector<unsigned char>& file;
        unsigned long long limit;
        const char* why;
    } cases[] = {
        {"the screen over a lowered limit", file, (1ull << 28) - 1,
         "image too large (16384 x 16384; the limit is 268435455 pixels, see --max-pixels)"},
        {"a frame far larger than its screen", tall, 1ull << 28,
         "image too large (60000 x 60000; the limit is 268435456 pixels, see --max-pixels)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CImage::SetMaxDecodedPixels(c.limit);
        MemorySource source(c.file.data(), c.file.size());
        auto decoder = MakeGifDecoder(source);
        PictureInfo info;
        std::string why;
        EXPECT_FALSE(decoder->ReadInfo(&info, &why));
        EXPECT_EQ(why, c.why);
    }
    // No limit at all.
    CImage::SetMaxDecodedPixels(0);
    MemorySource source(file.data(), file.size());
    PictureInfo info;
    std::string why;
    EXPECT_TRUE(MakeGifDecoder(source)->ReadInfo(&info, &why)) << why;
}

// Every cut of a small file fails as truncated, but the one that loses only
// the trailer after the frame, which reads as the whole file does.
TEST(GifDecoder, EveryTruncationFails) {
    const GifLayout layouts[] = {
        {7, 9, kGlobal, 1, 1, 5, 8, false, kLocal, 1},
        {7, 9, kGlobal, 1, 1, 5, 8, true, kLocal, 1},
    };
    for (const GifLayout& layout : layouts) {
        SCOPED_TRACE(layout.bInterlace ? "interlaced" : "sequential");
        const auto indices = RandomIndices(layout, 3, 11);
        const auto file = MakeGif(layout, indices);
        ASSERT_EQ(file.back(), ';');
        const Decoded whole = Decode(file, 1);
        ASSERT_TRUE(whole.bOk) << whole.why;
        for (size_t cut = 0; cut < file.size(); ++cut) {
            const std::vector<unsigned char> part(file.begin(), file.begin() + static_cast<long>(cut));
            for (uint32_t band : {1u, 9u}) {
                const Decoded d = Decode(part, band);
                if (cut == file.size() - 1) {
                    EXPECT_TRUE(d.bOk) << d.why;
                    EXPECT_EQ(d.rgba, whole.rgba);
                } else {
                    EXPECT_FALSE(d.bOk) << "cut at " << cut;
                    EXPECT_EQ(d.why, "truncated") << "cut at " << cut;
                }
            }
        }
    }
}

TEST(GifDecoder, DamagedFilesAreRefusedWithTheReason) {
    const GifLayout layout = {4, 4, kGlobal, 0, 0, 4, 4, false, {}, -1};
    const auto good = MakeGif(layout, RandomIndices(layout, 5, 3));
    const size_t desc = 13 + 3 * 8;
    ASSERT_EQ(good[desc], 0x2C);
    auto noTable = good;
    noTable[10] &= 0x7F;                                // no global table flag
    noTable.erase(noTable.begin() + 13, noTable.begin() + desc);
    auto noImage = std::vector<unsigned char>(good.begin(), good.begin() + static_cast<long>(desc));
    noImage.push_back(';');
    auto codeSize = good;
    codeSize[desc + 10] = 12;                           // the LZW minimum code size
    auto notGif = good;
    notGif[0] = 'J';
    struct Case {
        const char* what;
        std::vector<unsigned char> file;
        const char* why;
    } cases[] = {
        {"no colour table", noTable, "damaged image data (no colour table)"},
        {"no image before the trailer", noImage, "damaged image data (no image)"},
        {"an impossible LZW code size", codeSize, "damaged image data (an LZW code size over 8 bits)"},
        {"not a GIF", notGif, "damaged image data (Data is not in GIF format)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Decoded d = Decode(c.file, 4);
        EXPECT_FALSE(d.bOk);
        EXPECT_EQ(d.why.compare(0, std::strlen(c.why), c.why), 0) << d.why;
    }
}

// Damaged LZW data either fails or gives the same picture on every run:
// never bytes the decoder did not write.
TEST(GifDecoder, DamagedDataDecodesTheSameEveryTime) {
    const GifLayout layout = {6, 6, kGlobal, 0, 0, 6, 6, true, {}, -1};
    const auto good = MakeGif(layout, RandomIndices(layout, 5, 5));
    const size_t data = 13 + 3 * 8 + 10 + 2;            // past the code size and the first block's length
    int failed = 0;
    for (size_t i = data; i + 2 < good.size(); ++i) {
        auto file = good;
        file[i] ^= 0xA5;
        const Decoded a = Decode(file, 1), b = Decode(file, 6);
        EXPECT_EQ(a.bOk, b.bOk) << "byte " << i;
        if (a.bOk && b.bOk) {
            EXPECT_EQ(a.rgba, b.rgba) << "byte " << i;
        } else {
            EXPECT_FALSE(a.why.empty());
            ++failed;
        }
    }
    EXPECT_GT(failed, 0);
}

}  // namespace
