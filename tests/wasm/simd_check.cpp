// simd_check: the library built for WebAssembly, run under Node. Checks that
// the dispatch runs the SIMD128 target, the swizzle kernel against its
// literal loop (every short length and alignment, a few long ones), a
// 24-bit image through the texture export and a BMP round trip in
// Emscripten's memory file system, and that the library's exceptions are
// caught. Prints one line per check; exits 1 on the first failure.
#include "Image.h"
#include "codec/ImageSwizzle.h"

#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

namespace {

int g_failures = 0;

void Check(bool ok, const char* what) {
    std::printf("%s: %s\n", ok ? "ok" : "FAILED", what);
    if (!ok) ++g_failures;
}

bool SwizzleMatches(size_t maxShort, std::initializer_list<size_t> longLengths) {
    std::mt19937 rng(7);
    std::vector<unsigned char> src(3 * 70000 + 8);
    for (unsigned char& b : src) b = static_cast<unsigned char>(rng());
    auto same = [&](size_t srcOff, size_t dstOff, size_t n) {
        std::vector<unsigned char> want(3 * n + dstOff + 64, 0x5A), got(want);
        imagelib_detail::SwizzleBGRtoRGBScalar(src.data() + srcOff, want.data() + dstOff, n);
        imagelib_detail::SwizzleBGRtoRGB(src.data() + srcOff, got.data() + dstOff, n);
        return got == want;
    };
    for (size_t n = 0; n <= maxShort; ++n)
        for (size_t srcOff : {0, 1, 5})
            for (size_t dstOff = 0; dstOff < 32; ++dstOff)
                if (!same(srcOff, dstOff, n)) return false;
    for (size_t n : longLengths)
        for (size_t dstOff : {0, 1, 5, 33})
            if (!same(3, dstOff, n)) return false;
    return true;
}

// A 24-bit image's texture at its own size: r, g, b per pixel, the bottom
// row first; the same after a BMP round trip.
bool TextureMatchesPixels() {
    const int w = 101, h = 7;
    CImage image;
    if (!image.Create(w, h, CImage::s_formatRGB)) return false;
    std::mt19937 rng(3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) image.SetPixelRGB(x, y, RGBValue(rng() & 255, rng() & 255, rng() & 255));
    std::vector<BYTE> bytes(3 * w * h), again(3 * w * h);
    image.GetOpenGLTexture(w, h, bytes.data());
    for (int row = 0; row < h; ++row)
        for (int x = 0; x < w; ++x) {
            const RGBValue p = image.GetPixelRGB(x, h - 1 - row);
            const BYTE* t = &bytes[3 * (row * w + x)];
            if (t[0] != p.r || t[1] != p.g || t[2] != p.b) return false;
        }
    CImage copy;
    if (!image.SaveBMP("/tmp/simd_check.bmp") || !copy.LoadBMP("/tmp/simd_check.bmp")) return false;
    std::remove("/tmp/simd_check.bmp");
    copy.GetOpenGLTexture(w, h, again.data());
    return again == bytes;
}

bool GreySaveThrows() {
    pixelFormat grey = {};
    grey.bpp = 8;
    grey.pixel = PIXEL_BW;
    grey.bw = {0xFF, 8};
    CImage image;
    if (!image.Create(4, 4, grey)) return false;
    try {
        image.SaveBMP("/tmp/simd_check_grey.bmp");
    } catch (const char*) {
        return true;
    }
    return false;
}

}  // namespace

int main() {
    Check(std::strcmp(CImage::GetSimdTarget(), "wasm") == 0, "the dispatch runs the wasm (SIMD128) target");
    Check(SwizzleMatches(200, {1000, 4099, 65543}), "swizzle matches the literal loop, every length to 200 and 3 long");
    Check(TextureMatchesPixels(), "24-bit texture export and BMP round trip");
    Check(GreySaveThrows(), "SaveBMP of a grey image throws and is caught");
    return g_failures == 0 ? 0 : 1;
}
