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
    ASSERT_TRUE(WaitForNoWindow("Zarvelo")) << "an earlier Zarvelo window stays open";
    Program game(GAME_TEXTURED_BIN);
    const std::string window = FindWindow(game, "Zarvelo");
    ASSERT_NE(window, "") << "no window \"Zarvelo\"; game_textured " << game.State();
    std::string info = Shell("xwininfo -id " + window);
    EXPECT_EQ(GeometryField(info, "Width"), 500) << info;
    EXPECT_EQ(GeometryField(info, "Height"), 500) << info;

    // The start-up's clear colour and projection: white corner, black outline
    // 125 pixels right of the centre on the middle row (rows from the top).
    // A busy machine may map the window before its first frame, and the
    // single-buffered window may be grabbed between the clear and the face:
    // grab until a whole frame shows, for up to 20 seconds.
    std::string rgb;
    auto grey = [&](int x, int y) { return static_cast<unsigned char>(rgb[(y * 500 + x) * 3 + 1]); };
    auto darkOnOutline = [&] {
        int nDark = 0;
        for (int x = 370; x < 380; ++x)
            nDark += grey(x, 249) < 64 || grey(x, 250) < 64;
        return nDark;
    };
    WaitFor([&] {
        rgb = GrabWindowRgb(window);
        return rgb.size() == 500u * 500u * 3u && grey(3, 3) == 255 && darkOnOutline() > 0;
    });
    ASSERT_EQ(rgb.size(), 500u * 500u * 3u);
    EXPECT_EQ(grey(3, 3), 255);
    EXPECT_GT(darkOnOutline(), 0);

    SendKey(window, "q");
    EXPECT_EQ(game.ExitStatus(), 0);
}

TEST(GameTexturedBinaryTest, EndsWithZeroOnEscapeAndNotOnUpperCaseQ)
{
    ASSERT_TRUE(WaitForNoWindow("Zarvelo")) << "an earlier Zarvelo window stays open";
    Program game(GAME_TEXTURED_BIN);
    const std::string window = FindWindow(game, "Zarvelo");
    ASSERT_NE(window, "") << "no window \"Zarvelo\"; the game " << game.State();
    SendKey(window, "Q");
    SendKey(window, "F5");
    // Keys are handled in order: once F2's red background shows, Q and F5
    // have been handled too.
    SendKey(window, "F2");
    EXPECT_TRUE(WaitFor([&] {
        const std::string rgb = GrabWindowRgb(window);
        return rgb.size() == 500u * 500u * 3u && rgb.compare(0, 3, "\xff\x00\x00", 3) == 0;
    })) << "F2 was not handled within 20 s";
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
    ASSERT_TRUE(WaitForNoWindow("Zarvelo")) << "an earlier Zarvelo window stays open";
    Program game(GAME_SOUND_BIN, {{"SDL_AUDIODRIVER", "disk"}, {"SDL_DISKAUDIOFILE", capture}});
    const std::string window = FindWindow(game, "Zarvelo");
    ASSERT_NE(window, "") << "no window \"Zarvelo\"; the game " << game.State();
    const std::string wav = ReadFile("helicopter.wav");
    ASSERT_GT(wav.size(), 44u + 4096u);
    std::string firstSamples = wav.substr(44, 4096);   // after the 44-byte header
    SendKey(window, "F5");
    EXPECT_TRUE(WaitFor([&] { return ReadFile(capture).find(firstSamples) != std::string::npos; }))
        << "the WAV's first samples were not played within 20 s";
    SendKey(window, "Escape");
    EXPECT_EQ(game.ExitStatus(), 0);

    const std::string played = ReadFile(capture);
    size_t at = played.find(firstSamples);
    ASSERT_NE(at, std::string::npos) << played.size() << " bytes captured";
    EXPECT_EQ(played.find_first_not_of('\0'), played.find_first_not_of('\0', at));
    std::remove(capture.c_str());
    rmdir(szDir);
}

}  // namespace
