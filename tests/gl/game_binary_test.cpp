// The real game programs under the test's X server: the window, the exit
// keys (sent with xdotool) and, for game_sound, F5 through SDL's disk driver.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

std::string Shell(const std::string& command)
{
    std::string out;
    if (std::FILE* p = popen(command.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
            out.append(buf, n);
        pclose(p);
    }
    return out;
}

// One started program and its window.
class Game {
public:
    Game(const char* szBinary, std::vector<std::pair<std::string, std::string>> env = {})
    {
        m_pid = fork();
        if (m_pid == 0) {
            for (const auto& e : env)
                setenv(e.first.c_str(), e.second.c_str(), 1);
            execl(szBinary, szBinary, static_cast<char*>(nullptr));
            _exit(127);
        }
    }
    ~Game()
    {
        if (m_pid > 0 && !m_bReaped) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
    }

    // The id of the window titled exactly "Zarvelo", or "" after a timeout.
    std::string Window()
    {
        for (int i = 0; i < 300 && m_window.empty() && Running(); ++i) {
            std::string ids = Shell("xdotool search --name '^Zarvelo$' 2>/dev/null");
            if (!ids.empty())
                m_window = ids.substr(0, ids.find('\n'));
            else
                std::this_thread::sleep_for(50ms);
        }
        return m_window;
    }

    void Key(const char* szKey)
    {
        Shell("xdotool key --window " + m_window + " " + szKey + " >/dev/null 2>&1");
    }

    bool Running()
    {
        if (m_bReaped)
            return false;
        int status;
        pid_t r = waitpid(m_pid, &status, WNOHANG);
        if (r == m_pid) {
            m_bReaped = true;
            m_status = status;
        }
        return !m_bReaped;
    }

    // The exit status once the program has ended, or -1 if it has not
    // ended within the time given.
    int ExitStatus(std::chrono::milliseconds timeout = 10000ms)
    {
        for (auto t = 0ms; t < timeout && Running(); t += 20ms)
            std::this_thread::sleep_for(20ms);
        if (!m_bReaped || !WIFEXITED(m_status))
            return -1;
        return WEXITSTATUS(m_status);
    }

private:
    pid_t m_pid = -1;
    bool m_bReaped = false;
    int m_status = 0;
    std::string m_window;
};

int GeometryField(const std::string& info, const std::string& field)
{
    size_t at = info.find(field + ": ");
    return at == std::string::npos ? -1 : std::atoi(info.c_str() + at + field.size() + 2);
}

TEST(GameTexturedBinaryTest, ShowsZarvelo500By500AndEndsWithZeroOnQ)
{
    Game game(GAME_TEXTURED_BIN);
    ASSERT_NE(game.Window(), "") << "no window \"Zarvelo\"";
    std::string info = Shell("xwininfo -id " + game.Window());
    EXPECT_EQ(GeometryField(info, "Width"), 500) << info;
    EXPECT_EQ(GeometryField(info, "Height"), 500) << info;

    // The start-up's clear colour and projection: white corner, black outline
    // 125 pixels right of the centre on the middle row (rows from the top).
    // A busy machine may map the window before its first frame: grab until
    // the first frame shows (white corner), for up to 10 seconds.
    std::string rgb;
    auto grey = [&](int x, int y) { return static_cast<unsigned char>(rgb[(y * 500 + x) * 3 + 1]); };
    for (auto waited = 0ms; waited < 10000ms; waited += 100ms) {
        rgb = Shell("import -window " + game.Window() + " -depth 8 rgb:- 2>/dev/null");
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

    game.Key("q");
    EXPECT_EQ(game.ExitStatus(), 0);
}

TEST(GameTexturedBinaryTest, EndsWithZeroOnEscapeAndNotOnUpperCaseQ)
{
    Game game(GAME_TEXTURED_BIN);
    ASSERT_NE(game.Window(), "");
    game.Key("Q");
    game.Key("F5");
    std::this_thread::sleep_for(700ms);
    EXPECT_TRUE(game.Running()) << "Q or F5 ended the program";
    game.Key("Escape");
    EXPECT_EQ(game.ExitStatus(), 0);
}

// F5 in the real program plays the WAV: the disk driver's file starts with
// its samples (after any silence written while the device was paused).
TEST(GameSoundBinaryTest, PlaysOnF5AndEndsWithZeroOnEscape)
{
    char szDir[] = "/tmp/game_sound_test_XXXXXX";
    ASSERT_NE(mkdtemp(szDir), nullptr);
    std::string capture = std::string(szDir) + "/capture.raw";
    Game game(GAME_SOUND_BIN, {{"SDL_AUDIODRIVER", "disk"}, {"SDL_DISKAUDIOFILE", capture}});
    ASSERT_NE(game.Window(), "");
    game.Key("F5");
    std::this_thread::sleep_for(800ms);
    game.Key("Escape");
    EXPECT_EQ(game.ExitStatus(), 0);

    std::ifstream in(capture, std::ios::binary);
    std::string played((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::ifstream wavFile("helicopter.wav", std::ios::binary);
    std::string wav((std::istreambuf_iterator<char>(wavFile)), std::istreambuf_iterator<char>());
    ASSERT_GT(wav.size(), 44u + 4096u);
    std::string firstSamples = wav.substr(44, 4096);   // after the 44-byte header
    size_t at = played.find(firstSamples);
    ASSERT_NE(at, std::string::npos) << played.size() << " bytes captured";
    EXPECT_EQ(played.find_first_not_of('\0'), played.find_first_not_of('\0', at));
    std::remove(capture.c_str());
    rmdir(szDir);
}

}  // namespace
