// Draws "Texture.bmp", the programs' texture: a 64 x 64 picture whose
// orientation shows at a glance, so a flipped or mirrored texture is seen.
//
//   upper left: red, with a white marker square near the picture's corner
//   upper right: green     lower left: blue     lower right: yellow
//
// Usage: make_texture_bmp OUTPUT.bmp
#include <Image.h>

#include <cstdio>

namespace {

const UINT kSide = 64;
const UINT kHalf = kSide / 2;
// The marker: 12 x 12 pixels, 2 pixels in from the upper left corner.
const UINT kMarkerFrom = 2;
const UINT kMarkerTo = 14;

RGBValue PixelAt(UINT x, UINT y) {
    if (x >= kMarkerFrom && x < kMarkerTo && y >= kMarkerFrom && y < kMarkerTo)
        return RGBValue(255, 255, 255);
    const bool bTop = y < kHalf;   // y = 0 is the top row
    const bool bLeft = x < kHalf;
    if (bTop) return bLeft ? RGBValue(255, 0, 0) : RGBValue(0, 255, 0);
    return bLeft ? RGBValue(0, 0, 255) : RGBValue(255, 255, 0);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT.bmp\n", argv[0]);
        return 2;
    }
    CImage image;
    if (!image.Create(kSide, kSide, CImage::s_formatRGB)) {
        std::fprintf(stderr, "%s: cannot create a %u x %u image\n", argv[0], kSide, kSide);
        return 1;
    }
    for (UINT y = 0; y < kSide; ++y)
        for (UINT x = 0; x < kSide; ++x)
            image.SetPixelRGB(static_cast<int>(x), static_cast<int>(y), PixelAt(x, y));
    if (!image.SaveBMP(argv[1])) {
        std::fprintf(stderr, "%s: cannot write '%s'\n", argv[0], argv[1]);
        return 1;
    }
    return 0;
}
