// AnalizeBW on 4096 x 4096 images: random noise at 50 % density and a few
// dozen large discs, as 8-bit grey and as 24-bit RGB. With
// OpenCV, cv::connectedComponents (8-connectivity, one thread) on the same
// foreground as a binary mask.
#include <Image.h>
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#ifdef HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

const UINT kSide = 4096;

// Foreground masks, row y = 0 first.
std::vector<uint8_t> NoiseMask() {
    std::vector<uint8_t> m(static_cast<size_t>(kSide) * kSide);
    std::mt19937 rng(1);
    for (auto& v : m) v = (rng() >> 31) ? 1 : 0;
    return m;
}

// 36 discs of radius 150 to 330, one in each cell of a 6 x 6 grid.
std::vector<uint8_t> DiscMask() {
    std::vector<uint8_t> m(static_cast<size_t>(kSide) * kSide, 0);
    std::mt19937 rng(2);
    const int cell = kSide / 6;
    std::uniform_int_distribution<int> rad(150, 330), jitter(-8, 8);
    for (int i = 0; i < 36; ++i) {
        const int r = rad(rng);
        const int cx = (i % 6) * cell + cell / 2 + jitter(rng);
        const int cy = (i / 6) * cell + cell / 2 + jitter(rng);
        for (int y = cy - r; y <= cy + r; ++y)
            for (int x = cx - r; x <= cx + r; ++x)
                if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r) m[static_cast<size_t>(y) * kSide + x] = 1;
    }
    return m;
}

const std::vector<uint8_t>& Mask(int which) {
    static const std::vector<uint8_t> noise = NoiseMask();
    static const std::vector<uint8_t> discs = DiscMask();
    return which == 0 ? noise : discs;
}

// The mask as an image: foreground 200, background 40 (rows bottom first).
void MakeImage(CImage& image, const std::vector<uint8_t>& mask, bool rgb) {
    pixelFormat f = CImage::s_formatRGB;
    if (!rgb) {
        f = pixelFormat{};
        f.bpp = 8;
        f.pixel = PIXEL_BW;
        f.bw.bw = 0xFF;
        f.bw.bwBits = 8;
    }
    image.Create(kSide, kSide, f);
    const size_t bpp = rgb ? 3 : 1;
    BYTE* data = image.GetData();
    for (UINT y = 0; y < kSide; ++y) {
        BYTE* row = data + static_cast<size_t>(kSide - 1 - y) * kSide * bpp;
        for (UINT x = 0; x < kSide; ++x)
            for (size_t c = 0; c < bpp; ++c) row[x * bpp + c] = mask[static_cast<size_t>(y) * kSide + x] ? 200 : 40;
    }
}

void BM_AnalizeBW(benchmark::State& state) {
    const int which = static_cast<int>(state.range(0));
    const bool rgb = state.range(1) != 0;
    CImage image;
    MakeImage(image, Mask(which), rgb);
    CBlobGroup group;
    for (auto _ : state) {
        group.AnalizeBW(image, 128, 0);
        benchmark::ClobberMemory();
    }
    state.counters["regions"] = group.GetNumBlobs();
}
BENCHMARK(BM_AnalizeBW)
    ->ArgNames({"discs", "rgb"})
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({1, 0})
    ->Args({1, 1})
    ->MinTime(2.0)
    ->Unit(benchmark::kMillisecond);

// A new group each time: the map and the labelling buffers are allocated
// afresh (a group reuses them from one analysis to the next).
void BM_AnalizeBWNewGroup(benchmark::State& state) {
    CImage image;
    MakeImage(image, Mask(static_cast<int>(state.range(0))), false);
    for (auto _ : state) {
        CBlobGroup group;
        group.AnalizeBW(image, 128, 0);
        benchmark::DoNotOptimize(group.GetNumBlobs());
    }
}
BENCHMARK(BM_AnalizeBWNewGroup)->ArgName("discs")->Arg(0)->Arg(1)->MinTime(2.0)->Unit(benchmark::kMillisecond);

#ifdef HAVE_OPENCV
cv::Mat MaskMat(int which) {
    const std::vector<uint8_t>& m = Mask(which);
    cv::Mat mat(kSide, kSide, CV_8U);
    for (UINT y = 0; y < kSide; ++y)
        for (UINT x = 0; x < kSide; ++x) mat.at<uint8_t>(y, x) = m[static_cast<size_t>(y) * kSide + x] ? 255 : 0;
    return mat;
}

void BM_OpenCV(benchmark::State& state) {
    cv::setNumThreads(1);
    const cv::Mat mat = MaskMat(static_cast<int>(state.range(0)));
    const bool stats = state.range(1) != 0;
    cv::Mat labels, st, centroids;
    int n = 0;
    for (auto _ : state) {
        n = stats ? cv::connectedComponentsWithStats(mat, labels, st, centroids, 8, CV_32S)
                  : cv::connectedComponents(mat, labels, 8, CV_32S);
        benchmark::ClobberMemory();
    }
    state.counters["regions"] = n - 1;
}
BENCHMARK(BM_OpenCV)
    ->ArgNames({"discs", "stats"})
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({1, 0})
    ->Args({1, 1})
    ->MinTime(2.0)
    ->Unit(benchmark::kMillisecond);

// A new label image each time, as for a new group.
void BM_OpenCVNewLabels(benchmark::State& state) {
    cv::setNumThreads(1);
    const cv::Mat mat = MaskMat(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        cv::Mat labels;
        benchmark::DoNotOptimize(cv::connectedComponents(mat, labels, 8, CV_32S));
    }
}
BENCHMARK(BM_OpenCVNewLabels)->ArgName("discs")->Arg(0)->Arg(1)->MinTime(2.0)->Unit(benchmark::kMillisecond);
#endif

}  // namespace
