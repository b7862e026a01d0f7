// Clear of a 4096 x 4096 24-bit image (48 MiB) against memset of the same
// number of bytes: white takes the whole-buffer fill, (10, 20, 30) the
// three-byte pattern.
#include <Image.h>

#include <benchmark/benchmark.h>

#include <cstring>

namespace {

const UINT kSide = 4096;
const size_t kBytes = static_cast<size_t>(kSide) * kSide * 3;

void BM_Memset(benchmark::State& state) {
    CImage img;
    if (!img.Create(kSide, kSide, CImage::s_formatRGB)) {
        state.SkipWithError("Create failed");
        return;
    }
    std::memset(img.GetData(), 0, kBytes);   // fault the pages in before timing
    for (auto _ : state) {
        std::memset(img.GetData(), 0x5A, kBytes);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBytes);
}

void ClearWith(benchmark::State& state, RGBValue rgb) {
    CImage img;
    if (!img.Create(kSide, kSide, CImage::s_formatRGB)) {
        state.SkipWithError("Create failed");
        return;
    }
    std::memset(img.GetData(), 0, kBytes);
    for (auto _ : state) {
        img.Clear(rgb);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBytes);
}

void BM_ClearWhite(benchmark::State& state) { ClearWith(state, RGBValue::white); }
void BM_ClearColour(benchmark::State& state) { ClearWith(state, RGBValue(10, 20, 30)); }

}  // namespace

BENCHMARK(BM_Memset)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ClearWhite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ClearColour)->Unit(benchmark::kMillisecond);
