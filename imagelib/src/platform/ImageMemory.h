// Fresh large buffers without the page-fault bill: new[] blocks advised for
// transparent huge pages, so first writes fault in 2 MiB pages instead of
// 4 KiB ones. Only advice: the block stays an ordinary new[] block (free it
// with delete[]), and on a kernel without huge pages nothing changes.
// Also the cap on per-thread scratch buffers kept between calls.
#ifndef IMAGELIB_IMAGE_MEMORY_H
#define IMAGELIB_IMAGE_MEMORY_H

#include "platform/ImageTuning.h"

#include <cstddef>
#include <new>
#include <vector>

namespace imagelib_detail {


// Asks for huge pages over the whole pages inside [p, p + n) when n is at
// least kHugePageBytes. Contents and validity of the block are unchanged.
void AdviseHugePages(void* p, size_t n);

// new (std::nothrow) unsigned char[n], advised as above; null on failure.
unsigned char* NewLargeBytes(size_t n);

// The same for an array of T (a trivial type); null on failure.
template <class T>
T* NewLargeArray(size_t count) {
    T* p = new (std::nothrow) T[count];
    if (p != nullptr) AdviseHugePages(p, count * sizeof(T));
    return p;
}


// Releases a thread's scratch vector on leaving the scope that used it when
// its capacity exceeds kScratchKeptBytes.
template <class T>
class ScratchTrim {
public:
    explicit ScratchTrim(std::vector<T>& v) : m_v(v) {}
    ~ScratchTrim() {
        if (m_v.capacity() > kScratchKeptBytes / sizeof(T)) std::vector<T>().swap(m_v);
    }
    ScratchTrim(const ScratchTrim&) = delete;
    ScratchTrim& operator=(const ScratchTrim&) = delete;

private:
    std::vector<T>& m_v;
};

}  // namespace imagelib_detail

#endif  // IMAGELIB_IMAGE_MEMORY_H
