// Whole-image operations on a 4096 x 4096 24-bit RGB image for a range of
// library thread counts (the benchmark argument: 1, 2, 4, 8 and 0 = every
// hardware thread), beside an all-core copy of the same bytes and, when
// OpenCV is installed, OpenCV's operation on its default thread count:
//   Smooth      GaussianBlur 3x3          Sharpen8   filter2D
//   Prewitt     two filter2D, |.|, mean   texture    cvtColor BGR -> RGB
//   Clear       Mat::setTo                LoadBMP    imread
//   SaveBMP     imwrite
// Files live in TMPDIR (default /tmp) and are warm in the page cache. Other
// bench programs take their thread count from IMAGELIB_THREADS.
#include "platform/ImagePool.h"

#include <Image.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#ifdef HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

const UINT kSize = 4096;
const size_t kBytes = size_t(kSize) * kSize * 3;

std::string TempPath(const char* name) {
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir && *dir ? dir : "/tmp") + "/" + name;
}

// Random pixels, reset before each run of an in-place operation.
const std::vector<BYTE>& Original() {
    static const std::vector<BYTE> bytes = [] {
        std::vector<BYTE> b(kBytes);
        std::mt19937 rng(42);
        for (BYTE& v : b) v = static_cast<BYTE>(rng() >> 24);
        return b;
    }();
    return bytes;
}

CImage& Subject() {
    static CImage image;
    if (!image.IsCreated()) image.Create(kSize, kSize, CImage::s_formatRGB);
    return image;
}

const std::string& SourceFile() {
    static const std::string path = [] {
        const std::string p = TempPath("parallel_bench_source.bmp");
        CImage& image = Subject();
        std::memcpy(image.GetData(), Original().data(), kBytes);
        if (!image.SaveBMP(p.c_str())) std::fprintf(stderr, "cannot write %s\n", p.c_str());
        return p;
    }();
    return path;
}

// The benchmark's thread count, set for its run.
void UseThreads(benchmark::State& state) {
    CImage::SetThreadCount(static_cast<unsigned>(state.range(0)));
    state.counters["threads"] = CImage::GetThreadCount();
}

void Bytes(benchmark::State& state) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kBytes));
}

// An in-place operation on the reset image.
template <class Op>
void InPlace(benchmark::State& state, Op op) {
    UseThreads(state);
    CImage& image = Subject();
    for (auto _ : state) {
        state.PauseTiming();
        std::memcpy(image.GetData(), Original().data(), kBytes);
        state.ResumeTiming();
        op(image);
        benchmark::ClobberMemory();
    }
    Bytes(state);
}

void BM_Smooth(benchmark::State& state) { InPlace(state, [](CImage& i) { i.Smooth(); }); }
void BM_Sharpen8(benchmark::State& state) { InPlace(state, [](CImage& i) { i.Sharpen8(); }); }
void BM_Prewitt(benchmark::State& state) { InPlace(state, [](CImage& i) { i.Prewitt(); }); }
void BM_Clear(benchmark::State& state) { InPlace(state, [](CImage& i) { i.Clear(RGBValue(10, 20, 30)); }); }

void BM_TextureIntoBuffer(benchmark::State& state) {
    UseThreads(state);
    CImage& image = Subject();
    std::memcpy(image.GetData(), Original().data(), kBytes);
    std::vector<BYTE> buffer(kBytes);
    for (auto _ : state) {
        image.GetOpenGLTexture(static_cast<int>(kSize), static_cast<int>(kSize), buffer.data());
        benchmark::DoNotOptimize(buffer.data());
        benchmark::ClobberMemory();
    }
    Bytes(state);
}

void BM_TextureNewBuffer(benchmark::State& state) {
    UseThreads(state);
    CImage& image = Subject();
    std::memcpy(image.GetData(), Original().data(), kBytes);
    for (auto _ : state) {
        BYTE* texture = image.GetOpenGLTexture(static_cast<int>(kSize));
        benchmark::DoNotOptimize(texture);
        delete[] texture;
    }
    Bytes(state);
}

void BM_LoadBMPNewImage(benchmark::State& state) {
    UseThreads(state);
    const std::string& path = SourceFile();
    for (auto _ : state) {
        CImage image;
        if (!image.LoadBMP(path.c_str())) state.SkipWithError("LoadBMP failed");
        benchmark::DoNotOptimize(image.GetData());
    }
    Bytes(state);
}

void BM_SaveBMP(benchmark::State& state) {
    UseThreads(state);
    CImage& image = Subject();
    std::memcpy(image.GetData(), Original().data(), kBytes);
    const std::string path = TempPath("parallel_bench_saved.bmp");
    for (auto _ : state) {
        if (!image.SaveBMP(path.c_str())) state.SkipWithError("SaveBMP failed");
    }
    Bytes(state);
    std::remove(path.c_str());
}

// The reference of operations OpenCV lacks: the same bytes copied on
// every core of the library's pool.
void BM_CopyAllCores(benchmark::State& state) {
    CImage::SetThreadCount(0);
    std::vector<BYTE> dst(kBytes);
    for (auto _ : state) {
        imagelib_detail::ParallelCopy(dst.data(), Original().data(), kBytes);
        benchmark::ClobberMemory();
    }
    state.counters["threads"] = CImage::GetThreadCount();
    Bytes(state);
}

// The pool's hand-over cost: one job of trivial ranges on every thread.
void BM_PoolHandOver(benchmark::State& state) {
    CImage::SetThreadCount(0);
    const size_t ranges = size_t(4) * CImage::GetThreadCount();
    for (auto _ : state) {
        imagelib_detail::ParallelFor(ranges, 1, [](size_t begin, size_t end) { benchmark::DoNotOptimize(begin + end); });
    }
    state.counters["threads"] = CImage::GetThreadCount();
}
BENCHMARK(BM_PoolHandOver)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Where splitting starts to pay: Smooth of small square images, one thread
// against all, with the library's own minimum work per range.
void BM_SmoothBySide(benchmark::State& state) {
    const UINT side = static_cast<UINT>(state.range(0));
    CImage::SetThreadCount(static_cast<unsigned>(state.range(1)));
    CImage image;
    image.Create(side, side, CImage::s_formatRGB);
    std::memcpy(image.GetData(), Original().data(), image.GetDataSize());
    for (auto _ : state) {
        image.Smooth();
        benchmark::ClobberMemory();
    }
    state.counters["threads"] = CImage::GetThreadCount();
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(image.GetDataSize()));
}
BENCHMARK(BM_SmoothBySide)->ArgsProduct({{64, 128, 256, 512, 724, 1024, 1448, 2048}, {1, 0}})->Unit(benchmark::kMicrosecond)->UseRealTime();

// With --benchmark_repetitions the fastest repetition is reported too: on a
// machine shared with other work it shows what the code itself costs.
double Fastest(const std::vector<double>& v) { return v.empty() ? 0.0 : *std::min_element(v.begin(), v.end()); }
#define STATS ->ComputeStatistics("min", Fastest)
#define THREAD_COUNTS ->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime() STATS
BENCHMARK(BM_Smooth) THREAD_COUNTS;
BENCHMARK(BM_Sharpen8) THREAD_COUNTS;
BENCHMARK(BM_Prewitt) THREAD_COUNTS;
BENCHMARK(BM_TextureIntoBuffer) THREAD_COUNTS;
BENCHMARK(BM_TextureNewBuffer) THREAD_COUNTS;
BENCHMARK(BM_Clear) THREAD_COUNTS;
BENCHMARK(BM_LoadBMPNewImage) THREAD_COUNTS;
BENCHMARK(BM_SaveBMP) THREAD_COUNTS;
BENCHMARK(BM_CopyAllCores)->Unit(benchmark::kMillisecond)->UseRealTime() STATS;

#ifdef HAVE_OPENCV
// OpenCV on its default threads, b, g, r bytes as in the library's storage.
cv::Mat& CvSubject() {
    static cv::Mat mat(static_cast<int>(kSize), static_cast<int>(kSize), CV_8UC3);
    return mat;
}

template <class Op>
void CvInPlace(benchmark::State& state, Op op) {
    cv::Mat& mat = CvSubject();
    cv::Mat out(mat.size(), mat.type());
    for (auto _ : state) {
        state.PauseTiming();
        std::memcpy(mat.data, Original().data(), kBytes);
        state.ResumeTiming();
        op(mat, out);
        benchmark::ClobberMemory();
    }
    state.counters["threads"] = cv::getNumThreads();
    Bytes(state);
}

void BM_CvGaussianBlur(benchmark::State& state) {
    CvInPlace(state, [](cv::Mat& in, cv::Mat& out) { cv::GaussianBlur(in, out, cv::Size(3, 3), 0); });
}

void BM_CvSharpen8(benchmark::State& state) {
    const cv::Mat k = (cv::Mat_<float>(3, 3) << -1, -1, -1, -1, 9, -1, -1, -1, -1);
    CvInPlace(state, [&](cv::Mat& in, cv::Mat& out) { cv::filter2D(in, out, -1, k); });
}

void BM_CvPrewitt(benchmark::State& state) {
    const cv::Mat k1 = (cv::Mat_<float>(3, 3) << 1, 1, 1, 0, 0, 0, -1, -1, -1);
    const cv::Mat k2 = (cv::Mat_<float>(3, 3) << -1, 0, 1, -1, 0, 1, -1, 0, 1);
    cv::Mat g1, g2, a1, a2;
    CvInPlace(state, [&](cv::Mat& in, cv::Mat& out) {
        cv::filter2D(in, g1, CV_16S, k1);
        cv::filter2D(in, g2, CV_16S, k2);
        cv::convertScaleAbs(g1, a1);
        cv::convertScaleAbs(g2, a2);
        cv::addWeighted(a1, 0.5, a2, 0.5, 0, out);
    });
}

void BM_CvBGR2RGBIntoBuffer(benchmark::State& state) {
    CvInPlace(state, [](cv::Mat& in, cv::Mat& out) { cv::cvtColor(in, out, cv::COLOR_BGR2RGB); });
}

void BM_CvBGR2RGBNewBuffer(benchmark::State& state) {
    CvInPlace(state, [](cv::Mat& in, cv::Mat&) {
        cv::Mat fresh;
        cv::cvtColor(in, fresh, cv::COLOR_BGR2RGB);
        benchmark::DoNotOptimize(fresh.data);
    });
}

void BM_CvSetTo(benchmark::State& state) {
    CvInPlace(state, [](cv::Mat& in, cv::Mat&) { in.setTo(cv::Scalar(30, 20, 10)); });
}

void BM_CvImread(benchmark::State& state) {
    const std::string& path = SourceFile();
    for (auto _ : state) {
        cv::Mat mat = cv::imread(path, cv::IMREAD_COLOR);
        if (mat.empty()) state.SkipWithError("imread failed");
        benchmark::DoNotOptimize(mat.data);
    }
    state.counters["threads"] = cv::getNumThreads();
    Bytes(state);
}

void BM_CvImwrite(benchmark::State& state) {
    cv::Mat& mat = CvSubject();
    std::memcpy(mat.data, Original().data(), kBytes);
    const std::string path = TempPath("parallel_bench_cv.bmp");
    for (auto _ : state) {
        if (!cv::imwrite(path, mat)) state.SkipWithError("imwrite failed");
    }
    state.counters["threads"] = cv::getNumThreads();
    Bytes(state);
    std::remove(path.c_str());
}

#define CV_BENCH(name) BENCHMARK(name)->Unit(benchmark::kMillisecond)->UseRealTime() STATS
CV_BENCH(BM_CvGaussianBlur);
CV_BENCH(BM_CvSharpen8);
CV_BENCH(BM_CvPrewitt);
CV_BENCH(BM_CvBGR2RGBIntoBuffer);
CV_BENCH(BM_CvBGR2RGBNewBuffer);
CV_BENCH(BM_CvSetTo);
CV_BENCH(BM_CvImread);
CV_BENCH(BM_CvImwrite);
#endif

}  // namespace
