// SavePPF of a 4096 x 4096 RGB image and LoadPPF of the file, beside SaveBMP
// and LoadBMP of the same image, on every thread and on one. The files live
// in TMPDIR (default /tmp) and are warm in the page cache; the picture and
// every file exist before timing starts, so each timed save replaces a file
// as the ones before it did. Items are pixels.
#include "Image.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

namespace {

const UINT kSize = 4096;

std::string TempPath(const char* name) {
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir && *dir ? dir : "/tmp") + "/" + name;
}

CImage& Picture() {
    static CImage* image = [] {
        CImage* p = new CImage;
        p->Create(kSize, kSize, CImage::s_formatRGB);
        std::mt19937 rng(1);
        BYTE* data = p->GetData();
        const size_t n = p->GetDataSize();
        for (size_t i = 0; i < n; ++i) data[i] = static_cast<BYTE>(rng());
        return p;
    }();
    return *image;
}

void Threads(benchmark::State& state) { CImage::SetThreadCount(static_cast<unsigned>(state.range(0))); }

void BM_SaveBMP(benchmark::State& state) {
    Threads(state);
    const std::string path = TempPath("ppf_bench.bmp");
    Picture().SaveBMP(path.c_str());
    for (auto _ : state) benchmark::DoNotOptimize(Picture().SaveBMP(path.c_str()));
    state.SetItemsProcessed(state.iterations() * kSize * kSize);
}

void BM_SavePPF(benchmark::State& state) {
    Threads(state);
    const std::string path = TempPath("ppf_bench.ppf");
    Picture().SavePPF(path.c_str());
    for (auto _ : state) benchmark::DoNotOptimize(Picture().SavePPF(path.c_str()));
    state.SetItemsProcessed(state.iterations() * kSize * kSize);
}

void BM_LoadBMP(benchmark::State& state) {
    Threads(state);
    const std::string path = TempPath("ppf_bench_load.bmp");
    Picture().SaveBMP(path.c_str());
    for (auto _ : state) {
        CImage image;
        benchmark::DoNotOptimize(image.LoadBMP(path.c_str()));
    }
    state.SetItemsProcessed(state.iterations() * kSize * kSize);
}

void BM_LoadPPF(benchmark::State& state) {
    Threads(state);
    const std::string path = TempPath("ppf_bench_load.ppf");
    Picture().SavePPF(path.c_str());
    for (auto _ : state) {
        CImage image;
        benchmark::DoNotOptimize(image.LoadPPF(path.c_str()));
    }
    state.SetItemsProcessed(state.iterations() * kSize * kSize);
}

// 0: every hardware thread.
BENCHMARK(BM_SaveBMP)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SavePPF)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LoadBMP)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LoadPPF)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
