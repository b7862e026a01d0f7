// Two-pass labelling of rows handed in by the caller (ImageStreamLabels.h).
//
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

#include <algorithm>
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

// A live set: its union-find parent among the slots (itself at a root),
// largest label, sums, the last row (plus one) a run of it was in, and its
// pending openings (a list of nodes, head and tail; -1 for none).
struct Slot {
    uint64_t n, sx, sy;
    int parent;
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
    CImage scratch;                     // one row, for the remaining formats

    UINT rowsIn = 0;                    // first pass
    UINT rowsOut = 0;                   // second pass
    int nLabels = 0;
    int opened = 0;                     // second pass's openings
    size_t cursor = 0;                  // second pass's next table entry
    std::vector<Slot> slots;
    std::vector<int> freeSlots, retired;   // free; merged away this row
    std::deque<Node> nodes;             // pending openings and entries; after the first pass the table
    std::vector<int> freeNodes;
    std::deque<CStreamRegion> regions;  // in blocks: no doubling, no copy as they grow
    std::vector<bool> kept;             // by record, after the first pass
    std::vector<Run> prev, cur;         // a run's label: its slot in the first pass
    std::vector<uint64_t> bits;
    std::vector<BYTE> fg, comps;

    void ReadRow(const BYTE* src);
    void Scan(const BYTE* src);
    int Find(int s);
    int NewSlot(int label);
    int Join(int a, int b);
    void Complete(int root);
    void Finish();
    BYTE Grey(int l) const;
    bool Label(const BYTE* src, int* out, BYTE* bgr);
};

// ===========================================================================
// [PASS1]
// ===========================================================================

void CStreamLabels::t_state::ReadRow(const BYTE* src) {
    if (fast) {
        imagelib_detail::BlobRowBits(kind, src, width, threshold, bits.data(), nWords, false);
    } else {
        // One byte a pixel, 0xFF for the foreground, then read against 0xFF.
        if (codec != nullptr) {
            const size_t nc = codec->Channels();
            comps.resize(static_cast<size_t>(width) * nc);
            codec->Unpack(src, width, comps.data());
            const BYTE* c = comps.data();
            for (UINT i = 0; i < width; ++i, c += nc) {
                const unsigned grey = nc == 1 ? c[0] : (static_cast<unsigned>(c[0]) + c[1] + c[2]) / 3;
                fg[i] = grey >= threshold ? 0xFF : 0;
            }
        } else {
            std::memcpy(scratch.GetData(), src, rowBytes);
            for (UINT i = 0; i < width; ++i)
                fg[i] = scratch.GetPixelBW(static_cast<int>(i), 0) >= threshold ? 0xFF : 0;
        }
        imagelib_detail::BlobRowBits(BlobRowKind::kGrey8, fg.data(), width, 0xFF, bits.data(), nWords, false);
    }
    RowRuns(bits.data(), nWords, width, cur);
}

int CStreamLabels::t_state::Find(int s) {
    while (slots[s].parent != s) {
        const int p = slots[s].parent;
        slots[s].parent = slots[p].parent;          // path halving
        s = p;
    }
    return s;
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
        s = static_cast<int>(slots.size() - 1);
    } else {
        s = freeSlots.back();
        freeSlots.pop_back();
    }
    slots[s] = Slot{0, 0, 0, s, label, 0, node, node};
    return s;
}

// Joins the sets of roots a and b (a != b); returns the new root.
int CStreamLabels::t_state::Join(int a, int b) {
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
    rb.parent = a;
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

void CStreamLabels::t_state::Scan(const BYTE* src) {
    ReadRow(src);
    const UINT y = rowsIn;
    size_t j = 0;
    for (Run& run : cur) {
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
    for (Run& run : cur) {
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
    prev.swap(cur);
    ++rowsIn;
    if (rowsIn == height) Finish();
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

bool CStreamLabels::t_state::Label(const BYTE* src, int* out, BYTE* bgr) {
    ReadRow(src);
    if (out) std::fill(out, out + width, 0);
    if (bgr) std::memset(bgr, 0, static_cast<size_t>(width) * 3);
    size_t j = 0;
    for (Run& run : cur) {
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
        if (out) std::fill(out + run.x0, out + run.x1, run.label);
        if (bgr) std::memset(bgr + 3 * static_cast<size_t>(run.x0), run.grey, 3 * static_cast<size_t>(run.x1 - run.x0));
    }
    prev.swap(cur);
    ++rowsOut;
    return true;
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
    if (!s.scratch.Create(std::max<UINT>(width, 1), 1, format)) return false;
    std::memset(s.scratch.GetData(), 0, s.scratch.GetDataSize());
    try {
        s.scratch.GetPixelBW(0, 0);
    } catch (const char*) {
        return false;
    }
    s.rowBytes = static_cast<size_t>(width) * (format.bpp / 8);
    if (!s.fast) {
        s.codec = imagelib_detail::RowCodecFor(s.scratch);
        s.fg.resize(width);
    }
    if (s.fast || s.codec != nullptr) s.scratch.Destroy();
    s.nWords = (static_cast<size_t>(width) + 63) / 64;
    s.bits.resize(std::max<size_t>(s.nWords, 1));
    m_p = std::move(st);
    if (height == 0) m_p->Finish();
    return true;
}

void CStreamLabels::AddRows(const BYTE* rows, ptrdiff_t stride, UINT count) {
    IMG_REQUIRE(m_p != nullptr);
    IMG_REQUIRE(count <= m_p->height - m_p->rowsIn);
    for (UINT i = 0; i < count; ++i) m_p->Scan(rows + static_cast<ptrdiff_t>(i) * stride);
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
    for (UINT i = 0; i < count; ++i) {
        const ptrdiff_t k = static_cast<ptrdiff_t>(i);
        if (!m_p->Label(rows + k * stride, labels ? labels + k * labelStride : nullptr,
                        picture ? picture + k * pictureStride : nullptr))
            return false;
    }
    return true;
}

void CStreamLabels::RenderRow(const int* labels, BYTE* bgr) const {
    IMG_REQUIRE(FirstPassDone());
    for (UINT x = 0; x < m_p->width; ++x) bgr[3 * x] = bgr[3 * x + 1] = bgr[3 * x + 2] = m_p->Grey(labels[x]);
}

UINT CStreamLabels::RowsLabelled() const { return m_p ? m_p->rowsOut : 0; }

size_t CStreamLabels::StateBytes() const {
    if (!m_p) return 0;
    const t_state& s = *m_p;
    return sizeof(t_state) + s.slots.capacity() * sizeof(Slot) +
           (s.freeSlots.capacity() + s.retired.capacity() + s.freeNodes.capacity()) * sizeof(int) +
           s.nodes.size() * sizeof(Node) +
           s.regions.size() * sizeof(CStreamRegion) + s.kept.capacity() / 8 +
           (s.prev.capacity() + s.cur.capacity()) * sizeof(Run) + s.bits.capacity() * sizeof(uint64_t) +
           s.fg.capacity() + s.comps.capacity() + (s.scratch.IsCreated() ? s.scratch.GetDataSize() : 0);
}
