// Blob labelling, records and rendering, checked against the pixel-by-pixel
// reference labelling of BlobOracle.h; the labelling's kernels at every SIMD
// target against its literal path.
#include "BlobOracle.h"
#include "SimdTargets.h"
#include "TestFormats.h"
#include "TestSupport.h"
#include "ThreadCount.h"
#include "ops/ImageBlobScan.h"
#include "ops/ImageBlobStrip.h"
#include "platform/ImageTuning.h"

#include <Image.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

struct CBlobGroupTestAccess {
    // The map as int labels, whichever width holds it.
    static std::vector<int> Map(const CBlobGroup& g) {
        const size_t n = static_cast<size_t>(g.m_ancho) * g.m_alto;
        if (g.m_pClass16) return std::vector<int>(g.m_pClass16, g.m_pClass16 + n);
        return std::vector<int>(g.m_pClass, g.m_pClass + n);
    }
    static bool NarrowMap(const CBlobGroup& g) { return g.m_pClass16 != nullptr; }
    static int LastClass(const CBlobGroup& g) { return g.m_iLastClass; }
    static UINT NumBlobs(const CBlobGroup& g) { return g.m_nNumBlobs; }
    static UINT Width(const CBlobGroup& g) { return g.m_ancho; }
    static UINT Height(const CBlobGroup& g) { return g.m_alto; }
    static int ListLength(const CBlobGroup& g) { return static_cast<int>(g.RecordCount()); }
    // One step of the single-pixel labelling, with the scan cursor at (x, y).
    static void SetClass(CBlobGroup& g, UINT x, UINT y) {
        g.m_x = x;
        g.m_y = y;
        g.SetClass(x, y);
    }
};

namespace {

using Access = CBlobGroupTestAccess;

// An image from rows of '#' (white) and '.' (black), top row first.
void FromPicture(CImage& image, const std::vector<std::string>& rows,
                 pixelFormat format = CImage::s_formatRGB) {
    // The first row sets the width, and rows[y][x] is indexed unchecked, so no row may be shorter
    // than the first. An empty picture gives 0 x 0.
    const UINT h = static_cast<UINT>(rows.size());
    const UINT w = h ? static_cast<UINT>(rows[0].size()) : 0;
    // A failed ASSERT returns from this helper alone; the calling test carries on with whatever
    // state the image has.
    ASSERT_TRUE(image.Create(w, h, format));
    for (UINT y = 0; y < h; ++y)
        for (UINT x = 0; x < w; ++x) {
            const unsigned v = rows[y][x] == '#' ? 255 : 0;
            if (format.pixel == PIXEL_BW) image.SetPixelBW(x, y, v);
            else image.SetPixelRGB(x, y, RGBValue(v, v, v));
        }
}

// Labels from rows of digits ('.' for 0), top row first.
std::vector<int> Labels(const std::vector<std::string>& rows) {
    // Each character becomes one label, so a picture can express labels 1 to 9 and no higher.
    std::vector<int> out;
    for (const std::string& r : rows)
        for (char c : r) out.push_back(c == '.' ? 0 : c - '0');
    return out;
}

// The caller owns the image that GetImage returns, hence the unique_ptr. Each pixel must be grey,
// with three equal channels, before its red channel can stand for the whole pixel.
std::vector<BWValue> Render(CBlobGroup& g) {
    std::unique_ptr<CImage> img(g.GetImage());
    std::vector<BWValue> out;
    for (UINT y = 0; y < img->GetHeight(); ++y)
        for (UINT x = 0; x < img->GetWidth(); ++x) {
            const RGBValue v = img->GetPixelRGB(x, y);
            EXPECT_TRUE(v.r == v.g && v.g == v.b) << v;
            out.push_back(v.r);
        }
    return out;
}

// Expected records: one per label of the unfiltered map, smallest label first.
struct Record {
    // While pixels are being gathered, cx and cy hold coordinate sums; in the finished records
    // they hold means.
    double area, cx, cy;
};
// Computes area and centre straight from a label map. For the map {1, 1, 0, 1} with w = 2, label 1
// covers (0, 0), (1, 0) and (1, 1), which gives area 3, cx 2/3 and cy 1/3. An empty map never
// reaches the division by w, so w may be 0.
std::vector<Record> Records(const std::vector<int>& map, UINT w) {
    std::map<int, Record> by;
    for (size_t i = 0; i < map.size(); ++i) {
        if (!map[i]) continue;
        // The first access to a label inserts a zeroed Record, so the sums need no separate start.
        // The ordered map then yields the labels in ascending order.
        Record& r = by[map[i]];
        r.area += 1;
        r.cx += static_cast<double>(i % w);
        r.cy += static_cast<double>(i / w);
    }
    std::vector<Record> out;
    for (auto& kv : by) out.push_back({kv.second.area, kv.second.cx / kv.second.area,
                                       kv.second.cy / kv.second.area});
    return out;
}

void ExpectRecords(CBlobGroup& g, const std::vector<Record>& want) {
    // The count is asserted before any record is read, because Get aborts the process on an index
    // past the count.
    ASSERT_EQ(g.GetNumBlobs(), static_cast<int>(want.size()));
    ASSERT_EQ(Access::ListLength(g), g.GetNumBlobs());
    for (size_t i = 0; i < want.size(); ++i) {
        const CBlob& b = g.Get(static_cast<UINT>(i));
        // The comparison is exact, not within a tolerance: the double result is rounded once to
        // float, and the group's value must be that same float.
        EXPECT_EQ(b.area, static_cast<float>(want[i].area)) << "record " << i;
        EXPECT_EQ(b.center.x, static_cast<float>(want[i].cx)) << "record " << i;
        EXPECT_EQ(b.center.y, static_cast<float>(want[i].cy)) << "record " << i;
    }
}

// ---------------------------------------------------------------------------
// Shapes with known labels

struct ShapeCase {
    const char* name;
    std::vector<std::string> picture;
    int iMinArea;
    std::vector<std::string> labels;    // the map after the filter
    // The highest label handed out, which can exceed the number of regions: the U opens labels 1
    // and 2 but ends as one region.
    int lastClass;
    // Regions found before the area filter, so erased regions still count.
    UINT numBlobs;
    // Left empty when a case does not check the rendering. The values listed follow label * 255 /
    // lastClass, truncated: with two labels, 1 gives 127 and 2 gives 255.
    std::vector<BWValue> greys;         // the rendering, row by row
};

// GoogleTest finds this overload by argument lookup and prints the case's name instead of its raw
// bytes.
void PrintTo(const ShapeCase& c, std::ostream* os) { *os << c.name; }

class BlobShapes : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(BlobShapes, LabelsCountsAndRendering) {
    const ShapeCase& c = GetParam();
    CImage image;
    FromPicture(image, c.picture);
    CBlobGroup g;
    g.AnalizeBW(image, 128, c.iMinArea);
    EXPECT_EQ(Access::Map(g), Labels(c.labels));
    EXPECT_EQ(Access::LastClass(g), c.lastClass);
    EXPECT_EQ(Access::NumBlobs(g), c.numBlobs);
    EXPECT_EQ(g.GetNumBlobs(), static_cast<int>(c.numBlobs));
    if (!c.greys.empty()) {
        EXPECT_EQ(Render(g), c.greys);
    }
}

const BWValue W = 255;
// The filter erases regions smaller than iMinArea and does not renumber the rest. In
// AreaFilterErases the run of 3 is below 4 and vanishes, while the run of exactly 4 stays and
// keeps label 2; the last label and the count both remain 2. With a minimum of 1 or a negative
// one, a single pixel survives.
INSTANTIATE_TEST_SUITE_P(
    Shapes, BlobShapes,
    ::testing::Values(
        // Arms labelled 1 and 2 join at the bottom under 2.
        ShapeCase{"U", {"#.#", "#.#", "###"}, 0, {"2.2", "2.2", "222"}, 2, 1,
                  {W, 0, W, W, 0, W, W, W, W}},
        ShapeCase{"TwoRegions", {"##...", ".....", "...##"}, 0, {"11...", ".....", "...22"}, 2, 2,
                  {127, 127, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, W, W}},
        ShapeCase{"CornerContact", {"#.", ".#"}, 0, {"1.", ".1"}, 1, 1, {W, 0, 0, W}},
        ShapeCase{"AntiCorner", {".#", "#."}, 0, {".1", "1."}, 1, 1, {}},
        // A pixel between two labels touching only at its corners.
        ShapeCase{"CornerBridge", {"#.#", ".#."}, 0, {"2.2", ".2."}, 2, 1, {}},
        // Three arms labelled 1, 2, 3 join along the bottom under 3.
        ShapeCase{"ThreeArms", {"#.#.#", "#.#.#", "#####"}, 0, {"3.3.3", "3.3.3", "33333"}, 3, 1, {}},
        // The pixel at the top right keeps 1; the region below it gets 2.
        ShapeCase{"LateLargerLabel", {"..#", "#..", "###"}, 0, {"..1", "2..", "222"}, 2, 2,
                  {0, 0, 127, W, 0, 0, W, W, W}},
        ShapeCase{"AreaFilterErases", {"###.####"}, 4, {"....2222"}, 2, 2, {0, 0, 0, 0, W, W, W, W}},
        ShapeCase{"AreaFilterOneKeeps", {"#.##"}, 1, {"1.22"}, 2, 2, {}},
        ShapeCase{"AreaFilterNegativeKeeps", {"#.##"}, -5, {"1.22"}, 2, 2, {}},
        ShapeCase{"NoForeground", {"...", "..."}, 0, {"...", "..."}, 0, 0, {0, 0, 0, 0, 0, 0}}),
    [](const ::testing::TestParamInfo<ShapeCase>& i) { return std::string(i.param.name); });

TEST(Blob, ThresholdZeroMakesOneWhiteRegion) {
    CImage image;
    FromPicture(image, {"#..", ".#.", "..."});
    CBlobGroup g;
    // Black has grey 0, which already reaches a threshold of 0, so all nine pixels join one
    // region. Its centre is the mean of 0, 1 and 2 on both axes, which is 1.
    g.AnalizeBW(image, 0, 0);
    EXPECT_EQ(Access::Map(g), std::vector<int>(9, 1));
    EXPECT_EQ(Access::LastClass(g), 1);
    EXPECT_EQ(g.GetNumBlobs(), 1);
    EXPECT_EQ(Render(g), std::vector<BWValue>(9, 255));
    ExpectRecords(g, {{9, 1, 1}});
}

TEST(Blob, ThresholdIsInclusiveOnTheGreyMean) {
    CImage image;
    ASSERT_TRUE(image.Create(3, 1, CImage::s_formatRGB));
    image.SetPixelRGB(0, 0, RGBValue(100, 100, 102));   // grey 100
    image.SetPixelRGB(1, 0, RGBValue(0, 0, 0));
    // The mean is truncated: 299 / 3 is 99.67 and counts as 99, below the threshold. Rounding to
    // nearest would give 100 and turn this pixel into foreground.
    image.SetPixelRGB(2, 0, RGBValue(100, 100, 99));    // grey 99
    CBlobGroup g;
    g.AnalizeBW(image, 100, 0);
    EXPECT_EQ(Access::Map(g), (std::vector<int>{1, 0, 0}));
}

TEST(Blob, RecordsHoldAreaAndCentreSmallestLabelFirst) {
    CImage image;
    FromPicture(image, {"##....", "#....#", ".....#", "...#.#"});
    CBlobGroup g;
    g.AnalizeBW(image, 128, 3);         // the single pixel at (3, 3) is erased
    // The filter touches the map but not the records: the erased pixel still has the third record,
    // with area 1 and centre (3, 3). The first region covers (0, 0), (1, 0) and (0, 1), so both of
    // its means are 1/3.
    ExpectRecords(g, {{3, 1.0 / 3, 1.0 / 3}, {3, 5, 2}, {1, 3, 3}});
    EXPECT_EQ(Access::Map(g), Labels({"11....", "1....2", ".....2", ".....2"}));
}

TEST(Blob, AnalysisReplacesEarlierRecordsAndAddGoesInFront) {
    CBlobGroup g;
    CBlob a;
    a.area = 99;
    g.Add(a);
    g.Add(a);
    CImage image;
    FromPicture(image, {"#.#"});
    g.AnalizeBW(image, 128, 0);
    ExpectRecords(g, {{1, 0, 0}, {1, 2, 0}});
    // A record added after the analysis takes index 0 and moves the analysed ones up by one, so
    // the pixel at x = 2 goes from index 1 to index 2.
    g.Add(a);
    ASSERT_EQ(g.GetNumBlobs(), 3);
    EXPECT_EQ(g.Get(0).area, 99.0f);
    EXPECT_EQ(g.Get(2).center.x, 2.0f);
}

TEST(Blob, ReanalysisReplacesMapAndSize) {
    CBlobGroup g;
    CImage big, small;
    FromPicture(big, {"#.#.#", "....."});
    FromPicture(small, {"#"});
    g.AnalizeBW(big, 128, 0);
    // Shrinking from 5 x 2 to 1 x 1 shows that the stored sides are replaced too; Map and GetImage
    // would otherwise still cover ten pixels.
    g.AnalizeBW(small, 128, 0);
    EXPECT_EQ(Access::Width(g), 1u);
    EXPECT_EQ(Access::Height(g), 1u);
    EXPECT_EQ(Access::Map(g), std::vector<int>{1});
    EXPECT_EQ(Render(g), std::vector<BWValue>{255});
    ExpectRecords(g, {{1, 0, 0}});

    // Same size again: nothing of the earlier labels may remain.
    CImage full, sparse;
    FromPicture(full, {"###", "###"});
    FromPicture(sparse, {"#..", "..#"});
    g.AnalizeBW(full, 128, 0);
    g.AnalizeBW(sparse, 128, 0);
    EXPECT_EQ(Access::Map(g), Labels({"1..", "..2"}));
    ExpectRecords(g, {{1, 0, 0}, {1, 2, 1}});
}

TEST(Blob, EmptyImagesAnalyseAndRender) {
    // The sizes with one zero side check that the rendering keeps the other side instead of
    // collapsing to 0 x 0.
    const UINT sizes[][2] = {{0, 0}, {0, 5}, {5, 0}};
    for (const auto& s : sizes) {
        CImage image;
        ASSERT_TRUE(image.Create(s[0], s[1], CImage::s_formatRGB));
        CBlobGroup g;
        // At threshold 0 any pixel at all would be foreground, so a count of 0 means that no pixel
        // was labelled.
        g.AnalizeBW(image, 0, 0);
        EXPECT_EQ(g.GetNumBlobs(), 0);
        EXPECT_EQ(Access::LastClass(g), 0);
        std::unique_ptr<CImage> out(g.GetImage());
        EXPECT_EQ(out->GetWidth(), s[0]);
        EXPECT_EQ(out->GetHeight(), s[1]);
    }
    // No exception is expected here, in contrast to a destroyed image that still reports a size:
    // with no pixels to read, the analysis simply finds nothing.
    CImage never;                       // not created, 0 x 0
    CBlobGroup g;
    g.AnalizeBW(never, 0, 0);
    EXPECT_EQ(g.GetNumBlobs(), 0);
}

TEST(Blob, AddAndGetOnANewGroup) {
    CBlobGroup g;
    CBlob fresh;
    EXPECT_EQ(fresh.area, 0.0f);
    EXPECT_EQ(fresh.center.x, 0.0f);
    EXPECT_EQ(fresh.center.y, 0.0f);
    CBlob a, b, c;
    a.area = 1;
    b.area = 2;
    c.area = 3;
    c.center.x = 4;
    c.center.y = 5;
    g.Add(a);
    g.Add(b);
    g.Add(c);
    ASSERT_EQ(g.GetNumBlobs(), 3);
    EXPECT_EQ(g.Get(0).area, 3.0f);
    EXPECT_EQ(g.Get(0).center.x, 4.0f);
    EXPECT_EQ(g.Get(0).center.y, 5.0f);
    EXPECT_EQ(g.Get(1).area, 2.0f);
    EXPECT_EQ(g.Get(2).area, 1.0f);
    c.area = 7;                         // the group holds a copy
    EXPECT_EQ(g.Get(0).area, 3.0f);
}

TEST(Blob, NonGreyImagesThrowLeavingAnEmptyAnalysedMap) {
    CImage ok;
    FromPicture(ok, {"#"});
    CBlobGroup g;
    // A successful analysis comes first, so that the failing ones have a map, a count and a record
    // to replace.
    g.AnalizeBW(ok, 128, 0);
    for (pixelFormat f : {test_formats::YuvHigh24(), test_formats::Hls24()}) {
        CImage image;
        ASSERT_TRUE(image.Create(2, 2, f));
        // The exception is a plain character pointer. Catching it by hand lets the text be
        // compared, which a bare EXPECT_THROW would not do.
        try {
            g.AnalizeBW(image, 0, 0);
            FAIL() << "no exception";
        } catch (const char* msg) {
            EXPECT_EQ(std::string(msg), "No existe la funcion de conversion a BW");
        }
        // The new, empty map stays and the group is still analysed; the
        // count starts again from 0 and the old records are gone with it.
        EXPECT_EQ(Access::Map(g), std::vector<int>(4, 0));
        EXPECT_EQ(g.GetNumBlobs(), 0);
        EXPECT_EQ(Access::ListLength(g), 0);
        EXPECT_EQ(Render(g), std::vector<BWValue>(4, 0));
    }
}

TEST(Blob, UncreatedImageWithASizeThrows) {
    CImage image;
    ASSERT_TRUE(image.Create(2, 2, CImage::s_formatRGB));
    image.Destroy();                    // keeps 2 x 2
    CBlobGroup g;
    try {
        g.AnalizeBW(image, 0, 0);
        FAIL() << "no exception";
    } catch (const char* msg) {
        EXPECT_EQ(std::string(msg), "No se ha creado la imagen");
    }
}

TEST(BlobDeathTest, GetPastTheCount) {
    CBlobGroup g;
    CBlob a;
    g.Add(a);
    g.Add(a);
    g.Add(a);
    // EXPECT_DEATH runs its statement in a child process, so the abort leaves this group intact
    // and the test can go on using it. Index 3 is the first one past three records.
    EXPECT_DEATH(g.Get(3), "Assertion 'n < m_nNumBlobs' failed");
    CImage image;
    FromPicture(image, {"#.#"});
    g.AnalizeBW(image, 128, 0);
    // The analysis has replaced the three added records with two, so the limit drops and index 2
    // is now out of range.
    EXPECT_DEATH(g.Get(2), "Assertion 'n < m_nNumBlobs' failed");
}

TEST(BlobDeathTest, GetImageBeforeAnyAnalysis) {
    CBlobGroup g;
    EXPECT_DEATH(g.GetImage(), "Assertion 'm_bAnalyzed' failed");
    CImage yuv;
    ASSERT_TRUE(yuv.Create(1, 1, test_formats::YuvHigh24()));
    // A first analysis that throws does not mark the group as analysed. This differs from a group
    // with an earlier success, which can still be rendered after a failure.
    EXPECT_THROW(g.AnalizeBW(yuv, 0, 0), const char*);
    EXPECT_DEATH(g.GetImage(), "Assertion 'm_bAnalyzed' failed");
}

TEST(BlobDeathTest, SetClassOutsideTheMap) {
    CImage image;
    FromPicture(image, {"..", ".."});
    CBlobGroup g;
    g.AnalizeBW(image, 128, 0);
    // One coordinate is out of range at a time, with the other valid, so each of the two
    // assertions is reached on its own. In a 2 x 2 map, 2 is the first invalid value.
    EXPECT_DEATH(Access::SetClass(g, 2, 0), "Assertion 'x < m_ancho' failed");
    EXPECT_DEATH(Access::SetClass(g, 0, 2), "Assertion 'y < m_alto' failed");
}

// ---------------------------------------------------------------------------
// Differential tests against the reference labelling

struct FormatCase {
    const char* name;
    pixelFormat format;
};

// Random image: each pixel bright with probability density. Components vary
// so that the grey mean, not one channel, decides against the threshold.
void RandomImage(CImage& image, pixelFormat format, UINT w, UINT h, double density,
                 std::mt19937& rng) {
    ASSERT_TRUE(image.Create(w, h, format));
    std::bernoulli_distribution bright(density);
    // The two ranges overlap from 96 to 159, around the usual threshold of 128. A bright pixel
    // (96, 200, 100) has mean 132 and passes, although two of its channels lie below the
    // threshold.
    std::uniform_int_distribution<unsigned> hi(96, 255), lo(0, 159);
    for (UINT y = 0; y < h; ++y)
        for (UINT x = 0; x < w; ++x) {
            const bool b = bright(rng);
            auto comp = [&] { return b ? hi(rng) : lo(rng); };
            if (format.pixel == PIXEL_BW) image.SetPixelBW(x, y, comp());
            else {
                // The three draws are separate initialisers, which fixes their order. As arguments
                // of RGBValue they could be evaluated in any order, and the same seed could then
                // give different images.
                const unsigned r = comp(), gg = comp(), bb = comp();
                image.SetPixelRGB(x, y, RGBValue(r, gg, bb));
            }
        }
}

// The thread counts every labelling is checked with: one, uneven splits,
// more threads than strips, every hardware thread.
std::vector<unsigned> AllThreadCounts() {
    std::vector<unsigned> counts{1};
    for (unsigned n : ParallelThreadCounts()) counts.push_back(n);
    return counts;
}

void ExpectSameAsOracle(CImage& image, BWValue threshold, int iMinArea, const std::string& what) {
    SCOPED_TRACE(what);
    BlobOracle o;
    // Both sides read the stored image, so any loss of precision in a 4-bit or 5-6-5 format
    // affects them alike. The reference does not depend on the thread count and is computed once,
    // outside the loop.
    o.AnalizeBW(image, threshold, iMinArea);
    std::unique_ptr<CImage> want(o.GetImage());
    // Built from the map before filtering, because the records also include regions that the area
    // filter erases from the final map.
    const std::vector<Record> records = Records(o.unfiltered, o.ancho);
    for (unsigned threads : AllThreadCounts()) {
        SCOPED_TRACE("threads " + std::to_string(threads));
        // Stays in scope for the whole pass, so the rendering below runs under this thread count
        // as well as the analysis. The group is new in each pass and carries nothing over.
        ScopedThreadCount tc(threads);
        CBlobGroup g;
        g.AnalizeBW(image, threshold, iMinArea);
        ASSERT_EQ(Access::Map(g), o.cls);
        ASSERT_EQ(Access::LastClass(g), o.lastClass);
        ASSERT_EQ(Access::NumBlobs(g), o.numBlobs);
        std::unique_ptr<CImage> got(g.GetImage());
        ASSERT_EQ(got->GetWidth(), want->GetWidth());
        ASSERT_EQ(got->GetHeight(), want->GetHeight());
        // The sizes must agree before std::equal runs, since it reads as many bytes from the
        // reference as the result holds.
        ASSERT_EQ(got->GetDataSize(), want->GetDataSize());
        ASSERT_TRUE(std::equal(got->GetData(), got->GetData() + got->GetDataSize(), want->GetData()));
        ExpectRecords(g, records);
        // A failed ASSERT inside ExpectRecords leaves just that function; without this check the
        // loop would go on to the other thread counts.
        if (::testing::Test::HasFatalFailure()) return;
    }
}

void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.name; }

class BlobDifferential : public ::testing::TestWithParam<FormatCase> {};

TEST_P(BlobDifferential, RandomImagesMatchTheReference) {
    const pixelFormat format = GetParam().format;
    // The fixed seed repeats the same sequence on each run. The trace text spells out size,
    // density, threshold and minimum area, so a failing case can be identified without counting
    // draws.
    std::mt19937 rng(12345);
    const UINT fixed[][2] = {{1, 1}, {1, 9}, {9, 1}, {2, 2}, {3, 5}, {16, 16},
                             {33, 17}, {64, 48}, {100, 3}, {4, 120},
                             {128, 4}, {130, 7}, {200, 5}};
    const double densities[] = {0.05, 0.2, 0.35, 0.45, 0.5, 0.6, 0.8, 0.95, 1.0};
    const int minAreas[] = {-1, 0, 1, 2, 3, 5, 40};
    std::uniform_int_distribution<UINT> side(1, 72);
    // The bounds are the first and last index of minAreas and have to change together with that
    // table.
    std::uniform_int_distribution<int> areaPick(0, 6);
    std::uniform_int_distribution<unsigned> thr(118, 138);
    int n = 0;
    for (int round = 0; round < 3; ++round) {
        for (const auto& s : fixed)
            for (double d : densities) {
                UINT w = s[0], h = s[1];
                // The first round uses the fixed sizes. The later rounds replace them with random
                // sides but keep the loop shape, so each round makes 13 * 9 = 117 cases.
                if (round > 0) {
                    w = side(rng);
                    h = side(rng);
                }
                CImage image;
                RandomImage(image, format, w, h, d, rng);
                const BWValue t = thr(rng);
                const int a = minAreas[areaPick(rng)];
                ExpectSameAsOracle(image, t, a,
                                   "case " + std::to_string(n++) + ": " + std::to_string(w) + " x " +
                                       std::to_string(h) + " density " + std::to_string(d) +
                                       " threshold " + std::to_string(t) + " min area " +
                                       std::to_string(a));
                if (HasFatalFailure()) return;
            }
    }
}

TEST_P(BlobDifferential, ExtremeThresholds) {
    std::mt19937 rng(7);
    CImage image;
    RandomImage(image, GetParam().format, 23, 19, 0.5, rng);
    // 256 and above exceed any grey value and must leave the map empty. Narrowed to a byte, 256
    // would become 0 and make the whole image foreground, so these values check that the threshold
    // keeps its full width.
    for (BWValue t : {0u, 1u, 254u, 255u, 256u, 0xFFFFFFFFu})
        ExpectSameAsOracle(image, t, 0, "threshold " + std::to_string(t));
}

// Rows of several words, long runs crossing word boundaries, many merges,
// rows of many runs.
TEST_P(BlobDifferential, WiderImagesMatchTheReference) {
    std::mt19937 rng(31);
    for (double d : {0.45, 0.7, 0.97}) {
        CImage image;
        RandomImage(image, GetParam().format, 400, 90, d, rng);
        ExpectSameAsOracle(image, 128, 3, "density " + std::to_string(d));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Formats, BlobDifferential,
    ::testing::Values(FormatCase{"Rgb24", CImage::s_formatRGB}, FormatCase{"Gray8", test_formats::Grey8()},
                      FormatCase{"Gray4", test_formats::Grey(0x0F, 4, 8)}, FormatCase{"Rgb565", test_formats::Rgb565()}),
    [](const ::testing::TestParamInfo<FormatCase>& i) { return std::string(i.param.name); });

// The single-pixel labelling members give the reference labels too.
TEST(Blob, SetClassStepsMatchTheReference) {
    std::mt19937 rng(99);
    for (double d : {0.3, 0.5, 0.7}) {
        CImage image;
        RandomImage(image, CImage::s_formatRGB, 31, 29, d, rng);
        BlobOracle o;
        o.AnalizeBW(image, 128, 0);
        CBlobGroup g;
        // The empty analysis also leaves the last label and the region count at 0, so the steps
        // below start numbering from 1.
        g.AnalizeBW(image, 256, 0);         // a zero map of the image's size
        // The steps go row by row from the top and left to right. Labels are numbered as regions
        // are met, so another order would hand them out differently and no longer match the
        // reference.
        for (UINT y = 0; y < 29; ++y)
            for (UINT x = 0; x < 31; ++x)
                if (image.GetPixelBW(x, y) >= 128) Access::SetClass(g, x, y);
        // The steps apply no area filter, so the matching reference is the unfiltered map.
        EXPECT_EQ(Access::Map(g), o.unfiltered);
        EXPECT_EQ(Access::LastClass(g), o.lastClass);
        EXPECT_EQ(Access::NumBlobs(g), o.numBlobs);
    }
}


// ---------------------------------------------------------------------------
// Strips: the image is labelled in horizontal strips of at least 8 rows, one
// per thread, joined across their borders. Shapes that cut regions at the
// borders in every way, checked against the reference for every thread
// count.

// A picture of w x h with the pixels set by fn(x, y).
template <class Fn>
std::vector<std::string> Picture(int w, int h, Fn fn) {
    std::vector<std::string> rows(static_cast<size_t>(h), std::string(static_cast<size_t>(w), '.'));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (fn(x, y)) rows[static_cast<size_t>(y)][static_cast<size_t>(x)] = '#';
    return rows;
}

// A rectangular spiral from the outside in, arms two pixels apart.
std::vector<std::string> Spiral(int w, int h) {
    std::vector<std::string> rows(static_cast<size_t>(h), std::string(static_cast<size_t>(w), '.'));
    int x0 = 0, y0 = 0, x1 = w - 1, y1 = h - 1;
    auto set = [&](int x, int y) { rows[static_cast<size_t>(y)][static_cast<size_t>(x)] = '#'; };
    // Each turn draws the top, right, bottom and left arms of the current rectangle, then shrinks
    // it by two pixels on each side.
    while (x0 <= x1 && y0 <= y1) {
        for (int x = x0; x <= x1; ++x) set(x, y0);
        for (int y = y0; y <= y1; ++y) set(x1, y);
        // With fewer than two rows left below the top arm, a bottom arm would touch or repeat it,
        // so the spiral ends. The width test below does the same for the left arm.
        if (y1 - y0 < 2) break;
        for (int x = x1; x >= x0; --x) set(x, y1);
        if (x1 - x0 < 2) break;
        // The left arm stops two rows below the top one, which leaves a gap at y0 + 1 so that the
        // turn does not close on itself. The pixel at (x0 + 1, y0 + 2) then links it to the next
        // turn, which starts at (x0 + 2, y0 + 2).
        for (int y = y1; y >= y0 + 2; --y) set(x0, y);
        set(x0 + 1, y0 + 2);
        x0 += 2;
        y0 += 2;
        x1 -= 2;
        y1 -= 2;
    }
    return rows;
}

struct StripCase {
    // Also serves as the GoogleTest parameter name, so it must be unique and free of spaces and
    // punctuation.
    std::string name;
    std::vector<std::string> picture;
};

void PrintTo(const StripCase& c, std::ostream* os) { *os << c.name; }

std::vector<StripCase> StripCases() {
    std::vector<StripCase> cases;
    // U shapes whose arms meet in the rows around the first borders (8, 16
    // and 24 rows down with two and three strips), and one over the full
    // height; their arms open labels in the strip above the join.
    for (int bottom : {6, 7, 8, 9, 15, 16, 17, 23, 47}) {
        cases.push_back({"U" + std::to_string(bottom), Picture(9, 48, [&](int x, int y) {
                             return (y <= bottom && (x == 1 || x == 7)) || (y == bottom && x >= 1 && x <= 7);
                         })});
        // Arms that touch only diagonally at the join.
        cases.push_back({"DiagonalU" + std::to_string(bottom), Picture(9, 48, [&](int x, int y) {
                             return (y < bottom && (x == 2 || x == 6)) || (y == bottom && (x == 3 || x == 5)) ||
                                    (y == bottom + 1 && x == 4);
                         })});
    }
    // Teeth hanging from the top of every strip, joined by the last row: the
    // last strip's label takes all.
    cases.push_back({"Comb", Picture(31, 64, [](int x, int y) {
                         return y == 63 || (x % 2 == 0 && y >= (x / 2) * 2 % 62);
                     })});
    // A region whose label is made in the first strip and spans every strip,
    // with new labels joining it in each.
    cases.push_back({"Spine", Picture(12, 70, [](int x, int y) { return x == 0 || (x == y % 11 + 1); })});
    cases.push_back({"Spiral", Spiral(40, 64)});
    cases.push_back({"TallSpiral", Spiral(9, 90)});
    // The squares touch only at their corners, so the whole board is one region, and each strip
    // border has to be joined through diagonal contacts alone.
    cases.push_back({"Checkerboard", Picture(17, 40, [](int x, int y) { return (x + y) % 2 == 0; })});
    cases.push_back({"Checkerboard2x2", Picture(18, 40, [](int x, int y) { return (x / 2 + y / 2) % 2 == 0; })});
    cases.push_back({"CheckerboardShifted", Picture(16, 33, [](int x, int y) { return (x + y) % 2 == 1; })});
    // Stripes: one region per row, or one region through all rows.
    cases.push_back({"Rows", Picture(10, 40, [](int, int y) { return y % 2 == 0; })});
    cases.push_back({"Columns", Picture(10, 40, [](int x, int) { return x % 2 == 0; })});
    cases.push_back({"Full", Picture(5, 41, [](int, int) { return true; })});
    // Despite the slanted pattern, no two of these pixels touch: a step to a neighbour changes x +
    // 2 * y by 1, 2 or 3, never by a multiple of 7. Each pixel is its own region, and a minimum
    // area of 5 empties the map.
    cases.push_back({"Diagonals", Picture(24, 48, [](int x, int y) { return (x + 2 * y) % 7 == 0; })});
    return cases;
}

class BlobStrips : public ::testing::TestWithParam<StripCase> {};

TEST_P(BlobStrips, MatchTheReference) {
    CImage image;
    FromPicture(image, GetParam().picture);
    ExpectSameAsOracle(image, 128, 0, "min area 0");
    // A region cut by a border must be measured after joining. With 3 pixels on either side it has
    // area 6 and stays, whereas filtering each strip alone would erase both halves.
    ExpectSameAsOracle(image, 128, 5, "min area 5");
}

INSTANTIATE_TEST_SUITE_P(Shapes, BlobStrips, ::testing::ValuesIn(StripCases()),
                         [](const ::testing::TestParamInfo<StripCase>& i) { return i.param.name; });

// Random images of heights around the strip size and its multiples, single
// rows and single columns.
TEST(BlobStripsRandom, HeightsAroundTheStripSize) {
    std::mt19937 rng(2024);
    int n = 0;
    for (UINT h : {1u, 2u, 7u, 8u, 9u, 15u, 16u, 17u, 23u, 24u, 25u, 31u, 33u, 57u, 121u})
        for (UINT w : {1u, 2u, 5u, 63u, 64u, 65u, 130u})
            for (double d : {0.3, 0.5, 0.75}) {
                // Images above 4000 pixels run at the middle density alone: 130 x 25 = 3250 gets
                // all three densities, 130 x 31 = 4030 just one. Skipped cases do not advance n.
                if (static_cast<size_t>(w) * h > 4000 && d != 0.5) continue;
                CImage image;
                RandomImage(image, CImage::s_formatRGB, w, h, d, rng);
                // Every third case that runs filters with a minimum area of 3; the others keep all
                // regions. It is read before n++ in the call below, so it belongs to the number
                // shown in the trace.
                const int a = n % 3 == 0 ? 3 : 0;
                ExpectSameAsOracle(image, 128, a,
                                   "case " + std::to_string(n++) + ": " + std::to_string(w) + " x " +
                                       std::to_string(h) + " density " + std::to_string(d));
                if (HasFatalFailure()) return;
            }
}

TEST(BlobStripsRandom, SingleRowsAndColumns) {
    std::mt19937 rng(77);
    for (UINT len : {1u, 3u, 8u, 9u, 64u, 65u, 200u}) {
        for (double d : {0.3, 0.7}) {
            CImage row, column;
            RandomImage(row, test_formats::Grey8(), len, 1, d, rng);
            RandomImage(column, test_formats::Grey8(), 1, len, d, rng);
            // A single row cannot be divided into strips, while a column of 200 can, with one
            // pixel of contact at each border. The column's minimum area of 2 also erases its
            // isolated pixels.
            ExpectSameAsOracle(row, 128, 0, "row of " + std::to_string(len));
            ExpectSameAsOracle(column, 128, 2, "column of " + std::to_string(len));
            if (HasFatalFailure()) return;
        }
    }
}

// got labelled as want did: the same map, last label, counts and records.
void ExpectSameLabelling(CBlobGroup& got, CBlobGroup& want) {
    ASSERT_EQ(Access::Map(got), Access::Map(want));
    ASSERT_EQ(Access::LastClass(got), Access::LastClass(want));
    ASSERT_EQ(Access::NumBlobs(got), Access::NumBlobs(want));
    ASSERT_EQ(got.GetNumBlobs(), want.GetNumBlobs());
    for (int i = 0; i < got.GetNumBlobs(); ++i) {
        const CBlob& a = got.Get(static_cast<UINT>(i));
        const CBlob& b = want.Get(static_cast<UINT>(i));
        ASSERT_TRUE(a.area == b.area && a.center.x == b.center.x && a.center.y == b.center.y) << i;
    }
}

// A large image on several threads gives the single thread's map, counts,
// records and rendering.
TEST(BlobStripsRandom, LargeImageMatchesOneThread) {
    std::mt19937 rng(5);
    for (double d : {0.45, 0.6}) {
        CImage image;
        RandomImage(image, test_formats::Grey8(), 300, 3000, d, rng);
        CBlobGroup one;
        std::unique_ptr<CImage> rendering;
        {
            ScopedThreadCount tc(1);
            one.AnalizeBW(image, 128, 3);
            rendering.reset(one.GetImage());
        }
        ASSERT_GT(Access::LastClass(one), 1000);
        for (unsigned threads : ParallelThreadCounts()) {
            SCOPED_TRACE("threads " + std::to_string(threads));
            ScopedThreadCount tc(threads);
            CBlobGroup g;
            g.AnalizeBW(image, 128, 3);
            ASSERT_NO_FATAL_FAILURE(ExpectSameLabelling(g, one));
            std::unique_ptr<CImage> got(g.GetImage());
            ASSERT_EQ(got->GetDataSize(), rendering->GetDataSize());
            ASSERT_TRUE(std::equal(got->GetData(), got->GetData() + got->GetDataSize(), rendering->GetData()));
        }
    }
}

// Maps of 16 MiB and more are written differently into fresh memory (sparse
// rows run by run) than into a used map (every row streamed): a new group
// gives the map, counts and records of a group whose map held the labels of
// another image. Dense rows above, sparse rows below (bars, and dots that
// the minimum area erases), on every thread count.
TEST(BlobStripsRandom, LargeMapsFreshOrUsedAgree) {
    const UINT w = 2100, h = 2100;
    std::mt19937 rng(9);
    CImage image;
    ASSERT_TRUE(image.Create(w, h, test_formats::Grey8()));
    std::bernoulli_distribution bright(0.5), dot(0.002);
    for (UINT y = 0; y < h; ++y)
        for (UINT x = 0; x < w; ++x) {
            bool on = false;
            if (y < h / 3) on = bright(rng);
            else if (y < 2 * h / 3) on = (x / 150) % 2 == 0 && (y / 90) % 3 != 0;
            else on = dot(rng);
            image.SetPixelBW(x, y, on ? 255 : 0);
        }
    CImage white;
    ASSERT_TRUE(white.Create(w, h, test_formats::Grey8()));
    for (UINT y = 0; y < h; ++y)
        for (UINT x = 0; x < w; ++x) white.SetPixelBW(x, y, 255);
    for (unsigned threads : AllThreadCounts()) {
        SCOPED_TRACE("threads " + std::to_string(threads));
        ScopedThreadCount tc(threads);
        CBlobGroup used;
        used.AnalizeBW(white, 128, 0);
        ASSERT_EQ(used.GetNumBlobs(), 1);
        used.AnalizeBW(image, 128, 3);
        CBlobGroup fresh;
        fresh.AnalizeBW(image, 128, 3);
        ASSERT_GT(Access::LastClass(fresh), 1000);
        ASSERT_NO_FATAL_FAILURE(ExpectSameLabelling(fresh, used));
    }
}

// A group that labels large images of changing sizes (its map grown, its
// labelling buffers laid out again, the old ones given back by the pool's
// threads) gives a new group's map, counts and records every time.
TEST(BlobStripsRandom, RegrownBuffersMatchNewGroups) {
    std::mt19937 rng(13);
    const UINT sides[][2] = {{2100, 2100}, {2400, 2200}, {1500, 1500}};
    CImage images[3];
    for (size_t i = 0; i < 3; ++i) RandomImage(images[i], test_formats::Grey8(), sides[i][0], sides[i][1], 0.5, rng);
    for (unsigned threads : ParallelThreadCounts()) {
        SCOPED_TRACE("threads " + std::to_string(threads));
        ScopedThreadCount tc(threads);
        CBlobGroup kept;
        const size_t order[] = {0, 1, 0, 2};
        for (size_t i : order) {
            SCOPED_TRACE("image " + std::to_string(i));
            kept.AnalizeBW(images[i], 128, 2);
            CBlobGroup fresh;
            fresh.AnalizeBW(images[i], 128, 2);
            ASSERT_GT(Access::LastClass(fresh), 1000);
            ASSERT_NO_FATAL_FAILURE(ExpectSameLabelling(kept, fresh));
        }
    }
}

// ---------------------------------------------------------------------------
// The labelling at every SIMD target: the row readers bit for bit against
// the literal loop, the whole labelling against the reference, and large
// maps (streamed rows, sparse rows run by run) against the literal path.

using imagelib_detail::BlobArray;
using imagelib_detail::BlobLabeller;
using imagelib_detail::BlobRowKind;
using imagelib_detail::BlobSums;

class BlobAtTarget : public SimdTargetTest {};

// Every width up to 200 pixels and some longer, at four source offsets, for
// thresholds at and around the ends; the words past the row and one guard
// word after them. Grey bytes are uniform; b, g, r sums spread over 0..765.
TEST_P(BlobAtTarget, RowBitsMatchTheLiteralLoop) {
    std::mt19937 rng(404);
    std::uniform_int_distribution<int> byte(0, 255);
    std::vector<UINT> widths;
    for (UINT w = 1; w <= 200; ++w) widths.push_back(w);
    for (UINT w : {255u, 256u, 257u, 1000u, 4099u}) widths.push_back(w);
    const BWValue thresholds[] = {0u, 1u, 2u, 85u, 127u, 128u, 129u, 254u, 255u, 256u, 257u, 0xFFFFFFFFu};
    const struct {
        BlobRowKind kind;
        size_t bytes;
        const char* name;
    } kinds[] = {{BlobRowKind::kGrey8, 1, "grey"}, {BlobRowKind::kRgb24, 3, "rgb"}};
    const uint64_t kGuard = 0xA5A5A5A5A5A5A5A5ull;
    for (const auto& k : kinds)
        for (UINT w : widths) {
            std::vector<BYTE> src(3 + w * k.bytes);
            for (BYTE& b : src) b = static_cast<BYTE>(byte(rng));
            const size_t nWords = (w + 63) / 64;
            for (size_t off = 0; off < 4; ++off) {
                if (off + w * k.bytes > src.size()) continue;
                for (BWValue t : thresholds) {
                    std::vector<uint64_t> want(nWords + 1, kGuard), got(nWords + 1, kGuard);
                    imagelib_detail::BlobRowBits(k.kind, src.data() + off, w, t, want.data(), nWords, true);
                    imagelib_detail::BlobRowBits(k.kind, src.data() + off, w, t, got.data(), nWords, false);
                    ASSERT_EQ(got, want) << k.name << " width " << w << " offset " << off << " threshold " << t;
                }
            }
        }
    // The literal loop itself on rows of one value: all set up to the width
    // exactly when the value reaches the threshold.
    for (const auto& k : kinds)
        for (BYTE v : {0, 127, 128, 255}) {
            const UINT w = 130;
            const std::vector<BYTE> src(w * k.bytes, v);
            std::vector<uint64_t> bits(3, kGuard);
            imagelib_detail::BlobRowBits(k.kind, src.data(), w, 128, bits.data(), 3, true);
            const uint64_t full = v >= 128 ? ~0ull : 0;
            EXPECT_EQ(bits, (std::vector<uint64_t>{full, full, full & 3})) << k.name << " value " << int(v);
        }
}

// Widths around the vector and word sizes, for the formats read by the grey
// and b, g, r kernels and one read pixel by pixel (packed by the grey one).
TEST_P(BlobAtTarget, RandomImagesMatchTheReference) {
    std::mt19937 rng(606);
    const pixelFormat formats[] = {CImage::s_formatRGB, test_formats::Grey8(), test_formats::Grey(0x0F, 4, 8)};
    int n = 0;
    for (const pixelFormat& f : formats)
        for (UINT w : {1u, 15u, 16u, 17u, 31u, 32u, 33u, 63u, 64u, 65u, 129u, 200u})
            for (double d : {0.3, 0.6}) {
                CImage image;
                RandomImage(image, f, w, 21, d, rng);
                const int a = n % 2 ? 2 : 0;
                ExpectSameAsOracle(image, 128, a, "case " + std::to_string(n++) + ": width " + std::to_string(w) +
                                                      " density " + std::to_string(d));
                if (HasFatalFailure()) return;
            }
    for (const pixelFormat& f : formats) {
        CImage image;
        RandomImage(image, f, 70, 13, 0.5, rng);
        for (BWValue t : {0u, 1u, 255u, 256u, 257u, 0xFFFFFFFFu})
            ExpectSameAsOracle(image, t, 0, "threshold " + std::to_string(t));
        if (HasFatalFailure()) return;
    }
}

// A labelling by the engine: the map, its counts and every record's sums.
struct EngineLabelling {
    std::vector<int> map;
    int lastLabel = 0;
    UINT regions = 0;
    std::vector<BlobSums> sums;
};

void KeepSums(void* ctx, size_t i, const BlobSums& s) { (*static_cast<std::vector<BlobSums>*>(ctx))[i] = s; }

// A map of labels of type T; fresh: a new map (pages untouched), otherwise
// one full of another image's labels.
template <class T>
EngineLabelling LabelByEngine(CImage& image, BWValue threshold, int iMinArea, size_t nStrips, bool literal,
                              bool fresh) {
    const size_t n = static_cast<size_t>(image.GetWidth()) * image.GetHeight();
    BlobArray<T> map;
    map.Reserve(n);
    if (!fresh) std::fill(map.Data(), map.Data() + n, T(77));
    BlobLabeller lab;
    lab.SetLiteral(literal);
    lab.Scan(image, threshold, nStrips);
    EngineLabelling r;
    r.lastLabel = lab.LastLabel();
    r.regions = lab.Regions();
    r.sums.assign(r.regions, BlobSums{0, 0, 0});
    lab.VisitRegions(iMinArea, &KeepSums, &r.sums);
    lab.WriteMap(map.Data(), fresh);
    r.map.assign(map.Data(), map.Data() + n);
    return r;
}

void ExpectSameEngineLabelling(const EngineLabelling& got, const EngineLabelling& want) {
    ASSERT_EQ(got.lastLabel, want.lastLabel);
    ASSERT_EQ(got.regions, want.regions);
    ASSERT_TRUE(got.map == want.map);
    for (size_t i = 0; i < want.sums.size(); ++i)
        ASSERT_TRUE(got.sums[i].n == want.sums[i].n && got.sums[i].sx == want.sums[i].sx &&
                    got.sums[i].sy == want.sums[i].sy)
            << "record " << i;
}

// Maps of 16 MiB and more are streamed, or written run by run where fresh:
// dense noise above (int labels) or nothing there (16-bit labels), bars in
// the middle, sparse dots below, as 8-bit grey and 24-bit RGB, on one strip
// and on many, into fresh and used maps.
template <class T>
void ExpectLargeMapsMatchTheLiteralPath(bool noise) {
    const UINT w = noise ? 2100 : 3000, h = noise ? 2100 : 3000;
    std::mt19937 rng(808);
    std::bernoulli_distribution bright(0.5), dot(0.002);
    std::vector<bool> on(static_cast<size_t>(w) * h);
    for (UINT y = 0; y < h; ++y)
        for (UINT x = 0; x < w; ++x) {
            bool b = false;
            if (y < h / 3) b = noise && bright(rng);
            else if (y < 2 * h / 3) b = (x / 150) % 2 == 0 && (y / 90) % 3 != 0;
            else b = dot(rng);
            on[static_cast<size_t>(y) * w + x] = b;
        }
    for (const pixelFormat& f : {test_formats::Grey8(), CImage::s_formatRGB}) {
        CImage image;
        ASSERT_TRUE(image.Create(w, h, f));
        for (UINT y = 0; y < h; ++y)
            for (UINT x = 0; x < w; ++x) {
                const unsigned v = on[static_cast<size_t>(y) * w + x] ? 200 : 40;
                if (f.pixel == PIXEL_BW) image.SetPixelBW(x, y, v);
                else image.SetPixelRGB(x, y, RGBValue(v + 30, v, v - 30));
            }
        ScopedThreadCount tc(AllThreadCounts().back());
        for (size_t nStrips : {size_t(1), size_t(40)})
            for (bool fresh : {true, false}) {
                SCOPED_TRACE(std::string(f.pixel == PIXEL_BW ? "grey" : "rgb") + " strips " +
                             std::to_string(nStrips) + (fresh ? " fresh" : " used"));
                const EngineLabelling want = LabelByEngine<T>(image, 128, 3, nStrips, true, fresh);
                ASSERT_GT(want.lastLabel, 1000);
                if (sizeof(T) == 2) {
                    ASSERT_LE(want.lastLabel, 0xFFFF);
                }
                const EngineLabelling got = LabelByEngine<T>(image, 128, 3, nStrips, false, fresh);
                ASSERT_NO_FATAL_FAILURE(ExpectSameEngineLabelling(got, want));
            }
    }
}

TEST_P(BlobAtTarget, LargeMapsMatchTheLiteralPath) {
    ASSERT_NO_FATAL_FAILURE(ExpectLargeMapsMatchTheLiteralPath<int>(true));
    ASSERT_NO_FATAL_FAILURE(ExpectLargeMapsMatchTheLiteralPath<uint16_t>(false));
}

IMAGELIB_SIMD_TARGETS(BlobAtTarget);

// ---------------------------------------------------------------------------
// Map widths: 16-bit labels while the last label fits them, int labels past
// it. Dots two pixels apart are labelled 1, 2, ... in raster order.

const UINT kDotsPerRow = 512;

// n dots, kDotsPerRow a row, as 8-bit grey.
void Dots(CImage& image, UINT n) {
    const UINT w = 2 * kDotsPerRow, h = 2 * ((n + kDotsPerRow - 1) / kDotsPerRow);
    ASSERT_TRUE(image.Create(w, h, test_formats::Grey8()));
    for (UINT y = 0; y < h; ++y)
        for (UINT x = 0; x < w; ++x) image.SetPixelBW(x, y, 0);
    for (UINT k = 0; k < n; ++k) image.SetPixelBW(2 * (k % kDotsPerRow), 2 * (k / kDotsPerRow), 255);
}

std::vector<int> DotLabels(UINT n) {
    const UINT w = 2 * kDotsPerRow, h = 2 * ((n + kDotsPerRow - 1) / kDotsPerRow);
    std::vector<int> map(static_cast<size_t>(w) * h, 0);
    for (UINT k = 0; k < n; ++k) map[2 * (k % kDotsPerRow) + static_cast<size_t>(2 * (k / kDotsPerRow)) * w] = k + 1;
    return map;
}

TEST(BlobMapWidth, LabelsUpToTheSixteenBitLimitAndPast) {
    for (UINT n : {65535u, 65536u, 65537u}) {
        CImage image;
        Dots(image, n);
        const std::vector<int> want = DotLabels(n);
        const UINT lx = 2 * ((n - 1) % kDotsPerRow), ly = 2 * ((n - 1) / kDotsPerRow);
        for (unsigned threads : AllThreadCounts()) {
            SCOPED_TRACE(std::to_string(n) + " dots, threads " + std::to_string(threads));
            ScopedThreadCount tc(threads);
            CBlobGroup g;
            g.AnalizeBW(image, 128, 0);
            EXPECT_EQ(Access::NarrowMap(g), n <= 0xFFFF);
            ASSERT_EQ(Access::LastClass(g), static_cast<int>(n));
            ASSERT_EQ(g.GetNumBlobs(), static_cast<int>(n));
            ASSERT_TRUE(Access::Map(g) == want);
            EXPECT_EQ(g.GetLabel(lx, ly), static_cast<int>(n));
            EXPECT_EQ(g.GetLabel(lx + 1, ly), 0);
            std::unique_ptr<CImage> img(g.GetImage());
            EXPECT_EQ(img->GetPixelRGB(lx, ly), RGBValue(255, 255, 255));
            const unsigned first = static_cast<unsigned>(1.0 / n * 255.0);
            EXPECT_EQ(img->GetPixelRGB(0, 0), RGBValue(first, first, first));
        }
    }
}

// A group that labels images of 16-bit, int, 16-bit and int labels in turn
// (its map changing width each time) gives a new group's map, counts,
// records and rendering every time.
TEST(BlobMapWidth, AGroupSwitchingWidthsMatchesNewGroups) {
    for (unsigned threads : AllThreadCounts()) {
        SCOPED_TRACE("threads " + std::to_string(threads));
        ScopedThreadCount tc(threads);
        CBlobGroup kept;
        for (UINT n : {3000u, 70000u, 60000u, 80000u}) {
            SCOPED_TRACE(std::to_string(n) + " dots");
            CImage image;
            Dots(image, n);
            kept.AnalizeBW(image, 128, 0);
            CBlobGroup fresh;
            fresh.AnalizeBW(image, 128, 0);
            ASSERT_EQ(Access::NarrowMap(kept), n <= 0xFFFF);
            ASSERT_NO_FATAL_FAILURE(ExpectSameLabelling(kept, fresh));
            ASSERT_TRUE(Access::Map(kept) == DotLabels(n));
            std::unique_ptr<CImage> a(kept.GetImage()), b(fresh.GetImage());
            ASSERT_TRUE(std::equal(a->GetData(), a->GetData() + a->GetDataSize(), b->GetData()));
        }
    }
}

// The single-pixel labelling widens a 16-bit map at its 65536th label and
// goes on merging in the int map.
TEST(BlobMapWidth, SetClassStepsPastSixteenBitsWidenTheMap) {
    const UINT n = 65540;
    CImage image;
    Dots(image, n);
    CBlobGroup g;
    g.AnalizeBW(image, 256, 0);         // a zero map of the image's size
    ASSERT_TRUE(Access::NarrowMap(g));
    for (UINT k = 0; k < n; ++k) Access::SetClass(g, 2 * (k % kDotsPerRow), 2 * (k / kDotsPerRow));
    EXPECT_FALSE(Access::NarrowMap(g));
    std::vector<int> want = DotLabels(n);
    ASSERT_TRUE(Access::Map(g) == want);
    EXPECT_EQ(Access::LastClass(g), static_cast<int>(n));
    EXPECT_EQ(Access::NumBlobs(g), n);
    // A pixel between the last row's first two dots joins them under the
    // larger label.
    const UINT y = 2 * ((n - 1) / kDotsPerRow);
    const int a = static_cast<int>((n - 1) / kDotsPerRow * kDotsPerRow) + 1;
    Access::SetClass(g, 1, y);
    const size_t row = static_cast<size_t>(y) * 2 * kDotsPerRow;
    want[row] = want[row + 1] = a + 1;
    ASSERT_TRUE(Access::Map(g) == want);
    EXPECT_EQ(Access::NumBlobs(g), n - 1);
    EXPECT_EQ(g.GetLabel(0, y), a + 1);
}

// ---------------------------------------------------------------------------
// Many records: blocks of nodes, reached by index.

// Dots two pixels apart: one region each, labelled in raster order.
TEST(BlobRecords, ManyRegionsAcrossRecordBlocks) {
    // Dots sit at even x and even y, which gives 101 columns and 97 rows of them. The odd columns
    // and rows between stay black, so no two dots touch even at a corner.
    const UINT w = 2 * 101, h = 2 * 97;     // 9797 regions
    CImage image;
    ASSERT_TRUE(image.Create(w, h, test_formats::Grey8()));
    for (UINT y = 0; y < h; ++y)
        for (UINT x = 0; x < w; ++x) image.SetPixelBW(x, y, x % 2 == 0 && y % 2 == 0 ? 255 : 0);
    for (unsigned threads : AllThreadCounts()) {
        SCOPED_TRACE("threads " + std::to_string(threads));
        ScopedThreadCount tc(threads);
        CBlobGroup g;
        g.AnalizeBW(image, 128, 0);
        ASSERT_EQ(g.GetNumBlobs(), 101 * 97);
        ASSERT_EQ(Access::ListLength(g), 101 * 97);
        CBlob extra;
        extra.area = 42;
        g.Add(extra);
        ASSERT_EQ(g.GetNumBlobs(), 101 * 97 + 1);
        EXPECT_EQ(g.Get(0).area, 42.0f);
        // The extra record holds index 0, so region k is found at k + 1. In raster order k = 102
        // is the second dot of the second row, with centre (2 * 1, 2 * 1) = (2, 2).
        for (UINT k = 0; k < 101 * 97; ++k) {
            const CBlob& b = g.Get(k + 1);
            ASSERT_EQ(b.area, 1.0f) << k;
            ASSERT_EQ(b.center.x, static_cast<float>(2 * (k % 101))) << k;
            ASSERT_EQ(b.center.y, static_cast<float>(2 * (k / 101))) << k;
        }
    }
}

// Millions of labels: the runs take their final labels in place and the
// labelling's tables, runs and row bits go back to the system as the map is
// written. Cells of 4 x 3 pixels: even ones a U (two runs that join below:
// labels a and a + 1, the region keeps a + 1; 5 pixels), odd ones two dots
// (labels a and a + 1; erased by a minimum area of 4). Fresh and used maps.
TEST(BlobRecords, MillionsOfLabelsGiveBackTheirTablesAsTheMapIsWritten) {
    const UINT cols = 1000, rows = 1420, w = 4 * cols, h = 3 * rows;
    CImage image;
    ASSERT_TRUE(image.Create(w, h, test_formats::Grey8()));
    const auto on = [](UINT x, UINT y) {
        const UINT cx = x % 4, cy = y % 3;
        const bool u = (x / 4) % 2 == 0;
        if (cx == 3 || cy == 2) return false;
        return cy == 0 ? cx != 1 : u;
    };
    // Cell (c, r)'s labels: two a cell, row of cells by row of cells.
    std::vector<int> map(static_cast<size_t>(w) * h, 0);     // row-major, top row first
    for (UINT y = 0; y < h; ++y)
        for (UINT x = 0; x < w; ++x) {
            const bool lit = on(x, y);
            image.GetData()[static_cast<size_t>(h - 1 - y) * w + x] = lit ? 255 : 0;
            if (lit && (x / 4) % 2 == 0)
                map[static_cast<size_t>(y) * w + x] = static_cast<int>((y / 3) * 2 * cols + x / 4 * 2 + 2);
        }
    struct Record {
        float area, x, y;
    };
    std::vector<Record> records;                // smallest label first
    for (UINT r = 0; r < rows; ++r)
        for (UINT c = 0; c < cols; ++c) {
            if (c % 2 == 0) {
                records.push_back({5.0f, 4.0f * c + 1, static_cast<float>((15.0 * r + 3) / 5)});
            } else {
                records.push_back({1.0f, 4.0f * c, 3.0f * r});
                records.push_back({1.0f, 4.0f * c + 2, 3.0f * r});
            }
        }
    const auto check = [&](CBlobGroup& g) {
        ASSERT_EQ(Access::LastClass(g), static_cast<int>(rows * cols * 2));
        ASSERT_GT(static_cast<size_t>(Access::LastClass(g)) * sizeof(imagelib_detail::BlobSums),
                  imagelib_detail::kBlobReleaseSumsBytes);
        ASSERT_EQ(g.GetNumBlobs(), static_cast<int>(records.size()));
        ASSERT_TRUE(Access::Map(g) == map);
        for (size_t k = 0; k < records.size(); k += 997) {
            const CBlob& b = g.Get(static_cast<UINT>(k));
            ASSERT_EQ(b.area, records[k].area) << k;
            ASSERT_EQ(b.center.x, records[k].x) << k;
            ASSERT_EQ(b.center.y, records[k].y) << k;
        }
    };
    for (unsigned threads : {1u, 0u}) {
        SCOPED_TRACE("threads " + std::to_string(threads));
        ScopedThreadCount tc(threads);
        CBlobGroup g;
        g.AnalizeBW(image, 128, 4);
        ASSERT_NO_FATAL_FAILURE(check(g));
        g.AnalizeBW(image, 128, 4);             // into the used map and buffers
        ASSERT_NO_FATAL_FAILURE(check(g));
    }
}

// Regions whose coordinate sums pass 32 bits (kept apart from the others'
// 32-bit sums): a filled rectangle, whose sums pass 2^32 as its rows are
// added, and a comb of bars that join only at its bottom row, whose root
// passes it as the bars join. Area and centre exact, on one thread, an
// uneven split and every hardware thread.
TEST(BlobRecords, RegionsWithSumsPastThirtyTwoBits) {
    struct Case {
        const char* name;
        UINT w, h;
        bool (*on)(UINT x, UINT y, UINT w, UINT h);
    };
    const Case cases[] = {
        {"rectangle", 2100, 2100, [](UINT x, UINT y, UINT w, UINT) { return x > 0 && x + 1 < w && y > 0; }},
        {"comb", 4001, 2100, [](UINT x, UINT y, UINT, UINT h) { return x % 2 == 0 || y + 1 == h; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CImage image;
        ASSERT_TRUE(image.Create(c.w, c.h, test_formats::Grey8()));
        uint64_t n = 0, sx = 0, sy = 0;
        for (UINT y = 0; y < c.h; ++y)
            for (UINT x = 0; x < c.w; ++x) {
                const bool on = c.on(x, y, c.w, c.h);
                image.GetData()[static_cast<size_t>(c.h - 1 - y) * c.w + x] = on ? 255 : 0;
                n += on;
                sx += on ? x : 0;
                sy += on ? y : 0;
            }
        ASSERT_GT(std::max(sx, sy), uint64_t(1) << 32);
        for (unsigned threads : {1u, 3u, 0u}) {
            SCOPED_TRACE("threads " + std::to_string(threads));
            ScopedThreadCount tc(threads);
            CBlobGroup g;
            g.AnalizeBW(image, 128, 0);
            ASSERT_EQ(g.GetNumBlobs(), 1);
            const CBlob& b = g.Get(0);
            EXPECT_EQ(b.area, static_cast<float>(n));
            EXPECT_EQ(b.center.x, static_cast<float>(static_cast<double>(sx) / static_cast<double>(n)));
            EXPECT_EQ(b.center.y, static_cast<float>(static_cast<double>(sy) / static_cast<double>(n)));
        }
    }
}

// Records added by hand past several blocks: Get(n) is the n-th from the
// most recent, and the list links them in the same order.
TEST(BlobRecords, AddedRecordsAcrossBlocks) {
    CBlobGroup g;
    const int n = 10000;
    for (int i = 0; i < n; ++i) {
        CBlob b;
        b.area = static_cast<float>(i);
        g.Add(b);
    }
    ASSERT_EQ(g.GetNumBlobs(), n);
    ASSERT_EQ(Access::ListLength(g), n);
    // The indices lie at both ends and on either side of 4096 and 8192. The newest record comes
    // first, so Get(0) has area 9999 and Get(4096) has 5903. Whole numbers of this size are exact
    // in a float, so equality is a fair test.
    for (int k : {0, 1, 4095, 4096, 4097, 8191, 8192, n - 1})
        EXPECT_EQ(g.Get(static_cast<UINT>(k)).area, static_cast<float>(n - 1 - k)) << k;
}

}  // namespace
