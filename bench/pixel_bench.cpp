// Typed pixel access over a 2048 x 2048 image: the 24-bit RGB fast path, the
// general packing of a 16-bit 5-6-5 format, and HLS reads converted from RGB.
// Items processed are pixels, so the report's rate gives the time per pixel.
#include "Image.h"
#include "TestFormats.h"

#include <benchmark/benchmark.h>

namespace {

const int kSize = 2048;

using test_formats::Rgb565;

// An image filled with a gradient, so reads see varied values.
void Fill(CImage& image) {
    for (int y = 0; y < kSize; y++)
        for (int x = 0; x < kSize; x++)
            image.SetPixelRGB(x, y, RGBValue(x & 0xFF, y & 0xFF, (x + y) & 0xFF));
}

// Reads every pixel of a filled kSize x kSize image through read(image, x, y),
// which returns the sum of the pixel's components.
template <class Read>
void ReadPixels(benchmark::State& state, pixelFormat format, Read read) {
    CImage image;
    if (!image.Create(kSize, kSize, format)) {
        state.SkipWithError("Create failed");
        return;
    }
    Fill(image);
    for (auto _ : state) {
        unsigned int sum = 0;
        for (int y = 0; y < kSize; y++)
            for (int x = 0; x < kSize; x++) sum += read(image, x, y);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kSize * kSize);
}

void GetPixelRGB(benchmark::State& state, pixelFormat format) {
    ReadPixels(state, format, [](CImage& image, int x, int y) {
        const RGBValue v = image.GetPixelRGB(x, y);
        return v.r + v.g + v.b;
    });
}

void SetPixelRGB(benchmark::State& state, pixelFormat format) {
    CImage image;
    if (!image.Create(kSize, kSize, format)) {
        state.SkipWithError("Create failed");
        return;
    }
    for (auto _ : state) {
        for (int y = 0; y < kSize; y++) {
            for (int x = 0; x < kSize; x++) {
                benchmark::DoNotOptimize(
                    image.SetPixelRGB(x, y, RGBValue(x & 0xFF, y & 0xFF, (x ^ y) & 0xFF)));
            }
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kSize * kSize);
}

void BM_GetPixelRGB_RGB24(benchmark::State& state) { GetPixelRGB(state, CImage::s_formatRGB); }
void BM_GetPixelRGB_RGB565(benchmark::State& state) { GetPixelRGB(state, Rgb565()); }
void BM_SetPixelRGB_RGB24(benchmark::State& state) { SetPixelRGB(state, CImage::s_formatRGB); }
void BM_SetPixelRGB_RGB565(benchmark::State& state) { SetPixelRGB(state, Rgb565()); }

void BM_GetPixelHLS_RGB24(benchmark::State& state) {
    ReadPixels(state, CImage::s_formatRGB, [](CImage& image, int x, int y) {
        const HLSValue v = image.GetPixelHLS(x, y);
        return v.h + v.l + v.s;
    });
}

BENCHMARK(BM_GetPixelRGB_RGB24)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GetPixelRGB_RGB565)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SetPixelRGB_RGB24)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SetPixelRGB_RGB565)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GetPixelHLS_RGB24)->Unit(benchmark::kMillisecond);

}  // namespace
