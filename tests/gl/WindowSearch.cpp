// Window search over the whole window tree with an X error handler that
// ignores errors: a window may vanish between the query that lists it and the
// one that reads its properties.
#include "WindowSearch.h"

#include <X11/Xlib.h>

#include <cstring>

namespace {

int IgnoreError(Display*, XErrorEvent*)
{
    return 0;
}

void Search(Display* pDisplay, Window w, const char* szTitle, std::vector<unsigned long>* pFound)
{
    char* szName = nullptr;
    if (XFetchName(pDisplay, w, &szName) && szName) {
        const bool bTitle = std::strcmp(szName, szTitle) == 0;
        XFree(szName);
        if (bTitle)
            pFound->push_back(w);
    }
    Window root = 0, parent = 0;
    Window* pChildren = nullptr;
    unsigned int nChildren = 0;
    if (!XQueryTree(pDisplay, w, &root, &parent, &pChildren, &nChildren))
        return;
    for (unsigned int i = 0; i < nChildren; ++i)
        Search(pDisplay, pChildren[i], szTitle, pFound);
    if (pChildren)
        XFree(pChildren);
}

}  // namespace

std::vector<unsigned long> FindWindowsNamed(const char* szTitle)
{
    std::vector<unsigned long> found;
    Display* pDisplay = XOpenDisplay(nullptr);
    if (!pDisplay)
        return found;
    XErrorHandler previous = XSetErrorHandler(IgnoreError);
    Search(pDisplay, DefaultRootWindow(pDisplay), szTitle, &found);
    XSync(pDisplay, False);
    XSetErrorHandler(previous);
    XCloseDisplay(pDisplay);
    return found;
}
