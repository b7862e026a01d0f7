// imagetool's PNG and JPEG codecs (formats/Png.cpp, Jpeg.cpp: libpng and
// libjpeg) against the stb paths the tool used before (stb_image, and
// stb_image_write through StbWrite.cpp), on a photograph-like and a flat
// 2000 x 2000 picture, one thread. Encoders report their output's bytes;
// PngSize also reports ImageMagick's PNG of the same picture at its defaults
// (when convert is installed) and our size over it.
// Names: Operation/Format/Codec/Picture.
#include "Formats.h"
#include "StbWrite.h"

#include <benchmark/benchmark.h>
#include <stb_image.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

constexpr uint32_t kSize = 2000;
constexpr uint32_t kBand = 64;   // rows a call, as the tool reads and writes
constexpr int kQuality = 90;     // the tool's default

// Smooth shading, a few hard-edged shapes and sensor-like noise.
Bytes PhotoLike() {
    Bytes rgb(size_t(kSize) * kSize * 3);
    // A fixed seed makes the picture the same on every run, so sizes and times can be compared
    // between runs. The multiply-and-add below relies on uint32_t wrapping.
    uint32_t seed = 1;
    for (uint32_t y = 0; y < kSize; ++y) {
        for (uint32_t x = 0; x < kSize; ++x) {
            seed = seed * 1664525u + 1013904223u;
            // The top byte modulo 13 is 0 to 12, so the noise is -6 to 6. One value serves all
            // three channels of a pixel, which makes it brightness noise, not colour noise.
            const int noise = static_cast<int>((seed >> 24) % 13) - 6;
            const double sx = std::sin(x / 97.0), cy = std::cos(y / 53.0), d = std::sin((x + 2.0 * y) / 211.0);
            // The casts come before the subtraction because unsigned values would wrap left of x =
            // 700 or above y = 900. The largest sum of squares, 1299 * 1299 + 1099 * 1099, is
            // about 2.9 million and fits an int.
            const int dx = static_cast<int>(x) - 700, dy = static_cast<int>(y) - 900;
            const bool disc = dx * dx + dy * dy < 400 * 400;
            const bool bar = x > 1300 && x < 1600 && y > 200 && y < 1700;
            int v[3] = {static_cast<int>(120 + 60 * sx + 40 * cy), static_cast<int>(110 + 50 * cy + 45 * d),
                        static_cast<int>(100 + 70 * d - 30 * sx)};
            if (disc) v[0] += 60, v[2] -= 40;
            if (bar) v[1] -= 70;
            for (int c = 0; c < 3; ++c) {
                // Clamping is needed: red can reach 120 + 60 + 40 = 220, and the disc and noise
                // can lift it to 286, which would wrap in a byte.
                rgb[(size_t(y) * kSize + x) * 3 + c] = static_cast<unsigned char>(std::clamp(v[c] + noise, 0, 255));
            }
        }
    }
    return rgb;
}

// A diagram: white ground, filled boxes of a few colours, black lines.
Bytes Flat() {
    Bytes rgb(size_t(kSize) * kSize * 3, 255);
    const unsigned char colours[][3] = {{230, 60, 50}, {40, 120, 220}, {250, 200, 40}, {90, 180, 90}};
    // Paints the half-open box [x0, x1) by [y0, y1) without clipping, so callers must keep x1 and
    // y1 within kSize.
    auto fill = [&](uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1, const unsigned char* c) {
        for (uint32_t y = y0; y < y1; ++y) {
            for (uint32_t x = x0; x < x1; ++x) std::copy(c, c + 3, &rgb[(size_t(y) * kSize + x) * 3]);
        }
    };
    for (uint32_t i = 0; i < 24; ++i) {
        // The remainders keep each box inside the picture: the far edge is at most 1599 + 150 +
        // 249 = 1998 across and 1599 + 100 + 299 = 1998 down. Box 1 spans x 389 to 576 and y 631
        // to 784.
        const uint32_t x = (i * 389) % 1600, y = (i * 631) % 1600;
        fill(x, y, x + 150 + (i * 37) % 250, y + 100 + (i * 53) % 300, colours[i % 4]);
    }
    const unsigned char black[3] = {0, 0, 0};
    // Drawn after the boxes, so the lines cross over them: horizontal ones 2 pixels thick every 50
    // rows, vertical ones 3 pixels wide every 150 columns. The last of each starts at 1950, so
    // none leaves the picture.
    for (uint32_t i = 0; i < 40; ++i) {
        fill(0, i * 50, kSize, i * 50 + 2, black);
        if (i % 3 == 0) fill(i * 50, 0, i * 50 + 3, kSize, black);
    }
    return rgb;
}

// The first call builds both pictures, whichever is asked for; later calls return the same
// buffers. Encode and Decode call it ahead of their loops, which keeps the drawing out of their
// times.
const Bytes& Picture(int which) {
    static const Bytes photo = PhotoLike();
    static const Bytes flat = Flat();
    return which == 0 ? photo : flat;
}

const char* PictureName(int which) { return which == 0 ? "photo" : "flat"; }

class VectorSink final : public ByteSink {
public:
    bool Write(const void* p, size_t n) override {
        const auto* b = static_cast<const unsigned char*>(p);
        bytes.insert(bytes.end(), b, b + n);
        return true;
    }
    Bytes bytes;
};

Bytes EncodeOurs(bool bPng, const Bytes& rgb) {
    // Declared before the encoder so that it is destroyed after it.
    VectorSink sink;
    std::unique_ptr<PictureEncoder> encoder = bPng ? MakePngEncoder(sink) : MakeJpegEncoder(sink, kQuality);
    std::string why;
    bool ok = encoder->Begin(kSize, kSize, &why);
    for (uint32_t y = 0; ok && y < kSize; y += kBand) {
        // 2000 is not a multiple of 64: after 31 full bands the last call starts at row 1984 and
        // passes 16 rows. A failed call clears ok, which ends the loop and skips Finish.
        ok = encoder->WriteRows(rgb.data() + size_t(y) * kSize * 3, std::min(kBand, kSize - y), &why);
    }
    if (!(ok && encoder->Finish(&why))) {
        std::fprintf(stderr, "encoding failed: %s\n", why.c_str());
        std::abort();
    }
    return sink.bytes;
}

Bytes EncodeStb(bool bPng, const Bytes& rgb) {
    Bytes out;
    const bool ok = bPng ? EncodePng(rgb.data(), kSize, kSize, "bench", nullptr, &out)
                         : EncodeJpeg(rgb.data(), kSize, kSize, kQuality, &out);
    if (!ok) std::abort();
    return out;
}

void Encode(benchmark::State& state, bool bPng, bool bOurs, int which) {
    const Bytes& rgb = Picture(which);
    size_t bytes = 0;
    for (auto _ : state) {
        const Bytes out = bOurs ? EncodeOurs(bPng, rgb) : EncodeStb(bPng, rgb);
        bytes = out.size();
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["bytes"] = static_cast<double>(bytes);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kSize * kSize);
}

// Both decoders read the same file: our encoder's.
void Decode(benchmark::State& state, bool bPng, bool bOurs, int which) {
    // Encoded once, outside the timed loop.
    const Bytes file = EncodeOurs(bPng, Picture(which));
    // Four bytes a pixel for either decoder. The size comes from kSize, not from the header read
    // below, so the file must hold a kSize x kSize picture.
    Bytes rgba(size_t(kSize) * kSize * 4);
    for (auto _ : state) {
        if (bOurs) {
            // Source and decoder are made anew in each iteration, so the time includes setup and
            // reading the header, as it does for stb's single call.
            MemorySource source(file.data(), file.size());
            std::unique_ptr<PictureDecoder> decoder = bPng ? MakePngDecoder(source) : MakeJpegDecoder(source);
            PictureInfo info;
            std::string why;
            bool ok = decoder->ReadInfo(&info, &why);
            for (uint32_t y = 0; ok && y < info.height; y += kBand) {
                ok = decoder->ReadRows(rgba.data() + size_t(y) * info.width * 4, std::min(kBand, info.height - y),
                                       &why);
            }
            if (!ok) std::abort();
        } else {
            int w = 0, h = 0, n = 0;
            // The final 4 makes stb return four channels whatever the file stores; n receives the
            // file's own count.
            stbi_uc* p = stbi_load_from_memory(file.data(), static_cast<int>(file.size()), &w, &h, &n, 4);
            if (!p) std::abort();
            std::copy_n(p, rgba.size(), rgba.data());   // the tool copies out of stb's buffer too
            stbi_image_free(p);
        }
        benchmark::DoNotOptimize(rgba.data());
    }
    state.counters["bytes"] = static_cast<double>(file.size());
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kSize * kSize);
}

// ImageMagick's PNG of the picture at its default settings; 0 without convert.
size_t MagickPngSize(int which) {
    // A writable array, because mkdtemp replaces the X's in place.
    char dir[] = "/tmp/tool_codec_bench.XXXXXX";
    if (!mkdtemp(dir)) return 0;
    const std::string ppm = std::string(dir) + "/in.ppm", png = std::string(dir) + "/out.png";
    {
        // The enclosing block closes the stream, and so flushes the file, before convert reads it.
        std::ofstream out(ppm, std::ios::binary);
        out << "P6\n" << kSize << " " << kSize << "\n255\n";
        out.write(reinterpret_cast<const char*>(Picture(which).data()), static_cast<std::streamsize>(Picture(which).size()));
    }
    size_t size = 0;
    // A missing convert makes the shell return a nonzero status, so size stays 0.
    if (std::system(("convert " + ppm + " " + png + " > /dev/null 2>&1").c_str()) == 0) {
        std::ifstream in(png, std::ios::binary | std::ios::ate);
        size = static_cast<size_t>(in.tellg());
    }
    std::remove(ppm.c_str());
    std::remove(png.c_str());
    // rmdir removes only an empty folder, hence the two files go first.
    rmdir(dir);
    return size;
}

void PngSize(benchmark::State& state, int which) {
    size_t ours = 0, magick = 0;
    for (auto _ : state) {
        ours = EncodeOurs(true, Picture(which)).size();
        magick = MagickPngSize(which);
    }
    state.counters["bytes"] = static_cast<double>(ours);
    state.counters["magick_bytes"] = static_cast<double>(magick);
    // Below 1 means our file is the smaller; 0 means there was no ImageMagick size to compare
    // with.
    state.counters["ours_over_magick"] = magick ? static_cast<double>(ours) / magick : 0.0;
}

void Register() {
    for (int which : {0, 1}) {
        for (bool bPng : {true, false}) {
            for (bool bOurs : {true, false}) {
                const std::string tail = std::string(bPng ? "Png/" : "Jpeg/") + (bOurs ? "ours/" : "stb/") +
                                         PictureName(which);
                benchmark::RegisterBenchmark(("Encode/" + tail).c_str(), Encode, bPng, bOurs, which)
                    ->Unit(benchmark::kMillisecond);
                benchmark::RegisterBenchmark(("Decode/" + tail).c_str(), Decode, bPng, bOurs, which)
                    ->Unit(benchmark::kMillisecond);
            }
        }
        benchmark::RegisterBenchmark((std::string("PngSize/") + PictureName(which)).c_str(), PngSize, which)
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
    }
}

// Initialising this constant runs Register before main; the comma operator then supplies the 0.
[[maybe_unused]] const int kRegistered = (Register(), 0);

}  // namespace
