// Streamed labelling (CStreamLabels, both passes: labels and the label
// picture's rows) against AnalizeBW plus GetImage on the same 8192 x 8192
// 8-bit grey pictures: noise at 50 % density and isolated dots (one region
// in six pixels), the streamed runs in bands of 8 and of 512 rows. The
// picture repeats a tile of 512 rows, so that the
// streamed runs read their rows from the tile and never hold the picture.
//
// Time: the benchmark loop. Memory: each case also runs once in a forked
// child, which reports its peak resident set above the resident set it
// started with (peak_MB, -1 where the peak cannot be reset; the AnalizeBW
// case includes the picture itself, 64 MB, which the streamed case never
// needs; the streamed case includes its band buffers of labels and picture
// rows, (4 + 3) x 8192 bytes a row).
//
// Threads: the same two pictures at 16384 x 16384 in bands of 256 rows,
// on one thread and on every thread (threads 0), labels and picture rows
// written as above.
#include <Image.h>
#include <ImageStreamLabels.h>
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

const UINT kSide = 8192;
const UINT kTile = 512;
const UINT kWideSide = 16384;

pixelFormat Grey8() {
    pixelFormat f{};
    f.bpp = 8;
    f.pixel = PIXEL_BW;
    f.bw.bw = 0xFF;
    f.bw.bwBits = 8;
    return f;
}

// Tile rows of side pixels (kSide or kWideSide), top first: foreground
// 200, background 40.
const std::vector<BYTE>& Tile(int which, UINT side = kSide) {
    static std::vector<BYTE> tiles[2][2];
    std::vector<BYTE>& t = tiles[side == kSide ? 0 : 1][which];
    if (t.empty()) {
        t.resize(static_cast<size_t>(side) * kTile);
        uint32_t h = 12345;
        for (UINT y = 0; y < kTile; ++y)
            for (UINT x = 0; x < side; ++x) {
                h = h * 1664525u + 1013904223u;
                const bool fg = which == 0 ? (h >> 31) != 0 : (x % 3 == 1 && y % 2 == 0);
                t[static_cast<size_t>(y) * side + x] = fg ? 200 : 40;
            }
    }
    return t;
}

const BYTE* TileRow(int which, UINT y, UINT side = kSide) {
    return Tile(which, side).data() + static_cast<size_t>(y % kTile) * side;
}

// A field of /proc/self/status ("VmRSS:", "VmHWM:"), in bytes; 0 when absent.
double StatusBytes(const char* field) {
    double kb = 0;
    FILE* f = std::fopen("/proc/self/status", "r");
    if (!f) return 0;
    char line[256];
    const size_t n = std::strlen(field);
    while (std::fgets(line, sizeof line, f))
        if (std::strncmp(line, field, n) == 0) kb = std::atof(line + n);
    std::fclose(f);
    return kb * 1024.0;
}

// Runs fn once in a child process: its peak resident set above its start,
// MB. The child first returns the free memory it inherited to the system
// and resets its peak (clear_refs 5), so that the figure is fn's alone.
template <class Fn>
double ChildPeakMB(Fn fn) {
    int fds[2];
    if (pipe(fds) != 0) return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        malloc_trim(0);
        FILE* c = std::fopen("/proc/self/clear_refs", "w");
        const bool reset = c != nullptr && std::fputs("5", c) >= 0;
        if (c) std::fclose(c);
        const double start = StatusBytes("VmRSS:");
        fn();
        const double mb = reset ? (StatusBytes("VmHWM:") - start) / (1024.0 * 1024.0) : -1;
        if (write(fds[1], &mb, sizeof mb) != sizeof mb) _exit(1);
        _exit(0);
    }
    close(fds[1]);
    double mb = -1;
    if (pid < 0 || read(fds[0], &mb, sizeof mb) != sizeof mb) mb = -1;
    close(fds[0]);
    if (pid > 0) waitpid(pid, nullptr, 0);
    return mb;
}

// Both passes over side x side pixels in bands of band rows (a divisor of
// kTile); returns the regions.
UINT StreamOnce(int which, UINT band, UINT side = kSide) {
    CStreamLabels s;
    s.Start(side, side, Grey8(), 128, 0);
    for (UINT y = 0; y < side; y += band) s.AddRows(TileRow(which, y, side), static_cast<ptrdiff_t>(side), band);
    std::vector<int> labels(static_cast<size_t>(side) * band);
    std::vector<BYTE> picture(static_cast<size_t>(side) * 3 * band);
    for (UINT y = 0; y < side; y += band) {
        s.LabelRows(TileRow(which, y, side), static_cast<ptrdiff_t>(side), band, labels.data(),
                    static_cast<ptrdiff_t>(side), picture.data(), static_cast<ptrdiff_t>(side) * 3);
        benchmark::DoNotOptimize(picture.data());
    }
    return s.GetNumRegions();
}

// The picture as a CImage (rows bottom first).
void MakeImage(CImage& image, int which) {
    image.Create(kSide, kSide, Grey8());
    for (UINT y = 0; y < kSide; ++y)
        std::copy(TileRow(which, y), TileRow(which, y) + kSide,
                  image.GetData() + static_cast<size_t>(kSide - 1 - y) * kSide);
}

UINT AnalizeOnce(CImage& image, CBlobGroup& group) {
    group.AnalizeBW(image, 128, 0);
    std::unique_ptr<CImage> picture(group.GetImage());
    benchmark::DoNotOptimize(picture->GetData());
    return static_cast<UINT>(group.GetNumBlobs());
}

void BM_Streamed(benchmark::State& state) {
    const int which = static_cast<int>(state.range(0));
    const UINT band = static_cast<UINT>(state.range(1));
    Tile(which);
    UINT regions = 0;
    for (auto _ : state) regions = StreamOnce(which, band);
    state.counters["regions"] = regions;
    state.counters["peak_MB"] = ChildPeakMB([which, band] { StreamOnce(which, band); });
}
BENCHMARK(BM_Streamed)
    ->ArgNames({"dots", "band"})
    ->ArgsProduct({{0, 1}, {8, 512}})
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

// Threads: 0 for every hardware thread.
void BM_StreamedThreads(benchmark::State& state) {
    const int which = static_cast<int>(state.range(0));
    CImage::SetThreadCount(static_cast<unsigned>(state.range(1)));
    state.counters["threads"] = CImage::GetThreadCount();
    const UINT band = 256;
    Tile(which, kWideSide);
    UINT regions = 0;
    for (auto _ : state) regions = StreamOnce(which, band, kWideSide);
    state.counters["regions"] = regions;
    state.counters["Mpx_per_s"] = benchmark::Counter(static_cast<double>(kWideSide) * kWideSide * 1e-6 *
                                                         static_cast<double>(state.iterations()),
                                                     benchmark::Counter::kIsRate);
    state.counters["peak_MB"] = ChildPeakMB([which, band] { StreamOnce(which, band, kWideSide); });
}
BENCHMARK(BM_StreamedThreads)
    ->ArgNames({"dots", "threads"})
    ->ArgsProduct({{0, 1}, {1, 0}})
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_AnalizeBW(benchmark::State& state) {
    const int which = static_cast<int>(state.range(0));
    CImage::SetThreadCount(static_cast<unsigned>(state.range(1)));
    state.counters["threads"] = CImage::GetThreadCount();
    UINT regions = 0;
    {
        CImage image;
        MakeImage(image, which);
        CBlobGroup group;
        for (auto _ : state) regions = AnalizeOnce(image, group);
    }
    state.counters["regions"] = regions;
    state.counters["peak_MB"] = ChildPeakMB([which] {
        CImage image;
        MakeImage(image, which);
        CBlobGroup group;
        AnalizeOnce(image, group);
    });
}
BENCHMARK(BM_AnalizeBW)
    ->ArgNames({"dots", "threads"})
    ->ArgsProduct({{0, 1}, {1, 0}})
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

}  // namespace
