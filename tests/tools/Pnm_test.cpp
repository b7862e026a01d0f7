// imagetool's PNM reader and writer: every kind P1-P6, maxvals 1 to 65535
// scaled exactly, comments, and the refusals of files that do not hold what
// their header declares.
#include "ToolFiles.h"
#include "formats/Formats.h"

#include <Image.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Decode fills this in stages: bInfo, then the sizes, then rgb a band at a time, and bRows last. A
// refusal stops it at the stage reached, with the reason in why. So bInfo true with bRows false
// means that the header passed and a sample did not, and rgb then holds just the bands read before
// the failure.
struct Decoded {
    bool bInfo = false;         // ReadInfo succeeded
    bool bRows = false;         // and every row was read
    std::string why;
    uint32_t width = 0, height = 0;
    std::vector<unsigned char> rgb;     // the alpha checked 255 and left out
};

// Decodes file, `band` rows at a time (0: all at once).
Decoded Decode(const std::string& file, uint32_t band) {
    MemorySource source(reinterpret_cast<const unsigned char*>(file.data()), file.size());
    std::unique_ptr<PictureDecoder> decoder = MakePnmDecoder(source);
    Decoded d;
    PictureInfo info;
    // The result is kept and tested in one step. On a refusal the sizes stay 0 and rgb stays
    // empty, so a test can tell this from a failure among the rows.
    if (!(d.bInfo = decoder->ReadInfo(&info, &d.why))) return d;
    d.width = info.width;
    d.height = info.height;
    EXPECT_FALSE(info.bAlpha);
    // A band of 0 becomes the whole height, so the loop below makes a single call of ReadRows. If
    // the height were 0 too, step would be 0, but the loop would not be entered.
    const uint32_t step = band ? band : info.height;
    for (uint32_t y = 0; y < info.height; y += step) {
        // The last band may be short: 5 rows in steps of 2 are asked for as 2, 2 and 1. The
        // decoder is therefore never asked for rows past the height.
        const uint32_t rows = std::min(step, info.height - y);
        // The fill is neither 0 nor 255, so a byte that ReadRows leaves unwritten shows up as a
        // wrong alpha or a wrong sample. The buffer is made anew for each band, so an earlier
        // band's pixels cannot hide a gap. size_t comes first to widen the product before it is
        // multiplied out.
        std::vector<unsigned char> rgba(size_t(info.width) * 4 * rows, 0xAB);
        if (!decoder->ReadRows(rgba.data(), rows, &d.why)) return d;
        for (size_t i = 0; i < rgba.size(); i += 4) {
            EXPECT_EQ(rgba[i + 3], 255);
            d.rgb.insert(d.rgb.end(), {rgba[i], rgba[i + 1], rgba[i + 2]});
        }
    }
    d.bRows = true;
    return d;
}

// Grey levels as r, g, b.
std::vector<unsigned char> Grey(std::initializer_list<unsigned char> levels) {
    // The decoder gives colour pixels for the grey kinds too, so each level is repeated: Grey({0,
    // 255}) is 0, 0, 0, 255, 255, 255.
    std::vector<unsigned char> rgb;
    for (unsigned char v : levels) rgb.insert(rgb.end(), {v, v, v});
    return rgb;
}

// Built from a range rather than a literal, so zero bytes count: Bytes({0, 7, 255}) has three
// bytes, where a literal starting with a zero would give an empty string.
std::string Bytes(std::initializer_list<unsigned char> bytes) { return std::string(bytes.begin(), bytes.end()); }

// One complete file and the pixels it must give, three bytes each, from the top left along the
// rows. name becomes part of the test's name, so it must be unique in the suite and made of
// letters, digits or underscores.
struct ReadCase {
    const char* name;
    std::string file;
    uint32_t width, height;
    std::vector<unsigned char> rgb;
};

class PnmRead : public testing::TestWithParam<ReadCase> {};

TEST_P(PnmRead, GivesThePixelsScaledToEightBits) {
    const ReadCase& c = GetParam();
    // Every file is decoded a row at a time and then in one call. A decoder that lost its place
    // between calls of ReadRows would fail the first of these on a file of several rows and still
    // pass the second.
    for (uint32_t band : {1u, 0u}) {
        SCOPED_TRACE(band);
        const Decoded d = Decode(c.file, band);
        ASSERT_TRUE(d.bRows) << d.why;
        EXPECT_EQ(d.width, c.width);
        EXPECT_EQ(d.height, c.height);
        // In P4, 0xA0 0x40 is 10100000 01 and six spare bits: black, white, black, six whites,
        // black, and the spare bits must not become pixels. In P5Maxval65535, 0x8080 is 32896, and
        // 32896 * 255 / 65535 is exactly 128, while 0x00FF is 255 and gives 0.99, so 1.
        EXPECT_EQ(d.rgb, c.rgb);
    }
}

// Scaled values: round(v * 255 / maxval), worked out by hand.
INSTANTIATE_TEST_SUITE_P(
    Kinds, PnmRead,
    testing::Values(
        // Bits: 1 is black; ASCII bits need no separators.
        ReadCase{"P1", "P1\n# bits\n3 2\n0 1 0\n101", 3, 2, Grey({255, 0, 255, 0, 255, 0})},
        ReadCase{"P1Packed", "P1 4 1 0110", 4, 1, Grey({255, 0, 0, 255})},
        ReadCase{"P2Maxval1", "P2 3 1 1\n0 1 0\n", 3, 1, Grey({0, 255, 0})},
        ReadCase{"P2Maxval7", "P2 4 1 7\n0 3 4 7", 4, 1, Grey({0, 109, 146, 255})},   // 109.29, 145.71
        ReadCase{"P2CommentsBetweenSamples", "P2\n2 2 # size\n255\n0 # first\n 128\n# line\n255\t7\n", 2, 2,
                 Grey({0, 128, 255, 7})},
        // 127.5 rounds up; 1 * 255 / 256 = 0.996.
        ReadCase{"P2Maxval256", "P2 4 1 256 0 1 128 256", 4, 1, Grey({0, 1, 128, 255})},
        ReadCase{"P2Maxval65535", "P2 4 1 65535 1 128 32896 65535", 4, 1, Grey({0, 0, 128, 255})},
        ReadCase{"P3", "P3 2 1 255\n1 2 3  250 251 252\n", 2, 1, {1, 2, 3, 250, 251, 252}},
        ReadCase{"P3Maxval1000", "P3 1 1 1000 0 500 1000", 1, 1, {0, 128, 255}},   // 127.5
        // Rows of bits start on a byte: 10 pixels take 2 bytes.
        ReadCase{"P4", "P4\n10 2\n" + Bytes({0xA0, 0x40, 0xFF, 0xC0}), 10, 2,
                 Grey({0, 255, 0, 255, 255, 255, 255, 255, 255, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})},
        ReadCase{"P5", "P5 3 1 255\n" + Bytes({0, 7, 255}), 3, 1, Grey({0, 7, 255})},
        ReadCase{"P5Maxval100", "P5 2 1 100\n" + Bytes({50, 100}), 2, 1, Grey({128, 255})},   // 127.5
        // Two bytes a sample, big-endian, from maxval 256 on.
        ReadCase{"P5Maxval256", "P5 3 1 256\n" + Bytes({0x01, 0x00, 0x00, 0x80, 0x00, 0x01}), 3, 1,
                 Grey({255, 128, 1})},
        ReadCase{"P5Maxval65535", "P5 2 1 65535\n" + Bytes({0x80, 0x80, 0x00, 0xFF}), 2, 1, Grey({128, 1})},
        ReadCase{"P6", "P6 # colour\n2 1 # two\n255\n" + Bytes({1, 2, 3, 4, 5, 6}), 2, 1, {1, 2, 3, 4, 5, 6}},
        ReadCase{"P6Maxval1000", "P6 1 1 1000\n" + Bytes({0x03, 0xE8, 0x01, 0xF4, 0x00, 0x02}), 1, 1,
                 {255, 128, 1}},
        // The header ends with one whitespace byte: a space sample follows it.
        ReadCase{"P5SampleIsWhitespace", "P5 1 1 255\n\n", 1, 1, Grey({10})},
        // Only the first picture of the file.
        ReadCase{"FirstPictureOnly", "P5 1 1 255\n" + Bytes({7}) + "P5 1 1 255\n" + Bytes({8}), 1, 1, Grey({7})}),
    [](const testing::TestParamInfo<ReadCase>& info) { return info.param.name; });

// A file that must be refused, with the stage and the exact words of the refusal. The message is
// compared whole, so rewording one in the decoder means changing it here too.
struct BadCase {
    const char* name;
    std::string file;
    bool bAtInfo;           // refused by ReadInfo, before any row
    const char* why;
};

class PnmRefused : public testing::TestWithParam<BadCase> {};

TEST_P(PnmRefused, WithTheReasonAndNoPixels) {
    const BadCase& c = GetParam();
    for (uint32_t band : {1u, 0u}) {
        SCOPED_TRACE(band);
        const Decoded d = Decode(c.file, band);
        EXPECT_FALSE(d.bRows);
        // A file refused for its header or its size must never reach ReadRows. P2CutAmongSamples
        // is padded with spaces so that it is long enough for three samples: it passes ReadInfo
        // and fails when the third is looked for.
        EXPECT_EQ(d.bInfo, !c.bAtInfo);
        EXPECT_EQ(d.why, c.why);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, PnmRefused,
    testing::Values(
        BadCase{"HeaderCut", "P6 12", true, "truncated"},
        BadCase{"HeaderCutInAComment", "P6 1 1 # 255", true, "truncated"},
        BadCase{"NoByteAfterMaxval", "P5 1 1 255", true, "truncated"},
        BadCase{"LetterInHeader", "P5 1 x 255\n", true, "damaged image data (PNM height is not a number)"},
        BadCase{"NumberRunsIntoLetter", "P5 1 1 255x", true, "damaged image data (PNM maxval is not a number)"},
        BadCase{"WidthZero", "P5 0 1 255\n", true, "damaged image data (PNM width or height 0)"},
        BadCase{"MaxvalZero", "P2 1 1 0\n0", true, "damaged image data (PNM maxval out of 1..65535)"},
        BadCase{"Maxval65536", "P2 1 1 65536\n0", true, "damaged image data (PNM maxval out of 1..65535)"},
        BadCase{"WiderThanAnImage", "P5 2147483648 1 255\n", true, "image too large"},
        // Binary: the file's size is checked against the header at once.
        BadCase{"P6OneByteShort", "P6 2 2 255\n" + std::string(11, 'x'), true, "truncated"},
        BadCase{"P5SixteenBitOneByteShort", "P5 2 1 65535\n" + Bytes({1, 2, 3}), true, "truncated"},
        BadCase{"P4OneByteShort", "P4 9 2\n" + Bytes({0, 0, 0}), true, "truncated"},
        BadCase{"P6HeaderOnlyHuge", "P6 30000 30000 255\n", true, "truncated"},
        // ASCII: a header claiming more samples than the bytes could hold
        // (one a byte for bits, else a digit and a separator each).
        BadCase{"P2ClaimsMore", "P2 100 100 255\n1 2 3", true, "truncated"},
        BadCase{"P3ClaimsOneMore", "P3 1 1 255\n1 2", true, "truncated"},
        BadCase{"P1ClaimsOneMore", "P1 4 1\n101", true, "truncated"},
        // ...and one whose bytes run out among the samples.
        BadCase{"P2CutAmongSamples", "P2 3 1 255\n1 2      ", false, "truncated"},
        BadCase{"P1CutAmongBits", "P1 4 1\n1 0  ", false, "truncated"},
        BadCase{"P3CutInAComment", "P3 1 1 255\n1 2 # 3", false, "truncated"},
        // Samples above maxval, in each encoding.
        BadCase{"P2AboveMaxval", "P2 2 1 7\n7 8", false, "damaged image data (PNM sample above maxval 7)"},
        BadCase{"P3HugeSample", "P3 1 1 255 1 2 99999999999999999999", false,
                "damaged image data (PNM sample above maxval 255)"},
        BadCase{"P5AboveMaxval", "P5 2 1 200\n" + Bytes({200, 201}), false,
                "damaged image data (PNM sample above maxval 200)"},
        BadCase{"P6SixteenBitAboveMaxval", "P6 1 1 1000\n" + Bytes({0x03, 0xE8, 0x03, 0xE9, 0, 0}), false,
                "damaged image data (PNM sample above maxval 1000)"},
        BadCase{"P1BitTwo", "P1 2 1 12", false, "damaged image data (PBM bit other than 0 or 1)"},
        BadCase{"P2LetterSample", "P2 2 1 255 1 a ", false, "damaged image data (PNM sample is not a number)"}),
    [](const testing::TestParamInfo<BadCase>& info) { return info.param.name; });

// A bitmap holds 8 pixels a byte: its pixels, unlike the other kinds',
// can outnumber its bytes, and the pixel limit applies.
TEST(PnmLimit, BitmapsAboveTheLimitAreRefusedTheOthersAreNot) {
    // The limit is static, so it holds for the whole program. It is put back before the
    // expectations, and later tests see the value they would have seen without this one.
    const unsigned long long saved = CImage::GetMaxDecodedPixels();
    // 8 x 8 is 64 pixels, one above this limit. The P4 file holds them in 8 bytes and is refused,
    // the P5 file needs 64 bytes and is read. With the limit at 64 the same bitmap passes, so the
    // limit itself is still allowed.
    CImage::SetMaxDecodedPixels(63);
    const Decoded bits = Decode("P4 8 8\n" + std::string(8, '\0'), 0);
    const Decoded grey = Decode("P5 8 8 255\n" + std::string(64, '\0'), 0);
    CImage::SetMaxDecodedPixels(64);
    const Decoded bitsAtLimit = Decode("P4 8 8\n" + std::string(8, '\0'), 0);
    CImage::SetMaxDecodedPixels(saved);
    EXPECT_FALSE(bits.bInfo);
    EXPECT_EQ(bits.why, "image too large (8 x 8; the limit is 63 pixels, see --max-pixels)");
    EXPECT_TRUE(grey.bRows) << grey.why;
    EXPECT_TRUE(bitsAtLimit.bRows) << bitsAtLimit.why;
}

// A 16-bit P5 (maxval 65535) through the tool's whole read path: at 4000 x
// 4000 header-only it is refused at once; complete, or at 64 x 64, every
// sample 0x8080 gives 128.
TEST(PnmSixteenBit, LargeAndSmallGreyMapsReadExactly) {
    struct Case {
        uint32_t side;
        bool bComplete;
    } cases[] = {{4000, false}, {4000, true}, {64, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.side) + (c.bComplete ? " complete" : " header only"));
        std::string file = "P5\n" + std::to_string(c.side) + " " + std::to_string(c.side) + "\n65535\n";
        // Both bytes of a sample are 0x80, so the byte order does not matter here; the scaling
        // does. At side 4000 this appends 32,000,000 bytes.
        if (c.bComplete) file.append(size_t(c.side) * c.side * 2, '\x80');
        CImage image;
        std::string warning, why;
        const bool ok = ReadPictureBytes(reinterpret_cast<const unsigned char*>(file.data()), file.size(), &image,
                                         nullptr, &warning, &why);
        // The refusal must also leave the image uncreated, so a caller does not find a blank 4000
        // x 4000 picture after a failed read.
        if (!c.bComplete) {
            EXPECT_FALSE(ok);
            EXPECT_EQ(why, "truncated");
            EXPECT_FALSE(image.IsCreated());
            continue;
        }
        ASSERT_TRUE(ok) << why;
        EXPECT_EQ(warning, "");
        ASSERT_EQ(image.GetWidth(), c.side);
        ASSERT_EQ(image.GetHeight(), c.side);
        const BYTE* p = image.GetData();
        // Wrong bytes are counted and checked once: at side 4000 there are millions of them, and
        // an expectation for each could print as many failures.
        size_t wrong = 0;
        for (size_t i = 0; i < image.GetDataSize(); ++i) wrong += p[i] != 128;
        EXPECT_EQ(wrong, 0u);
    }
}

// Takes the place of an output file: it keeps what the encoder writes, in order, and never reports
// a failed write. The bytes are public so that a test can compare the whole file.
class MemorySink final : public ByteSink {
public:
    bool Write(const void* p, size_t n) override {
        bytes.append(static_cast<const char*>(p), n);
        return true;
    }
    std::string bytes;
};

TEST(PnmWrite, BinaryPixelMapThatReadsBack) {
    MemorySink sink;
    std::unique_ptr<PictureEncoder> encoder = MakePnmEncoder(sink);
    std::string why;
    ASSERT_TRUE(encoder->Begin(3, 2, &why)) << why;
    const std::vector<unsigned char> rgb = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18};
    ASSERT_TRUE(encoder->WriteRows(rgb.data(), 1, &why)) << why;
    // One of the two rows has been given, so Finish must refuse. The refusal must not end the
    // encoder: the next lines supply the missing row and finish properly.
    EXPECT_FALSE(encoder->Finish(&why));
    EXPECT_EQ(why, "fewer rows than the picture's height");
    // The second row starts 9 bytes in: 3 pixels of 3 bytes.
    ASSERT_TRUE(encoder->WriteRows(rgb.data() + 9, 1, &why)) << why;
    // A third row is refused, and the comparison with sink.bytes below shows that none of it was
    // written.
    EXPECT_FALSE(encoder->WriteRows(rgb.data(), 1, &why));
    EXPECT_EQ(why, "more rows than the picture's height");
    ASSERT_TRUE(encoder->Finish(&why)) << why;
    EXPECT_EQ(sink.bytes, "P6\n3 2\n255\n" + std::string(rgb.begin(), rgb.end()));
    const Decoded d = Decode(sink.bytes, 0);
    ASSERT_TRUE(d.bRows) << d.why;
    EXPECT_EQ(d.rgb, rgb);
}

TEST(PnmWrite, EmptyPicturesAreRefusedAtBegin) {
    // Each side is 0 in turn. Begin must refuse before it writes a header, so the sink has to stay
    // empty.
    for (const auto& size : {std::make_pair(0u, 5u), std::make_pair(5u, 0u)}) {
        MemorySink sink;
        std::string why;
        EXPECT_FALSE(MakePnmEncoder(sink)->Begin(size.first, size.second, &why));
        EXPECT_EQ(why, "a PNM file cannot hold a " + std::to_string(size.first) + " x " +
                           std::to_string(size.second) + " image");
        EXPECT_EQ(sink.bytes, "");
    }
}

}  // namespace
