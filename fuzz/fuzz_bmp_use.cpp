// libFuzzer target for what follows a BMP load: the input is a BMP file,
// loaded by name into a fresh image and into an existing image of the
// header's size; the loaded picture is then labelled, filtered (in its own
// format and resampled into grey, 5-6-5 and HLS), thresholded, exported as
// texture bytes, drawn on with shapes whose coordinates come from the input
// (any float, infinities and NaN included) and saved as BMP, PPF and raw.
// Beyond the sanitizers it traps when a failed load leaves the fresh image
// created or changes the existing one, when the two loads disagree, or when
// a save does not read back.
#include "FuzzFiles.h"

#include <Image.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

using fuzz_files::Check;

namespace {

const size_t kMaxPixels = 1 << 16;          // pictures filtered in 24-bit RGB
const size_t kMaxGeneralPixels = 1 << 10;   // pictures also filtered in other formats

uint32_t U32(const uint8_t* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24);
}

std::vector<BYTE> Storage(const CImage& image) {
    return std::vector<BYTE>(image.GetData(), image.GetData() + image.GetDataSize());
}

pixelFormat Format(int kind) {
    pixelFormat f = {};
    switch (kind) {
    case 0:
        f.bpp = 8;
        f.pixel = PIXEL_BW;
        f.bw.bw = 0xFF;
        f.bw.bwBits = 8;
        break;
    case 1:
        f.bpp = 16;
        f.pixel = PIXEL_RGB;
        f.rgb = {0xF800, 0x07E0, 0x1F, 5, 6, 5};
        break;
    default:
        f.bpp = 24;
        f.pixel = PIXEL_HLS;
        f.hls = {0xFF0000, 0xFF, 0xFF00, 8, 8, 8};
        break;
    }
    return f;
}

void Filter(CImage& source, int which) {
    CImage image;
    Check(image.Copy(source));
    switch (which) {
    case 0: image.Smooth(); break;
    case 1: image.Average(); break;
    case 2: image.Sharpen8(); break;
    case 3: image.Sharpen4(); break;
    case 4: image.Laplacian8(); break;
    case 5: image.Laplacian4(); break;
    case 6: image.VertEdge(); break;
    case 7: image.HorzEdge(); break;
    case 8: image.Prewitt(); break;
    case 9: image.Sobel(); break;
    default: delete image.Sobel2(); break;
    }
}

void Label(CImage& image, BWValue threshold, int iMinArea) {
    CBlobGroup blobs;
    blobs.AnalizeBW(image, threshold, iMinArea);
    const int n = blobs.GetNumBlobs();
    Check(n >= 0);
    for (int i = 0; i < n && i < 16; ++i) blobs.Get(static_cast<UINT>(i));
    delete blobs.GetImage();
}

float FloatAt(const uint8_t* data, size_t size, size_t k) {
    uint32_t bits = 0;
    for (size_t i = 0; i < 4; ++i) bits = (bits << 8) | data[(size - 1 - (4 * k + i) % size)];
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

// Sizes of filled circles and ellipses are folded into [-1e4, 1e4] (an
// infinity or NaN stays one): each of their rings that crosses the picture
// costs a search, and a very eccentric ellipse of millions of rings would
// stall the run.
float FillSize(float v) {
    return std::fabs(v) <= 1e4f ? v : std::fmod(v, 1e4f);
}

void Shapes(CImage& source, const uint8_t* data, size_t size) {
    CImage image;
    Check(image.Copy(source));
    float a[6];
    for (size_t k = 0; k < 6; ++k) a[k] = FloatAt(data, size, k);
    const RGBValue ink(data[0], data[size / 2], data[size - 1]);
    image.DrawLine(a[0], a[1], a[2], a[3], ink);
    image.DrawRectangle(a[1], a[2], a[3], a[4], ink);
    image.DrawFillRectangle(a[0], a[1], a[2], a[3], ink);
    image.DrawCircle(a[0], a[1], a[2], ink);
    image.DrawFillCircle(a[3], a[4], FillSize(a[5]), ink);
    image.DrawEllipse(a[0], a[1], a[2], a[3], a[4], ink);
    image.DrawFillEllipse(a[1], a[2], a[3], FillSize(a[4]), FillSize(a[5]), ink);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static fuzz_files::MemoryFile input("fuzz_bmp_use_in");
    static fuzz_files::MemoryFile output("fuzz_bmp_use_out");
    const char* path = input.Hold(data, size);

    CImage image;
    const bool bLoaded = image.LoadBMP(path);
    Check(bLoaded == image.IsCreated());

    // Into an existing image of the header's size: unchanged on failure.
    if (size >= 26) {
        const int32_t w = static_cast<int32_t>(U32(data + 18));
        const int32_t h = static_cast<int32_t>(U32(data + 22));
        if (w >= 0 && h >= 0 && static_cast<uint64_t>(w) * static_cast<uint64_t>(h) <= kMaxPixels) {
            CImage existing;
            Check(existing.Create(static_cast<UINT>(w), static_cast<UINT>(h), CImage::s_formatRGB));
            for (size_t i = 0; i < existing.GetDataSize(); ++i) existing.GetData()[i] = static_cast<BYTE>(i * 7 + 1);
            const std::vector<BYTE> before = Storage(existing);
            const bool bExisting = existing.LoadBMP(path);
            Check(bExisting == bLoaded);
            Check(Storage(existing) == (bExisting ? Storage(image) : before));
        }
    }
    if (!bLoaded) return 0;

    const UINT width = image.GetWidth();
    const UINT height = image.GetHeight();
    const size_t nPixels = static_cast<size_t>(width) * height;
    if (nPixels > kMaxPixels) return 0;
    const bool bPixels = nPixels > 0;

    Label(image, data[size - 1], data[size / 2] % 8);
    for (int which = 0; which <= 10; ++which) Filter(image, which);
    {
        CImage thresholded;
        Check(thresholded.Copy(image));
        thresholded.ThresholdRGB(RGBValue(data[1], data[2], data[3]), RGBValue::black, RGBValue::white);
        thresholded.ThresholdBW(data[4], 10, 250);
    }
    if (nPixels <= kMaxGeneralPixels) {
        for (int kind = 0; kind < 3; ++kind) {
            CImage other;
            Check(other.Create(0, 0, Format(kind), image));
            Filter(other, data[5 % size] % 11);
            Filter(other, 8);
            if (kind == 2) other.SymmetryH();
            if (kind == 0) Label(other, data[6 % size], 0);
        }
    }
    if (bPixels) {
        delete[] image.GetOpenGLTexture(static_cast<int>(width), static_cast<int>(height));
        delete[] image.GetOpenGLTexture(17, 9);
    }
    Shapes(image, data, size);

    // Saves read back.
    Check(image.SaveBMP(output.Name()));
    std::vector<uint8_t> saved = output.Contents();
    Check(saved.size() >= 54);
    CImage reread;
    Check(reread.LoadBMPMemory(saved.data() + 14, U32(saved.data() + 10), saved.size() - 14));
    Check(Storage(reread) == Storage(image) && reread.GetWidth() == width && reread.GetHeight() == height);
    Check(image.SavePPF(output.Name()));
    if (bPixels) {
        CImage ppf;
        Check(ppf.LoadPPF(output.Name()));
        Check(ppf.GetWidth() == width && ppf.GetHeight() == height);
    }
    Check(image.SaveRaw(output.Name()));
    Check(output.Contents() == Storage(image));
    return 0;
}
