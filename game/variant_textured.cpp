// game_textured: the textured square. F5 does nothing (the key handler still
// asks for a redisplay).
#include "game.h"

void VariantAfterWindow()
{
    // The texture is created here, once the window's context exists.
}

void VariantEndOfFrame()
{
    // The textured square is drawn here, after the face.
}

void VariantF5()
{
}
