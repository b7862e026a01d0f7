// The row conversions at every SIMD target, byte for byte against the literal
// rows (the per-pixel conversions one after another): every 24-bit input
// once, and short rows of every length in exactly sized buffers, in every
// output order.
#include "convert/ImageConvertRows.h"

#include <SimdTargets.h>

#include <gtest/gtest.h>

#include <algorithm>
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
    RowFunction literal;
    PixelFunction pixel;
};

const Conversion kConversions[] = {
    {"RGBtoHLS", &RGBtoHLSRow, &RGBtoHLSRowLiteral, &RGBtoHLSPixel},
    {"HLStoRGB", &HLStoRGBRow, &HLStoRGBRowLiteral, &HLStoRGBPixel},
    {"RGBtoYUV", &RGBtoYUVRow, &RGBtoYUVRowLiteral, &RGBtoYUVPixel},
    {"YUVtoRGB", &YUVtoRGBRow, &YUVtoRGBRowLiteral, &YUVtoRGBPixel},
};

// Describes the first pixel k of a row whose bytes differ from want; empty
// when all agree.
std::string FirstDifference(const char* name, const BYTE* src, const BYTE* got, const BYTE* want, size_t n,
                            const int* order) {
    for (size_t k = 0; k < n; ++k) {
        const BYTE* in = src + 3 * k;
        const BYTE* g = got + 3 * k;
        const BYTE* w = want + 3 * k;
        if (g[0] == w[0] && g[1] == w[1] && g[2] == w[2]) continue;
        std::ostringstream os;
        os << name << " pixel " << k << " of " << n << ": (" << int(in[0]) << ", " << int(in[1]) << ", "
           << int(in[2]) << ") -> (" << int(g[order[0]]) << ", " << int(g[order[1]]) << ", " << int(g[order[2]])
           << "), wanted (" << int(w[order[0]]) << ", " << int(w[order[1]]) << ", " << int(w[order[2]]) << ")";
        return os.str();
    }
    return std::string();
}

// The per-pixel conversion's bytes of n pixels, in the given order.
std::vector<BYTE> PerPixel(const Conversion& c, const BYTE* src, size_t n, const int* order) {
    std::vector<BYTE> out(3 * n);
    for (size_t k = 0; k < n; ++k) {
        const std::uint32_t v = c.pixel(src[3 * k], src[3 * k + 1], src[3 * k + 2]);
        for (int j = 0; j < 3; ++j) out[3 * k + order[j]] = static_cast<BYTE>(v >> (8 * j));
    }
    return out;
}

class ConvertRowsAtTarget : public SimdTargetTest {};

TEST_P(ConvertRowsAtTarget, EveryInputMatchesTheLiteralRow) {
    const std::uint32_t total = 1u << 24;
    std::vector<BYTE> src(size_t(total) * 3);
    for (std::uint32_t code = 0; code < total; ++code) {
        src[3 * code] = static_cast<BYTE>(code >> 16);
        src[3 * code + 1] = static_cast<BYTE>(code >> 8);
        src[3 * code + 2] = static_cast<BYTE>(code);
    }
    std::vector<BYTE> out(src.size()), want(src.size());
    static const int kOrder[3] = {0, 1, 2};
    const unsigned int nThreads = std::max(2u, std::min(8u, std::thread::hardware_concurrency()));
    for (const Conversion& c : kConversions) {
        // Rows of 4099 pixels: every alignment of a row's start to the
        // kernels' steps, and a tail in each row.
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
                    c.literal(&src[3 * begin], n, &want[3 * begin], kOrder);
                    if (first[t].empty())
                        first[t] = FirstDifference(c.name, &src[3 * begin], &out[3 * begin], &want[3 * begin], n,
                                                   kOrder);
                }
            });
        }
        for (auto& thread : threads) thread.join();
        for (const std::string& text : first) EXPECT_EQ(text, "");
    }
}

TEST_P(ConvertRowsAtTarget, ShortRowsInEveryOrderMatchAndStayInsideTheirBuffers) {
    static const int kOrders[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
    std::mt19937 random(14);
    for (const Conversion& c : kConversions) {
        for (size_t n = 0; n <= 200; ++n) {
            for (const auto& order : kOrders) {
                // The source in an exactly sized heap block: a read past
                // either end is an error under AddressSanitizer. The output
                // between guard bytes.
                std::unique_ptr<BYTE[]> src(new BYTE[3 * n]);
                for (size_t k = 0; k < 3 * n; ++k) src[k] = static_cast<BYTE>(random());
                // Some greys, and a pixel with g = b, among the random ones.
                if (n > 3) {
                    src[0] = src[1] = src[2] = static_cast<BYTE>(random());
                    src[4] = src[5];
                }
                const size_t guard = 64;
                std::vector<BYTE> block(3 * n + 2 * guard, BYTE(0xA5)), want(3 * n);
                BYTE* out = &block[guard];
                c.row(src.get(), n, out, order);
                c.literal(src.get(), n, want.data(), order);
                const std::string where = std::string(" order ") + char('0' + order[0]) + char('0' + order[1]) +
                                          char('0' + order[2]);
                EXPECT_EQ(FirstDifference(c.name, src.get(), out, want.data(), n, order), "") << where;
                // The literal row is the per-pixel conversion.
                EXPECT_EQ(FirstDifference(c.name, src.get(), want.data(), PerPixel(c, src.get(), n, order).data(),
                                          n, order),
                          "")
                    << "literal row," << where;
                const size_t touched = static_cast<size_t>(
                    std::count_if(block.begin(), block.begin() + guard, [](BYTE v) { return v != 0xA5; }) +
                    std::count_if(block.end() - guard, block.end(), [](BYTE v) { return v != 0xA5; }));
                EXPECT_EQ(touched, 0u) << c.name << " wrote outside a row of " << n << " pixels";
            }
        }
    }
}

IMAGELIB_SIMD_TARGETS(ConvertRowsAtTarget);

}  // namespace
