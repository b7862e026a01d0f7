// Image life cycle, buffer layout, bit packing, copying and resampling.
#include "TestFormats.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

// Huge allocations must come back as nullptr under AddressSanitizer too.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }

// Gives the death tests a writable reference to the live format, so a field can be changed after
// Create has checked it; ValueAccessChecksBytesPerPixel needs this to put a bpp of 40 into an
// image.
struct CImageTestAccess {
    static pixelFormat& Format(CImage& image) { return image.m_format; }
};

namespace {

using namespace test_formats;

// The colour that FillCoordinates gives pixel (x, y).
RGBValue Coord(UINT x, UINT y) {
    // Red carries x and green carries y, so up to 256 x 256 no two pixels share a colour and
    // swapped coordinates show at once: (3, 7) gives (3, 7, 37) while (7, 3) gives (7, 3, 73). The
    // sums wrap at a byte: (49, 99) has blue 589 & 0xFF = 77.
    return RGBValue(x & 0xFF, y & 0xFF, (10 * x + y) & 0xFF);
}

// Needs a created image in an RGB format. With 8 bits per channel the colours read back exactly as
// Coord gives them; narrower channels would round them. An image with a zero side is left alone
// because the loops never enter.
void FillCoordinates(CImage& image) {
    for (UINT y = 0; y < image.GetHeight(); y++)
        for (UINT x = 0; x < image.GetWidth(); x++)
            image.SetPixelRGB(static_cast<int>(x), static_cast<int>(y), Coord(x, y));
}

TEST(ImageLifeCycle, NewImageIsEmpty) {
    CImage image;
    EXPECT_FALSE(image.IsCreated());
    EXPECT_EQ(image.GetData(), nullptr);
    EXPECT_EQ(image.GetWidth(), 0u);
    EXPECT_EQ(image.GetHeight(), 0u);
    EXPECT_EQ(image.GetDataSize(), 0u);
    const pixelFormat f = image.GetFormat();
    EXPECT_EQ(f.bpp, 0u);
    EXPECT_EQ(f.pixel, PIXEL_BW);
    // The OR of all the words is 0 only if each of them is 0, so one comparison covers every mask
    // and width.
    EXPECT_EQ(f.rgb.r | f.rgb.g | f.rgb.b | f.rgb.rBits | f.rgb.gBits | f.rgb.bBits, 0u);
    EXPECT_EQ(f.highBit, 0u);
}

TEST(ImageLifeCycle, CreateSetsSizeFormatAndHighBit) {
    pixelFormat format = Rgb565();
    format.highBit = 12345;                 // Create replaces it
    CImage image;
    ASSERT_TRUE(image.Create(7, 3, format));
    EXPECT_TRUE(image.IsCreated());
    EXPECT_NE(image.GetData(), nullptr);
    EXPECT_EQ(image.GetWidth(), 7u);
    EXPECT_EQ(image.GetHeight(), 3u);
    EXPECT_EQ(image.GetDataSize(), 7u * 3u * 2u);
    // The top bit of a 16-bit pixel, 1 << 15, worked out from bpp and not taken from the 12345
    // passed in.
    EXPECT_EQ(image.GetFormat().highBit, 0x8000u);
    EXPECT_EQ(image.GetFormat().rgb.g, 0x07E0u);
}

TEST(ImageLifeCycle, CreateRefusesACreatedImageUntilDestroyed) {
    CImage image;
    ASSERT_TRUE(image.Create(4, 4, CImage::s_formatRGB));
    // Kept to show that a refused Create neither frees nor replaces the buffer.
    const BYTE* data = image.GetData();
    // Refused even with the same size and format: what counts is that the image is created, not
    // whether the request differs.
    EXPECT_FALSE(image.Create(4, 4, CImage::s_formatRGB));
    EXPECT_FALSE(image.Create(8, 2, Grey8()));
    EXPECT_EQ(image.GetData(), data);
    EXPECT_EQ(image.GetFormat().pixel, PIXEL_RGB);

    // After Destroy the width, height and bpp still hold their old values, so only IsCreated and
    // GetDataSize tell that there are no pixels.
    image.Destroy();
    EXPECT_FALSE(image.IsCreated());
    EXPECT_EQ(image.GetWidth(), 4u);        // size and format stay
    EXPECT_EQ(image.GetHeight(), 4u);
    EXPECT_EQ(image.GetFormat().bpp, 24u);
    EXPECT_EQ(image.GetDataSize(), 0u);
    EXPECT_TRUE(image.Create(8, 2, Grey8()));
    EXPECT_EQ(image.GetDataSize(), 16u);
}

// Being created and holding bytes are different things: a zero side gives a created image with a
// data size of 0, so code that has checked IsCreated must still allow for no pixels.
TEST(ImageLifeCycle, EmptyImagesCanBeCreated) {
    for (const auto& size : std::vector<std::pair<UINT, UINT>>{{0, 5}, {5, 0}, {0, 0}}) {
        CImage image;
        EXPECT_TRUE(image.Create(size.first, size.second, CImage::s_formatRGB));
        EXPECT_TRUE(image.IsCreated());
        EXPECT_EQ(image.GetDataSize(), 0u);
    }
}

TEST(ImageLifeCycle, CreateRefusesSizesThatCannotBeStored) {
    struct Case {
        UINT width, height;
        pixelFormat format;
    };
    // (2^32 - 1) squared is just under 2^64, so with a 64-bit size_t one byte per pixel still
    // gives a countable size, while 3 or 4 bytes per pixel would wrap round to a smaller number
    // that an allocation might satisfy.
    const std::vector<Case> cases = {
        {UINT_MAX, UINT_MAX, Rgb(0xFF0000, 0xFF00, 0xFF, 32)},  // the bit count overflows size_t
        {UINT_MAX, UINT_MAX, CImage::s_formatRGB},
        {UINT_MAX, UINT_MAX, Grey8()},                           // fits size_t, cannot be allocated
    };
    for (const auto& c : cases) {
        CImage image;
        EXPECT_FALSE(image.Create(c.width, c.height, c.format)) << c.format.bpp;
        EXPECT_FALSE(image.IsCreated());
        EXPECT_EQ(image.GetData(), nullptr);
    }
}

TEST(ImageLifeCycle, CreateRefusesSidesBeyondIntCoordinates) {
    // Pixel coordinates are int; a side of 2^31 has a column no int reaches,
    // even when the image holds no byte (or few enough to allocate).
    const UINT kBeyond = static_cast<UINT>(INT_MAX) + 1;
    // With the other side 0 the image needs no bytes, so neither overflow nor a failed allocation
    // can explain a refusal; only the limit on the side can. INT_MAX itself is the largest side
    // accepted, in either direction.
    const struct {
        UINT width, height;
        bool bCreated;
    } kCases[] = {
        {kBeyond, 0, false}, {0, kBeyond, false}, {kBeyond, 1, false}, {UINT_MAX, 0, false},
        {static_cast<UINT>(INT_MAX), 0, true}, {0, static_cast<UINT>(INT_MAX), true},
    };
    for (const auto& c : kCases) {
        CImage image;
        EXPECT_EQ(image.Create(c.width, c.height, Grey8()), c.bCreated) << c.width << " x " << c.height;
        EXPECT_EQ(image.IsCreated(), c.bCreated);
    }
}

TEST(ImageLifeCycle, UnknownPixelKindThrows) {
    // A kind outside t_pixel, as a format filled from raw bytes could hold.
    pixelFormat format = CImage::s_formatRGB;
    const unsigned int kind = 4;
    // Copied as bytes so that no enum conversion is involved. This relies on the pixel field being
    // as wide as an unsigned int.
    std::memcpy(&format.pixel, &kind, sizeof(kind));
    // GetMethod answers for an unknown kind without throwing; it is Create that rejects the
    // format.
    EXPECT_EQ(CImage::GetMethod(format), NO_FAST_METHOD);
    CImage image;
    try {
        image.Create(2, 2, format);
        FAIL() << "no exception";
    } catch (const char* message) {
        // The exception is a plain C string, so a handler must catch const char*. It is turned
        // into a std::string to compare the text and not the pointers.
        EXPECT_EQ(std::string(message), "Formato de pixel desconocido");
    }
    // The throw must come before the image counts as created, so the same object can be given a
    // valid format afterwards.
    EXPECT_FALSE(image.IsCreated());
}

// Pixel (x, y) starts at byte ((height - 1 - y) * width + x) * 3, with the rows packed one after
// another. Here (0, 2) is at byte 0, (1, 2) at byte 3 and (0, 0) at 2 * 2 * 3 = 12.
TEST(ImageLayout, RowsBottomFirstBytesBlueGreenRed) {
    const UINT width = 2, height = 3;
    CImage image;
    ASSERT_TRUE(image.Create(width, height, CImage::s_formatRGB));
    image.SetPixelRGB(0, height - 1, RGBValue(1, 2, 3));
    image.SetPixelRGB(1, height - 1, RGBValue(4, 5, 6));
    image.SetPixelRGB(0, 0, RGBValue(7, 8, 9));
    const BYTE* p = image.GetData();
    // Held as ints so that a failure prints numbers and not characters.
    EXPECT_EQ(std::vector<int>(p, p + 6), (std::vector<int>{3, 2, 1, 6, 5, 4}));
    const BYTE* top = p + (height - 1) * width * 3;
    EXPECT_EQ(std::vector<int>(top, top + 3), (std::vector<int>{9, 8, 7}));
    // The first byte in memory is the most significant one: bytes 9, 8, 7 read as 0x090807, which
    // puts red in the low byte of the value.
    EXPECT_EQ(image.GetValue(0, 0), 7u + 256u * 8u + 65536u * 9u);
}

TEST(ImageLayout, ValuesAreStoredMostSignificantByteFirst) {
    struct Case {
        UINT bpp;
        // Bits of value above bpp are dropped on the way in, so readBack differs from value
        // wherever the upper bits were set: 0xFFFF1234 in 16 bits comes back as 0x1234.
        unsigned int value, readBack;
        std::vector<int> bytes;
    };
    const std::vector<Case> cases = {
        {8, 0xFFFFFFAB, 0xAB, {0xAB}},
        {16, 0xFFFF1234, 0x1234, {0x12, 0x34}},
        {24, 0xFF123456, 0x123456, {0x12, 0x34, 0x56}},
        {32, 0x89ABCDEF, 0x89ABCDEF, {0x89, 0xAB, 0xCD, 0xEF}},
    };
    for (const auto& c : cases) {
        CImage image;
        ASSERT_TRUE(image.Create(3, 2, Grey(0xFF, 8, c.bpp)));
        image.SetValue(c.value, 1, 1);                   // bottom row, second pixel
        EXPECT_EQ(image.GetValue(1, 1), c.readBack) << c.bpp;
        // The bottom row is stored first, so pixel (1, 1) of a 3 x 2 image is the second in the
        // buffer, one pixel's bytes from the start.
        const BYTE* p = image.GetData() + c.bpp / 8;
        EXPECT_EQ(std::vector<int>(p, p + c.bpp / 8), c.bytes) << c.bpp;
    }
}

// The expected bytes are the channel's bits repeated from the top until 8 are filled: 4 in 3 bits
// is 100, giving 10010010 = 146, and 22 in 5 bits is 10110, giving 10110101 = 181. Zero therefore
// stays 0 and a full channel becomes 255 at every width.
TEST(Expand, EveryWidth) {
    for (UINT n = 1; n <= 8; n++) {
        EXPECT_EQ(CImage::Expand(0, n), 0u) << n;
        EXPECT_EQ(CImage::Expand((1u << n) - 1, n), 255u) << n;
    }
    EXPECT_EQ(CImage::Expand(1, 1), 255u);
    EXPECT_EQ(CImage::Expand(2, 2), 170u);
    EXPECT_EQ(CImage::Expand(4, 3), 146u);
    EXPECT_EQ(CImage::Expand(22, 5), 181u);
    EXPECT_EQ(CImage::Expand(0x5A, 8), 0x5Au);
    // Wider channels keep their top 8 bits.
    EXPECT_EQ(CImage::Expand(0x1FF, 9), 0xFFu);
    // Above 8 bits the value is shifted down by n - 8, so 0x100 in 9 bits becomes 0x80 and the low
    // bit is lost.
    EXPECT_EQ(CImage::Expand(0x100, 9), 0x80u);
    EXPECT_EQ(CImage::Expand(0xABCD, 16), 0xABu);
}

// SetResult returns the bits placed under the mask and also overwrites its component argument with
// what a later read would give, so a caller learns the rounded colour without reading the pixel.
TEST(Packing, SetResultPlacesTopBitsAndWritesBackTheReadValue) {
    CImage image;
    ASSERT_TRUE(image.Create(1, 1, Rgb565()));
    unsigned int component = 200;                       // 0b11001000
    // The top 5 bits of 200 are 11001 = 25, placed at bit 11. Read back they repeat to 11001110 =
    // 206.
    EXPECT_EQ(image.SetResult(0xF800, component, 16, 5), 25u << 11);
    EXPECT_EQ(component, 206u);
    // Set again because the call above changed it to 206.
    component = 200;
    // Six bits keep 110010 = 50, which reads back as 11001011 = 203. Scaling by 255 / 63 would
    // give about 202.4, so this case tells bit repetition from scaling.
    EXPECT_EQ(image.SetResult(0x07E0, component, 16, 6), 50u << 5);
    EXPECT_EQ(component, 203u);
    EXPECT_EQ(image.GetResult(0xF800, 25u << 11, 16, 5), 206u);
}

TEST(Packing, NonContiguousMaskReadsHighBitsFirst) {
    CImage image;
    ASSERT_TRUE(image.Create(1, 1, Grey(0x0F0F, 8, 16)));
    image.SetValue(0xA5C3, 0, 0);
    // The mask covers the second and fourth hex digits of 0xA5C3, which are 5 and 3. They are
    // joined with the higher one first, giving 0x53.
    EXPECT_EQ(image.GetResult(0x0F0F, image.GetValue(0, 0), 16, 8), 0x53u);
    EXPECT_EQ(image.GetPixelBW(0, 0), 0x53u);
    EXPECT_EQ(image.SetPixelBW(0, 0, 0x9E), 0x9Eu);
    EXPECT_EQ(image.GetValue(0, 0), 0x090Eu);           // uncovered bits stored as 0
}

TEST(Packing, WideChannelsKeepTheComponentOnTheirTopBits) {
    struct Case {
        unsigned int mask, bits, stored;
    };
    const std::vector<Case> cases = {
        {0xFFFF, 16, 0xC800},   // 200 on bits 15..8
        {0x0FFF, 12, 0x0C80},   // 200 on bits 11..4
        {0x01FF, 9, 0x0190},    // 200 on bits 8..1
    };
    for (const auto& c : cases) {
        CImage image;
        ASSERT_TRUE(image.Create(1, 1, Grey(c.mask, c.bits, 16)));
        // A channel of 8 bits or more loses nothing of the component, so the value handed back is
        // the 200 that went in, unlike the narrow channels of Rgb565.
        EXPECT_EQ(image.SetPixelBW(0, 0, 200), 200u) << c.bits;
        EXPECT_EQ(image.GetValue(0, 0), c.stored) << c.bits;
        EXPECT_EQ(image.GetPixelBW(0, 0), 200u) << c.bits;
        // Sets the bits below the component's 8 as well; they must not disturb the result, which
        // stays 255.
        image.SetValue(c.mask, 0, 0);
        EXPECT_EQ(image.GetPixelBW(0, 0), 255u) << c.bits;
    }
}

TEST(ImageCopy, CreateFromOrigenCopiesSizeFormatAndPixels) {
    CImage source;
    ASSERT_TRUE(source.Create(3, 2, CImage::s_formatRGB));
    FillCoordinates(source);
    CImage copy;
    ASSERT_TRUE(copy.Create(source));
    EXPECT_EQ(copy.GetWidth(), 3u);
    EXPECT_EQ(copy.GetHeight(), 2u);
    // The same masks and bpp must arrive for the copy to be given the same fast path as its
    // source.
    EXPECT_EQ(CImage::GetMethod(copy.GetFormat()), BGR_24_BITS);
    // The copy owns a buffer of its own, so changing or destroying one image leaves the other
    // alone.
    EXPECT_NE(copy.GetData(), source.GetData());
    EXPECT_EQ(std::vector<BYTE>(copy.GetData(), copy.GetData() + 18),
              std::vector<BYTE>(source.GetData(), source.GetData() + 18));

    // This overload refuses an uncreated source and a target that already exists. Copy also
    // refuses the first but accepts the second.
    CImage uncreated;
    CImage target;
    EXPECT_FALSE(target.Create(uncreated));
    EXPECT_FALSE(copy.Create(source));                  // already created
}

// 50 x 100 and 100 x 50 both take 120000 bits, so Copy can keep the buffer and only change the
// size. Pointers into the target stay valid in this case, but not when the bit counts differ.
TEST(ImageCopy, SameBitCountReusesTheBuffer) {
    CImage source;
    ASSERT_TRUE(source.Create(50, 100, CImage::s_formatRGB));
    FillCoordinates(source);
    CImage target;
    ASSERT_TRUE(target.Create(100, 50, CImage::s_formatRGB));
    const BYTE* buffer = target.GetData();

    ASSERT_TRUE(target.Copy(source));
    EXPECT_EQ(target.GetData(), buffer);
    EXPECT_EQ(target.GetWidth(), 50u);
    EXPECT_EQ(target.GetHeight(), 100u);
    // The last pixel of the new shape would be out of range or misplaced if the old 100 x 50 size
    // were still in use.
    EXPECT_EQ(target.GetPixelRGB(49, 99), Coord(49, 99));
    EXPECT_EQ(target.GetPixelRGB(3, 7), Coord(3, 7));
}

// Only the total number of bits decides on reuse: 2 * 3 * 16 equals 4 * 1 * 24 although size and
// bpp both differ. The format, highBit included, must then follow the pixels or they would be read
// with the wrong masks.
TEST(ImageCopy, SameBitCountTakesTheWholeFormat) {
    CImage source;
    ASSERT_TRUE(source.Create(2, 3, Rgb565()));         // 96 bits
    source.SetPixelRGB(1, 2, RGBValue(200, 100, 50));
    CImage target;
    ASSERT_TRUE(target.Create(4, 1, CImage::s_formatRGB));          // 96 bits
    const BYTE* buffer = target.GetData();
    ASSERT_TRUE(target.Copy(source));
    EXPECT_EQ(target.GetData(), buffer);
    EXPECT_EQ(target.GetFormat().bpp, 16u);
    EXPECT_EQ(target.GetFormat().rgb.r, 0xF800u);
    EXPECT_EQ(target.GetFormat().highBit, 0x8000u);
    // Rgb565 rounding, already in the source: 200 keeps 25 and reads 206, 100 keeps 25 of 6 bits
    // and reads 101, 50 keeps 6 and reads 49.
    EXPECT_EQ(target.GetPixelRGB(1, 2), RGBValue(206, 101, 49));
}

// The target has 2 * 2 * 8 = 32 bits and the source 5 * 4 * 24 = 480, so the old buffer cannot be
// kept and the target takes the source's size and format.
TEST(ImageCopy, DifferentBitCountRecreates) {
    CImage source;
    ASSERT_TRUE(source.Create(5, 4, CImage::s_formatRGB));
    FillCoordinates(source);
    CImage target;
    ASSERT_TRUE(target.Create(2, 2, Grey8()));
    ASSERT_TRUE(target.Copy(source));
    EXPECT_EQ(target.GetWidth(), 5u);
    EXPECT_EQ(target.GetFormat().pixel, PIXEL_RGB);
    EXPECT_EQ(target.GetDataSize(), 60u);
    EXPECT_EQ(target.GetPixelRGB(4, 3), Coord(4, 3));

    CImage fresh;                                       // uncreated target
    ASSERT_TRUE(fresh.Copy(source));
    EXPECT_EQ(fresh.GetPixelRGB(2, 1), Coord(2, 1));
}

// The source has to be checked before anything of the target is given up, so that a failed Copy
// costs the caller nothing.
TEST(ImageCopy, UncreatedSourceLeavesTargetUntouched) {
    CImage source;
    CImage target;
    ASSERT_TRUE(target.Create(2, 2, CImage::s_formatRGB));
    target.SetPixelRGB(1, 1, RGBValue::orange);
    EXPECT_FALSE(target.Copy(source));
    EXPECT_TRUE(target.IsCreated());
    EXPECT_EQ(target.GetPixelRGB(1, 1), RGBValue::orange);
}

// Source and target share one buffer here, so a Copy that released the target first would lose the
// pixels it is about to read.
TEST(ImageCopy, CopyOfItselfKeepsThePixels) {
    CImage image;
    ASSERT_TRUE(image.Create(2, 2, CImage::s_formatRGB));
    FillCoordinates(image);
    EXPECT_TRUE(image.Copy(image));
    EXPECT_EQ(image.GetPixelRGB(1, 0), Coord(1, 0));
}

struct ResampleCase {
    UINT sourceWidth, sourceHeight, width, height;
    // For each target pixel in row order, the source pixel it reads.
    std::vector<std::pair<UINT, UINT>> reads;
};

TEST(Resample, NearestNeighbourFromTheTopLeftCorner) {
    // Source x is x * sourceWidth / width with the fraction dropped, and y likewise. From 5
    // columns to 3, column 1 reads 5 / 3 = 1 and column 2 reads 10 / 3 = 3. Each reads list must
    // hold width * height entries, as it is indexed unchecked below.
    const std::vector<ResampleCase> cases = {
        {4, 4, 2, 2, {{0, 0}, {2, 0}, {0, 2}, {2, 2}}},
        {2, 2, 4, 4, {{0, 0}, {0, 0}, {1, 0}, {1, 0},
                      {0, 0}, {0, 0}, {1, 0}, {1, 0},
                      {0, 1}, {0, 1}, {1, 1}, {1, 1},
                      {0, 1}, {0, 1}, {1, 1}, {1, 1}}},
        {3, 1, 2, 1, {{0, 0}, {1, 0}}},                 // 1.5 truncates to 1
        {5, 2, 3, 1, {{0, 0}, {1, 0}, {3, 0}}},
    };
    for (const auto& c : cases) {
        CImage source;
        ASSERT_TRUE(source.Create(c.sourceWidth, c.sourceHeight, CImage::s_formatRGB));
        FillCoordinates(source);
        CImage target;
        ASSERT_TRUE(target.Create(c.width, c.height, CImage::s_formatRGB, source));
        ASSERT_EQ(target.GetWidth(), c.width);
        ASSERT_EQ(target.GetHeight(), c.height);
        for (UINT y = 0; y < c.height; y++) {
            for (UINT x = 0; x < c.width; x++) {
                const auto& from = c.reads[y * c.width + x];
                EXPECT_EQ(target.GetPixelRGB(static_cast<int>(x), static_cast<int>(y)),
                          Coord(from.first, from.second))
                    << c.sourceWidth << "x" << c.sourceHeight << " -> " << c.width << "x" << c.height
                    << " at (" << x << ", " << y << ")";
            }
        }
    }
}

// One zero side is enough to replace both: a request for 0 x 9 gives 3 x 2, not 3 x 9.
TEST(Resample, ZeroSizeTakesTheSourceSize) {
    CImage source;
    ASSERT_TRUE(source.Create(3, 2, CImage::s_formatRGB));
    FillCoordinates(source);
    for (const auto& size : std::vector<std::pair<UINT, UINT>>{{0, 9}, {9, 0}}) {
        CImage target;
        ASSERT_TRUE(target.Create(size.first, size.second, CImage::s_formatRGB, source));
        EXPECT_EQ(target.GetWidth(), 3u);
        EXPECT_EQ(target.GetHeight(), 2u);
        EXPECT_EQ(target.GetPixelRGB(2, 1), Coord(2, 1));
    }
}

TEST(Resample, ReadsTheSourceInTheTargetsColourSpace) {
    CImage source;
    ASSERT_TRUE(source.Create(2, 1, CImage::s_formatRGB));
    source.SetPixelRGB(0, 0, RGBValue(10, 20, 31));
    source.SetPixelRGB(1, 0, RGBValue(255, 0, 0));

    CImage grey;
    ASSERT_TRUE(grey.Create(2, 1, Grey8(), source));
    // The grey expected is the mean of the channels with the fraction dropped: (10 + 20 + 31) / 3
    // = 20, and 255 / 3 = 85 for pure red.
    EXPECT_EQ(grey.GetPixelBW(0, 0), 20u);
    EXPECT_EQ(grey.GetPixelBW(1, 0), 85u);

    CImage hls;
    ASSERT_TRUE(hls.Create(2, 1, Hls24(), source));
    EXPECT_TRUE(SameHLS(hls.GetPixelHLS(1, 0), HLSValue(0, 85, 255)));

    CImage yuv;
    ASSERT_TRUE(yuv.Create(2, 1, Yuv24(), source));
    // For pure red y is 76, since 0.299 * 255 is 76.2. The second component is the one that red
    // raises, to 254, while the third falls to 84.
    EXPECT_TRUE(SameYUV(yuv.GetPixelYUV(1, 0), YUVValue(76, 254, 84)));
}

TEST(Resample, RefusesUncreatedSourceOrCreatedTarget) {
    CImage uncreated;
    CImage target;
    EXPECT_FALSE(target.Create(2, 2, CImage::s_formatRGB, uncreated));
    EXPECT_FALSE(target.IsCreated());

    CImage source;
    ASSERT_TRUE(source.Create(2, 2, CImage::s_formatRGB));
    ASSERT_TRUE(target.Create(1, 1, Grey8()));
    EXPECT_FALSE(target.Create(2, 2, CImage::s_formatRGB, source));
    // The refusal comes before the format is touched, so the target is still the grey image
    // created above.
    EXPECT_EQ(target.GetFormat().pixel, PIXEL_BW);
}

// The conversion fails on reading a source pixel, after the target's buffer was made. A caller
// that catches this holds a created image and must Destroy it before calling Create again, unlike
// after an unknown pixel kind.
TEST(Resample, UnavailableConversionLeavesTheTargetCreated) {
    CImage source;
    ASSERT_TRUE(source.Create(2, 2, Grey8()));
    CImage target;
    try {
        target.Create(2, 2, CImage::s_formatRGB, source);
        FAIL() << "no exception";
    } catch (const char* message) {
        EXPECT_EQ(std::string(message), "No existe la funcion de conversion a RGB");
    }
    EXPECT_TRUE(target.IsCreated());
}

// ---------------------------------------------------------------------------
// Preconditions
// ---------------------------------------------------------------------------

struct WidthCase {
    t_pixel pixel;
    unsigned int word;          // the width's word in the union
    // Used as part of a regular expression; its unescaped dots match themselves among other
    // characters.
    const char* diagnostic;
};

// GoogleTest runs suites whose names end in DeathTest before the others. EXPECT_DEATH executes its
// statement in a child process, so the image here is unchanged afterwards. The pattern takes any
// line number, so edits to Image.cpp do not break it.
TEST(ImageStorageDeathTest, CreateChecksBitsPerPixel) {
    pixelFormat format = Rgb(0xFF, 0xFF00, 0xFF0000, 40);
    CImage image;
    EXPECT_DEATH(image.Create(1, 1, format),
                 "Image\\.cpp:[0-9]+: Create: Assertion 'format\\.bpp <= sizeof\\(PIXEL_TYPE\\)\\*8' failed\\.");
}

TEST(ImageStorageDeathTest, CreateChecksEveryChannelWidth) {
    const std::vector<WidthCase> cases = {
        {PIXEL_BW, 1, "format.bw.bwBits <= MAX_BITS"},
        {PIXEL_RGB, 3, "format.rgb.rBits <= MAX_BITS"},
        {PIXEL_RGB, 4, "format.rgb.gBits <= MAX_BITS"},
        {PIXEL_RGB, 5, "format.rgb.bBits <= MAX_BITS"},
        {PIXEL_YUV, 3, "format.yuv.yBits <= MAX_BITS"},
        {PIXEL_YUV, 4, "format.yuv.uBits <= MAX_BITS"},
        {PIXEL_YUV, 5, "format.yuv.vBits <= MAX_BITS"},
        {PIXEL_HLS, 3, "format.hls.hBits <= MAX_BITS"},
        {PIXEL_HLS, 4, "format.hls.sBits <= MAX_BITS"},
        {PIXEL_HLS, 5, "format.hls.lBits <= MAX_BITS"},
    };
    for (const auto& c : cases) {
        pixelFormat format = {};
        format.bpp = 32;
        format.pixel = c.pixel;
        // The words are filled through the rgb view of the union. Word 1 is the green mask here
        // but bwBits for a grey format, hence the 8 in a mask's place: each format starts valid
        // and only the word chosen below breaks it.
        format.rgb = {0xFF, 8, 0xFF0000, 8, 8, 8};          // every width (and bwBits) valid
        // 17 is the smallest width refused, as 16 passes. Words 3 to 5 are the three widths, and
        // for HLS their order is h, s, l, so word 4 is sBits and not lBits.
        switch (c.word) {
        case 1: format.rgb.g = 17; break;
        case 3: format.rgb.rBits = 17; break;
        case 4: format.rgb.gBits = 17; break;
        case 5: format.rgb.bBits = 17; break;
        }
        const std::string pattern = "Create: Assertion '" + std::string(c.diagnostic) + "' failed";
        CImage image;
        EXPECT_DEATH(image.Create(1, 1, format), pattern) << c.diagnostic;
    }
}

// All three widths are wrong at once, so the message shows which is tested first. Lowering hBits
// to 16 lets that check pass and brings up sBits while lBits is still wrong.
TEST(ImageStorageDeathTest, ChannelWidthsAreCheckedInOrder) {
    pixelFormat format = Hls(0xFF0000, 0xFF00, 0xFF, 24);
    format.hls.hBits = 17;
    format.hls.sBits = 17;
    format.hls.lBits = 17;
    CImage image;
    EXPECT_DEATH(image.Create(1, 1, format), "'format\\.hls\\.hBits <= MAX_BITS'");
    format.hls.hBits = 16;
    EXPECT_DEATH(image.Create(1, 1, format), "'format\\.hls\\.sBits <= MAX_BITS'");
}

TEST(ImageStorageDeathTest, ValueAccessChecksCoordinates) {
    CImage image;
    ASSERT_TRUE(image.Create(3, 2, Grey8()));
    EXPECT_DEATH(image.GetValue(3, 0), "GetValue: Assertion 'x < m_width' failed");
    EXPECT_DEATH(image.GetValue(0, 2), "GetValue: Assertion 'y < m_height' failed");
    // SetValue takes the value first, then x and y, so this call has x = 3 and the next one has y
    // = 2.
    EXPECT_DEATH(image.SetValue(0, 3, 0), "SetValue: Assertion 'x < m_width' failed");
    EXPECT_DEATH(image.SetValue(0, 0, 2), "SetValue: Assertion 'y < m_height' failed");

    CImage empty;
    ASSERT_TRUE(empty.Create(0, 4, Grey8()));
    // With a width of 0 no x is valid, so the check also stops access to a created image that has
    // no pixels.
    EXPECT_DEATH(empty.GetValue(0, 0), "Assertion 'x < m_width' failed");
}

// The byte paths chosen by these masks move three bytes per pixel: a buffer
// of fewer bytes per pixel would be read and written past its end.
TEST(ImageStorageDeathTest, CreateRequires24BitsForTheThreeByteMasks) {
    // One assertion covers both mask sets, so the same pattern serves both calls; its brackets and
    // bars are escaped because it is a regular expression.
    const char* diag = "Assertion '\\(method != BGR_24_BITS && method != HLS_24_BITS\\) \\|\\| format\\.bpp == 24' failed";
    // These depths pass the general bpp limit, so only this assertion can stop them. A 4 x 4 image
    // at 8 bits holds 16 bytes, while three bytes per pixel would move 48.
    for (unsigned int bpp : {8u, 16u, 32u}) {
        CImage rgb, hls;
        EXPECT_DEATH(rgb.Create(4, 4, Rgb(0xFF, 0xFF00, 0xFF0000, bpp)), diag) << bpp;
        EXPECT_DEATH(hls.Create(4, 4, Hls(0xFF0000, 0xFF00, 0xFF, bpp)), diag) << bpp;
    }
    CImage ok;
    EXPECT_TRUE(ok.Create(4, 4, Hls(0xFF, 0xFF00, 0xFF0000, 32)));  // general path: any bpp
}

TEST(ImageStorageDeathTest, ValueAccessChecksBytesPerPixel) {
    CImage image;
    ASSERT_TRUE(image.Create(2, 2, Rgb(0xFF0000, 0xFF00, 0xFF, 32)));
    // Create would refuse 40, so it is set afterwards. That makes 5 bytes per pixel, more than
    // PIXEL_TYPE holds, and the accessors have to catch it themselves.
    CImageTestAccess::Format(image).bpp = 40;
    EXPECT_DEATH(image.GetValue(0, 0), "Assertion 'm_format\\.bpp/8 <= sizeof\\(PIXEL_TYPE\\)' failed");
    EXPECT_DEATH(image.SetValue(0, 0, 0), "Assertion 'm_format\\.bpp/8 <= sizeof\\(PIXEL_TYPE\\)' failed");
}

}  // namespace
