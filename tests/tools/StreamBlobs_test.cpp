// imagetool's streamed blobs against the whole-image path: in process, the
// library's AnalizeBW with the tool's GreyLabels, ColourLabels, KeptRegions
// and RegionTable; and the tool itself against its own --whole run, from
// every input format into every output format.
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
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

// Grey of pixel (x, y), y from the top, for a picture of w x h.
using Shape = std::function<unsigned(UINT x, UINT y, UINT w, UINT h)>;

// The name goes into the trace of a failing run, since a function cannot be printed there.
struct NamedShape {
    const char* name;
    Shape grey;
};

unsigned Noise(UINT x, UINT y, UINT, UINT) {
    // A new generator is seeded from the position and stepped once, so a pixel's grey depends on x
    // and y alone. The picture is the same on every call, in whatever order its pixels are asked
    // for.
    return static_cast<unsigned>((std::minstd_rand(x * 7919u + y * 104729u + 1u)() >> 7) & 255u);
}

// Dots of radius 0 to 2 on a 5-pixel grid: some touch their neighbours
// diagonally, so regions join across rows and bands.
unsigned Dots(UINT x, UINT y, UINT, UINT) {
    // The centre of the 5 x 5 cell that holds the pixel, signed because the differences below can
    // be negative. Pixel (6, 2) has its centre at (7, 2) and r = 1; dx is -1, so it is inside and
    // gets 206. Pixel (3, 2) has r = 0 and is outside, with 42. Dots are 200 or more and the
    // ground below 120, well to either side of the level 128.
    const int cx = int(x / 5) * 5 + 2, cy = int(y / 5) * 5 + 2;
    const int r = int((x / 5 + 2 * (y / 5)) % 4);
    const int dx = int(x) - cx, dy = int(y) - cy;
    return dx * dx + dy * dy <= r * r ? 200 + (x % 50) : 40 + (y % 80);
}

// Large discs, rings and a bar that open labels far apart and merge them
// many rows later (a U shape).
unsigned Discs(UINT x, UINT y, UINT w, UINT h) {
    const double fx = double(x) / w, fy = double(y) / h;
    // Distances are taken in fractions of the sides, so the figure keeps its layout at any size.
    // Inside is 129 to 131 and outside 127, close to the level 128, which makes small errors in
    // the grey conversion show.
    const double d1 = (fx - 0.3) * (fx - 0.3) + (fy - 0.35) * (fy - 0.35);
    const double d2 = (fx - 0.7) * (fx - 0.7) + (fy - 0.6) * (fy - 0.6);
    // The two upright arms have pixels from the first row on, while the base that joins them
    // begins at fy above 0.9: row 41 of 45. At a width of 1, fx is 0 everywhere, so the whole
    // column is inside.
    const bool u = (fx < 0.15 || (fx > 0.85 && fx < 0.95)) || fy > 0.9;
    const bool in = d1 < 0.04 || (d2 > 0.02 && d2 < 0.05) || u;
    return in ? 129 + ((x + y) % 3) : 127;
}

// Single pixels two apart: over 510 regions from a width of 61, so the
// first ones' grey rounds to black and is drawn as grey 1.
unsigned Specks(UINT x, UINT y, UINT, UINT) { return x % 2 == 0 && y % 2 == 0 ? 130 + (x % 100) : 0; }

// A third of the pixels at random: small regions crowded together, whose
// colouring needs several colours and leaves gaps among a region's neighbours'.
unsigned Crowd(UINT x, UINT y, UINT, UINT) {
    // The position is mixed by unsigned arithmetic that wraps at 32 bits, so the result is the
    // same on every run. A remainder of 0 by 3 puts the pixel in a region, with a grey of 140 to
    // 155; the others are 60.
    uint32_t v = x * 0x9E3779B1u ^ (y + 0x7F4A7C15u) * 0x85EBCA77u;
    v ^= v >> 15, v *= 0x2C1B3C6Du, v ^= v >> 12;
    return v % 3 == 0 ? 140 + (x & 15) : 60;
}

// Each shape added here costs the in-process test 3 widths x 5 variants x 2 minimum areas x 2
// colourings x 3 band sizes, that is 180 streamed runs.
const NamedShape kShapes[] = {{"noise", Noise}, {"dots", Dots}, {"discs", Discs}, {"specks", Specks}, {"crowd", Crowd}};

// The same pixels as a PPM, which a decoder reads.
void WritePpm(CImage& image, const std::string& path) {
    const UINT w = image.GetWidth(), h = image.GetHeight();
    // P6 stores the top row first, as r, g, b without padding between rows, which is the order of
    // the loops below.
    const std::string head = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
    std::vector<BYTE> bytes(head.begin(), head.end());
    for (UINT y = 0; y < h; ++y)
        for (UINT x = 0; x < w; ++x) {
            const RGBValue c = image.GetPixelRGB(static_cast<int>(x), static_cast<int>(y));
            bytes.insert(bytes.end(), {static_cast<BYTE>(c.r), static_cast<BYTE>(c.g), static_cast<BYTE>(c.b)});
        }
    ASSERT_TRUE(WriteFileBytes(path, bytes));
}

// How the file stores the pixels: the BMP variants go through the library's
// band reader (bit fields without alpha among them), the PPM through its
// decoder.
enum Variant { kBottomUp24, kTopDown24, kPalette8, kFields32, kPpm };

// The picture as an RGB image (blue a little apart, so the grey conversion
// counts) and as a file of the variant.
void MakePicture(const Shape& grey, UINT w, UINT h, Variant variant, const std::string& path, CImage* image) {
    // An ASSERT needs a function that returns void, so the image comes back through a pointer. A
    // failure here leaves MakePicture but not the test that called it.
    ASSERT_TRUE(image->Create(w, h, CImage::s_formatRGB));
    std::vector<uint32_t> codes(size_t(w) * h);
    AnyBmpRecipe r;
    r.width = static_cast<int32_t>(w);
    // A negative height is how a BMP says that its first stored row is the top one.
    r.height = variant == kTopDown24 ? -static_cast<int32_t>(h) : static_cast<int32_t>(h);
    r.bitCount = variant == kPalette8 ? 8 : variant == kFields32 ? 32 : 24;
    // Compression 3 means that the masks say where each colour lies. They have to match the shifts
    // used for codes below: red by 8, green by 16, blue by 24, with the lowest byte left at 0.
    if (variant == kFields32) {
        r.compression = 3;
        r.masks = {0xFF00, 0xFF0000, 0xFF000000};       // red, green, blue: bytes 1, 2, 3
    }
    // Entry v is grey v, so the pixel's index is its grey level. This is also why the palette
    // variant keeps blue equal to the others: it has no entries for tinted greys.
    if (variant == kPalette8)
        for (unsigned v = 0; v < 256; ++v) r.palette.push_back(RGBValue(v, v, v));
    for (UINT y = 0; y < h; ++y)
        for (UINT x = 0; x < w; ++x) {
            const unsigned v = grey(x, y, w, h);
            // Outside the palette variant blue differs by up to 3 in its low bits: grey 200 at x =
            // 2 becomes 200, 200, 202. A reader that took one channel for the grey could then land
            // on the wrong side of the level.
            const RGBValue c = variant == kPalette8 ? RGBValue(v, v, v) : RGBValue(v, v, v ^ (x & 3));
            image->SetPixelRGB(static_cast<int>(x), static_cast<int>(y), c);
            // Bottom-up files keep the last row first: with 45 rows, y = 0 goes to stored row 44.
            // Only the file is flipped; image is filled by y as it is.
            const UINT stored = variant == kTopDown24 ? y : h - 1 - y;
            codes[size_t(stored) * w + x] = variant == kPalette8   ? v
                                            : variant == kFields32 ? (c.r << 8 | c.g << 16 | c.b << 24)
                                                                   : (c.r << 16 | c.g << 8 | c.b);
        }
    if (variant == kPpm) return WritePpm(*image, path);
    r.data = PackBmpRows(codes, static_cast<int>(w), static_cast<int>(h), r.bitCount);
    ASSERT_TRUE(WriteFileBytes(path, BuildAnyBmp(r)));
}

std::string Text(const std::vector<BYTE>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// The reference that a streamed run is compared with, byte for byte: the picture file, the table's
// text, and the line that goes to standard output.
struct Whole {
    std::vector<BYTE> picture;          // the BMP file
    std::string table;
    std::string summary;
};

Whole WholePath(CImage& image, BWValue level, int minArea, bool bColour) {
    CBlobGroup group;
    // Must come first, as the regions and both kinds of label picture are taken from the group it
    // fills.
    group.AnalizeBW(image, level, minArea);
    const UINT w = image.GetWidth(), h = image.GetHeight();
    const std::vector<Region> regions = KeptRegions(group, w, h, minArea);
    std::unique_ptr<CImage> labels = bColour ? ColourLabels(group, w, h) : GreyLabels(group, w, h);
    // SaveBMP writes to a path, so the picture goes through a scratch file. It is read back before
    // the function returns, and the next call can write over it.
    const std::string path = ScratchFile("whole.bmp");
    EXPECT_TRUE(labels->SaveBMP(path.c_str()));
    const size_t n = regions.size();
    // The count is worded as the tool prints it: "1 region", but "0 regions" and "2 regions".
    return Whole{ReadFileBytes(path), RegionTable(regions), std::to_string(n) + (n == 1 ? " region\n" : " regions\n")};
}

TEST(StreamBlobs, PictureTableAndCountAreTheWholePaths) {
    const std::string out = ScratchFile("out.bmp"), csv = ScratchFile("out.csv");
    Progress progress(nullptr);
    for (const NamedShape& shape : kShapes)
        for (UINT w : {1u, 7u, 61u})
            for (Variant variant : {kBottomUp24, kTopDown24, kPalette8, kFields32, kPpm}) {
                // Not a multiple of 4, so bands of 4 rows end with a band of a single row: 45 = 11
                // x 4 + 1.
                const UINT h = 45;
                const std::string in = ScratchFile(variant == kPpm ? "in.ppm" : "in.bmp");
                CImage image;
                MakePicture(shape.grey, w, h, variant, in, &image);
                for (int minArea : {0, 4})
                    for (bool bColour : {false, true}) {
                        // The whole path knows nothing of bands, so one reference serves the three
                        // band sizes below.
                        const Whole whole = WholePath(image, 128, minArea, bColour);
                        for (UINT bandRows : {1u, 4u, 0u}) {
                            SCOPED_TRACE(std::string(shape.name) + " width " + std::to_string(w) + " variant " +
                                         std::to_string(variant) + " min area " + std::to_string(minArea) +
                                         (bColour ? " colours" : " grey") + " bands " + std::to_string(bandRows));
                            // With the table on every other band size.
                            const bool bTable = bandRows != 4;
                            BlobsRun run{in.c_str(), out.c_str(), OutputFormat::kBmp, 128, minArea,
                                         bTable ? csv.c_str() : nullptr, bColour, bandRows};
                            // Written before every run, so a run without a table can be seen to
                            // leave the file alone, and a table from the run before cannot pass
                            // for a new one.
                            ASSERT_TRUE(WriteFileBytes(csv, {'o', 'l', 'd'}));
                            std::string whyNot;
                            // StreamBlobs prints the count itself, so standard output is captured
                            // around the call and compared with the reference's summary.
                            testing::internal::CaptureStdout();
                            const int status = StreamBlobs(run, progress, &whyNot, [](const std::string&, int) {});
                            const std::string said = testing::internal::GetCapturedStdout();
                            ASSERT_EQ(status, 0) << whyNot;
                            EXPECT_EQ(said, whole.summary);
                            // Compared inside EXPECT_TRUE, so that a mismatch does not print two
                            // whole pictures as lists of bytes.
                            EXPECT_TRUE(ReadFileBytes(out) == whole.picture);
                            EXPECT_EQ(Text(ReadFileBytes(csv)), bTable ? whole.table : "old");
                        }
                    }
            }
}

// The input replaced or cut short between two passes (when the step that
// writes begins): status 2, and neither output replaced.
std::function<void()> g_betweenPasses;

TEST(StreamBlobs, AnInputChangedBetweenPassesIsAnInputError) {
    const std::string in = ScratchFile("in.ppm"), other = ScratchFile("other.ppm");
    const std::string out = ScratchFile("out.png"), csv = ScratchFile("out.csv");
    Progress progress(nullptr);
    struct Case {
        const char* what;
        std::function<void()> change;
    };
    // The replacement holds the same pixels as the input, so comparing contents would not reveal
    // it; it must count as a change all the same. The second case shortens the file under its own
    // name by one byte. The third changes nothing and shows that the hook alone does not cause the
    // error.
    const Case cases[] = {
        {"replaced", [&] { ASSERT_EQ(std::rename(other.c_str(), in.c_str()), 0); }},
        {"cut short",
         [&] {
             std::vector<BYTE> bytes = ReadFileBytes(in);
             bytes.resize(bytes.size() - 1);
             ASSERT_TRUE(WriteFileBytes(in, bytes));
         }},
        {"unchanged", [] {}},
    };
    for (const Case& c : cases)
        for (bool bColour : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (bColour ? " colours" : " grey"));
            CImage image, same;
            MakePicture(Dots, 40, 30, kPpm, in, &image);
            MakePicture(Dots, 40, 30, kPpm, other, &same);
            ASSERT_TRUE(WriteFileBytes(out, {'o', 'l', 'd'}));
            ASSERT_TRUE(WriteFileBytes(csv, {'o', 'l', 'd'}));
            // StreamBlobs reports each step to its callback by name. The callback runs this hook
            // when a name begins with "writing", which is after the earlier passes have read the
            // input and before the last one does.
            g_betweenPasses = c.change;
            const BlobsRun run{in.c_str(), out.c_str(), OutputFormat::kPng, 128, 0, csv.c_str(), bColour, 7};
            std::string whyNot;
            testing::internal::CaptureStdout();
            testing::internal::CaptureStderr();
            const int status = StreamBlobs(run, progress, &whyNot, [](const std::string& what, int) {
                if (what.compare(0, 7, "writing") == 0) g_betweenPasses();
            });
            const std::string said = testing::internal::GetCapturedStdout();
            const std::string complained = testing::internal::GetCapturedStderr();
            // The control case needs a normal result: status 0 and a new picture in place of
            // "old". The checks after it are for the two changed inputs.
            if (std::string(c.what) == "unchanged") {
                EXPECT_EQ(status, 0) << complained;
                EXPECT_NE(Text(ReadFileBytes(out)), "old");
                continue;
            }
            EXPECT_EQ(status, 2) << said << complained;
            EXPECT_EQ(complained, "imagetool: '" + in + "': changed while it was read\n");
            // The count must not be printed either, as a script that reads it would take the run
            // for a success.
            EXPECT_EQ(said, "");
            EXPECT_EQ(Text(ReadFileBytes(out)), "old");
            EXPECT_EQ(Text(ReadFileBytes(csv)), "old");
        }
    // The stored function refers to local variables of this test, which are gone once the test
    // returns.
    g_betweenPasses = nullptr;
}

TEST(StreamBlobs, RunsTheWholePathCannotShareAreDeclined) {
    const std::string bmp = ScratchFile("plain.bmp"), rle = ScratchFile("rle.bmp"), fields = ScratchFile("f.bmp");
    const std::string png = ScratchFile("p.png"), out = ScratchFile("o.bmp");
    CImage image;
    MakePicture(Dots, 9, 6, kBottomUp24, bmp, &image);
    // A run-length coded BMP of two pixels. The data is a run of 2 pixels of index 1, then the
    // pair 0, 1 that ends the bitmap.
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
    // Just the signature: enough to be recognised as PNG, not enough to decode. WhyNotStreamed is
    // expected to accept it, which leaves the damage for the decoder to report during the run.
    ASSERT_TRUE(WriteFileBytes(png, {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'}));
    const std::string alpha = ScratchFile("alpha.bmp"), notImage = ScratchFile("o.csv");
    ASSERT_TRUE(WriteFileBytes(notImage, {'a', ',', 'b'}));
    // The same two pixels as the file without alpha. The longer header has room for a fourth mask,
    // and that mask is what must turn the answer from streamed to declined.
    AnyBmpRecipe a = f;
    a.headerSize = 108;
    a.masks = {0xFF0000, 0xFF00, 0xFF, 0xFF000000};
    ASSERT_TRUE(WriteFileBytes(alpha, BuildAnyBmp(a)));
    struct Case {
        const char* what;
        std::string input, output;
        OutputFormat format;
        bool bColour;
        bool bStreams;
    };
    // Each declined case differs from the accepted ones in its input or its output. The device
    // path is taken for PNG but not for BMP, so the answer depends on the output format as well as
    // on the path.
    const Case cases[] = {
        {"plain BMP", bmp, out, OutputFormat::kBmp, false, true},
        {"colours", bmp, out, OutputFormat::kBmp, true, true},
        {"PNG output", bmp, ScratchFile("o.png"), OutputFormat::kPng, false, true},
        {"PNG output on a device", bmp, "/dev/null", OutputFormat::kPng, true, true},
        {"BMP output on a device", bmp, "/dev/null", OutputFormat::kBmp, false, false},
        {"RLE input", rle, out, OutputFormat::kBmp, false, false},
        {"bit fields input", fields, out, OutputFormat::kBmp, false, true},
        {"bit fields with alpha", alpha, out, OutputFormat::kBmp, false, false},
        // The decoder's refusal is the streamed path's to report, in the whole path's words.
        {"PNG input", png, out, OutputFormat::kBmp, false, true},
        {"not an image", notImage, out, OutputFormat::kBmp, false, false},
        {"missing input", ScratchFile("none.bmp"), out, OutputFormat::kBmp, false, false},
        {"folder input", "/tmp", out, OutputFormat::kBmp, false, false},
    };
    for (const Case& c : cases) {
        const BlobsRun run{c.input.c_str(), c.output.c_str(), c.format, 128, 0, nullptr, c.bColour};
        // An empty reason means that the run can be streamed. The reason is printed on failure, so
        // a case declined by mistake says why.
        EXPECT_EQ(WhyNotStreamed(run).empty(), c.bStreams) << c.what << ": " << WhyNotStreamed(run);
    }
}

// Standard output and standard error come together in output, in the order written. A status of -1
// means that the tool could not be started or did not exit by itself, so it cannot be confused
// with the tool's own codes 0 and 2.
struct RunResult {
    int status;
    std::string output;
};

RunResult RunTool(const std::string& args) {
    // The line goes through a shell without quoting, so the paths and options in args must hold no
    // spaces or shell characters of their own.
    FILE* pipe = popen((std::string(IMAGETOOL_PATH) + " " + args + " 2>&1").c_str(), "r");
    RunResult r{-1, ""};
    if (!pipe) return r;
    char buf[512];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) r.output.append(buf, n);
    // Called after the output has been read to its end; waiting first could block for ever, with
    // the tool stuck on a full pipe.
    const int raw = pclose(pipe);
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return r;
}

// Runs of the tool streamed (--verbose, bands of 16 rows) and with --whole.
struct TwoRuns {
    RunResult streamed, whole;
};

// The streamed run comes first, as the items of a braced list are evaluated in order. The callers
// give each run its own output file, so both results are there to compare afterwards.
TwoRuns RunBoth(const std::string& streamedArgs, const std::string& wholeArgs) {
    return TwoRuns{RunTool(streamedArgs + " --verbose --band-rows 16"), RunTool(wholeArgs + " --verbose --whole")};
}

// Expected at the very start of a --whole run's output. The tests check that and cut it off by its
// length, which leaves the text the streamed run must match.
const char kWholeSaid[] = "imagetool: whole picture: --whole given\n";

// What a streamed run says besides what the whole one says: its path, where
// --verbose names it (after any warning, before the count). False when the
// line is missing from *pOutput, else the line is removed.
bool TakeStreamedLine(std::string* pOutput, bool bColour) {
    // Grey labels take two passes and colours three, so the line also shows that the run took the
    // path expected for its options.
    const std::string line =
        std::string("imagetool: streaming in ") + (bColour ? "three" : "two") + " passes over the bands\n";
    const size_t at = pOutput->find(line);
    if (at == std::string::npos) return false;
    // Removes one occurrence. A line printed twice would stay in the output and fail the
    // comparison that follows.
    pOutput->erase(at, line.size());
    return true;
}

// Every input format into every output format: picture, table, count and
// messages those of --whole, on pictures of many bands.
TEST(StreamBlobsTool, EveryRouteGivesTheFilesOfTheWholePicturesRun) {
    const char* const inputs[] = {"bmp", "ppm", "png", "tif"};
    const char* const outputs[] = {"bmp", "ppm", "png", "tif", "jpg", "tga"};
    const std::string bmp = ScratchFile("in.bmp"), ta = ScratchFile("a.csv"), tb = ScratchFile("b.csv");
    // Many small regions close to each other (more labels than pass three's
    // table of the latest ones holds); the other shapes are the in-process test's.
    CImage image;
    // 131 rows in bands of 16 make nine bands, the last of 3 rows, and the crowded regions cross
    // many of the borders between them.
    MakePicture(Crowd, 173, 131, kBottomUp24, bmp, &image);
    for (const char* from : inputs) {
        const bool bBmp = std::string(from) == "bmp";
        const std::string in = bBmp ? bmp : ScratchFile(std::string("in.") + from);
        if (!bBmp) {
            // The inputs are converted with --whole, so a fault in streamed conversion cannot
            // spoil the files this test starts from.
            ASSERT_EQ(RunTool("convert " + bmp + " " + in + " --whole").status, 0) << from;
        }
        for (const char* to : outputs)
            for (const char* args : {" 128 2", " 128 0 --colour"}) {
                SCOPED_TRACE(std::string(from) + " to " + to + args);
                const bool bColour = std::string(args).find("--colour") != std::string::npos;
                const std::string a = ScratchFile(std::string("a.") + to), b = ScratchFile(std::string("b.") + to);
                // The quality is given for JPEG alone. The text ends in "--table " and each run
                // adds its own file name, so the two tables do not overwrite each other.
                const std::string options =
                    std::string(args) + (std::string(to) == "jpg" ? " --quality 37" : "") + " --table ";
                const TwoRuns r =
                    RunBoth("blobs " + in + " " + a + options + ta, "blobs " + in + " " + b + options + tb);
                ASSERT_EQ(r.streamed.status, 0) << r.streamed.output;
                ASSERT_EQ(r.whole.status, 0) << r.whole.output;
                ASSERT_EQ(r.whole.output.find(kWholeSaid), 0u) << r.whole.output;
                const std::string summary = r.whole.output.substr(std::strlen(kWholeSaid));
                // stoul reads the number in front of "regions". With few regions the two runs
                // could agree without having tested merging or colouring much.
                EXPECT_GT(std::stoul(summary), 10u) << summary;        // many regions, many neighbours
                std::string said = r.streamed.output;
                EXPECT_TRUE(TakeStreamedLine(&said, bColour)) << said;
                EXPECT_EQ(said, summary);
                const std::vector<BYTE> picture = ReadFileBytes(a);
                EXPECT_FALSE(picture.empty());
                EXPECT_TRUE(picture == ReadFileBytes(b));
                EXPECT_EQ(Text(ReadFileBytes(ta)), Text(ReadFileBytes(tb)));
            }
    }
}

// An uncompressed 32-bit TGA, top row first, from r, g, b, a bytes.
std::vector<BYTE> Tga32(UINT w, UINT h, const std::vector<BYTE>& rgba) {
    std::vector<BYTE> t = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, BYTE(w), BYTE(w >> 8), BYTE(h), BYTE(h >> 8), 32, 0x28};
    // TGA keeps a pixel as b, g, r, a. The bound i + 3 leaves out an incomplete pixel at the end
    // instead of reading past it.
    for (size_t i = 0; i + 3 < rgba.size(); i += 4) t.insert(t.end(), {rgba[i + 2], rgba[i + 1], rgba[i], rgba[i + 3]});
    return t;
}

// Alpha flattened onto --background, or dropped with the whole path's warning.
TEST(StreamBlobsTool, AlphaAsTheWholePathTakesIt) {
    const UINT w = 53, h = 41;
    std::vector<BYTE> rgba(size_t(w) * h * 4);
    for (UINT y = 0; y < h; ++y)
        for (UINT x = 0; x < w; ++x) {
            BYTE* p = &rgba[4 * (size_t(y) * w + x)];
            const unsigned v = Dots(x, y, w, h);
            // The three channels differ a little, so swapped channels would change the grey and
            // could move pixels across the level.
            p[0] = BYTE(v), p[1] = BYTE(v ^ 5), p[2] = BYTE(v ^ 3);
            // Pixels where the first sum divides by 3 are opaque, the others take any alpha: (0,
            // 0) gets 255 and (1, 0) gets 13. Flattening then has full, partial and no coverage to
            // deal with.
            p[3] = BYTE((x * 37 + y * 11) % 3 == 0 ? 255 : (x * 13 + y * 7) & 255);
        }
    const std::string tga = ScratchFile("alpha.tga");
    ASSERT_TRUE(WriteFileBytes(tga, Tga32(w, h, rgba)));
    for (const char* options : {"", " --background 250,250,250", " --background 0,0,0"})
        for (const char* colour : {"", " --colour"}) {
            SCOPED_TRACE(std::string(options) + colour);
            const std::string a = ScratchFile("a.png"), b = ScratchFile("b.png");
            const std::string args = std::string(" 128 0") + colour + options;
            const TwoRuns r = RunBoth("blobs " + tga + " " + a + args, "blobs " + tga + " " + b + args);
            ASSERT_EQ(r.streamed.status, 0) << r.streamed.output;
            ASSERT_EQ(r.whole.output.find(kWholeSaid), 0u) << r.whole.output;
            const std::string rest = r.whole.output.substr(std::strlen(kWholeSaid));
            // Holds both ways: the warning must appear when no background is given, and must not
            // when there is one.
            EXPECT_EQ(*options == '\0', rest.find("alpha dropped") != std::string::npos) << rest;
            std::string said = r.streamed.output;
            EXPECT_TRUE(TakeStreamedLine(&said, *colour != '\0')) << said;
            EXPECT_EQ(said, rest);
            EXPECT_TRUE(ReadFileBytes(a) == ReadFileBytes(b));
        }
}

// A decoder's input that ends inside its rows: the whole path's status and
// message, and neither output replaced nor made.
TEST(StreamBlobsTool, TruncatedInputIsTheWholePathsInputError) {
    const std::string bmp = ScratchFile("in.bmp"), csv = ScratchFile("t.csv");
    CImage image;
    MakePicture(Noise, 97, 83, kBottomUp24, bmp, &image);
    for (const char* from : {"ppm", "png", "tif"}) {
        const std::string full = ScratchFile(std::string("full.") + from), cut = ScratchFile(std::string("cut.") + from);
        ASSERT_EQ(RunTool("convert " + bmp + " " + full + " --whole").status, 0) << from;
        std::vector<BYTE> bytes = ReadFileBytes(full);
        // Two thirds leave the start of the file whole, so its format is still recognised, and a
        // large part of its rows missing.
        bytes.resize(bytes.size() * 2 / 3);
        ASSERT_TRUE(WriteFileBytes(cut, bytes));
        for (const char* to : {"bmp", "png"})
            for (const char* colour : {"", " --colour"}) {
                SCOPED_TRACE(std::string(from) + " to " + to + colour);
                // One output exists beforehand and one does not, as a failed run must neither
                // replace the first nor create the second. The existing table is checked in the
                // same way.
                const std::string old = ScratchFile(std::string("old.") + to), fresh = ScratchFile(std::string("new.") + to);
                ASSERT_TRUE(WriteFileBytes(old, {'o', 'l', 'd'}));
                ASSERT_TRUE(WriteFileBytes(csv, {'o', 'l', 'd'}));
                std::remove(fresh.c_str());
                const std::string args = std::string(" 128 0 --table ") + csv + colour;
                const TwoRuns r = RunBoth("blobs " + cut + " " + old + args, "blobs " + cut + " " + fresh + args);
                // A third run streams into the missing file, in bands of 5 rows and without
                // --verbose. Its message must be the same, so neither the band size nor the option
                // may alter the error.
                const RunResult intoNew = RunTool("blobs " + cut + " " + fresh + args + " --band-rows 5");
                EXPECT_EQ(r.streamed.status, 2) << r.streamed.output;
                EXPECT_EQ(intoNew.status, 2) << intoNew.output;
                EXPECT_EQ(r.whole.status, 2) << r.whole.output;
                ASSERT_EQ(r.whole.output.find(kWholeSaid), 0u) << r.whole.output;
                const std::string message = r.whole.output.substr(std::strlen(kWholeSaid));
                EXPECT_EQ(message.find("imagetool: '" + cut + "': "), 0u) << message;
                // TakeStreamedLine is not used here: the verbose run must print the error alone,
                // so the line about streaming may not appear for an input that fails.
                EXPECT_EQ(r.streamed.output, message);
                EXPECT_EQ(intoNew.output, message);
                EXPECT_EQ(Text(ReadFileBytes(old)), "old");
                EXPECT_EQ(Text(ReadFileBytes(csv)), "old");
                EXPECT_FALSE(FileExists(fresh));
            }
    }
}

TEST(StreamBlobsTool, TruncatedBmpIsAnInputErrorAndReplacesNothing) {
    const std::string bmp = ScratchFile("cut.bmp"), out = ScratchFile("cut-out.bmp"), csv = ScratchFile("cut.csv");
    CImage image;
    MakePicture(Noise, 40, 30, kBottomUp24, bmp, &image);
    std::vector<BYTE> bytes = ReadFileBytes(bmp);
    // A row is 40 x 3 = 120 bytes, so the cut takes one row and part of another. The file is
    // bottom-up, so the missing rows are the top of the picture.
    bytes.resize(bytes.size() - 130);
    ASSERT_TRUE(WriteFileBytes(bmp, bytes));
    ASSERT_TRUE(WriteFileBytes(out, {'o', 'l', 'd'}));
    ASSERT_TRUE(WriteFileBytes(csv, {'o', 'l', 'd'}));
    const RunResult r = RunTool("blobs " + bmp + " " + out + " 128 0 --table " + csv);
    EXPECT_EQ(r.status, 2) << r.output;
    // Just the file's name is looked for, which leaves the wording of the message free.
    EXPECT_NE(r.output.find("cut.bmp"), std::string::npos) << r.output;
    EXPECT_EQ(Text(ReadFileBytes(out)), "old");
    EXPECT_EQ(Text(ReadFileBytes(csv)), "old");
}

}  // namespace
