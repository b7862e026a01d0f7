// Huge-page advice for large fresh buffers (see ImageMemory.h).
#include "platform/ImageMemory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <new>

namespace imagelib_detail {

void AdviseHugePages(void* p, size_t n) {
#ifdef MADV_HUGEPAGE
    if (p == nullptr || n < kHugePageBytes) return;
    static const long s_pageSize = sysconf(_SC_PAGESIZE);
    if (s_pageSize <= 0) return;
    const uintptr_t page = static_cast<uintptr_t>(s_pageSize);
    const uintptr_t start = reinterpret_cast<uintptr_t>(p);
    const uintptr_t first = (start + page - 1) / page * page;
    const uintptr_t last = (start + n) / page * page;
    // Only advice: a kernel without huge pages refuses it, and nothing changes.
    if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
    (void)p;
    (void)n;
#endif
}

unsigned char* NewLargeBytes(size_t n) {
    return NewLargeArray<unsigned char>(n);
}

}  // namespace imagelib_detail
