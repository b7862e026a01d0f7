// filter_bmp: reads a BMP of any common variant, smooths it and saves it.
//   filter_bmp IN.bmp OUT.bmp
#include <Image.h>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: filter_bmp IN.bmp OUT.bmp\n");
        return 2;
    }

    // Load: RLE, bit fields, top-down rows, OS/2 headers... all read.
    CImage image;
    if (!image.LoadAnyBMP(argv[1])) {
        std::fprintf(stderr, "filter_bmp: cannot read '%s' as a BMP\n", argv[1]);
        return 1;
    }

    // Filter: 3x3 smoothing in place (borders kept).
    image.Smooth();

    // Save: a 24-bit BMP, replacing OUT only once it is complete.
    if (!image.SaveBMP(argv[2])) {
        std::perror(argv[2]);
        return 1;
    }
    std::printf("%s: %u x %u, smoothed into %s\n", argv[1], image.GetWidth(), image.GetHeight(), argv[2]);
    return 0;
}
