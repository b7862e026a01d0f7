// AnalizeBW on 4096 x 4096 images: random noise at 50 % density and 36
// large discs, rings and U shapes, as 8-bit grey and as 24-bit RGB, on 1 to
// all threads (thread argument 0: every hardware thread). With OpenCV,
// cv::connectedComponents (8-connectivity) on the same foreground as a
// binary mask, on one thread and on its default threads.
//
// BM_AnalizeBWDots labels 8000 x 8000 dots (16 million regions) and reports
// the process's peak resident memory; run it alone
// (--benchmark_filter=Dots) for a figure of its own.
#include <Image.h>
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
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

// 36 shapes, one in each cell of a 6 x 6 grid, of radius 150 to 330: discs,
// rings (a third of the radius thick) and U shapes (the lower half of a
// ring with arms up to the top of the cell's shape; the arms join only at
// the bottom).
std::vector<uint8_t> DiscMask() {
    std::vector<uint8_t> m(static_cast<size_t>(kSide) * kSide, 0);
    std::mt19937 rng(2);
    const int cell = kSide / 6;
    std::uniform_int_distribution<int> rad(150, 330), jitter(-8, 8);
    for (int i = 0; i < 36; ++i) {
        const int r = rad(rng);
        const int inner = i % 3 == 0 ? -1 : r * 2 / 3;
        const bool u = i % 3 == 2;
        const int cx = (i % 6) * cell + cell / 2 + jitter(rng);
        const int cy = (i / 6) * cell + cell / 2 + jitter(rng);
        for (int y = cy - r; y <= cy + r; ++y)
            for (int x = cx - r; x <= cx + r; ++x) {
                const int dx = x - cx;
                const int d2 = dx * dx + (y - cy) * (y - cy);
                bool in = d2 <= r * r && d2 > inner * inner;
                if (u && y < cy) in = (dx >= inner || -dx >= inner) && dx <= r && -dx <= r;
                if (in) m[static_cast<size_t>(y) * kSide + x] = 1;
            }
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

// Threads: 0 for every hardware thread.
void SetThreads(benchmark::State& state, int arg) {
    CImage::SetThreadCount(static_cast<unsigned>(state.range(arg)));
    state.counters["threads"] = CImage::GetThreadCount();
}

void BM_AnalizeBW(benchmark::State& state) {
    const int which = static_cast<int>(state.range(0));
    const bool rgb = state.range(1) != 0;
    SetThreads(state, 2);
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
    ->ArgNames({"shapes", "rgb", "threads"})
    ->ArgsProduct({{0, 1}, {0, 1}, {1, 0}})
    ->MinTime(2.0)
    ->Unit(benchmark::kMillisecond);
// Scaling.
BENCHMARK(BM_AnalizeBW)
    ->ArgNames({"shapes", "rgb", "threads"})
    ->ArgsProduct({{0, 1}, {1}, {2, 4, 8}})
    ->MinTime(1.0)
    ->Unit(benchmark::kMillisecond);

// A new group against a reused one, side by side in one loop so that both
// see the same machine load: each iteration times one AnalizeBW of a group
// kept across iterations, then one new group's construction, AnalizeBW and
// destruction (its map and labelling buffers fresh from the system). Reports
// the fastest and the median of each and their ratios (new / reused).
double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

void BM_NewGroupVsReused(benchmark::State& state) {
    SetThreads(state, 1);
    CImage image;
    MakeImage(image, Mask(static_cast<int>(state.range(0))), true);
    CBlobGroup reused;
    reused.AnalizeBW(image, 128, 0);
    std::vector<double> kept, fresh;
    for (auto _ : state) {
        const auto a = std::chrono::steady_clock::now();
        reused.AnalizeBW(image, 128, 0);
        benchmark::ClobberMemory();
        const auto b = std::chrono::steady_clock::now();
        {
            CBlobGroup group;
            group.AnalizeBW(image, 128, 0);
            benchmark::DoNotOptimize(group.GetNumBlobs());
        }
        const auto c = std::chrono::steady_clock::now();
        kept.push_back(std::chrono::duration<double, std::milli>(b - a).count());
        fresh.push_back(std::chrono::duration<double, std::milli>(c - b).count());
    }
    const double keptMin = *std::min_element(kept.begin(), kept.end());
    const double freshMin = *std::min_element(fresh.begin(), fresh.end());
    state.counters["reused_ms"] = keptMin;
    state.counters["new_ms"] = freshMin;
    state.counters["ratio_min"] = freshMin / keptMin;
    state.counters["ratio_median"] = Median(fresh) / Median(kept);
}
BENCHMARK(BM_NewGroupVsReused)
    ->ArgNames({"shapes", "threads"})
    ->ArgsProduct({{0, 1}, {1, 0}})
    ->MinTime(3.0)
    ->Unit(benchmark::kMillisecond);

void BM_GetImage(benchmark::State& state) {
    SetThreads(state, 0);
    CImage image;
    MakeImage(image, Mask(0), true);
    CBlobGroup group;
    group.AnalizeBW(image, 128, 0);
    for (auto _ : state) {
        std::unique_ptr<CImage> out(group.GetImage());
        benchmark::DoNotOptimize(out->GetData());
    }
}
BENCHMARK(BM_GetImage)->ArgName("threads")->Arg(1)->Arg(0)->MinTime(1.0)->Unit(benchmark::kMillisecond);

// 8000 x 8000 RGB, a dot at every even x and even y: 16 million regions.
void BM_AnalizeBWDots(benchmark::State& state) {
    SetThreads(state, 0);
    const UINT side = 8000;
    CImage image;
    image.Create(side, side, CImage::s_formatRGB);
    BYTE* data = image.GetData();
    for (UINT y = 0; y < side; ++y)
        for (UINT x = 0; x < side; ++x) {
            BYTE* p = data + (static_cast<size_t>(y) * side + x) * 3;
            p[0] = p[1] = p[2] = (x % 2 == 0 && y % 2 == 0) ? 255 : 0;
        }
    int regions = 0;
    for (auto _ : state) {
        CBlobGroup group;
        group.AnalizeBW(image, 128, 0);
        regions = group.GetNumBlobs();
    }
    struct rusage ru;
    getrusage(RUSAGE_SELF, &ru);
    state.counters["regions"] = regions;
    state.counters["peak_MB"] = static_cast<double>(ru.ru_maxrss) / 1024.0;
}
BENCHMARK(BM_AnalizeBWDots)->ArgName("threads")->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

// The worst image for the labelling's memory: 8-bit grey of side x side,
// a dot at every even x and even y (a quarter of the pixels are regions).
// Reports the resident memory the analysis adds at its peak over what the
// process held before it (the image among it), the label map's size, and
// beyond_map: what the peak adds past the map, as a fraction of the map.
// Run one case alone (--benchmark_filter=DotsPeak/side:16384/threads:0/)
// for a peak of its own.
long StatusKb(const char* field) {
    FILE* f = std::fopen("/proc/self/status", "r");
    if (!f) return -1;
    char line[256];
    long v = -1;
    const size_t n = std::strlen(field);
    while (std::fgets(line, sizeof line, f))
        if (std::strncmp(line, field, n) == 0) v = std::atol(line + n);
    std::fclose(f);
    return v;
}

void BM_AnalizeBWDotsPeak(benchmark::State& state) {
    const UINT side = static_cast<UINT>(state.range(0));
    SetThreads(state, 1);
    CImage image;
    pixelFormat f{};
    f.bpp = 8;
    f.pixel = PIXEL_BW;
    f.bw.bw = 0xFF;
    f.bw.bwBits = 8;
    image.Create(side, side, f);
    BYTE* data = image.GetData();
    for (UINT y = 0; y < side; ++y)
        for (UINT x = 0; x < side; ++x)
            data[static_cast<size_t>(y) * side + x] = (x % 2 == 0 && y % 2 == 0) ? 255 : 0;
    const long beforeKb = StatusKb("VmRSS:");
    int regions = 0;
    double mapMB = 0.0;
    for (auto _ : state) {
        CBlobGroup group;
        group.AnalizeBW(image, 128, 0);
        regions = group.GetNumBlobs();
        mapMB = static_cast<double>(side) * side * (regions > 0xFFFF ? 4 : 2) / (1 << 20);
    }
    const long peakKb = StatusKb("VmHWM:");
    state.counters["regions"] = regions;
    state.counters["map_MB"] = mapMB;
    state.counters["added_MB"] = static_cast<double>(peakKb - beforeKb) / 1024.0;
    state.counters["beyond_map"] = static_cast<double>(peakKb - beforeKb) / 1024.0 / mapMB - 1.0;
}
BENCHMARK(BM_AnalizeBWDotsPeak)
    ->ArgNames({"side", "threads"})
    ->ArgsProduct({{4096, 16384}, {1, 0}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

#ifdef HAVE_OPENCV
cv::Mat MaskMat(int which) {
    const std::vector<uint8_t>& m = Mask(which);
    cv::Mat mat(kSide, kSide, CV_8U);
    for (UINT y = 0; y < kSide; ++y)
        for (UINT x = 0; x < kSide; ++x) mat.at<uint8_t>(y, x) = m[static_cast<size_t>(y) * kSide + x] ? 255 : 0;
    return mat;
}

// Threads: 1, or OpenCV's default (argument 0).
void BM_OpenCV(benchmark::State& state) {
    cv::setNumThreads(state.range(2) == 0 ? -1 : static_cast<int>(state.range(2)));
    state.counters["threads"] = cv::getNumThreads();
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
    ->ArgNames({"shapes", "stats", "threads"})
    ->ArgsProduct({{0, 1}, {0, 1}, {1, 0}})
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
BENCHMARK(BM_OpenCVNewLabels)->ArgName("shapes")->Arg(0)->Arg(1)->MinTime(2.0)->Unit(benchmark::kMillisecond);
// Side by side in one loop, so that both see the same machine load: each
// iteration times one AnalizeBW of the RGB image (areas and centres
// included) and one cv::connectedComponents of the mask, on one thread
// each or on all threads (ours) against OpenCV's default threads. Reports
// the fastest of each and their ratio.
void BM_SideBySide(benchmark::State& state) {
    const int which = static_cast<int>(state.range(0));
    const bool all = state.range(1) == 0;
    CImage::SetThreadCount(all ? 0 : 1);
    cv::setNumThreads(all ? -1 : 1);
    CImage image;
    MakeImage(image, Mask(which), true);
    const cv::Mat mat = MaskMat(which);
    cv::Mat labels;
    CBlobGroup group;
    double ours = 1e30, theirs = 1e30;
    for (auto _ : state) {
        const auto a = std::chrono::steady_clock::now();
        group.AnalizeBW(image, 128, 0);
        const auto b = std::chrono::steady_clock::now();
        cv::connectedComponents(mat, labels, 8, CV_32S);
        const auto c = std::chrono::steady_clock::now();
        ours = std::min(ours, std::chrono::duration<double, std::milli>(b - a).count());
        theirs = std::min(theirs, std::chrono::duration<double, std::milli>(c - b).count());
    }
    state.counters["ours_ms"] = ours;
    state.counters["opencv_ms"] = theirs;
    state.counters["ratio"] = ours / theirs;
    state.counters["threads"] = CImage::GetThreadCount();
    state.counters["opencv_threads"] = cv::getNumThreads();
}
BENCHMARK(BM_SideBySide)
    ->ArgNames({"shapes", "threads"})
    ->ArgsProduct({{0, 1}, {1, 0}})
    ->MinTime(3.0)
    ->Unit(benchmark::kMillisecond);
#endif

}  // namespace
