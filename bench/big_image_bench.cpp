// imagetool's operations on a picture of BIG_IMAGE_SIDE x BIG_IMAGE_SIDE
// pixels (8000 by default; 20000 is 1.2 GB; BIG_IMAGE_WIDTH and
// BIG_IMAGE_HEIGHT set the sides apart: 40000 x 35791 is the largest
// 40000-wide BMP, 4.29 GB), made here band by
// band, against libvips's 3 x 3 convolution (`vips conv`, the same smoothing
// kernel, its own .v format in and out, all cores) on the same pixels. Each
// run is a child process: its wall time, and its peak resident memory as the
// counter peak_MiB. Neither side flushes its output to disk. The files go to
// BIG_IMAGE_DIR (default the system's temporary folder) and are removed at
// the end. vips is skipped where it is not installed (Debian: libvips-tools).
#include <Image.h>
#include <ImageStream.h>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

UINT Setting(const char* name, UINT fallback) {
    const char* text = std::getenv(name);
    const long value = text != nullptr ? std::atol(text) : 0;
    return value > 0 ? static_cast<UINT>(value) : fallback;
}

UINT Width() { return Setting("BIG_IMAGE_WIDTH", Setting("BIG_IMAGE_SIDE", 8000)); }
UINT Height() { return Setting("BIG_IMAGE_HEIGHT", Setting("BIG_IMAGE_SIDE", 8000)); }

std::string Dir() {
    const char* dir = std::getenv("BIG_IMAGE_DIR");
    return dir != nullptr && *dir ? dir : "/tmp";
}

std::string Path(const std::string& name) {
    return Dir() + "/imagelib_big_" + std::to_string(::getpid()) + "_" + name;
}

// The pixel at column x of top-down row y: smooth gradients and noise, so
// that no operation meets a flat picture.
void Pixel(UINT x, UINT y, BYTE* bgr) {
    unsigned h = x * 2654435761u ^ y * 2246822519u;
    h ^= h >> 15;
    bgr[0] = static_cast<BYTE>((x >> 4) + (h & 31));
    bgr[1] = static_cast<BYTE>((y >> 4) + ((h >> 8) & 31));
    bgr[2] = static_cast<BYTE>(((x + y) >> 5) + ((h >> 16) & 63));
}

bool Run(const std::vector<std::string>& argv, double* pSeconds, long* pPeakKiB) {
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = ::fork();
    if (child == 0) {
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        std::freopen("/dev/null", "w", stdout);
        ::execvp(args[0], args.data());
        std::_Exit(127);
    }
    int status = 0;
    struct rusage usage {};
    if (child < 0 || ::wait4(child, &status, 0, &usage) != child) return false;
    *pSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    *pPeakKiB = usage.ru_maxrss;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool HaveVips() {
    static const bool bHave = std::system("vips --version > /dev/null 2>&1") == 0;
    return bHave;
}

// The inputs, made once: a 24-bit BMP (band by band, through the library's
// band writer), a binary PPM of the same pixels, and for vips the PPM turned
// into vips's own format, with the smoothing kernel as a vips matrix.
struct Inputs {
    std::string bmp, ppm, vips, mask;
    Inputs() {
        const UINT width = Width(), height = Height();
        bmp = Path("in.bmp");
        CBmpBandWriter writer;
        CImage band;
        const UINT rows = 256;
        if (!writer.Open(bmp.c_str(), width, height) || !band.Create(width, rows, CImage::s_formatRGB)) std::abort();
        // Storage rows bottom first: storage row s is top-down row height - 1 - s.
        for (UINT s = 0; s < height; s += rows) {
            const UINT n = std::min(rows, height - s);
            for (UINT r = 0; r < n; ++r)
                for (UINT x = 0; x < width; ++x)
                    Pixel(x, height - 1 - (s + r), band.GetData() + (size_t(r) * width + x) * 3);
            if (!writer.WriteBand(band, 0, n)) std::abort();
        }
        if (!writer.Commit()) std::abort();
        ppm = Path("in.ppm");
        FILE* f = std::fopen(ppm.c_str(), "wb");
        if (!f) std::abort();
        std::fprintf(f, "P6\n%u %u\n255\n", width, height);
        std::vector<BYTE> row(size_t(width) * 3);
        for (UINT y = 0; y < height; ++y) {
            for (UINT x = 0; x < width; ++x) {
                BYTE bgr[3];
                Pixel(x, y, bgr);
                row[3 * x] = bgr[2], row[3 * x + 1] = bgr[1], row[3 * x + 2] = bgr[0];
            }
            if (std::fwrite(row.data(), 1, row.size(), f) != row.size()) std::abort();
        }
        if (std::fclose(f) != 0) std::abort();
        if (!HaveVips()) return;
        vips = Path("in.v");
        if (std::system(("vips copy " + ppm + " " + vips).c_str()) != 0) std::abort();
        mask = Path("smooth.mat");
        f = std::fopen(mask.c_str(), "w");
        if (!f) std::abort();
        std::fputs("3 3 16 0\n1 2 1\n2 4 2\n1 2 1\n", f);
        std::fclose(f);
    }
    ~Inputs() {
        for (const std::string* p : {&bmp, &ppm, &vips, &mask})
            if (!p->empty()) std::remove(p->c_str());
    }
};

const Inputs& Files() {
    static const Inputs inputs;
    return inputs;
}

void Measure(benchmark::State& state, const std::vector<std::string>& argv, const std::string& out) {
    long peakKiB = 0;
    double total = 0;
    for (auto _ : state) {
        double seconds = 0;
        if (!Run(argv, &seconds, &peakKiB)) {
            state.SkipWithError("the command failed");
            break;
        }
        state.SetIterationTime(seconds);
        total += seconds;
    }
    std::remove(out.c_str());
    state.counters["peak_MiB"] = static_cast<double>(peakKiB) / 1024.0;
    if (state.iterations() > 0)
        state.counters["ns_per_pixel"] = total * 1e9 / static_cast<double>(state.iterations()) / Width() / Height();
}

// operation's arguments in args, space-separated.
void BM_Imagetool(benchmark::State& state, const char* operation, const char* args, bool bPpm) {
    const std::string out = Path(std::string(operation) + (bPpm ? ".ppm" : ".bmp"));
    std::vector<std::string> argv{IMAGETOOL_PATH, operation, bPpm ? Files().ppm : Files().bmp, out};
    for (const char* p = args; *p;) {
        const char* end = std::strchr(p, ' ');
        argv.emplace_back(p, end ? end : p + std::strlen(p));
        p = end ? end + 1 : p + std::strlen(p);
    }
    Measure(state, argv, out);
}

void BM_VipsSmooth(benchmark::State& state) {
    if (!HaveVips()) {
        state.SkipWithError("vips is not installed");
        return;
    }
    const std::string out = Path("vips_out.v");
    Measure(state, {"vips", "conv", Files().vips, out, Files().mask, "--precision", "integer"}, out);
}

}  // namespace

#define BIG_IMAGE_CASE(name, ...) \
    BENCHMARK_CAPTURE(BM_Imagetool, name, __VA_ARGS__)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3)
BIG_IMAGE_CASE(smooth, "smooth", "", false);
BENCHMARK(BM_VipsSmooth)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BIG_IMAGE_CASE(sobel, "sobel", "", false);
BIG_IMAGE_CASE(threshold, "threshold", "128", false);
BIG_IMAGE_CASE(convert, "convert", "", false);
BIG_IMAGE_CASE(blobs, "blobs", "128 0", false);
BIG_IMAGE_CASE(smooth_ppm, "smooth", "", true);
