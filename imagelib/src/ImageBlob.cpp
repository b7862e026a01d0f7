// Blob analysis: 8-connected regions of an image read as grey.
//
// The scan works row by row on horizontal runs of foreground. A run opens a
// provisional label when its first pixel has no foreground among NW, N and
// NE: exactly the pixels at which a pixel-by-pixel raster scan opens one, so
// labels are made in the same order. Touching runs join in an equivalence
// forest whose roots are the largest label of their set, the label that the
// pixel scan's merges leave on a region. The scan writes provisional labels;
// afterwards the forest is flattened once and the map relabelled through a
// table that also applies the area filter.
#include "Image.h"
#include "ImageInternal.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#ifdef __SSE2__
#include <emmintrin.h>
#endif
#if defined(__SSE2__) && defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <tmmintrin.h>
#define IMAGELIB_BLOB_SSSE3 1
#endif

// ===========================================================================
// CBlob
// ===========================================================================

CBlob::CBlob() : center{0.0f, 0.0f}, area(0.0f) {}

CBlob::~CBlob() {}

CBlob::CBlob(const CBlob& other) : center(other.center), area(other.area) {}

CBlob& CBlob::operator=(const CBlob& other) {
    center = other.center;
    area = other.area;
    return *this;
}

namespace {

// Pixel count and coordinate sums of the pixels given to one label.
struct RegionSums {
    uint64_t n;
    uint64_t sx;
    uint64_t sy;
};

// Equivalence forest over provisional labels 1..n. parent[i] >= i, and a
// root (parent[i] == i) is the largest label of its set. Each label also
// carries the sums of the pixels given to it.
class LabelForest {
public:
    // nReserve: room for that many labels.
    void Reset(size_t nReserve) {
        m_parent.reserve(nReserve + 1);
        m_sums.reserve(nReserve + 1);
        m_parent.assign(1, 0);          // background
        m_sums.assign(1, RegionSums{0, 0, 0});
    }

    int NewLabel() {
        if (m_parent.size() > static_cast<size_t>(INT_MAX)) throw std::bad_alloc();  // labels are int
        const int label = static_cast<int>(m_parent.size());
        m_parent.push_back(label);
        m_sums.push_back(RegionSums{0, 0, 0});
        return label;
    }

    int Count() const { return static_cast<int>(m_parent.size()) - 1; }

    // A horizontal run [x0, x1] of row y, all of it in label's set.
    void AddRun(int label, UINT x0, UINT x1, UINT y) {
        RegionSums& s = m_sums[label];
        const uint64_t len = static_cast<uint64_t>(x1) - x0 + 1;
        s.n += len;
        s.sx += len * (static_cast<uint64_t>(x0) + x1) / 2;
        s.sy += len * y;
    }

    // The root of i's set, halving the path on the way.
    int Find(int i) {
        int* p = m_parent.data();
        while (p[i] != i) {
            p[i] = p[p[i]];
            i = p[i];
        }
        return i;
    }

    // Joins root's set with b's; returns the root of the union.
    int Join(int root, int b) {
        if (b == root) return root;
        const int rb = Find(b);
        if (rb == root) return root;
        int* p = m_parent.data();
        if (rb > root) {
            p[root] = rb;
            return rb;
        }
        p[rb] = root;
        return root;
    }

    // parent[i] becomes the root of i's set. Parents point upwards, so a
    // descending pass sees every parent already resolved.
    void Flatten() {
        int* p = m_parent.data();
        for (size_t i = m_parent.size(); i-- > 1;) p[i] = p[p[i]];
    }

    std::vector<int>& Parents() { return m_parent; }
    std::vector<RegionSums>& Sums() { return m_sums; }

private:
    std::vector<int> m_parent;
    std::vector<RegionSums> m_sums;
};

// A horizontal run of foreground pixels [x0, x1] and one provisional label
// of its region.
struct Run {
    UINT x0;
    UINT x1;
    int label;
};

// Index of the lowest set bit of w (w != 0).
inline int LowestBit(uint64_t w) {
#if defined(__GNUC__)
    return __builtin_ctzll(w);
#else
    int i = 0;
    while (!(w & 1)) {
        w >>= 1;
        ++i;
    }
    return i;
#endif
}

// Appends the runs of one row, given as foreground bits (bit i of word k is
// pixel 64k + i; bits past the width are 0).
void ExtractRuns(const uint64_t* bits, size_t nWords, std::vector<Run>& runs) {
    const size_t base = runs.size();
    uint64_t carry = 0;
    for (size_t k = 0; k < nWords; ++k) {
        const uint64_t w = bits[k];
        uint64_t starts = w & ~((w << 1) | carry);
        carry = w >> 63;
        while (starts) {
            runs.push_back(Run{static_cast<UINT>(64 * k + LowestBit(starts)), 0, 0});
            starts &= starts - 1;
        }
    }
    Run* r = runs.data() + base;
    for (size_t k = 0; k < nWords; ++k) {
        const uint64_t w = bits[k];
        const uint64_t next = k + 1 < nWords ? bits[k + 1] & 1 : 0;
        uint64_t ends = w & ~((w >> 1) | (next << 63));
        while (ends) {
            (r++)->x1 = static_cast<UINT>(64 * k + LowestBit(ends));
            ends &= ends - 1;
        }
    }
}

// Labels the runs of row y against the runs of the row above. A run opens a
// new label when its first pixel has no foreground among NW, N and NE (W is
// background by construction); every run above that it touches
// (8-connectivity) joins its set.
void LabelRuns(Run* runs, size_t n, const Run* above, size_t nAbove, UINT y, LabelForest& forest) {
    size_t j = 0;
    for (size_t i = 0; i < n; ++i) {
        Run& r = runs[i];
        while (j < nAbove && above[j].x1 + 1 < r.x0) ++j;
        size_t k = j;
        int label;
        if (k < nAbove && above[k].x0 <= r.x0 + 1) label = forest.Find(above[k++].label);
        else label = forest.NewLabel();
        for (; k < nAbove && above[k].x0 <= r.x1 + 1; ++k) label = forest.Join(label, above[k].label);
        if (k > j) j = k - 1;           // it may reach the next run as well
        r.label = label;
        forest.AddRun(label, r.x0, r.x1, y);
    }
}

// Writes one row of the map: the runs' labels, 0 elsewhere.
void WriteRow(int* row, UINT width, const Run* runs, size_t n) {
    std::memset(row, 0, static_cast<size_t>(width) * sizeof(int));
    for (size_t i = 0; i < n; ++i) {
        const Run& r = runs[i];
        const int label = r.label;
        UINT x = r.x0;
#ifdef __SSE2__
        // Most runs are short: four labels from x0 on, then four zeros from
        // x1 + 1 on undo what passed the run's end. The next run starts at
        // x1 + 2 or later and rewrites what the zeros passed.
        if (width >= 5 && r.x1 <= width - 5) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(row + x), _mm_set1_epi32(label));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(row + r.x1 + 1), _mm_setzero_si128());
            x += 4;
        }
#endif
        if (x + 16 <= r.x1) std::fill(row + x, row + r.x1 + 1, label);
        else
            for (; x <= r.x1; ++x) row[x] = label;
    }
}

#ifdef IMAGELIB_BLOB_SSSE3
bool HasSsse3() {
    static const bool has = __builtin_cpu_supports("ssse3");
    return has;
}

// Foreground bits of the whole 64-pixel words of a 24-bit row (bytes b, g, r):
// b + g + r >= t3. Returns the number of pixels done.
__attribute__((target("ssse3"))) UINT RgbWordsSsse3(const BYTE* src, UINT width, unsigned t3,
                                                    uint64_t* bits) {
    const __m128i z = _mm_setzero_si128();
    const __m128i limit = _mm_set1_epi16(static_cast<short>(t3) - 1);
    // Byte i of channel c of 16 pixels is byte 3i + c of the 48 loaded ones.
    const __m128i a0 = _mm_setr_epi8(0, 3, 6, 9, 12, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m128i b0 = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, 2, 5, 8, 11, 14, -1, -1, -1, -1, -1);
    const __m128i c0 = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 1, 4, 7, 10, 13);
    const __m128i a1 = _mm_setr_epi8(1, 4, 7, 10, 13, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m128i b1 = _mm_setr_epi8(-1, -1, -1, -1, -1, 0, 3, 6, 9, 12, 15, -1, -1, -1, -1, -1);
    const __m128i c1 = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 2, 5, 8, 11, 14);
    const __m128i a2 = _mm_setr_epi8(2, 5, 8, 11, 14, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m128i b2 = _mm_setr_epi8(-1, -1, -1, -1, -1, 1, 4, 7, 10, 13, -1, -1, -1, -1, -1, -1);
    const __m128i c2 = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0, 3, 6, 9, 12, 15);
    UINT x = 0;
    for (; x + 64 <= width; x += 64) {
        uint64_t word = 0;
        for (int q = 0; q < 4; ++q) {
            const BYTE* p = src + 3 * static_cast<size_t>(x + 16 * q);
            const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
            const __m128i vc = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32));
            const __m128i ch0 = _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(va, a0), _mm_shuffle_epi8(vb, b0)),
                                             _mm_shuffle_epi8(vc, c0));
            const __m128i ch1 = _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(va, a1), _mm_shuffle_epi8(vb, b1)),
                                             _mm_shuffle_epi8(vc, c1));
            const __m128i ch2 = _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(va, a2), _mm_shuffle_epi8(vb, b2)),
                                             _mm_shuffle_epi8(vc, c2));
            const __m128i lo = _mm_add_epi16(_mm_add_epi16(_mm_unpacklo_epi8(ch0, z), _mm_unpacklo_epi8(ch1, z)),
                                             _mm_unpacklo_epi8(ch2, z));
            const __m128i hi = _mm_add_epi16(_mm_add_epi16(_mm_unpackhi_epi8(ch0, z), _mm_unpackhi_epi8(ch1, z)),
                                             _mm_unpackhi_epi8(ch2, z));
            const __m128i ge = _mm_packs_epi16(_mm_cmpgt_epi16(lo, limit), _mm_cmpgt_epi16(hi, limit));
            word |= static_cast<uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(ge))) << (16 * q);
        }
        bits[x / 64] = word;
    }
    return x;
}
#endif

// Foreground bits of row y: grey value >= threshold.
class RowReader {
public:
    RowReader(CImage& image, BWValue threshold) : m_image(image), m_threshold(threshold) {
        const UINT width = image.GetWidth();
        const UINT height = image.GetHeight();
        const pixelFormat format = image.GetFormat();
        size_t pixels = 0;
        size_t bytes = 0;
        const bool sized = imagelib_detail::CheckedMul(width, height, &pixels) &&
                           imagelib_detail::CheckedMul(pixels, format.bpp / 8, &bytes);
        if (!image.IsCreated() || !sized || image.GetDataSize() < bytes) return;
        // Byte formats whose grey value the accessors compute from the bytes
        // alone: 24-bit RGB, grey = (b + g + r) / 3; 8-bit grey, the byte.
        const t_method method = CImage::GetMethod(format);
        if (format.pixel == PIXEL_RGB && method == BGR_24_BITS && format.bpp == 24) m_kind = RGB24;
        else if (format.pixel == PIXEL_BW && method == GRAY_8_BITS && format.bpp == 8) m_kind = GRAY8;
    }

    // fg: room for nWords * 64 bytes; bits: nWords words.
    void Read(UINT y, uint8_t* fg, uint64_t* bits, size_t nWords) {
        const UINT width = m_image.GetWidth();
        if (width == 0) return;
        // Whole 64-pixel words go straight to bits where the format allows;
        // the rest goes through fg, one byte (0 or 0xFF) per pixel.
        UINT x = 0;
        if (m_kind == GENERAL) {
            for (UINT i = 0; i < width; ++i)
                fg[i] = m_image.GetPixelBW(static_cast<int>(i), static_cast<int>(y)) >= m_threshold
                            ? 0xFF : 0;
        } else if (m_kind == GRAY8) {
            const BYTE* src = m_image.GetData() + static_cast<size_t>(m_image.GetHeight() - 1 - y) * width;
            if (m_threshold > 255) {
                std::memset(bits, 0, nWords * sizeof(uint64_t));
                return;
            }
#ifdef __SSE2__
            // v >= t exactly when max(v, t) == v.
            const __m128i t = _mm_set1_epi8(static_cast<char>(m_threshold));
            for (; x + 64 <= width; x += 64) {
                uint64_t word = 0;
                for (int q = 0; q < 4; ++q) {
                    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + x + 16 * q));
                    const __m128i ge = _mm_cmpeq_epi8(_mm_max_epu8(v, t), v);
                    word |= static_cast<uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(ge))) << (16 * q);
                }
                bits[x / 64] = word;
            }
#endif
            for (UINT i = x; i < width; ++i) fg[i] = src[i] >= m_threshold ? 0xFF : 0;
        } else {
            const BYTE* src =
                m_image.GetData() + static_cast<size_t>(m_image.GetHeight() - 1 - y) * width * 3;
            // (b + g + r) / 3 >= t exactly when b + g + r >= 3t.
            const unsigned t = m_threshold > 256 ? 768u : m_threshold * 3u;
#ifdef IMAGELIB_BLOB_SSSE3
            if (HasSsse3()) x = RgbWordsSsse3(src, width, t, bits);
#endif
            for (UINT i = x; i < width; ++i)
                fg[i] = static_cast<unsigned>(src[3 * i]) + src[3 * i + 1] + src[3 * i + 2] >= t ? 0xFF : 0;
        }
        if (x == width) return;
        std::memset(fg + width, 0, nWords * 64 - width);
        PackBits(fg + x, bits + x / 64, nWords - x / 64);
    }

private:
    static void PackBits(const uint8_t* fg, uint64_t* bits, size_t nWords) {
        for (size_t k = 0; k < nWords; ++k) {
            const uint8_t* b = fg + 64 * k;
#ifdef __SSE2__
            uint64_t w = 0;
            for (int q = 0; q < 4; ++q) {
                const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 16 * q));
                w |= static_cast<uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(v))) << (16 * q);
            }
#else
            uint64_t w = 0;
            for (int i = 0; i < 64; ++i) w |= static_cast<uint64_t>(b[i] >> 7) << i;
#endif
            bits[k] = w;
        }
    }

    enum Kind { GENERAL, RGB24, GRAY8 };
    CImage& m_image;
    BWValue m_threshold;
    Kind m_kind = GENERAL;
};

}  // namespace

// Rows with more runs than this are relabelled pixel by pixel.
const size_t kMaxKeptRuns = 64;

// Buffers of the labelling, kept between analyses.
struct CBlobGroup::t_workspace {
    std::vector<uint8_t> fg;
    std::vector<uint64_t> bits;
    std::vector<Run> runs;              // the current row's
    std::vector<Run> above;             // the previous row's
    // Rows of few runs keep them for the relabelling: runs
    // [keptStart[y], keptStart[y + 1]) of kept, or none if busy[y].
    std::vector<Run> kept;
    std::vector<size_t> keptStart;
    std::vector<uint8_t> busy;
    LabelForest forest;
};

// ===========================================================================
// CBlobGroup
// ===========================================================================

CBlobGroup::CBlobGroup()
    : m_nNumBlobs(0), m_pBlobs(nullptr), m_pClass(nullptr), m_ancho(0), m_alto(0),
      m_bAnalyzed(false), m_iLastClass(0), m_x(0), m_y(0), m_pWork(nullptr) {}

CBlobGroup::~CBlobGroup() {
    FreeBlobs();
    delete[] m_pClass;
    delete m_pWork;
}

void CBlobGroup::FreeBlobs() {
    while (m_pBlobs) {
        t_blob_tag* next = m_pBlobs->pNext;
        delete m_pBlobs;
        m_pBlobs = next;
    }
}

void CBlobGroup::Add(CBlob& blob) {
    t_blob_tag* node = new t_blob_tag;
    node->blob = blob;
    node->pNext = m_pBlobs;
    m_pBlobs = node;
    ++m_nNumBlobs;
}

CBlob& CBlobGroup::Get(UINT n) {
    IMG_REQUIRE(n < m_nNumBlobs);
    // m_nNumBlobs never exceeds the length of the list.
    t_blob_tag* node = m_pBlobs;
    while (n--) node = node->pNext;
    return node->blob;
}

int CBlobGroup::GetNumBlobs() { return static_cast<int>(m_nNumBlobs); }

int CBlobGroup::GetClass(UINT x, UINT y) {
    if (x < m_ancho && y < m_alto) return m_pClass[x + static_cast<size_t>(y) * m_ancho];
    return 0;
}

int CBlobGroup::GetFriendClass(UINT x, UINT y) {
    int best = 0;
    for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
            if (dx == 0 && dy == 0) continue;
            const int c = GetClass(x + dx, y + dy);
            if (c > best) best = c;
        }
    }
    return best;
}

void CBlobGroup::SetClass(UINT x, UINT y) {
    IMG_REQUIRE(x < m_ancho);
    IMG_REQUIRE(y < m_alto);
    int cl = GetFriendClass(x, y);
    if (cl == 0) {
        cl = ++m_iLastClass;
        ++m_nNumBlobs;
    }
    m_pClass[x + static_cast<size_t>(y) * m_ancho] = cl;
    static const int kOrder[8][2] = {{-1, -1}, {0, -1}, {1, -1}, {-1, 0},
                                     {1, 0},   {-1, 1}, {0, 1},  {1, 1}};
    for (const auto& d : kOrder) {
        const int caux = GetClass(x + d[0], y + d[1]);
        if (caux != 0 && caux != cl) ConvertClass(caux, cl);
    }
}

void CBlobGroup::ConvertClass(int fromClass, int toClass) {
    --m_nNumBlobs;
    const size_t rows = m_y < m_alto ? static_cast<size_t>(m_y) + 1 : m_alto;
    int* p = m_pClass;
    int* const end = m_pClass + rows * m_ancho;
    for (; p != end; ++p)
        if (*p == fromClass) *p = toClass;
}

void CBlobGroup::AnalizeBW(CImage& image, BWValue threshold, int iMinArea) {
    const size_t nOldPixels = m_pClass ? static_cast<size_t>(m_ancho) * m_alto : 0;
    const UINT ancho = image.GetWidth();
    const UINT alto = image.GetHeight();
    size_t nPixels = 0;
    if (!imagelib_detail::CheckedMul(ancho, alto, &nPixels) || nPixels > SIZE_MAX / sizeof(int))
        throw std::bad_alloc();
    // A map of the same size is reused; the last pass writes every label.
    if (!m_pClass || nOldPixels != nPixels) {
        delete[] m_pClass;
        m_pClass = nullptr;
        m_ancho = m_alto = 0;           // consistent if the allocation throws
        m_pClass = new int[nPixels];
    }
    m_ancho = ancho;
    m_alto = alto;
    m_iLastClass = 0;
    m_nNumBlobs = 0;
    m_x = 0;
    m_y = 0;

    if (!m_pWork) m_pWork = new t_workspace;
    t_workspace& w = *m_pWork;
    const size_t nWords = (static_cast<size_t>(m_ancho) + 63) / 64;
    w.fg.resize(nWords * 64);
    w.bits.resize(nWords);
    w.runs.clear();
    w.above.clear();
    w.kept.clear();
    w.keptStart.assign(1, 0);
    w.busy.resize(m_alto);
    LabelForest& forest = w.forest;
    // At most one label opens in a 2 x 2 block; typical images make far
    // fewer, so room for a sixteenth of the pixels comes first.
    const size_t nMaxLabels = static_cast<size_t>(m_ancho / 2 + 1) * (m_alto / 2 + 1);
    forest.Reset(std::min(nMaxLabels, nPixels / 16 + 1024));

    // Scan: the runs of every row, labelled against the row above; the map
    // takes their provisional labels.
    RowReader reader(image, threshold);
    try {
        for (m_y = 0; m_y < m_alto; ++m_y) {
            reader.Read(m_y, w.fg.data(), w.bits.data(), nWords);
            w.runs.clear();
            ExtractRuns(w.bits.data(), nWords, w.runs);
            LabelRuns(w.runs.data(), w.runs.size(), w.above.data(), w.above.size(), m_y, forest);
            WriteRow(m_pClass + static_cast<size_t>(m_y) * m_ancho, m_ancho, w.runs.data(), w.runs.size());
            w.busy[m_y] = w.runs.size() > kMaxKeptRuns;
            if (!w.busy[m_y]) w.kept.insert(w.kept.end(), w.runs.begin(), w.runs.end());
            w.keptStart.push_back(w.kept.size());
            w.runs.swap(w.above);
            m_iLastClass = forest.Count();
        }
    } catch (...) {
        // Only the first pixel read can fail: nothing is labelled yet. The
        // records go too, so that the list and the count (0) agree.
        std::fill(m_pClass, m_pClass + nPixels, 0);
        FreeBlobs();
        throw;
    }
    m_x = m_alto ? m_ancho : 0;

    // Resolve every label to its region's root and total the regions.
    forest.Flatten();
    std::vector<int>& table = forest.Parents();
    std::vector<RegionSums>& sums = forest.Sums();
    const int nLabels = forest.Count();
    UINT nRegions = 0;
    for (int i = 1; i <= nLabels; ++i) {
        const int root = table[i];
        if (root == i) {
            ++nRegions;
        } else {
            sums[root].n += sums[i].n;
            sums[root].sx += sums[i].sx;
            sums[root].sy += sums[i].sy;
        }
    }

    // Records, smallest label at the front.
    FreeBlobs();
    m_nNumBlobs = 0;
    for (int i = nLabels; i >= 1; --i) {
        if (table[i] != i) continue;
        const RegionSums& s = sums[i];
        CBlob blob;
        blob.area = static_cast<float>(s.n);
        blob.center.x = static_cast<float>(static_cast<double>(s.sx) / static_cast<double>(s.n));
        blob.center.y = static_cast<float>(static_cast<double>(s.sy) / static_cast<double>(s.n));
        Add(blob);
    }

    // Final labels; regions under the minimum area become background (the
    // background's own count does not matter: its label is 0 either way).
    // Every region has at least one pixel.
    if (iMinArea > 1) {
        for (int i = 1; i <= nLabels; ++i) {
            const int root = table[i];
            if (static_cast<int64_t>(sums[root].n) < iMinArea) table[i] = 0;
        }
    }
    // Relabel: runs whose label changes where a row kept its runs, every
    // pixel elsewhere.
    const int* t = table.data();
    for (UINT y = 0; y < m_alto; ++y) {
        int* row = m_pClass + static_cast<size_t>(y) * m_ancho;
        if (w.busy[y]) {
            for (UINT x = 0; x < m_ancho; ++x) row[x] = t[row[x]];
            continue;
        }
        for (size_t i = w.keptStart[y]; i < w.keptStart[y + 1]; ++i) {
            const Run& r = w.kept[i];
            const int label = t[r.label];
            if (label != r.label) std::fill(row + r.x0, row + r.x1 + 1, label);
        }
    }

    m_nNumBlobs = nRegions;
    m_bAnalyzed = true;
}

CImage* CBlobGroup::GetImage() {
    IMG_REQUIRE(m_bAnalyzed);
    std::unique_ptr<CImage> image(new CImage);
    image->Create(m_ancho, m_alto, CImage::s_formatRGB);

    // Grey of every label, (L / last) * 255 truncated.
    const size_t nLabels = static_cast<size_t>(m_iLastClass) + 1;
    std::vector<BYTE> grey(nLabels, 0);
    if (m_iLastClass > 0)
        for (size_t l = 1; l < nLabels; ++l)
            grey[l] = static_cast<BYTE>(static_cast<double>(l) / m_iLastClass * 255.0);

    size_t nPixels = static_cast<size_t>(m_ancho) * m_alto;
    if (image->IsCreated() && image->GetDataSize() >= nPixels * 3) {
        // Rows bottom row first, bytes b, g, r.
        BYTE* data = image->GetData();
        for (UINT y = 0; y < m_alto; ++y) {
            BYTE* dst = data + static_cast<size_t>(m_alto - 1 - y) * m_ancho * 3;
            const int* src = m_pClass + static_cast<size_t>(y) * m_ancho;
            for (UINT x = 0; x < m_ancho; ++x) {
                const BYTE g = grey[src[x]];
                dst[3 * x] = g;
                dst[3 * x + 1] = g;
                dst[3 * x + 2] = g;
            }
        }
    } else {
        for (UINT x = 0; x < m_ancho; ++x)
            for (UINT y = 0; y < m_alto; ++y) {
                const BWValue g = grey[GetClass(x, y)];
                image->SetPixelRGB(static_cast<int>(x), static_cast<int>(y), RGBValue(g, g, g));
            }
    }
    return image.release();
}

int CBlobGroup::GetLabel(UINT x, UINT y) {
    IMG_REQUIRE(m_bAnalyzed);
    return GetClass(x, y);
}
