// The pixel codec against the bit-by-bit packing (GetResult, SetResult) and
// the typed accessors' general path, on named and random formats.
#include "FilterTestSupport.h"
#include "codec/ImageCodec.h"
#include "RandomFormats.h"
#include "TestSupport.h"

#include <SimdTargets.h>
#include <gtest/gtest.h>
#include <hwy/targets.h>

#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using namespace imagelib_detail;

namespace {

// Builds the text shown when an assertion fails. Masks are printed in hex, widths in decimal, and
// the kind as its number. The masks come from the rgb member whatever the kind is, so for other
// kinds read them together with that number.
std::string Describe(const pixelFormat& f) {
    std::ostringstream os;
    // The hex and dec manipulators stay in force until changed, so each group of numbers sets its
    // own base first.
    os << std::hex << "bpp " << std::dec << f.bpp << " kind " << f.pixel << std::hex << " words "
       << f.rgb.r << " " << f.rgb.g << " " << f.rgb.b << std::dec << " " << f.rgb.rBits << " "
       << f.rgb.gBits << " " << f.rgb.bBits;
    return os.str();
}

// Masks and widths of a format in the value type's order, as the general
// path pairs them.
void Channels(const pixelFormat& f, unsigned int* masks, unsigned int* widths, unsigned int* n) {
    // Fills the first n entries only. The default branch treats any other kind as one channel and
    // leaves masks[1], masks[2] and their widths untouched, so callers must not read past n.
    switch (f.pixel) {
    case PIXEL_RGB:
        *n = 3;
        masks[0] = f.rgb.r; masks[1] = f.rgb.g; masks[2] = f.rgb.b;
        widths[0] = f.rgb.rBits; widths[1] = f.rgb.gBits; widths[2] = f.rgb.bBits;
        break;
    case PIXEL_HLS:
        *n = 3;
        masks[0] = f.hls.h; masks[1] = f.hls.l; masks[2] = f.hls.s;
        widths[0] = f.hls.hBits; widths[1] = f.hls.lBits; widths[2] = f.hls.sBits;
        break;
    case PIXEL_YUV:
        *n = 3;
        masks[0] = f.yuv.y; masks[1] = f.yuv.u; masks[2] = f.yuv.v;
        widths[0] = f.yuv.yBits; widths[1] = f.yuv.uBits; widths[2] = f.yuv.vBits;
        break;
    default:
        *n = 1;
        masks[0] = f.bw.bw;
        widths[0] = f.bw.bwBits;
        break;
    }
}

std::vector<pixelFormat> TestedFormats() {
    std::vector<pixelFormat> formats = random_formats::NamedFormats();
    // The generator is seeded afresh on each call, so the tests that share this list start from
    // the same generator state, and a failing format can be met again by rerunning.
    std::mt19937 rng(1234);
    for (int i = 0; i < 400; ++i) formats.push_back(random_formats::RandomFormat(rng));
    return formats;
}

// True for formats that CImage accesses by the 24-bit BGR or HLS method. The decision comes from
// CImage::GetMethod, so it follows the image class's own choice and not a second reading of the
// masks.
bool HasByteLayout(const pixelFormat& f) {
    const t_method m = CImage::GetMethod(f);
    return m == BGR_24_BITS || m == HLS_24_BITS;
}

// For each format, random pixel values are split and random components are packed twice: once by
// the codec in one call, once channel by channel through the image's own bit functions. Both the
// results and the component variables left behind must agree.
TEST(PixelCodec, ReadAndWriteMatchGetResultAndSetResult) {
    std::mt19937 rng(99);
    for (const pixelFormat& format : TestedFormats()) {
        if (HasByteLayout(format)) continue;    // their accessors never pack bits
        CImage image;
        // One pixel is enough, because the image serves here only to supply its format and the
        // GetResult and SetResult members.
        ASSERT_TRUE(image.Create(1, 1, format));
        const PixelCodec codec(image.GetFormat());
        unsigned int masks[3], widths[3], n;
        Channels(format, masks, widths, &n);
        ASSERT_EQ(codec.Channels(), n);
        for (int trial = 0; trial < 300; ++trial) {
            // Keeps the value within the pixel's bits, for example 0xFFFF for 16 bpp. 32 bpp has
            // its own branch because shifting a 32-bit 1 by 32 is undefined.
            const unsigned int value = format.bpp == 32 ? rng() : rng() & ((1u << format.bpp) - 1);
            unsigned int got[3];
            codec.Read(value, got);
            unsigned int comps[3], want[3];
            // Components run from 0 to 299, so some exceed a byte and the handling of oversized
            // input is compared too. comps goes to Write and want to SetResult, each with its own
            // copy of the same numbers.
            for (unsigned int c = 0; c < n; ++c) comps[c] = want[c] = rng() % 300;
            // The reference pixel starts at zero and each channel is ORed in. Where masks overlap,
            // set bits from both channels remain, and Write has to give the same.
            unsigned int packed = 0;
            for (unsigned int c = 0; c < n; ++c) {
                ASSERT_EQ(got[c], image.GetResult(masks[c], value, format.bpp, widths[c]))
                    << Describe(format) << " channel " << c << " value " << value;
                packed |= image.SetResult(masks[c], want[c], format.bpp, widths[c]);
            }
            // Copied before Write gets comps, so that Write3 starts from the same untouched input.
            unsigned int c3[3] = {comps[0], comps[1], comps[2]};
            ASSERT_EQ(codec.Write(comps), packed) << Describe(format);
            // Compares what Write left in comps with what SetResult left in want. Any adjustment
            // one makes to its arguments must therefore be made by the other as well.
            for (unsigned int c = 0; c < n; ++c) ASSERT_EQ(comps[c], want[c]) << Describe(format);
            if (n == 3) {       // the register forms give the same
                ASSERT_EQ(codec.Write3(c3[0], c3[1], c3[2]), packed) << Describe(format);
                for (unsigned int c = 0; c < 3; ++c) ASSERT_EQ(c3[c], want[c]) << Describe(format);
                // c3 is reused as output here, which is fine because its contents after Write3
                // were checked on the line before.
                codec.Read3(value, c3[0], c3[1], c3[2]);
                for (unsigned int c = 0; c < 3; ++c) ASSERT_EQ(c3[c], got[c]) << Describe(format);
            }
        }
    }
}

TEST(PixelCodec, RowsMatchOnePixelAtATime) {
    std::mt19937 rng(7);
    int exactFormats = 0;
    for (const pixelFormat& format : TestedFormats()) {
        CImage image;
        ASSERT_TRUE(image.Create(37, 5, format));
        filter_test::FillRandom(image, rng);
        const PixelCodec codec(image.GetFormat());
        if (!codec.RowsExact()) continue;
        ++exactFormats;
        const unsigned int nc = codec.Channels();
        // Components are interleaved with no padding between rows: pixel i starts at i * nc.
        std::vector<BYTE> rows(37 * 5 * nc);
        UnpackRows(image, codec, 0, 5, rows.data());
        for (size_t i = 0; i < 37 * 5; ++i) {
            // The unpacked rows begin with the one at y = 4 and go down to y = 0. For example, i =
            // 40 is the fourth pixel of the second row, so x = 3 and y = 3.
            const int x = static_cast<int>(i % 37), y = 4 - static_cast<int>(i / 37);
            unsigned int want[3];
            codec.Read(image.GetValue(x, y), want);
            for (unsigned int c = 0; c < nc; ++c)
                ASSERT_EQ(rows[i * nc + c], want[c]) << Describe(format) << " pixel " << i;
        }
        // Packing random components: the bytes that writing each pixel gives.
        for (BYTE& b : rows) b = static_cast<BYTE>(rng());
        CImage packed;
        ASSERT_TRUE(packed.Create(image));
        // Takes the same row range and order as UnpackRows above, so the index arithmetic for x
        // and y is the same in both loops.
        PackRows(packed, codec, 0, 5, rows.data());
        for (size_t i = 0; i < 37 * 5; ++i) {
            const int x = static_cast<int>(i % 37), y = 4 - static_cast<int>(i / 37);
            unsigned int comps[3];
            for (unsigned int c = 0; c < nc; ++c) comps[c] = rows[i * nc + c];
            // Overwrites image pixel by pixel to make the expected result. This must come after
            // the unpacking checks, which read the image's earlier random pixels.
            image.SetValue(codec.Write(comps), x, y);
        }
        ASSERT_EQ(filter_test::Bytes(packed), filter_test::Bytes(image)) << Describe(format);
    }
    // Without this count the test would still pass if RowsExact turned down every format and the
    // loop checked nothing.
    EXPECT_GT(exactFormats, 50);    // the random formats do reach the row paths
}

// Channels on runs of bits (with and without products), byte permutations
// and random formats, for the row tests.
std::vector<pixelFormat> UnpackTestFormats() {
    using namespace test_formats;
    std::vector<pixelFormat> formats = {
        Rgb565(), Rgb(0x7C00, 0x3E0, 0x1F, 16), Rgb(0xE0, 0x1C, 0x03, 8), Grey8(), Grey(0x80, 1, 8),
        Grey(0xFFFF, 16, 16), Grey(0x0FF0, 8, 16), Grey(0x3FF, 10, 16), Rgb(0x3FF00000, 0xFFC00, 0x3FF, 32),
        Rgb(0xFC0000, 0x3F000, 0xFC0, 24), Grey(0xFFF000, 12, 24), Rgb(0x1F0000, 0x7E0, 0x1F, 32),
        Rgb(0xFF0000, 0xFF00, 0xFF, 32), Rgb(0xFF0000, 0xFF00, 0xFF, 24), Rgb(0xFF, 0xFF00, 0xFF0000, 24),
        Rgb(0xFF000000, 0xFF, 0xFF0000, 32), Hls(0xFF, 0xFF00, 0xFF0000, 24), Rgb(0xFFC00000, 0x3FF000, 0xFFC, 32),
        Grey(0xFF00, 8, 16), Grey(0xFF000000, 8, 32), Rgb(0x1F, 0x3E0, 0x7C00, 16), Rgb(0x3, 0xC, 0xF0, 8),
        Rgb(0xFF00, 0xFF, 0xFF0000, 24)};
    std::mt19937 rng(11);
    for (int i = 0; i < 150; ++i) formats.push_back(random_formats::RandomFormat(rng));
    for (int i = 0; i < 40; ++i) formats.push_back(random_formats::RandomFieldFormat(rng, PIXEL_RGB));
    for (int i = 0; i < 12; ++i) formats.push_back(random_formats::RandomByteFormat(rng, PIXEL_RGB));
    return formats;
}

// The row kernels at one SIMD target (a case per target).
class PixelCodecRows : public SimdTargetTest {
protected:
    const char* Target() const { return hwy::TargetName(GetParam()); }
};

// Rows of every length up to several vector steps (and a few longer ones),
// at every SIMD target and in every output order: each length ends the
// vector loops at a different point. The source is exactly the row's size,
// so a load past it fails under ASan; bytes after the output must stay as
// they were. Formats: channels on runs of bits (with and
// without products), byte permutations, and random formats.
TEST_P(PixelCodecRows, RowsOfEveryLengthMatchOnePixelAtATime) {
    std::mt19937 rng(12);
    const std::vector<pixelFormat> formats = UnpackTestFormats();
    for (const pixelFormat& format : formats) {
        const PixelCodec codec(format);
        if (!codec.RowsExact()) continue;
        const size_t b = codec.PixelBytes(), nc = codec.Channels();
        std::vector<UnpackOrder> orders = {kUnpackComponents};
        orders.push_back(nc == 3 ? kUnpackReversed : kUnpackTriple);
        for (const UnpackOrder order : orders) {
            const size_t oc = order == kUnpackComponents ? nc : 3;
            std::vector<size_t> lengths;
            for (size_t n = 0; n <= 70; ++n) lengths.push_back(n);
            for (size_t n : {127, 128, 139, 200, 257}) lengths.push_back(n);     // many steps
            for (const size_t n : lengths) {
                std::vector<BYTE> src(n * b), dst(n * oc + 64, 0xA5);
                for (BYTE& v : src) v = static_cast<BYTE>(rng());
                codec.Unpack(src.data(), n, dst.data(), order);
                for (size_t i = 0; i < n; ++i) {
                    unsigned int value = 0;
                    for (size_t k = 0; k < b; ++k) value = value << 8 | src[i * b + k];
                    unsigned int want[3];
                    codec.Read(value, want);
                    for (size_t t = 0; t < oc; ++t) {
                        const unsigned int c = order == kUnpackTriple ? 0 : order == kUnpackReversed ? 2 - t : t;
                        ASSERT_EQ(dst[i * oc + t], want[c]) << Describe(format) << " at " << Target() << " order "
                                                            << int(order) << " n " << n << " pixel " << i;
                    }
                }
                for (size_t k = n * oc; k < dst.size(); ++k)
                    ASSERT_EQ(dst[k], 0xA5) << Describe(format) << " at " << Target() << " n " << n;
            }
        }
    }
}

// The formats of the benchmarks and every engine kind do get a row kernel,
// so the tests above and below run each of them.
TEST(PixelCodec, RowKernelsCoverTheCommonFormats) {
    using namespace test_formats;
    const struct {
        pixelFormat format;
        UnpackOrder order;
    } cases[] = {
        {Rgb565(), kUnpackComponents}, {Rgb565(), kUnpackReversed},           // 16-bit fields
        {Grey8(), kUnpackComponents}, {Grey8(), kUnpackTriple},               // a copy; bytes tripled
        {Grey(0xFFFF, 16, 16), kUnpackTriple}, {Rgb(0xE0, 0x1C, 0x03, 8), kUnpackReversed},
        {Rgb(0x3FF00000, 0xFFC00, 0x3FF, 32), kUnpackComponents},             // 32-bit fields
        {Rgb(0x3FF00000, 0xFFC00, 0x3FF, 32), kUnpackReversed},
        {Grey(0xFFF000, 12, 24), kUnpackTriple}, {Rgb(0xFF000000, 0xFFC00, 0x3FF, 32), kUnpackReversed},
        {Rgb(0x1F0000, 0x7E0, 0x1F, 32), kUnpackComponents},                  // with products
        {Rgb(0xFC0000, 0x3F000, 0xFC0, 24), kUnpackReversed},
        {Rgb(0xFF0000, 0xFF00, 0xFF, 32), kUnpackComponents},                 // byte permutations
        {Rgb(0xFF0000, 0xFF00, 0xFF, 32), kUnpackReversed},
        {Rgb(0xFF0000, 0xFF00, 0xFF, 24), kUnpackComponents},                 // a copy
        {Rgb(0xFF0000, 0xFF00, 0xFF, 24), kUnpackReversed},                   // a swizzle
        {Hls(0xFF, 0xFF00, 0xFF0000, 24), kUnpackComponents},
    };
    for (const auto& c : cases) {
        const PixelCodec codec(c.format);
        EXPECT_NE(codec.UnpackPlan(c.order).kind, RowPlan::kNone) << Describe(c.format) << " order " << int(c.order);
        EXPECT_NE(codec.PackPlan().kind, RowPlan::kNone) << Describe(c.format);
    }
    // Channels on neither runs of bits nor whole bytes take the table loops.
    EXPECT_TRUE(PixelCodec(Grey(0x0F0F, 8, 16)).RowsExact());
    EXPECT_EQ(PixelCodec(Grey(0x0F0F, 8, 16)).UnpackPlan(kUnpackComponents).kind, RowPlan::kNone);
    EXPECT_EQ(PixelCodec(Grey(0x0F0F, 8, 16)).PackPlan().kind, RowPlan::kNone);
}

// Fields, byte-permutation and table formats of every kind, for packing.
std::vector<pixelFormat> PackTestFormats() {
    using namespace test_formats;
    std::vector<pixelFormat> formats = random_formats::FieldAndByteFormats(41);
    for (const pixelFormat& f : {Grey8(), Grey(0x80, 1, 8), Grey(0xFFFF, 16, 16), Grey(0x0FF0, 8, 16),
                                 Grey(0x3FF, 10, 16), Grey(0xFFF000, 12, 24), Grey(0xFF000000, 8, 32),
                                 Grey(0x0F0F, 8, 16), Hls(0xF800, 0x07E0, 0x1F, 16), Yuv24(), Hls24(),
                                 CImage::s_formatRGB})
        formats.push_back(f);
    std::mt19937 rng(43);
    for (t_pixel kind : {PIXEL_HLS, PIXEL_YUV, PIXEL_BW}) {
        for (int i = 0; i < 6; ++i) {
            pixelFormat f = random_formats::RandomFieldFormat(rng, kind);
            if (kind == PIXEL_BW) f.bw = {f.rgb.r, f.rgb.rBits};
            formats.push_back(f);
        }
        if (kind != PIXEL_BW) formats.push_back(random_formats::RandomByteFormat(rng, kind));
    }
    for (int found = 0; found < 20;) {       // mostly table rows
        const pixelFormat f = random_formats::RandomFormat(rng);
        if (!PixelCodec(f).RowsExact()) continue;
        formats.push_back(f);
        ++found;
    }
    return formats;
}

// Packing at every SIMD target against Write one pixel at a time, on
// fields, byte-permutation and table formats of every kind, every row length
// up to several vector steps. The components are exactly the row's size; the
// pixels are followed by guard bytes that must stay as they were.
TEST_P(PixelCodecRows, PackMatchesWriteOnePixelAtATime) {
    std::mt19937 rng(44);
    const std::vector<pixelFormat> formats = PackTestFormats();
    const BYTE kGuard = 0xA5;
    const size_t kGuardBytes = 64;
    for (const pixelFormat& format : formats) {
        const PixelCodec codec(format);
        ASSERT_TRUE(codec.RowsExact()) << Describe(format);
        const size_t b = codec.PixelBytes(), nc = codec.Channels();
        for (size_t n = 0; n <= 70; ++n) {
            std::vector<BYTE> comps(n * nc), pixels(n * b + kGuardBytes, kGuard);
            for (BYTE& v : comps) v = static_cast<BYTE>(rng());
            codec.Pack(comps.data(), n, pixels.data());
            for (size_t i = 0; i < n; ++i) {
                unsigned int c[3];
                for (size_t k = 0; k < nc; ++k) c[k] = comps[i * nc + k];
                const unsigned int want = codec.Write(c);
                for (size_t j = 0; j < b; ++j)
                    ASSERT_EQ(pixels[i * b + j], static_cast<BYTE>(want >> (8 * (b - 1 - j))))
                        << Describe(format) << " at " << Target() << " n " << n << " pixel " << i;
            }
            for (size_t j = n * b; j < pixels.size(); ++j)
                ASSERT_EQ(pixels[j], kGuard) << Describe(format) << " at " << Target() << " n " << n;
        }
    }
}

// A plan's kernel variant: the kind, its pixel bytes, channels and output
// bytes, and the variant flags.
std::string Variant(const RowPlan& p, bool unpack) {
    std::ostringstream os;
    os << int(p.kind) << "/" << int(p.pixelBytes) << "/" << int(p.channels) << "/" << int(p.outBytes);
    if (unpack && p.kind == RowPlan::kFields16 && p.channels == 3)
        os << (p.sharedMask ? " shared" : p.highByProduct ? " high" : " merged") << (p.shifted ? " shifted" : "");
    return os.str();
}

// The row tests' formats reach every kernel variant the plans build, so
// each is held to the literal path at every target.
TEST(PixelCodec, RowTestFormatsReachEveryKernel) {
    std::set<std::string> unpack, pack;
    for (const pixelFormat& f : UnpackTestFormats()) {
        const PixelCodec codec(f);
        if (!codec.RowsExact()) continue;
        for (UnpackOrder o : {kUnpackComponents, codec.Channels() == 3 ? kUnpackReversed : kUnpackTriple})
            unpack.insert(Variant(codec.UnpackPlan(o), true));
    }
    for (const pixelFormat& f : PackTestFormats()) pack.insert(Variant(PixelCodec(f).PackPlan(), false));
    auto v = [](RowPlan::Kind kind, int b, int nc, int oc, const char* flags) {
        return std::to_string(int(kind)) + "/" + std::to_string(b) + "/" + std::to_string(nc) + "/" +
               std::to_string(oc) + flags;
    };
    using K = RowPlan;
    const std::string unpackKernels[] = {
        v(K::kCopy, 3, 3, 3, ""), v(K::kSwizzle, 3, 3, 3, ""), v(K::kCopy, 1, 1, 1, ""), v(K::kTriple, 1, 1, 3, ""),
        v(K::kFields16, 1, 1, 1, ""), v(K::kFields16, 2, 1, 1, ""), v(K::kFields16, 1, 1, 3, ""),
        v(K::kFields16, 2, 1, 3, ""), v(K::kFields16, 2, 3, 3, " shared"), v(K::kFields16, 2, 3, 3, " high"),
        v(K::kFields16, 2, 3, 3, " high shifted"), v(K::kFields16, 2, 3, 3, " merged"),
        v(K::kFields16, 2, 3, 3, " merged shifted"), v(K::kFields16, 1, 3, 3, " high shifted"),
        v(K::kWindows32, 3, 3, 3, ""), v(K::kWindows32, 4, 3, 3, ""), v(K::kWindows32, 3, 1, 3, ""),
        v(K::kWindows32, 4, 1, 1, ""), v(K::kFields32, 3, 3, 3, ""), v(K::kFields32, 4, 3, 3, ""),
        v(K::kFields32, 3, 1, 3, ""),
        v(K::kBytes, 3, 3, 3, ""), v(K::kBytes, 4, 3, 3, "")};
    for (const std::string& k : unpackKernels) EXPECT_TRUE(unpack.count(k)) << "unpack " << k;
    const std::string packKernels[] = {
        v(K::kCopy, 3, 3, 3, ""), v(K::kSwizzle, 3, 3, 3, ""), v(K::kCopy, 1, 1, 1, ""), v(K::kFields16, 1, 1, 1, ""),
        v(K::kFields16, 2, 1, 1, ""), v(K::kFields16, 1, 3, 3, ""), v(K::kFields16, 2, 3, 3, ""),
        v(K::kFields32, 3, 3, 3, ""), v(K::kFields32, 4, 3, 3, ""), v(K::kFields32, 3, 1, 1, ""),
        v(K::kFields32, 4, 1, 1, ""), v(K::kBytes, 3, 3, 3, ""), v(K::kBytes, 4, 3, 3, "")};
    for (const std::string& k : packKernels) EXPECT_TRUE(pack.count(k)) << "pack " << k;
}

IMAGELIB_SIMD_TARGETS(PixelCodecRows);

TEST(PixelCodec, RowsExactFormatsInclude) {
    using namespace test_formats;
    // A mask need not be one run of bits to be row-exact: 0x0F0F holds eight bits in two runs and
    // still qualifies. The packed threshold is narrower and refuses split channels, as its own
    // test shows.
    for (const pixelFormat& f : {Rgb565(), Rgb(0x3FF00000, 0xFFC00, 0x3FF, 32), Grey(0xFFFF, 16, 16),
                                 Hls(0xFF, 0xFF00, 0xFF0000, 24), Grey(0x0F0F, 8, 16), Hls24()}) {
        EXPECT_TRUE(PixelCodec(f).RowsExact()) << Describe(f);
    }
    // Components above 255: a 6-bit mask read as a 2-bit channel; a 20-bit
    // channel; bpp that is not whole bytes.
    EXPECT_FALSE(PixelCodec(Grey(0x3F, 2, 8)).RowsExact());
    EXPECT_FALSE(PixelCodec(Grey(0xFFFFF, 12, 24)).RowsExact());
    EXPECT_FALSE(PixelCodec(Grey(0xFF, 8, 12)).RowsExact());
}

// Reads or writes every pixel of an image through one accessor with the
// codec and without, comparing results, thrown messages and bytes.
TEST(PixelCodec, AccessorsMatchTheGeneralPath) {
    std::mt19937 rng(5);
    for (const pixelFormat& format : TestedFormats()) {
        CImage a, b;
        ASSERT_TRUE(a.Create(6, 4, format));
        filter_test::FillRandom(a, rng);
        // The comparisons need b to begin with the same pixels as a. From here on a is used with
        // the codec paths on and b with them off.
        ASSERT_TRUE(b.Create(a));
        for (int y = 0; y < 4; ++y) {
            for (int x = 0; x < 6; ++x) {
                // Drawn before the operations run, so both images are given the same values.
                const unsigned int v0 = rng() % 256, v1 = rng() % 256, v2 = rng() % 256;
                // Runs one operation on a and then on b, switching the global flag between them.
                // Results start zeroed, so if both calls throw they compare equal and the messages
                // decide. The flag is set back to true before returning, since it is shared with
                // the rest of the program.
                auto both = [&](auto op) {
                    std::string e1, e2;
                    decltype(op(a)) r1{}, r2{};
                    g_bCodecPaths = true;
                    try { r1 = op(a); } catch (const char* m) { e1 = m; }
                    g_bCodecPaths = false;
                    try { r2 = op(b); } catch (const char* m) { e2 = m; }
                    g_bCodecPaths = true;
                    EXPECT_EQ(e1, e2);
                    return r1 == r2;
                };
                EXPECT_TRUE(both([&](CImage& i) { return i.GetPixelRGB(x, y); })) << Describe(format);
                // Folds three components into one integer so that the helper can compare a single
                // value. Components 1, 2, 3 become 65536 + 512 + 3 = 66051.
                EXPECT_TRUE(both([&](CImage& i) { return i.GetPixelHLS(x, y).h * 65536 + i.GetPixelHLS(x, y).l * 256 + i.GetPixelHLS(x, y).s; })) << Describe(format);
                EXPECT_TRUE(both([&](CImage& i) { const YUVValue v = i.GetPixelYUV(x, y); return v.y * 65536 + v.u * 256 + v.v; })) << Describe(format);
                EXPECT_TRUE(both([&](CImage& i) { return i.GetPixelBW(x, y); })) << Describe(format);
                // Each pixel is read in all four ways first and then written in one. The diagonal
                // pattern gives each kind of write 6 of the 24 pixels, one per column.
                switch ((x + y) % 4) {
                case 0: EXPECT_TRUE(both([&](CImage& i) { return i.SetPixelRGB(x, y, RGBValue(v0, v1, v2)); })) << Describe(format); break;
                case 1: EXPECT_TRUE(both([&](CImage& i) { const HLSValue v = i.SetPixelHLS(x, y, HLSValue(v0, v1, v2)); return v.h * 65536 + v.l * 256 + v.s; })) << Describe(format); break;
                case 2: EXPECT_TRUE(both([&](CImage& i) { const YUVValue v = i.SetPixelYUV(x, y, YUVValue(v0, v1, v2)); return v.y * 65536 + v.u * 256 + v.v; })) << Describe(format); break;
                default: EXPECT_TRUE(both([&](CImage& i) { return i.SetPixelBW(x, y, v0); })) << Describe(format); break;
                }
            }
        }
        // Comparing the images once all writes are done also catches a write that returned the
        // right value but stored different bits or touched another pixel.
        ASSERT_EQ(filter_test::Bytes(a), filter_test::Bytes(b)) << Describe(format);
    }
}

}  // namespace
