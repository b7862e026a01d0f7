// find_window TITLE: prints the id (decimal) of each window titled exactly
// TITLE; exits 1 when there is none.
#include "WindowSearch.h"

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: find_window TITLE\n");
        return 2;
    }
    const std::vector<unsigned long> ids = FindWindowsNamed(argv[1]);
    for (unsigned long id : ids)
        std::printf("%lu\n", id);
    return ids.empty() ? 1 : 0;
}
