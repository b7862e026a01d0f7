// Finds X windows by exact title. Windows that other programs destroy during
// the search are passed over: a search over a display where test windows come
// and go never fails because of them.
#ifndef TESTS_GL_WINDOWSEARCH_H
#define TESTS_GL_WINDOWSEARCH_H

#include <string>
#include <vector>

// The ids of the windows titled exactly szTitle on the display named by
// $DISPLAY; empty when there are none or the display cannot be opened.
//
// The programs' windows carry no process id, and an ended program's window
// stays listed until the X server has cleaned up after it: tests that start a
// program wait until the windows of its title are gone first (and hold a
// lock against other tests opening windows of that title).
std::vector<unsigned long> FindWindowsNamed(const char* szTitle);

#endif
