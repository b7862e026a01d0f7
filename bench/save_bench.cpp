// What a save costs: SaveBMP of a 4096 x 4096 RGB image over an existing
// file in the system's temporary folder, by default (temporary file and
// commit, no wait for the disk) and durable (file and folder flushed to disk
// as well), beside OpenCV's cv::imwrite of the same picture to .bmp (written
// in place, no flush) when OpenCV is there; for scale, the same bytes
// written in place with stdio and SaveBMP into /dev/null (written directly);
// and a small save over a file and as a new one.
#include "io/ImageFiles.h"

#include <Image.h>
#include <benchmark/benchmark.h>

#ifdef HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#endif

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

const UINT kSide = 4096;

CImage& Picture() {
    static CImage image;
    if (!image.IsCreated()) {
        image.Create(kSide, kSide, CImage::s_formatRGB);
        for (size_t i = 0; i < image.GetDataSize(); ++i) image.GetData()[i] = static_cast<BYTE>(i * 13);
    }
    return image;
}

std::string Target(const char* tag) {
    return "/tmp/imagelib_save_bench_" + std::to_string(::getpid()) + "_" + tag + ".bmp";
}

void SetBytes(benchmark::State& state) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(Picture().GetDataSize()));
}

void SaveBMPReplacingAFile(benchmark::State& state, bool bDurable) {
    CImage& image = Picture();
    const std::string path = Target(bDurable ? "durable" : "default");
    CImage::SetDurableSaves(bDurable);
    image.SaveBMP(path.c_str());        // the file exists: every save replaces it
    for (auto _ : state) benchmark::DoNotOptimize(image.SaveBMP(path.c_str()));
    CImage::SetDurableSaves(false);
    std::remove(path.c_str());
    SetBytes(state);
}

void BM_SaveBMP(benchmark::State& state) {
    SaveBMPReplacingAFile(state, false);
}
BENCHMARK(BM_SaveBMP)->Unit(benchmark::kMillisecond);

// A 64 x 64 save, over an existing file and as a new one: what a save costs
// beyond its bytes (the temporary file, its attributes, the commit).
void BM_SaveBMPSmall(benchmark::State& state) {
    const bool bReplace = state.range(0) != 0;
    CImage image;
    image.Create(64, 64, CImage::s_formatRGB);
    const std::string path = Target(bReplace ? "small_replace" : "small_new");
    image.SaveBMP(path.c_str());
    for (auto _ : state) {
        if (!bReplace) {
            state.PauseTiming();
            std::remove(path.c_str());
            state.ResumeTiming();
        }
        benchmark::DoNotOptimize(image.SaveBMP(path.c_str()));
    }
    std::remove(path.c_str());
    state.SetLabel(bReplace ? "replacing a file" : "new file");
}
BENCHMARK(BM_SaveBMPSmall)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

void BM_SaveBMPDurable(benchmark::State& state) {
    SaveBMPReplacingAFile(state, true);
}
BENCHMARK(BM_SaveBMPDurable)->Unit(benchmark::kMillisecond);

#ifdef HAVE_OPENCV
void BM_OpenCVImwriteBMP(benchmark::State& state) {
    // The same picture, top row first as OpenCV holds it.
    CImage& image = Picture();
    cv::Mat picture(static_cast<int>(kSide), static_cast<int>(kSide), CV_8UC3);
    const size_t rowBytes = size_t(3) * kSide;
    for (UINT y = 0; y < kSide; ++y)
        std::memcpy(picture.ptr(static_cast<int>(y)), image.GetData() + (kSide - 1 - y) * rowBytes, rowBytes);
    const std::string path = Target("opencv");
    cv::imwrite(path, picture);
    for (auto _ : state) benchmark::DoNotOptimize(cv::imwrite(path, picture));
    std::remove(path.c_str());
    SetBytes(state);
}
BENCHMARK(BM_OpenCVImwriteBMP)->Unit(benchmark::kMillisecond);
#endif

void BM_StdioWriteInPlace(benchmark::State& state) {
    CImage& image = Picture();
    const std::string path = Target("stdio");
    for (auto _ : state) {
        std::vector<BYTE> bytes;
        imagelib_detail::EncodeBmp(image, &bytes);
        std::FILE* f = std::fopen(path.c_str(), "wb");
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
    std::remove(path.c_str());
    SetBytes(state);
}
BENCHMARK(BM_StdioWriteInPlace)->Unit(benchmark::kMillisecond);

void BM_SaveBMPToDevNull(benchmark::State& state) {
    CImage& image = Picture();
    for (auto _ : state) benchmark::DoNotOptimize(image.SaveBMP("/dev/null"));
    SetBytes(state);
}
BENCHMARK(BM_SaveBMPToDevNull)->Unit(benchmark::kMillisecond);

}  // namespace
