// Test double of the sound layer: records every call instead of playing.
#include "sound.h"
#include "sound_fake.h"

std::vector<std::string> g_soundCalls;
bool g_soundStartResult = true;

bool SoundStartLoop(const char* szFileName)
{
    g_soundCalls.push_back(std::string("start ") + szFileName);
    return g_soundStartResult;
}

void SoundStop()
{
    g_soundCalls.push_back("stop");
}
