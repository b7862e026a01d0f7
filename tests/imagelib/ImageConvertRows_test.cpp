// The row conversions at each instruction level this machine has, against the
// per-pixel conversions: every 24-bit input once, and short rows of every
// length in exactly sized buffers, in every output order.
#include "convert/ImageConvertRows.h"
#include "platform/ImageIsa.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace imagelib_detail;

namespace {

typedef void (*RowFunction)(const BYTE*, size_t, BYTE*, const int*);
typedef std::uint32_t (*PixelFunction)(unsigned int, unsigned int, unsigned int);

std::uint32_t RGBtoHLSPixel(unsigned int r, unsigned int g, unsigned int b) {
    const HLSValue v = CImage::RGBtoHLS(RGBValue(r, g, b));
    return v.h | v.l << 8 | v.s << 16;
}

std::uint32_t HLStoRGBPixel(unsigned int h, unsigned int l, unsigned int s) {
    const RGBValue v = CImage::HLStoRGB(HLSValue(h, l, s));
    return v.r | v.g << 8 | v.b << 16;
}

std::uint32_t RGBtoYUVPixel(unsigned int r, unsigned int g, unsigned int b) {
    const YUVValue v = CImage::RGBtoYUV(RGBValue(r, g, b));
    return v.y | v.u << 8 | v.v << 16;
}

std::uint32_t YUVtoRGBPixel(unsigned int y, unsigned int u, unsigned int v) {
    const RGBValue c = CImage::YUVtoRGB(YUVValue(y, u, v));
    return c.r | c.g << 8 | c.b << 16;
}

struct Conversion {
    const char* name;
    RowFunction row;
    PixelFunction pixel;
};

const Conversion kConversions[] = {
    {"RGBtoHLS", &RGBtoHLSRow, &RGBtoHLSPixel},
    {"HLStoRGB", &HLStoRGBRow, &HLStoRGBPixel},
    {"RGBtoYUV", &RGBtoYUVRow, &RGBtoYUVPixel},
    {"YUVtoRGB", &YUVtoRGBRow, &YUVtoRGBPixel},
};

const char* LevelName(int level) {
    return level == kIsaAvx512 ? "AVX512" : level == kIsaAvx2 ? "AVX2" : "Scalar";
}

// Runs the test body with the kernels capped at the parameter's level.
class ConvertRows : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override {
        g_isaCap = GetParam();
        if (CurrentIsa() != GetParam()) GTEST_SKIP() << "this processor lacks the level";
    }
    void TearDown() override { g_isaCap = kIsaAvx512; }
};

// Describes the first pixel k of a row whose bytes differ from the per-pixel
// conversion in the given order; empty when all agree.
std::string FirstDifference(const Conversion& c, const BYTE* src, const BYTE* out, size_t n, const int* order) {
    for (size_t k = 0; k < n; ++k) {
        const BYTE* in = src + 3 * k;
        const std::uint32_t want = c.pixel(in[0], in[1], in[2]);
        const BYTE* got = out + 3 * k;
        for (int j = 0; j < 3; ++j) {
            if (got[order[j]] != ((want >> (8 * j)) & 255)) {
                std::ostringstream os;
                os << c.name << " pixel " << k << " of " << n << ": (" << int(in[0]) << ", " << int(in[1]) << ", "
                   << int(in[2]) << ") -> (" << int(got[order[0]]) << ", " << int(got[order[1]]) << ", "
                   << int(got[order[2]]) << "), per pixel (" << (want & 255) << ", " << (want >> 8 & 255) << ", "
                   << (want >> 16) << ")";
                return os.str();
            }
        }
    }
    return std::string();
}

TEST_P(ConvertRows, EveryInputMatchesThePerPixelConversion) {
    const std::uint32_t total = 1u << 24;
    std::vector<BYTE> src(size_t(total) * 3);
    for (std::uint32_t code = 0; code < total; ++code) {
        src[3 * code] = static_cast<BYTE>(code >> 16);
        src[3 * code + 1] = static_cast<BYTE>(code >> 8);
        src[3 * code + 2] = static_cast<BYTE>(code);
    }
    std::vector<BYTE> out(src.size());
    static const int kOrder[3] = {0, 1, 2};
    const unsigned int nThreads = std::max(2u, std::min(8u, std::thread::hardware_concurrency()));
    for (const Conversion& c : kConversions) {
        // Rows of 4099 pixels: every alignment of a row's start to the
        // kernels' blocks, and a tail in each row.
        const size_t rowPixels = 4099;
        const size_t rows = (total + rowPixels - 1) / rowPixels;
        std::vector<std::string> first(nThreads);
        std::vector<std::thread> threads;
        for (unsigned int t = 0; t < nThreads; ++t) {
            threads.emplace_back([&, t] {
                for (size_t row = t; row < rows; row += nThreads) {
                    const size_t begin = row * rowPixels;
                    const size_t n = std::min<size_t>(rowPixels, total - begin);
                    c.row(&src[3 * begin], n, &out[3 * begin], kOrder);
                    if (first[t].empty()) first[t] = FirstDifference(c, &src[3 * begin], &out[3 * begin], n, kOrder);
                }
            });
        }
        for (auto& thread : threads) thread.join();
        for (const std::string& text : first) EXPECT_EQ(text, "") << LevelName(GetParam());
    }
}

TEST_P(ConvertRows, ShortRowsInEveryOrderStayInsideTheirBuffers) {
    static const int kOrders[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
    std::mt19937 random(14);
    for (const Conversion& c : kConversions) {
        for (size_t n = 0; n <= 70; ++n) {
            for (const auto& order : kOrders) {
                // The source in an exactly sized heap block: a read past
                // either end is an error under AddressSanitizer. The output
                // between guard bytes, which catch also the masked stores
                // the sanitizer does not see.
                std::unique_ptr<BYTE[]> src(new BYTE[3 * n]);
                for (size_t k = 0; k < 3 * n; ++k) src[k] = static_cast<BYTE>(random());
                // Some greys, and a pixel with g = b, among the random ones.
                if (n > 3) {
                    src[0] = src[1] = src[2] = static_cast<BYTE>(random());
                    src[4] = src[5];
                }
                const size_t guard = 64;
                std::vector<BYTE> block(3 * n + 2 * guard, BYTE(0xA5));
                BYTE* out = &block[guard];
                c.row(src.get(), n, out, order);
                EXPECT_EQ(FirstDifference(c, src.get(), out, n, order), "")
                    << LevelName(GetParam()) << " order " << order[0] << order[1] << order[2];
                const size_t touched = static_cast<size_t>(
                    std::count_if(block.begin(), block.begin() + guard, [](BYTE v) { return v != 0xA5; }) +
                    std::count_if(block.end() - guard, block.end(), [](BYTE v) { return v != 0xA5; }));
                EXPECT_EQ(touched, 0u) << c.name << " wrote outside a row of " << n << " pixels at "
                                       << LevelName(GetParam());
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Levels, ConvertRows, ::testing::Values(kIsaBase, kIsaAvx2, kIsaAvx512),
                         [](const ::testing::TestParamInfo<int>& info) { return std::string(LevelName(info.param)); });

}  // namespace
