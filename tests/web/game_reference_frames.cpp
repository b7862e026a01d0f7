// game_reference_frames OUT_PREFIX: the game's frames in the states the
// browser test brings its page to, drawn by the native build (Mesa under
// Xvfb) with the variant this program links, each written to
// OUT_PREFIX-STATE.ppm. The keys go through the game's own handlers, one
// after another as a person presses them ("moved": the squares and discs
// off, the middle star one face unit right and up, by a letter and a cursor
// key each way); the middle star stays at angle 0
// (the browser test leaves it out, as it spins). Run in the data folder, so
// the textured variant loads Texture.bmp.
#include "GameTestSupport.h"
#include "GameWindow.h"
#include "Ppm.h"

#include <GL/freeglut.h>

#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUT_PREFIX\n", argv[0]);
        return 2;
    }
    OpenGameWindowOnce("game_reference_frames", "game reference frames", VariantAfterWindow);
    ResetGameState();
    glClearColor(1, 1, 1, 1);
    // Keys: GLUT's special key codes, or a character (negative: -'d').
    const struct {
        const char* szState;
        std::vector<int> keys;   // pressed before the frame
    } states[] = {{"load", {}},
                  {"F4", {GLUT_KEY_F4}},
                  {"F4-PageUp", {GLUT_KEY_PAGE_UP}},
                  {"F4-PageUp-Home", {GLUT_KEY_HOME}},
                  {"moved", {GLUT_KEY_END, GLUT_KEY_PAGE_DOWN, -'d', GLUT_KEY_RIGHT, -'w', GLUT_KEY_UP}}};
    for (const auto& s : states) {
        for (int k : s.keys) {
            if (k < 0)
                key(static_cast<unsigned char>(-k), 0, 0);
            else
                SpecialKeys(k, 0, 0);
        }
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
