// Writes the seed corpora of the fuzz targets: fuzz/corpus/fuzz_bmp/ (BMP
// files of every depth from the tests' builder, and files of SaveBMP) and
// fuzz/corpus/fuzz_ppf/ (files of SavePPF and header variants). The seeds
// are committed; after changing this file, rebuild them from the top folder
// (with the library built in build/):
//   g++ -std=c++17 -Iimagelib/include -Itests/support -o build/make_corpus
//       fuzz/make_corpus.cpp tests/support/BmpBuilder.cpp build/imagelib/libimagelib.a
//   build/make_corpus fuzz/corpus
#include "BmpBuilder.h"

#include <Image.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

std::vector<RGBValue> Palette(size_t n) {
    std::vector<RGBValue> p;
    for (size_t i = 0; i < n; ++i) p.push_back(RGBValue((i * 37) & 0xFF, (i * 91) & 0xFF, (i * 13 + 100) & 0xFF));
    return p;
}

std::vector<uint32_t> Pixels(size_t n, uint32_t modulo, uint32_t seed) {
    std::vector<uint32_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint32_t>((i * 2654435761u + seed) % modulo);
    return v;
}

BmpRecipe Recipe(int w, int h, uint16_t bits, size_t colours) {
    BmpRecipe s;
    s.width = w;
    s.height = h;
    s.bitCount = bits;
    s.palette = Palette(colours);
    s.pixels = Pixels(size_t(w) * h, colours ? static_cast<uint32_t>(colours) : 0x1000000u, bits);
    return s;
}

bool Write(const std::string& path, const std::vector<BYTE>& bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_corpus CORPUS_DIR\n");
        return 2;
    }
    const std::string bmpDir = std::string(argv[1]) + "/fuzz_bmp/";
    const std::string ppfDir = std::string(argv[1]) + "/fuzz_ppf/";
    bool ok = true;

    struct Seed {
        const char* name;
        BmpRecipe recipe;
    };
    std::vector<Seed> seeds = {
        {"depth1.bmp", Recipe(10, 3, 1, 2)},
        {"depth4.bmp", Recipe(5, 3, 4, 16)},
        {"depth4_odd.bmp", Recipe(3, 2, 4, 4)},
        {"depth8.bmp", Recipe(6, 3, 8, 20)},
        {"depth16.bmp", Recipe(3, 2, 16, 300)},
        {"depth24.bmp", Recipe(5, 3, 24, 0)},
        {"depth32.bmp", Recipe(3, 3, 32, 0)},
    };
    BmpRecipe s = Recipe(5, 2, 24, 0);
    s.sizeImage = 0;
    s.rowPadding = 0;
    seeds.push_back({"sizeimage0_unpadded.bmp", s});
    s = Recipe(5, 2, 24, 0);
    s.sizeImage = 0;
    seeds.push_back({"sizeimage0_padded.bmp", s});
    s = Recipe(4, 2, 8, 5);
    s.offBits = 0;
    seeds.push_back({"offbits0.bmp", s});
    s = Recipe(5, 2, 24, 0);
    s.infoSize = 108;
    seeds.push_back({"header108.bmp", s});
    s = Recipe(2, 3, 24, 0);
    s.rowPadding = 6;
    seeds.push_back({"padding6.bmp", s});
    for (const Seed& seed : seeds) ok = Write(bmpDir + seed.name, BuildBmp(seed.recipe)) && ok;

    // Files of SaveBMP and SavePPF, odd and even widths.
    for (UINT w : {1u, 4u, 5u, 7u}) {
        CImage image;
        image.Create(w, 3, CImage::s_formatRGB);
        for (UINT y = 0; y < 3; ++y)
            for (UINT x = 0; x < w; ++x) image.SetPixelRGB(x, y, RGBValue(40 * x, 80 * y, 200 - 20 * x));
        ok = image.SaveBMP((bmpDir + "save_" + std::to_string(w) + "x3.bmp").c_str()) && ok;
        ok = image.SavePPF((ppfDir + "save_" + std::to_string(w) + "x3.ppf").c_str()) && ok;
    }
    const std::string variants[] = {
        "ABCDEFGHIJKL\n# long magic word\n2 1\n65535\n\x01\x02\x03\x04\x05\x06",
        "P6\n# " + std::string(300, 'c') + "\n1 2\n255\n\x01\x02\x03\x04\x05\x06",
        "P6\n# short pixel data\n2 2\n255\n\x01\x02\x03\x04\x05",
    };
    int i = 0;
    for (const std::string& v : variants)
        ok = Write(ppfDir + "variant" + std::to_string(i++) + ".ppf", std::vector<BYTE>(v.begin(), v.end())) && ok;

    if (!ok) std::fprintf(stderr, "make_corpus: could not write every seed\n");
    return ok ? 0 : 1;
}
