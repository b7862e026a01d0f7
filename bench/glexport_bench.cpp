// Texture byte export of a 4096 x 4096 24-bit image at its own size, beside
// memcpy of the same number of bytes (and OpenCV's BGR-to-RGB conversion when
// it is installed; it runs on several threads). time_per_pixel counts the
// image's 4096 * 4096 pixels.
#include <Image.h>

#include "codec/ImageSwizzle.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#ifdef HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

const int kSide = 4096;
const size_t kPixels = static_cast<size_t>(kSide) * kSide;
const size_t kBytes = kPixels * 3;

// One random 24-bit image shared by every benchmark.
CImage& SourceImage() {
    static CImage image;
    if (!image.IsCreated()) {
        image.Create(kSide, kSide, CImage::s_formatRGB);
        std::mt19937 rng(1234);
        BYTE* p = image.GetData();
        for (size_t i = 0; i < kBytes; ++i) p[i] = static_cast<BYTE>(rng());
    }
    return image;
}

void SetCounters(benchmark::State& state) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kBytes));
    // Seconds per pixel, printed with an SI prefix (p = 1e-12 s).
    state.counters["time_per_pixel"] = benchmark::Counter(
        static_cast<double>(kPixels),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_Memcpy(benchmark::State& state) {
    CImage& image = SourceImage();
    std::vector<BYTE> buffer(kBytes, 1);
    for (auto _ : state) {
        std::memcpy(buffer.data(), image.GetData(), kBytes);
        benchmark::DoNotOptimize(buffer.data());
        benchmark::ClobberMemory();
    }
    SetCounters(state);
}
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond);

// memcpy into a fresh buffer: the page faults of a new 48 MB allocation.
void BM_MemcpyNewBuffer(benchmark::State& state) {
    CImage& image = SourceImage();
    for (auto _ : state) {
        BYTE* p = new BYTE[kBytes];
        std::memcpy(p, image.GetData(), kBytes);
        benchmark::DoNotOptimize(p);
        benchmark::ClobberMemory();
        delete[] p;
    }
    SetCounters(state);
}
BENCHMARK(BM_MemcpyNewBuffer)->Unit(benchmark::kMillisecond);

void BM_ExportIntoBuffer(benchmark::State& state) {
    CImage& image = SourceImage();
    std::vector<BYTE> buffer(kBytes, 1);
    for (auto _ : state) {
        image.GetOpenGLTexture(kSide, kSide, buffer.data());
        benchmark::DoNotOptimize(buffer.data());
        benchmark::ClobberMemory();
    }
    SetCounters(state);
}
BENCHMARK(BM_ExportIntoBuffer)->Unit(benchmark::kMillisecond);

void BM_ExportNewBuffer(benchmark::State& state) {
    CImage& image = SourceImage();
    for (auto _ : state) {
        BYTE* p = image.GetOpenGLTexture(kSide, kSide);
        benchmark::DoNotOptimize(p);
        benchmark::ClobberMemory();
        delete[] p;
    }
    SetCounters(state);
}
BENCHMARK(BM_ExportNewBuffer)->Unit(benchmark::kMillisecond);

// The byte-by-byte swizzle that the vector one replaces, for scale.
void BM_ScalarSwizzleIntoBuffer(benchmark::State& state) {
    CImage& image = SourceImage();
    std::vector<BYTE> buffer(kBytes, 1);
    for (auto _ : state) {
        imagelib_detail::SwizzleBGRtoRGBScalar(image.GetData(), buffer.data(), kPixels);
        benchmark::DoNotOptimize(buffer.data());
        benchmark::ClobberMemory();
    }
    SetCounters(state);
}
BENCHMARK(BM_ScalarSwizzleIntoBuffer)->Unit(benchmark::kMillisecond);

#ifdef HAVE_OPENCV
void BM_OpenCVBGR2RGBIntoBuffer(benchmark::State& state) {
    CImage& image = SourceImage();
    std::vector<BYTE> buffer(kBytes, 1);
    cv::Mat src(kSide, kSide, CV_8UC3, image.GetData());
    cv::Mat dst(kSide, kSide, CV_8UC3, buffer.data());
    for (auto _ : state) {
        cv::cvtColor(src, dst, cv::COLOR_BGR2RGB);
        benchmark::DoNotOptimize(buffer.data());
        benchmark::ClobberMemory();
    }
    SetCounters(state);
}
BENCHMARK(BM_OpenCVBGR2RGBIntoBuffer)->Unit(benchmark::kMillisecond);
#endif

}  // namespace
