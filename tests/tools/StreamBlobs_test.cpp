// imagetool's streamed blobs against the whole-image path: the library's
// AnalizeBW with the tool's GreyLabels, KeptRegions and RegionTable, and the
// tool itself on the same pixels from a file it cannot stream.
#include "AnyBmpBuilder.h"
#include "BmpBuilder.h"
#include "Progress.h"
#include "Regions.h"
#include "ScratchFile.h"
#include "StreamBlobs.h"

#include <Image.h>

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

// Grey of pixel (x, y), y from the top, for a picture of w x h.
using Shape = std::function<unsigned(UINT x, UINT y, UINT w, UINT h)>;

struct NamedShape {
    const char* name;
    Shape grey;
};

unsigned Noise(UINT x, UINT y, UINT, UINT) {
    return static_cast<unsigned>((std::minstd_rand(x * 7919u + y * 104729u + 1u)() >> 7) & 255u);
}

// Dots of radius 0 to 2 on a 5-pixel grid: some touch their neighbours
// diagonally, so regions join across rows and bands.
unsigned Dots(UINT x, UINT y, UINT, UINT) {
    const int cx = int(x / 5) * 5 + 2, cy = int(y / 5) * 5 + 2;
    const int r = int((x / 5 + 2 * (y / 5)) % 4);
    const int dx = int(x) - cx, dy = int(y) - cy;
    return dx * dx + dy * dy <= r * r ? 200 + (x % 50) : 40 + (y % 80);
}

// Large discs, rings and a bar that open labels far apart and merge them
// many rows later (a U shape).
unsigned Discs(UINT x, UINT y, UINT w, UINT h) {
    const double fx = double(x) / w, fy = double(y) / h;
    const double d1 = (fx - 0.3) * (fx - 0.3) + (fy - 0.35) * (fy - 0.35);
    const double d2 = (fx - 0.7) * (fx - 0.7) + (fy - 0.6) * (fy - 0.6);
    const bool u = (fx < 0.15 || (fx > 0.85 && fx < 0.95)) || fy > 0.9;
    const bool in = d1 < 0.04 || (d2 > 0.02 && d2 < 0.05) || u;
    return in ? 129 + ((x + y) % 3) : 127;
}

// Single pixels two apart: over 510 regions from a width of 61, so the
// first ones' grey rounds to black and is drawn as grey 1.
unsigned Specks(UINT x, UINT y, UINT, UINT) { return x % 2 == 0 && y % 2 == 0 ? 130 + (x % 100) : 0; }

const NamedShape kShapes[] = {{"noise", Noise}, {"dots", Dots}, {"discs", Discs}, {"specks", Specks}};

// How the BMP stores the pixels: each variant goes through the band reader.
enum Variant { kBottomUp24, kTopDown24, kPalette8 };

// The picture as an RGB image (blue a little apart, so the grey conversion
// counts) and as a BMP file of the variant.
void MakePicture(const Shape& grey, UINT w, UINT h, Variant variant, const std::string& path, CImage* image) {
    ASSERT_TRUE(image->Create(w, h, CImage::s_formatRGB));
    std::vector<uint32_t> codes(size_t(w) * h);
    AnyBmpRecipe r;
    r.width = static_cast<int32_t>(w);
    r.height = variant == kTopDown24 ? -static_cast<int32_t>(h) : static_cast<int32_t>(h);
    r.bitCount = variant == kPalette8 ? 8 : 24;
    if (variant == kPalette8)
        for (unsigned v = 0; v < 256; ++v) r.palette.push_back(RGBValue(v, v, v));
    for (UINT y = 0; y < h; ++y)
        for (UINT x = 0; x < w; ++x) {
            const unsigned v = grey(x, y, w, h);
            const RGBValue c = variant == kPalette8 ? RGBValue(v, v, v) : RGBValue(v, v, v ^ (x & 3));
            image->SetPixelRGB(static_cast<int>(x), static_cast<int>(y), c);
            const UINT stored = variant == kTopDown24 ? y : h - 1 - y;
            codes[size_t(stored) * w + x] = variant == kPalette8 ? v : (c.r << 16 | c.g << 8 | c.b);
        }
    r.data = PackBmpRows(codes, static_cast<int>(w), static_cast<int>(h), r.bitCount);
    ASSERT_TRUE(WriteFileBytes(path, BuildAnyBmp(r)));
}

std::string Text(const std::vector<BYTE>& bytes) { return std::string(bytes.begin(), bytes.end()); }

struct Whole {
    std::vector<BYTE> picture;          // the BMP file
    std::string table;
    std::string summary;
};

Whole WholePath(CImage& image, BWValue level, int minArea) {
    CBlobGroup group;
    group.AnalizeBW(image, level, minArea);
    const UINT w = image.GetWidth(), h = image.GetHeight();
    const std::vector<Region> regions = KeptRegions(group, w, h, minArea);
    std::unique_ptr<CImage> labels = GreyLabels(group, w, h);
    const std::string path = ScratchFile("whole.bmp");
    EXPECT_TRUE(labels->SaveBMP(path.c_str()));
    const size_t n = regions.size();
    return Whole{ReadFileBytes(path), RegionTable(regions), std::to_string(n) + (n == 1 ? " region\n" : " regions\n")};
}

TEST(StreamBlobs, PictureTableAndCountAreTheWholePaths) {
    const std::string in = ScratchFile("in.bmp"), out = ScratchFile("out.bmp"), csv = ScratchFile("out.csv");
    Progress progress(nullptr);
    for (const NamedShape& shape : kShapes)
        for (UINT w : {1u, 7u, 61u})
            for (Variant variant : {kBottomUp24, kTopDown24, kPalette8}) {
                const UINT h = 45;
                CImage image;
                MakePicture(shape.grey, w, h, variant, in, &image);
                for (int minArea : {0, 4})
                    for (UINT bandRows : {1u, 4u, 0u}) {
                        SCOPED_TRACE(std::string(shape.name) + " width " + std::to_string(w) + " variant " +
                                     std::to_string(variant) + " min area " + std::to_string(minArea) + " bands " +
                                     std::to_string(bandRows));
                        const Whole whole = WholePath(image, 128, minArea);
                        // With the table on every other band size.
                        const bool bTable = bandRows != 4;
                        BlobsRun run{in.c_str(), out.c_str(), OutputFormat::kBmp, 128, minArea,
                                     bTable ? csv.c_str() : nullptr, false, bandRows};
                        ASSERT_TRUE(WriteFileBytes(csv, {'o', 'l', 'd'}));
                        std::string whyNot;
                        testing::internal::CaptureStdout();
                        const int status = StreamBlobs(run, progress, &whyNot, [](const std::string&, int) {});
                        const std::string said = testing::internal::GetCapturedStdout();
                        ASSERT_EQ(status, 0) << whyNot;
                        EXPECT_EQ(said, whole.summary);
                        EXPECT_TRUE(ReadFileBytes(out) == whole.picture);
                        EXPECT_EQ(Text(ReadFileBytes(csv)), bTable ? whole.table : "old");
                    }
            }
}

TEST(StreamBlobs, RunsTheWholePathCannotShareAreDeclined) {
    const std::string bmp = ScratchFile("plain.bmp"), rle = ScratchFile("rle.bmp"), fields = ScratchFile("f.bmp");
    const std::string png = ScratchFile("p.png"), out = ScratchFile("o.bmp");
    CImage image;
    MakePicture(Dots, 9, 6, kBottomUp24, bmp, &image);
    AnyBmpRecipe r;
    r.width = 2;
    r.height = 1;
    r.bitCount = 8;
    r.compression = 1;
    r.palette = {RGBValue(0, 0, 0), RGBValue(255, 255, 255)};
    r.data = {2, 1, 0, 1};
    ASSERT_TRUE(WriteFileBytes(rle, BuildAnyBmp(r)));
    AnyBmpRecipe f;
    f.width = 2;
    f.height = 1;
    f.bitCount = 32;
    f.compression = 3;
    f.masks = {0xFF0000, 0xFF00, 0xFF};
    f.data = PackBmpRows({0x123456, 0x654321}, 2, 1, 32);
    ASSERT_TRUE(WriteFileBytes(fields, BuildAnyBmp(f)));
    ASSERT_TRUE(WriteFileBytes(png, {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'}));
    struct Case {
        const char* what;
        std::string input, output;
        OutputFormat format;
        bool bColour;
        bool bStreams;
    };
    const Case cases[] = {
        {"plain BMP", bmp, out, OutputFormat::kBmp, false, true},
        {"colours", bmp, out, OutputFormat::kBmp, true, false},
        {"PNG output", bmp, ScratchFile("o.png"), OutputFormat::kPng, false, false},
        {"output a device", bmp, "/dev/null", OutputFormat::kBmp, false, false},
        {"RLE input", rle, out, OutputFormat::kBmp, false, false},
        {"bit fields input", fields, out, OutputFormat::kBmp, false, false},
        {"PNG input", png, out, OutputFormat::kBmp, false, false},
        {"missing input", ScratchFile("none.bmp"), out, OutputFormat::kBmp, false, false},
        {"folder input", "/tmp", out, OutputFormat::kBmp, false, false},
    };
    for (const Case& c : cases) {
        const BlobsRun run{c.input.c_str(), c.output.c_str(), c.format, 128, 0, nullptr, c.bColour};
        EXPECT_EQ(WhyNotStreamed(run).empty(), c.bStreams) << c.what << ": " << WhyNotStreamed(run);
    }
}

struct RunResult {
    int status;
    std::string output;
};

RunResult RunTool(const std::string& args) {
    FILE* pipe = popen((std::string(IMAGETOOL_PATH) + " " + args + " 2>&1").c_str(), "r");
    RunResult r{-1, ""};
    if (!pipe) return r;
    char buf[512];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) r.output.append(buf, n);
    const int raw = pclose(pipe);
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return r;
}

// The same pixels as a PPM, which the tool reads whole.
void WritePpm(CImage& image, const std::string& path) {
    const UINT w = image.GetWidth(), h = image.GetHeight();
    const std::string head = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
    std::vector<BYTE> bytes(head.begin(), head.end());
    for (UINT y = 0; y < h; ++y)
        for (UINT x = 0; x < w; ++x) {
            const RGBValue c = image.GetPixelRGB(static_cast<int>(x), static_cast<int>(y));
            bytes.insert(bytes.end(), {static_cast<BYTE>(c.r), static_cast<BYTE>(c.g), static_cast<BYTE>(c.b)});
        }
    ASSERT_TRUE(WriteFileBytes(path, bytes));
}

TEST(StreamBlobsTool, BmpInputGivesTheFilesOfTheWholePicturesRun) {
    const std::string bmp = ScratchFile("t.bmp"), ppm = ScratchFile("t.ppm");
    const std::string a = ScratchFile("a.bmp"), b = ScratchFile("b.bmp"), ta = ScratchFile("a.csv"),
                      tb = ScratchFile("b.csv");
    for (const NamedShape& shape : kShapes) {
        CImage image;
        MakePicture(shape.grey, 301, 257, kBottomUp24, bmp, &image);
        WritePpm(image, ppm);
        for (const char* args : {" 128 0", " 128 6", " 200 1 --colour"}) {
            const RunResult streamed = RunTool("blobs " + bmp + " " + a + args + " --table " + ta);
            const RunResult whole = RunTool("blobs " + ppm + " " + b + args + " --table " + tb);
            ASSERT_EQ(streamed.status, 0) << streamed.output;
            ASSERT_EQ(whole.status, 0) << whole.output;
            EXPECT_EQ(streamed.output, whole.output) << shape.name << args;
            EXPECT_TRUE(ReadFileBytes(a) == ReadFileBytes(b)) << shape.name << args;
            EXPECT_EQ(Text(ReadFileBytes(ta)), Text(ReadFileBytes(tb))) << shape.name << args;
        }
    }
}

TEST(StreamBlobsTool, TruncatedBmpIsAnInputErrorAndReplacesNothing) {
    const std::string bmp = ScratchFile("cut.bmp"), out = ScratchFile("cut-out.bmp"), csv = ScratchFile("cut.csv");
    CImage image;
    MakePicture(Noise, 40, 30, kBottomUp24, bmp, &image);
    std::vector<BYTE> bytes = ReadFileBytes(bmp);
    bytes.resize(bytes.size() - 130);
    ASSERT_TRUE(WriteFileBytes(bmp, bytes));
    ASSERT_TRUE(WriteFileBytes(out, {'o', 'l', 'd'}));
    ASSERT_TRUE(WriteFileBytes(csv, {'o', 'l', 'd'}));
    const RunResult r = RunTool("blobs " + bmp + " " + out + " 128 0 --table " + csv);
    EXPECT_EQ(r.status, 2) << r.output;
    EXPECT_NE(r.output.find("cut.bmp"), std::string::npos) << r.output;
    EXPECT_EQ(Text(ReadFileBytes(out)), "old");
    EXPECT_EQ(Text(ReadFileBytes(csv)), "old");
}

}  // namespace
