// The real game programs under the test's X server: the window, the exit
// keys (sent with xdotool) and, for game_sound, F5 through SDL's disk driver.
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

int GeometryField(const std::string& info, const std::string& field)
{
    size_t at = info.find(field + ": ");
    return at == std::string::npos ? -1 : std::atoi(info.c_str() + at + field.size() + 2);
}

TEST(GameTexturedBinaryTest, ShowsZarvelo500By500AndEndsWithZeroOnQ)
{
    Program game(GAME_TEXTURED_BIN);
    const std::string window = FindWindow(game, "^Zarvelo$");
    ASSERT_NE(window, "") << "no window \"Zarvelo\"";
    std::string info = Shell("xwininfo -id " + window);
    EXPECT_EQ(GeometryField(info, "Width"), 500) << info;
    EXPECT_EQ(GeometryField(info, "Height"), 500) << info;

    // The start-up's clear colour and projection: white corner, black outline
    // 125 pixels right of the centre on the middle row (rows from the top).
    // A busy machine may map the window before its first frame: grab until
    // the first frame shows (white corner), for up to 10 seconds.
    std::string rgb;
    auto grey = [&](int x, int y) { return static_cast<unsigned char>(rgb[(y * 500 + x) * 3 + 1]); };
    for (auto waited = 0ms; waited < 10000ms; waited += 100ms) {
        rgb = Shell("import -window " + window + " -depth 8 rgb:- 2>/dev/null");
        if (rgb.size() == 500u * 500u * 3u && grey(3, 3) == 255)
            break;
        std::this_thread::sleep_for(100ms);
    }
    ASSERT_EQ(rgb.size(), 500u * 500u * 3u);
    EXPECT_EQ(grey(3, 3), 255);
    int nDark = 0;
    for (int x = 370; x < 380; ++x)
        nDark += grey(x, 249) < 64 || grey(x, 250) < 64;
    EXPECT_GT(nDark, 0);

    SendKey(window, "q");
    EXPECT_EQ(game.ExitStatus(), 0);
}

TEST(GameTexturedBinaryTest, EndsWithZeroOnEscapeAndNotOnUpperCaseQ)
{
    Program game(GAME_TEXTURED_BIN);
    const std::string window = FindWindow(game, "^Zarvelo$");
    ASSERT_NE(window, "");
    SendKey(window, "Q");
    SendKey(window, "F5");
    std::this_thread::sleep_for(700ms);
    EXPECT_TRUE(game.Running()) << "Q or F5 ended the program";
    SendKey(window, "Escape");
    EXPECT_EQ(game.ExitStatus(), 0);
}

// F5 in the real program plays the WAV: the disk driver's file starts with
// its samples (after any silence written while the device was paused).
TEST(GameSoundBinaryTest, PlaysOnF5AndEndsWithZeroOnEscape)
{
    char szDir[] = "/tmp/game_sound_test_XXXXXX";
    ASSERT_NE(mkdtemp(szDir), nullptr);
    std::string capture = std::string(szDir) + "/capture.raw";
    Program game(GAME_SOUND_BIN, {{"SDL_AUDIODRIVER", "disk"}, {"SDL_DISKAUDIOFILE", capture}});
    const std::string window = FindWindow(game, "^Zarvelo$");
    ASSERT_NE(window, "");
    SendKey(window, "F5");
    std::this_thread::sleep_for(800ms);
    SendKey(window, "Escape");
    EXPECT_EQ(game.ExitStatus(), 0);

    const std::string played = ReadFile(capture);
    const std::string wav = ReadFile("helicopter.wav");
    ASSERT_GT(wav.size(), 44u + 4096u);
    std::string firstSamples = wav.substr(44, 4096);   // after the 44-byte header
    size_t at = played.find(firstSamples);
    ASSERT_NE(at, std::string::npos) << played.size() << " bytes captured";
    EXPECT_EQ(played.find_first_not_of('\0'), played.find_first_not_of('\0', at));
    std::remove(capture.c_str());
    rmdir(szDir);
}

}  // namespace
