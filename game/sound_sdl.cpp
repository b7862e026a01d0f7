// Sound layer on SDL2 audio: the WAV is loaded whole, converted once to the
// format the device grants, and copied out by the device's callback in a loop.
#include "sound.h"

#include "alsa_quiet.h"
#include "datafile.h"

#include <SDL.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// What the audio thread reads. It is filled before the device is unpaused and
// released only after SDL_CloseAudioDevice has stopped the thread.
struct Playback {
    SDL_AudioDeviceID device = 0;
    Uint8* pSamples = nullptr;   // device format, SDL_malloc'd
    size_t nBytes = 0;           // whole frames, never 0 while playing
    size_t nPos = 0;             // next byte to play
};

Playback g_play;
bool g_bAudioReady = false;
bool g_bNoDevice = false;    // once no device opens, later starts stay quiet
std::string g_lastMessage;   // last failure printed, to keep repeats quiet

void Report(const std::string& message)
{
    if (message == g_lastMessage)
        return;
    g_lastMessage = message;
    std::fprintf(stderr, "%s\n", message.c_str());
}

std::string Quoted(const char* szFileName)
{
    return std::string("\"") + szFileName + "\"";
}

void SDLCALL FillStream(void* pUser, Uint8* pStream, int nLen)
{
    Playback* p = static_cast<Playback*>(pUser);
    size_t nLeft = static_cast<size_t>(nLen);
    while (nLeft > 0) {
        size_t n = std::min(nLeft, p->nBytes - p->nPos);
        std::memcpy(pStream, p->pSamples + p->nPos, n);
        pStream += n;
        nLeft -= n;
        p->nPos += n;
        if (p->nPos == p->nBytes)
            p->nPos = 0;   // from the first sample again
    }
}

// Converts nWav bytes of wav-format samples to the device's format.
// Returns an SDL_malloc'd buffer and its length, or null.
Uint8* ConvertToDevice(const SDL_AudioSpec& wav, const Uint8* pWav, Uint32 nWav,
                       const SDL_AudioSpec& have, size_t* pnOut)
{
    SDL_AudioCVT cvt;
    if (SDL_BuildAudioCVT(&cvt, wav.format, wav.channels, wav.freq,
                          have.format, have.channels, have.freq) < 0)
        return nullptr;
    if (nWav > static_cast<Uint32>(INT_MAX / cvt.len_mult)) {
        SDL_SetError("file too long");
        return nullptr;
    }
    cvt.len = static_cast<int>(nWav);
    cvt.buf = static_cast<Uint8*>(SDL_malloc(static_cast<size_t>(nWav) * static_cast<size_t>(cvt.len_mult)));
    if (!cvt.buf) {
        SDL_OutOfMemory();
        return nullptr;
    }
    std::memcpy(cvt.buf, pWav, nWav);
    if (SDL_ConvertAudio(&cvt) < 0) {
        SDL_free(cvt.buf);
        return nullptr;
    }
    *pnOut = static_cast<size_t>(cvt.len_cvt);
    return cvt.buf;
}

// Stops playback at exit too, so the audio thread never outlives the samples.
struct Shutdown {
    ~Shutdown()
    {
        SoundStop();
        if (g_bAudioReady)
            SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }
} g_shutdown;

// The first of the data file's places that opens for reading; empty when
// none does, with the working directory's reason in *pnErrno.
std::string FindSoundFile(const char* szName, int* pnErrno)
{
    const std::vector<std::string> candidates = DataFileCandidates(szName);
    for (size_t i = 0; i < candidates.size(); ++i) {
        if (std::FILE* f = std::fopen(candidates[i].c_str(), "rb")) {
            std::fclose(f);
            return candidates[i];
        }
        if (i == 0)
            *pnErrno = errno;
    }
    return std::string();
}

}  // namespace

bool SoundStartLoop(const char* szName)
{
    SoundStop();

    // Checked first so that a missing file is reported as such.
    int nErrno = 0;
    const std::string path = FindSoundFile(szName, &nErrno);
    if (path.empty()) {
        std::string where;
        if (DataFileCandidates(szName).size() > 1)
            where = " (looked in " + DataFilePlaces() + ")";
        Report("sound: cannot play " + Quoted(szName) + ": " + std::strerror(nErrno) + where);
        return false;
    }
    const char* szFileName = path.c_str();

    // Asking again would only repeat the audio system's own complaints.
    if (g_bNoDevice)
        return false;

    SDL_AudioSpec wav;
    Uint8* pWav = nullptr;
    Uint32 nWav = 0;
    if (!SDL_LoadWAV(szFileName, &wav, &pWav, &nWav)) {
        Report("sound: cannot play " + Quoted(szFileName) + ": not a playable WAV file (" +
               SDL_GetError() + ")");
        return false;
    }
    if (nWav == 0) {
        Report("sound: cannot play " + Quoted(szFileName) + ": the file holds no samples");
        SDL_FreeWAV(pWav);
        return false;
    }

    SDL_AudioSpec want = wav;
    want.samples = 2048;
    want.callback = FillStream;
    want.userdata = &g_play;
    SDL_AudioSpec have;
    SDL_AudioDeviceID device = 0;
    bool bInitFailed = false;
    {
        // The device probe: the audio system's own complaints stay quiet;
        // a failure is reported below in one line.
        AlsaProbeQuiet quiet;
        if (!g_bAudioReady) {
            // SDL would catch SIGINT and SIGTERM and turn them into quit
            // events, which a GLUT program never reads: the game could no
            // longer be interrupted or terminated once it had played.
            SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
            bInitFailed = SDL_InitSubSystem(SDL_INIT_AUDIO) != 0;
            g_bAudioReady = !bInitFailed;
        }
        if (g_bAudioReady)
            device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, SDL_AUDIO_ALLOW_ANY_CHANGE);
    }
    if (bInitFailed) {
        Report("sound: no audio device to play " + Quoted(szFileName) + ": " + SDL_GetError() +
               "; sound stays off");
        g_bNoDevice = true;
        SDL_FreeWAV(pWav);
        return false;
    }
    if (device == 0) {
        const char* szDriver = SDL_GetCurrentAudioDriver();
        Report("sound: cannot open the default audio device of driver \"" +
               std::string(szDriver ? szDriver : "none") + "\" to play " + Quoted(szFileName) + ": " +
               SDL_GetError() + "; sound stays off");
        g_bNoDevice = true;
        SDL_FreeWAV(pWav);
        return false;
    }

    size_t nBytes = 0;
    Uint8* pSamples = ConvertToDevice(wav, pWav, nWav, have, &nBytes);
    SDL_FreeWAV(pWav);
    if (!pSamples || nBytes == 0) {
        Report("sound: cannot play " + Quoted(szFileName) + ": cannot convert it to the device's format (" +
               (pSamples ? std::string("nothing left") : std::string(SDL_GetError())) + ")");
        SDL_free(pSamples);
        SDL_CloseAudioDevice(device);
        return false;
    }

    g_play.device = device;
    g_play.pSamples = pSamples;
    g_play.nBytes = nBytes;
    g_play.nPos = 0;
    SDL_PauseAudioDevice(device, 0);
    g_lastMessage.clear();
    return true;
}

void SoundStop()
{
    if (g_play.device == 0)
        return;
    SDL_CloseAudioDevice(g_play.device);   // joins the audio thread
    SDL_free(g_play.pSamples);
    g_play = Playback();
}
