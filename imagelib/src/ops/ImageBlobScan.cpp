// Strip labelling of the foreground, the join across strip borders and the
// writing of the final map (see ImageBlobScan.h).
#include "ops/ImageBlobScan.h"
#include "ops/ImageBlobStrip.h"

#include "codec/ImageCodec.h"
#include "platform/ImageInternal.h"
#include "platform/ImageMemory.h"
#include "platform/ImagePool.h"
#include "platform/ImageTuning.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>
#include <vector>


namespace imagelib_detail {

// ===========================================================================
// BlobArray
// ===========================================================================

namespace {

const size_t kHugePage = kHugePageBytes;

size_t PageSize() {
    static const size_t size = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    return size;
}

// Gives the pages of parts [cut(i), cut(i + 1)) of p, i < nParts, back to
// the system from the pool's threads (one thread freeing the pages of a
// large buffer is the larger part of its unmapping). The range stays
// mapped; whatever is not given back here goes with its munmap.
template <class Cut>
void ReleaseInParts(char* p, size_t nParts, Cut cut) {
    try {
        ParallelFor(nParts, 1, [&](size_t begin, size_t end) {
            const size_t from = cut(begin);
            const size_t to = cut(end);
            if (to > from) madvise(p + from, to - from, MADV_DONTNEED);
        });
    } catch (...) {
    }
}

}  // namespace

template <class T>
bool BlobArray<T>::Reserve(size_t n) {
    if (n <= m_cap) return false;
    Free();
    if (n > SIZE_MAX / sizeof(T) - kHugePage) throw std::bad_alloc();
    const bool huge = n * sizeof(T) >= kHugeArrayBytes;
    const size_t page = huge ? kHugePage : PageSize();
    const size_t bytes = (n * sizeof(T) + page - 1) / page * page;
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    if (huge) AdviseHugePages(p, bytes);
    m_p = static_cast<T*>(p);
    m_cap = bytes / sizeof(T);
    m_bytes = bytes;
    return true;
}

template <class T>
void BlobArray<T>::Release(size_t i) {
#if defined(__linux__)
    // Private anonymous pages given back read as zero when next touched.
    const size_t page = PageSize();
    const size_t from = (i * sizeof(T) + page - 1) / page * page;
    if (from < m_bytes) madvise(reinterpret_cast<char*>(m_p) + from, m_bytes - from, MADV_DONTNEED);
#else
    // Elsewhere (WebAssembly's emulated mappings among them) madvise need not
    // zero: the elements are cleared instead.
    const size_t from = i * sizeof(T);
    if (from < m_bytes) std::memset(reinterpret_cast<char*>(m_p) + from, 0, m_bytes - from);
#endif
}

template <class T>
void BlobArray<T>::Free() {
    if (m_p && !m_view) munmap(m_p, m_bytes);
    m_p = nullptr;
    m_cap = m_bytes = 0;
    m_view = false;
}

template class BlobArray<int>;
template class BlobArray<PackedSums>;
template class BlobArray<uint64_t>;
template class BlobArray<uint16_t>;

// ===========================================================================
// Reading rows as foreground bits
// ===========================================================================

void BlobRowBitsLiteral(BlobRowKind kind, const BYTE* src, UINT width, BWValue threshold, uint64_t* bits,
                        size_t nWords) {
    std::memset(bits, 0, nWords * sizeof(uint64_t));
    for (UINT i = 0; i < width; ++i) {
        const unsigned grey = kind == BlobRowKind::kGrey8
                                  ? src[i]
                                  : (static_cast<unsigned>(src[3 * i]) + src[3 * i + 1] + src[3 * i + 2]) / 3;
        if (grey >= threshold) bits[i / 64] |= uint64_t(1) << (i % 64);
    }
}

RowReader::RowReader(CImage& image, BWValue threshold, bool literal)
    : m_image(image), m_threshold(threshold), m_literal(literal) {
    m_width = image.GetWidth();
    m_height = image.GetHeight();
    const pixelFormat format = image.GetFormat();
    size_t pixels = 0;
    size_t bytes = 0;
    const bool sized = CheckedMul(m_width, m_height, &pixels) && CheckedMul(pixels, format.bpp / 8, &bytes);
    if (!image.IsCreated() || !sized || image.GetDataSize() < bytes) return;
    // Byte formats whose grey value the accessors compute from the bytes
    // alone: 24-bit RGB, grey = (b + g + r) / 3; 8-bit grey, the byte.
    const t_method method = CImage::GetMethod(format);
    if (format.pixel == PIXEL_RGB && method == BGR_24_BITS && format.bpp == 24) m_kind = RGB24;
    else if (format.pixel == PIXEL_BW && method == GRAY_8_BITS && format.bpp == 8) m_kind = GRAY8;
    m_data = image.GetData();
    // Other grey and RGB formats: rows unpacked through the pixel codec.
    if (m_kind == GENERAL && (format.pixel == PIXEL_BW || format.pixel == PIXEL_RGB)) m_codec = RowCodecFor(image);
}

void RowReader::Read(UINT y, uint8_t* fg, uint64_t* bits, size_t nWords) const {
    const UINT width = m_width;
    const size_t row = m_height - 1 - y;
    if (m_kind == GRAY8) {
        BlobRowBits(BlobRowKind::kGrey8, m_data + row * width, width, m_threshold, bits, nWords, m_literal);
        return;
    }
    if (m_kind == RGB24) {
        BlobRowBits(BlobRowKind::kRgb24, m_data + row * width * 3, width, m_threshold, bits, nWords, m_literal);
        return;
    }
    // Other formats: one byte a pixel, 0xFF for the foreground, then read
    // as grey against 0xFF.
    if (m_codec != nullptr) {
        // The grey reading: the grey component, or the mean of r, g, b.
        thread_local std::vector<BYTE> comps;
        const ScratchTrim<BYTE> trim(comps);
        const size_t nc = m_codec->Channels();
        comps.resize(static_cast<size_t>(width) * nc);
        UnpackRows(m_image, *m_codec, row, row + 1, comps.data());
        const BYTE* c = comps.data();
        for (UINT i = 0; i < width; ++i, c += nc) {
            const unsigned int grey = nc == 1 ? c[0] : (static_cast<unsigned int>(c[0]) + c[1] + c[2]) / 3;
            fg[i] = grey >= m_threshold ? 0xFF : 0;
        }
    } else {
        for (UINT i = 0; i < width; ++i)
            fg[i] = m_image.GetPixelBW(static_cast<int>(i), static_cast<int>(y)) >= m_threshold ? 0xFF : 0;
    }
    BlobRowBits(BlobRowKind::kGrey8, fg, width, 0xFF, bits, nWords, m_literal);
}

namespace {

// The root of i's set, halving the path on the way. parent[i] >= i, and a
// root (parent[i] == i) is the largest label of its set.
inline int Find(int* parent, int i) {
    while (parent[i] != i) {
        parent[i] = parent[parent[i]];
        i = parent[i];
    }
    return i;
}

}  // namespace

// ===========================================================================
// Strips
// ===========================================================================

void BlobStrip::Sizes(UINT width, size_t nWords, size_t* labels, size_t* runs, size_t* words) const {
    const size_t maxRuns = (static_cast<size_t>(width) + 1) / 2 + 1;
    const size_t rows = y1 - y0;
    // At most one label opens in a 2 x 2 block; the ghosts come first.
    size_t maxLabels = 0;
    if (!CheckedMul(maxRuns, rows / 2 + 2, &maxLabels) || maxLabels > static_cast<size_t>(INT_MAX))
        maxLabels = static_cast<size_t>(INT_MAX);
    *labels = maxLabels + 1;
    if (!CheckedMul(maxRuns, rows, runs) || *runs > SIZE_MAX / 64) throw std::bad_alloc();
    // Rows of a word or more keep their bits for the writing of the map
    // (at most a quarter of a byte a pixel); narrower ones are read again.
    *words = width >= 64 ? rows * nWords : 0;
}

void BlobStrip::Prepare(UINT width, size_t nWords) {
    const size_t maxRuns = (static_cast<size_t>(width) + 1) / 2 + 1;
    fg.resize(nWords * 64);
    bits.resize(nWords + 1);
    for (int i = 0; i < 2; ++i) {
        starts[i].resize(nWords + 1);
        ends[i].resize(nWords + 1);
        pre[i][0].resize(nWords + 1);
        pre[i][1].resize(nWords + 1);
        x0[i].resize(maxRuns);
        x1[i].resize(maxRuns);
        labels[i].resize(maxRuns);
    }
    keepBits = width >= 64;
}


// ===========================================================================
// BlobLabeller
// ===========================================================================

BlobLabeller::BlobLabeller() {}
BlobLabeller::~BlobLabeller() { FreeSpace(); }


void BlobLabeller::FreeSpace() {
    for (auto& st : m_strips) {
        st->parent.Free();
        st->sums.Free();
        std::vector<BlobSums>().swap(st->spill);
        st->runLabels.Free();
        st->rowBits.Free();
    }
    if (m_space && m_spaceUsed >= kBlobParallelFreeBytes && m_layout.size() > 2 && PoolThreadCount() > 1) {
        // A part a strip (the strips' arrays from one strip's on), and the
        // rows' bits.
        const size_t* const off = m_layout.data();
        const size_t n = (m_layout.size() - 2) / 3;    // strips laid out
        ReleaseInParts(m_space, n + 1, [off, n](size_t i) { return off[i > n ? 3 * n + 1 : 3 * i]; });
    }
    if (m_map) munmap(m_map, m_mapBytes);
    m_map = m_space = nullptr;
    m_mapBytes = m_spaceBytes = 0;
    m_spaceUsed = 0;
    m_layout.clear();
}

void BlobLabeller::Lay(size_t nWords) {
    // Offsets in the mapping: every strip's parent, sums and runLabels, each
    // from a page boundary (from a huge page's when it is that large, so
    // that only these are backed by huge pages), then the rows' bits of all
    // strips in one array (written in full, so huge pages from one on).
    const size_t page = PageSize();
    std::vector<size_t> layout;
    layout.reserve(3 * m_nStrips + 3);
    std::vector<char> huge;
    size_t at = 0;
    auto place = [&](size_t bytes, size_t hugeFrom) {
        const bool h = bytes >= hugeFrom;
        const size_t unit = h ? kHugePage : page;
        if (bytes > SIZE_MAX / 2 - at) throw std::bad_alloc();
        at = (at + unit - 1) / unit * unit;
        layout.push_back(at);
        huge.push_back(h);
        at += (bytes + unit - 1) / unit * unit;
    };
    size_t words = 0;
    for (size_t s = 0; s < m_nStrips; ++s) {
        size_t labels = 0, runs = 0, w = 0;
        m_strips[s]->Sizes(m_width, nWords, &labels, &runs, &w);
        place(labels * sizeof(int), kHugeArrayBytes);
        place(labels * sizeof(PackedSums), kHugeArrayBytes);
        place(runs * sizeof(int), kHugeArrayBytes);
        words += w;
    }
    place(words * sizeof(uint64_t), kHugePageBytes);
    layout.push_back(at);
    if (layout != m_layout) {
        FreeSpace();
        // A huge page's alignment: the mapping is cut to it.
        const size_t bytes = at + kHugePage;
        void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (p == MAP_FAILED) throw std::bad_alloc();
        char* const base = static_cast<char*>(p);
        char* const start = base + (kHugePage - reinterpret_cast<uintptr_t>(base) % kHugePage) % kHugePage;
#if defined(__linux__)
        // The ends outside the aligned part go back at once.
        if (start > base) munmap(base, static_cast<size_t>(start - base));
        if (start + at < base + bytes) munmap(start + at, static_cast<size_t>(base + bytes - (start + at)));
        m_map = start;
        m_mapBytes = at;
#else
        // Elsewhere a mapping may only be unmapped whole (WebAssembly's
        // emulated mappings among them).
        m_map = base;
        m_mapBytes = bytes;
#endif
        m_space = start;
        m_spaceBytes = at;
        for (size_t i = 0; i + 1 < layout.size(); ++i)
            if (huge[i]) AdviseHugePages(start + layout[i], layout[i + 1] - layout[i]);
        m_layout.swap(layout);
    }
    char* const sp = m_space;
    const size_t* off = m_layout.data();
    uint64_t* bits = reinterpret_cast<uint64_t*>(sp + m_layout[3 * m_nStrips]);
    for (size_t s = 0; s < m_nStrips; ++s, off += 3) {
        BlobStrip& st = *m_strips[s];
        size_t labels = 0, runs = 0, w = 0;
        st.Sizes(m_width, nWords, &labels, &runs, &w);
        st.parent.Attach(reinterpret_cast<int*>(sp + off[0]), labels);
        st.sums.Attach(reinterpret_cast<PackedSums*>(sp + off[1]), labels);
        st.runLabels.Attach(reinterpret_cast<int*>(sp + off[2]), runs);
        st.rowBits.Attach(bits, w);
        bits += w;
    }
}

void BlobLabeller::Scan(CImage& image, BWValue threshold, size_t nStrips) {
    m_image = &image;
    m_threshold = threshold;
    m_width = image.GetWidth();
    m_height = image.GetHeight();
    if (nStrips > m_height) nStrips = m_height;
    if (nStrips == 0) nStrips = 1;
    m_nStrips = nStrips;
    while (m_strips.size() < nStrips) m_strips.emplace_back(new BlobStrip);
    const size_t nWords = (static_cast<size_t>(m_width) + 63) / 64;
    for (size_t s = 0; s < nStrips; ++s) {
        BlobStrip& st = *m_strips[s];
        st.y0 = static_cast<UINT>(static_cast<uint64_t>(m_height) * s / nStrips);
        st.y1 = static_cast<UINT>(static_cast<uint64_t>(m_height) * (s + 1) / nStrips);
        st.Prepare(m_width, nWords);
    }
    Lay(nWords);
    const RowReader reader(image, threshold, m_literal);
    ParallelFor(nStrips, 1, [&](size_t begin, size_t end) {
        for (size_t s = begin; s < end; ++s) {
            BlobStrip& st = *m_strips[s];
            ScanBlobStrip(st, reader, nWords);
        }
    });
    // The most of the strips' arrays written since they were laid out.
    size_t used = 0;
    for (size_t s = 0; s < nStrips; ++s) {
        const BlobStrip& st = *m_strips[s];
        used += (static_cast<size_t>(st.nLabels) + 1) * (sizeof(int) + sizeof(PackedSums)) + st.nRuns * sizeof(int);
    }
    m_spaceUsed = std::max(m_spaceUsed, used);
    for (size_t s = 0; s < nStrips; ++s)
        if (m_strips[s]->overflow) throw std::bad_alloc();
    Resolve();
}

void BlobLabeller::Resolve() {
    // Global numbers: the real labels of the strips in order.
    int64_t total = 0;
    for (size_t s = 0; s < m_nStrips; ++s) {
        BlobStrip& st = *m_strips[s];
        st.base = static_cast<int>(total);
        total += st.nLabels - st.nGhosts;
        if (total > kBlobMaxLabel) throw std::bad_alloc();
    }
    m_nLabels = static_cast<int>(total);
    if (m_nStrips == 1) {
        m_parent = m_strips[0]->parent.Data();
    } else {
        m_global.Reserve(static_cast<size_t>(total) + 1);
        m_parent = m_global.Data();
        m_parent[0] = 0;
        ParallelFor(m_nStrips, 1, [&](size_t begin, size_t end) {
            for (size_t s = begin; s < end; ++s) {
                BlobStrip& st = *m_strips[s];
                const int* par = st.parent.Data();
                int* g = m_parent + st.base - st.nGhosts;
                for (int l = st.nGhosts + 1; l <= st.nLabels; ++l) g[l] = par[l] + st.base - st.nGhosts;
            }
        });
        // Ghosts: the runs of the row above, whose labels the strip above
        // knows; each ghost's set joins theirs.
        for (size_t s = 1; s < m_nStrips; ++s) {
            BlobStrip& st = *m_strips[s];
            const BlobStrip& up = *m_strips[s - 1];
            const int* upPar = up.parent.Data();
            st.ghostGlobal.resize(static_cast<size_t>(st.nGhosts) + 1);
            for (int gh = 1; gh <= st.nGhosts; ++gh)
                st.ghostGlobal[gh] = up.Global(upPar[up.lastRow[gh - 1]]);
            // Both ends are roots of strip sets, and only such roots link.
            const int* par = st.parent.Data();
            for (int gh = 1; gh <= st.nGhosts; ++gh) {
                int ra = Find(m_parent, st.ghostGlobal[gh]);
                int rb = Find(m_parent, st.Global(par[gh]));
                if (ra == rb) continue;
                if (ra < rb) std::swap(ra, rb);
                m_parent[rb] = ra;
                m_linked.push_back(rb);
            }
        }
        // The linked roots to their final roots, then every label through
        // its strip root. A strip root's entry is only read in the parallel
        // pass, and already final.
        for (int r : m_linked) {
            int top = r;
            while (m_parent[top] != top) top = m_parent[top];
            m_parent[r] = top;
        }
        m_linked.clear();
    }
    // In one pass a strip: its labels through their strip roots to the
    // final roots; the sets whose root another strip made (they cross a
    // border: few), listed for their sums; its regions counted. A strip
    // root's entry is final already and never written here, and only such
    // entries are read across strips.
    std::vector<UINT> regions(m_nStrips, 0);
    ParallelFor(m_nStrips, 1, [&](size_t begin, size_t end) {
        for (size_t s = begin; s < end; ++s) {
            BlobStrip& st = *m_strips[s];
            const int first = st.base + 1;
            const int last = st.base + st.nLabels - st.nGhosts;
            UINT n = 0;
            if (m_nStrips > 1) {
                for (int g = first; g <= last; ++g) {
                    const int p = m_parent[g];
                    const int q = m_parent[p];
                    if (q != p) m_parent[g] = q;
                }
                const int* par = st.parent.Data();
                st.foreign.clear();
                for (int l = 1; l <= st.nLabels; ++l) {
                    if (par[l] != l) continue;
                    const int root = m_parent[st.Global(l)];
                    if (l > st.nGhosts && root == st.base + l - st.nGhosts) continue;
                    st.foreign.push_back(std::make_pair(root, l));
                }
            }
            for (int g = first; g <= last; ++g) n += m_parent[g] == g;
            regions[s] = n;
        }
    });
    // Sums to the global roots, which are strip roots of their strips.
    for (size_t s = 0; m_nStrips > 1 && s < m_nStrips; ++s) {
        BlobStrip& st = *m_strips[s];
        const PackedSums* sm = st.sums.Data();
        for (const auto& f : st.foreign) {
            BlobStrip& owner = Owner(f.first);
            const BlobSums s = st.Sums(sm[f.second]);
            owner.AddSums(owner.sums[static_cast<size_t>(f.first - owner.base + owner.nGhosts)], s.n, s.sx, s.sy);
        }
    }
    // Records are numbered from the largest label down: a strip's follow
    // those of the strips below it.
    m_nRegions = 0;
    for (size_t s = m_nStrips; s-- > 0;) {
        m_strips[s]->firstRecord = m_nRegions;
        m_nRegions += regions[s];
    }
}

BlobStrip& BlobLabeller::Owner(int label) {
    // The last strip whose base is below the label.
    size_t lo = 0, hi = m_nStrips;
    while (hi - lo > 1) {
        const size_t mid = (lo + hi) / 2;
        if (m_strips[mid]->base < label) lo = mid;
        else hi = mid;
    }
    return *m_strips[lo];
}

void BlobLabeller::VisitRegions(int iMinArea, RegionFunction fn, void* ctx) {
    ParallelFor(m_nStrips, 1, [&](size_t begin, size_t end) {
        for (size_t s = begin; s < end; ++s) {
            BlobStrip& st = *m_strips[s];
            const PackedSums* sm = st.sums.Data();
            const bool release = static_cast<size_t>(m_nLabels) * sizeof(BlobSums) > kBlobReleaseSumsBytes;
            const int step = static_cast<int>(kBlobReleaseStepBytes / sizeof(PackedSums));
            int released = st.nLabels + 1;
            size_t index = st.firstRecord;
            for (int l = st.nLabels; l > st.nGhosts; --l) {
                const int g = st.base + l - st.nGhosts;
                if (m_parent[g] != g) continue;
                const BlobSums s = st.Sums(sm[l]);
                fn(ctx, index++, s);
                // A root marks its erasure as label 0.
                if (static_cast<int64_t>(s.n) < iMinArea) m_parent[g] = 0;
                if (release && released - l >= step) {
                    st.sums.Release(static_cast<size_t>(l));
                    released = l;
                }
            }
            if (release) st.sums.Release(0);
        }
    });
}

void ReleaseWrittenRuns(BlobStrip& st, size_t runs, size_t rows, size_t nWords) {
#if defined(__linux__)
    // Whole pages of [from, to) of an array at base; returns where the
    // next release starts (the first page not given back).
    const auto drop = [](void* base, size_t from, size_t to) {
        const uintptr_t page = PageSize();
        const uintptr_t b = reinterpret_cast<uintptr_t>(base);
        const uintptr_t first = (b + from + page - 1) / page * page;
        const uintptr_t last = (b + to) / page * page;
        if (last <= first) return from;
        madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED);
        return static_cast<size_t>(last - b);
    };
    const size_t runBytes = runs * sizeof(int);
    if (runBytes - st.releasedRunBytes >= kBlobReleaseStepBytes)
        st.releasedRunBytes = drop(st.runLabels.Data(), st.releasedRunBytes, runBytes);
    const size_t bitBytes = st.keepBits ? rows * nWords * sizeof(uint64_t) : 0;
    if (bitBytes > st.releasedBitBytes && bitBytes - st.releasedBitBytes >= kBlobReleaseStepBytes)
        st.releasedBitBytes = drop(st.rowBits.Data(), st.releasedBitBytes, bitBytes);
#else
    // Elsewhere pages are not given back one by one.
    (void)st, (void)runs, (void)rows, (void)nWords;
#endif
}

namespace {

// With many labels, the strip's runs take their final labels (par[]) in
// place, and its table's pages go back before the map is written.
void FinalRuns(BlobStrip& st) {
    int* runs = st.runLabels.Data();
    const int* par = st.parent.Data();
    for (size_t r = 0; r < st.nRuns; ++r) runs[r] = par[runs[r]];
    st.parent.Release(0);
    st.runsFinal = true;
    st.releaseWritten = true;
}

}  // namespace

template <class T>
void BlobLabeller::WriteMapOf(T* map, bool zeroed) {
    const size_t nWords = (static_cast<size_t>(m_width) + 63) / 64;
    const RowReader reader(*m_image, m_threshold, m_literal);
    // Maps beyond the caches bypass them.
    const bool large = static_cast<uint64_t>(m_width) * m_height * sizeof(T) >= kBlobStreamMapBytes;
    const MapStore store = !large ? MapStore::kCopy : zeroed ? MapStore::kRuns : MapStore::kStream;
    // Many labels: their tables and the runs go back as the map is written,
    // so that the map's pages take the place of theirs.
    const bool release = static_cast<size_t>(m_nLabels) * sizeof(BlobSums) > kBlobReleaseSumsBytes;
    for (size_t s = 0; s < m_nStrips; ++s) {
        BlobStrip& st = *m_strips[s];
        st.runsFinal = st.releaseWritten = false;
        st.releasedRunBytes = st.releasedBitBytes = 0;
    }
    if (m_nStrips == 1) {
        // The global parents are the strip's own: ascending order reads each
        // root before it is rewritten.
        BlobStrip& st = *m_strips[0];
        int* par = st.parent.Data();
        for (int l = 1; l <= st.nLabels; ++l) {
            const int root = par[l];
            par[l] = root != 0 && par[root] != 0 ? root : 0;
        }
        par[0] = 0;
        if (release) FinalRuns(st);
        WriteBlobStrip(st, reader, m_width, nWords, map, store, m_literal);
        return;
    }
    // Final label of every local label, in place of its parent; then the
    // strips' rows. With many labels the global parents are given back in
    // between; otherwise a strip writes its rows as soon as its table is
    // made (the tables read only the global parents).
    ParallelFor(m_nStrips, 1, [&](size_t begin, size_t end) {
        for (size_t s = begin; s < end; ++s) {
            BlobStrip& st = *m_strips[s];
            int* par = st.parent.Data();
            for (int l = 1; l <= st.nLabels; ++l) {
                const int g = l > st.nGhosts ? st.base + l - st.nGhosts : st.ghostGlobal[l];
                const int root = m_parent[g];
                par[l] = root != 0 && m_parent[root] != 0 ? root : 0;
            }
            par[0] = 0;
            if (release) FinalRuns(st);
            else WriteBlobStrip(st, reader, m_width, nWords, map, store, m_literal);
        }
    });
    if (!release) return;
    m_global.Release(0);
    ParallelFor(m_nStrips, 1, [&](size_t begin, size_t end) {
        for (size_t s = begin; s < end; ++s)
            WriteBlobStrip(*m_strips[s], reader, m_width, nWords, map, store, m_literal);
    });
}

void BlobLabeller::WriteMap(int* map, bool zeroed) { WriteMapOf(map, zeroed); }
void BlobLabeller::WriteMap(uint16_t* map, bool zeroed) { WriteMapOf(map, zeroed); }

void BlobLabeller::Trim() {
    m_global.Free();
    FreeSpace();
}

// ===========================================================================
// Rendering
// ===========================================================================

namespace {

template <class T>
void RenderMap(const T* map, UINT width, UINT height, int lastClass, BYTE* data) {
    // Grey of every label, (L / last) * 255 truncated.
    const size_t nLabels = static_cast<size_t>(lastClass) + 1;
    std::vector<BYTE> grey(nLabels, 0);
    if (lastClass > 0)
        ParallelFor(nLabels, ItemsPerTask(16), [&](size_t begin, size_t end) {
            for (size_t l = std::max<size_t>(begin, 1); l < end; ++l)
                grey[l] = static_cast<BYTE>(static_cast<double>(l) / lastClass * 255.0);
        });
    const BYTE* g = grey.data();
    ParallelFor(height, ItemsPerTask(static_cast<size_t>(width) * 7), [&](size_t begin, size_t end) {
        for (size_t y = begin; y < end; ++y) {
            BYTE* dst = data + (height - 1 - y) * static_cast<size_t>(width) * 3;
            const T* src = map + y * width;
            for (UINT x = 0; x < width; ++x) {
                const BYTE v = g[src[x]];
                dst[3 * x] = v;
                dst[3 * x + 1] = v;
                dst[3 * x + 2] = v;
            }
        }
    });
}

}  // namespace

void RenderBlobMap(const int* map, UINT width, UINT height, int lastClass, BYTE* data) {
    RenderMap(map, width, height, lastClass, data);
}

void RenderBlobMap(const uint16_t* map, UINT width, UINT height, int lastClass, BYTE* data) {
    RenderMap(map, width, height, lastClass, data);
}

}  // namespace imagelib_detail
