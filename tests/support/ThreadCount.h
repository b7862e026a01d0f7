// Thread-count helpers for the parallel tests.
#ifndef TESTS_SUPPORT_THREADCOUNT_H
#define TESTS_SUPPORT_THREADCOUNT_H

#include <Image.h>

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

// The counts a differential test compares with one thread: uneven splits,
// more threads than cores, and every hardware thread.
inline std::vector<unsigned> ParallelThreadCounts() { return {2, 3, 7, 0}; }

#endif
