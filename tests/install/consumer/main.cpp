// Loads a BMP, filters it, saves it: the README's example, built against the
// installed package.
#include <Image.h>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: consumer IN.bmp OUT.bmp\n");
        return 1;
    }
    CImage image;
    if (!image.LoadBMP(argv[1])) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 2;
    }
    image.Smooth();
    if (!image.SaveBMP(argv[2])) {
        std::fprintf(stderr, "cannot write %s\n", argv[2]);
        return 3;
    }
    std::printf("%ux%u\n", image.GetWidth(), image.GetHeight());
    return 0;
}
