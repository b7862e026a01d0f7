// Shapes clipped to the image against the unclipped sample loops
// (tests/support/DrawLiteral.h), on a 100 x 100 image, for shapes the loops
// still finish; then shapes the loops never finish, and operations on
// images without pixels but with a side of INT_MAX.
#include "DrawLiteral.h"

#include <Image.h>
#include <benchmark/benchmark.h>

#include <climits>
#include <cmath>
#include <limits>

namespace {

const RGBValue kInk(200, 100, 50);

CImage& Canvas() {
    static CImage image;
    if (!image.IsCreated()) image.Create(100, 100, CImage::s_formatRGB);
    return image;
}

// Each shape crosses the image's edges; arg 0 clipped, 1 unclipped.
enum Shape { FILL_CIRCLE, CIRCLE, FILL_ELLIPSE, ELLIPSE, LINE, FILL_RECTANGLE };

void Draw(CImage& im, int shape, bool bLiteral) {
    using namespace draw_literal;
    switch (shape) {
    case FILL_CIRCLE:       // radius 1000 about the centre
        if (bLiteral) LiteralFillCircle(im, kInk, 50, 50, 1000);
        else im.DrawFillCircle(50, 50, 1000, kInk);
        break;
    case CIRCLE:            // radius 1e5 through the image
        if (bLiteral) LiteralCircle(im, kInk, 50 - 1e5f, 50, 1e5f);
        else im.DrawCircle(50 - 1e5f, 50, 1e5f, kInk);
        break;
    case FILL_ELLIPSE:
        if (bLiteral) LiteralFillEllipse(im, kInk, 50, 50, 0.4f, 900, 300);
        else im.DrawFillEllipse(50, 50, 0.4f, 900, 300, kInk);
        break;
    case ELLIPSE:
        if (bLiteral) LiteralEllipse(im, kInk, 50 - 5e4f, 50, 0, 8e4f, 5e4f);
        else im.DrawEllipse(50 - 5e4f, 50, 0, 8e4f, 5e4f, kInk);
        break;
    case LINE:
        if (bLiteral) LiteralLine(im, kInk, -1e6f, 20, 1e6f, 70);
        else im.DrawLine(-1e6f, 20, 1e6f, 70, kInk);
        break;
    default:
        if (bLiteral) LiteralFillRectangle(im, kInk, -5000, -5000, 5000, 5000);
        else im.DrawFillRectangle(-5000, -5000, 5000, 5000, kInk);
        break;
    }
}

void BM_ShapeAcrossTheImage(benchmark::State& state) {
    CImage& im = Canvas();
    const int shape = static_cast<int>(state.range(0));
    const bool bLiteral = state.range(1) != 0;
    for (auto _ : state) Draw(im, shape, bLiteral);
    state.SetLabel(bLiteral ? "unclipped loop" : "clipped");
}
BENCHMARK(BM_ShapeAcrossTheImage)
    ->ArgsProduct({{FILL_CIRCLE, CIRCLE, FILL_ELLIPSE, ELLIPSE, LINE, FILL_RECTANGLE}, {0, 1}})
    ->ArgNames({"shape", "literal"})
    ->Unit(benchmark::kMicrosecond);

// Shapes whose unclipped loops run for seconds or never end.
void BM_HostileShape(benchmark::State& state) {
    CImage& im = Canvas();
    const float inf = std::numeric_limits<float>::infinity();
    for (auto _ : state) {
        switch (state.range(0)) {
        case 0: im.DrawLine(0, 0, inf, 0, kInk); break;
        case 1: im.DrawFillRectangle(0, 0, 1e19f, 5, kInk); break;
        case 2: im.DrawFillCircle(50, 50, 8000, kInk); break;
        case 3: im.DrawFillCircle(1e9f, 1e9f, 1e9f, kInk); break;
        case 4: im.DrawCircle(50 - 3e8f, 50, 3e8f, kInk); break;
        default: im.DrawCircle(50 - 4e8f, 50, 4e8f, kInk); break;
        }
    }
    const char* kNames[] = {"line to infinity", "fill rectangle 1e19 wide", "fill circle r 8000",
                            "fill circle far away r 1e9", "circle r 3e8", "circle r 4e8"};
    state.SetLabel(kNames[state.range(0)]);
}
BENCHMARK(BM_HostileShape)->DenseRange(0, 5)->Unit(benchmark::kMicrosecond);

// An image of INT_MAX x 0 or 0 x INT_MAX pixels.
void BM_NoPixels(benchmark::State& state) {
    CImage im;
    im.Create(state.range(1) ? INT_MAX : 0, state.range(1) ? 0 : INT_MAX, CImage::s_formatRGB);
    for (auto _ : state) {
        switch (state.range(0)) {
        case 0: im.Smooth(); break;
        case 1: im.ThresholdBW(100, 0, 255); break;
        case 2: im.Clear(RGBValue(1, 2, 3)); break;
        case 3: im.DrawFillCircle(0, 0, 1e5f, kInk); break;
        default: delete[] im.GetOpenGLTexture(static_cast<int>(im.GetWidth()), static_cast<int>(im.GetHeight())); break;
        }
    }
    const char* kNames[] = {"Smooth", "ThresholdBW", "Clear", "DrawFillCircle", "GetOpenGLTexture"};
    state.SetLabel(kNames[state.range(0)]);
}
BENCHMARK(BM_NoPixels)->ArgsProduct({{0, 1, 2, 3, 4}, {0, 1}})->ArgNames({"op", "wide"});

}  // namespace
