// BMP reading and writing: exact files of SaveBMP, decoding of every depth
// from files built by BmpBuilder, every refusal, and the fast paths against
// the per-pixel paths.
#include "BmpBuilder.h"
#include "io/ImageFiles.h"
#include "ScratchFile.h"
#include "TestFormats.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using imagelib_detail::BmpLayout;
using imagelib_detail::DecodeBmpRows;
using imagelib_detail::EncodeBmp;
using imagelib_detail::ParseBmpLayout;

// The expected masks put red in the lowest byte and blue in the highest. Pixels are stored most
// significant byte first, so a pixel lies in memory as b, g, r, the order of a 24-bit BMP row.
// That is why the tests below can compare file rows and image data with memcmp.
bool IsFormatRGB(const pixelFormat& f) {
    return f.bpp == 24 && f.pixel == PIXEL_RGB && f.rgb.r == 0xFF && f.rgb.g == 0xFF00 &&
           f.rgb.b == 0xFF0000 && f.rgb.rBits == 8 && f.rgb.gBits == 8 && f.rgb.bBits == 8;
}

// A 24-bit RGB image with random pixels.
void MakeRandomRGB(CImage& image, UINT width, UINT height, unsigned seed) {
    // A failed ASSERT returns only from this helper, not from the test that called it, so the
    // caller goes on with an image that was not created.
    ASSERT_TRUE(image.Create(width, height, CImage::s_formatRGB));
    // The same seed and size give the same picture within one build, and tests rely on this to
    // make identical copies of an image. The compiler chooses the order in which the three draws
    // for RGBValue are evaluated, so exact colours must not be written into a test.
    std::mt19937 rng(seed);
    for (UINT y = 0; y < height; ++y)
        for (UINT x = 0; x < width; ++x)
            image.SetPixelRGB(x, y, RGBValue(rng() & 0xFF, rng() & 0xFF, rng() & 0xFF));
}

// Every pixel of image equals the colour recipe stands for.
void ExpectPixelsOf(CImage& image, const BmpRecipe& recipe) {
    // The sizes are compared first so that the loops below never ask for a pixel outside the
    // image.
    ASSERT_EQ(image.GetWidth(), static_cast<UINT>(recipe.width));
    ASSERT_EQ(image.GetHeight(), static_cast<UINT>(recipe.height));
    // Recipes list their pixels from the picture's top row down, although the file stores the
    // bottom row first.
    for (int y = 0; y < recipe.height; ++y)
        for (int x = 0; x < recipe.width; ++x)
            ASSERT_EQ(image.GetPixelRGB(x, y), BmpPixelColour(recipe, x, y)) << "at " << x << ", " << y;
}

// Reads a little-endian value: the bytes 0xA4, 6, 0, 0 give 164 + 6 * 256 = 1700. The top byte is
// widened to unsigned before the shift because a byte of 128 or more shifted by 24 does not fit an
// int. There is no bounds check, so at + 3 must lie inside the vector.
uint32_t U32At(const std::vector<BYTE>& b, size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (uint32_t(b[at + 3]) << 24);
}

// Loads bytes with LoadBMP (through a file) and LoadBMPMemory (the body).
struct LoadResults {
    bool bFile;
    bool bMemory;
};
// Runs the file reader and the memory reader on the same bytes and returns both results, leaving
// the caller to judge them, since refusals are tested through it too. The file write uses EXPECT
// because ASSERT works only in functions returning void.
LoadResults LoadBoth(const std::vector<BYTE>& file, CImage& fromFile, CImage& fromMemory) {
    const std::string path = ScratchFile("in.bmp");
    EXPECT_TRUE(WriteFileBytes(path, file));
    std::vector<BYTE> body = BmpBody(file);
    // Position 10 holds bfOffBits, which counts from the start of the file. It is passed on
    // unchanged although the body starts 14 bytes later, so the memory reader has to allow for the
    // file header itself.
    const DWORD offBits = U32At(file, 10);
    return {fromFile.LoadBMP(path.c_str()), fromMemory.LoadBMPMemory(body.data(), offBits, body.size())};
}

std::vector<uint32_t> Indexes(std::initializer_list<uint32_t> v) { return v; }

// ---------------------------------------------------------------------------
// SaveBMP
// ---------------------------------------------------------------------------

TEST(SaveBMP, FiveByTwoFileIsExact) {
    CImage image;
    ASSERT_TRUE(image.Create(5, 2, CImage::s_formatRGB));
    // Red runs from 1 to 42, green from 100 to 104 and blue from 200 to 201. The ranges do not
    // meet, so swapped channels, rows or columns all change the bytes.
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 5; ++x) image.SetPixelRGB(x, y, RGBValue(10 * x + y + 1, 100 + x, 200 + y));

    // A row is 5 * 3 = 15 bytes plus 1 of padding, so two rows take 32 bytes (biSizeImage) and the
    // file takes 54 + 32 = 86 (bfSize). Both resolutions are 0xA4 + 6 * 256 = 1700.
    std::vector<BYTE> expected = {
        'B', 'M', 86, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0,          // file header
        40, 0, 0, 0, 5, 0, 0, 0, 2, 0, 0, 0, 1, 0, 24, 0,        // biSize .. biBitCount
        0, 0, 0, 0, 32, 0, 0, 0, 0xA4, 6, 0, 0, 0xA4, 6, 0, 0,   // compression .. y resolution
        0, 0, 0, 0, 0, 0, 0, 0};                                 // biClrUsed, biClrImportant
    for (int y : {1, 0}) {                                       // bottom row first
        for (int x = 0; x < 5; ++x) {
            expected.push_back(static_cast<BYTE>(200 + y));       // b, g, r
            expected.push_back(static_cast<BYTE>(100 + x));
            expected.push_back(static_cast<BYTE>(10 * x + y + 1));
        }
        // At x = 4 this is 42 for the row y = 1 and 41 for y = 0. The padding is not zero, so a
        // writer that pads with zeros fails the comparison.
        expected.push_back(static_cast<BYTE>(10 * 4 + y + 1));   // padding: the red of the last pixel
    }
    // Guards the list written by hand: a miscounted header byte shows here instead of as a
    // puzzling mismatch below.
    ASSERT_EQ(expected.size(), 86u);

    const std::string path = ScratchFile("out.bmp");
    ASSERT_TRUE(image.SaveBMP(path.c_str()));
    EXPECT_EQ(ReadFileBytes(path), expected);
    // The encoder that writes to memory must give the same bytes as the one that writes a file.
    std::vector<BYTE> memory;
    ASSERT_TRUE(EncodeBmp(image, &memory));
    EXPECT_EQ(memory, expected);
}

TEST(SaveBMP, SizesAndPaddingFollowTheWidth) {
    // bfSize = 54 + H (3W + W mod 4); a 4 x 4 image has no padding: 102 bytes.
    const struct { UINT w, h; size_t size; } cases[] = {
        {4, 4, 102}, {5, 2, 86}, {1, 1, 58}, {2, 3, 78}, {3, 1, 66}, {8, 2, 102}, {0, 3, 54}};
    // The 0 x 3 case checks that an image with rows but no columns still encodes, to the 54 header
    // bytes alone.
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << " x " << c.h);
        CImage image;
        MakeRandomRGB(image, c.w, c.h, c.w * 31 + c.h);
        std::vector<BYTE> file;
        ASSERT_TRUE(EncodeBmp(image, &file));
        ASSERT_EQ(file.size(), c.size);
        EXPECT_EQ(U32At(file, 2), c.size);                 // bfSize
        EXPECT_EQ(U32At(file, 34), c.size - 54);           // biSizeImage
        // W mod 4 bytes always complete a row to a multiple of 4, since 3W + W mod 4 = 4W - (W - W
        // mod 4). For W = 2 that is 6 + 2 = 8, and three rows give 54 + 24 = 78.
        const size_t row = 3 * c.w + c.w % 4;
        // With width 0 there are rows but no pixel bytes, so the loop is skipped and no row
        // pointers are formed or compared.
        for (UINT i = 0; c.w > 0 && i < c.h; ++i) {
            const BYTE* p = file.data() + 54 + i * row;
            // Row i of the file is compared with row i of the buffer, so the image itself keeps
            // its bottom row first, and its rows follow each other without padding. The two
            // strides therefore differ: row in the file, 3 * w in the image.
            EXPECT_EQ(0, std::memcmp(p, image.GetData() + i * 3 * c.w, 3 * c.w));
            for (UINT k = 0; k < c.w % 4; ++k) EXPECT_EQ(p[3 * c.w + k], p[3 * c.w - 1]);
        }
    }
}

TEST(SaveBMP, RoundTripThroughLoadBMP) {
    // Widths 1 to 9 meet every remainder of 4 at least twice, so rows with 0, 1, 2 and 3 padding
    // bytes all make the round trip.
    for (UINT w = 1; w <= 9; ++w) {
        for (UINT h : {1u, 2u, 5u}) {
            SCOPED_TRACE(testing::Message() << w << " x " << h);
            CImage image;
            MakeRandomRGB(image, w, h, w * 7 + h);
            const std::string path = ScratchFile("rt.bmp");
            ASSERT_TRUE(image.SaveBMP(path.c_str()));
            CImage loaded;
            ASSERT_TRUE(loaded.LoadBMP(path.c_str()));
            EXPECT_TRUE(IsFormatRGB(loaded.GetFormat()));
            ASSERT_EQ(loaded.GetWidth(), w);
            ASSERT_EQ(loaded.GetHeight(), h);
            // The buffers hold no padding, so a reader that let padding bytes into the pixels
            // would differ here from the second row on.
            EXPECT_EQ(0, std::memcmp(loaded.GetData(), image.GetData(), image.GetDataSize()));
        }
    }
}

TEST(SaveBMP, OtherFormatsAreWrittenThroughGetPixelRGB) {
    for (const pixelFormat& format : {test_formats::Rgb565(), test_formats::Hls24()}) {
        CImage image;
        ASSERT_TRUE(image.Create(6, 3, format));
        std::mt19937 rng(format.bpp);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 6; ++x) image.SetPixelRGB(x, y, RGBValue(rng() & 0xFF, rng() & 0xFF, rng() & 0xFF));
        const std::string path = ScratchFile("fmt.bmp");
        ASSERT_TRUE(image.SaveBMP(path.c_str()));
        CImage loaded;
        ASSERT_TRUE(loaded.LoadBMP(path.c_str()));
        // The reference is what the source image reads back, not the colours that were set: a
        // 16-bit or HLS image has already changed them when storing.
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 6; ++x) ASSERT_EQ(loaded.GetPixelRGB(x, y), image.GetPixelRGB(x, y));
    }
}

TEST(SaveBMP, RowCopyEqualsPerPixelWrite) {
    std::mt19937 rng(4);
    for (int i = 0; i < 40; ++i) {
        // Width and height may be 0, in which case the encodings compared are bare headers.
        const UINT w = rng() % 40;
        const UINT h = rng() % 12;
        CImage image;
        MakeRandomRGB(image, w, h, i);
        std::vector<BYTE> copied, perPixel;
        // The last argument chooses the path: true forces the write pixel by pixel, which serves
        // as the reference, and false allows whole rows to be copied.
        ASSERT_TRUE(EncodeBmp(image, &copied, false));
        ASSERT_TRUE(EncodeBmp(image, &perPixel, true));
        ASSERT_EQ(copied, perPixel) << w << " x " << h;
        const std::string path = ScratchFile("d.bmp");
        // SaveBMP is held to the same reference, so the file route is covered for each random size
        // as well as the memory route.
        ASSERT_TRUE(image.SaveBMP(path.c_str()));
        ASSERT_EQ(ReadFileBytes(path), perPixel) << w << " x " << h;
    }
}

TEST(SaveBMP, FailuresReturnFalse) {
    CImage empty;
    const std::string path = ScratchFile("none.bmp");
    EXPECT_FALSE(empty.SaveBMP(path.c_str()));
    // An image that was never created has to be refused without leaving a file behind, not even an
    // empty one.
    EXPECT_FALSE(FileExists(path));

    // A small file fails only when the buffered bytes are flushed at the
    // close, a large one already in the writes; padded rows take another path.
    for (UINT size : {2u, 3u, 256u, 257u}) {
        CImage image;
        MakeRandomRGB(image, size, size, 1);
        EXPECT_FALSE(image.SaveBMP("no-such-directory/out.bmp"));
        // On Linux this device opens normally but every write to it fails for lack of space. Size
        // 2 makes a file of 54 + 2 * 8 = 70 bytes, which fits in a buffer; size 256 makes 196662.
        // Sizes 2, 3 and 257 have padded rows and 256 has none.
        EXPECT_FALSE(image.SaveBMP("/dev/full")) << size;
    }
}

TEST(SaveBMP, GreyImageFailsAsGetPixelRGBDoes) {
    CImage image;
    ASSERT_TRUE(image.Create(2, 2, test_formats::Grey8()));
    // The conversion throws a plain C string, and SaveBMP has to let it through instead of
    // returning false. Catching it by hand allows the text to be compared, so changing that
    // message breaks this test.
    try {
        image.SaveBMP(ScratchFile("grey.bmp").c_str());
        FAIL() << "no exception";
    } catch (const char* message) {
        EXPECT_STREQ(message, "No existe la funcion de conversion a RGB");
    }
}

// ---------------------------------------------------------------------------
// Decoding every depth
// ---------------------------------------------------------------------------

struct DecodeCase {
    // Also becomes the test's name suffix, so it must be unique within its list and use only
    // letters, digits and underscores.
    const char* name;
    BmpRecipe recipe;
};

// Without this, GoogleTest would print the raw bytes of the parameter. It finds the function
// through the type's namespace, so the two have to stay together.
void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }

// The odd multipliers make the first 256 entries differ in each component, so reading a
// neighbouring entry gives a wrong colour. Entry 0 is (5, 7, 200) and entry 1 is (42, 98, 213).
std::vector<RGBValue> Palette(size_t n) {
    std::vector<RGBValue> p;
    for (size_t i = 0; i < n; ++i) p.push_back(RGBValue((i * 37 + 5) & 0xFF, (i * 91 + 7) & 0xFF, (i * 13 + 200) & 0xFF));
    return p;
}

// The fixed seed lets a test build the same recipe twice, once for the file and once for the
// expected pixels, and get the same colours.
std::vector<uint32_t> Colours(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<uint32_t> v(n);
    for (uint32_t& c : v) c = rng() & 0xFFFFFF;
    return v;
}

// Sets only the parts that nearly every case needs. All else keeps the defaults of BmpRecipe, and
// a case states its departures through With.
BmpRecipe Recipe(int32_t w, int32_t h, uint16_t bits, std::vector<RGBValue> palette, std::vector<uint32_t> pixels) {
    BmpRecipe s;
    s.width = w;
    s.height = h;
    s.bitCount = bits;
    s.palette = std::move(palette);
    s.pixels = std::move(pixels);
    return s;
}

// Works on a copy, so a shared starting value such as a good file or a padded recipe stays
// unchanged for the next case.
template <class T, class F>
T With(T s, F change) {
    change(s);
    return s;
}

// Each entry bends one rule of the layout. Four-bit indexes wrap at the palette's length: with 4
// entries, nibbles 15, 6 and 9 read entries 3, 2 and 1, whereas an 8-bit index outside the palette
// is among the refusals below. With bfOffBits 0, a 24-bit file with two palette entries has its
// rows at 54 + 2 * 4 = 62.
std::vector<DecodeCase> DecodeCases() {
    return {
        // 1 bit, width 10: two bytes per row, the last six bits ignored;
        // biSizeImage 12 gives P_row 2.
        {"OneBitWidthTen", With(Recipe(10, 3, 1, Palette(2),
                                     Indexes({1, 0, 1, 1, 0, 0, 1, 0, 1, 1,
                                              0, 1, 0, 0, 1, 1, 0, 1, 0, 0,
                                              1, 1, 1, 1, 1, 1, 1, 1, 1, 0})),
                                [](BmpRecipe& s) { s.fill = 0xFF; s.sizeImage = 12; })},
        {"OneBitUnpadded", With(Recipe(10, 3, 1, Palette(2),
                                     Indexes({1, 0, 1, 1, 0, 0, 1, 0, 1, 1,
                                              0, 1, 0, 0, 1, 1, 0, 1, 0, 0,
                                              1, 1, 1, 1, 1, 1, 1, 1, 1, 0})),
                                [](BmpRecipe& s) { s.rowPadding = 0; s.sizeImage = 6; })},
        // 4 bits: high nibble first; width 3 ignores the second byte's low
        // nibble; biClrUsed 4 maps nibble 6 to entry 2.
        {"FourBitNibbles", With(Recipe(3, 2, 4, Palette(4), Indexes({6, 1, 15, 3, 0, 9})),
                                [](BmpRecipe& s) { s.fill = 0x0F; })},
        {"FourBitFullPalette", Recipe(5, 2, 4, Palette(16), Indexes({0, 15, 7, 8, 1, 14, 2, 13, 3, 12}))},
        // 8 bits with biClrUsed 2 and only indexes 0 and 1.
        {"EightBitTwoColours", Recipe(5, 3, 8, Palette(2), Indexes({0, 1, 1, 0, 1, 1, 0, 0, 0, 1, 0, 0, 1, 1, 1}))},
        {"EightBitFullPalette", Recipe(4, 2, 8, Palette(256), Indexes({255, 0, 128, 17, 3, 254, 99, 200}))},
        // 16 bits: little-endian indexes into a palette of 300.
        {"SixteenBitIndexes", Recipe(3, 2, 16, Palette(300), Indexes({257, 299, 0, 1, 256, 42}))},
        {"TwentyFourPadded", Recipe(5, 3, 24, {}, Colours(15, 1))},
        {"TwentyFourUnpaddedWidth", Recipe(8, 3, 24, {}, Colours(24, 2))},
        // biSizeImage 0 with unpadded rows: each row starts where the last ends.
        {"SizeImageZeroUnpadded", With(Recipe(5, 2, 24, {}, Colours(10, 3)),
                                       [](BmpRecipe& s) { s.rowPadding = 0; s.sizeImage = 0; })},
        // biSizeImage 0 with rows padded to 4 bytes, as other writers make them.
        {"SizeImageZeroPadded", With(Recipe(5, 2, 24, {}, Colours(10, 4)),
                                     [](BmpRecipe& s) { s.sizeImage = 0; s.fill = 0xEE; })},
        {"SizeImageZeroPaddedLastRowShort", With(Recipe(5, 3, 24, {}, Colours(15, 5)),
                                                 [](BmpRecipe& s) { s.sizeImage = 0; s.lastRowPadded = false; })},
        {"SizeImageZeroPaddedEightBit", With(Recipe(5, 2, 8, Palette(3), Indexes({0, 1, 2, 1, 0, 2, 2, 1, 0, 0})),
                                             [](BmpRecipe& s) { s.sizeImage = 0; })},
        // P_row from biSizeImage, not from the width: six bytes after each row.
        {"PaddingFromSizeImage", With(Recipe(2, 3, 24, {}, Colours(6, 6)), [](BmpRecipe& s) { s.rowPadding = 6; })},
        // 32 bits: the fourth byte is ignored.
        {"ThirtyTwoBit", With(Recipe(3, 2, 32, {}, Colours(6, 7)), [](BmpRecipe& s) { s.fill = 0xAB; })},
        // bfOffBits 0: rows right after the biClrUsed palette entries, also
        // for 24 bits, whose palette is skipped unread.
        {"OffBitsZeroIndexed", With(Recipe(3, 2, 8, Palette(5), Indexes({4, 3, 2, 1, 0, 4})),
                                    [](BmpRecipe& s) { s.offBits = 0; })},
        {"OffBitsZeroTrueColour", With(Recipe(3, 2, 24, Palette(2), Colours(6, 8)),
                                       [](BmpRecipe& s) { s.offBits = 0; })},
        {"OffBitsPastAGap", With(Recipe(3, 2, 8, Palette(5), Indexes({1, 2, 3, 4, 0, 1})),
                                 [](BmpRecipe& s) { s.gap = 7; s.fill = 0x33; })},
        {"TwentyFourPastAGap", With(Recipe(4, 2, 24, {}, Colours(8, 9)), [](BmpRecipe& s) { s.gap = 5; })},
        // Longer information headers: the palette starts at biSize.
        {"Header108", With(Recipe(5, 2, 24, {}, Colours(10, 10)), [](BmpRecipe& s) { s.infoSize = 108; })},
        {"Header124Indexed", With(Recipe(3, 3, 8, Palette(4), Indexes({0, 1, 2, 3, 2, 1, 0, 1, 3})),
                                  [](BmpRecipe& s) { s.infoSize = 124; })},
        // A palette larger than biClrUsed: only the first entries count.
        {"ClrUsedBelowPaletteSize", With(Recipe(4, 1, 1, Palette(2), Indexes({0, 0, 0, 0})),
                                         [](BmpRecipe& s) { s.clrUsed = 1; })},
        // Bytes after the rows (inside bfSize) are allowed.
        {"TrailingBytes", With(Recipe(4, 2, 24, {}, Colours(8, 11)), [](BmpRecipe& s) { s.trailing = 9; })},
        {"EmptyWidth", Recipe(0, 4, 24, {}, {})},
        {"EmptyHeight", Recipe(6, 0, 8, Palette(1), {})},
    };
}

class BmpDecode : public testing::TestWithParam<DecodeCase> {};

TEST_P(BmpDecode, FileAndMemoryGiveThePicture) {
    const BmpRecipe& recipe = GetParam().recipe;
    const std::vector<BYTE> file = BuildBmp(recipe);
    CImage fromFile, fromMemory;
    const LoadResults r = LoadBoth(file, fromFile, fromMemory);
    // A refused load leaves a fresh image uncreated, so the pixel checks may run only after both
    // readers have succeeded.
    ASSERT_TRUE(r.bFile);
    ASSERT_TRUE(r.bMemory);
    EXPECT_TRUE(IsFormatRGB(fromFile.GetFormat()));
    EXPECT_TRUE(IsFormatRGB(fromMemory.GetFormat()));
    ExpectPixelsOf(fromFile, recipe);
    ExpectPixelsOf(fromMemory, recipe);
}

// The case name replaces the default numeric suffix, so a failure names the layout that broke.
INSTANTIATE_TEST_SUITE_P(Depths, BmpDecode, testing::ValuesIn(DecodeCases()),
                         [](const testing::TestParamInfo<DecodeCase>& info) { return info.param.name; });

TEST(BmpDecodeBytes, TrailingPaddingIsTheStandardFourByteLayout) {
    // The same 5 x 2 picture, biSizeImage 0, with padded and with unpadded
    // rows: the padded file is 2 bytes longer and both decode alike.
    const BmpRecipe padded = With(Recipe(5, 2, 24, {}, Colours(10, 12)), [](BmpRecipe& s) { s.sizeImage = 0; });
    // Starting from the padded recipe keeps the same pixels, so the row padding is the only
    // setting that differs.
    const BmpRecipe unpadded = With(padded, [](BmpRecipe& s) { s.rowPadding = 0; });
    // Each 15-byte row gains one padding byte. With biSizeImage 0 no field states the row size, so
    // the total length is what tells the two layouts apart.
    EXPECT_EQ(BuildBmp(padded).size(), BuildBmp(unpadded).size() + 2);
    for (const BmpRecipe& recipe : {padded, unpadded}) {
        CImage a, b;
        const LoadResults r = LoadBoth(BuildBmp(recipe), a, b);
        ASSERT_TRUE(r.bFile && r.bMemory);
        ExpectPixelsOf(a, recipe);
    }
}

// ---------------------------------------------------------------------------
// Fast paths against the per-pixel decoding
// ---------------------------------------------------------------------------

TEST(BmpFastPath, BlockCopyAndDirectReadEqualPerPixelDecoding) {
    std::mt19937 rng(99);
    for (int i = 0; i < 60; ++i) {
        // Widths run from 0 to 32, while the height is at least 1. The four layouts below get 15
        // cases each.
        const int w = static_cast<int>(rng() % 33);
        const int h = 1 + static_cast<int>(rng() % 9);
        BmpRecipe recipe = Recipe(w, h, 24, {}, Colours(size_t(w) * h, i));
        switch (i % 4) {
        case 0: break;                                            // standard padding
        case 1: recipe.rowPadding = rng() % 9; break;               // P_row from biSizeImage
        case 2: recipe.sizeImage = 0; break;                        // padded, biSizeImage 0
        case 3: recipe.sizeImage = 0; recipe.rowPadding = 0; break;   // unpadded, biSizeImage 0
        }
        // A gap of 0 to 2 bytes moves the start of the rows, so the block copy cannot count on a
        // fixed or aligned position.
        recipe.gap = rng() % 3;
        // With random filler, taking a padding or gap byte for a pixel changes the result instead
        // of passing as zero.
        recipe.fill = static_cast<uint8_t>(rng());
        SCOPED_TRACE(testing::Message() << "case " << i << ": " << w << " x " << h);
        const std::vector<BYTE> file = BuildBmp(recipe);
        std::vector<BYTE> body = BmpBody(file);

        CImage fromFile, fromMemory;
        const LoadResults r = LoadBoth(file, fromFile, fromMemory);
        ASSERT_TRUE(r.bFile && r.bMemory);

        BmpLayout layout;
        // The offset again comes from the file header, while the data starts after it. The layout
        // filled in here is what DecodeBmpRows needs to find the rows.
        ASSERT_TRUE(ParseBmpLayout(body.data(), body.size(), U32At(file, 10), body.size(), &layout));
        CImage perPixel;
        // The row decoder is called directly, so the test has to create the target itself, in the
        // size and format the loaders would use.
        ASSERT_TRUE(perPixel.Create(w, h, CImage::s_formatRGB));
        // The final true forces decoding pixel by pixel, which gives the reference for the fast
        // paths.
        ASSERT_TRUE(DecodeBmpRows(perPixel, body.data(), layout, true));

        const size_t n = perPixel.GetDataSize();
        EXPECT_EQ(0, std::memcmp(fromFile.GetData(), perPixel.GetData(), n));
        EXPECT_EQ(0, std::memcmp(fromMemory.GetData(), perPixel.GetData(), n));
        // Ties the reference itself to the recipe. Without this, a mistake shared by both paths
        // would go unnoticed.
        ExpectPixelsOf(perPixel, recipe);
    }
}

// ---------------------------------------------------------------------------
// Refusals
// ---------------------------------------------------------------------------

struct RefusalCase {
    const char* name;
    std::vector<BYTE> file;
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

// Leaves bfSize as it was, so the header then claims more bytes than there are. n must not exceed
// the file's size, or the unsigned subtraction wraps.
std::vector<BYTE> Truncated(std::vector<BYTE> file, size_t n) {
    file.resize(file.size() - n);
    return file;
}

// Stores v least significant byte first: -3 becomes FD FF FF FF. The cases patch positions 2
// (bfSize), 10 (bfOffBits), 18 (width), 22 (height) and 34 (biSizeImage).
std::vector<BYTE> Patched32(std::vector<BYTE> file, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) file[at + i] = static_cast<BYTE>(v >> (8 * i));
    return file;
}

std::vector<RefusalCase> RefusalCases() {
    const BmpRecipe rgb = Recipe(5, 3, 24, {}, Colours(15, 20));
    const BmpRecipe indexed = Recipe(4, 2, 8, Palette(4), Indexes({0, 1, 2, 3, 3, 2, 1, 0}));
    // The starting point is a well-formed file, so the patched field or the cut is the reason for
    // refusal. It has 54 + 3 * 16 = 102 bytes. RowsPastTheEnd removes 2 of them because the last
    // one is only padding, and the second reaches into the last pixel. SizeImageTooLarge lies just
    // below 2^32, where 32-bit sums would wrap.
    const std::vector<BYTE> good = BuildBmp(rgb);
    return {
        {"Compressed", BuildBmp(With(indexed, [](BmpRecipe& s) { s.compression = 1; }))},
        {"DepthTwo", BuildBmp(With(indexed, [](BmpRecipe& s) { s.bitCount = 2; }))},
        {"DepthZero", BuildBmp(With(rgb, [](BmpRecipe& s) { s.bitCount = 0; }))},
        {"DepthFifteen", BuildBmp(With(rgb, [](BmpRecipe& s) { s.bitCount = 15; }))},
        {"NegativeHeight", Patched32(good, 22, static_cast<uint32_t>(-3))},
        {"NegativeHeightNoColumns", BuildBmp(Recipe(0, -1, 24, {}, {}))},
        {"NegativeWidth", Patched32(good, 18, static_cast<uint32_t>(-5))},
        // The file ends before bfSize.
        {"ShorterThanBfSize", Truncated(good, 1)},
        // bfSize and the file agree but the rows run past them.
        {"RowsPastTheEnd", Patched32(Truncated(good, 2), 2, static_cast<uint32_t>(good.size() - 2))},
        {"PalettePastTheEnd", BuildBmp(With(indexed, [](BmpRecipe& s) { s.clrUsed = 1000; }))},
        {"OffBitsPastTheEnd", Patched32(good, 10, static_cast<uint32_t>(good.size() + 1))},
        {"OffBitsInsideFileHeader", Patched32(good, 10, 5)},
        {"SizeImageTooLarge", Patched32(good, 34, 0xFFFFFFF0u)},
        {"BfSizeBelow54", Patched32(good, 2, 53)},
        {"BfSizeZero", Patched32(good, 2, 0)},
        {"NotBM", With(good, [](std::vector<BYTE>& f) { f[1] = 'A'; })},
        {"OnlyAFileHeader", std::vector<BYTE>(good.begin(), good.begin() + 14)},
        {"ShorterThanAFileHeader", std::vector<BYTE>(good.begin(), good.begin() + 9)},
        // A palette index outside the palette.
        {"EightBitEmptyPalette", BuildBmp(With(indexed, [](BmpRecipe& s) { s.clrUsed = 0; }))},
        {"EightBitIndexOutside", BuildBmp(With(indexed, [](BmpRecipe& s) { s.clrUsed = 3; }))},
        {"OneBitIndexOutside", BuildBmp(With(Recipe(3, 1, 1, Palette(2), Indexes({0, 1, 0})),
                                             [](BmpRecipe& s) { s.clrUsed = 1; }))},
        {"FourBitEmptyPalette", BuildBmp(With(Recipe(3, 1, 4, Palette(2), Indexes({0, 1, 0})),
                                              [](BmpRecipe& s) { s.clrUsed = 0; }))},
        {"SixteenBitIndexOutside", BuildBmp(Recipe(2, 1, 16, Palette(3), Indexes({2, 3})))},
    };
}

class BmpRefusal : public testing::TestWithParam<RefusalCase> {};

TEST_P(BmpRefusal, LoadReturnsFalse) {
    const RefusalCase& c = GetParam();
    const std::string path = ScratchFile("bad.bmp");
    ASSERT_TRUE(WriteFileBytes(path, c.file));
    CImage fromFile;
    EXPECT_FALSE(fromFile.LoadBMP(path.c_str()));
    // A refusal has to come before the image is created, so that a failed load leaves a fresh
    // object as it was.
    EXPECT_FALSE(fromFile.IsCreated());

    // The memory reader refuses the same body, given only its real length.
    if (c.file.size() >= 14 && c.file[0] == 'B' && c.file[1] == 'M' && U32At(c.file, 2) >= 54 &&
        U32At(c.file, 2) <= c.file.size()) {
        // LoadBMPMemory never sees the file header, so cases whose fault lies there are left out
        // by the condition above. Its size test comes first, which keeps the reads of bfSize
        // within a file of only 9 bytes.
        std::vector<BYTE> body = BmpBody(c.file);
        // The body ends where bfSize says. The condition has made sure that this only shortens the
        // vector and that the subtraction cannot wrap.
        body.resize(U32At(c.file, 2) - 14);
        // Asks for the spare capacity to be given up, so that a read past the stated length leaves
        // the allocation and a memory checker can report it.
        body.shrink_to_fit();
        CImage fromMemory;
        EXPECT_FALSE(fromMemory.LoadBMPMemory(body.data(), U32At(c.file, 10), body.size()));
        EXPECT_FALSE(fromMemory.IsCreated());
    }
}

INSTANTIATE_TEST_SUITE_P(Files, BmpRefusal, testing::ValuesIn(RefusalCases()),
                         [](const testing::TestParamInfo<RefusalCase>& info) { return info.param.name; });

TEST(BmpRefusalOther, MissingFileAndShortBodies) {
    CImage image;
    EXPECT_FALSE(image.LoadBMP("no-such-file.bmp"));
    EXPECT_FALSE(image.IsCreated());
    // A body shorter than the 40-byte information header.
    std::vector<BYTE> body = BmpBody(BuildBmp(Recipe(1, 1, 24, {}, Colours(1, 1))));
    // The body really holds 40 + 4 = 44 bytes, but only 39 are declared, one too few for the
    // header. The reader has to go by the length it is given.
    EXPECT_FALSE(image.LoadBMPMemory(body.data(), 0, 39));
    EXPECT_FALSE(image.IsCreated());
}

TEST(BmpRefusalOther, BadIndexInTheLastRowLeavesTheImageAsItWas) {
    // The file's last row is the picture's top row; its index 3 lies outside
    // a palette of 3. Nothing is created or written, by either reader.
    const struct {
        const char* name;
        BmpRecipe recipe;
    } kCases[] = {
        {"8-bit", Recipe(3, 2, 8, Palette(3), Indexes({0, 3, 2, 1, 2, 0}))},
        {"1-bit", With(Recipe(9, 2, 1, Palette(2), Indexes({0, 0, 0, 0, 0, 0, 0, 0, 1,
                                                            0, 0, 0, 0, 0, 0, 0, 0, 0})),
                       [](BmpRecipe& s) { s.clrUsed = 1; })},
        {"16-bit", Recipe(2, 2, 16, Palette(300), Indexes({299, 300, 1, 2}))},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::vector<BYTE> file = BuildBmp(c.recipe);
        // First round: images that do not exist yet must stay that way with either reader.
        CImage freshA, freshB;
        const LoadResults fresh = LoadBoth(file, freshA, freshB);
        EXPECT_FALSE(fresh.bFile);
        EXPECT_FALSE(fresh.bMemory);
        EXPECT_FALSE(freshA.IsCreated());
        EXPECT_FALSE(freshB.IsCreated());

        // Second round: images that already have the right size, so only the bad index can cause
        // the refusal. The bottom row comes first in the file and is valid, so a reader that
        // checked indexes while writing would already have changed it. All indexes must be checked
        // before the first pixel is written.
        CImage a, b, original;
        MakeRandomRGB(a, c.recipe.width, c.recipe.height, 8);
        MakeRandomRGB(b, c.recipe.width, c.recipe.height, 8);
        MakeRandomRGB(original, c.recipe.width, c.recipe.height, 8);
        const LoadResults existing = LoadBoth(file, a, b);
        EXPECT_FALSE(existing.bFile);
        EXPECT_FALSE(existing.bMemory);
        const size_t n = original.GetDataSize();
        EXPECT_EQ(std::memcmp(a.GetData(), original.GetData(), n), 0);
        EXPECT_EQ(std::memcmp(b.GetData(), original.GetData(), n), 0);
    }
}

// ---------------------------------------------------------------------------
// Loading into an image that exists
// ---------------------------------------------------------------------------

TEST(BmpExistingImage, SameSizeIsOverwrittenInPlace) {
    const BmpRecipe recipe = Recipe(3, 2, 8, Palette(4), Indexes({0, 1, 2, 3, 2, 1}));
    const std::vector<BYTE> file = BuildBmp(recipe);
    const std::vector<BYTE> padded24 = BuildBmp(Recipe(3, 2, 24, {}, Colours(6, 1)));
    const std::vector<BYTE> unpadded24 = BuildBmp(Recipe(4, 2, 24, {}, Colours(8, 1)));
    // The expected recipes are rebuilt with the same seeds as the files, so the colours agree.
    // Width 3 needs 3 padding bytes per row and width 4 needs none, which gives a 24-bit load of
    // each kind beside the indexed one.
    for (const auto& pair : {std::make_pair(file, recipe), std::make_pair(padded24, Recipe(3, 2, 24, {}, Colours(6, 1))),
                             std::make_pair(unpadded24, Recipe(4, 2, 24, {}, Colours(8, 1)))}) {
        CImage a, b;
        MakeRandomRGB(a, pair.second.width, pair.second.height, 5);
        MakeRandomRGB(b, pair.second.width, pair.second.height, 5);
        // Taken before loading: code that holds the pointer from GetData must still be able to use
        // it after a load of the same size.
        const BYTE* before = a.GetData();
        const LoadResults r = LoadBoth(pair.first, a, b);
        ASSERT_TRUE(r.bFile && r.bMemory);
        EXPECT_EQ(a.GetData(), before);         // the same buffer
        ExpectPixelsOf(a, pair.second);
        ExpectPixelsOf(b, pair.second);
    }
}

TEST(BmpExistingImage, OtherSizeIsRefusedWithNothingWritten) {
    // One file differs from the 4 x 4 image only in width, the other only in height, so each
    // dimension's check is tested alone.
    const std::vector<BYTE> files[] = {BuildBmp(Recipe(5, 4, 24, {}, Colours(20, 2))),
                                       BuildBmp(Recipe(4, 5, 8, Palette(1), std::vector<uint32_t>(20, 0)))};
    for (const std::vector<BYTE>& file : files) {
        CImage a, b, original;
        MakeRandomRGB(a, 4, 4, 6);
        MakeRandomRGB(b, 4, 4, 6);
        MakeRandomRGB(original, 4, 4, 6);
        const LoadResults r = LoadBoth(file, a, b);
        EXPECT_FALSE(r.bFile);
        EXPECT_FALSE(r.bMemory);
        EXPECT_EQ(a.GetWidth(), 4u);
        // The return value alone is not enough: the pixels must equal those of an untouched twin
        // made from the same seed.
        EXPECT_EQ(0, std::memcmp(a.GetData(), original.GetData(), original.GetDataSize()));
        EXPECT_EQ(0, std::memcmp(b.GetData(), original.GetData(), original.GetDataSize()));
    }
}

// Another size makes the load return false, but another depth ends the process through an
// assertion. GoogleTest runs suites whose names end in DeathTest before the others.
TEST(BmpExistingImageDeathTest, OtherDepthStopsTheProgram) {
    const std::vector<BYTE> file = BuildBmp(Recipe(4, 2, 24, {}, Colours(8, 3)));
    std::vector<BYTE> body = BmpBody(file);
    const std::string path = ScratchFile("depth.bmp");
    ASSERT_TRUE(WriteFileBytes(path, file));
    // The block runs in a child process, so the abort does not end the test run. The text is a
    // regular expression matched against the child's error output, hence the escaped dots. The
    // grey image has the file's 4 x 2 size, so only the depth differs.
    EXPECT_DEATH(
        {
            CImage grey;
            grey.Create(4, 2, test_formats::Grey8());
            grey.LoadBMPMemory(body.data(), 54, body.size());
        },
        "Assertion 'format\\.bpp == m_format\\.bpp' failed");
    // The same check through the file reader. The file is written before this point, in the
    // parent, so the child only has to open it.
    EXPECT_DEATH(
        {
            CImage grey;
            grey.Create(4, 2, test_formats::Grey8());
            grey.LoadBMP(path.c_str());
        },
        "Assertion 'format\\.bpp == m_format\\.bpp' failed");
}

}  // namespace
