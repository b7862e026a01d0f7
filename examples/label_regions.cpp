// label_regions: finds the bright regions of a BMP and prints their table.
//   label_regions IN.bmp [LEVEL [MINAREA]]
// A region: 8-connected pixels whose grey (r + g + b) / 3 reaches LEVEL
// (default 128); regions under MINAREA pixels (default 1) are left out.
#include <Image.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc < 2 || argc > 4) {
        std::fprintf(stderr, "usage: label_regions IN.bmp [LEVEL [MINAREA]]\n");
        return 2;
    }
    const BWValue level = argc > 2 ? static_cast<BWValue>(std::atoi(argv[2])) : 128;
    const int minArea = argc > 3 ? std::atoi(argv[3]) : 1;

    CImage image;
    if (!image.LoadAnyBMP(argv[1])) {
        std::fprintf(stderr, "label_regions: cannot read '%s' as a BMP\n", argv[1]);
        return 1;
    }

    CBlobGroup group;
    group.AnalizeBW(image, level, minArea);

    // The records include the regions the area filter erased: skip those.
    std::printf("region  area  centre x  centre y\n");
    int kept = 0;
    for (UINT i = 0; i < static_cast<UINT>(group.GetNumBlobs()); ++i) {
        const CBlob& blob = group.Get(i);
        if (blob.area < static_cast<float>(minArea)) continue;
        ++kept;
        std::printf("%6d %5.0f %9.2f %9.2f\n", kept, blob.area, blob.center.x, blob.center.y);
    }
    std::printf("%d region%s of %d pixels or more (%d before the area filter)\n", kept, kept == 1 ? "" : "s",
                minArea, group.GetNumBlobs());
    return 0;
}
