// The example programs, run as a user would: their output files, tables,
// messages and exit statuses.
#include "AnyBmpBuilder.h"
#include "ScratchFile.h"
#include "TestSupport.h"

#include <Image.h>

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Status is the program's exit code, or -1 when the pipe could not be opened or the command did
// not exit normally.
struct RunResult {
    int status;
    std::string output;  // stdout and stderr together
};

// The command goes through the shell, which splits args at blanks, so one string can carry several
// arguments.
RunResult RunProgram(const std::string& program, const std::string& args) {
    const std::string cmd = program + " " + args + " 2>&1";
    RunResult r{-1, ""};
    FILE* pipe = popen(cmd.c_str(), "r");
    if (!pipe) return r;
    char buf[512];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) r.output.append(buf, n);
    // Reading to end of file comes first: closing the pipe earlier could cut off a program that is
    // still writing. pclose then waits for the command and returns its wait status, not its exit
    // code.
    const int raw = pclose(pipe);
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return r;
}

// The temporary stream is destroyed at the end of the statement, which flushes and closes the file
// before a program is started on it.
void WriteFile(const std::string& name, const std::vector<BYTE>& bytes) {
    std::ofstream(name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
}

// Wrong usage must give status 2 and an unreadable input status 1. The whole output is compared,
// so any extra line on either stream fails the case.
TEST(Examples, UsageAndUnreadableInput) {
    const std::string missing = ScratchFile("missing.bmp");
    struct Case {
        const char* program;
        std::string args;
        int status;
        std::string message;
    } cases[] = {
        {FILTER_BMP_PATH, "", 2, "usage: filter_bmp IN.bmp OUT.bmp\n"},
        {LABEL_REGIONS_PATH, "", 2, "usage: label_regions IN.bmp [LEVEL [MINAREA]]\n"},
        {DRAW_TEXT_PATH, "", 2, "usage: draw_text OUT.bmp [TEXT]\n"},
        {FILTER_BMP_PATH, missing + " out.bmp", 1, "filter_bmp: cannot read '" + missing + "' as a BMP\n"},
        {LABEL_REGIONS_PATH, missing, 1, "label_regions: cannot read '" + missing + "' as a BMP\n"},
    };
    for (const Case& c : cases) {
        const RunResult r = RunProgram(c.program, c.args);
        EXPECT_EQ(r.status, c.status) << c.program << " " << c.args;
        EXPECT_EQ(r.output, c.message) << c.program << " " << c.args;
    }
}

// A 32-bit bit-field file, top-down: LoadBMP refuses it, the example reads it.
TEST(Examples, FilterBmpSmoothsABitFieldFile) {
    const int w = 12, h = 9;
    AnyBmpRecipe recipe;
    recipe.width = w;
    recipe.height = -h;
    recipe.bitCount = 32;
    // Compression 3 is BI_BITFIELDS: the masks say which bits of a pixel hold red, green and blue.
    recipe.compression = 3;
    recipe.masks = {0x00FF0000u, 0x0000FF00u, 0x000000FFu};
    std::vector<uint32_t> codes;
    // Each channel steps at its own rate, so swapped channels or shifted pixels show up. Pixel 10
    // has red 370 % 256 = 114, green 110 and blue 50, giving 0x726E32.
    for (int i = 0; i < w * h; ++i) codes.push_back(((i * 37) % 256) << 16 | ((i * 11) % 256) << 8 | (i * 5) % 256);
    recipe.data = PackBmpRows(codes, w, h, 32);
    const std::string in = ScratchFile("in.bmp"), out = ScratchFile("out.bmp");
    WriteFile(in, BuildAnyBmp(recipe));
    // If the strict loader took this file, the test would no longer show that the example reads
    // more than LoadBMP does.
    CImage strict;
    ASSERT_FALSE(strict.LoadBMP(in.c_str()));

    const RunResult r = RunProgram(FILTER_BMP_PATH, in + " " + out);
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output, in + ": 12 x 9, smoothed into " + out + "\n");
    // The expected picture is made in this process by the same load and smooth. Reading the result
    // with LoadBMP also requires the example to write a file the strict loader accepts.
    CImage expected, written;
    ASSERT_TRUE(expected.LoadAnyBMP(in.c_str()));
    expected.Smooth();
    ASSERT_TRUE(written.LoadBMP(out.c_str()));
    ASSERT_EQ(written.GetWidth(), expected.GetWidth());
    ASSERT_EQ(written.GetHeight(), expected.GetHeight());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) EXPECT_EQ(written.GetPixelRGB(x, y), expected.GetPixelRGB(x, y)) << x << "," << y;
}

// Three white squares of 4, 9 and 25 pixels on black; the smallest is
// under the area filter and left out of the table, not out of the count.
TEST(Examples, LabelRegionsPrintsTheKeptRegions) {
    CImage image;
    ASSERT_TRUE(image.Create(12, 12, CImage::s_formatRGB));
    image.Clear(RGBValue::black);
    // Both corners are inclusive: columns 5 to 7 by rows 1 to 3 are 9 pixels centred on (6, 2).
    // Gaps of two or more pixels keep the squares separate regions.
    image.DrawFillRectangle(1, 1, 2, 2, RGBValue::white);
    image.DrawFillRectangle(5, 1, 7, 3, RGBValue::white);
    image.DrawFillRectangle(1, 6, 5, 10, RGBValue::white);
    const std::string in = ScratchFile("squares.bmp");
    ASSERT_TRUE(image.SaveBMP(in.c_str()));

    const RunResult r = RunProgram(LABEL_REGIONS_PATH, in + " 128 5");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output,
              "region  area  centre x  centre y\n"
              "     1     9      6.00      2.00\n"
              "     2    25      3.00      8.00\n"
              "2 regions of 5 pixels or more (3 before the area filter)\n");
    // With a minimum of 20 only the 25-pixel square stays. It is numbered 1, so numbers count kept
    // regions, and the summary line turns singular.
    EXPECT_EQ(RunProgram(LABEL_REGIONS_PATH, in + " 128 20").output,
              "region  area  centre x  centre y\n"
              "     1    25      3.00      8.00\n"
              "1 region of 20 pixels or more (3 before the area filter)\n");
}

// Columns of (x0..x1, y0..y1) that hold colour c.
std::vector<int> ColumnsWith(CImage& image, int x0, int x1, int y0, int y1, RGBValue c) {
    std::vector<int> columns;
    for (int x = x0; x <= x1; ++x)
        for (int y = y0; y <= y1; ++y)
            if (image.GetPixelRGB(x, y) == c) {
                // Leaving the column at its first match lists it once, in ascending order, so
                // front and back are the leftmost and rightmost columns.
                columns.push_back(x);
                break;
            }
    return columns;
}

TEST(Examples, DrawTextWritesItsTextInTheBar) {
    const std::string out = ScratchFile("text.bmp");
    const RunResult r = RunProgram(DRAW_TEXT_PATH, out + " III");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output, "wrote " + out + "\n");
    CImage image;
    ASSERT_TRUE(image.LoadBMP(out.c_str()));
    ASSERT_EQ(image.GetWidth(), 320u);
    ASSERT_EQ(image.GetHeight(), 120u);
    EXPECT_EQ(image.GetPixelRGB(300, 3), RGBValue::navyblue);
    EXPECT_EQ(image.GetPixelRGB(100, 90), RGBValue::white);
    EXPECT_EQ(image.GetPixelRGB(270, 75), RGBValue::gold);
    EXPECT_EQ(image.GetPixelRGB(150, 110), RGBValue::darkgreen);
    // Three glyphs: white ink only in the bar's first three cells.
    const std::vector<int> ink = ColumnsWith(image, 0, 319, 8, 15, RGBValue::white);
    // front and back are undefined on an empty vector, so this check has to stop the test.
    ASSERT_FALSE(ink.empty());
    EXPECT_GE(ink.front(), 8);
    // Cells are 8 pixels wide and start at x = 8, so three glyphs must end before column 32.
    EXPECT_LT(ink.back(), 8 + 3 * 8);
    // The size line in black below the bar: "320 x 120 pixels", 16 cells.
    const std::vector<int> size = ColumnsWith(image, 0, 250, 50, 57, RGBValue::black);
    ASSERT_FALSE(size.empty());
    EXPECT_GE(size.front(), 8);
    // The last ink must fall in the sixteenth cell, columns 128 to 135: a shorter text ends before
    // it and a longer one after it.
    EXPECT_GE(size.back(), 8 + 15 * 8);
    EXPECT_LT(size.back(), 8 + 16 * 8);
}

}  // namespace
