// The real game_textured and sphere_demo started in an empty folder, without
// "Texture.bmp": each says so once on stderr and keeps running; sphere_demo,
// which loads the file on every frame, still warns only once. sphere_demo is
// also started beside its data and ended with q.
#include "ProgramProcess.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include <unistd.h>

namespace {

using namespace std::chrono_literals;

std::string EmptyDir()
{
    char szDir[] = "/tmp/no_texture_XXXXXX";
    return mkdtemp(szDir) ? szDir : "";
}

int CountLines(const std::string& s)
{
    int n = 0;
    for (char c : s)
        n += c == '\n';
    return n;
}

TEST(ProgramsWithoutTextureTest, BothWarnOnceAboutTheFileAndKeepRunning)
{
    for (const char* szBinary : {GAME_TEXTURED_BIN, SPHERE_DEMO_BIN}) {
        SCOPED_TRACE(szBinary);
        const std::string dir = EmptyDir();
        ASSERT_NE(dir, "");
        Program program(szBinary, dir, dir + "/stderr.txt");
        ASSERT_TRUE(WaitFor([&] { return CountLines(program.Stderr()) >= 1; }))
            << "no message within 20 s";
        std::this_thread::sleep_for(1000ms);   // many more frames for sphere_demo
        EXPECT_TRUE(program.Running()) << program.Stderr();
        const std::string err = program.Stderr();
        EXPECT_NE(err.find("\"Texture.bmp\""), std::string::npos) << err;
        EXPECT_EQ(CountLines(err), 1) << err;
        std::remove((dir + "/stderr.txt").c_str());
        rmdir(dir.c_str());
    }
}

TEST(SphereDemoBinaryTest, OpensCorvenna640By480AndEndsWithZeroOnQ)
{
    char szCwd[4096];
    ASSERT_NE(getcwd(szCwd, sizeof szCwd), nullptr);   // the data folder
    const std::string errDir = EmptyDir();
    ASSERT_NE(errDir, "");
    ASSERT_TRUE(WaitForNoWindow("Corvenna")) << "an earlier Corvenna window stays open";
    Program program(SPHERE_DEMO_BIN, szCwd, errDir + "/stderr.txt");
    const std::string window = FindWindow(program, "Corvenna");
    ASSERT_NE(window, "") << "no window \"Corvenna\"; sphere_demo " << program.State()
                          << ", stderr: " << program.Stderr();
    const std::string info = Shell("xwininfo -id " + window);
    EXPECT_NE(info.find("Width: 640"), std::string::npos) << info;
    EXPECT_NE(info.find("Height: 480"), std::string::npos) << info;
    // Frames are drawn (a red sphere shows), and the texture loads silently.
    ASSERT_TRUE(WaitFor([&] {
        const std::string rgb = GrabWindowRgb(window);
        for (size_t i = 0; i + 2 < rgb.size(); i += 3)
            if (static_cast<unsigned char>(rgb[i]) > 150 && static_cast<unsigned char>(rgb[i + 1]) < 60 &&
                static_cast<unsigned char>(rgb[i + 2]) < 60)
                return true;
        return false;
    })) << "no red sphere within 20 s";
    EXPECT_EQ(program.Stderr(), "");
    SendKey(window, "q");
    EXPECT_EQ(program.ExitStatus(), 0);
    std::remove((errDir + "/stderr.txt").c_str());
    rmdir(errDir.c_str());
}

}  // namespace
