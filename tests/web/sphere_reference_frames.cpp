// sphere_reference_frames OUT_PREFIX: sphere_demo's frames in the states the
// browser test brings its page to, drawn by the native build (Mesa under
// Xvfb), at every PHASE_STEP_MS of one turn by a slice (the picture repeats
// after it), all of a state in OUT_PREFIX-STATE.ppm. States: "load" (16
// slices and stacks), "plus" (after +) and "plus-minus" (then -). The program defines glutGet and
// glutSwapBuffers itself: the elapsed time is the phase's, and each frame is
// read from the back buffer just before the swap; both then go on to
// freeglut.
#include "Ppm.h"
#include "sphere.h"

#include <GL/freeglut.h>

#include <dlfcn.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

const int kWidth = 640, kHeight = 480;
const int kPhaseStepMs = 5;
int g_nElapsedMs = 0;
std::vector<unsigned char> g_frame;

template <typename F>
F Real(const char* szName)
{
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, szName));
}

}  // namespace

extern "C" int glutGet(GLenum eWhat)
{
    if (eWhat == GLUT_ELAPSED_TIME)
        return g_nElapsedMs;
    static const auto real = Real<int (*)(GLenum)>("glutGet");
    return real(eWhat);
}

extern "C" void glutSwapBuffers()
{
    g_frame.resize(static_cast<size_t>(kWidth) * kHeight * 3);
    glReadBuffer(GL_BACK);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, kWidth, kHeight, GL_RGB, GL_UNSIGNED_BYTE, g_frame.data());
    static const auto real = Real<void (*)()>("glutSwapBuffers");
    real();
}

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUT_PREFIX\n", argv[0]);
        return 2;
    }
    OpenWindow(&argc, argv);
    SetUpScene();
    resize(kWidth, kHeight);
    const struct {
        const char* szState;
        unsigned char key;   // pressed before the frames; 0: none
    } states[] = {{"load", 0}, {"plus", '+'}, {"plus-minus", '-'}};
    for (const auto& s : states) {
        if (s.key)
            key(s.key, 0, 0);
        // A slice turns by 360 / slices degrees at 90 degrees per second.
        const int nPeriodMs = 4000 / slices;
        const std::string path = std::string(argv[1]) + "-" + s.szState + ".ppm";
        std::FILE* f = std::fopen(path.c_str(), "wb");
        bool bOk = f != nullptr;
        for (g_nElapsedMs = 0; bOk && g_nElapsedMs <= nPeriodMs; g_nElapsedMs += kPhaseStepMs) {
            display();
            bOk = AppendPpm(f, kWidth, kHeight, g_frame);
        }
        if (!f || std::fclose(f) != 0 || !bOk) {
            std::fprintf(stderr, "sphere_reference_frames: cannot write %s\n", path.c_str());
            return 1;
        }
    }
    return 0;
}
