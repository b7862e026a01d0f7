// game_sound: no texture; F5 switches the looping helicopter sound.
#include "game.h"
#include "sound.h"

bool bandera_sonido = false;

const char* const kVariantKeysHelp = "  F5                   helicopter sound on / off\n";

void VariantAfterWindow()
{
}

void VariantEndOfFrame()
{
}

// The flag flips even when the sound cannot start, so the next press stops.
void VariantF5()
{
    bandera_sonido = !bandera_sonido;
    if (bandera_sonido)
        SoundStartLoop("helicopter.wav");
    else
        SoundStop();
}
