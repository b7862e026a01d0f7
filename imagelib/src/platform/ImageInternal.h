// Private helpers shared by the image library's sources: the always-on
// precondition check, the exception helper and overflow-checked sizes.
#ifndef IMAGELIB_IMAGE_INTERNAL_H
#define IMAGELIB_IMAGE_INTERNAL_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace imagelib_detail {

// Prints "file:line: function: Assertion 'condition' failed." on stderr and
// aborts. Never compiled out: NDEBUG does not touch it. Defined here (one
// out-of-line copy per library) because a separate gl library cannot reach
// the hidden symbols of a shared core.
[[noreturn, gnu::cold, gnu::noinline]] inline void PreconditionFailed(const char* file, int line,
                                                                     const char* function,
                                                                     const char* condition) {
    // CMake hands absolute paths to __FILE__: print the file's own name.
    const char* base = std::strrchr(file, '/');
    base = base ? base + 1 : file;
    std::fprintf(stderr, "%s:%d: %s: Assertion '%s' failed.\n", base, line, function, condition);
    std::fflush(stderr);
    std::abort();
}

// Throws the message itself as a const char*, the library's exception type.
[[noreturn, gnu::cold, gnu::noinline]] inline void Fail(const char* message) {
    throw message;
}

// a * b into *out; false when the product does not fit in size_t.
inline bool CheckedMul(size_t a, size_t b, size_t* out) {
    if (a != 0 && b > SIZE_MAX / a) return false;
    *out = a * b;
    return true;
}

}  // namespace imagelib_detail

// IMG_REQUIRE(cond): the diagnostic quotes the condition as written.
// IMG_REQUIRE_MSG(cond, text): the diagnostic quotes text instead.
#define IMG_REQUIRE(cond) \
    ((cond) ? (void)0 : ::imagelib_detail::PreconditionFailed(__FILE__, __LINE__, __func__, #cond))
#define IMG_REQUIRE_MSG(cond, text) \
    ((cond) ? (void)0 : ::imagelib_detail::PreconditionFailed(__FILE__, __LINE__, __func__, text))

#endif  // IMAGELIB_IMAGE_INTERNAL_H
