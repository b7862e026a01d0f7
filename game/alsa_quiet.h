// Private to the SDL sound layer: keeps alsa-lib's own messages off stderr
// while SDL looks for an audio device. Without a sound card, alsa-lib prints
// a line for every step of its configuration that fails before SDL reports
// the one reason the layer prints itself.
#ifndef GAME_ALSA_QUIET_H
#define GAME_ALSA_QUIET_H

// While one lives, alsa-lib's error messages are dropped; its destructor
// puts back alsa-lib's default handler, so errors after the probe (a device
// lost while playing) still show. Does nothing in builds without ALSA.
class AlsaProbeQuiet {
public:
    AlsaProbeQuiet();
    ~AlsaProbeQuiet();
    AlsaProbeQuiet(const AlsaProbeQuiet&) = delete;
    AlsaProbeQuiet& operator=(const AlsaProbeQuiet&) = delete;
};

#endif  // GAME_ALSA_QUIET_H
