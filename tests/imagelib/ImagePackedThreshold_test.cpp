// The thresholds' byte and packed-pixel paths at every SIMD target, byte for
// byte against the literal loops: the byte tables against the per-byte
// compare, packed pixels against reading, thresholding and writing one
// pixel at a time, and the point operations against the general path
// (typed accessors) on random images of many shapes.
#include "FastPathCompare.h"
#include "FilterTestSupport.h"
#include "RandomFormats.h"
#include "ThreadCount.h"
#include "codec/ImageCodec.h"
#include "ops/ImageFilterInternal.h"
#include "ops/ImagePackedThreshold.h"

#include <SimdTargets.h>
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

using namespace filter_test;
using namespace imagelib_detail;

namespace {

std::string Describe(const pixelFormat& f) {
    std::ostringstream os;
    os << "bpp " << f.bpp << " kind " << f.pixel << std::hex << " masks " << f.rgb.r << " " << f.rgb.g << " "
       << f.rgb.b << std::dec << " widths " << f.rgb.rBits << " " << f.rgb.gBits << " " << f.rgb.bBits;
    return os.str();
}

// Row lengths: every one up to several vector steps, and a few longer.
std::vector<size_t> Lengths() {
    std::vector<size_t> lengths;
    for (size_t n = 0; n <= 70; ++n) lengths.push_back(n);
    for (size_t n : {95, 96, 97, 127, 128, 129, 200, 257, 1000}) lengths.push_back(n);
    return lengths;
}

class PackedThresholdAtTarget : public SimdTargetTest {
protected:
    void TearDown() override {
        g_bFilterFastPaths = true;
        SimdTargetTest::TearDown();
    }
    std::mt19937 m_rng{20261231};
};

// Byte i becomes byte <= atMost[i % period] ? low : high, for every period,
// length and start (buffers of exactly the run's size), with table entries
// at the ends of the byte range.
TEST_P(PackedThresholdAtTarget, ByteTablesMatchTheLiteralLoop) {
    const BYTE kEdges[] = {0, 1, 127, 128, 254, 255};
    for (unsigned int period : {1u, 3u, 4u}) {
        for (int round = 0; round < 6; ++round) {
            BYTE at[4], lo[4], hi[4];
            for (unsigned int k = 0; k < 4; ++k) {
                at[k] = round < 2 ? kEdges[(k + 3 * round) % 6] : static_cast<BYTE>(m_rng());
                lo[k] = static_cast<BYTE>(m_rng());
                hi[k] = static_cast<BYTE>(m_rng());
            }
            for (size_t n : Lengths()) {
                for (size_t offset = 0; offset < 4; ++offset) {
                    std::vector<BYTE> buffer(offset + n);
                    for (BYTE& v : buffer) v = static_cast<BYTE>(m_rng());
                    std::vector<BYTE> want = buffer;
                    for (size_t i = 0; i < n; ++i) {
                        const size_t k = i % period;
                        want[offset + i] = want[offset + i] <= at[k] ? lo[k] : hi[k];
                    }
                    ThresholdBytes(buffer.data() + offset, n, period, at, lo, hi);
                    ASSERT_EQ(buffer, want) << "period " << period << " n " << n << " offset " << offset
                                            << " round " << round;
                }
            }
        }
    }
}

// Packed pixels of runs of bits and of whole bytes, every row length, in
// buffers of exactly the row's size, against the codec one pixel at a time.
TEST_P(PackedThresholdAtTarget, PackedRowsOfEveryLengthMatchOnePixelAtATime) {
    struct Case {
        unsigned int t[3], lo[3], hi[3];
    };
    const Case fixed[] = {{{100, 128, 150}, {10, 20, 30}, {200, 210, 220}},
                          {{0, 1, 255}, {300, 7, 511}, {44, 256, 1}},
                          {{256, 1000, 2}, {9, 8, 7}, {6, 5, 4}}};
    for (const pixelFormat& format : random_formats::FieldAndByteFormats(31)) {
        const PixelCodec codec(format);
        ASSERT_TRUE(codec.RowsExact()) << Describe(format);
        std::vector<Case> cases(std::begin(fixed), std::end(fixed));
        Case random;
        for (int c = 0; c < 3; ++c) {
            random.t[c] = m_rng() % 258;
            random.lo[c] = m_rng() % 512;
            random.hi[c] = m_rng() % 512;
        }
        cases.push_back(random);
        const size_t b = codec.PixelBytes();
        for (const Case& k : cases) {
            PackedThreshold t;
            ASSERT_TRUE(MakePackedThreshold(codec, k.t, k.lo, k.hi, &t)) << Describe(format);
            for (size_t n : Lengths()) {
                std::vector<BYTE> pixels(n * b);
                for (BYTE& v : pixels) v = static_cast<BYTE>(m_rng());
                const std::vector<BYTE> before = pixels;
                ThresholdPacked(t, pixels.data(), n);
                for (size_t i = 0; i < n; ++i) {
                    unsigned int value = 0;
                    for (size_t j = 0; j < b; ++j) value = value << 8 | before[i * b + j];
                    unsigned int comps[3];
                    codec.Read(value, comps);
                    for (int c = 0; c < 3; ++c) comps[c] = comps[c] < k.t[c] ? k.lo[c] : k.hi[c];
                    const unsigned int want = codec.Write(comps);
                    for (size_t j = 0; j < b; ++j)
                        ASSERT_EQ(pixels[i * b + j], static_cast<BYTE>(want >> (8 * (b - 1 - j))))
                            << Describe(format) << " n " << n << " pixel " << i << " threshold " << k.t[0] << " "
                            << k.t[1] << " " << k.t[2];
                }
            }
        }
    }
    // Channels that are neither runs of bits nor whole bytes take the rows.
    PackedThreshold t;
    const unsigned int v[3] = {1, 2, 3};
    EXPECT_FALSE(MakePackedThreshold(PixelCodec(test_formats::Rgb(0x0F0F, 0xF0, 0xF000, 16)), v, v, v, &t));
}

// op on random images of every format and shape, with the fast paths (on
// one thread, and split into rows on three) and without; the bytes must be
// the same.
void Compare(const char* what, const std::vector<NamedFormat>& formats, std::mt19937& rng,
             const std::function<void(CImage&, bool)>& op) {
    std::vector<std::pair<UINT, UINT>> sizes = {{1, 1}, {3, 3}, {17, 13}, {64, 33}, {1023, 5}};
    for (UINT w = 1; w <= 70; ++w) sizes.push_back({w, 2});
    for (const NamedFormat& f : formats) {
        for (const auto& size : sizes) {
            SCOPED_TRACE(std::string(what) + " " + f.name + " " + Describe(f.format) + " " +
                         std::to_string(size.first) + "x" + std::to_string(size.second));
            CImage fast;
            ASSERT_TRUE(fast.Create(size.first, size.second, f.format));
            FillRandom(fast, rng);
            ExpectFastPathsMatchTheGeneralPath(fast, op);
            if (::testing::Test::HasFatalFailure()) return;
        }
    }
}

// The byte paths of 24-bit RGB and HLS and 8-bit grey, and the component
// rows of formats without a byte layout.
TEST_P(PackedThresholdAtTarget, PointOperationsMatchTheGeneralPath) {
    const std::vector<NamedFormat> formats = FilterFormats();
    std::uniform_int_distribution<unsigned int> v(0, 300);
    for (int round = 0; round < 3; ++round) {
        const RGBValue t(v(m_rng), v(m_rng), v(m_rng)), lo(v(m_rng), v(m_rng), v(m_rng)),
            hi(v(m_rng), v(m_rng), v(m_rng));
        const unsigned int bt = v(m_rng), blo = v(m_rng), bhi = v(m_rng);
        Compare("ThresholdRGB", formats, m_rng, [&](CImage& image, bool bFast) {
            if (image.GetFormat().pixel != PIXEL_RGB) return;
            if (bFast) ASSERT_TRUE(FastThresholdRGB(image, t, lo, hi));
            else image.ThresholdRGB(t, lo, hi);
        });
        Compare("ThresholdBW", formats, m_rng, [&](CImage& image, bool bFast) {
            if (image.GetFormat().pixel == PIXEL_HLS) return;
            if (bFast) ASSERT_TRUE(FastThresholdBW(image, bt, blo, bhi));
            else image.ThresholdBW(bt, blo, bhi);
        });
    }
    Compare("SymmetryH", formats, m_rng, [&](CImage& image, bool bFast) {
        if (image.GetFormat().pixel != PIXEL_HLS) return;
        if (bFast) ASSERT_TRUE(FastSymmetryH(image));
        else image.SymmetryH();
    });
}

// ThresholdRGB on packed formats (runs of bits, whole bytes) through the
// public call, which takes the packed kernels when the fast paths are on.
TEST_P(PackedThresholdAtTarget, PackedThresholdRGBMatchesTheGeneralPath) {
    std::vector<NamedFormat> formats;
    for (const pixelFormat& f : random_formats::FieldAndByteFormats(57))
        if (CImage::GetMethod(f) != BGR_24_BITS) formats.push_back({"packed", f});     // 24-bit RGB: the byte path
    Compare("ThresholdRGB", formats, m_rng, [](CImage& image, bool bFast) {
        const RGBValue t(90, 1, 255), lo(3, 300, 17), hi(250, 0, 256);
        if (bFast) ASSERT_TRUE(PackedThresholdRGB(image, t, lo, hi)) << Describe(image.GetFormat());
        else image.ThresholdRGB(t, lo, hi);
    });
}

}  // namespace

IMAGELIB_SIMD_TARGETS(PackedThresholdAtTarget);
