// The colour conversions, one call per item, over a pseudo-random sequence of
// all 2^24 inputs; the extended-precision steps are shown for comparison.
#include "Image.h"
#include "ImageConvertExact.h"

#include <benchmark/benchmark.h>

#include <cstdint>

namespace {

// Odd multiplier: visits every 24-bit code once per 2^24 steps, well mixed.
inline std::uint32_t Code(std::uint32_t n) { return (n * 2654435761u) & 0xFFFFFF; }

template <class Convert>
void Run(benchmark::State& state, Convert convert) {
    std::uint32_t n = 0;
    unsigned int sum = 0;
    for (auto _ : state) {
        for (int k = 0; k < 1024; ++k, ++n) {
            const std::uint32_t c = Code(n);
            sum += convert(c >> 16, (c >> 8) & 255, c & 255);
        }
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations() * 1024);
}

void BM_RGBtoHLS(benchmark::State& state) {
    Run(state, [](unsigned a, unsigned b, unsigned c) {
        const HLSValue v = CImage::RGBtoHLS(RGBValue(a, b, c));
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

BENCHMARK(BM_RGBtoHLS);
BENCHMARK(BM_RGBtoHLS_Exact);
BENCHMARK(BM_HLStoRGB);
BENCHMARK(BM_HLStoRGB_Exact);
BENCHMARK(BM_RGBtoYUV);
BENCHMARK(BM_YUVtoRGB);

}  // namespace
