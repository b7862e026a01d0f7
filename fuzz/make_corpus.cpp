// Writes the seed corpora of the fuzz targets: fuzz/corpus/fuzz_bmp/ (BMP
// files of every depth from the tests' builder, and files of SaveBMP; the
// same in fuzz/corpus/fuzz_bmp_use/), fuzz/corpus/fuzz_raw/ (image choice
// and raw bytes),
// fuzz/corpus/fuzz_anybmp/ (the variants of the any-BMP reader: headers,
// run-length streams, bit fields, top-down rows), fuzz/corpus/fuzz_ppf/
// (files of SavePPF and header variants), fuzz/corpus/fuzz_pnm/ (P1-P6 of
// several maxvals) and fuzz/corpus/fuzz_tool_load/ (a small file of each
// format imagetool tells apart: PNM, TGA, PSD, BMP, PNG, GIF, and HDR, which
// it refuses; its JPEG, TIFF and interlaced PNG seeds come from ImageMagick:
//   convert -size 6x4 gradient:red-blue -quality 80 small.jpg
//   convert -size 6x4 gradient:red-blue -compress lzw strips.tif
//   convert -size 16x16 gradient:red-blue -define tiff:tile-geometry=16x16 -compress zip tiled.tif
//   convert -size 5x3 gradient:red-blue -interlace PNG adam7.png). The seeds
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

std::vector<BYTE> Bytes(const std::string& s) { return std::vector<BYTE>(s.begin(), s.end()); }

void Put16(std::vector<BYTE>& b, unsigned v, bool bBig) {
    if (bBig)
        b.insert(b.end(), {BYTE(v >> 8), BYTE(v)});
    else
        b.insert(b.end(), {BYTE(v), BYTE(v >> 8)});
}

void Put32(std::vector<BYTE>& b, uint32_t v, bool bBig) {
    Put16(b, bBig ? v >> 16 : v & 0xFFFF, bBig);
    Put16(b, bBig ? v & 0xFFFF : v >> 16, bBig);
}

// PNM files of every kind: ASCII and binary, maxvals 1 to 65535, comments.
std::vector<std::pair<std::string, std::string>> PnmSeeds() {
    return {
        {"p1.pbm", "P1\n# bits\n3 2\n0 1 0\n101\n"},
        {"p2_maxval7.pgm", "P2\n2 2\n7\n0 3 # c\n4 7\n"},
        {"p2_maxval65535.pgm", "P2 2 1 65535\n1 32896\n"},
        {"p3.ppm", "P3\n2 1\n255\n1 2 3 250 251 252\n"},
        {"p4.pbm", std::string("P4\n10 2\n\xA0\x40\xFF\xC0", 12)},
        {"p5_maxval255.pgm", std::string("P5 3 1 255\n\x00\x07\xFF", 14)},
        {"p5_maxval256.pgm", std::string("P5 2 1 256\n\x01\x00\x00\x80", 15)},
        {"p6_comments.ppm", std::string("P6 # c\n2 1 # d\n255\n\x01\x02\x03\x04\x05\x06", 25)},
        {"p6_maxval1000.ppm", std::string("P6 1 1 1000\n\x03\xE8\x01\xF4\x00\x02", 18)},
    };
}

// A 4 x 3 picture's r, g, b, top row first, with a run in each row.
std::vector<BYTE> SeedPixels() {
    std::vector<BYTE> rgb;
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x)
            rgb.insert(rgb.end(), {BYTE(x < 2 ? 9 : 60 * x), BYTE(80 * y), BYTE(x < 2 ? 200 : 200 - 20 * x)});
    return rgb;
}

// TGA, true colour (type 2 raw, 10 run-length), top row first.
std::vector<BYTE> TgaSeed(bool bRle) {
    std::vector<BYTE> f = {0, 0, BYTE(bRle ? 10 : 2), 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 0, 3, 0, 24, 0x20};
    const std::vector<BYTE> rgb = SeedPixels();
    for (size_t i = 0; i < rgb.size(); i += 3) {
        if (bRle && i % 12 == 0) {
            f.insert(f.end(), {0x81, rgb[i + 2], rgb[i + 1], rgb[i]});     // the row's run of two
            f.push_back(1);                                                 // then two literals
            i += 3;
            continue;
        }
        f.insert(f.end(), {rgb[i + 2], rgb[i + 1], rgb[i]});
    }
    return f;
}

// PSD, RGB, 8 bits, raw planes or PackBits rows.
std::vector<BYTE> PsdSeed(bool bRle) {
    std::vector<BYTE> f = Bytes("8BPS");
    Put16(f, 1, true);
    f.insert(f.end(), 6, 0);
    Put16(f, 3, true);
    Put32(f, 3, true);
    Put32(f, 4, true);
    Put16(f, 8, true);
    Put16(f, 3, true);
    Put32(f, 0, true);
    Put32(f, 0, true);
    Put32(f, 0, true);
    Put16(f, bRle ? 1 : 0, true);
    const std::vector<BYTE> rgb = SeedPixels();
    if (bRle)
        for (int i = 0; i < 9; ++i) Put16(f, 5, true);       // per row: a run of two, two literals
    for (int c = 0; c < 3; ++c)
        for (int y = 0; y < 3; ++y) {
            const BYTE* row = &rgb[size_t(y) * 12];
            if (bRle)
                f.insert(f.end(), {255, row[c], 1, row[6 + c], row[9 + c]});
            else
                for (int x = 0; x < 4; ++x) f.push_back(row[3 * x + c]);
        }
    return f;
}

uint32_t Crc32(const BYTE* p, size_t n, uint32_t crc = 0) {
    crc = ~crc;
    for (size_t i = 0; i < n; ++i) {
        crc ^= p[i];
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    return ~crc;
}

void PngChunk(std::vector<BYTE>& f, const char* type, const std::vector<BYTE>& data) {
    Put32(f, static_cast<uint32_t>(data.size()), true);
    std::vector<BYTE> body(type, type + 4);
    body.insert(body.end(), data.begin(), data.end());
    f.insert(f.end(), body.begin(), body.end());
    Put32(f, Crc32(body.data(), body.size()), true);
}

// PNG, 8-bit RGB, its rows in one stored (uncompressed) deflate block.
std::vector<BYTE> PngSeed() {
    std::vector<BYTE> f = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<BYTE> ihdr;
    Put32(ihdr, 4, true);
    Put32(ihdr, 3, true);
    ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});
    PngChunk(f, "IHDR", ihdr);
    const std::vector<BYTE> rgb = SeedPixels();
    std::vector<BYTE> raw;
    for (int y = 0; y < 3; ++y) {
        raw.push_back(0);
        raw.insert(raw.end(), rgb.begin() + y * 12, rgb.begin() + (y + 1) * 12);
    }
    std::vector<BYTE> z = {0x78, 0x01, 0x01};
    Put16(z, static_cast<unsigned>(raw.size()), false);
    Put16(z, static_cast<unsigned>(~raw.size() & 0xFFFF), false);
    z.insert(z.end(), raw.begin(), raw.end());
    uint32_t a = 1, b = 0;
    for (BYTE v : raw) a = (a + v) % 65521, b = (b + a) % 65521;
    Put32(z, b << 16 | a, true);
    PngChunk(f, "IDAT", z);
    PngChunk(f, "IEND", {});
    return f;
}

// GIF, 2 x 2 of a 2-colour table; LZW of 3-bit codes, a clear code before
// every two pixels so that the code width never grows.
std::vector<BYTE> GifSeed() {
    std::vector<BYTE> f = Bytes("GIF89a");
    f.insert(f.end(), {2, 0, 2, 0, 0x80, 0, 0, 255, 0, 0, 0, 0, 255});
    f.insert(f.end(), {0x2C, 0, 0, 0, 0, 2, 0, 2, 0, 0, 2});
    const unsigned codes[] = {4, 0, 1, 4, 1, 0, 5};
    uint32_t bits = 0;
    int n = 0;
    for (unsigned c : codes) bits |= c << (3 * n++);
    f.insert(f.end(), {3, BYTE(bits), BYTE(bits >> 8), BYTE(bits >> 16), 0, 0x3B});
    return f;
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

    const std::string pnmDir = std::string(argv[1]) + "/fuzz_pnm/";
    const std::string loadDir = std::string(argv[1]) + "/fuzz_tool_load/";
    for (const auto& seed : PnmSeeds()) {
        ok = Write(pnmDir + seed.first, Bytes(seed.second)) && ok;
        ok = Write(loadDir + seed.first, Bytes(seed.second)) && ok;
    }
    ok = Write(loadDir + "raw.tga", TgaSeed(false)) && ok;
    ok = Write(loadDir + "rle.tga", TgaSeed(true)) && ok;
    ok = Write(loadDir + "raw.psd", PsdSeed(false)) && ok;
    ok = Write(loadDir + "rle.psd", PsdSeed(true)) && ok;
    ok = Write(loadDir + "stored.png", PngSeed()) && ok;
    ok = Write(loadDir + "two_colours.gif", GifSeed()) && ok;
    ok = Write(loadDir + "depth8.bmp", BuildBmp(Recipe(6, 3, 8, 20))) && ok;
    ok = Write(loadDir + "header.hdr", Bytes("#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 2 +X 2\n")) && ok;

    if (!ok) std::fprintf(stderr, "make_corpus: could not write every seed\n");
    return ok ? 0 : 1;
}
