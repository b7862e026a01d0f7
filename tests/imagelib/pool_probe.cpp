// Child process for the pool tests: pool start-up from the environment and
// the end of a process whose pool is running.
//   pool_probe count    prints GetThreadCount() as read from IMAGELIB_THREADS
//                       (asked by two threads at once)
//   pool_probe exit     starts the pool, then calls exit(0)
//   pool_probe return   starts the pool, then returns from main
//   pool_probe small    the texture set-up of the programs (a 64 x 64 BMP
//                       loaded and exported) and a filter of that image;
//                       prints whether a worker pool was started
// A hang in exit is turned into SIGALRM.
#include "platform/ImagePool.h"

#include <Image.h>

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace {

// Runs a job that takes every worker; true when all items ran.
bool RunJob() {
    CImage::SetThreadCount(4);
    std::atomic<size_t> sum{0};
    imagelib_detail::ParallelFor(4000, 1, [&](size_t begin, size_t end) {
        for (size_t i = begin; i < end; ++i) sum += i;
    });
    return sum == size_t(4000) * 3999 / 2;
}

}  // namespace

int main(int argc, char** argv) {
    alarm(30);
    if (argc < 2) return 2;
    if (std::strcmp(argv[1], "count") == 0) {
        // Two threads ask first: the environment is read (and warns) once.
        unsigned other = 0;
        std::thread asker([&] { other = CImage::GetThreadCount(); });
        const unsigned mine = CImage::GetThreadCount();
        asker.join();
        if (other != mine) return 1;
        std::printf("%u\n", mine);
        return 0;
    }
    if (std::strcmp(argv[1], "exit") == 0) {
        if (!RunJob()) return 1;
        std::exit(0);
    }
    if (std::strcmp(argv[1], "return") == 0) return RunJob() ? 0 : 1;
    if (std::strcmp(argv[1], "small") == 0) {
        if (argc != 3) return 2;
        CImage image;
        if (!image.Create(64, 64, CImage::s_formatRGB)) return 1;
        image.Clear(RGBValue(1, 2, 3));
        if (!image.SaveBMP(argv[2])) return 1;
        CImage loaded;
        if (!loaded.LoadBMP(argv[2])) return 1;
        delete[] loaded.GetOpenGLTexture(64, 64);
        loaded.Smooth();
        std::printf("%s\n", imagelib_detail::PoolStarted() ? "started" : "none");
        return 0;
    }
    return 2;
}
