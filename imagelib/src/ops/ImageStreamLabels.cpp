// Two-pass labelling of rows handed in by the caller (ImageStreamLabels.h).
//
// [ROWS] A call's rows are read in steps: the pool's threads turn a step's
// rows into runs (one buffer a row), then the calling thread joins them in
// row order (pass one) or labels them (pass two, whose rows are then
// written by the pool). A step too small to share is read row by row.
// [PASS1] Each row becomes runs of foreground. A run opens a label when its
// first pixel has no foreground among NW, N and NE (the openings of
// AnalizeBW's raster scan, so the labels count the same way) and joins
// every run above it touches. Only sets some run of the current row reaches
// (live sets) exist, each in a slot of a small pool with a union-find over
// slots: its largest label (its final label, labels growing in raster
// order), its sums and its pending openings, the labels of runs that opened
// touching nothing above. A set no run of the new row reaches is complete:
// its record is made and its pending openings go to the table, unless one
// is the final label of a kept region.
// [TABLE] The table: (opening, final label or 0 for an erased region),
// sorted by opening; one entry per set that opened apart from its region's
// final label (made from its pending node, in place), so its size follows
// the late joins, not the labels.
// [PASS2] The same runs again: a run that touches a run above takes that
// run's label (they are one region); one that touches nothing opens, and
// its final label is the table's, or its own opening.
#include "ImageStreamLabels.h"

#include "codec/ImageCodec.h"
#include "ops/ImageBlobStrip.h"
#include "platform/ImageInternal.h"
#include "platform/ImagePool.h"
#include "platform/ImageTuning.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <new>
#include <vector>

using imagelib_detail::BlobRowKind;

namespace {

struct Run {
    UINT x0, x1;                        // pixels [x0, x1)
    int label;                          // pass one: a member of its set; pass two: final
    BYTE grey;                          // pass two: the label's grey in the label picture
};

// A live set: its largest label, sums, the last row (plus one) a run of it
// was in, and its pending openings (a list of nodes, head and tail; -1 for
// none). Its union-find parent among the slots (itself at a root) is apart,
// in t_state::parent, which the finds walk.
struct Slot {
    uint64_t n, sx, sy;
    int last;
    UINT seen;
    int head, tail;
};

// A pending opening and the next node of its set's list; once its set is
// complete, an entry of the table: the final label of the set opened at
// `opening`. A free node's opening is 0.
struct Node {
    int opening;
    int next;                           // pending: next node (-1: none); entry: final label
};

// A reading thread's row buffers.
struct RowScratch {
    std::vector<uint64_t> bits;
    std::vector<BYTE> fg, comps;
    CImage image;                       // one row, for the formats read pixel by pixel
};

// Runs of the foreground bits of a row (bits past the width 0).
void RowRuns(const uint64_t* bits, size_t nWords, UINT width, std::vector<Run>& runs) {
    runs.clear();
    bool in = false;
    UINT start = 0;
    for (size_t w = 0; w < nWords; ++w) {
        const uint64_t v = bits[w];
        unsigned pos = 0;
        while (pos < 64) {
            const uint64_t look = (in ? ~v : v) & (~uint64_t(0) << pos);
            if (look == 0) break;
            pos = static_cast<unsigned>(__builtin_ctzll(look));
            const UINT x = static_cast<UINT>(w * 64 + pos);
            if (in) runs.push_back(Run{start, x, 0, 0});
            else start = x;
            in = !in;
        }
    }
    if (in) runs.push_back(Run{start, width, 0, 0});
}

}  // namespace

struct CStreamLabels::t_state {
    UINT width = 0;
    UINT height = 0;
    pixelFormat format{};
    BWValue threshold = 0;
    int minArea = 0;
    size_t rowBytes = 0;
    size_t nWords = 0;
    bool fast = false;                  // rows read by the foreground kernel
    BlobRowKind kind = BlobRowKind::kGrey8;
    const imagelib_detail::PixelCodec* codec = nullptr;   // other exact formats
    RowScratch own;                     // the calling thread's
    size_t stepRows = 1;                // rows read ahead at most
    size_t taskRows = 1;                // rows of a range of the pool, at least (the last step's)

    UINT rowsIn = 0;                    // first pass
    UINT rowsOut = 0;                   // second pass
    int nLabels = 0;
    int opened = 0;                     // second pass's openings
    size_t cursor = 0;                  // second pass's next table entry
    std::vector<Slot> slots;
    std::vector<int> parent;            // by slot
    std::vector<int> freeSlots, retired;   // free; merged away this row
    std::deque<Node> nodes;             // pending openings and entries; after the first pass the table
    std::vector<int> freeNodes;
    std::deque<CStreamRegion> regions;  // in blocks: no doubling, no copy as they grow
    std::vector<bool> kept;             // by record, after the first pass
    std::vector<Run> prev, cur;         // a run's label: its slot in the first pass
    std::vector<std::vector<Run>> step; // the runs of a step's rows

    void ReadRow(const BYTE* src, RowScratch& sc, std::vector<Run>& runs) const;
    UINT ReadStep(const BYTE* rows, ptrdiff_t stride, UINT count);
    void Scan(const std::vector<Run>& above, std::vector<Run>& row);
    int Find(int s);
    int NewSlot(int label);
    int Join(int a, int b);
    void Complete(int root);
    void Finish();
    BYTE Grey(int l) const;
    bool Label(const std::vector<Run>& above, std::vector<Run>& row);
    void Write(const std::vector<Run>& row, int* out, BYTE* bgr) const;
};

// ===========================================================================
// [ROWS]
// ===========================================================================

// The runs of the row at src, read with sc's buffers (made on first use:
// std::bad_alloc without memory). Reads the state only.
void CStreamLabels::t_state::ReadRow(const BYTE* src, RowScratch& sc, std::vector<Run>& runs) const {
    sc.bits.resize(std::max<size_t>(nWords, 1));
    if (fast) {
        imagelib_detail::BlobRowBits(kind, src, width, threshold, sc.bits.data(), nWords, false);
    } else {
        // One byte a pixel, 0xFF for the foreground, then read against 0xFF.
        sc.fg.resize(width);
        if (codec != nullptr) {
            const size_t nc = codec->Channels();
            sc.comps.resize(static_cast<size_t>(width) * nc);
            codec->Unpack(src, width, sc.comps.data());
            const BYTE* c = sc.comps.data();
            for (UINT i = 0; i < width; ++i, c += nc) {
                const unsigned grey = nc == 1 ? c[0] : (static_cast<unsigned>(c[0]) + c[1] + c[2]) / 3;
                sc.fg[i] = grey >= threshold ? 0xFF : 0;
            }
        } else {
            if (!sc.image.IsCreated() && !sc.image.Create(std::max<UINT>(width, 1), 1, format)) throw std::bad_alloc();
            std::memcpy(sc.image.GetData(), src, rowBytes);
            for (UINT i = 0; i < width; ++i)
                sc.fg[i] = sc.image.GetPixelBW(static_cast<int>(i), 0) >= threshold ? 0xFF : 0;
        }
        imagelib_detail::BlobRowBits(BlobRowKind::kGrey8, sc.fg.data(), width, 0xFF, sc.bits.data(), nWords, false);
    }
    RowRuns(sc.bits.data(), nWords, width, runs);
}

// Reads the runs of the first rows of a call (at most count) into step
// over the pool; returns how many, 0 when so few that they are better read
// one at a time on the calling thread (as are fewer). Throws
// std::bad_alloc (on the calling thread) when a reading thread runs out of
// memory; then nothing of the state but the buffers of step has changed.
UINT CStreamLabels::t_state::ReadStep(const BYTE* rows, ptrdiff_t stride, UINT count) {
    taskRows = imagelib_detail::ItemsPerTask(std::max<size_t>(width, 1) * imagelib_detail::kStreamLabelPixelBytes);
    // No more rows than the pool hands out at once (four ranges a thread).
    const size_t most = std::min(stepRows, taskRows * 4 * imagelib_detail::PoolThreadCount());
    const size_t n = std::min<size_t>(count, most);
    if (imagelib_detail::PlannedRanges(n, taskRows) < 2) return 0;
    if (step.size() < n) step.resize(n);
    std::atomic<bool> failed{false};
    imagelib_detail::ParallelFor(n, taskRows, [&](size_t begin, size_t end) {
        // Threads of the pool never throw: a failure ends the range and is
        // thrown again below.
        try {
            RowScratch sc;
            for (size_t i = begin; i < end && !failed.load(std::memory_order_relaxed); ++i)
                ReadRow(rows + static_cast<ptrdiff_t>(i) * stride, sc, step[i]);
        } catch (const std::bad_alloc&) {
            failed.store(true, std::memory_order_relaxed);
        }
    });
    if (failed.load()) throw std::bad_alloc();
    return static_cast<UINT>(n);
}

// ===========================================================================
// [PASS1]
// ===========================================================================

int CStreamLabels::t_state::Find(int s) {
    int* const par = parent.data();
    for (;;) {
        const int p = par[s];
        if (p == s) return s;
        const int g = par[p];
        if (g == p) return p;
        par[s] = g;                     // path halving
        s = g;
    }
}

// A slot for a set opened at label, with that opening pending.
int CStreamLabels::t_state::NewSlot(int label) {
    int node;
    if (freeNodes.empty()) {
        nodes.push_back(Node{label, -1});
        node = static_cast<int>(nodes.size() - 1);
    } else {
        node = freeNodes.back();
        freeNodes.pop_back();
        nodes[node] = Node{label, -1};
    }
    int s;
    if (freeSlots.empty()) {
        slots.emplace_back();
        parent.push_back(0);
        s = static_cast<int>(slots.size() - 1);
    } else {
        s = freeSlots.back();
        freeSlots.pop_back();
    }
    slots[s] = Slot{0, 0, 0, label, 0, node, node};
    parent[s] = s;
    return s;
}

// Joins the sets of roots a and b (a != b); returns the new root, the
// larger set's (by pixels so far), so that the roots of large regions stay
// put and the paths to them short. Which slot stays the root changes no
// result: the sums and the largest label are the union's either way.
int CStreamLabels::t_state::Join(int a, int b) {
    if (slots[a].n < slots[b].n) std::swap(a, b);
    Slot& ra = slots[a];
    Slot& rb = slots[b];
    ra.n += rb.n;
    ra.sx += rb.sx;
    ra.sy += rb.sy;
    ra.last = std::max(ra.last, rb.last);
    if (rb.head >= 0) {
        if (ra.head >= 0) nodes[ra.tail].next = rb.head;
        else ra.head = rb.head;
        ra.tail = rb.tail;
    }
    parent[b] = a;
    retired.push_back(b);
    return a;
}

void CStreamLabels::t_state::Complete(int root) {
    const Slot& sl = slots[root];
    CStreamRegion r;
    r.label = sl.last;
    r.area = static_cast<float>(sl.n);
    r.x = static_cast<float>(static_cast<double>(sl.sx) / static_cast<double>(sl.n));
    r.y = static_cast<float>(static_cast<double>(sl.sy) / static_cast<double>(sl.n));
    regions.push_back(r);
    const bool keep = sl.n >= static_cast<uint64_t>(std::max(minArea, 0));
    kept.push_back(keep);
    // Openings the second pass cannot tell from their own label.
    for (int k = sl.head; k >= 0;) {
        const int i = k;
        Node& nd = nodes[i];
        k = nd.next;
        if (!keep || nd.opening != sl.last) {
            nd.next = keep ? sl.last : 0;
        } else {
            nd.opening = 0;
            freeNodes.push_back(i);
        }
    }
    freeSlots.push_back(root);
}

// Joins row (the runs of row rowsIn) with the runs above it.
void CStreamLabels::t_state::Scan(const std::vector<Run>& above, std::vector<Run>& row) {
    const std::vector<Run>& prev = above;
    const UINT y = rowsIn;
    size_t j = 0;
    for (Run& run : row) {
        while (j < prev.size() && prev[j].x1 < run.x0) ++j;
        const bool touches = j < prev.size() && prev[j].x0 <= run.x1;
        int root;
        if (!touches || prev[j].x0 > run.x0 + 1) {
            if (nLabels == imagelib_detail::kBlobMaxLabel) throw std::bad_alloc();
            ++nLabels;
        }
        if (!touches) {
            root = NewSlot(nLabels);
        } else {
            root = Find(prev[j].label);
            // An opening that reaches a set above: the set's largest label.
            if (prev[j].x0 > run.x0 + 1) slots[root].last = nLabels;
            for (size_t k = j + 1; k < prev.size() && prev[k].x0 <= run.x1; ++k) {
                const int other = Find(prev[k].label);
                if (other != root) root = Join(root, other);
            }
        }
        Slot& s = slots[root];
        const uint64_t len = run.x1 - run.x0;
        s.n += len;
        s.sx += (static_cast<uint64_t>(run.x0) + run.x1 - 1) * len / 2;
        s.sy += static_cast<uint64_t>(y) * len;
        run.label = root;
    }
    // Sets this row reaches stay live; those only the row above reached end.
    for (Run& run : row) {
        run.label = Find(run.label);
        slots[run.label].seen = y + 1;
    }
    for (const Run& run : prev) {
        const int root = Find(run.label);
        if (slots[root].seen != y + 1) {
            Complete(root);
            slots[root].seen = y + 1;
        }
    }
    // No run refers to the slots merged away any more.
    freeSlots.insert(freeSlots.end(), retired.begin(), retired.end());
    retired.clear();
    ++rowsIn;
}

// ===========================================================================
// [TABLE]
// ===========================================================================

void CStreamLabels::t_state::Finish() {
    for (const Run& run : prev) {
        const int root = Find(run.label);
        if (slots[root].seen != rowsIn + 1) {
            Complete(root);
            slots[root].seen = rowsIn + 1;
        }
    }
    prev.clear();
    // Regions end in label order where they end in one row (isolated dots):
    // a sorted list is left as it is. Records and their flags sort together.
    // The table: the nodes that are entries, by opening.
    nodes.erase(std::remove_if(nodes.begin(), nodes.end(), [](const Node& n) { return n.opening == 0; }), nodes.end());
    nodes.shrink_to_fit();
    const auto byOpening = [](const Node& a, const Node& b) { return a.opening < b.opening; };
    if (!std::is_sorted(nodes.begin(), nodes.end(), byOpening)) std::sort(nodes.begin(), nodes.end(), byOpening);
    const auto byLabel = [](const CStreamRegion& a, const CStreamRegion& b) { return a.label < b.label; };
    if (!std::is_sorted(regions.begin(), regions.end(), byLabel)) {
        // The kept flags ride in the records' sign while they sort.
        for (size_t i = 0; i < regions.size(); ++i)
            if (!kept[i]) regions[i].label = -regions[i].label;
        const auto byMagnitude = [](const CStreamRegion& a, const CStreamRegion& b) {
            return std::abs(a.label) < std::abs(b.label);
        };
        std::sort(regions.begin(), regions.end(), byMagnitude);
        for (size_t i = 0; i < regions.size(); ++i) {
            kept[i] = regions[i].label > 0;
            regions[i].label = std::abs(regions[i].label);
        }
    }
    slots.clear();
    slots.shrink_to_fit();
    parent.clear();
    parent.shrink_to_fit();
    freeSlots.clear();
    freeSlots.shrink_to_fit();
    freeNodes.clear();
    freeNodes.shrink_to_fit();
}

// ===========================================================================
// [PASS2]
// ===========================================================================

BYTE CStreamLabels::t_state::Grey(int l) const {
    return l > 0 ? static_cast<BYTE>(static_cast<double>(l) / nLabels * 255.0) : 0;
}

// The final labels and greys of row's runs, from the runs above it; false
// when they open more labels than the first pass did.
bool CStreamLabels::t_state::Label(const std::vector<Run>& prev, std::vector<Run>& row) {
    size_t j = 0;
    for (Run& run : row) {
        while (j < prev.size() && prev[j].x1 < run.x0) ++j;
        const bool touches = j < prev.size() && prev[j].x0 <= run.x1;
        if (!touches || prev[j].x0 > run.x0 + 1) {
            if (opened == nLabels) return false;    // more openings than pass one
            ++opened;
        }
        if (touches) {
            run.label = prev[j].label;
            run.grey = prev[j].grey;
        } else {
            run.label = opened;
            if (cursor < nodes.size() && nodes[cursor].opening == opened) run.label = nodes[cursor++].next;
            run.grey = Grey(run.label);
        }
    }
    return true;
}

// [p, p + n) = the repeated 8 bytes of v, p + n <= end. Short fills (the
// runs of noise, a few pixels) store 16 or 32 bytes, up to end: a row is
// written left to right, so what passes one part is written again by the
// parts after it.
inline void FillSpan(BYTE* p, size_t n, uint64_t v, const BYTE* end) {
    const size_t room = static_cast<size_t>(end - p);
    if (n <= 16 && room >= 16) {
        std::memcpy(p, &v, 8);
        std::memcpy(p + 8, &v, 8);
        return;
    }
    if (n <= 32 && room >= 32) {
        std::memcpy(p, &v, 8);
        std::memcpy(p + 8, &v, 8);
        std::memcpy(p + 16, &v, 8);
        std::memcpy(p + 24, &v, 8);
        return;
    }
    size_t k = 0;
    for (; k + 8 <= n; k += 8) std::memcpy(p + k, &v, 8);
    for (size_t i = 0; k < n; ++k, ++i) p[k] = static_cast<BYTE>(v >> (8 * i));
}

// The row of labels at out and of the label picture at bgr (either null)
// from row's labelled runs: background and runs in turn. Reads the state
// only.
void CStreamLabels::t_state::Write(const std::vector<Run>& row, int* out, BYTE* bgr) const {
    if (out) {
        BYTE* const p = reinterpret_cast<BYTE*>(out);
        const BYTE* const end = p + sizeof(int) * static_cast<size_t>(width);
        size_t x = 0;
        for (const Run& run : row) {
            const uint64_t l = static_cast<uint32_t>(run.label);
            FillSpan(p + x, sizeof(int) * static_cast<size_t>(run.x0) - x, 0, end);
            x = sizeof(int) * static_cast<size_t>(run.x0);
            FillSpan(p + x, sizeof(int) * static_cast<size_t>(run.x1 - run.x0), l | l << 32, end);
            x = sizeof(int) * static_cast<size_t>(run.x1);
        }
        FillSpan(p + x, static_cast<size_t>(end - p) - x, 0, end);
    }
    if (bgr) {
        const BYTE* const end = bgr + 3 * static_cast<size_t>(width);
        size_t x = 0;
        for (const Run& run : row) {
            FillSpan(bgr + x, 3 * static_cast<size_t>(run.x0) - x, 0, end);
            x = 3 * static_cast<size_t>(run.x0);
            FillSpan(bgr + x, 3 * static_cast<size_t>(run.x1 - run.x0), run.grey * 0x0101010101010101ull, end);
            x = 3 * static_cast<size_t>(run.x1);
        }
        FillSpan(bgr + x, static_cast<size_t>(end - bgr) - x, 0, end);
    }
}

// ===========================================================================
// CStreamLabels
// ===========================================================================

CStreamLabels::CStreamLabels() = default;
CStreamLabels::~CStreamLabels() = default;

bool CStreamLabels::Start(UINT width, UINT height, pixelFormat format, BWValue threshold, int iMinArea) {
    m_p.reset();
    if (format.pixel != PIXEL_BW && format.pixel != PIXEL_RGB) return false;
    if (format.bpp != 8 && format.bpp != 16 && format.bpp != 24 && format.bpp != 32) return false;
    std::unique_ptr<t_state> st(new t_state);
    t_state& s = *st;
    s.width = width;
    s.height = height;
    s.format = format;
    s.threshold = threshold;
    s.minArea = iMinArea;
    const t_method method = CImage::GetMethod(format);
    if (format.pixel == PIXEL_RGB && method == BGR_24_BITS && format.bpp == 24) {
        s.fast = true;
        s.kind = BlobRowKind::kRgb24;
    } else if (format.pixel == PIXEL_BW && method == GRAY_8_BITS && format.bpp == 8) {
        s.fast = true;
        s.kind = BlobRowKind::kGrey8;
    }
    // The formats CImage takes (its checks of depth and masks), read as grey.
    CImage& scratch = s.own.image;
    if (!scratch.Create(std::max<UINT>(width, 1), 1, format)) return false;
    std::memset(scratch.GetData(), 0, scratch.GetDataSize());
    try {
        scratch.GetPixelBW(0, 0);
    } catch (const char*) {
        return false;
    }
    s.rowBytes = static_cast<size_t>(width) * (format.bpp / 8);
    if (!s.fast) s.codec = imagelib_detail::RowCodecFor(scratch);
    if (s.fast || s.codec != nullptr) scratch.Destroy();
    s.nWords = (static_cast<size_t>(width) + 63) / 64;
    s.stepRows = std::max<size_t>(imagelib_detail::kStreamLabelStepPixels / std::max<size_t>(width, 1), 1);
    m_p = std::move(st);
    if (height == 0) m_p->Finish();
    return true;
}

void CStreamLabels::AddRows(const BYTE* rows, ptrdiff_t stride, UINT count) {
    IMG_REQUIRE(m_p != nullptr);
    IMG_REQUIRE(count <= m_p->height - m_p->rowsIn);
    t_state& s = *m_p;
    UINT i = 0;
    while (i < count) {
        const UINT n = s.ReadStep(rows + static_cast<ptrdiff_t>(i) * stride, stride, count - i);
        if (n == 0) break;              // the rest too few to share
        for (UINT k = 0; k < n; ++k) s.Scan(k == 0 ? s.prev : s.step[k - 1], s.step[k]);
        s.prev.swap(s.step[n - 1]);
        i += n;
    }
    for (; i < count; ++i) {
        s.ReadRow(rows + static_cast<ptrdiff_t>(i) * stride, s.own, s.cur);
        s.Scan(s.prev, s.cur);
        s.prev.swap(s.cur);
    }
    if (count > 0 && s.rowsIn == s.height) s.Finish();
}

bool CStreamLabels::FirstPassDone() const { return m_p != nullptr && m_p->rowsIn == m_p->height; }

int CStreamLabels::LastLabel() const {
    IMG_REQUIRE(FirstPassDone());
    return m_p->nLabels;
}

UINT CStreamLabels::GetNumRegions() const {
    IMG_REQUIRE(FirstPassDone());
    return static_cast<UINT>(m_p->regions.size());
}

const CStreamRegion& CStreamLabels::GetRegion(UINT n) const {
    IMG_REQUIRE(FirstPassDone());
    IMG_REQUIRE(n < m_p->regions.size());
    return m_p->regions[n];
}

bool CStreamLabels::IsKept(UINT n) const {
    GetRegion(n);
    return m_p->kept[n];
}

bool CStreamLabels::LabelRows(const BYTE* rows, ptrdiff_t stride, UINT count, int* labels, ptrdiff_t labelStride,
                              BYTE* picture, ptrdiff_t pictureStride) {
    IMG_REQUIRE(FirstPassDone());
    IMG_REQUIRE(count <= m_p->height - m_p->rowsOut);
    t_state& s = *m_p;
    const auto labelRow = [&](UINT i) { return labels ? labels + static_cast<ptrdiff_t>(i) * labelStride : nullptr; };
    const auto pictureRow = [&](UINT i) {
        return picture ? picture + static_cast<ptrdiff_t>(i) * pictureStride : nullptr;
    };
    UINT i = 0;
    while (i < count) {
        const UINT n = s.ReadStep(rows + static_cast<ptrdiff_t>(i) * stride, stride, count - i);
        if (n == 0) break;              // the rest too few to share
        UINT done = 0;
        while (done < n && s.Label(done == 0 ? s.prev : s.step[done - 1], s.step[done])) ++done;
        imagelib_detail::ParallelFor(done, s.taskRows, [&](size_t begin, size_t end) {
            for (size_t k = begin; k < end; ++k) {
                const UINT r = i + static_cast<UINT>(k);
                s.Write(s.step[k], labelRow(r), pictureRow(r));
            }
        });
        s.rowsOut += done;
        if (done < n) return false;
        s.prev.swap(s.step[n - 1]);
        i += n;
    }
    for (; i < count; ++i) {
        s.ReadRow(rows + static_cast<ptrdiff_t>(i) * stride, s.own, s.cur);
        if (!s.Label(s.prev, s.cur)) return false;
        s.Write(s.cur, labelRow(i), pictureRow(i));
        s.prev.swap(s.cur);
        ++s.rowsOut;
    }
    return true;
}

void CStreamLabels::RenderRow(const int* labels, BYTE* bgr) const {
    IMG_REQUIRE(FirstPassDone());
    for (UINT x = 0; x < m_p->width; ++x) bgr[3 * x] = bgr[3 * x + 1] = bgr[3 * x + 2] = m_p->Grey(labels[x]);
}

namespace {
size_t StepBytes(const std::vector<std::vector<Run>>& step) {
    size_t n = 0;
    for (const std::vector<Run>& row : step) n += row.capacity() * sizeof(Run);
    return n;
}
}  // namespace

UINT CStreamLabels::RowsLabelled() const { return m_p ? m_p->rowsOut : 0; }

size_t CStreamLabels::StateBytes() const {
    if (!m_p) return 0;
    const t_state& s = *m_p;
    return sizeof(t_state) + s.slots.capacity() * sizeof(Slot) + s.parent.capacity() * sizeof(int) +
           (s.freeSlots.capacity() + s.retired.capacity() + s.freeNodes.capacity()) * sizeof(int) +
           s.nodes.size() * sizeof(Node) +
           s.regions.size() * sizeof(CStreamRegion) + s.kept.capacity() / 8 +
           (s.prev.capacity() + s.cur.capacity()) * sizeof(Run) + s.own.bits.capacity() * sizeof(uint64_t) +
           s.own.fg.capacity() + s.own.comps.capacity() + (s.own.image.IsCreated() ? s.own.image.GetDataSize() : 0) +
           s.step.capacity() * sizeof(std::vector<Run>) + StepBytes(s.step);
}
