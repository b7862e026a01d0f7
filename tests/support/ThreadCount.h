// Thread-count helpers for the parallel tests (needs the library's private
// include folder for ImagePool.h).
#ifndef TESTS_SUPPORT_THREADCOUNT_H
#define TESTS_SUPPORT_THREADCOUNT_H

#include "platform/ImagePool.h"

#include <Image.h>

#include <cstddef>
#include <vector>

// Sets the library's thread count for one scope and restores it after.
class ScopedThreadCount {
public:
    explicit ScopedThreadCount(unsigned n) : m_saved(CImage::GetThreadCount()) {
        CImage::SetThreadCount(n);
    }
    ~ScopedThreadCount() { CImage::SetThreadCount(m_saved); }
    ScopedThreadCount(const ScopedThreadCount&) = delete;
    ScopedThreadCount& operator=(const ScopedThreadCount&) = delete;

private:
    unsigned m_saved;
};

// Lets the pool split work however small (one row per range if need be), so
// that small test images take the parallel paths; restores the grain after.
class ScopedTinyTasks {
public:
    ScopedTinyTasks() : m_saved(imagelib_detail::MinTaskBytes()) { imagelib_detail::SetMinTaskBytes(1); }
    ~ScopedTinyTasks() { imagelib_detail::SetMinTaskBytes(m_saved); }
    ScopedTinyTasks(const ScopedTinyTasks&) = delete;
    ScopedTinyTasks& operator=(const ScopedTinyTasks&) = delete;

private:
    size_t m_saved;
};

// The counts a differential test compares with one thread: uneven splits,
// more threads than cores, and every hardware thread.
inline std::vector<unsigned> ParallelThreadCounts() { return {2, 3, 7, 0}; }

#endif
