// Streamed labelling against CBlobGroup::AnalizeBW on the same pixels: labels,
// records, the label picture and imagetool's region table, for pictures fed
// in bands of several heights; on several threads against one, and out of
// memory on a thread of the pool; its memory against the picture's height;
// its misuse.
#include "TestFormats.h"
#include "TestSupport.h"
#include "ThreadCount.h"

#include <Image.h>
#include <ImageStreamLabels.h>
#include <gtest/gtest.h>

#include "../../tools/imagetool/Regions.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <random>
#include <string>
#include <vector>

namespace {
// Armed, every allocation off the thread that armed it fails: the pool's
// threads run out of memory, the calling thread does not.
std::atomic<bool> g_failOffThread{false};
std::atomic<size_t> g_failed{0};
thread_local bool t_armer = false;

class ScopedFailOffThread {
public:
    ScopedFailOffThread() {
        t_armer = true;
        g_failOffThread = true;
    }
    ~ScopedFailOffThread() {
        g_failOffThread = false;
        t_armer = false;
    }
    ScopedFailOffThread(const ScopedFailOffThread&) = delete;
    ScopedFailOffThread& operator=(const ScopedFailOffThread&) = delete;
};
}  // namespace

// Replacements of the global allocation functions, over malloc.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(size_t n) {
    if (g_failOffThread.load(std::memory_order_relaxed) && !t_armer) {
        ++g_failed;
        throw std::bad_alloc();
    }
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void* operator new[](size_t n) { return operator new(n); }
void* operator new(size_t n, const std::nothrow_t&) noexcept {
    if (g_failOffThread.load(std::memory_order_relaxed) && !t_armer) {
        ++g_failed;
        return nullptr;
    }
    return std::malloc(n ? n : 1);
}
void* operator new[](size_t n, const std::nothrow_t& t) noexcept { return operator new(n, t); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }

struct CBlobGroupTestAccess {
    static int LastClass(const CBlobGroup& g) { return g.m_iLastClass; }
};

namespace {

using Fg = std::function<bool(UINT x, UINT y)>;

struct Picture {
    const char* name;
    UINT width, height;
    Fg fg;                              // foreground at (x, y), y from the top
};

bool Noise(UINT x, UINT y, unsigned percent, unsigned seed) {
    // A hash of the position: the same pixel whatever the order of asking.
    uint32_t h = (x * 0x9E3779B1u) ^ (y * 0x85EBCA77u) ^ (seed * 0xC2B2AE3Du);
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    return h % 100 < percent;
}

bool InDisc(long x, long y, long cx, long cy, long r) { return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r; }

// A square spiral of wall 1 and gap 1, walked from the top-left corner
// inwards: its inner arms open labels of their own that join the outer
// ones only near the bottom.
bool Spiral(UINT x, UINT y, UINT n) {
    std::vector<std::string> g(n, std::string(n, '.'));
    const int dirs[4][2] = {{1, 0}, {0, 1}, {-1, 0}, {0, -1}};
    int cx = 0, cy = 0;
    g[0][0] = '#';
    for (int k = 0;; ++k) {
        const int len = static_cast<int>(n) - 1 - (k == 0 ? 0 : 2 * ((k - 1) / 2));
        if (len <= 0) break;
        for (int i = 0; i < len; ++i) {
            cx += dirs[k % 4][0];
            cy += dirs[k % 4][1];
            g[cy][cx] = '#';
        }
    }
    return g[y][x] == '#';
}

const std::vector<Picture>& Pictures() {
    static const std::vector<Picture> pictures = {
        {"noise 5%", 97, 61, [](UINT x, UINT y) { return Noise(x, y, 5, 1); }},
        {"noise 40%", 130, 77, [](UINT x, UINT y) { return Noise(x, y, 40, 2); }},
        {"noise 60%", 65, 90, [](UINT x, UINT y) { return Noise(x, y, 60, 3); }},
        {"noise 95%", 129, 40, [](UINT x, UINT y) { return Noise(x, y, 95, 4); }},
        {"discs", 120, 100,
         [](UINT x, UINT y) {
             return InDisc(x, y, 30, 30, 20) || InDisc(x, y, 85, 40, 25) || InDisc(x, y, 40, 80, 15) ||
                    InDisc(x, y, 60, 60, 6);
         }},
        {"isolated dots", 63, 45, [](UINT x, UINT y) { return x % 3 == 1 && y % 2 == 0; }},
        {"diagonal chains", 64, 64, [](UINT x, UINT y) { return (x + y) % 5 == 0 || (x + 64 - y) % 7 == 0; }},
        {"everything", 71, 33, [](UINT, UINT) { return true; }},
        {"empty", 40, 30, [](UINT, UINT) { return false; }},
        {"1 x N", 1, 57, [](UINT, UINT y) { return y % 4 != 3; }},
        {"N x 1", 131, 1, [](UINT x, UINT) { return x % 9 < 5; }},
        {"1 x 1", 1, 1, [](UINT, UINT) { return true; }},
        // Nested U shapes open one label per arm; they meet at their bottoms,
        // the innermost first and the outermost last.
        {"U shapes", 67, 40,
         [](UINT x, UINT y) {
             for (UINT k = 0; k < 8; ++k) {
                 const UINT l = 2 + 4 * k, r = 64 - 4 * k, b = 38 - 4 * k;
                 if (y < 2 * k || y > b) continue;
                 if (x == l || x == r || (y == b && x >= l && x <= r)) return true;
             }
             return false;
         }},
        // Combs whose teeth join at the bottom row alone.
        {"combs", 90, 25, [](UINT x, UINT y) { return y == 24 || (x % 2 == 0 && y % 6 != 5 && y > 0); }},
        {"spiral", 41, 41, [](UINT x, UINT y) { return Spiral(x, y, 41); }},
        {"staircase", 77, 50, [](UINT x, UINT y) { return (x / 3 + y) % 6 == 0 || x == 76; }},
    };
    return pictures;
}

void Paint(CImage& image, const Picture& p, pixelFormat format) {
    ASSERT_TRUE(image.Create(p.width, p.height, format));
    for (UINT y = 0; y < p.height; ++y)
        for (UINT x = 0; x < p.width; ++x) {
            // Grey values on both sides of the threshold, not only 0 and 255.
            const unsigned v = p.fg(x, y) ? 128 + (x * 7 + y * 3) % 128 : (x * 5 + y * 11) % 128;
            if (format.pixel == PIXEL_BW) image.SetPixelBW(x, y, v);
            else image.SetPixelRGB(x, y, RGBValue(v, (v + 1) & 0xFF, v > 0 ? v - 1 : 0));
        }
}

// The rows of image from y on, top first: memory row height - 1 - y.
const BYTE* RowAt(CImage& image, UINT y) {
    const size_t rowBytes = static_cast<size_t>(image.GetWidth()) * (image.GetFormat().bpp / 8);
    return image.GetData() + (image.GetHeight() - 1 - y) * rowBytes;
}

ptrdiff_t Stride(CImage& image) {
    return -static_cast<ptrdiff_t>(static_cast<size_t>(image.GetWidth()) * (image.GetFormat().bpp / 8));
}

struct Streamed {
    std::vector<int> labels;            // row-major, top first
    std::vector<BYTE> picture;          // GetImage's bytes: bottom row first, from the labels
    std::vector<BYTE> direct;           // the same from LabelRows itself
};

// Both passes in bands of band rows; topDown: from a copy of the rows
// stored top first (a positive stride) for the first pass.
Streamed Stream(CStreamLabels& s, CImage& image, BWValue threshold, int minArea, UINT band, bool topDown = false) {
    const UINT w = image.GetWidth(), h = image.GetHeight();
    const size_t rowBytes = static_cast<size_t>(w) * (image.GetFormat().bpp / 8);
    std::vector<BYTE> copy(rowBytes * h);
    for (UINT y = 0; y < h; ++y) std::memcpy(copy.data() + y * rowBytes, RowAt(image, y), rowBytes);
    Streamed out;
    EXPECT_TRUE(s.Start(w, h, image.GetFormat(), threshold, minArea));
    for (UINT y = 0; y < h; y += band) {
        if (topDown) s.AddRows(copy.data() + y * rowBytes, static_cast<ptrdiff_t>(rowBytes), std::min(band, h - y));
        else s.AddRows(RowAt(image, y), Stride(image), std::min(band, h - y));
    }
    EXPECT_TRUE(s.FirstPassDone());
    out.labels.resize(static_cast<size_t>(w) * h);
    out.picture.resize(static_cast<size_t>(w) * h * 3);
    out.direct.resize(static_cast<size_t>(w) * h * 3);
    const ptrdiff_t pictureStride = -3 * static_cast<ptrdiff_t>(w);
    for (UINT y = 0; y < h; y += band) {
        const UINT n = std::min(band, h - y);
        BYTE* direct = out.direct.data() + static_cast<size_t>(h - 1 - y) * w * 3;
        EXPECT_TRUE(s.LabelRows(RowAt(image, y), Stride(image), n, out.labels.data() + static_cast<size_t>(y) * w,
                                static_cast<ptrdiff_t>(w), direct, pictureStride));
        for (UINT i = 0; i < n; ++i)
            s.RenderRow(out.labels.data() + static_cast<size_t>(y + i) * w,
                        out.picture.data() + static_cast<size_t>(h - 1 - y - i) * w * 3);
    }
    EXPECT_EQ(s.RowsLabelled(), h);
    return out;
}

struct Setting {
    const char* name;
    pixelFormat format;
    BWValue threshold;
    int minArea;
};

// ===========================================================================
// Against AnalizeBW
// ===========================================================================

TEST(StreamLabels, EqualsAnalizeBWOnEveryPictureAndBand) {
    const Setting settings[] = {
        {"rgb24", CImage::s_formatRGB, 128, 0},
        {"grey8, min area 4", test_formats::Grey8(), 128, 4},
        {"rgb565", test_formats::Rgb565(), 120, 2},
        {"rgb32", test_formats::Rgb(0xFF0000, 0xFF00, 0xFF, 32), 100, 0},
        {"grey 12 of 16", test_formats::Grey(0x0FFF, 12, 16), 128, 0},
    };
    const UINT bands[] = {1, 2, 7, 64, 1000};
    CStreamLabels s;                    // one object, restarted for every case
    for (const Setting& set : settings)
        for (const Picture& p : Pictures()) {
            SCOPED_TRACE(std::string(set.name) + ", " + p.name);
            CImage image;
            Paint(image, p, set.format);
            CBlobGroup g;
            g.AnalizeBW(image, set.threshold, set.minArea);
            std::unique_ptr<CImage> rendered(g.GetImage());
            const std::vector<Region> kept = KeptRegions(g, p.width, p.height, set.minArea);
            for (UINT band : bands) {
                SCOPED_TRACE("band " + std::to_string(band));
                const Streamed out = Stream(s, image, set.threshold, set.minArea, band, band == 7);
                ASSERT_EQ(s.LastLabel(), CBlobGroupTestAccess::LastClass(g));
                ASSERT_EQ(s.GetNumRegions(), static_cast<UINT>(g.GetNumBlobs()));
                std::vector<Region> mine;
                for (UINT i = 0; i < s.GetNumRegions(); ++i) {
                    const CStreamRegion& r = s.GetRegion(i);
                    const CBlob& b = g.Get(i);
                    EXPECT_EQ(r.area, b.area) << i;
                    EXPECT_EQ(r.x, b.center.x) << i;
                    EXPECT_EQ(r.y, b.center.y) << i;
                    EXPECT_EQ(s.IsKept(i), r.area >= set.minArea) << i;
                    if (s.IsKept(i)) mine.push_back(Region{r.label, r.area, r.x, r.y});
                }
                EXPECT_EQ(RegionTable(mine), RegionTable(kept));
                size_t wrong = 0;
                for (UINT y = 0; y < p.height; ++y)
                    for (UINT x = 0; x < p.width; ++x)
                        if (out.labels[x + static_cast<size_t>(y) * p.width] != g.GetLabel(x, y)) ++wrong;
                EXPECT_EQ(wrong, 0u);
                ASSERT_EQ(out.picture.size(), rendered->GetDataSize());
                EXPECT_EQ(0, std::memcmp(out.picture.data(), rendered->GetData(), out.picture.size()));
                EXPECT_EQ(0, std::memcmp(out.direct.data(), rendered->GetData(), out.direct.size()));
            }
        }
}

// A run that opens a label and then reaches a set above makes that label
// the region's, even when a smaller set joins it a row later.
TEST(StreamLabels, LateMergesTakeTheLargestLabel) {
    // Rows top first. Labels 1 at (0, 0), 2 at (5, 0); 3 opens at (2, 1)
    // (nothing at NW, N, NE) and its run reaches 2's; row 2 joins 1 to them.
    const std::vector<std::string> rows = {
        "#....#...",
        "#.####...",
        "###......",
    };
    CImage image;
    ASSERT_TRUE(image.Create(9, 3, test_formats::Grey8()));
    for (UINT y = 0; y < 3; ++y)
        for (UINT x = 0; x < 9; ++x) image.SetPixelBW(x, y, rows[y][x] == '#' ? 255 : 0);
    CStreamLabels s;
    const Streamed out = Stream(s, image, 128, 0, 1);
    EXPECT_EQ(s.LastLabel(), 3);
    ASSERT_EQ(s.GetNumRegions(), 1u);
    EXPECT_EQ(s.GetRegion(0).label, 3);
    EXPECT_EQ(s.GetRegion(0).area, 10.0f);
    EXPECT_EQ(s.GetRegion(0).x, static_cast<float>(22.0 / 10));
    EXPECT_EQ(s.GetRegion(0).y, static_cast<float>(11.0 / 10));
    for (size_t i = 0; i < out.labels.size(); ++i)
        EXPECT_EQ(out.labels[i], rows[i / 9][i % 9] == '#' ? 3 : 0) << i;
}

TEST(StreamLabels, PicturesWithoutPixels) {
    const UINT sizes[][2] = {{0, 0}, {0, 5}, {5, 0}};
    for (const auto& sz : sizes) {
        SCOPED_TRACE(std::to_string(sz[0]) + " x " + std::to_string(sz[1]));
        CStreamLabels s;
        ASSERT_TRUE(s.Start(sz[0], sz[1], CImage::s_formatRGB, 1, 0));
        const BYTE none = 0;
        s.AddRows(&none, 0, sz[1]);
        EXPECT_TRUE(s.FirstPassDone());
        EXPECT_EQ(s.LastLabel(), 0);
        EXPECT_EQ(s.GetNumRegions(), 0u);
        int label = -1;
        EXPECT_TRUE(s.LabelRows(&none, 0, sz[1], &label, 0));
        EXPECT_EQ(label, -1);           // no pixel to write
        EXPECT_EQ(s.RowsLabelled(), sz[1]);
    }
}

TEST(StreamLabels, RefusesFormatsNotReadAsGrey) {
    const std::pair<const char*, pixelFormat> formats[] = {
        {"hls24", test_formats::Hls24()},
        {"yuv24", test_formats::Yuv24()},
        {"rgb 12 bpp", test_formats::Rgb(0xF00, 0xF0, 0xF, 12)},
    };
    for (const auto& f : formats) {
        SCOPED_TRACE(f.first);
        CStreamLabels s;
        EXPECT_FALSE(s.Start(8, 8, f.second, 128, 0));
        EXPECT_FALSE(s.FirstPassDone());
        EXPECT_EQ(s.StateBytes(), 0u);
    }
}

// The second pass over other rows than the first's: more openings than the
// table holds are refused rather than read past it.
TEST(StreamLabels, SecondPassOverChangedRowsFails) {
    const Picture one = {"one region", 71, 33, [](UINT, UINT) { return true; }};
    const Picture dots = {"dots", 71, 33, [](UINT x, UINT y) { return x % 3 == 1 && y % 2 == 0; }};
    CImage before, after;
    Paint(before, one, test_formats::Grey8());
    Paint(after, dots, test_formats::Grey8());
    CStreamLabels s;
    ASSERT_TRUE(s.Start(71, 33, test_formats::Grey8(), 128, 0));
    s.AddRows(RowAt(before, 0), Stride(before), 33);
    ASSERT_EQ(s.LastLabel(), 1);
    std::vector<int> labels(71 * 33);
    EXPECT_FALSE(s.LabelRows(RowAt(after, 0), Stride(after), 33, labels.data(), 71));
}

// ===========================================================================
// Threads
// ===========================================================================

// A snake: full rows joined at alternate ends, one region through every
// row whose rows open labels of their own that join it a row later.
bool Snake(UINT x, UINT y, UINT w) { return y % 2 == 0 || x == (y % 4 == 1 ? w - 1 : 0); }

// Everything one labelling hands out.
struct Result {
    int lastLabel = 0;
    std::vector<CStreamRegion> regions;
    std::vector<bool> kept;
    Streamed rows;
};

Result StreamResult(CImage& image, BWValue threshold, int minArea, UINT band) {
    CStreamLabels s;
    Result r;
    r.rows = Stream(s, image, threshold, minArea, band);
    r.lastLabel = s.LastLabel();
    for (UINT i = 0; i < s.GetNumRegions(); ++i) {
        r.regions.push_back(s.GetRegion(i));
        r.kept.push_back(s.IsKept(i));
    }
    return r;
}

void ExpectSame(const Result& a, const Result& b) {
    EXPECT_EQ(a.lastLabel, b.lastLabel);
    ASSERT_EQ(a.regions.size(), b.regions.size());
    for (size_t i = 0; i < a.regions.size(); ++i) {
        EXPECT_EQ(a.regions[i].label, b.regions[i].label) << i;
        EXPECT_EQ(a.regions[i].area, b.regions[i].area) << i;
        EXPECT_EQ(a.regions[i].x, b.regions[i].x) << i;
        EXPECT_EQ(a.regions[i].y, b.regions[i].y) << i;
    }
    EXPECT_EQ(a.kept, b.kept);
    EXPECT_TRUE(a.rows.labels == b.rows.labels);
    EXPECT_TRUE(a.rows.direct == b.rows.direct);
}

// Rows read by the pool's threads, joined in order: the same labels,
// records and label picture as on one thread, for bands of one row (read
// on the calling thread), odd heights and the whole picture in one call,
// each call in several steps (ranges of one row).
TEST(StreamLabelsThreads, EqualToOneThreadAtEveryCountAndBand) {
    const UINT w = 131, h = 97;
    const Picture pictures[] = {
        {"noise 45%", w, h, [](UINT x, UINT y) { return Noise(x, y, 45, 7); }},
        {"isolated dots", w, h, [](UINT x, UINT y) { return x % 3 == 1 && y % 2 == 0; }},
        {"discs", w, h,
         [](UINT x, UINT y) {
             return InDisc(x, y, 35, 30, 25) || InDisc(x, y, 95, 60, 30) || InDisc(x, y, 40, 80, 14);
         }},
        {"snake", w, h, [](UINT x, UINT y) { return Snake(x, y, w); }},
    };
    struct Case {
        size_t picture;
        Setting set;
    };
    const Case cases[] = {
        {0, {"grey8", test_formats::Grey8(), 128, 0}},
        {0, {"rgb24, min area 3", CImage::s_formatRGB, 128, 3}},
        {0, {"rgb565", test_formats::Rgb565(), 120, 0}},
        {0, {"grey 12 of 16", test_formats::Grey(0x0FFF, 12, 16), 128, 0}},
        {1, {"grey8", test_formats::Grey8(), 128, 0}},
        {2, {"rgb24", CImage::s_formatRGB, 128, 0}},
        {3, {"grey8, min area 2", test_formats::Grey8(), 128, 2}},
    };
    const UINT bands[] = {1, 5, 37, h};
    ScopedTinyTasks tiny;
    for (const Case& c : cases) {
        const Picture& p = pictures[c.picture];
        SCOPED_TRACE(std::string(p.name) + ", " + c.set.name);
        CImage image;
        Paint(image, p, c.set.format);
        Result one;
        {
            ScopedThreadCount threads(1);
            one = StreamResult(image, c.set.threshold, c.set.minArea, 1);
        }
        ASSERT_GT(one.regions.size(), 0u);
        for (unsigned n : ParallelThreadCounts()) {
            ScopedThreadCount threads(n);
            for (UINT band : bands) {
                SCOPED_TRACE(std::to_string(n) + " threads, band " + std::to_string(band));
                ExpectSame(StreamResult(image, c.set.threshold, c.set.minArea, band), one);
            }
        }
    }
}

// The pool's grain as it is (ranges of some 128 Ki pixels): a band of
// 1024 x 256 pixels goes over the threads, one of 1024 x 8 does not; both
// equal one thread.
TEST(StreamLabelsThreads, EqualToOneThreadAtTheDefaultGrain) {
    const Picture noise = {"noise 50%", 1024, 256, [](UINT x, UINT y) { return Noise(x, y, 50, 9); }};
    CImage image;
    Paint(image, noise, test_formats::Grey8());
    Result one;
    {
        ScopedThreadCount threads(1);
        one = StreamResult(image, 128, 0, 256);
    }
    ScopedThreadCount threads(7);
    for (UINT band : {8u, 256u}) {
        SCOPED_TRACE("band " + std::to_string(band));
        ExpectSame(StreamResult(image, 128, 0, band), one);
    }
}

// Out of memory on a thread of the pool: AddRows and LabelRows throw
// std::bad_alloc on the calling thread (the process goes on), and a new
// start labels as before. The calling thread reads ranges too, so a run
// may finish before any other thread took one: each pass is tried until
// one did.
TEST(StreamLabelsThreads, OutOfMemoryOnAThreadOfThePoolReachesTheCaller) {
    const Picture noise = {"noise 30%", 256, 256, [](UINT x, UINT y) { return Noise(x, y, 30, 5); }};
    CImage image;
    Paint(image, noise, test_formats::Grey8());
    ScopedTinyTasks tiny;
    Result one;
    {
        ScopedThreadCount threads(1);
        one = StreamResult(image, 128, 0, 256);
    }
    ScopedThreadCount threads(7);
    std::vector<int> labels(256 * 256);
    for (int pass = 1; pass <= 2; ++pass) {
        SCOPED_TRACE("pass " + std::to_string(pass));
        bool threw = false;
        for (int attempt = 0; attempt < 100 && !threw; ++attempt) {
            CStreamLabels s;
            ASSERT_TRUE(s.Start(256, 256, test_formats::Grey8(), 128, 0));
            if (pass == 2) s.AddRows(RowAt(image, 0), Stride(image), 256);
            g_failed = 0;
            try {
                ScopedFailOffThread fail;
                if (pass == 1) s.AddRows(RowAt(image, 0), Stride(image), 256);
                else s.LabelRows(RowAt(image, 0), Stride(image), 256, labels.data(), 256);
            } catch (const std::bad_alloc&) {
                threw = true;
            }
            // A failure off the calling thread is always reported.
            EXPECT_EQ(threw, g_failed > 0);
        }
        EXPECT_TRUE(threw);
    }
    ExpectSame(StreamResult(image, 128, 0, 256), one);
}

// ===========================================================================
// Memory
// ===========================================================================

// Tall pictures of few regions: the labeller's state is the same at every
// height, also where every other row opens a label that joins the region
// above at once (labels growing with the height, regions not), and also
// with all rows in one call shared over threads (its steps' runs bounded).
TEST(StreamLabels, StateDoesNotGrowWithTheHeight) {
    struct Tall {
        const char* name;
        UINT width;
        std::function<bool(UINT x, UINT y)> fg;
        UINT regions;
        int lastLabel;                  // at height h: lastLabel + h / 2 * perRow
        int perRow;
    };
    const Tall talls[] = {
        {"stripes", 200, [](UINT x, UINT) { return x % 50 < 20; }, 4, 4, 0},
        // Even rows [5, 10), odd rows [0, 10): each odd row opens at x = 0.
        {"steps", 10, [](UINT x, UINT y) { return y % 2 == 1 || x >= 5; }, 1, 1, 1},
    };
    ScopedTinyTasks tiny;
    for (const bool oneCall : {false, true}) {
        ScopedThreadCount threads(oneCall ? 7 : 1);
        const UINT heights[2] = {100, oneCall ? 4000u : 20000u};
        for (const Tall& t : talls) {
            SCOPED_TRACE(std::string(t.name) + (oneCall ? ", one call on 7 threads" : ", row by row"));
            size_t peak[2] = {0, 0};
            for (int k = 0; k < 2; ++k) {
                const UINT h = heights[k];
                std::vector<BYTE> rows(static_cast<size_t>(h) * t.width);
                for (UINT y = 0; y < h; ++y)
                    for (UINT x = 0; x < t.width; ++x) rows[y * t.width + x] = t.fg(x, y) ? 255 : 0;
                const auto row = [&](UINT y) { return rows.data() + static_cast<size_t>(y) * t.width; };
                CStreamLabels s;
                ASSERT_TRUE(s.Start(t.width, h, test_formats::Grey8(), 128, 0));
                if (oneCall) {
                    s.AddRows(row(0), t.width, h);
                    peak[k] = s.StateBytes();
                } else {
                    for (UINT y = 0; y < h; ++y) {
                        s.AddRows(row(y), 0, 1);
                        peak[k] = std::max(peak[k], s.StateBytes());
                    }
                }
                ASSERT_EQ(s.GetNumRegions(), t.regions);
                EXPECT_EQ(s.LastLabel(), t.lastLabel + static_cast<int>(h / 2) * t.perRow);
                std::vector<int> labels(static_cast<size_t>(h) * t.width);
                if (oneCall) {
                    ASSERT_TRUE(s.LabelRows(row(0), t.width, h, labels.data(), t.width));
                    peak[k] = std::max(peak[k], s.StateBytes());
                } else {
                    for (UINT y = 0; y < h; ++y) {
                        ASSERT_TRUE(s.LabelRows(row(y), 0, 1, labels.data() + static_cast<size_t>(y) * t.width, 0));
                        peak[k] = std::max(peak[k], s.StateBytes());
                    }
                }
                // The last row's rightmost foreground: the region of the largest label.
                UINT x = t.width - 1;
                while (!t.fg(x, h - 1)) --x;
                EXPECT_EQ(labels[static_cast<size_t>(h - 1) * t.width + x], s.GetRegion(t.regions - 1).label);
            }
            EXPECT_EQ(peak[0], peak[1]);
            EXPECT_LT(peak[1], (oneCall ? 2000u : 64u) * 200);
        }
    }
}

// ===========================================================================
// Misuse
// ===========================================================================

TEST(StreamLabelsDeathTest, RowsPastTheHeight) {
    CStreamLabels s;
    ASSERT_TRUE(s.Start(4, 3, test_formats::Grey8(), 1, 0));
    const BYTE rows[16] = {};
    s.AddRows(rows, 4, 2);
    EXPECT_DEATH(s.AddRows(rows, 4, 2), "Assertion 'count <= m_p->height - m_p->rowsIn' failed");
    s.AddRows(rows, 4, 1);
    int labels[16];
    ASSERT_TRUE(s.LabelRows(rows, 4, 3, labels, 4));
    EXPECT_DEATH(s.LabelRows(rows, 4, 1, labels, 4), "Assertion 'count <= m_p->height - m_p->rowsOut' failed");
}

TEST(StreamLabelsDeathTest, SecondPassBeforeTheFirstEnds) {
    CStreamLabels s;
    ASSERT_TRUE(s.Start(4, 3, test_formats::Grey8(), 1, 0));
    const BYTE rows[16] = {};
    int labels[16];
    s.AddRows(rows, 4, 2);
    EXPECT_DEATH(s.LabelRows(rows, 4, 1, labels, 4), "Assertion 'FirstPassDone\\(\\)' failed");
    EXPECT_DEATH(s.GetNumRegions(), "Assertion 'FirstPassDone\\(\\)' failed");
    EXPECT_DEATH(s.RenderRow(labels, nullptr), "Assertion 'FirstPassDone\\(\\)' failed");
}

TEST(StreamLabelsDeathTest, RowsBeforeStart) {
    CStreamLabels s;
    const BYTE rows[4] = {};
    EXPECT_DEATH(s.AddRows(rows, 4, 1), "Assertion 'm_p != nullptr' failed");
    // A refused start leaves nothing started either.
    EXPECT_FALSE(s.Start(4, 1, test_formats::Hls24(), 1, 0));
    EXPECT_DEATH(s.AddRows(rows, 4, 1), "Assertion 'm_p != nullptr' failed");
}

TEST(StreamLabelsDeathTest, RecordPastTheCount) {
    CStreamLabels s;
    ASSERT_TRUE(s.Start(3, 1, test_formats::Grey8(), 1, 0));
    const BYTE row[3] = {9, 0, 9};
    s.AddRows(row, 3, 1);
    ASSERT_EQ(s.GetNumRegions(), 2u);
    EXPECT_DEATH(s.GetRegion(2), "Assertion 'n < m_p->regions.size\\(\\)' failed");
}

}  // namespace
