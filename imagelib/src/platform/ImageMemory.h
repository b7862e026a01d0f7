// Fresh large buffers without the page-fault bill: new[] blocks advised for
// transparent huge pages, so first writes fault in 2 MiB pages instead of
// 4 KiB ones. Only advice: the block stays an ordinary new[] block (free it
// with delete[]), and on a kernel without huge pages nothing changes.
#ifndef IMAGELIB_IMAGE_MEMORY_H
#define IMAGELIB_IMAGE_MEMORY_H

#include <cstddef>
#include <new>

namespace imagelib_detail {

// Blocks from this size on are advised; smaller ones gain nothing.
constexpr size_t kHugePageBytes = size_t(2) << 20;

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

}  // namespace imagelib_detail

#endif  // IMAGELIB_IMAGE_MEMORY_H
