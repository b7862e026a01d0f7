// imagetool's operations on a picture of BIG_IMAGE_SIDE x BIG_IMAGE_SIDE
// pixels (8000 by default; BIG_IMAGE_WIDTH and BIG_IMAGE_HEIGHT set the
// sides apart: 40000 x 35791 is the largest 40000-wide BMP, 4.29 GB), made
// here band by band, in three formats: a 24-bit BMP (where the format's
// sizes allow), a binary PPM, and a TIFF (BigTIFF above 4 GiB) that
// imagetool converts from the PPM. Every operation reads one of them and
// writes the same format (imagetool/<format>/<operation>); libvips's 3 x 3
// convolution (`vips conv`, the same smoothing kernel, its own .v format in
// and out, all cores) runs on the same pixels beside them. Each run is a
// child process: its wall time, its peak resident memory (peak_MiB), the
// time per pixel (ns_per_pixel), and for blobs the regions it counted and
// the memory they may add (limit_MiB: 512 MiB and 16 bytes a region).
// Neither side flushes its output to disk. The files go to BIG_IMAGE_DIR
// (default the system's temporary folder), each input made when a case
// first needs it, all removed at the end. vips is skipped where it is not
// installed (Debian: libvips-tools). BIG_IMAGE_RUNS: runs of each (3).
#include <Image.h>
#include <ImageStream.h>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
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

// Runs argv as a child, its standard output into stdoutFile (or nowhere).
bool Run(const std::vector<std::string>& argv, const std::string& stdoutFile, double* pSeconds, long* pPeakKiB) {
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = ::fork();
    if (child == 0) {
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        const int fd = ::open(stdoutFile.empty() ? "/dev/null" : stdoutFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0) ::dup2(fd, 1);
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

enum Format { kBmp, kPpm, kTiff };
const char* const kExtension[] = {"bmp", "ppm", "tif"};

// The inputs, each made on first use: the BMP band by band through the
// library's band writer, the PPM row by row, the TIFF by imagetool from the
// PPM, vips's .v by vips from the PPM, with the smoothing kernel as a vips
// matrix. An input that cannot be made is an empty name.
class Inputs {
public:
    ~Inputs() {
        for (const std::string& p : m_made) std::remove(p.c_str());
    }
    const std::string& Get(Format format) {
        std::string& name = m_files[format];
        if (!m_tried[format]) {
            m_tried[format] = true;
            name = Path(std::string("in.") + kExtension[format]);
            m_made.push_back(name);
            const bool bMade = format == kBmp ? MakeBmp(name) : format == kPpm ? MakePpm(name) : MakeTiff(name);
            if (!bMade) name.clear();
        }
        return name;
    }
    const std::string& Vips() {
        if (!m_bVipsTried) {
            m_bVipsTried = true;
            const std::string& ppm = Get(kPpm);
            if (!HaveVips() || ppm.empty()) return m_vips;
            m_vips = Path("in.v");
            m_made.push_back(m_vips);
            if (std::system(("vips copy " + ppm + " " + m_vips).c_str()) != 0) m_vips.clear();
        }
        return m_vips;
    }
    const std::string& Mask() {
        if (m_mask.empty()) {
            m_mask = Path("smooth.mat");
            m_made.push_back(m_mask);
            std::ofstream(m_mask) << "3 3 16 0\n1 2 1\n2 4 2\n1 2 1\n";
        }
        return m_mask;
    }

private:
    static bool MakeBmp(const std::string& name) {
        const UINT width = Width(), height = Height();
        CBmpBandWriter writer;
        CImage band;
        const UINT rows = 256;
        if (!writer.Open(name.c_str(), width, height) || !band.Create(width, rows, CImage::s_formatRGB)) return false;
        // Storage rows bottom first: storage row s is top-down row height - 1 - s.
        for (UINT s = 0; s < height; s += rows) {
            const UINT n = std::min(rows, height - s);
            for (UINT r = 0; r < n; ++r)
                for (UINT x = 0; x < width; ++x)
                    Pixel(x, height - 1 - (s + r), band.GetData() + (size_t(r) * width + x) * 3);
            if (!writer.WriteBand(band, 0, n)) return false;
        }
        return writer.Commit();
    }
    static bool MakePpm(const std::string& name) {
        const UINT width = Width(), height = Height();
        std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(name.c_str(), "wb"), std::fclose);
        if (!f) return false;
        std::fprintf(f.get(), "P6\n%u %u\n255\n", width, height);
        std::vector<BYTE> row(size_t(width) * 3);
        for (UINT y = 0; y < height; ++y) {
            for (UINT x = 0; x < width; ++x) {
                BYTE bgr[3];
                Pixel(x, y, bgr);
                row[3 * x] = bgr[2], row[3 * x + 1] = bgr[1], row[3 * x + 2] = bgr[0];
            }
            if (std::fwrite(row.data(), 1, row.size(), f.get()) != row.size()) return false;
        }
        return std::fclose(f.release()) == 0;
    }
    bool MakeTiff(const std::string& name) {
        const std::string& ppm = Get(kPpm);
        double seconds;
        long peak;
        return !ppm.empty() && Run({IMAGETOOL_PATH, "convert", ppm, name}, "", &seconds, &peak);
    }

    std::string m_files[3], m_vips, m_mask;
    bool m_tried[3] = {}, m_bVipsTried = false;
    std::vector<std::string> m_made;
};

Inputs& Files() {
    static Inputs inputs;
    return inputs;
}

// Runs argv state's iterations; for blobs, regions reads "N regions".
void Measure(benchmark::State& state, const std::vector<std::string>& argv, const std::string& out, bool bBlobs) {
    long peakKiB = 0;
    double total = 0;
    const std::string said = bBlobs ? Path("said.txt") : "";
    for (auto _ : state) {
        double seconds = 0;
        if (!Run(argv, said, &seconds, &peakKiB)) {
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
    if (bBlobs) {
        double regions = 0;
        std::ifstream(said) >> regions;
        std::remove(said.c_str());
        state.counters["regions"] = regions;
        state.counters["limit_MiB"] = 512 + regions * 16 / (1 << 20);
    }
}

void BM_Imagetool(benchmark::State& state, Format format, const std::string& operation,
                  const std::vector<std::string>& args) {
    const std::string& input = Files().Get(format);
    if (input.empty()) {
        state.SkipWithError(format == kBmp ? "no BMP of this size" : "the input could not be made");
        return;
    }
    const std::string out = Path(operation + "." + kExtension[format]);
    std::vector<std::string> argv{IMAGETOOL_PATH, operation, input, out};
    argv.insert(argv.end(), args.begin(), args.end());
    if (format == kTiff) argv.insert(argv.end(), {"--max-pixels", "0"});   // a compressed format
    Measure(state, argv, out, operation == "blobs");
}

void BM_VipsSmooth(benchmark::State& state) {
    if (!HaveVips() || Files().Vips().empty()) {
        state.SkipWithError("vips is not installed");
        return;
    }
    const std::string out = Path("vips_out.v");
    Measure(state, {"vips", "conv", Files().Vips(), out, Files().Mask(), "--precision", "integer"}, out, false);
}

// Every operation in every format; smooth beside vips first.
const bool kRegistered = [] {
    struct Operation {
        const char* name;
        std::vector<std::string> args;
    };
    const Operation operations[] = {
        {"smooth", {}},     {"average", {}},    {"sharpen8", {}},   {"sharpen4", {}},        {"laplacian8", {}},
        {"laplacian4", {}}, {"vertedge", {}},   {"horzedge", {}},   {"prewitt", {}},         {"sobel", {}},
        {"convert", {}},    {"threshold", {"128"}}, {"blobs", {"80", "0"}},
    };
    const auto add = [](const std::string& name, auto fn) {
        benchmark::RegisterBenchmark(name.c_str(), fn)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond)
            ->Iterations(Setting("BIG_IMAGE_RUNS", 3));
    };
    for (const Format format : {kBmp, kPpm, kTiff}) {
        for (const Operation& op : operations) {
            add(std::string("imagetool/") + kExtension[format] + "/" + op.name,
                [format, op](benchmark::State& state) { BM_Imagetool(state, format, op.name, op.args); });
            if (format == kBmp && std::string(op.name) == "smooth") add("vips/v/smooth", BM_VipsSmooth);
        }
    }
    return true;
}();

}  // namespace
