// Images with no pixel but a huge side (INT_MAX x 0, 0 x INT_MAX, as a BMP
// header can ask for): filters, point operations, Clear, shapes, export,
// resampling and saves must not allocate by that side. Every allocation of
// the test program is counted to show it.
#include "BmpBuilder.h"
#include "TestFormats.h"

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include <unistd.h>

namespace {
// Running total of bytes requested, which no delete reduces, so the difference of two readings
// counts each request in between, including memory already freed. It is atomic because operator
// new may run on several threads at once.
std::atomic<size_t> g_nAllocated{0};
}

// Counting replacements of the global allocation functions, over malloc.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(size_t n) {
    // Counted before malloc is tried, so a huge request shows in the total even when it fails.
    g_nAllocated += n;
    // malloc(0) may return null, but this operator must return a usable pointer or throw, so an
    // empty request takes one byte.
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void* operator new[](size_t n) {
    g_nAllocated += n;
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
// The nothrow forms count as well and report failure as null instead of throwing.
void* operator new(size_t n, const std::nothrow_t&) noexcept {
    g_nAllocated += n;
    return std::malloc(n ? n : 1);
}
void* operator new[](size_t n, const std::nothrow_t&) noexcept {
    g_nAllocated += n;
    return std::malloc(n ? n : 1);
}
// Memory from each operator new above comes from malloc, so each form of delete has to hand it to
// free; the sized forms ignore the size.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }

namespace {

// Far less than one byte per row or column of the huge side (2^31), enough
// for a save's header and write buffer.
const size_t kMaxBytes = size_t(1) << 20;

// One table entry: name labels a failure, and run gets a new image and the path of a scratch file,
// which only the save entries use.
struct Op {
    const char* name;
    std::function<void(CImage&, const std::string&)> run;
};

// Builds the table anew at each call. An entry that does not suit a pixel kind checks the format
// itself and does nothing, so the test can run the whole table on every format.
std::vector<Op> Operations() {
    return {
        {"Clear", [](CImage& im, const std::string&) { im.Clear(RGBValue(1, 2, 3)); }},
        {"Clear white", [](CImage& im, const std::string&) { im.Clear(RGBValue::white); }},
        {"Smooth", [](CImage& im, const std::string&) { im.Smooth(); }},
        {"Sharpen8", [](CImage& im, const std::string&) { im.Sharpen8(); }},
        {"Laplacian4", [](CImage& im, const std::string&) { im.Laplacian4(); }},
        {"Prewitt", [](CImage& im, const std::string&) { im.Prewitt(); }},
        {"Sobel", [](CImage& im, const std::string&) { im.Sobel(); }},
        {"Sobel2", [](CImage& im, const std::string&) { delete im.Sobel2(); }},
        {"ThresholdRGB", [](CImage& im, const std::string&) {
             if (im.GetFormat().pixel != PIXEL_BW) im.ThresholdRGB(RGBValue(9, 9, 9), RGBValue::black, RGBValue::white);
         }},
        {"ThresholdBW", [](CImage& im, const std::string&) { im.ThresholdBW(100, 0, 255); }},
        {"SymmetryH", [](CImage& im, const std::string&) {
             if (im.GetFormat().pixel == PIXEL_HLS) im.SymmetryH();
         }},
        {"Shapes", [](CImage& im, const std::string&) {
             // The shapes start at negative coordinates or at the origin and reach far along the
             // huge side, while the other side leaves no pixel to draw on.
             im.DrawLine(-5, -5, 1e6f, 1e6f, RGBValue::white);
             im.DrawFillRectangle(-10, -10, 1e6f, 1e6f, RGBValue::white);
             im.DrawFillCircle(0, 0, 1e5f, RGBValue::white);
             im.DrawFillEllipse(0, 0, 0.3f, 1e4f, 3e3f, RGBValue::white);
         }},
        {"Export", [](CImage& im, const std::string&) {
             // The size passed is the image's own, so one argument is INT_MAX and the other 0; the
             // casts to int keep both values.
             delete[] im.GetOpenGLTexture(static_cast<int>(im.GetWidth()), static_cast<int>(im.GetHeight()));
         }},
        {"Resample", [](CImage& im, const std::string&) {
             CImage copy;
             EXPECT_TRUE(copy.Create(0, 0, im.GetFormat(), im));     // 0 x 0: the source's size
             EXPECT_EQ(copy.GetWidth(), im.GetWidth());
         }},
        {"Copy", [](CImage& im, const std::string&) {
             CImage copy;
             EXPECT_TRUE(copy.Copy(im));
         }},
        {"SaveBMP", [](CImage& im, const std::string& path) {
             if (im.GetFormat().pixel != PIXEL_BW) {
                 // The save entries share one path, so each save replaces the file before it and a
                 // single remove at the end is enough.
                 EXPECT_TRUE(im.SaveBMP(path.c_str()));
             }
         }},
        {"SavePPF", [](CImage& im, const std::string& path) {
             if (im.GetFormat().pixel != PIXEL_BW) {
                 EXPECT_TRUE(im.SavePPF(path.c_str()));
             }
         }},
        {"SaveRaw", [](CImage& im, const std::string& path) { EXPECT_TRUE(im.SaveRaw(path.c_str())); }},
    };
}

// Runs 18 operations on 4 formats and 2 sizes, 144 cases, each bounded on its own.
TEST(ZeroArea, HugeSideCostsNoMemory) {
    const pixelFormat kFormats[] = {CImage::s_formatRGB, test_formats::Grey8(), test_formats::Rgb565(),
                                    test_formats::Hls24()};
    const struct {
        UINT w, h;
    } kSizes[] = {{INT_MAX, 0}, {0, INT_MAX}};
    // mkdtemp writes the final name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char dir[] = "/tmp/imagelib_zero_XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    const std::string path = std::string(dir) + "/out";
    for (const pixelFormat& format : kFormats) {
        for (const auto& size : kSizes) {
            for (const Op& op : Operations()) {
                // The trace text allocates too, so it is built before the first reading of the
                // counter.
                SCOPED_TRACE(std::string(op.name) + " on " + std::to_string(size.w) + " x " +
                             std::to_string(size.h) + ", " + std::to_string(format.bpp) + " bits");
                // A new image for each case keeps one operation's result from reaching the next.
                CImage image;
                ASSERT_TRUE(image.Create(size.w, size.h, format));
                // Read after Create, so the bound covers the operation alone.
                const size_t before = g_nAllocated;
                op.run(image, path);
                EXPECT_LT(g_nAllocated - before, kMaxBytes);
            }
        }
    }
    // rmdir removes only an empty directory, so the file goes first.
    std::remove(path.c_str());
    ::rmdir(dir);
}

TEST(ZeroArea, SavedFilesHoldOnlyTheirHeaders) {
    // A BMP file of width INT_MAX and height 0 loads and saves back as 54 bytes.
    BmpRecipe recipe;
    recipe.width = INT_MAX;
    recipe.height = 0;
    // With height 0 and no palette, BuildBmp writes just the 14-byte file header and the 40-byte
    // information header.
    const std::vector<BYTE> file = BuildBmp(recipe);
    char dir[] = "/tmp/imagelib_zero_XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    const std::string in = std::string(dir) + "/in.bmp";
    const std::string out = std::string(dir) + "/out.bmp";
    ASSERT_TRUE(WriteFileBytes(in, file));
    CImage image;
    ASSERT_TRUE(image.LoadBMP(in.c_str()));
    EXPECT_EQ(image.GetWidth(), static_cast<UINT>(INT_MAX));
    // The width survives loading although the image stores no bytes.
    EXPECT_EQ(image.GetDataSize(), 0u);
    // Read after the load, so only SaveBMP is measured.
    const size_t before = g_nAllocated;
    ASSERT_TRUE(image.SaveBMP(out.c_str()));
    EXPECT_LT(g_nAllocated - before, kMaxBytes);
    // ReadFileBytes gives an empty vector for a file it cannot open, so 54 also shows that the
    // file was written.
    EXPECT_EQ(ReadFileBytes(out).size(), 54u);
    std::remove(in.c_str());
    std::remove(out.c_str());
    ::rmdir(dir);
}

}  // namespace
