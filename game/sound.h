// The game's sound layer: two calls, one implementation per platform, picked
// by the build (sound_sdl.cpp here, sound_web.cpp in the browser build;
// sound_fake.cpp records calls for tests).
//
// sound_sdl.cpp (SDL2 audio), what it does:
//   [x] SoundStartLoop returns at once; the file plays on SDL's audio thread,
//       repeated from its first sample each time it ends, until SoundStop.
//   [x] A plain file name is looked for in the working directory, then in
//       the installed data folder (datafile.h); messages name the file found.
//   [x] Any PCM/ADPCM WAV that SDL_LoadWAV reads, converted once to the
//       device's format (rate, sample format, channels).
//   [x] A new start replaces what is playing; a stop with nothing playing
//       does nothing.
//   [x] A missing or unplayable file, or no audio device: false, and one line
//       on stderr naming the file (and, when missing, the places looked in)
//       or the device and why. The same failure
//       again prints nothing more, so repeated presses do not flood.
//   [x] No audio device is final for the run: later starts return false at
//       once, without asking the audio system again.
//   [x] alsa-lib's own messages are dropped while SDL probes for a device
//       (alsa_quiet.h), so a failure is the layer's one line.
//       A missing file is looked for again on every start.
//   [x] The browser build's layer is sound_web.cpp (Web Audio): the same
//       loop, from the page's packaged files, started inside the key press.
//   [ ] No Windows implementation (sound_win32.cpp) is written.
//   [ ] No streaming: the whole converted file is held in memory.
#ifndef GAME_SOUND_H
#define GAME_SOUND_H

// Starts looping playback of a WAV file, replacing any sound playing.
// Returns false (after the message above) when it cannot play.
bool SoundStartLoop(const char* szFileName);

// Ends the sound that is playing, if any.
void SoundStop();

#endif
