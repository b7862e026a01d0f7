// Whole-image operations and pixel access on 512 x 512 images of several
// pixel formats, on one thread: the 24-bit byte-path formats (b, g, r RGB;
// s, l, h HLS) against formats that go through the pixel codec. Items are
// pixels, so the rates compare directly. Names: Operation/Format.
// IMAGELIB_SIMD (platform/ImageSimd.h) caps the SIMD target, to time what a
// narrower processor would run.
#include "io/ImageFiles.h"
#include "TestFormats.h"

#include <Image.h>
#include <benchmark/benchmark.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

const int kSize = 512;

struct Format {
    const char* name;
    pixelFormat format;
};

std::vector<Format> Formats() {
    using namespace test_formats;
    return {{"BGR24", CImage::s_formatRGB},
            {"RGB565", Rgb565()},
            {"XRGB32", Rgb(0xFF0000, 0xFF00, 0xFF, 32)},
            {"RGB101010", Rgb(0x3FF00000, 0xFFC00, 0x3FF, 32)},
            {"Grey16", Grey(0xFFFF, 16, 16)},
            {"RGB24", Rgb(0xFF0000, 0xFF00, 0xFF, 24)},
            {"HLS24", Hls24()},
            {"HLSOther", Hls(0xFF, 0xFF00, 0xFF0000, 24)},
            {"Grey8", Grey8()}};
}

// Random components written through the image's own kind.
void Fill(CImage& image) {
    // Seeded afresh for each image, so all formats are filled from the same sequence.
    std::mt19937 rng(1);
    for (int y = 0; y < kSize; ++y) {
        for (int x = 0; x < kSize; ++x) {
            // Three numbers are drawn even for grey images, which use just a; a grey pixel thus
            // gets the same first component as the colour pixel at the same place.
            const unsigned int a = rng() & 255, b = rng() & 255, c = rng() & 255;
            switch (image.GetFormat().pixel) {
            case PIXEL_RGB: image.SetPixelRGB(x, y, RGBValue(a, b, c)); break;
            case PIXEL_HLS: image.SetPixelHLS(x, y, HLSValue(a, b, c)); break;
            case PIXEL_YUV: image.SetPixelYUV(x, y, YUVValue(a, b, c)); break;
            default: image.SetPixelBW(x, y, a); break;
            }
        }
    }
}

typedef std::function<void(CImage&)> Op;

// The benchmark library may call this several times while it settles the iteration count; each
// call builds and fills its own image before timing starts. The image is not refilled between
// iterations, so in-place operations such as Smooth go on from their previous output.
void Run(benchmark::State& state, pixelFormat format, const Op& op) {
    // Set in each run rather than once at the start, so the single thread holds whichever
    // benchmarks are selected.
    CImage::SetThreadCount(1);
    CImage image;
    image.Create(kSize, kSize, format);
    Fill(image);
    for (auto _ : state) {
        op(image);
        benchmark::ClobberMemory();
    }
    // iterations() is 64 bits wide and stands first, so the whole product is formed in 64 bits.
    state.SetItemsProcessed(state.iterations() * kSize * kSize);
}

bool IsGrey(const pixelFormat& f) { return f.pixel == PIXEL_BW; }
bool IsHls(const pixelFormat& f) { return f.pixel == PIXEL_HLS; }

unsigned int g_sink = 0;

void Register() {
    struct Operation {
        const char* name;
        // Null means the operation runs on all formats; otherwise the formats for which it returns
        // false are left out.
        bool (*applies)(const pixelFormat&);
        Op op;
    };
    // Static because the TextureExport lambda uses it after Register has returned. It holds 512 *
    // 512 * 3 = 786432 bytes, three per pixel.
    static std::vector<BYTE> buffer(kSize * kSize * 3);
    const std::vector<Operation> ops = {
        {"Smooth", nullptr, [](CImage& i) { i.Smooth(); }},
        {"Prewitt", nullptr, [](CImage& i) { i.Prewitt(); }},
        {"ThresholdRGB", [](const pixelFormat& f) { return !IsGrey(f); },
         [](CImage& i) { i.ThresholdRGB(RGBValue(100, 128, 150), RGBValue(10, 20, 30), RGBValue(200, 210, 220)); }},
        {"ThresholdBW", [](const pixelFormat& f) { return !IsHls(f); },
         [](CImage& i) { i.ThresholdBW(128, 20, 230); }},
        {"SymmetryH", IsHls, [](CImage& i) { i.SymmetryH(); }},
        {"Clear", [](const pixelFormat& f) { return !IsGrey(f); }, [](CImage& i) { i.Clear(RGBValue(200, 100, 50)); }},
        {"TextureExport", nullptr, [](CImage& i) { i.GetOpenGLTexture(kSize, kSize, buffer.data()); }},
        {"SaveBMP", [](const pixelFormat& f) { return !IsGrey(f); },
         [](CImage& i) {
             // A new vector per call, so its allocation is part of the time.
             std::vector<BYTE> out;
             imagelib_detail::EncodeBmp(i, &out);
             benchmark::DoNotOptimize(out.data());
         }},
        {"GetPixel", nullptr,
         [](CImage& i) {
             unsigned int sum = 0;
             // Read once before the loops, so the time per pixel includes the branch on kind but
             // not the format lookup.
             const t_pixel kind = i.GetFormat().pixel;
             for (int y = 0; y < kSize; ++y) {
                 for (int x = 0; x < kSize; ++x) {
                     if (kind == PIXEL_RGB) { const RGBValue v = i.GetPixelRGB(x, y); sum += v.r + v.g + v.b; }
                     else if (kind == PIXEL_HLS) { const HLSValue v = i.GetPixelHLS(x, y); sum += v.h + v.l + v.s; }
                     else sum += i.GetPixelBW(x, y);
                 }
             }
             g_sink += sum;
         }},
        {"SetPixel", nullptr,
         [](CImage& i) {
             const t_pixel kind = i.GetFormat().pixel;
             for (int y = 0; y < kSize; ++y) {
                 for (int x = 0; x < kSize; ++x) {
                     // Values computed from the position instead of random ones, so that little
                     // beside the writes is timed: x = 5, y = 3 gives 6, 5, 3.
                     const unsigned int a = (x ^ y) & 255, b = x & 255, c = y & 255;
                     if (kind == PIXEL_RGB) i.SetPixelRGB(x, y, RGBValue(a, b, c));
                     else if (kind == PIXEL_HLS) i.SetPixelHLS(x, y, HLSValue(a, b, c));
                     else i.SetPixelBW(x, y, a);
                 }
             }
         }},
        {"Resample", nullptr,
         [](CImage& i) {
             // The output is created inside the operation, so the time covers setting up a new
             // image as well as filling it from i at the same size and format.
             CImage out;
             out.Create(kSize, kSize, i.GetFormat(), i);
             benchmark::DoNotOptimize(out.GetData());
         }},
        {"AnalizeBW", [](const pixelFormat& f) { return !IsHls(f); },
         [](CImage& i) {
             // A new group per iteration, so no iteration sees the blobs of an earlier one.
             CBlobGroup blobs;
             blobs.AnalizeBW(i, 128, 1);
             benchmark::DoNotOptimize(&blobs);
         }},
    };
    // Operations form the outer loop, so the formats of one operation are registered next to each
    // other: Smooth/BGR24, Smooth/RGB565 and so on.
    for (const Operation& op : ops) {
        for (const Format& f : Formats()) {
            if (op.applies && !op.applies(f.format)) continue;
            // Copies for the lambda to hold by value: the benchmark runs after ops and the list
            // from Formats() are gone, so a captured reference would dangle.
            const pixelFormat format = f.format;
            const Op fn = op.op;
            benchmark::RegisterBenchmark((std::string(op.name) + "/" + f.name).c_str(),
                                         [format, fn](benchmark::State& state) { Run(state, format, fn); })
                ->Unit(benchmark::kMicrosecond);
        }
    }
}

// Registration happens while this constant is initialised, ahead of the benchmark run; the comma
// operator drops Register's void result and leaves 0.
const int kRegistered = (Register(), 0);

}  // namespace
