// The colour conversions, one call per item, over a pseudo-random sequence of
// all 2^24 inputs; the extended-precision steps are shown for comparison.
// The row conversions on rows of 4096 pseudo-random pixels, at the SIMD
// target the label names (IMAGELIB_SIMD=sse4, scalar, ... caps it), and the
// literal rows.
#include "Image.h"
#include "convert/ImageConvertExact.h"
#include "convert/ImageConvertRows.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

namespace {

// Odd multiplier: visits every 24-bit code once per 2^24 steps, well mixed.
inline std::uint32_t Code(std::uint32_t n) { return (n * 2654435761u) & 0xFFFFFF; }

// Drives one per-item conversion through the Code sequence. The converter is a template parameter,
// so each lambda gets its own instantiation and can be inlined into the loop; a function pointer
// could add an indirect call to what is measured.
template <class Convert>
void Run(benchmark::State& state, Convert convert) {
    // Kept outside the timing loop so that the sequence goes on from one iteration to the next
    // instead of repeating its first 1024 codes. It wraps at 2^32, a multiple of 2^24, so the wrap
    // does not disturb the cycle.
    std::uint32_t n = 0;
    unsigned int sum = 0;
    for (auto _ : state) {
        for (int k = 0; k < 1024; ++k, ++n) {
            // For n = 1 the code is 0x3779B1, which the next line splits into 55, 121 and 177, one
            // byte per component.
            const std::uint32_t c = Code(n);
            sum += convert(c >> 16, (c >> 8) & 255, c & 255);
        }
    }
    // Without this use of sum the compiler could drop the conversions, since nothing else reads
    // their results. The sum may wrap around; its value is not reported.
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations() * 1024);
}

void BM_RGBtoHLS(benchmark::State& state) {
    Run(state, [](unsigned a, unsigned b, unsigned c) {
        const HLSValue v = CImage::RGBtoHLS(RGBValue(a, b, c));
        // Adds all three components, so that none of the conversion's outputs is dead code the
        // compiler could remove.
        return v.h + v.l + v.s;
    });
}
void BM_RGBtoHLS_Exact(benchmark::State& state) {
    Run(state, [](unsigned a, unsigned b, unsigned c) {
        const HLSValue v = imagelib_detail::RGBtoHLSExact(RGBValue(a, b, c));
        return v.h + v.l + v.s;
    });
}
void BM_HLStoRGB(benchmark::State& state) {
    Run(state, [](unsigned a, unsigned b, unsigned c) {
        const RGBValue v = CImage::HLStoRGB(HLSValue(a, b, c));
        return v.r + v.g + v.b;
    });
}
void BM_HLStoRGB_Exact(benchmark::State& state) {
    Run(state, [](unsigned a, unsigned b, unsigned c) {
        const RGBValue v = imagelib_detail::HLStoRGBExact(HLSValue(a, b, c));
        return v.r + v.g + v.b;
    });
}
void BM_RGBtoYUV(benchmark::State& state) {
    Run(state, [](unsigned a, unsigned b, unsigned c) {
        const YUVValue v = CImage::RGBtoYUV(RGBValue(a, b, c));
        return v.y + v.u + v.v;
    });
}
void BM_YUVtoRGB(benchmark::State& state) {
    Run(state, [](unsigned a, unsigned b, unsigned c) {
        const RGBValue v = CImage::YUVtoRGB(YUVValue(a, b, c));
        return v.r + v.g + v.b;
    });
}

// 256 rows of 4096 pixels (3 MiB), one row per item group; labelled with
// the SIMD target, or "literal".
template <class Row>
void RunRows(benchmark::State& state, Row row, bool bLiteral = false) {
    const size_t width = 4096, rows = 256;
    std::vector<BYTE> src(width * rows * 3), out(width * 3);
    // k stays below 2^20, so no 24-bit code repeats and the pixels are all distinct.
    for (size_t k = 0; k < width * rows; ++k) {
        const std::uint32_t c = Code(static_cast<std::uint32_t>(k));
        src[3 * k] = static_cast<BYTE>(c >> 16);
        src[3 * k + 1] = static_cast<BYTE>(c >> 8);
        src[3 * k + 2] = static_cast<BYTE>(c);
    }
    state.SetLabel(bLiteral ? "literal" : CImage::GetSimdTarget());
    static const int kOrder[3] = {0, 1, 2};
    size_t r = 0;
    for (auto _ : state) {
        row(&src[r * width * 3], width, out.data(), kOrder);
        benchmark::DoNotOptimize(out.data());
        // Goes back to row 0 after row 255, so the pointer stays inside src and successive calls
        // see different pixels.
        r = (r + 1) % rows;
    }
    // Items are pixels, 4096 per call, which makes the rate comparable with the per-item
    // benchmarks, where an item is one conversion.
    state.SetItemsProcessed(state.iterations() * width);
}

void BM_RGBtoHLSRow(benchmark::State& state) { RunRows(state, imagelib_detail::RGBtoHLSRow); }
void BM_HLStoRGBRow(benchmark::State& state) { RunRows(state, imagelib_detail::HLStoRGBRow); }
void BM_RGBtoYUVRow(benchmark::State& state) { RunRows(state, imagelib_detail::RGBtoYUVRow); }
void BM_YUVtoRGBRow(benchmark::State& state) { RunRows(state, imagelib_detail::YUVtoRGBRow); }
// The last argument changes the label and nothing else; the choice of the literal code lies in the
// function passed before it.
void BM_RGBtoHLSRowLiteral(benchmark::State& state) { RunRows(state, imagelib_detail::RGBtoHLSRowLiteral, true); }
void BM_HLStoRGBRowLiteral(benchmark::State& state) { RunRows(state, imagelib_detail::HLStoRGBRowLiteral, true); }
void BM_RGBtoYUVRowLiteral(benchmark::State& state) { RunRows(state, imagelib_detail::RGBtoYUVRowLiteral, true); }
void BM_YUVtoRGBRowLiteral(benchmark::State& state) { RunRows(state, imagelib_detail::YUVtoRGBRowLiteral, true); }

BENCHMARK(BM_RGBtoHLS);
BENCHMARK(BM_RGBtoHLS_Exact);
BENCHMARK(BM_HLStoRGB);
BENCHMARK(BM_HLStoRGB_Exact);
BENCHMARK(BM_RGBtoYUV);
BENCHMARK(BM_YUVtoRGB);
BENCHMARK(BM_RGBtoHLSRow);
BENCHMARK(BM_HLStoRGBRow);
BENCHMARK(BM_RGBtoYUVRow);
BENCHMARK(BM_YUVtoRGBRow);
BENCHMARK(BM_RGBtoHLSRowLiteral);
BENCHMARK(BM_HLStoRGBRowLiteral);
BENCHMARK(BM_RGBtoYUVRowLiteral);
BENCHMARK(BM_YUVtoRGBRowLiteral);

}  // namespace
