// Runs the real imagetool binary and checks its output files, messages and
// exit statuses.
#include "AnyBmpBuilder.h"
#include "BmpBuilder.h"
#include "ScratchFile.h"
#include "TestSupport.h"

#include <Image.h>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <vector>
#include <string>
#include <utility>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// status is the exit status, or -1 when the pipe could not be opened or the shell did not exit
// normally, so a test that expects 0 to 3 fails in those cases too.
struct RunResult {
    int status;
    std::string output;  // stdout and stderr together
};

// Runs the tool with args (which may end in a redirection of stdout); the
// result holds its stderr and what stdout sends to the pipe.
RunResult RunTool(const std::string& args, const std::string& prefix = "") {
    // stderr joins the pipe before a redirection in args moves stdout.
    const std::string cmd = prefix + std::string(IMAGETOOL_PATH) + " 2>&1 " + args;
    // popen hands the line to the shell, which is why args may hold quotes and redirections and
    // prefix may hold variable assignments or whole commands. The prefix is joined directly to the
    // tool's path, so it must end in a space.
    FILE* pipe = popen(cmd.c_str(), "r");
    RunResult r{-1, ""};
    if (!pipe) return r;
    // The loop reads to the end of the stream before pclose is called. Closing earlier would cut a
    // run with long output short, as its next write would meet a pipe without a reader.
    char buf[512];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) r.output.append(buf, n);
    int raw = pclose(pipe);
    // pclose gives a wait status, not an exit status, so it is unpacked first. A shell may report
    // a child killed by a signal as 128 plus the signal number, which matches none of the statuses
    // the tests expect.
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return r;
}

// A 9 x 7 picture saved as a BMP: a square of grey 125 (x 2..5, y 2..4) on a
// background whose grey stays below 100.
void WriteSample(const char* name, CImage& image) {
    // An ASSERT in a helper returns from the helper and not from the test that called it. The test
    // goes on after a failure here, with the failure recorded.
    ASSERT_TRUE(image.Create(9, 7, CImage::s_formatRGB));
    for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 9; ++x) {
            bool inside = x >= 2 && x <= 5 && y >= 2 && y <= 4;
            // Inside, the colour is (240, 120, 15), whose mean is 375 / 3 = 125. Outside, v is at
            // most 8 * 10 + 6 = 86, giving (86, 43, 169) with a mean of 99.3. As y stays below 10,
            // x * 10 + y also differs from pixel to pixel, so a shifted or mirrored picture would
            // be noticed.
            unsigned v = inside ? 240u : static_cast<unsigned>(x * 10 + y);
            image.SetPixelRGB(x, y, RGBValue(v, v / 2, 255 - v));
        }
    ASSERT_TRUE(image.SaveBMP(name));
}

// The sizes are compared first, because the loops take their limits from a and would otherwise
// read outside a smaller b. The first pixel that differs ends the comparison, so a wrong picture
// gives one message and not thousands.
void ExpectSamePixels(CImage& a, CImage& b) {
    ASSERT_EQ(a.GetWidth(), b.GetWidth());
    ASSERT_EQ(a.GetHeight(), b.GetHeight());
    for (UINT y = 0; y < a.GetHeight(); ++y)
        for (UINT x = 0; x < a.GetWidth(); ++x)
            ASSERT_TRUE(a.GetPixelRGB(x, y) == b.GetPixelRGB(x, y)) << "at " << x << "," << y;
}

TEST(Imagetool, HelpListsOperationsAndSucceeds) {
    RunResult r = RunTool("--help");
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.output.find("usage: imagetool"), std::string::npos);
    EXPECT_NE(r.output.find("prewitt"), std::string::npos);
    EXPECT_NE(r.output.find("blobs LEVEL MINAREA"), std::string::npos);
    // Looks for fragments instead of comparing the full text: the help can be reworded freely as
    // long as each of these options, formats and variables is still mentioned.
    for (const char* word : {"convert", "PNG", "JPEG", "GIF", "TGA", "PNM", "PSD", "RLE8", ".jpeg", "--table",
                             "--colour", "--quality", "Exit status", "3  OUTPUT", "--threads N", "0 (all cores",
                             "--background R,G,B", "IMAGELIB_THREADS=N", "IMAGELIB_SIMD=NAME", "avx512",
                             "--max-pixels N", "P1-P6", "TIFF", ".ppm or .pnm", ".tif or .tiff", "Radiance HDR"})
        EXPECT_NE(r.output.find(word), std::string::npos) << word;
}

TEST(Imagetool, VersionIsTheLibrarysAndSucceeds) {
    RunResult r = RunTool("--version");
    EXPECT_EQ(r.status, 0);
    // Builds the version from its three numbers and compares it with the string macro, so that a
    // release that raises one and forgets the other fails here.
    const std::string version = std::to_string(IMAGELIB_VERSION_MAJOR) + "." + std::to_string(IMAGELIB_VERSION_MINOR) +
                                "." + std::to_string(IMAGELIB_VERSION_PATCH);
    EXPECT_EQ(version, IMAGELIB_VERSION_STRING);
    // The same environment as this process: the same SIMD target.
    const std::string line = "imagetool " + version + " (simd: " + CImage::GetSimdTarget() + ")\n";
    EXPECT_EQ(r.output, line);
    // Operation and files are not needed, nor looked at.
    r = RunTool("nosuchop in.bmp out.bmp --version");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output, line);
}

TEST(Imagetool, VersionNamesTheSimdTargetIMAGELIB_SIMDAsksFor) {
    // The assignment before the command reaches the tool's environment alone, so the test process
    // keeps its own SIMD choice and the other tests are not affected.
    RunResult r = RunTool("--version", "IMAGELIB_SIMD=scalar ");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output, std::string("imagetool ") + IMAGELIB_VERSION_STRING + " (simd: scalar)\n");
    // An unknown name: one warning, then the normal choice.
    const std::string normal = RunTool("--version", "env -u IMAGELIB_SIMD ").output;
    // The comparison joins the warning to the output of a run without the variable. The test
    // therefore holds on any machine, whichever target is the normal choice there, and a second
    // copy of the warning would fail it.
    r = RunTool("--version", "IMAGELIB_SIMD=fastest ");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output, "imagelib: IMAGELIB_SIMD=fastest names no target (scalar, sse4, avx2, avx512, neon, sve, "
                        "wasm); ignored\n" + normal);
}

TEST(Imagetool, FilterMatchesTheLibraryInProcess) {
    CImage expected;
    WriteSample("tool_in.bmp", expected);
    // Removes what an earlier run may have left. Without this, a tool that exited with 0 and wrote
    // nothing could pass on the old file.
    std::remove("tool_out.bmp");
    RunResult r = RunTool("smooth tool_in.bmp tool_out.bmp");
    ASSERT_EQ(r.status, 0) << r.output;
    CImage out;
    ASSERT_TRUE(out.LoadBMP("tool_out.bmp"));
    // The filter is applied here, after the tool has read the file, so both start from the same
    // unfiltered picture: the tool from the BMP, the library from memory.
    expected.Smooth();
    ExpectSamePixels(out, expected);
}

TEST(Imagetool, ThresholdWritesTwoLevels) {
    CImage sample;
    WriteSample("tool_in2.bmp", sample);
    RunResult r = RunTool("threshold tool_in2.bmp tool_thr.bmp 100");
    ASSERT_EQ(r.status, 0) << r.output;
    CImage out;
    ASSERT_TRUE(out.LoadBMP("tool_thr.bmp"));
    for (UINT y = 0; y < out.GetHeight(); ++y)
        for (UINT x = 0; x < out.GetWidth(); ++x) {
            // The expected level comes from the library's own grey value of the sample, not from a
            // formula repeated here. A grey equal to the level counts as white: 99 gives black,
            // 100 gives white.
            BWValue grey = sample.GetPixelBW(x, y);
            RGBValue want = grey < 100 ? RGBValue::black : RGBValue::white;
            ASSERT_TRUE(out.GetPixelRGB(x, y) == want) << x << "," << y;
        }
}

TEST(Imagetool, BlobsReportsRegionCount) {
    CImage sample;
    WriteSample("tool_in3.bmp", sample);
    RunResult r = RunTool("blobs tool_in3.bmp tool_blobs.bmp 110 1");
    ASSERT_EQ(r.status, 0) << r.output;
    // Level 110 lies between the background, below 100, and the square's 125, so the 4 x 3 square
    // is the one region, and its 12 pixels pass the minimum area of 1. The exact text also fixes
    // the singular "region".
    EXPECT_EQ(r.output, "1 region\n");
    CImage out;
    ASSERT_TRUE(out.LoadBMP("tool_blobs.bmp"));
    EXPECT_TRUE(out.GetPixelRGB(3, 3) == RGBValue::white);
    EXPECT_TRUE(out.GetPixelRGB(0, 0) == RGBValue::black);
}

// One command line and what must come of it. args and message may hold names in braces, which the
// test replaces by its own files; message needs to appear somewhere in the output, not to be all
// of it.
struct BadCall {
    const char* args;
    int status;
    const char* message;
};

class ImagetoolErrors : public ::testing::TestWithParam<BadCall> {};

// A case's test name from its arguments: "smooth {ok} out.bmp extra" gives
// "smooth_ok_out_bmp_extra"; no arguments gives "NoArguments".
std::string CaseName(const BadCall& call)
{
    std::string name;
    // Remembers that characters were skipped since the last one kept. The underscore is written
    // when the next letter or digit arrives, so a run of punctuation gives one underscore and a
    // trailing run gives none. Names must be unique, and "-1" and "1" both end in "1", so two
    // cases must differ by more than punctuation.
    bool bGap = false;
    for (const char* p = call.args; *p != '\0'; ++p) {
        // isalnum is undefined for negative values, which a plain char may hold, hence the
        // conversion first.
        const unsigned char c = static_cast<unsigned char>(*p);
        if (std::isalnum(c)) {
            if (bGap && !name.empty())
                name += '_';
            name += static_cast<char>(c);
            bGap = false;
        } else {
            bGap = true;
        }
    }
    return name.empty() ? "NoArguments" : name;
}

// Replaces every "{tok}" in text by value.
std::string Substitute(std::string text, const std::string& tok, const std::string& value) {
    // The search starts again from the beginning after each replacement, so value must not contain
    // tok: the loop would then find it again without end.
    for (size_t at; (at = text.find(tok)) != std::string::npos;) text.replace(at, tok.size(), value);
    return text;
}

TEST_P(ImagetoolErrors, ExitStatusAndMessage) {
    // CTest runs the cases side by side in one folder: each has its own files.
    const std::string id = std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
                           std::to_string(getpid());
    // The names of one case's files. Cases in different processes differ in the process id; cases
    // that share a process use the same names one after the other, which is why the files are
    // removed at the end.
    const std::string ok = "tool_ok_" + id + ".bmp", garbage = "tool_garbage_" + id + ".bmp";
    const std::string fifo = "tool_fifo_" + id, truncated = "tool_truncated_" + id + ".bmp";
    const std::string compression4 = "tool_compression4_" + id + ".bmp", asciiPnm = "tool_ascii_" + id + ".ppm";
    {
        CImage sample;
        WriteSample(ok.c_str(), sample);
        // The stream is a temporary that is closed at the end of the statement, so the file is
        // complete before the tool opens it. The next line does the same with an ASCII picture
        // whose last sample, 300, is above its own maximum of 255.
        std::ofstream(garbage) << "this is not a bitmap";
        std::ofstream(asciiPnm) << "P3\n1 1\n255\n1 2 300\n";
        std::vector<BYTE> bytes = ReadFileBytes(ok);
        // A row of 9 pixels takes 27 bytes, padded to 28, so 20 bytes less leaves the headers
        // whole and the last stored row incomplete.
        std::vector<BYTE> cut(bytes.begin(), bytes.end() - 20);
        ASSERT_TRUE(WriteFileBytes(truncated, cut));
        bytes[30] = 4;      // biCompression
        ASSERT_TRUE(WriteFileBytes(compression4, bytes));
        // The FIFO has no writer, so a plain open for reading would block. mkfifo also fails if
        // the name exists, which makes the removal at the end necessary for the next case in this
        // process.
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    }
    const BadCall& c = GetParam();
    std::string args = c.args;
    for (const auto& sub : {std::make_pair("{ok}", ok), std::make_pair("{garbage}", garbage),
                            std::make_pair("{fifo}", fifo), std::make_pair("{truncated}", truncated),
                            std::make_pair("{compression4}", compression4), std::make_pair("{ascii_pnm}", asciiPnm)})
        args = Substitute(args, sub.first, sub.second);
    // A FIFO input must not make the tool wait for a writer.
    RunResult r = RunTool(args, "timeout 20 ");
    // timeout ends a run after 20 seconds with status 124, so a tool that hangs fails this check
    // instead of stopping the suite. From here on the checks are EXPECT, not ASSERT, so that a
    // failure still reaches the removal of the files.
    EXPECT_EQ(r.status, c.status) << r.output;
    std::string message = c.message;
    // The file names differ from run to run, so a message that quotes one holds the same token as
    // its arguments. Just these two tokens occur in messages; a new case that quotes another file
    // needs it added here.
    message = Substitute(Substitute(message, "{garbage}", garbage), "{ascii_pnm}", asciiPnm);
    EXPECT_NE(r.output.find(message), std::string::npos) << r.output;
    for (const std::string& f : {ok, garbage, fifo, truncated, compression4, asciiPnm}) std::remove(f.c_str());
}

// The status tells whose fault it was: 1 for the command line, 2 for the input, 3 for an output,
// standard output included. In the cases sent to /dev/full the message is still captured, because
// RunTool joins stderr to the pipe before the redirection. The quotes in ' 7' keep the space in
// the argument, so that a number with a leading space is tested.
INSTANTIATE_TEST_SUITE_P(
    Cases, ImagetoolErrors,
    ::testing::Values(
        BadCall{"", 1, "expected OPERATION INPUT OUTPUT"},
        BadCall{"blur {ok} out.bmp", 1, "unknown operation 'blur'"},
        BadCall{"threshold {ok} out.bmp 300", 1, "one LEVEL from 0 to 255"},
        BadCall{"smooth {ok} out.bmp extra", 1, "takes no arguments"},
        BadCall{"smooth no_such_file.bmp out.bmp", 2, "'no_such_file.bmp': cannot open: No such file or directory"},
        BadCall{"smooth {garbage} out.bmp", 2, "'{garbage}': not an image file"},
        BadCall{"smooth {ok} /nonexistent-dir/out.bmp", 3,
                "cannot write '/nonexistent-dir/out.bmp': No such file or directory"},
        BadCall{"smooth {ok} /nonexistent-dir/out.png", 3,
                "cannot write '/nonexistent-dir/out.png': No such file or directory"},
        BadCall{"smooth . out.bmp", 2, "'.': is a folder"},
        BadCall{"smooth {fifo} out.bmp", 2, "not a regular file"},
        BadCall{"smooth {truncated} out.bmp", 2, "truncated"},
        BadCall{"smooth {compression4} out.bmp", 2, "unsupported BMP compression 4"},
        BadCall{"smooth {ascii_pnm} out.bmp", 2, "'{ascii_pnm}': damaged image data (PNM sample above maxval 255)"},
        BadCall{"threshold {ok} out.bmp ' 7'", 1, "one LEVEL from 0 to 255"},
        BadCall{"threshold {ok} out.bmp +12", 1, "one LEVEL from 0 to 255"},
        BadCall{"threshold {ok} out.bmp 0x1", 1, "one LEVEL from 0 to 255"},
        BadCall{"blobs {ok} out.bmp 100 -1", 1, "MINAREA (0 or more)"},
        BadCall{"convert {ok} out.gif", 1, "cannot tell the format of 'out.gif'"},
        BadCall{"convert {ok} out.png --quality 50", 1, "'--quality' is for .jpg"},
        BadCall{"convert {ok} out.jpg --quality 101", 1, "'--quality' takes a number from 1 to 100"},
        BadCall{"smooth {ok} out.bmp --colour", 1, "go with 'blobs'"},
        BadCall{"convert {ok} out.bmp --frobnicate", 1, "unknown option '--frobnicate'"},
        BadCall{"blobs {ok} out.bmp 100 1 >/dev/full", 3, "cannot write standard output"},
        BadCall{"--help >/dev/full", 3, "cannot write standard output: No space left on device"},
        BadCall{"smooth {ok} out.bmp --threads 257", 1, "'--threads' takes a number from 0 (all cores) to 256"},
        BadCall{"smooth {ok} out.bmp --threads -1", 1, "'--threads' takes a number from 0 (all cores) to 256"},
        BadCall{"smooth {ok} out.bmp --threads", 1, "'--threads' needs a value"},
        BadCall{"convert {ok} out.bmp --background 1,2", 1, "'--background' takes R,G,B: three numbers from 0 to 255"},
        BadCall{"convert {ok} out.bmp --background 1,2,256", 1, "'--background' takes R,G,B"}),
    [](const ::testing::TestParamInfo<BadCall>& info) { return CaseName(info.param); });

// ---------------------------------------------------------------------------
// Formats
// ---------------------------------------------------------------------------

bool HaveConvert() { return std::system("convert -version > /dev/null 2>&1") == 0; }

// True for exit status 0 alone. The redirection is added at the end and so covers a single
// command; in a list joined by semicolons it would silence just the last one.
bool Shell(const std::string& command) { return std::system((command + " > /dev/null 2>&1").c_str()) == 0; }

// convert's decoding of the first picture in the file: r, g, b, top row first.
std::vector<BYTE> ConvertDecodes(const std::string& file) {
    const std::string rgb = file + ".rgb";
    // The suffix [0] picks the first picture of a file that may hold several, and the quotes keep
    // the shell from taking it as a pattern. With -alpha off the stored colours come out without
    // being blended. If convert fails, the empty result does not pass ExpectPixels, whose first
    // check is the size.
    if (!Shell("convert '" + file + "[0]' -alpha off -depth 8 rgb:" + rgb)) return {};
    return ReadFileBytes(rgb);
}

// Compares image with a decoding of the same size, up to tolerance per component.
void ExpectPixels(CImage& image, const std::vector<BYTE>& rgb, int tolerance) {
    const UINT w = image.GetWidth(), h = image.GetHeight();
    // Guards the indexing below: a decoding of another size, or an empty one from a failed
    // command, stops here.
    ASSERT_EQ(rgb.size(), size_t(3) * w * h);
    for (UINT y = 0; y < h; ++y)
        for (UINT x = 0; x < w; ++x) {
            // rgb is packed, without padding between rows: pixel (x, y) starts at 3 * (y * w + x),
            // so in a picture 32 wide, pixel (1, 2) starts at byte 195.
            const BYTE* p = &rgb[3 * (size_t(y) * w + x)];
            const RGBValue c = image.GetPixelRGB(x, y);
            ASSERT_LE(std::abs(int(c.r) - p[0]), tolerance) << x << "," << y;
            ASSERT_LE(std::abs(int(c.g) - p[1]), tolerance) << x << "," << y;
            ASSERT_LE(std::abs(int(c.b) - p[2]), tolerance) << x << "," << y;
        }
}

// A smooth 32 x 24 picture (lossy formats keep it close).
void WriteGradient(const std::string& name, CImage& image) {
    // The size keeps each component within a byte without wrapping: x * 8 reaches 248, y * 10
    // reaches 230, and 128 + (x - y) * 2 runs from 82 to 190. A wrap would put a sharp edge into
    // the picture, which lossy formats blur.
    ASSERT_TRUE(image.Create(32, 24, CImage::s_formatRGB));
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 32; ++x) image.SetPixelRGB(x, y, RGBValue(x * 8, y * 10, 128 + (x - y) * 2));
    ASSERT_TRUE(image.SaveBMP(name.c_str()));
}

TEST(ImagetoolFormats, PngInAndOutGiveTheBmpRoutesPixels) {
    if (!HaveConvert()) GTEST_SKIP() << "ImageMagick's convert is not installed";
    const std::string bmp = ScratchFile("in.bmp"), png = ScratchFile("in.png");
    CImage sample;
    WriteSample(bmp.c_str(), sample);
    ASSERT_TRUE(Shell("convert " + bmp + " PNG24:" + png));
    // No change, two filters that look at neighbouring pixels, and an operation with an argument
    // of its own, which extra supplies.
    for (const char* op : {"convert", "smooth", "sobel", "threshold"}) {
        SCOPED_TRACE(op);
        const std::string extra = std::string(op) == "threshold" ? " 100" : "";
        const std::string outBmp = ScratchFile(std::string(op) + ".bmp"), outPng = ScratchFile(std::string(op) + ".png");
        ASSERT_EQ(RunTool(std::string(op) + " " + bmp + " " + outBmp + extra).status, 0);
        const RunResult r = RunTool(std::string(op) + " " + png + " " + outPng + extra);
        ASSERT_EQ(r.status, 0) << r.output;
        CImage viaBmp;
        ASSERT_TRUE(viaBmp.LoadBMP(outBmp.c_str()));
        // The PNG is decoded by convert and not by the tool, so that an error made alike in the
        // tool's PNG reader and writer cannot cancel out. Both formats are lossless, hence the
        // tolerance of 0.
        ExpectPixels(viaBmp, ConvertDecodes(outPng), 0);
    }
}

TEST(ImagetoolFormats, JpegAndTgaInAndOut) {
    if (!HaveConvert()) GTEST_SKIP() << "ImageMagick's convert is not installed";
    const std::string bmp = ScratchFile("in.bmp"), jpg = ScratchFile("in.jpg");
    CImage picture;
    WriteGradient(bmp, picture);
    ASSERT_TRUE(Shell("convert " + bmp + " -quality 95 " + jpg));

    // JPEG in: decoders may differ by a unit or two in their inverse transforms.
    const std::string fromJpeg = ScratchFile("from_jpeg.bmp");
    RunResult r = RunTool("convert " + jpg + " " + fromJpeg);
    ASSERT_EQ(r.status, 0) << r.output;
    CImage decoded;
    ASSERT_TRUE(decoded.LoadBMP(fromJpeg.c_str()));
    ExpectPixels(decoded, ConvertDecodes(jpg), 3);

    // JPEG out at two qualities: both close to the picture, the lower one smaller.
    const std::string high = ScratchFile("high.jpeg"), low = ScratchFile("low.JPG");
    // The two names also cover the longer extension and one in capitals, which must both select
    // the JPEG writer.
    ASSERT_EQ(RunTool("convert " + bmp + " " + high + " --quality 95").status, 0);
    ASSERT_EQ(RunTool("convert " + bmp + " " + low + " --quality 10").status, 0);
    ExpectPixels(picture, ConvertDecodes(high), 12);
    EXPECT_LT(ReadFileBytes(low).size(), ReadFileBytes(high).size());

    // TGA out and in again: exact. (convert 6.9 reads TGA rows upside down;
    // Pillow checks the file.)
    const std::string tga = ScratchFile("out.tga"), back = ScratchFile("back.bmp");
    ASSERT_EQ(RunTool("convert " + bmp + " " + tga).status, 0);
    const std::string pillowRgb = tga + ".rgb";
    // Pillow is needed for this one check. Without it the test still goes on to the round trip
    // through the tool below, instead of being skipped as a whole.
    if (Shell("/usr/bin/python3 -c 'import PIL.Image'")) {
        ASSERT_TRUE(Shell("/usr/bin/python3 -c 'import sys; from PIL import Image; open(sys.argv[2], \"wb\").write("
                          "Image.open(sys.argv[1]).convert(\"RGB\").tobytes())' " + tga + " " + pillowRgb));
        ExpectPixels(picture, ReadFileBytes(pillowRgb), 0);
    }
    ASSERT_EQ(RunTool("convert " + tga + " " + back).status, 0);
    CImage again;
    ASSERT_TRUE(again.LoadBMP(back.c_str()));
    // The reference is convert's decoding of the BMP that started the route, so this covers the
    // TGA writer, the TGA reader and the BMP writer in one comparison.
    ExpectPixels(again, ConvertDecodes(bmp), 0);
}

// Files other programs write, read exactly as the writer's own decoding.
struct ForeignCase {
    // The test fills in {in} and {out}. The command also decides who gives the reference pixels:
    // Pillow if it calls python3, convert otherwise.
    const char* name;
    const char* command;    // {in}: our BMP, {out}: the file to read
    const char* extension;
};

class ImagetoolForeign : public testing::TestWithParam<ForeignCase> {};

TEST_P(ImagetoolForeign, ReadAsTheirWriterDecodesThem) {
    const ForeignCase& c = GetParam();
    if (!HaveConvert()) GTEST_SKIP() << "ImageMagick's convert is not installed";
    // Found from the command's text, so a new Pillow case must call python3. The answer is used
    // twice: to skip the case where Pillow is missing, and to choose the decoder further down.
    const bool bPillow = std::string(c.command).find("python3") != std::string::npos;
    if (bPillow && !Shell("/usr/bin/python3 -c 'import PIL.Image'")) GTEST_SKIP() << "Pillow is not installed";
    const std::string in = ScratchFile("in.bmp"), file = ScratchFile(std::string("file.") + c.extension);
    const std::string out = ScratchFile("out.bmp");
    CImage picture;
    WriteGradient(in, picture);
    // A command that fails ends the case here, before the tool is blamed for a missing input; the
    // printed command still has its tokens, which identifies the case.
    ASSERT_TRUE(Shell(Substitute(Substitute(c.command, "{in}", in), "{out}", file))) << c.command;
    const RunResult r = RunTool("convert " + file + " " + out);
    ASSERT_EQ(r.status, 0) << r.output;
    CImage read;
    ASSERT_TRUE(read.LoadBMP(out.c_str()));
    std::vector<BYTE> expected;
    if (bPillow) {
        const std::string rgb = file + ".rgb";
        ASSERT_TRUE(Shell("/usr/bin/python3 -c 'import sys; from PIL import Image; open(sys.argv[2], \"wb\").write("
                          "Image.open(sys.argv[1]).convert(\"RGB\").tobytes())' " + file + " " + rgb));
        expected = ReadFileBytes(rgb);
    } else {
        expected = ConvertDecodes(file);
    }
    // Compared without tolerance, against a decoding of the file and not against the gradient:
    // writing with 30 colours or in grey changes the picture, but both readers must see the same
    // changed one. A lossy format would not suit this suite, since decoders may differ by small
    // amounts.
    ExpectPixels(read, expected, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Writers, ImagetoolForeign,
    testing::Values(ForeignCase{"Gif", "convert {in} {out}", "gif"},
                    ForeignCase{"PalettePng", "convert {in} -colors 30 PNG8:{out}", "png"},
                    ForeignCase{"Ppm", "convert {in} {out}", "ppm"},
                    ForeignCase{"Psd", "convert {in} {out}", "psd"},
                    // 16 bits a sample: the top 8 of each (the picture's own, doubled).
                    ForeignCase{"Png16BitRgba", "convert {in} -alpha on -depth 16 PNG64:{out}", "png"},
                    ForeignCase{"Psd16BitRaw", "convert {in} -depth 16 -compress none {out}", "psd"},
                    ForeignCase{"PgmAscii", "convert {in} -colorspace gray -compress none {out}", "pgm"},
                    ForeignCase{"PillowTga",
                                "/usr/bin/python3 -c 'import sys; from PIL import Image; "
                                "Image.open(sys.argv[1]).save(sys.argv[2])' {in} {out}",
                                "tga"},
                    ForeignCase{"PillowPalettePng",
                                "/usr/bin/python3 -c 'import sys; from PIL import Image; "
                                "Image.open(sys.argv[1]).quantize(50).save(sys.argv[2])' {in} {out}",
                                "png"}),
    [](const testing::TestParamInfo<ForeignCase>& info) { return info.param.name; });

TEST(ImagetoolFormats, Rle8FromConvertGivesConvertsPixels) {
    if (!HaveConvert()) GTEST_SKIP() << "ImageMagick's convert is not installed";
    const std::string src = ScratchFile("src.bmp"), rle = ScratchFile("rle.bmp"), out = ScratchFile("out.png");
    CImage sample;
    WriteGradient(src, sample);
    ASSERT_TRUE(Shell("convert " + src + " -colors 40 -type palette BMP3:" + rle));
    const std::vector<BYTE> file = ReadFileBytes(rle);
    ASSERT_GE(file.size(), 54u);
    // Byte 30 is the low byte of the compression field, and 1 means RLE8. The check keeps the test
    // honest: had convert written plain rows, the comparison below would pass without the
    // run-length decoder being used. The 54 bytes asked for above are the file header's 14 and the
    // info header's 40.
    ASSERT_EQ(file[30], 1) << "convert did not run-length encode";
    const RunResult r = RunTool("convert " + rle + " " + out);
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(ConvertDecodes(out), ConvertDecodes(rle));
}

// Files whose first bytes name a format the tool refuses, or which its
// decoder refuses, whatever their name says: status 2 at once (a 51-byte
// Radiance HDR named .png once hung the tool), with the reason from the
// decoder of the format the signature names.
struct Refused {
    // bytes is a std::string and not a char pointer because several of the files contain zero
    // bytes, at which a C string would end.
    const char* name;
    std::string bytes;
    const char* message;
};

std::string Pad(std::string s, size_t n) {
    // The result has exactly n bytes: a shorter s is filled with zeros, and a longer one is cut,
    // as happens to the 53 characters of the Radiance header, of which 51 remain.
    s.resize(n, '\0');
    return s;
}

// A literal's bytes, zeros included.
template <size_t N>
std::string Literal(const char (&s)[N]) {
    // N counts the literal's closing zero, which is left out. The explicit length matters, since
    // building the string from the pointer would stop at the first zero byte inside.
    return std::string(s, N - 1);
}

class ImagetoolRefused : public testing::TestWithParam<Refused> {};

TEST_P(ImagetoolRefused, StatusTwoWithTheReason) {
    const Refused& c = GetParam();
    const std::string in = ScratchFile("in.png"), out = ScratchFile("out.bmp");
    // Whatever the bytes are, the file is named .png, so a reader that trusted the extension would
    // give the PNG decoder's message and not the one expected.
    ASSERT_TRUE(WriteFileBytes(in, std::vector<BYTE>(c.bytes.begin(), c.bytes.end())));
    const RunResult r = RunTool("convert " + in + " " + out, "timeout 20 ");
    EXPECT_EQ(r.status, 2) << r.output;
    // The whole output is compared: one line with the file and the reason, and nothing from
    // another decoder tried before or after.
    EXPECT_EQ(r.output, "imagetool: '" + in + "': " + c.message + "\n");
    EXPECT_FALSE(FileExists(out));
}

// The header-only and cut files announce more pixels than they hold, and must be refused for what
// is missing: "P5 4000 4000 65535" promises 4000 * 4000 * 2 = 32000000 bytes and brings none. In
// the last case the sample \x65 is 101, one above the stated maximum of 100.
INSTANTIATE_TEST_SUITE_P(
    Files, ImagetoolRefused,
    testing::Values(
        Refused{"RadianceHdr", Pad("#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 16384 +X 16384\n", 51),
                "Radiance HDR images are not read"},
        Refused{"SoftimagePic", Pad(Pad("\x53\x80\xF6\x34", 88) + "PICT", 104), "Softimage PIC images are not read"},
        Refused{"WebP", Pad(Literal("RIFF\x20\0\0\0WEBPVP8 "), 40), "WebP images are not read"},
        Refused{"Pam", "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 3\nMAXVAL 255\nENDHDR\nabc", "PAM images (P7) are not read"},
        Refused{"PsdIndexed", Pad(Literal("8BPS\0\1\0\0\0\0\0\0\0\1\0\0\0\4\0\0\0\4\0\x08\0\2"), 60),
                "unsupported PSD colour mode 2 (RGB, 3, is read)"},
        Refused{"PsdHeaderOnly", Pad(Literal("8BPS\0\1\0\0\0\0\0\0\0\3\0\0\x40\0\0\0\x40\0\0\x08\0\3"), 40),
                "truncated"},
        Refused{"TgaCut", Pad(Literal("\0\0\2"), 12) + Literal("\x10\0\x10\0\x18\x20") + std::string(100, 'x'),
                "truncated"},
        Refused{"Ppm16BitHeaderOnly", "P5\n4000 4000\n65535\n", "truncated"},
        Refused{"PpmAboveMaxval", Literal("P6 1 1 100\n\x65\0\0"), "damaged image data (PNM sample above maxval 100)"}),
    [](const testing::TestParamInfo<Refused>& info) { return info.param.name; });

// --max-pixels N: run-length TGA (whose pixels can outnumber its bytes)
// above N pixels is refused before decoding; 0 lifts the limit.
TEST(ImagetoolFormats, MaxPixelsRefusesLargerCompressedPictures) {
    if (!Shell("/usr/bin/python3 -c 'import PIL.Image'")) GTEST_SKIP() << "Pillow is not installed";
    const std::string bmp = ScratchFile("in.bmp"), tga = ScratchFile("in.tga"), out = ScratchFile("out.bmp");
    CImage picture;
    WriteGradient(bmp, picture);    // 32 x 24: 768 pixels
    ASSERT_TRUE(Shell("/usr/bin/python3 -c 'import sys; from PIL import Image; "
                      "Image.open(sys.argv[1]).save(sys.argv[2], compression=\"tga_rle\")' " + bmp + " " + tga));
    // Byte 2 of a TGA header is the image type, and 10 is run-length encoded colour. The limit is
    // for compressed pictures, so the cases below would prove nothing if Pillow had written plain
    // pixels.
    ASSERT_EQ(ReadFileBytes(tga).at(2), 10) << "not run-length encoded";
    struct Case {
        // With 768 pixels in the picture, 767 is the first limit that refuses and 768 the last
        // that accepts, which fixes that the limit itself is allowed. The empty option runs with
        // the default limit.
        const char* option;
        int status;
    } cases[] = {{"--max-pixels 767", 2}, {"--max-pixels 768", 0}, {"--max-pixels 0", 0}, {"", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.option);
        // The same output name serves each case, so the file of the case before is removed;
        // otherwise a run that wrote nothing could be checked against an old, correct picture.
        std::remove(out.c_str());
        const RunResult r = RunTool("convert " + tga + " " + out + " " + c.option);
        EXPECT_EQ(r.status, c.status) << r.output;
        if (c.status == 2) {
            // The limit is written out as 767 because that is the one case with status 2. Another
            // refusing case would need its own number in the message.
            EXPECT_EQ(r.output, "imagetool: '" + tga +
                                    "': image too large (32 x 24; the limit is 767 pixels, see --max-pixels)\n");
        } else {
            CImage read;
            ASSERT_TRUE(read.LoadBMP(out.c_str()));
            ExpectSamePixels(read, picture);
        }
    }
    // A missing value, a negative one, an exponent and an empty string: the two quotes reach the
    // tool as an argument of no characters. These are errors of the command line, so the status is
    // 1, not the 2 of a picture above the limit.
    for (const char* bad : {"--max-pixels", "--max-pixels -1", "--max-pixels 1e6", "--max-pixels ''"}) {
        const RunResult r = RunTool("convert " + tga + " " + out + " " + bad);
        EXPECT_EQ(r.status, 1) << bad;
    }
}

// A picture the output format cannot hold is refused with status 3 before
// any conversion, and nothing is written.
TEST(ImagetoolFormats, OutputsTooLargeForTheFormatAreRefusedFirst) {
    const std::string bmp = ScratchFile("wide.bmp");
    CImage wide;
    // 70000 is above the limit of both formats, 65535 for TGA and 65500 for JPEG, while a single
    // row keeps the picture small: 210000 bytes of pixels.
    ASSERT_TRUE(wide.Create(70000, 1, CImage::s_formatRGB));
    wide.Clear(RGBValue::white);
    ASSERT_TRUE(wide.SaveBMP(bmp.c_str()));
    struct Case {
        const char* extension;
        const char* why;
    } cases[] = {{"tga", "a TGA file holds 1 to 65535 pixels a side, not 70000 x 1"},
                 {"jpg", "too large for a JPEG file (70000 x 1; at most 65500 x 65500)"}};
    for (const Case& c : cases) {
        const std::string out = ScratchFile(std::string("out.") + c.extension);
        const RunResult r = RunTool("convert " + bmp + " " + out);
        EXPECT_EQ(r.status, 3) << r.output;
        EXPECT_EQ(r.output, "imagetool: cannot write '" + out + "': " + c.why + "\n");
        // Nothing may be left under the output name, not even an empty file, so the size has to be
        // checked before the file is created.
        EXPECT_FALSE(FileExists(out));
    }
}

// .ppm and .pnm outputs: binary P6 of the picture's bytes.
TEST(ImagetoolFormats, PnmOutReadsBackExactly) {
    if (!HaveConvert()) GTEST_SKIP() << "ImageMagick's convert is not installed";
    const std::string bmp = ScratchFile("in.bmp");
    CImage picture;
    WriteGradient(bmp, picture);
    for (const char* name : {"out.ppm", "out.PNM"}) {
        const std::string out = ScratchFile(name), back = ScratchFile(std::string(name) + ".bmp");
        ASSERT_EQ(RunTool("convert " + bmp + " " + out).status, 0);
        const std::vector<BYTE> file = ReadFileBytes(out);
        const std::string header = "P6\n32 24\n255\n";
        ASSERT_GE(file.size(), header.size());
        EXPECT_EQ(std::string(file.begin(), file.begin() + header.size()), header);
        // The header has 13 bytes and the pixels 32 * 24 * 3 = 2304, so the file has 2317: no
        // padding after the rows and nothing behind them.
        EXPECT_EQ(file.size(), header.size() + 32 * 24 * 3);
        // First convert reads the file, then the tool itself. The first shows that other programs
        // understand it, the second that the tool's reader and writer agree.
        ExpectPixels(picture, ConvertDecodes(out), 0);
        ASSERT_EQ(RunTool("convert " + out + " " + back).status, 0);
        CImage again;
        ASSERT_TRUE(again.LoadBMP(back.c_str()));
        ExpectSamePixels(again, picture);
    }
}

// ---------------------------------------------------------------------------
// Regions
// ---------------------------------------------------------------------------

struct Box {
    int x0, y0, x1, y1;     // inclusive
};

// White boxes on black, saved as a BMP.
void WriteBoxes(const std::string& name, UINT w, UINT h, const std::vector<Box>& boxes, CImage& image) {
    // The boxes are drawn one after the other with both corners included, so {1, 1, 4, 3} is 4
    // wide and 3 high. Boxes that touched would become one region, so callers keep at least one
    // black pixel between them.
    ASSERT_TRUE(image.Create(w, h, CImage::s_formatRGB));
    image.Clear(RGBValue::black);
    for (const Box& b : boxes)
        for (int y = b.y0; y <= b.y1; ++y)
            for (int x = b.x0; x <= b.x1; ++x) image.SetPixelRGB(x, y, RGBValue::white);
    ASSERT_TRUE(image.SaveBMP(name.c_str()));
}

// Opens a label in raster order at each box's top-left corner: labels 1 to
// 4; box 2 (2 pixels) falls under the minimum area of 5.
const std::vector<Box> kBoxes = {{1, 1, 4, 3}, {8, 1, 9, 1}, {12, 2, 17, 7}, {2, 8, 5, 10}};

TEST(ImagetoolRegions, CountAndTableOfTheKeptRegions) {
    const std::string in = ScratchFile("in.bmp"), out = ScratchFile("out.bmp"), csv = ScratchFile("t.csv");
    CImage picture;
    WriteBoxes(in, 24, 12, kBoxes, picture);
    RunResult r = RunTool("blobs " + in + " " + out + " 128 5 --table " + csv);
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output, "3 regions\n");
    const std::vector<BYTE> table = ReadFileBytes(csv);
    // Labels keep the numbers they were opened with, so the dropped box 2 leaves a gap between 1
    // and 3. The centre is the mean of the pixel positions: box 1 covers x 1 to 4 and y 1 to 3,
    // giving 2.5 and 2, and box 3 has 6 * 6 = 36 pixels around 14.5, 4.5.
    EXPECT_EQ(std::string(table.begin(), table.end()),
              "label,area,x,y\n"
              "1,12,2.5,2\n"
              "3,36,14.5,4.5\n"
              "4,12,3.5,9\n");

    // The default picture is the library's grey label image.
    CBlobGroup group;
    group.AnalizeBW(picture, 128, 5);
    // The pointer from GetImage is taken over by the unique_ptr, which deletes the picture at the
    // end of the test.
    std::unique_ptr<CImage> expected(group.GetImage());
    CImage written;
    ASSERT_TRUE(written.LoadBMP(out.c_str()));
    ExpectSamePixels(written, *expected);

    // A minimum area that no region reaches: none counted, none drawn.
    r = RunTool("blobs " + in + " " + out + " 128 100 --table " + csv);
    // The largest box has 36 pixels, well under the 100 asked for. Finding nothing is a success
    // with status 0, and the table is still written, with its heading line alone, replacing the
    // three rows of the first run.
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output, "0 regions\n");
    const std::vector<BYTE> empty = ReadFileBytes(csv);
    EXPECT_EQ(std::string(empty.begin(), empty.end()), "label,area,x,y\n");
    ASSERT_TRUE(written.LoadBMP(out.c_str()));
    for (UINT y = 0; y < written.GetHeight(); ++y)
        for (UINT x = 0; x < written.GetWidth(); ++x) ASSERT_EQ(written.GetPixelRGB(x, y), RGBValue::black);
}

// The colour of each box (one colour over the whole box), after checking
// that the background stays black.
std::vector<RGBValue> BoxColours(CImage& image, const std::vector<Box>& boxes) {
    // The colours are returned in the order of boxes, so a caller can use the same index for both.
    // The checks in here are EXPECT: a value is returned, which rules out ASSERT, and a wrong
    // pixel is reported without ending the test.
    std::vector<RGBValue> colours;
    for (UINT y = 0; y < image.GetHeight(); ++y)
        for (UINT x = 0; x < image.GetWidth(); ++x) {
            bool inside = false;
            for (const Box& b : boxes)
                inside = inside || (int(x) >= b.x0 && int(x) <= b.x1 && int(y) >= b.y0 && int(y) <= b.y1);
            if (!inside) {
                EXPECT_EQ(image.GetPixelRGB(x, y), RGBValue::black) << x << "," << y;
            }
        }
    for (const Box& b : boxes) {
        // The top-left corner gives the colour that the rest of the box must match. This works for
        // a box of one pixel too, as in the test with 400 dots.
        const RGBValue c = image.GetPixelRGB(b.x0, b.y0);
        for (int y = b.y0; y <= b.y1; ++y)
            for (int x = b.x0; x <= b.x1; ++x) EXPECT_EQ(image.GetPixelRGB(x, y), c) << x << "," << y;
        colours.push_back(c);
    }
    return colours;
}

TEST(ImagetoolRegions, ColoursSetNeighboursApartFromEachOtherAndTheBackground) {
    // Box 4 is one pixel from box 2, and box 5 one pixel from box 4: both pairs
    // are neighbours; boxes 0, 1 and 3 sit far from everything.
    const std::vector<Box> boxes = {{1, 1, 4, 3}, {12, 2, 17, 7}, {2, 8, 5, 10}, {19, 2, 20, 3}, {19, 5, 22, 9},
                                    {8, 1, 9, 1}};
    const std::string in = ScratchFile("in.bmp"), out = ScratchFile("out.png");
    CImage picture;
    WriteBoxes(in, 24, 12, boxes, picture);
    // A minimum area of 0 keeps every region, so the box of 2 pixels is counted as well and the
    // result is 6.
    const RunResult r = RunTool("blobs " + in + " " + out + " 128 0 --colour");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output, "6 regions\n");
    const std::string bmp = ScratchFile("out.bmp");
    // The output was a PNG, and CImage reads it here as a BMP, so the tool converts it first. Both
    // formats are lossless, so the colours arrive unchanged.
    ASSERT_EQ(RunTool("convert " + out + " " + bmp).status, 0);
    CImage written;
    ASSERT_TRUE(written.LoadBMP(bmp.c_str()));
    const std::vector<RGBValue> c = BoxColours(written, boxes);
    for (const RGBValue& colour : c) EXPECT_FALSE(colour == RGBValue::black);
    // The indices are those of boxes. Box 1 ends at x 17 and box 3 begins at x 19, with column 18
    // between them; box 3 ends at y 3 and box 4 begins at y 5, with row 4 between them.
    EXPECT_FALSE(c[1] == c[3]);
    EXPECT_FALSE(c[3] == c[4]);
}

TEST(ImagetoolRegions, ManyLabelsAreNeverDrawnLikeTheBackground) {
    // 400 single pixels two apart: 400 labels, each its own region.
    std::vector<Box> dots;
    // Even coordinates from 0 to 38 give 20 dots a row in 20 rows. That is more labels than a byte
    // has values, so grey levels have to repeat, and a plain cut to 8 bits would turn label 256
    // into the background's black.
    for (int y = 0; y < 40; y += 2)
        for (int x = 0; x < 40; x += 2) dots.push_back({x, y, x, y});
    const std::string in = ScratchFile("in.bmp");
    CImage picture;
    WriteBoxes(in, 40, 40, dots, picture);
    for (const char* option : {"", " --colour"}) {
        SCOPED_TRACE(option);
        const std::string out = ScratchFile("out.bmp");
        const RunResult r = RunTool("blobs " + in + " " + out + " 128 1" + option);
        ASSERT_EQ(r.status, 0) << r.output;
        EXPECT_EQ(r.output, "400 regions\n");
        CImage written;
        ASSERT_TRUE(written.LoadBMP(out.c_str()));
        const std::vector<RGBValue> c = BoxColours(written, dots);
        for (size_t i = 0; i < c.size(); ++i) {
            EXPECT_FALSE(c[i] == RGBValue::black) << "dot " << i;
            // Without --colour, dots may share a grey as long as none is black, so the comparison
            // with neighbours is for the coloured picture alone.
            if (!*option) continue;
            // Every dot's right and lower neighbours are two pixels away.
            if (i % 20 != 19) {
                // dots was filled row by row, 20 to a row, so i + 1 is the dot to the right,
                // except for the last in a row, where i % 20 is 19.
                EXPECT_FALSE(c[i] == c[i + 1]) << "dot " << i;
            }
            // i + 20 is the dot below; the last row has none, which the bound takes care of.
            if (i + 20 < c.size()) {
                EXPECT_FALSE(c[i] == c[i + 20]) << "dot " << i;
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Failed writes
// ---------------------------------------------------------------------------

// A small tmpfs: writes to it fail with ENOSPC once it is full.
class FullFileSystem : public testing::Test {
protected:
    void SetUp() override {
        // Mounting needs root. A skip in SetUp keeps the test body from running, but TearDown is
        // still called, so the two members have to tell it how far the setup got.
        if (geteuid() != 0) GTEST_SKIP() << "needs root to mount a small tmpfs; skipped";
        // mkdtemp writes the final name over the X characters, so this must be an array that can
        // be changed and not a pointer to a literal.
        char dir[] = "/tmp/imagetool_full_XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        m_dir = dir;
        if (!Shell("mount -t tmpfs -o size=64k tmpfs " + m_dir)) {
            // The folder exists but holds no mount, so it is removed at once, and the cleared name
            // tells TearDown that nothing is left to do.
            rmdir(m_dir.c_str());
            m_dir.clear();
            GTEST_SKIP() << "could not mount a tmpfs (no permission in this container?); skipped";
        }
        m_mounted = true;
    }
    void TearDown() override {
        // The order matters: a folder cannot be removed while a file system is mounted on it.
        // Unmounting also throws away the files inside, so rmdir finds it empty.
        if (m_mounted) Shell("umount " + m_dir);
        if (!m_dir.empty()) rmdir(m_dir.c_str());
    }
    std::vector<std::string> Files() {
        std::vector<std::string> names;
        // The -A option lists names that begin with a dot as well, so a temporary file left under
        // a hidden name would show up. ls sorts its output, which lets the caller compare with a
        // fixed list.
        FILE* ls = popen(("ls -A " + m_dir).c_str(), "r");
        char line[256];
        while (ls && fgets(line, sizeof line, ls)) names.push_back(std::string(line, strcspn(line, "\n")));
        if (ls) pclose(ls);
        return names;
    }
    std::string m_dir;
    bool m_mounted = false;
};

TEST_F(FullFileSystem, FailedWritesLeaveThePreviousFileAndNoPartialOne) {
    // A 150 x 150 picture of noise: 67 KB as a BMP, more as a PNG, more than
    // the file system holds.
    const std::string big = ScratchFile("big.bmp");
    CImage picture;
    ASSERT_TRUE(picture.Create(150, 150, CImage::s_formatRGB));
    // A fixed seed and unsigned arithmetic, which wraps by definition, give the same noise on each
    // run. Noise is needed so that the PNG does not shrink: the BMP takes 452 * 150 + 54 = 67854
    // bytes, and the file system holds 65536.
    uint32_t seed = 12345;
    for (int y = 0; y < 150; ++y)
        for (int x = 0; x < 150; ++x) {
            seed = seed * 1103515245u + 12345u;
            picture.SetPixelRGB(x, y, RGBValue(seed >> 24, (seed >> 16) & 0xFF, (seed >> 8) & 0xFF));
        }
    ASSERT_TRUE(picture.SaveBMP(big.c_str()));

    const std::string previous = m_dir + "/out.bmp";
    CImage small;
    WriteSample(previous.c_str(), small);
    const std::vector<BYTE> before = ReadFileBytes(previous);
    for (const char* out : {"/out.bmp", "/out.png"}) {
        const std::string target = m_dir + out;
        // out.bmp already exists from the sample above; the PNG gets its previous file here, made
        // from the small picture, which still fits.
        if (std::string(out) == "/out.png") {
            ASSERT_EQ(RunTool("convert " + previous + " " + target).status, 0);
        }
        const std::vector<BYTE> old = ReadFileBytes(target);
        const RunResult r = RunTool("convert " + big + " " + target);
        EXPECT_EQ(r.status, 3) << r.output;
        EXPECT_NE(r.output.find("cannot write '" + target + "': No space left on device"), std::string::npos) << r.output;
        // The old bytes must survive a write that failed part way. Writing straight into the
        // target would already have destroyed them when the space ran out.
        EXPECT_EQ(ReadFileBytes(target), old);
    }
    EXPECT_EQ(ReadFileBytes(previous), before);
    // Just the two outputs may be listed. A partial file left by either failed run, under whatever
    // name, would be a third entry and would also keep the little space there is.
    EXPECT_EQ(Files(), (std::vector<std::string>{"out.bmp", "out.png"}));

    // The input itself as the output: a failed write keeps it whole.
    const std::string self = m_dir + "/self.bmp";
    CImage mid;
    // Rows of 210 bytes padded to 212 make a file of 212 * 70 + 54 = 14894 bytes: small enough to
    // fit once beside the two outputs, and large enough not to fit again when the rest is filled.
    ASSERT_TRUE(mid.Create(70, 70, CImage::s_formatRGB));
    mid.Clear(RGBValue(1, 2, 3));
    ASSERT_TRUE(mid.SaveBMP(self.c_str()));
    const std::vector<BYTE> selfBefore = ReadFileBytes(self);
    // Fill what is left, so that no second copy fits.
    const std::vector<BYTE> filler(4096, 0);
    // The work is done in the loop's condition: it writes blocks of 4096 bytes until a write
    // fails, and 16 of them would be the whole 64 KB, so the loop reaches the point where the
    // space is gone.
    for (int i = 0; i < 16 && WriteFileBytes(m_dir + "/fill" + std::to_string(i), filler); ++i) {}
    const RunResult r = RunTool("smooth " + self + " " + self);
    EXPECT_EQ(r.status, 3) << r.output;
    // Input and output are the same file here, so losing the old output would mean losing the
    // picture itself.
    EXPECT_EQ(ReadFileBytes(self), selfBefore);
}

// ---------------------------------------------------------------------------
// Several outputs, and memory running out
// ---------------------------------------------------------------------------

// A run's picture and table take their names together, only once both are
// complete: either one failing leaves both previous files as they were, and
// the files written together are those each run alone writes.
TEST(ImagetoolOutputs, PictureAndTableAreCommittedTogether) {
    const std::string in = ScratchFile("in.bmp"), csv = ScratchFile("t.csv");
    // A path in a folder that the test does not create. With an extension added it serves as an
    // output that cannot be opened, for the picture or for the table.
    const std::string missing = ScratchFile("nodir") + "/x";
    CImage picture;
    WriteBoxes(in, 23, 12, kBoxes, picture);        // rows of 69 bytes: padded BMP rows
    // This run's table is the reference for the loop: the table must not depend on the picture's
    // format, so the runs to PNG, JPEG and TGA have to give the same bytes.
    const RunResult tableOnly = RunTool("blobs " + in + " " + ScratchFile("ref.bmp") + " 128 5 --table " + csv);
    ASSERT_EQ(tableOnly.status, 0) << tableOnly.output;
    const std::vector<BYTE> table = ReadFileBytes(csv);
    for (const char* ext : {".bmp", ".png", ".jpg", ".tga"}) {
        SCOPED_TRACE(ext);
        const std::string alone = ScratchFile(std::string("alone") + ext);
        const std::string both = ScratchFile(std::string("both") + ext);
        const std::string csv2 = ScratchFile("t2.csv");
        ASSERT_EQ(RunTool("blobs " + in + " " + alone + " 128 5").status, 0);
        const RunResult r = RunTool("blobs " + in + " " + both + " 128 5 --table " + csv2);
        ASSERT_EQ(r.status, 0) << r.output;
        // Writing a table beside the picture must not change the picture, so the file is compared
        // byte for byte with that of a run without --table.
        EXPECT_EQ(ReadFileBytes(both), ReadFileBytes(alone));
        EXPECT_EQ(ReadFileBytes(csv2), table);
    }

    struct Case {
        const char* name;
        bool pictureMissing;                // else the table's folder is missing
    };
    for (const Case& c : {Case{"table in a missing folder", false}, Case{"picture in a missing folder", true}}) {
        SCOPED_TRACE(c.name);
        // One output can be written and the other cannot. The good one already holds old contents,
        // and it is the one that shows whether the tool replaced a file before it knew that both
        // would succeed.
        const std::string out = c.pictureMissing ? missing + ".bmp" : ScratchFile("prev.bmp");
        const std::string tab = c.pictureMissing ? ScratchFile("prev.csv") : missing + ".csv";
        // Previous files unlike what the run makes.
        const std::vector<BYTE> prevPicture = ReadFileBytes(in), prevTable = {'o', 'l', 'd', '\n'};
        if (!c.pictureMissing) ASSERT_TRUE(WriteFileBytes(out, prevPicture));
        else ASSERT_TRUE(WriteFileBytes(tab, prevTable));
        const RunResult r = RunTool("blobs " + in + " " + out + " 128 5 --table " + tab);
        EXPECT_EQ(r.status, 3) << r.output;
        EXPECT_NE(r.output.find("cannot write '" + (c.pictureMissing ? out : tab) + "': No such file or directory"),
                  std::string::npos)
            << r.output;
        // The count is a result like the files, so a run that failed to deliver them must not
        // print it either.
        EXPECT_EQ(r.output.find("regions"), std::string::npos) << r.output;
        // The intact output is the one whose folder exists. It could have been written without
        // trouble, so finding the old bytes shows that the failure of the other one held it back.
        if (!c.pictureMissing) EXPECT_EQ(ReadFileBytes(out), prevPicture);
        else EXPECT_EQ(ReadFileBytes(tab), prevTable);
    }
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// GCC defines the first two macros, while Clang answers through __has_feature. That call sits in
// an #if of its own, because a preprocessor that does not know it could not parse the line even
// behind a defined() test.
#define IMAGETOOL_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define IMAGETOOL_SANITIZED 1
#endif
#endif

// Memory running out is a status with its step named, never an abort: 2
// while reading or analysing, 3 while writing; the previous output stays.
// 2048 x 2048 isolated dots (a million regions) under address-space limits
// from 192 MiB down, streamed; the whole path's --colour cannot have its
// neighbour sets in 192 MiB.
TEST(ImagetoolMemory, OutOfMemoryIsAStatusNamingTheStep) {
#ifdef IMAGETOOL_SANITIZED
    GTEST_SKIP() << "a sanitizer's shadow memory does not fit an address-space limit";
#endif
    const UINT side = 2048;
    const std::string bmp = ScratchFile("dots.bmp"), png = ScratchFile("dots.png");
    {
        // The block ends the life of this picture of about 12 MiB before the tool is started, as
        // the file is all that is needed from here on.
        CImage dots;
        ASSERT_TRUE(dots.Create(side, side, CImage::s_formatRGB));
        dots.Clear(RGBValue::black);
        // White pixels at even coordinates do not touch, so there are 1024 * 1024 = 1048576
        // regions. The picture is small beside the tables an analysis needs for that many labels,
        // which makes the analysis the step that runs short.
        for (UINT y = 0; y < side; y += 2)
            for (UINT x = 0; x < side; x += 2) dots.SetPixelRGB(x, y, RGBValue::white);
        ASSERT_TRUE(dots.SaveBMP(bmp.c_str()));
    }
    ASSERT_EQ(RunTool("convert " + bmp + " " + png).status, 0);
    const std::string outBmp = ScratchFile("prev.bmp"), outTga = ScratchFile("prev.tga");
    const std::string csv = ScratchFile("prev.csv");
    // The old picture is just a set of bytes to compare with, so the PNG's contents serve under a
    // .bmp and a .tga name alike.
    const std::vector<BYTE> prevPicture = ReadFileBytes(png), prevTable = {'o', 'l', 'd', '\n'};
    const std::string colour = "blobs " + png + " " + outBmp + " 128 0 --colour --table " + csv;
    const std::pair<std::string, std::string> commands[] = {
        {"blobs " + png + " " + outBmp + " 128 0 --table " + csv, outBmp},
        {colour, outBmp},
        {"convert " + bmp + " " + outTga, outTga},
    };
    bool sawAnalysis = false;
    for (const auto& c : commands)
        for (long mib : {192, 128, 96, 64, 48, 32}) {
            const std::string& command = c.first;
            const std::string& out = c.second;
            SCOPED_TRACE(command + " under " + std::to_string(mib) + " MiB");
            // Written again before each run, because a run that succeeds under a higher limit
            // replaces both files and the next one has to start from known contents.
            ASSERT_TRUE(WriteFileBytes(out, prevPicture));
            ASSERT_TRUE(WriteFileBytes(csv, prevTable));
            // ulimit -v counts in units of 1024 bytes, hence the shift: 192 << 10 = 196608. The
            // limit is set in the shell and inherited by the tool. One thread keeps the address
            // space that thread stacks take from varying with the number of cores.
            const RunResult r =
                RunTool(command, "ulimit -v " + std::to_string(mib << 10) + "; IMAGELIB_THREADS=1 ");
            // Which limit is the first to fail depends on the machine, so success is allowed too.
            // An abort is not: it would show as 134 from the shell or as -1 from RunTool.
            ASSERT_TRUE(r.status == 0 || r.status == 2 || r.status == 3) << r.status << ": " << r.output;
            if (r.status == 0) continue;
            EXPECT_EQ(ReadFileBytes(out), prevPicture);
            EXPECT_EQ(ReadFileBytes(csv), prevTable);
            const size_t at = r.output.find("out of memory while ");
            if (at == std::string::npos) continue;          // a decoder's or encoder's own refusal
            // 20 is the length of "out of memory while ", so step begins with the name of the
            // step.
            const std::string step = r.output.substr(at + 20);
            // The status must fit the step named: a step that begins with "writing" belongs to
            // status 3, and any other to 2.
            EXPECT_EQ(r.status, step.compare(0, 7, "writing") == 0 ? 3 : 2) << r.output;
            sawAnalysis |= step.compare(0, 13, "running blobs") == 0;
        }
    // The loop accepts runs that succeed and other refusals, so it could pass without the analysis
    // ever running short. This makes sure that at least one limit failed there.
    EXPECT_TRUE(sawAnalysis) << "no limit ran out in the analysis";
    // The case as reported: --colour at 192 MiB, the whole picture.
    const RunResult r = RunTool(colour + " --whole", "ulimit -v " + std::to_string(192 << 10) + "; IMAGELIB_THREADS=1 ");
    // Here the limit is known to be too small, so status 2 and the full message are required
    // instead of being one of several permitted results.
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.output.find("imagetool: out of memory while running blobs on '" + png + "'"), std::string::npos)
        << r.output;
    // Nothing restored the file after the loop: it holds the bytes put there before the loop's
    // last run with --colour, at 32 MiB, which therefore has to have failed as well.
    EXPECT_EQ(ReadFileBytes(outBmp), prevPicture);
}

// ---------------------------------------------------------------------------
// Threads, transparency, progress
// ---------------------------------------------------------------------------

// --threads sets the count before the pool reads IMAGELIB_THREADS, so a bad
// value there is not even read; without it, the value warns once.
TEST(ImagetoolThreads, OptionOverridesTheEnvironment) {
    CImage expected;
    const std::string in = ScratchFile("in.bmp"), out = ScratchFile("out.bmp");
    WriteSample(in.c_str(), expected);
    expected.Smooth();
    for (const char* threads : {"0", "1", "3"}) {
        // The variable has a bad value on purpose. Silence shows that the option was applied
        // before the variable was looked at, and the pixels below show that the thread count does
        // not change the result.
        const RunResult r = RunTool("smooth " + in + " " + out + " --threads " + threads, "IMAGELIB_THREADS=abc ");
        EXPECT_EQ(r.status, 0) << threads;
        EXPECT_EQ(r.output, "") << threads;
        CImage written;
        ASSERT_TRUE(written.LoadBMP(out.c_str()));
        ExpectSamePixels(written, expected);
    }
    const RunResult r = RunTool("smooth " + in + " " + out, "IMAGELIB_THREADS=abc ");
    EXPECT_EQ(r.status, 0);
    // An unusable value is no error: the status stays 0, and comparing the full output makes sure
    // the warning is printed once, not once for each thread or filter.
    EXPECT_EQ(r.output,
              "imagelib: IMAGELIB_THREADS=abc is not a thread count (digits; 0: every hardware thread); ignored\n");
}

// A picture too small to split or to reach a vector kernel still has both
// variables read, so that a bad value always warns, once.
TEST(ImagetoolThreads, BadEnvironmentValuesWarnOnceEach) {
    CImage sample;
    const std::string in = ScratchFile("in.bmp"), out = ScratchFile("out.png");
    WriteSample(in.c_str(), sample);
    const RunResult r = RunTool("sobel " + in + " " + out, "IMAGELIB_THREADS=many IMAGELIB_SIMD=bogus ");
    EXPECT_EQ(r.status, 0);
    // Both lines are compared as one string, so their order is fixed as well: the thread count's
    // warning comes before the SIMD target's.
    EXPECT_EQ(r.output,
              "imagelib: IMAGELIB_THREADS=many is not a thread count (digits; 0: every hardware thread); ignored\n"
              "imagelib: IMAGELIB_SIMD=bogus names no target (scalar, sse4, avx2, avx512, neon, sve, wasm); "
              "ignored\n");
}

// A picture with alpha in format ("PNG32", "GIF") through ImageMagick from
// raw r, g, b, a bytes.
bool WriteRgba(const std::string& format, const std::string& name, int w, int h, const std::vector<BYTE>& rgba) {
    // The raw file has no header, so its size and depth go to convert as options, which must come
    // before the input they describe. rgba has to hold 4 * w * h bytes.
    const std::string raw = name + ".rgba";
    if (!WriteFileBytes(raw, rgba)) return false;
    // The prefix decides what convert writes, independent of the extension in name, so "PNG32"
    // keeps an alpha channel even where convert would choose a smaller PNG type.
    return Shell("convert -size " + std::to_string(w) + "x" + std::to_string(h) + " -depth 8 rgba:" + raw + " " +
                 format + ":" + name);
}

TEST(ImagetoolTransparency, AlphaIsDroppedWithAWarningOrFlattened) {
    if (!HaveConvert()) GTEST_SKIP() << "ImageMagick's convert is not installed";
    // Half, none, full and almost no alpha; the opaque pixel is left alone.
    const std::vector<BYTE> rgba = {200, 100, 50, 128, 0, 0, 255, 0, 10, 20, 30, 255, 255, 255, 255, 1};
    const std::string png = ScratchFile("alpha.png"), out = ScratchFile("out.bmp");
    ASSERT_TRUE(WriteRgba("PNG32", png, 2, 2, rgba));
    // The same file is read with each set of options. pixels follows the order of the rgba bytes:
    // left to right, then down.
    struct Case {
        std::string options;
        std::string message;
        std::vector<RGBValue> pixels;   // (0, 0), (1, 0), (0, 1), (1, 1)
    } cases[] = {
        {"",
         "imagetool: '" + png + "': alpha dropped: 3 of 4 pixels are not opaque and keep their colour as stored "
         "(--background R,G,B flattens them onto a colour)\n",
         {{200, 100, 50}, {0, 0, 255}, {10, 20, 30}, {255, 255, 255}}},
        // (a * c + (255 - a) * bg) / 255 rounded: 25600 / 255 = 100.4,
        // (12800 + 32385) / 255 = 177.2, (6400 + 889) / 255 = 28.6.
        {" --background 0,255,7", "", {{100, 177, 29}, {0, 255, 7}, {10, 20, 30}, {1, 255, 8}}},
    };
    // In the flattened case the last pixel, white with alpha 1, shows the rounding: blue is (1 *
    // 255 + 254 * 7) / 255 = 2033 / 255 = 7.97, so 8, and red is 255 / 255 = 1.
    for (const Case& c : cases) {
        const RunResult r = RunTool("convert " + png + " " + out + c.options);
        EXPECT_EQ(r.status, 0) << c.options;
        EXPECT_EQ(r.output, c.message) << c.options;
        CImage written;
        ASSERT_TRUE(written.LoadBMP(out.c_str()));
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(written.GetPixelRGB(i % 2, i / 2), c.pixels[i]) << c.options << " pixel " << i;
    }
    // An opaque picture says nothing, and a background changes nothing.
    const std::string opaque = ScratchFile("opaque.png");
    // One opaque pixel is enough to show that neither the warning nor the blending depends on the
    // file having an alpha channel, but on the values in it.
    ASSERT_TRUE(WriteRgba("PNG32", opaque, 1, 1, {9, 8, 7, 255}));
    for (const char* options : {"", " --background 1,2,3"}) {
        const RunResult r = RunTool("convert " + opaque + " " + out + options);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.output, "") << options;
        CImage written;
        ASSERT_TRUE(written.LoadBMP(out.c_str()));
        EXPECT_EQ(written.GetPixelRGB(0, 0), RGBValue(9, 8, 7));
    }
}

TEST(ImagetoolTransparency, TransparentGifPixelsTakeTheBackground) {
    if (!HaveConvert()) GTEST_SKIP() << "ImageMagick's convert is not installed";
    const std::string gif = ScratchFile("clear.gif"), out = ScratchFile("out.bmp");
    // A GIF pixel is either opaque or transparent, so the second one, with alpha 0, must come out
    // as exactly the background and the first as exactly its own colour, with no blending to
    // round.
    ASSERT_TRUE(WriteRgba("GIF", gif, 2, 1, {200, 0, 0, 255, 0, 0, 0, 0}));
    RunResult r = RunTool("convert " + gif + " " + out);
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.output.find("alpha dropped: 1 of 2 pixels"), std::string::npos) << r.output;
    r = RunTool("convert " + gif + " " + out + " --background 255,255,255");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output, "");
    CImage written;
    ASSERT_TRUE(written.LoadBMP(out.c_str()));
    EXPECT_EQ(written.GetPixelRGB(0, 0), RGBValue(200, 0, 0));
    EXPECT_EQ(written.GetPixelRGB(1, 0), RGBValue(255, 255, 255));
}

// 2 x 2 BMP files of 32-bit bit fields whose pixels, top row first, are
// 0xAARRGGBB words; stored bottom row first, or top row first.
std::vector<BYTE> BmpWithAlpha(const std::vector<uint32_t>& top, bool bTopDown, uint32_t headerSize,
                               uint32_t compression, uint32_t alphaMask) {
    AnyBmpRecipe r;
    r.headerSize = headerSize;
    r.compression = compression;
    r.width = 2;
    // A negative height is how a BMP file says that its top row comes first.
    r.height = bTopDown ? -2 : 2;
    r.bitCount = 32;
    // The colour masks put red, green and blue where the 0xAARRGGBB words have them. Uncompressed
    // files have no masks, so a caller that passes compression 0 passes alphaMask 0 too.
    if (compression != 0) r.masks = {0xFF0000, 0xFF00, 0xFF};
    if (alphaMask != 0) r.masks.push_back(alphaMask);
    // The caller gives the pixels top row first. For a bottom-up file the two rows of two change
    // places, so the picture looks the same either way and the tests can share one list of
    // expected colours.
    const std::vector<uint32_t> stored = bTopDown ? top : std::vector<uint32_t>{top[2], top[3], top[0], top[1]};
    r.data = PackBmpRows(stored, 2, 2, 32);
    return BuildAnyBmp(r);
}

// The same pixels as the PNG's above, through the BMP reader: the same
// warning and the same flattened colours, whichever way the rows run.
TEST(ImagetoolTransparency, BmpAlphaIsDroppedWithAWarningOrFlattened) {
    // Written as alpha, red, green, blue: 0x80C86432 is alpha 128 with (200, 100, 50), and
    // 0x01FFFFFF is white with alpha 1, so the expected colours are those of the PNG test.
    const std::vector<uint32_t> pixels = {0x80C86432, 0x000000FF, 0xFF0A141E, 0x01FFFFFF};
    const std::string in = ScratchFile("alpha.bmp"), out = ScratchFile("out.bmp");
    // The three files differ in where the alpha mask is stored, in the header or behind it, and in
    // the direction of the rows, so the alpha has to follow its pixel through each layout.
    struct File {
        const char* what;
        bool bTopDown;
        uint32_t headerSize, compression;
    } files[] = {
        {"bottom-up, compression 6", false, 40, 6},
        {"top-down, 124-byte header", true, 124, 3},
        {"bottom-up, 56-byte header", false, 56, 3},
    };
    struct Case {
        std::string options;
        std::string message;
        std::vector<RGBValue> pixels;   // (0, 0), (1, 0), (0, 1), (1, 1)
    } cases[] = {
        {"",
         "imagetool: '" + in + "': alpha dropped: 3 of 4 pixels are not opaque and keep their colour as stored "
         "(--background R,G,B flattens them onto a colour)\n",
         {{200, 100, 50}, {0, 0, 255}, {10, 20, 30}, {255, 255, 255}}},
        {" --background 0,255,7", "", {{100, 177, 29}, {0, 255, 7}, {10, 20, 30}, {1, 255, 8}}},
    };
    for (const File& f : files) {
        ASSERT_TRUE(WriteFileBytes(in, BmpWithAlpha(pixels, f.bTopDown, f.headerSize, f.compression, 0xFF000000)));
        for (const Case& c : cases) {
            const RunResult r = RunTool("convert " + in + " " + out + c.options);
            EXPECT_EQ(r.status, 0) << f.what << c.options;
            EXPECT_EQ(r.output, c.message) << f.what << c.options;
            CImage written;
            ASSERT_TRUE(written.LoadBMP(out.c_str()));
            for (int i = 0; i < 4; ++i)
                EXPECT_EQ(written.GetPixelRGB(i % 2, i / 2), c.pixels[i]) << f.what << c.options << " pixel " << i;
        }
    }
}

// An alpha mask of opaque pixels, and files whose fourth bytes are no alpha
// (zero, which as alpha would be transparent), say nothing and keep their
// colours under a background.
TEST(ImagetoolTransparency, OpaqueOrMasklessBmpsSayNothing) {
    const std::string in = ScratchFile("opaque.bmp"), out = ScratchFile("out.bmp");
    // The top byte of these words is 0. A reader that took it for alpha would call 4 of 4 pixels
    // translucent and print a warning, or replace them by the background, so both runs below would
    // show it.
    const std::vector<uint32_t> colours = {0xC86432, 0x0000FF, 0x0A141E, 0xFFFFFF};
    std::vector<uint32_t> opaque;
    // Setting the top byte to 255 makes the same colours opaque, for the one file that does carry
    // an alpha mask.
    for (uint32_t c : colours) opaque.push_back(c | 0xFF000000);
    struct File {
        const char* what;
        std::vector<BYTE> bytes;
    } files[] = {
        {"opaque alpha", BmpWithAlpha(opaque, false, 124, 3, 0xFF000000)},
        {"alpha mask 0", BmpWithAlpha(colours, true, 124, 3, 0)},
        {"three masks after 40 bytes", BmpWithAlpha(colours, false, 40, 3, 0)},
        {"uncompressed", BmpWithAlpha(colours, false, 40, 0, 0)},
    };
    for (const File& f : files) {
        ASSERT_TRUE(WriteFileBytes(in, f.bytes));
        for (const char* options : {"", " --background 1,2,3"}) {
            const RunResult r = RunTool("convert " + in + " " + out + options);
            EXPECT_EQ(r.status, 0) << f.what << options;
            EXPECT_EQ(r.output, "") << f.what << options;
            CImage written;
            ASSERT_TRUE(written.LoadBMP(out.c_str()));
            for (int i = 0; i < 4; ++i) {
                const uint32_t c = colours[i];
                // The words in colours have no bits above red, so c >> 16 is the red component
                // without a mask.
                EXPECT_EQ(written.GetPixelRGB(i % 2, i / 2), RGBValue(c >> 16, (c >> 8) & 0xFF, c & 0xFF))
                    << f.what << options << " pixel " << i;
            }
        }
    }
}

// A 4000 x 3000 picture of noise takes seconds as a PNG: long enough for
// the progress line, which a terminal shows and a pipe does not.
TEST(ImagetoolProgress, ShownOnATerminalOnly) {
    if (std::system("script --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "script (util-linux) is missing";
    const std::string in = ScratchFile("noise.bmp"), out = ScratchFile("noise.png"), back = ScratchFile("back.bmp");
    CImage noise;
    ASSERT_TRUE(noise.Create(4000, 3000, CImage::s_formatRGB));
    uint32_t seed = 1;
    // Fills the storage directly instead of setting 12 million pixels one at a time. The bytes
    // come from the top of the generator's state, because the low bits of such a generator repeat
    // after short periods and would compress.
    BYTE* p = noise.GetData();
    for (size_t i = 0; i < noise.GetDataSize(); ++i) {
        seed = seed * 1103515245u + 12345u;
        p[i] = static_cast<BYTE>(seed >> 24);
    }
    ASSERT_TRUE(noise.SaveBMP(in.c_str()));
    const std::string command = std::string(IMAGETOOL_PATH) + " convert " + in + " " + out;
    const RunResult piped = RunTool("convert " + in + " " + out);
    EXPECT_EQ(piped.status, 0);
    // The same conversion, slow enough to have reported progress, must print nothing into a pipe,
    // where the control characters would spoil a log.
    EXPECT_EQ(piped.output, "");

    // script gives the tool a terminal and copies what it shows.
    FILE* pipe = popen(("script -qec '" + command + "' /dev/null").c_str(), "r");
    // With script, -q leaves out its own messages, -c gives the command and -e passes the
    // command's status on, which the check of pclose below depends on. The session goes to
    // /dev/null, as the copy on the pipe is what is read.
    ASSERT_NE(pipe, nullptr);
    std::string text;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) text.append(buf, n);
    EXPECT_EQ(pclose(pipe), 0);
    const std::string line = "\rimagetool: writing " + out + " ";
    size_t at = text.find(line);
    ASSERT_NE(at, std::string::npos) << text;
    // Percentages in order, each line erased to its end, the last one cleared.
    int last = -1;
    // Each update begins with a carriage return and repeats the same words, so the search steps
    // from one to the next by looking past the start of the last one found.
    for (; at != std::string::npos; at = text.find(line, at + 1)) {
        const size_t digits = at + line.size();
        // atoi stops at the percent sign that follows the digits.
        const int percent = std::atoi(text.c_str() + digits);
        // Equal values are allowed, since two updates may fall into the same percent. Starting
        // from -1 lets the first one be 0.
        EXPECT_GE(percent, last) << text;
        EXPECT_LE(percent, 100);
        // The percent sign is followed by the sequence that erases the rest of the line, so that a
        // shorter text leaves nothing of a longer one behind.
        EXPECT_EQ(text.compare(text.find_first_not_of("0123456789", digits), 4, "%\033[K"), 0) << text;
        last = percent;
    }
    // At least one update has to be above 0, otherwise a line that stood still would pass.
    EXPECT_GT(last, 0) << text;
    // The last thing sent is a return to the start of the line and an erase, so the prompt that
    // follows in a terminal begins on an empty line.
    EXPECT_EQ(text.substr(text.size() - 4), "\r\033[K") << text;
    // The PNG (deflated by zlib) reads back as the picture.
    ASSERT_EQ(RunTool("convert " + out + " " + back).status, 0);
    CImage again;
    ASSERT_TRUE(again.LoadBMP(back.c_str()));
    // Equal sizes first, because memcmp reads the same number of bytes from both pictures.
    ASSERT_EQ(again.GetDataSize(), noise.GetDataSize());
    EXPECT_EQ(std::memcmp(again.GetData(), noise.GetData(), noise.GetDataSize()), 0);
    for (const std::string& f : {in, out, back}) std::remove(f.c_str());   // 36 MB each
}

// ---------------------------------------------------------------------------
// Streaming: row-local operations a band of rows at a time.
// ---------------------------------------------------------------------------

// A 157 x 93 picture of noise (157 * 3 is no multiple of 4: BMP rows padded).
void WriteNoise(const std::string& name, CImage& image) {
    ASSERT_TRUE(image.Create(157, 93, CImage::s_formatRGB));
    uint32_t seed = 7;
    // Each byte of the storage is set. With 157 pixels a row has 471 bytes, which a BMP file pads
    // to 472, so code that confused the two lengths would shift the picture by a byte a row.
    for (size_t i = 0; i < image.GetDataSize(); ++i) {
        seed = seed * 1103515245u + 12345u;
        image.GetData()[i] = static_cast<BYTE>(seed >> 24);
    }
    ASSERT_TRUE(image.SaveBMP(name.c_str()));
}

struct StreamOp {
    const char* name;
    // Added directly behind the output's name, so it must begin with a space if it is not empty.
    const char* extra;          // its arguments after INPUT OUTPUT
    void (*apply)(CImage&);     // the library's whole-image member
};

// Both tests below run through this table, so an operation added here is checked against the
// library and on each route. The lambdas capture nothing, which is what lets them become plain
// function pointers. The threshold's 0 and 255 are the two levels the tool writes, and convert
// leaves the picture alone.
const StreamOp kStreamOps[] = {
    {"smooth", "", [](CImage& i) { i.Smooth(); }},         {"average", "", [](CImage& i) { i.Average(); }},
    {"sharpen8", "", [](CImage& i) { i.Sharpen8(); }},     {"sharpen4", "", [](CImage& i) { i.Sharpen4(); }},
    {"laplacian8", "", [](CImage& i) { i.Laplacian8(); }}, {"laplacian4", "", [](CImage& i) { i.Laplacian4(); }},
    {"vertedge", "", [](CImage& i) { i.VertEdge(); }},     {"horzedge", "", [](CImage& i) { i.HorzEdge(); }},
    {"prewitt", "", [](CImage& i) { i.Prewitt(); }},       {"sobel", "", [](CImage& i) { i.Sobel(); }},
    {"threshold", " 100", [](CImage& i) { i.ThresholdBW(100, 0, 255); }},
    {"convert", "", [](CImage&) {}},
};

// BMP to BMP by bands of every size against the library's own member and
// SaveBMP in this process: bands of one row (fewer than the halo), of rows
// that do not divide the height, and of the whole picture.
TEST(ImagetoolStreaming, BmpToBmpEqualsTheLibrarysWholeImageBytes) {
    const std::string in = ScratchFile("noise.bmp"), out = ScratchFile("out.bmp"), ref = ScratchFile("ref.bmp");
    CImage noise;
    WriteNoise(in, noise);
    for (const StreamOp& op : kStreamOps) {
        CImage expected;
        // Loaded again for each operation, because the member functions change the picture in
        // place and would otherwise add up.
        ASSERT_TRUE(expected.LoadBMP(in.c_str()));
        op.apply(expected);
        ASSERT_TRUE(expected.SaveBMP(ref.c_str()));
        // With 93 rows, bands of 10 give nine full ones and a last one of 3, and bands of 2 leave
        // a single row at the end. 500 is more than the picture has.
        for (const char* rows : {"1", "2", "10", "93", "500"}) {
            SCOPED_TRACE(std::string(op.name) + ", bands of " + rows);
            const RunResult r =
                RunTool(std::string(op.name) + " " + in + " " + out + op.extra + " --verbose --band-rows " + rows);
            EXPECT_EQ(r.status, 0) << r.output;
            // A band larger than the picture is reported as the picture's height, so 500 is
            // announced as 93.
            const std::string n = std::string(rows) == "500" ? "93" : rows;
            EXPECT_EQ(r.output, "imagetool: streaming in bands of " + n + " rows\n");
            // The files are compared as bytes, not as pixels, so headers and row padding written
            // by the streamed path are covered too.
            EXPECT_EQ(ReadFileBytes(out), ReadFileBytes(ref));
        }
    }
}

// Every route between formats, streamed and with --whole, byte for byte;
// --verbose names the path that ran. Inputs in other formats are made from
// the BMP by the whole path.
TEST(ImagetoolStreaming, EveryRouteWritesTheWholePathsBytes) {
    const std::string bmp = ScratchFile("noise.bmp");
    CImage noise;
    WriteNoise(bmp, noise);
    // 93 rows in bands of 4 make 23 full bands and one of a single row, so the short last band is
    // part of each route.
    const std::string streamed = "imagetool: streaming in bands of 4 rows\n";
    struct Route {
        const char* from;
        const char* to;
        std::string message;
    } routes[] = {
        {"bmp", "png", streamed},
        {"bmp", "tif", streamed},
        {"bmp", "jpg", streamed},
        {"png", "ppm", streamed},
        {"ppm", "tif", streamed},
        {"tif", "tga", streamed},
        {"tga", "png", streamed},
        {"jpg", "ppm", streamed},
        {"png", "bmp", streamed},
        {"ppm", "bmp", streamed},
        {"tif", "bmp", streamed},
    };
    for (const Route& route : routes) {
        const bool bBmp = std::string(route.from) == "bmp";
        const std::string in = bBmp ? bmp : ScratchFile(std::string("in.") + route.from);
        if (!bBmp) {
            // The input is made with --whole, so a mistake in the streamed path cannot already be
            // in the file that it is then tested with.
            ASSERT_EQ(RunTool("convert " + bmp + " " + in + " --whole").status, 0) << route.from;
        }
        for (const StreamOp& op : kStreamOps) {
            SCOPED_TRACE(std::string(op.name) + " " + route.from + " to " + route.to);
            const std::string a = ScratchFile(std::string("a.") + route.to), b = ScratchFile(std::string("b.") + route.to);
            const RunResult r = RunTool(std::string(op.name) + " " + in + " " + a + op.extra + " --verbose --band-rows 4");
            EXPECT_EQ(r.status, 0) << r.output;
            EXPECT_EQ(r.output, route.message);
            const RunResult whole = RunTool(std::string(op.name) + " " + in + " " + b + op.extra + " --verbose --whole");
            EXPECT_EQ(whole.status, 0) << whole.output;
            // The message proves that the reference came by the other path. If --whole were
            // ignored, the test would compare the streamed path with itself.
            EXPECT_EQ(whole.output, "imagetool: whole picture: --whole given\n");
            const std::vector<BYTE> bytes = ReadFileBytes(a);
            // Two files that are both missing or empty could also compare as equal, which this
            // rules out.
            EXPECT_FALSE(bytes.empty());
            EXPECT_EQ(bytes, ReadFileBytes(b));
        }
    }
}

// Alpha is flattened, or dropped with the whole path's warning, band by band.
TEST(ImagetoolStreaming, AlphaFromADecoderAsTheWholePathTakesIt) {
    // The values run from 0 to 250, so no alpha byte reaches 255 and every pixel is translucent.
    // 29 rows in bands of 3 leave a last band of 2.
    std::vector<BYTE> rgba(37 * 29 * 4);
    for (size_t i = 0; i < rgba.size(); ++i) rgba[i] = static_cast<BYTE>(i * 7 % 251);
    const std::string png = ScratchFile("alpha.png");
    ASSERT_TRUE(WriteRgba("png", png, 37, 29, rgba));
    for (const char* options : {"", " --background 9,99,199"}) {
        SCOPED_TRACE(options);
        const std::string a = ScratchFile("a.png"), b = ScratchFile("b.png");
        const RunResult r = RunTool("smooth " + png + " " + a + " --band-rows 3" + options);
        const RunResult whole = RunTool("smooth " + png + " " + b + " --whole" + options);
        EXPECT_EQ(r.status, 0);
        // The warning names a count of pixels for the whole picture. The streamed path has to add
        // up its bands and print one line at the end, as a line for each band would differ from
        // the other run's output.
        EXPECT_EQ(r.output, whole.output);
        // The warning is expected exactly when no background is given; the comparison above alone
        // would pass if both runs had forgotten it.
        EXPECT_EQ(*options == '\0', r.output.find("alpha dropped") != std::string::npos) << r.output;
        EXPECT_EQ(ReadFileBytes(a), ReadFileBytes(b));
    }
}

// What the streamed path leaves to the whole picture, and why.
TEST(ImagetoolStreaming, VerboseNamesTheWholePathsReason) {
    AnyBmpRecipe rle;
    rle.width = 4;
    rle.height = 2;
    rle.bitCount = 8;
    rle.compression = 1;
    rle.palette = {RGBValue(0, 0, 0), RGBValue(200, 10, 10), RGBValue(10, 200, 10)};
    // Pairs of a count and a palette index: four pixels of colour 1, then 0, 0 for the end of the
    // row, four of colour 2, then 0, 1 for the end of the picture. The rows are stored bottom
    // first, so colour 1 is the lower one.
    rle.data = {4, 1, 0, 0, 4, 2, 0, 1};
    const std::string rleBmp = ScratchFile("rle.bmp"), alphaBmp = ScratchFile("alpha.bmp");
    ASSERT_TRUE(WriteFileBytes(rleBmp, BuildAnyBmp(rle)));
    ASSERT_TRUE(WriteFileBytes(alphaBmp, BmpWithAlpha({0x80C86432, 0x000000FF, 0xFF0A141E, 0x01FFFFFF}, false, 124,
                                                      3, 0xFF000000)));
    const std::string bmp = ScratchFile("noise.bmp"), out = ScratchFile("out.png");
    CImage noise;
    WriteNoise(bmp, noise);
    struct Case {
        std::string args;
        std::string message;
    } cases[] = {
        {"smooth " + rleBmp + " " + out, "an RLE-compressed BMP file has no row offsets"},
        {"convert " + alphaBmp + " " + out + " --background 1,2,3", "the BMP file has an alpha mask"},
        {"blobs " + rleBmp + " " + out + " 100 1", "an RLE-compressed BMP file has no row offsets"},
        {"sobel " + bmp + " " + out + " --whole", "--whole given"},
    };
    for (const Case& c : cases) {
        const RunResult r = RunTool(c.args + " --verbose");
        EXPECT_EQ(r.status, 0) << c.args << r.output;
        // The reason has to be the very first output. More may follow it, such as the count of
        // regions that blobs prints, so the text is searched for at position 0 and not compared as
        // a whole.
        EXPECT_EQ(r.output.find("imagetool: whole picture: " + c.message + "\n"), 0u) << c.args << r.output;
    }
    // A PNG into a BMP on a pipe, whose rows cannot be placed: the reader
    // gets the whole path's file.
    const std::string png = ScratchFile("noise.png"), fifo = ScratchFile("fifo.bmp"), copy = ScratchFile("copy.bmp");
    const std::string whole = ScratchFile("whole.bmp");
    ASSERT_EQ(RunTool("convert " + bmp + " " + png).status, 0);
    ASSERT_EQ(RunTool("smooth " + png + " " + whole + " --whole").status, 0);
    // mkfifo fails on a name that exists, so one left by an earlier run is removed first.
    std::remove(fifo.c_str());
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Opening a FIFO for writing waits until someone reads it, so cat is started in the background
    // before the tool. The wait at the end holds the shell until cat has finished; without it the
    // copy could be read here before it is complete.
    const RunResult r = RunTool("smooth " + png + " " + fifo + " --verbose; wait", "cat " + fifo + " > " + copy + " & ");
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(r.output, "imagetool: whole picture: PNG rows come top row first, and a BMP file that is not a "
                        "regular file is written bottom row first\n");
    // The reference was written to a regular file by the whole path, so this shows that what goes
    // through the pipe is the same file, byte for byte.
    EXPECT_EQ(ReadFileBytes(copy), ReadFileBytes(whole));
    std::remove(fifo.c_str());
    // The RLE file's pixels, whole.
    const std::string rleOut = ScratchFile("rle_out.bmp");
    ASSERT_EQ(RunTool("convert " + rleBmp + " " + rleOut).status, 0);
    CImage back;
    ASSERT_TRUE(back.LoadBMP(rleOut.c_str()));
    // Colour 2 was stored last and so is the top row, and colour 1 is the bottom one. Reading the
    // rows in the wrong direction would swap these two results.
    EXPECT_EQ(back.GetPixelRGB(0, 0), RGBValue(10, 200, 10));
    EXPECT_EQ(back.GetPixelRGB(3, 1), RGBValue(200, 10, 10));
}

// A file that ends inside its rows fails after bands were written: status
// 2, the input named, and the previous output untouched (or none made).
TEST(ImagetoolStreaming, TruncatedInputExitsTwoAndLeavesNoOutput) {
    const std::string bmp = ScratchFile("noise.bmp");
    CImage noise;
    WriteNoise(bmp, noise);
    for (const char* from : {"png", "ppm", "tif", "bmp"}) {
        const std::string full = ScratchFile(std::string("full.") + from), cut = ScratchFile(std::string("cut.") + from);
        if (std::string(from) == "bmp") {
            // The BMP is copied as it is, while the other formats are made from it by the tool.
            ASSERT_TRUE(WriteFileBytes(full, ReadFileBytes(bmp)));
        } else {
            ASSERT_EQ(RunTool("convert " + bmp + " " + full).status, 0);
        }
        std::vector<BYTE> bytes = ReadFileBytes(full);
        // Two thirds of a file of noise is far beyond the headers, so the tool finds a picture of
        // known size and gets to work before the data ends.
        bytes.resize(bytes.size() * 2 / 3);
        ASSERT_TRUE(WriteFileBytes(cut, bytes));
        for (const char* to : {"png", "tif", "bmp"}) {
            SCOPED_TRACE(std::string(from) + " to " + to);
            const std::string fresh = ScratchFile(std::string("fresh.") + to), old = ScratchFile(std::string("old.") + to);
            // One output name has no file and the other holds three old bytes. The first shows
            // that a failed run creates nothing, the second that it replaces nothing.
            std::remove(fresh.c_str());
            const std::vector<BYTE> previous = {'o', 'l', 'd'};
            ASSERT_TRUE(WriteFileBytes(old, previous));
            for (const std::string& out : {fresh, old}) {
                // Bands of 2 rows make it likely that output has been produced by the time the
                // input ends, which is when a tool writing straight to its target would leave a
                // partial file.
                const RunResult r = RunTool("smooth " + cut + " " + out + " --band-rows 2");
                EXPECT_EQ(r.status, 2) << r.output;
                // The message must begin with the input's name: the trouble is in the file that
                // was read, although an output was open when it was found.
                EXPECT_EQ(r.output.find("imagetool: '" + cut + "': "), 0u) << r.output;
            }
            EXPECT_FALSE(FileExists(fresh));
            EXPECT_EQ(ReadFileBytes(old), previous);
        }
    }
}

}  // namespace
