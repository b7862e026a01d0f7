// game_textured: the square at the end of every frame textured with
// "Texture.bmp", loaded once after the window exists (from the working
// directory, else from the installed data folder). F5 does nothing (the
// key handler still asks for a redisplay).
#include "datafile.h"
#include "game.h"

#include <Texture.h>

#include <cstdio>
#include <string>

// Constructed before main, so not created until VariantAfterWindow; its
// destructor gives the texture back when the program exits.
CTexture texture;

const char* const kVariantKeysHelp = "";

namespace {

const char* const kTextureFile = "Texture.bmp";
bool bTextureLoaded = false;    // without the file the game runs without the square

}  // namespace

void VariantAfterWindow()
{
    for (const std::string& path : DataFileCandidates(kTextureFile))
        if ((bTextureLoaded = texture.Create(path.c_str())))
            break;
    if (!bTextureLoaded)
        std::fprintf(stderr,
                     "game_textured: cannot load \"%s\" from %s; "
                     "running without the textured square\n",
                     kTextureFile, DataFilePlaces().c_str());
}

void VariantEndOfFrame()
{
    if (!bTextureLoaded)
        return;
    // The unit square just above and right of the window's centre, in the
    // untransformed view; texture (0, 0) is the picture's lower left corner.
    texture.Enable();
    glEnable(GL_TEXTURE_2D);
    glColor3f(1, 1, 1);
    glBegin(GL_QUADS);
    glTexCoord2f(0, 0);
    glVertex3f(0, 0, 0);
    glTexCoord2f(1, 0);
    glVertex3f(1, 0, 0);
    glTexCoord2f(1, 1);
    glVertex3f(1, 1, 0);
    glTexCoord2f(0, 1);
    glVertex3f(0, 1, 0);
    glEnd();
    glDisable(GL_TEXTURE_2D);
}

void VariantF5()
{
}
