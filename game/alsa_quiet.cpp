// alsa-lib's error hook: a handler that drops the message, set for the
// probe's duration. SDL loads the same libasound.so.2 this file links, so the
// hook covers SDL's calls.
#include "alsa_quiet.h"

#ifdef GAME_HAVE_ALSA
#include <alsa/asoundlib.h>

namespace {

void DropMessage(const char* /*file*/, int /*line*/, const char* /*function*/, int /*err*/,
                 const char* /*fmt*/, ...)
{
}

}  // namespace

AlsaProbeQuiet::AlsaProbeQuiet()
{
    snd_lib_error_set_handler(DropMessage);
}

AlsaProbeQuiet::~AlsaProbeQuiet()
{
    snd_lib_error_set_handler(nullptr);   // alsa-lib's default: print to stderr
}

#else

AlsaProbeQuiet::AlsaProbeQuiet() {}
AlsaProbeQuiet::~AlsaProbeQuiet() {}

#endif
