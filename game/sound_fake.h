// What the fake sound layer (sound_fake.cpp) recorded.
#ifndef GAME_SOUND_FAKE_H
#define GAME_SOUND_FAKE_H

#include <string>
#include <vector>

extern std::vector<std::string> g_soundCalls;   // "start <file>" or "stop"
extern bool g_soundStartResult;                 // what SoundStartLoop returns

#endif
