// What the atomic replacement costs a save: SaveBMP of a 2048 x 2048 RGB
// image over an existing file in the system's temporary folder (temporary
// file, flush to disk, rename) against the same bytes written in place with
// stdio (no flush to disk), and SaveBMP into /dev/null (written directly).
#include "io/ImageFiles.h"

#include <Image.h>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

CImage& Picture() {
    static CImage image;
    if (!image.IsCreated()) {
        image.Create(2048, 2048, CImage::s_formatRGB);
        for (size_t i = 0; i < image.GetDataSize(); ++i) image.GetData()[i] = static_cast<BYTE>(i * 13);
    }
    return image;
}

std::string Target() {
    return "/tmp/imagelib_save_bench_" + std::to_string(::getpid()) + ".bmp";
}

void BM_SaveBMPReplacingAFile(benchmark::State& state) {
    CImage& image = Picture();
    const std::string path = Target();
    for (auto _ : state) benchmark::DoNotOptimize(image.SaveBMP(path.c_str()));
    std::remove(path.c_str());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(image.GetDataSize()));
}
BENCHMARK(BM_SaveBMPReplacingAFile)->Unit(benchmark::kMillisecond);

void BM_StdioWriteInPlace(benchmark::State& state) {
    CImage& image = Picture();
    const std::string path = Target();
    for (auto _ : state) {
        std::vector<BYTE> bytes;
        imagelib_detail::EncodeBmp(image, &bytes);
        std::FILE* f = std::fopen(path.c_str(), "wb");
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
    std::remove(path.c_str());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(image.GetDataSize()));
}
BENCHMARK(BM_StdioWriteInPlace)->Unit(benchmark::kMillisecond);

void BM_SaveBMPToDevNull(benchmark::State& state) {
    CImage& image = Picture();
    for (auto _ : state) benchmark::DoNotOptimize(image.SaveBMP("/dev/null"));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(image.GetDataSize()));
}
BENCHMARK(BM_SaveBMPToDevNull)->Unit(benchmark::kMillisecond);

}  // namespace
