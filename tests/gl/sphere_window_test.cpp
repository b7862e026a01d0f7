// sphere_demo's own OpenWindow, as main calls it (one glutInit per process).
#include "StartupWindow.h"
#include "sphere.h"

TEST(SphereWindowTest, OpenWindowMakesTheDoubleBufferedCorvennaWindowWithDepth)
{
    ExpectStartupWindow(OpenWindow, "sphere_window_test", {10, 10, 640, 480, true, true, "Corvenna"});
}
