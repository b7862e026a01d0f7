// The current GL context's X window title, for StartupWindow.h.
#include "StartupWindow.h"

#include <GL/glx.h>
#include <X11/Xlib.h>

std::string CurrentWindowTitle()
{
    std::string title;
    char* szName = nullptr;
    if (XFetchName(glXGetCurrentDisplay(), glXGetCurrentDrawable(), &szName) && szName) {
        title = szName;
        XFree(szName);
    }
    return title;
}
