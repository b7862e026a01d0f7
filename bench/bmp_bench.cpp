// LoadBMP and SaveBMP of a 4096 x 4096 24-bit file (48 MiB of pixels), each
// beside its baseline: read() of the whole file into a freshly allocated
// buffer, and write() of the same number of bytes to a truncated file. The
// files live in TMPDIR (default /tmp) and are warm in the page cache.
// Bytes processed are the file's, so the rates compare directly.
#include "Image.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

const UINT kSize = 4096;

std::string TempPath(const char* name) {
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir && *dir ? dir : "/tmp") + "/" + name;
}

// A random picture saved once; its path for the load benchmarks.
const std::string& SourceFile() {
    static const std::string path = [] {
        const std::string p = TempPath("bmp_bench_source.bmp");
        CImage image;
        image.Create(kSize, kSize, CImage::s_formatRGB);
        std::mt19937 rng(1);
        BYTE* data = image.GetData();
        for (size_t i = 0; i < image.GetDataSize(); ++i) data[i] = static_cast<BYTE>(rng());
        if (!image.SaveBMP(p.c_str())) std::fprintf(stderr, "cannot write %s\n", p.c_str());
        return p;
    }();
    return path;
}

size_t FileSize(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? static_cast<size_t>(st.st_size) : 0;
}

void BM_ReadBaseline(benchmark::State& state) {
    const std::string& path = SourceFile();
    for (auto _ : state) {
        const int fd = ::open(path.c_str(), O_RDONLY);
        struct stat st;
        ::fstat(fd, &st);
        const size_t size = static_cast<size_t>(st.st_size);
        std::unique_ptr<BYTE[]> buffer(new BYTE[size]);
        size_t done = 0;
        while (done < size) {
            const ssize_t n = ::read(fd, buffer.get() + done, size - done);
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
        ::close(fd);
        benchmark::DoNotOptimize(buffer.get());
        if (done != size) state.SkipWithError("short read");
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(FileSize(path)));
}

void BM_LoadBMP(benchmark::State& state) {
    const std::string& path = SourceFile();
    for (auto _ : state) {
        CImage image;
        if (!image.LoadBMP(path.c_str())) state.SkipWithError("LoadBMP failed");
        benchmark::DoNotOptimize(image.GetData());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(FileSize(path)));
}

void BM_WriteBaseline(benchmark::State& state) {
    const size_t size = FileSize(SourceFile());
    std::vector<BYTE> bytes(size, 0x5A);
    const std::string path = TempPath("bmp_bench_write.bin");
    for (auto _ : state) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        size_t done = 0;
        while (done < size) {
            const ssize_t n = ::write(fd, bytes.data() + done, size - done);
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
        ::close(fd);
        if (done != size) state.SkipWithError("short write");
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(size));
    std::remove(path.c_str());
}

void BM_SaveBMP(benchmark::State& state) {
    CImage image;
    image.LoadBMP(SourceFile().c_str());
    const std::string path = TempPath("bmp_bench_save.bmp");
    for (auto _ : state) {
        if (!image.SaveBMP(path.c_str())) state.SkipWithError("SaveBMP failed");
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(FileSize(path)));
    std::remove(path.c_str());
}

}  // namespace

BENCHMARK(BM_ReadBaseline)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadBMP)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteBaseline)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveBMP)->Unit(benchmark::kMillisecond);
