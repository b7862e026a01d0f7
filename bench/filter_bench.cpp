// Kernel filters and thresholds on a 4096 x 4096 image in s_formatRGB and in
// 8-bit grey: the fast byte paths, the general path (fast paths off), and,
// when OpenCV is installed, the same kernels through cv::filter2D on one
// thread over the same bytes.
#include "ops/ImageFilterInternal.h"
#include "TestFormats.h"

#include <Image.h>
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#ifdef HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

const UINT kSize = 4096;

using test_formats::Grey8;

// The image under test and the bytes it is reset to before each run.
struct Subject {
    CImage image;
    // The OpenCV matrices read these bytes directly, so the vector must keep its size and address
    // after construction.
    std::vector<BYTE> original;

    // The order matters: Create fixes format and size, GetDataSize then sizes the copy, and Reset
    // brings the random bytes into the image. The fixed seed gives the same bytes in every run of
    // the program.
    explicit Subject(pixelFormat format) {
        image.Create(kSize, kSize, format);
        original.resize(image.GetDataSize());
        std::mt19937 rng(42);
        for (BYTE& b : original) b = static_cast<BYTE>(rng() >> 24);
        Reset();
    }
    void Reset() { std::memcpy(image.GetData(), original.data(), original.size()); }
};

// Built on the first call, so the large image is allocated when a benchmark first asks for it. The
// fast and general runs share it, which is why RunOp resets it.
Subject& Rgb() {
    static Subject s(CImage::s_formatRGB);
    return s;
}
Subject& Grey() {
    static Subject s(Grey8());
    return s;
}

typedef void (*Op)(CImage&);

// Takes the subject as a function rather than an object, so that registering a benchmark does not
// construct the image.
void RunOp(benchmark::State& state, Subject& (*subject)(), bool bFast, Op op) {
    Subject& s = subject();
    // A global switch, put back to true after the loop so that a general run does not leave the
    // fast paths off for the benchmarks that follow.
    imagelib_detail::g_bFilterFastPaths = bFast;
    for (auto _ : state) {
        // The operations work in place; without the reset the second iteration would filter the
        // output of the first. Pausing keeps the copy out of the measured time.
        state.PauseTiming();
        s.Reset();
        state.ResumeTiming();
        op(s.image);
        benchmark::DoNotOptimize(s.image.GetData());
        benchmark::ClobberMemory();
    }
    imagelib_detail::g_bFilterFastPaths = true;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(s.original.size()));
}

// Plain functions give the operations the Op signature, which a pointer to a member function does
// not have.
void Smooth(CImage& i) { i.Smooth(); }
void Sharpen8(CImage& i) { i.Sharpen8(); }
void VertEdge(CImage& i) { i.VertEdge(); }
void Prewitt(CImage& i) { i.Prewitt(); }
void ThresholdRGB(CImage& i) { i.ThresholdRGB(RGBValue(128, 100, 60), RGBValue(0, 0, 0), RGBValue(255, 255, 255)); }
void ThresholdBW(CImage& i) { i.ThresholdBW(128, 0, 255); }

// Registers four runs of one operation, named for example Smooth_Rgb24_fast. The general runs are
// held to two iterations in place of the library's own choice of count. The last statement has no
// semicolon; the call supplies it.
#define FILTER_BENCH(op)                                                                              \
    BENCHMARK_CAPTURE(RunOp, op##_Rgb24_fast, Rgb, true, op)->Unit(benchmark::kMillisecond)->UseRealTime(); \
    BENCHMARK_CAPTURE(RunOp, op##_Grey8_fast, Grey, true, op)->Unit(benchmark::kMillisecond)->UseRealTime(); \
    BENCHMARK_CAPTURE(RunOp, op##_Rgb24_general, Rgb, false, op)                                          \
        ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);                                      \
    BENCHMARK_CAPTURE(RunOp, op##_Grey8_general, Grey, false, op)                                         \
        ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2)

FILTER_BENCH(Smooth);
FILTER_BENCH(Sharpen8);
FILTER_BENCH(VertEdge);
FILTER_BENCH(Prewitt);
BENCHMARK_CAPTURE(RunOp, ThresholdRGB_Rgb24_fast, Rgb, true, ThresholdRGB)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(RunOp, ThresholdRGB_Rgb24_general, Rgb, false, ThresholdRGB)
    ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
// ThresholdRGB does not read grey images; the grey threshold stands in.
BENCHMARK_CAPTURE(RunOp, ThresholdBW_Grey8_fast, Grey, true, ThresholdBW)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(RunOp, ThresholdBW_Grey8_general, Grey, false, ThresholdBW)
    ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

#ifdef HAVE_OPENCV

// The same bytes seen as an OpenCV matrix, and a destination allocated once.
struct CvSubject {
    cv::Mat src;
    cv::Mat dst;
    // src wraps s.original without copying, so the rows must follow one another without padding
    // and s must outlive this object. dst is initialised from src, so src has to stay declared
    // first.
    explicit CvSubject(Subject& s, int type)
        : src(static_cast<int>(kSize), static_cast<int>(kSize), type, s.original.data()),
          dst(src.size(), src.type()) {}
};

CvSubject& CvRgb() {
    static CvSubject s(Rgb(), CV_8UC3);
    return s;
}
CvSubject& CvGrey() {
    static CvSubject s(Grey(), CV_8UC1);
    return s;
}

// Weights are taken row by row: i = 5 goes to row 1, column 2. With the smoothing weights and a
// divisor of 16 the centre becomes 4 / 16 = 0.25.
cv::Mat Kernel(const float (&w)[9], float fDivide) {
    cv::Mat k(3, 3, CV_32F);
    for (int i = 0; i < 9; ++i) k.at<float>(i / 3, i % 3) = w[i] / fDivide;
    return k;
}

// The weights sum to 16, so dividing by 16 leaves a flat area unchanged.
const float kSmooth[9] = {1, 2, 1, 2, 4, 2, 1, 2, 1};
const float kSharpen8[9] = {-1, -1, -1, -1, 9, -1, -1, -1, -1};
// Sums to 0, so a flat area gives 0; the same holds for the two Prewitt kernels.
const float kVertEdge[9] = {-2, 0, 2, -2, 0, 2, -2, 0, 2};
const float kPrewitt1[9] = {1, 1, 1, 0, 0, 0, -1, -1, -1};
const float kPrewitt2[9] = {-1, 0, 1, -1, 0, 1, -1, 0, 1};

typedef CvSubject& (*CvSource)();

void CvFilter2D(benchmark::State& state, CvSource source, const float* w, float fDivide) {
    cv::setNumThreads(1);
    CvSubject& s = source();
    // Kernel wants a reference to a nine-element array, which the pointer w no longer is; w must
    // therefore point to at least nine floats.
    float k[9];
    std::memcpy(k, w, sizeof k);
    const cv::Mat kernel = Kernel(k, fDivide);
    for (auto _ : state) {
        // Depth -1 keeps the source's 8-bit depth, so results are clamped to 0..255. The source is
        // not written, hence no reset between iterations, unlike RunOp.
        cv::filter2D(s.src, s.dst, -1, kernel);
        benchmark::DoNotOptimize(s.dst.data);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(s.src.total() * s.src.elemSize()));
}

void CvGaussian3(benchmark::State& state, CvSource source) {
    cv::setNumThreads(1);
    CvSubject& s = source();
    for (auto _ : state) {
        // Sigma 0 lets OpenCV derive it from the size; for 3 x 3 this gives 1/4, 1/2, 1/4 in each
        // direction, whose product is kSmooth / 16.
        cv::GaussianBlur(s.src, s.dst, cv::Size(3, 3), 0);
        benchmark::DoNotOptimize(s.dst.data);
        benchmark::ClobberMemory();
    }
}

// Two filters into 16-bit results, absolute values, sum, halved.
void CvPrewitt(benchmark::State& state, CvSource source) {
    cv::setNumThreads(1);
    CvSubject& s = source();
    const cv::Mat k1 = Kernel(kPrewitt1, 1), k2 = Kernel(kPrewitt2, 1);
    cv::Mat g1, g2, a1, a2, sum;
    for (auto _ : state) {
        // Signed 16-bit results are needed: three weights of 1 against three of -1 give -765 to
        // 765, and 8 bits would cut negative responses to 0 before the absolute value is taken.
        cv::filter2D(s.src, g1, CV_16S, k1);
        cv::filter2D(s.src, g2, CV_16S, k2);
        cv::absdiff(g1, cv::Scalar::all(0), a1);
        cv::absdiff(g2, cv::Scalar::all(0), a2);
        cv::add(a1, a2, sum);
        // Responses of -300 and 100 add up to 400 and are stored as 200; a halved sum above 255 is
        // clamped to 255.
        sum.convertTo(s.dst, CV_8U, 0.5);
        benchmark::DoNotOptimize(s.dst.data);
        benchmark::ClobberMemory();
    }
}

void CvThreshold(benchmark::State& state, CvSource source) {
    cv::setNumThreads(1);
    CvSubject& s = source();
    for (auto _ : state) {
        // THRESH_BINARY tests for greater than the threshold, so 127 becomes 0 and 128 becomes
        // 255.
        cv::threshold(s.src, s.dst, 127, 255, cv::THRESH_BINARY);
        benchmark::DoNotOptimize(s.dst.data);
        benchmark::ClobberMemory();
    }
}

// The ## before __VA_ARGS__ removes the preceding comma when no extra arguments are given, as for
// CvGaussian3, which takes just the source.
#define CV_BENCH(name, fn, ...)                                                                           \
    BENCHMARK_CAPTURE(fn, name##_Rgb24, CvRgb, ##__VA_ARGS__)->Unit(benchmark::kMillisecond)->UseRealTime(); \
    BENCHMARK_CAPTURE(fn, name##_Grey8, CvGrey, ##__VA_ARGS__)->Unit(benchmark::kMillisecond)->UseRealTime()

CV_BENCH(CvFilter2D_Smooth, CvFilter2D, kSmooth, 16.0f);
CV_BENCH(CvFilter2D_Sharpen8, CvFilter2D, kSharpen8, 1.0f);
CV_BENCH(CvFilter2D_VertEdge, CvFilter2D, kVertEdge, 1.0f);
CV_BENCH(CvGaussianBlur3, CvGaussian3);
CV_BENCH(CvPrewittPipeline, CvPrewitt);
CV_BENCH(CvThreshold, CvThreshold);

#endif  // HAVE_OPENCV

}  // namespace
