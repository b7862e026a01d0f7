// Failure helpers of the image library.
#include "platform/ImageInternal.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace imagelib_detail {

void PreconditionFailed(const char* file, int line, const char* function, const char* condition) {
    // CMake hands absolute paths to __FILE__: print the file's own name.
    const char* base = std::strrchr(file, '/');
    base = base ? base + 1 : file;
    std::fprintf(stderr, "%s:%d: %s: Assertion '%s' failed.\n", base, line, function, condition);
    std::fflush(stderr);
    std::abort();
}

void Fail(const char* message) {
    throw message;
}

}  // namespace imagelib_detail
