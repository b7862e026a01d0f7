// What blob analysis allocates and keeps: nothing for an image without
// pixels, however long its other side, and nothing once its group is gone;
// and per-thread scratch buffers kept to their cap. Every operator new of
// this program is counted, and the address space and resident memory are
// read from /proc. Sanitizer builds keep their own allocator and skip the
// counted tests.
#include "ThreadCount.h"
#include "TestFormats.h"
#include "codec/ImageCodec.h"
#include "platform/ImageMemory.h"

#include <Image.h>
#include <gtest/gtest.h>
#include <malloc.h>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <new>
#include <string>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define BLOB_MEMORY_COUNTED 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define BLOB_MEMORY_COUNTED 0
#endif
#endif
#ifndef BLOB_MEMORY_COUNTED
#define BLOB_MEMORY_COUNTED 1
#endif

namespace {
std::atomic<size_t> g_newBytes{0};
}

#if BLOB_MEMORY_COUNTED
void* operator new(size_t n) {
    g_newBytes += n;
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void* operator new[](size_t n) { return operator new(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
#endif

namespace {

// A field of /proc/self/status in kB (VmSize: the address space; RssAnon:
// the resident anonymous memory, heap and mapped buffers alike).
long StatusKb(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string key;
    long value = 0;
    while (in >> key) {
        if (key == field) {
            in >> value;
            return value;
        }
        in.ignore(1 << 20, '\n');
    }
    return -1;
}

long AddressSpaceKb() { return StatusKb("VmSize:"); }

// The heap's bytes in use; Emscripten's allocator has mallinfo only.
size_t HeapInUse() {
#ifdef __EMSCRIPTEN__
    const struct mallinfo m = mallinfo();
    return static_cast<size_t>(m.uordblks) + static_cast<size_t>(m.hblkhd);
#else
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
#endif
}

struct Allocated {
    size_t newBytes;
    long addressKb;
};

// A 64 x 64 RGB image, black but for the pixels fn(x, y) marks.
template <class Fn>
void Image64(CImage& image, Fn fn) {
    ASSERT_TRUE(image.Create(64, 64, CImage::s_formatRGB));
    for (UINT y = 0; y < 64; ++y)
        for (UINT x = 0; x < 64; ++x) {
            const BYTE v = fn(x, y) ? 255 : 0;
            image.SetPixelRGB(x, y, RGBValue(v, v, v));
        }
}

template <class Fn>
Allocated Measure(Fn fn) {
    const size_t b0 = g_newBytes;
    const long a0 = AddressSpaceKb();
    fn();
    return Allocated{g_newBytes - b0, AddressSpaceKb() - a0};
}

TEST(BlobMemory, ImagesWithoutPixelsAllocateNothing) {
    if (!BLOB_MEMORY_COUNTED) GTEST_SKIP() << "sanitizer allocator";
    ScopedThreadCount one(1);
    const UINT sizes[][2] = {{0, INT_MAX}, {INT_MAX, 0}, {0, 0}};
    CImage before;                      // a group with an earlier map
    Image64(before, [](UINT x, UINT y) { return x == y; });
    for (const auto& s : sizes) {
        SCOPED_TRACE(std::to_string(s[0]) + " x " + std::to_string(s[1]));
        CImage image;
        ASSERT_TRUE(image.Create(s[0], s[1], CImage::s_formatRGB));
        for (bool reused : {false, true}) {
            CBlobGroup g;
            if (reused) g.AnalizeBW(before, 128, 0);
            const Allocated a = Measure([&] {
                g.AnalizeBW(image, 0, 0);
                delete g.GetImage();
            });
            EXPECT_EQ(g.GetNumBlobs(), 0);
            EXPECT_LT(a.newBytes, size_t(64) << 10) << (reused ? "reused group" : "new group");
            EXPECT_LT(a.addressKb, 16 << 10) << (reused ? "reused group" : "new group");
        }
    }
}

// The counters see what a labelling allocates: the records of a small image.
TEST(BlobMemory, CountersSeeTheRecordsOfASmallImage) {
    if (!BLOB_MEMORY_COUNTED) GTEST_SKIP() << "sanitizer allocator";
    ScopedThreadCount one(1);
    CImage image;
    Image64(image, [](UINT x, UINT y) { return y == 0 && x % 2 == 0; });
    CBlobGroup g;
    const Allocated a = Measure([&] { g.AnalizeBW(image, 128, 0); });
    EXPECT_EQ(g.GetNumBlobs(), 32);
    EXPECT_GE(a.newBytes, 32 * sizeof(CBlob));
}

// Groups destroyed keep nothing for later ones: the resident memory and the
// heap in use after three groups have each labelled a 4096 x 4096 image
// (64 MiB of map apiece) are within 16 MiB of what they were before.
TEST(BlobMemory, DestroyedGroupsLeaveNothingBehind) {
    if (!BLOB_MEMORY_COUNTED) GTEST_SKIP() << "sanitizer allocator";
    const UINT side = 4096;
    CImage image;
    ASSERT_TRUE(image.Create(side, side, test_formats::Grey8()));
    BYTE* data = image.GetData();
    // 64 x 64 squares of 32 pixels, 32 apart, the first at the top left:
    // 4096 regions (memory row r is picture row side - 1 - r).
    for (UINT r = 0; r < side; ++r)
        for (UINT x = 0; x < side; ++x)
            data[static_cast<size_t>(r) * side + x] = (x / 32) % 2 == 0 && ((side - 1 - r) / 32) % 2 == 0 ? 255 : 0;
    for (unsigned threads : {1u, 0u}) {
        ScopedThreadCount count(threads);
        SCOPED_TRACE(threads ? "one thread" : "all threads");
        const long rss0 = StatusKb("RssAnon:");
        const size_t heap0 = HeapInUse();
        for (int i = 0; i < 3; ++i) {
            std::unique_ptr<CBlobGroup> g(new CBlobGroup);
            g->AnalizeBW(image, 128, 0);
            ASSERT_EQ(g->GetNumBlobs(), 64 * 64);
            ASSERT_EQ(g->GetLabel(0, 0), 1);
        }
        const long rssKb = StatusKb("RssAnon:") - rss0;
        const long heapKb = static_cast<long>(HeapInUse() / 1024) -
                            static_cast<long>(heap0 / 1024);
        EXPECT_LE(rssKb, 16 << 10) << "resident anonymous memory kept, kB";
        EXPECT_LE(heapKb, 16 << 10) << "heap kept in use, kB";
    }
}

// ===========================================================================
// Scratch buffers
// ===========================================================================

// A thread's scratch vector is released after a use beyond the cap and kept
// after one within it.
TEST(ScratchBuffers, TrimReleasesOnlyWhatGrewPastTheCap) {
    using imagelib_detail::kScratchKeptBytes;
    const struct {
        size_t elements;
        bool kept;
    } cases[] = {{1, true}, {kScratchKeptBytes / 4, true}, {kScratchKeptBytes / 4 + 1, false}, {size_t(8) << 20, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.elements);
        std::vector<int> v;
        {
            const imagelib_detail::ScratchTrim<int> trim(v);
            v.resize(c.elements, 7);
        }
        EXPECT_EQ(v.capacity() >= c.elements, c.kept);
        EXPECT_EQ(v.size(), c.kept ? c.elements : 0);
    }
}

// The component chunk of ForEachComponentRow: rows longer than the cap get
// a buffer for the call only; a normal image's chunk stays for the next
// call. Every pixel is visited either way.
TEST(ScratchBuffers, ComponentChunkStaysWithinItsCap) {
    using imagelib_detail::ThisThreadChunk;
    ScopedThreadCount one(1);           // the chunks are this thread's
    const UINT widths[] = {1000, 600000};       // rows of 3 KB and 1.8 MB of components
    for (UINT width : widths) {
        SCOPED_TRACE(width);
        CImage image;
        ASSERT_TRUE(image.Create(width, 3, test_formats::Rgb(0xFF0000, 0xFF00, 0xFF, 32)));
        const imagelib_detail::PixelCodec* codec = imagelib_detail::RowCodecFor(image);
        ASSERT_NE(codec, nullptr);
        size_t visited = 0;
        imagelib_detail::ForEachComponentRow(image, *codec, [&](BYTE*, size_t n) { visited += n; });
        EXPECT_EQ(visited, static_cast<size_t>(width) * 3);
        EXPECT_LE(ThisThreadChunk().size, imagelib_detail::kScratchKeptBytes);
        if (width * 3 <= imagelib_detail::kScratchKeptBytes) {
            EXPECT_GE(ThisThreadChunk().size, size_t(width) * 3);
        }
    }
}

}  // namespace
