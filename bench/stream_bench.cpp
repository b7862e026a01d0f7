// Smooth from a 24-bit BMP into a 24-bit BMP, streamed by bands
// (CBandPipeline) against the whole image (LoadAnyBMP, Smooth, SaveBMP), on a
// picture made here band by band: STREAM_BENCH_SIDE pixels a side (8000 by
// default; 20000 makes a 1.2 GB file), in the system's temporary folder.
// Each run is a child process, so its peak resident memory (ru_maxrss,
// counter peak_MiB) is its own; the time is the child's wall time. The two
// ways alternate, three runs each. Output files are not flushed to disk.
#include <Image.h>
#include <ImageStream.h>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

UINT Side() {
    const char* text = std::getenv("STREAM_BENCH_SIDE");
    const long side = text != nullptr ? std::atol(text) : 0;
    return side > 0 ? static_cast<UINT>(side) : 8000u;
}

std::string Path(const char* tag) {
    return "/tmp/imagelib_stream_bench_" + std::to_string(::getpid()) + "_" + tag + ".bmp";
}

// The input, written once, 256 rows at a time.
const std::string& Input() {
    static std::string path;
    if (!path.empty()) return path;
    path = Path("in");
    const UINT side = Side();
    CBmpBandWriter writer;
    CImage band;
    if (!writer.Open(path.c_str(), side, side) || !band.Create(side, 256, CImage::s_formatRGB)) std::abort();
    unsigned state = 12345;
    for (UINT y = 0; y < side; y += 256) {
        const UINT n = std::min<UINT>(256, side - y);
        for (size_t i = 0; i < size_t(n) * side * 3; ++i) {
            state = state * 1103515245u + 12345u;
            band.GetData()[i] = static_cast<BYTE>(state >> 24);
        }
        if (!writer.WriteBand(band, 0, n)) std::abort();
    }
    if (!writer.Commit()) std::abort();
    return path;
}

bool SmoothWhole(const char* in, const char* out) {
    CImage image;
    if (!image.LoadAnyBMP(in)) return false;
    image.Smooth();
    return image.SaveBMP(out);
}

bool SmoothStreamed(const char* in, const char* out) {
    CBmpBandReader reader;
    CBmpBandWriter writer;
    if (!reader.Open(in) || !writer.Open(out, reader.GetWidth(), reader.GetHeight())) return false;
    CBandPipeline pipeline;
    pipeline.Filter(&CImage::Smooth);
    return pipeline.Run(reader, writer, 0);
}

void Smooth(benchmark::State& state, bool bStreamed) {
    const std::string& in = Input();
    const std::string out = Path(bStreamed ? "streamed" : "whole");
    long peakKiB = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const pid_t child = ::fork();
        if (child == 0) {
            const bool bOk = bStreamed ? SmoothStreamed(in.c_str(), out.c_str()) : SmoothWhole(in.c_str(), out.c_str());
            std::_Exit(bOk ? 0 : 1);
        }
        int status = 0;
        struct rusage usage;
        if (child < 0 || ::wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) ||
            WEXITSTATUS(status) != 0) {
            state.SkipWithError("the child failed");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        peakKiB = std::max(peakKiB, static_cast<long>(usage.ru_maxrss));
    }
    std::remove(out.c_str());
    const double pixels = double(Side()) * Side();
    state.counters["peak_MiB"] = static_cast<double>(peakKiB) / 1024.0;
    state.counters["side"] = Side();
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * pixels));
}

BENCHMARK_CAPTURE(Smooth, whole, false)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Smooth, streamed, true)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Smooth, whole, false)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Smooth, streamed, true)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Smooth, whole, false)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Smooth, streamed, true)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// The input goes with the process.
struct RemoveInput {
    ~RemoveInput() {
        const std::string path = Path("in");
        std::remove(path.c_str());
    }
} g_removeInput;

}  // namespace
