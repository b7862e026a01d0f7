// The SDL sound layer driven through game_sound's F5 handler. SDL's "disk"
// audio driver writes what the device plays to a file, so the test sees the
// samples that would have been heard. Runs in the folder that holds the
// generated "helicopter.wav".
#include "GameTestSupport.h"
#include "RedisplaySeam.h"
#include "sound.h"

#include <GL/freeglut.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#ifdef GAME_HAVE_ALSA
#include <alsa/asoundlib.h>
#endif

namespace {

using Bytes = std::vector<unsigned char>;

Bytes ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::uint32_t LE32(const Bytes& b, size_t at)
{
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

// The sample bytes of a RIFF/WAVE file (its "data" chunk).
Bytes WavSamples(const Bytes& file)
{
    size_t at = 12;
    while (at + 8 <= file.size()) {
        std::uint32_t size = LE32(file, at + 4);
        if (std::equal(file.begin() + at, file.begin() + at + 4, "data"))
            return Bytes(file.begin() + at + 8, file.begin() + at + 8 + std::min<size_t>(size, file.size() - at - 8));
        at += 8 + size + (size & 1);
    }
    return {};
}

size_t FileSize(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? static_cast<size_t>(st.st_size) : 0;
}

// The capture as far as it had been written when asked. A capture that is
// still being written is never read "to its end": a reader slower than the
// device (a sanitizer build on a loaded machine) would chase the end for
// ever, and hold all of it.
Bytes ReadCapture(const std::string& path)
{
    Bytes b(FileSize(path));
    std::ifstream in(path, std::ios::binary);
    in.read(reinterpret_cast<char*>(b.data()), static_cast<std::streamsize>(b.size()));
    b.resize(static_cast<size_t>(in.gcount()));
    return b;
}

// Whether this process holds the file open (the disk driver closes its
// capture when the device is closed).
bool OpenHere(const std::string& path)
{
    struct stat file;
    if (stat(path.c_str(), &file) != 0)
        return false;
    for (int fd = 0; fd < 1024; ++fd) {
        struct stat st;
        if (fstat(fd, &st) == 0 && st.st_dev == file.st_dev && st.st_ino == file.st_ino)
            return true;
    }
    return false;
}

// What the capture shows: silence (zero bytes of signed 16-bit) while the
// device was still paused, then the WAV from its first sample, repeated.
struct CaptureCheck {
    size_t nLeadingSilence = 0;
    size_t nPlayed = 0;        // bytes after the silence
    bool bMatchesLoop = false; // every played byte equals the looped WAV's
};

CaptureCheck CheckCapture(const Bytes& capture, const Bytes& wav)
{
    CaptureCheck r;
    const size_t nPrefix = 4096;
    auto it = std::search(capture.begin(), capture.end(), wav.begin(), wav.begin() + nPrefix);
    if (it == capture.end())
        return r;
    r.nLeadingSilence = static_cast<size_t>(it - capture.begin());
    if (!std::all_of(capture.begin(), it, [](unsigned char b) { return b == 0; }))
        return r;
    r.nPlayed = capture.size() - r.nLeadingSilence;
    r.bMatchesLoop = true;
    for (size_t i = 0; i < r.nPlayed; ++i)
        if (capture[r.nLeadingSilence + i] != wav[i % wav.size()]) {
            r.bMatchesLoop = false;
            break;
        }
    return r;
}

// Waits until the capture holds at least nBytes of the WAV after its leading
// silence. The disk driver writes about nine times faster than real time,
// and a loaded machine may keep either thread waiting: up to 60 s.
bool WaitForPlayed(const std::string& path, const Bytes& wav, size_t nBytes)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    do {
        if (FileSize(path) >= nBytes && CheckCapture(ReadCapture(path), wav).nPlayed >= nBytes)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } while (std::chrono::steady_clock::now() < end);
    return false;
}

class SoundSdlTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ResetGameState();
        bandera_sonido = false;
        g_nRedisplays = 0;
        char szTemplate[] = "/tmp/sound_sdl_test_XXXXXX";
        ASSERT_NE(mkdtemp(szTemplate), nullptr);
        m_tmp = szTemplate;
        m_wav = WavSamples(ReadAll("helicopter.wav"));
        ASSERT_GT(m_wav.size(), 8192u) << "helicopter.wav missing from the working folder";
        setenv("SDL_AUDIODRIVER", "disk", 1);
        // 10 ms per buffer of 2048 samples at 22050 Hz: about nine times
        // real time, so a minute's wait writes at most about 25 MB.
        setenv("SDL_DISKAUDIODELAY", "10", 1);
    }
    void TearDown() override
    {
        SoundStop();
        std::system(("rm -rf '" + m_tmp + "'").c_str());
    }
    std::string Capture(const char* szName)
    {
        std::string path = m_tmp + "/" + szName;
        setenv("SDL_DISKAUDIOFILE", path.c_str(), 1);
        return path;
    }

    std::string m_tmp;
    Bytes m_wav;
};

TEST_F(SoundSdlTest, F5LoopsTheWavStopsItAndRestartsFromTheFirstSample)
{
    std::string first = Capture("first.raw");
    SpecialKeys(GLUT_KEY_F5, 0, 0);
    ASSERT_TRUE(bandera_sonido);
    ASSERT_TRUE(WaitForPlayed(first, m_wav, 2 * m_wav.size() + 4096));
    EXPECT_TRUE(OpenHere(first));
    SpecialKeys(GLUT_KEY_F5, 0, 0);
    ASSERT_FALSE(bandera_sonido);

    // Stopped: the device has let go of its capture, so nothing more is
    // written to it.
    EXPECT_FALSE(OpenHere(first));
    Bytes played = ReadCapture(first);
    CaptureCheck c = CheckCapture(played, m_wav);
    EXPECT_TRUE(c.bMatchesLoop);
    EXPECT_GT(c.nPlayed, 2 * m_wav.size()) << "more than one full loop expected";

    std::string second = Capture("second.raw");
    SpecialKeys(GLUT_KEY_F5, 0, 0);
    ASSERT_TRUE(bandera_sonido);
    ASSERT_TRUE(WaitForPlayed(second, m_wav, 8192 + 4096));
    SpecialKeys(GLUT_KEY_F5, 0, 0);
    EXPECT_FALSE(OpenHere(second));
    CaptureCheck again = CheckCapture(ReadCapture(second), m_wav);
    EXPECT_TRUE(again.bMatchesLoop);
    EXPECT_GT(again.nPlayed, 8192u);
    EXPECT_EQ(g_nRedisplays, 4);
}

struct BadFileCase {
    const char* szName;
    bool bFile;
    std::string content;
    const char* szMessage;
};

// A RIFF/WAVE header for 16-bit mono PCM at 22050 Hz and an empty data chunk.
std::string EmptyWav()
{
    const unsigned char header[] = {'R', 'I', 'F', 'F', 36, 0, 0, 0, 'W', 'A', 'V', 'E',
                                    'f', 'm', 't', ' ', 16, 0, 0, 0, 1, 0, 1, 0,
                                    0x22, 0x56, 0, 0, 0x44, 0xAC, 0, 0, 2, 0, 16, 0,
                                    'd', 'a', 't', 'a', 0, 0, 0, 0};
    return std::string(reinterpret_cast<const char*>(header), sizeof header);
}

// Missing or unplayable: one message naming the file and the reason, however
// often F5 is pressed; the flag flips every time and the game goes on.
TEST_F(SoundSdlTest, BadFileFlipsTheFlagAndReportsOnce)
{
    const BadFileCase cases[] = {
        {"missing", false, "",
         "sound: cannot play \"helicopter.wav\": No such file or directory (looked in the working "
         "directory or "},
        {"not a WAV", true, "this is not a RIFF file",
         "sound: cannot play \"helicopter.wav\": not a playable WAV file ("},
        {"no samples", true, EmptyWav(),
         "sound: cannot play \"helicopter.wav\": the file holds no samples\n"},
    };
    char szCwd[4096];
    ASSERT_NE(getcwd(szCwd, sizeof szCwd), nullptr);
    for (const BadFileCase& c : cases) {
        SCOPED_TRACE(c.szName);
        std::string dir = m_tmp + "/" + c.szName;
        ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
        if (c.bFile)
            std::ofstream(dir + "/helicopter.wav", std::ios::binary) << c.content;
        ASSERT_EQ(chdir(dir.c_str()), 0);
        Capture("unused.raw");

        bandera_sonido = false;
        testing::internal::CaptureStderr();
        for (int i = 0; i < 5; ++i) {
            SpecialKeys(GLUT_KEY_F5, 0, 0);
            EXPECT_EQ(bandera_sonido, i % 2 == 0);
        }
        std::string err = testing::internal::GetCapturedStderr();
        ASSERT_EQ(chdir(szCwd), 0);

        EXPECT_EQ(err.rfind(c.szMessage, 0), 0u) << err;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        key('d', 0, 0);   // the game goes on
        EXPECT_EQ(move_x, 0.5f);
        ResetGameState();
    }
}

// SDL's audio state is per process, so this case runs in a child of its own;
// its stderr must be exactly one line.
TEST(SoundSdlDeathTest, NoAudioDeviceIsReportedOnceAndTheGameGoesOn)
{
    EXPECT_EXIT(
        {
            setenv("SDL_AUDIODRIVER", "no_such_driver", 1);
            for (int i = 0; i < 3; ++i)
                SpecialKeys(GLUT_KEY_F5, 0, 0);
            key('d', 0, 0);
            _exit(bandera_sonido && move_x == 0.5f ? 0 : 1);   // stderr holds only the game's lines
        },
        ::testing::ExitedWithCode(0),
        "^sound: no audio device to play \"helicopter.wav\": [^\n]+; sound stays off\n$");
}

// While a sound plays, SIGINT and SIGTERM still end the game: the audio
// system must not turn them into events that a GLUT program never reads.
using SoundSdlSignalDeathTest = SoundSdlTest;

TEST_F(SoundSdlSignalDeathTest, InterruptAndTerminateStillEndThePlayingGame)
{
    for (int nSignal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(nSignal);
        std::string capture = Capture("signal.raw");
        EXPECT_EXIT(
            {
                SpecialKeys(GLUT_KEY_F5, 0, 0);
                if (!bandera_sonido || !WaitForPlayed(capture, m_wav, 4096))
                    _exit(1);
                raise(nSignal);
                _exit(0);
            },
            ::testing::KilledBySignal(nSignal), "");
    }
}

#ifdef GAME_HAVE_ALSA
// ALSA with an empty configuration has no device on any machine: its probe
// fails after alsa-lib has complained about several steps. stderr holds the
// layer's one line; an ALSA error after the probe is printed as usual.
TEST(SoundSdlDeathTest, AlsaWithoutDeviceIsOneLineAndLaterAlsaErrorsShow)
{
    char szConfig[] = "/tmp/empty_alsa_conf_XXXXXX";
    const int fd = mkstemp(szConfig);
    ASSERT_GE(fd, 0);
    close(fd);
    EXPECT_EXIT(
        {
            setenv("SDL_AUDIODRIVER", "alsa", 1);
            setenv("ALSA_CONFIG_PATH", szConfig, 1);
            SpecialKeys(GLUT_KEY_F5, 0, 0);
            snd_pcm_t* pcm = nullptr;
            const bool bOpened = snd_pcm_open(&pcm, "no_such_pcm", SND_PCM_STREAM_PLAYBACK, 0) == 0;
            _exit(bandera_sonido && !bOpened ? 0 : 1);
        },
        ::testing::ExitedWithCode(0),
        "^sound: cannot open the default audio device of driver \"alsa\" to play \"helicopter.wav\": "
        "[^\n]+; sound stays off\nALSA lib [^\n]*Unknown PCM no_such_pcm\n$");
    unlink(szConfig);
}
#endif

}  // namespace
