// Prints the installed header's version macros: "MAJOR.MINOR.PATCH STRING".
#include <Image.h>

#include <cstdio>

int main() {
    std::printf("%d.%d.%d %s\n", IMAGELIB_VERSION_MAJOR, IMAGELIB_VERSION_MINOR, IMAGELIB_VERSION_PATCH,
                IMAGELIB_VERSION_STRING);
    return 0;
}
