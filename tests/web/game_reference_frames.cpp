// game_reference_frames OUT_PREFIX: the game's frames in the states the
// browser test brings its page to, drawn by the native build (Mesa under
// Xvfb) with the variant this program links, each written to
// OUT_PREFIX-STATE.ppm. The keys go through the game's own handlers, one
// after another as a person presses them; the middle star stays at angle 0
// (the browser test leaves it out, as it spins). Run in the data folder, so
// the textured variant loads Texture.bmp.
#include "GameTestSupport.h"
#include "GameWindow.h"
#include "Ppm.h"

#include <GL/freeglut.h>

#include <cstdio>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUT_PREFIX\n", argv[0]);
        return 2;
    }
    OpenGameWindowOnce("game_reference_frames", "game reference frames", VariantAfterWindow);
    ResetGameState();
    glClearColor(1, 1, 1, 1);
    const struct {
        const char* szState;
        int nKey;   // pressed before the frame; 0: none
    } states[] = {{"load", 0}, {"F4", GLUT_KEY_F4}, {"F4-PageUp", GLUT_KEY_PAGE_UP}, {"F4-PageUp-Home", GLUT_KEY_HOME}};
    for (const auto& s : states) {
        if (s.nKey)
            SpecialKeys(s.nKey, 0, 0);
        fAngulo = 0;
        const Frame frame;
        const std::string path = std::string(argv[1]) + "-" + s.szState + ".ppm";
        std::FILE* f = std::fopen(path.c_str(), "wb");
        const bool bOk = f && AppendPpm(f, W_WIDTH, W_HEIGHT, frame.Pixels());
        if (!f || std::fclose(f) != 0 || !bOk) {
            std::fprintf(stderr, "game_reference_frames: cannot write %s\n", path.c_str());
            return 1;
        }
    }
    return 0;
}
