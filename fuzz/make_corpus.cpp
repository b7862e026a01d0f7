// Writes the seed corpora of the fuzz targets: fuzz/corpus/fuzz_bmp/ (BMP
// files of every depth from the tests' builder, and files of SaveBMP; the
// same in fuzz/corpus/fuzz_bmp_use/), fuzz/corpus/fuzz_raw/ (image choice
// and raw bytes),
// fuzz/corpus/fuzz_anybmp/ (the variants of the any-BMP reader: headers,
// run-length streams, bit fields, top-down rows) and fuzz/corpus/fuzz_ppf/
// (files of SavePPF and header variants). The seeds
// are committed; after changing this file, rebuild them from the top folder
// (with the library built in build/):
//   g++ -std=c++17 -Iimagelib/include -Itests/support -o build/make_corpus
//       fuzz/make_corpus.cpp tests/support/BmpBuilder.cpp tests/support/AnyBmpBuilder.cpp
//       build/imagelib/libimagelib.a
//   build/make_corpus fuzz/corpus
#include "AnyBmpBuilder.h"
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

// One file of each variant the any-BMP reader takes.
bool WriteAnyBmpSeeds(const std::string& dir) {
    auto recipe = [](uint32_t headerSize, int w, int h, uint16_t bits, uint32_t compression) {
        AnyBmpRecipe r;
        r.headerSize = headerSize;
        r.width = w;
        r.height = h;
        r.bitCount = bits;
        r.compression = compression;
        if (bits <= 8) r.palette = Palette(size_t(1) << bits);
        const int rows = h < 0 ? -h : h;
        const uint32_t modulo = bits <= 8 ? (1u << bits) : bits == 32 ? 0xFFFFFFFFu : (1u << bits) - 1;
        r.data = PackBmpRows(Pixels(size_t(w) * rows, modulo, bits), w, rows, bits);
        return r;
    };
    struct AnySeed {
        const char* name;
        AnyBmpRecipe recipe;
    };
    std::vector<AnySeed> seeds = {
        {"core4.bmp", recipe(12, 5, 3, 4, 0)},
        {"core24.bmp", recipe(12, 3, 2, 24, 0)},
        {"os2long8.bmp", recipe(64, 4, 3, 8, 0)},
        {"os2short1.bmp", recipe(16, 9, 2, 1, 0)},
        {"topdown24.bmp", recipe(40, 3, -3, 24, 0)},
        {"direct555.bmp", recipe(40, 3, 2, 16, 0)},
        {"v5_32.bmp", recipe(124, 2, 2, 32, 0)},
    };
    AnyBmpRecipe r = recipe(40, 3, 2, 16, 3);
    r.masks = {0xF800, 0x07E0, 0x001F};
    seeds.push_back({"bitfields565.bmp", r});
    r = recipe(124, 2, 3, 32, 3);
    r.masks = {0x3FF00000, 0x000FFC00, 0x000003FF, 0xC0000000};
    seeds.push_back({"bitfields1010102_v5.bmp", r});
    r = recipe(40, 6, 4, 8, 1);
    r.data = {3, 1, 0, 3, 2, 3, 2, 0, 0, 0, 2, 2, 0, 2, 2, 1, 2, 3, 0, 0, 0, 2, 1, 0, 4, 1, 0, 0, 0, 1};
    seeds.push_back({"rle8.bmp", r});
    r = recipe(40, 7, 3, 4, 2);
    r.data = {5, 0x12, 0, 0, 0, 5, 0x34, 0x56, 0x70, 0, 2, 0xFF, 0, 0, 0, 2, 3, 0, 4, 0x9A, 0, 0, 0, 1};
    seeds.push_back({"rle4.bmp", r});
    r.clrUsed = 0;
    r.fileSize = 0;
    seeds.push_back({"rle4_sizes0.bmp", r});
    bool ok = true;
    for (const AnySeed& seed : seeds) ok = Write(dir + seed.name, BuildAnyBmp(seed.recipe)) && ok;
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_corpus CORPUS_DIR\n");
        return 2;
    }
    const std::string bmpDir = std::string(argv[1]) + "/fuzz_bmp/";
    const std::string ppfDir = std::string(argv[1]) + "/fuzz_ppf/";
    const std::string useDir = std::string(argv[1]) + "/fuzz_bmp_use/";
    const std::string rawDir = std::string(argv[1]) + "/fuzz_raw/";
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
    // Pictures with a palette index outside the palette in the last row,
    // and without pixels but with a large side.
    s = Recipe(3, 2, 8, 3);
    s.pixels = {0, 3, 2, 1, 2, 0};
    seeds.push_back({"bad_index_last_row.bmp", s});
    s = Recipe(0, 70000, 24, 0);
    seeds.push_back({"no_columns.bmp", s});
    s = Recipe(70000, 0, 24, 0);
    seeds.push_back({"no_rows.bmp", s});
    for (const Seed& seed : seeds) {
        ok = Write(bmpDir + seed.name, BuildBmp(seed.recipe)) && ok;
        ok = Write(useDir + seed.name, BuildBmp(seed.recipe)) && ok;
    }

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
        "P6\n#\n2147483647 2\n255\n\x01\x02\x03\x04\x05\x06",        // far more than it holds
        std::string(5000, 'P') + "\n#\n1 1\n255\n\x01\x02\x03",          // a word too long
    };
    int i = 0;
    for (const std::string& v : variants)
        ok = Write(ppfDir + "variant" + std::to_string(i++) + ".ppf", std::vector<BYTE>(v.begin(), v.end())) && ok;

    // Raw: format, width and height bytes, then the file; short, exact, long.
    const std::vector<std::vector<BYTE>> raws = {
        {0, 3, 2, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18},
        {1, 4, 4, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6},
        {2, 5, 1, 1, 2, 3},
        {3, 0, 9},
    };
    i = 0;
    for (const std::vector<BYTE>& raw : raws) ok = Write(rawDir + "raw" + std::to_string(i++), raw) && ok;

    ok = WriteAnyBmpSeeds(std::string(argv[1]) + "/fuzz_anybmp/") && ok;

    if (!ok) std::fprintf(stderr, "make_corpus: could not write every seed\n");
    return ok ? 0 : 1;
}
