// Runs the real imagetool binary and checks its output files, messages and
// exit statuses.
#include <Image.h>

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

struct RunResult {
    int status;
    std::string output;  // stdout and stderr together
};

RunResult RunTool(const std::string& args) {
    const std::string cmd = std::string(IMAGETOOL_PATH) + " " + args + " 2>&1";
    FILE* pipe = popen(cmd.c_str(), "r");
    RunResult r{-1, ""};
    if (!pipe) return r;
    char buf[512];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) r.output.append(buf, n);
    int raw = pclose(pipe);
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return r;
}

// A 9 x 7 picture saved as a BMP: a square of grey 125 (x 2..5, y 2..4) on a
// background whose grey stays below 100.
void WriteSample(const char* name, CImage& image) {
    ASSERT_TRUE(image.Create(9, 7, CImage::s_formatRGB));
    for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 9; ++x) {
            bool inside = x >= 2 && x <= 5 && y >= 2 && y <= 4;
            unsigned v = inside ? 240u : static_cast<unsigned>(x * 10 + y);
            image.SetPixelRGB(x, y, RGBValue(v, v / 2, 255 - v));
        }
    ASSERT_TRUE(image.SaveBMP(name));
}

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
}

TEST(Imagetool, FilterMatchesTheLibraryInProcess) {
    CImage expected;
    WriteSample("tool_in.bmp", expected);
    std::remove("tool_out.bmp");
    RunResult r = RunTool("smooth tool_in.bmp tool_out.bmp");
    ASSERT_EQ(r.status, 0) << r.output;
    CImage out;
    ASSERT_TRUE(out.LoadBMP("tool_out.bmp"));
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
    EXPECT_NE(r.output.find("1 region\n"), std::string::npos) << r.output;
    CImage out;
    ASSERT_TRUE(out.LoadBMP("tool_blobs.bmp"));
    EXPECT_TRUE(out.GetPixelRGB(3, 3) == RGBValue::white);
    EXPECT_TRUE(out.GetPixelRGB(0, 0) == RGBValue::black);
}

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
    bool bGap = false;
    for (const char* p = call.args; *p != '\0'; ++p) {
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
    for (size_t at; (at = text.find(tok)) != std::string::npos;) text.replace(at, tok.size(), value);
    return text;
}

TEST_P(ImagetoolErrors, ExitStatusAndMessage) {
    // CTest runs the cases side by side in one folder: each has its own files.
    const std::string id = std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
                           std::to_string(getpid());
    const std::string ok = "tool_ok_" + id + ".bmp", garbage = "tool_garbage_" + id + ".bmp";
    {
        CImage sample;
        WriteSample(ok.c_str(), sample);
        std::ofstream(garbage) << "this is not a bitmap";
    }
    const BadCall& c = GetParam();
    RunResult r = RunTool(Substitute(Substitute(c.args, "{ok}", ok), "{garbage}", garbage));
    EXPECT_EQ(r.status, c.status) << r.output;
    EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
    std::remove(ok.c_str());
    std::remove(garbage.c_str());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ImagetoolErrors,
    ::testing::Values(
        BadCall{"", 1, "expected OPERATION INPUT.bmp OUTPUT.bmp"},
        BadCall{"blur {ok} out.bmp", 1, "unknown operation 'blur'"},
        BadCall{"threshold {ok} out.bmp 300", 1, "one LEVEL from 0 to 255"},
        BadCall{"smooth {ok} out.bmp extra", 1, "takes no arguments"},
        BadCall{"smooth no_such_file.bmp out.bmp", 2, "cannot open 'no_such_file.bmp'"},
        BadCall{"smooth {garbage} out.bmp", 2, "not a BMP file"},
        BadCall{"smooth {ok} /nonexistent-dir/out.bmp", 3, "cannot write"}),
    [](const ::testing::TestParamInfo<BadCall>& info) { return CaseName(info.param); });

}  // namespace
