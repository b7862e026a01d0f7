// The game's own OpenWindow, as main calls it (one glutInit per process).
#include "StartupWindow.h"
#include "game.h"

TEST(GameWindowTest, OpenWindowMakesTheSingleBufferedZarveloWindow)
{
    ExpectStartupWindow(OpenWindow, "game_window_test", {100, 100, 500, 500, false, false, "Zarvelo"});
}
