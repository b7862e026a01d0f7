// Strip labelling of the foreground, the join across strip borders and the
// writing of the final map (see ImageBlobScan.h).
#include "ops/ImageBlobScan.h"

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

#ifdef __SSE2__
#include <emmintrin.h>
#endif
#if defined(__SSE2__) && defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <tmmintrin.h>
#define IMAGELIB_BLOB_X86 1
#endif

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
    const size_t page = PageSize();
    const size_t from = (i * sizeof(T) + page - 1) / page * page;
    if (from < m_bytes) madvise(reinterpret_cast<char*>(m_p) + from, m_bytes - from, MADV_DONTNEED);
}

template <class T>
void BlobArray<T>::Free() {
    if (m_p && !m_view) munmap(m_p, m_bytes);
    m_p = nullptr;
    m_cap = m_bytes = 0;
    m_view = false;
}

template class BlobArray<int>;
template class BlobArray<BlobSums>;
template class BlobArray<uint64_t>;

// ===========================================================================
// Reading rows as foreground bits
// ===========================================================================

namespace {

#ifdef IMAGELIB_BLOB_X86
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

// Foreground bits of a row: grey value >= threshold. Reads only; several
// threads share one reader.
class RowReader {
public:
    RowReader(CImage& image, BWValue threshold) : m_image(image), m_threshold(threshold) {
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

    // Row y into bits[0, nWords) (bits past the width 0); fg: scratch of
    // nWords * 64 bytes.
    void Read(UINT y, uint8_t* fg, uint64_t* bits, size_t nWords) const {
        const UINT width = m_width;
        // Whole 64-pixel words go straight to bits where the format allows;
        // the rest goes through fg, one byte (0 or 0xFF) per pixel.
        UINT x = 0;
        if (m_kind == GENERAL && m_codec != nullptr) {
            // The grey reading: the grey component, or the mean of r, g, b.
            thread_local std::vector<BYTE> comps;
            const ScratchTrim<BYTE> trim(comps);
            const size_t nc = m_codec->Channels();
            comps.resize(static_cast<size_t>(width) * nc);
            UnpackRows(m_image, *m_codec, m_height - 1 - y, m_height - y, comps.data());
            const BYTE* c = comps.data();
            for (UINT i = 0; i < width; ++i, c += nc) {
                const unsigned int grey = nc == 1 ? c[0] : (static_cast<unsigned int>(c[0]) + c[1] + c[2]) / 3;
                fg[i] = grey >= m_threshold ? 0xFF : 0;
            }
        } else if (m_kind == GENERAL) {
            for (UINT i = 0; i < width; ++i)
                fg[i] = m_image.GetPixelBW(static_cast<int>(i), static_cast<int>(y)) >= m_threshold ? 0xFF : 0;
        } else if (m_kind == GRAY8) {
            const BYTE* src = m_data + static_cast<size_t>(m_height - 1 - y) * width;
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
            const BYTE* src = m_data + static_cast<size_t>(m_height - 1 - y) * width * 3;
            // (b + g + r) / 3 >= t exactly when b + g + r >= 3t.
            const unsigned t = m_threshold > 256 ? 768u : m_threshold * 3u;
#ifdef IMAGELIB_BLOB_X86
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
            uint64_t w = 0;
#ifdef __SSE2__
            for (int q = 0; q < 4; ++q) {
                const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 16 * q));
                w |= static_cast<uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(v))) << (16 * q);
            }
#else
            for (int i = 0; i < 64; ++i) w |= static_cast<uint64_t>(b[i] >> 7) << i;
#endif
            bits[k] = w;
        }
    }

    enum Kind { GENERAL, RGB24, GRAY8 };
    CImage& m_image;
    BWValue m_threshold;
    UINT m_width = 0;
    UINT m_height = 0;
    const BYTE* m_data = nullptr;
    Kind m_kind = GENERAL;
    const PixelCodec* m_codec = nullptr;
};

// ===========================================================================
// Runs
// ===========================================================================

// The kernels below are inlined into two copies of each scan: one built for
// processors with a population count instruction, one for any processor.
#define BLOB_INLINE inline __attribute__((always_inline))
#ifdef IMAGELIB_BLOB_X86
#define BLOB_FAST_TARGET __attribute__((target("popcnt")))
bool HasPopcnt() {
    static const bool has = __builtin_cpu_supports("popcnt");
    return has;
}
#else
#define BLOB_FAST_TARGET
bool HasPopcnt() { return false; }
#endif

BLOB_INLINE int LowestBit(uint64_t w) { return __builtin_ctzll(w); }
BLOB_INLINE int BitCount(uint64_t w) { return __builtin_popcountll(w); }

// The starts and ends of the runs of a row of bits (nWords words) as bits, and their columns. Returns the number of runs.
BLOB_INLINE size_t ExtractRuns(const uint64_t* bits, size_t nWords, uint64_t* starts, uint64_t* ends, UINT* x0,
                          UINT* x1) {
    uint64_t carry = 0;
    size_t n = 0;
    for (size_t k = 0; k < nWords; ++k) {
        const uint64_t w = bits[k];
        uint64_t s = w & ~((w << 1) | carry);
        carry = w >> 63;
        starts[k] = s;
        const UINT base = static_cast<UINT>(64 * k);
        while (s) {
            x0[n++] = base + LowestBit(s);
            s &= s - 1;
        }
    }
    starts[nWords] = 0;
    size_t m = 0;
    for (size_t k = 0; k < nWords; ++k) {
        const uint64_t w = bits[k];
        const uint64_t next = k + 1 < nWords ? bits[k + 1] : 0;
        uint64_t e = w & ~((w >> 1) | (next << 63));
        ends[k] = e;
        const UINT base = static_cast<UINT>(64 * k);
        while (e) {
            x1[m++] = base + LowestBit(e);
            e &= e - 1;
        }
    }
    ends[nWords] = 0;
    return n;
}

// Runs counted per word: pre[k] is the number of bits set in words before k.
BLOB_INLINE void PrefixCounts(const uint64_t* bits, size_t nWords, UINT* pre) {
    UINT c = 0;
    for (size_t k = 0; k <= nWords; ++k) {
        pre[k] = c;
        c += static_cast<UINT>(BitCount(bits[k]));
    }
}

// Bits set at positions below p.
BLOB_INLINE UINT Rank(const uint64_t* bits, const UINT* pre, size_t p) {
    const size_t k = p >> 6;
    return pre[k] + static_cast<UINT>(BitCount(bits[k] & ((uint64_t(1) << (p & 63)) - 1)));
}

// The root of i's set, halving the path on the way. parent[i] >= i, and a
// root (parent[i] == i) is the largest label of its set.
BLOB_INLINE int Find(int* parent, int i) {
    while (parent[i] != i) {
        parent[i] = parent[parent[i]];
        i = parent[i];
    }
    return i;
}

// Joins root's set with b's; returns the root of the union.
BLOB_INLINE int Join(int* parent, int root, int b) {
    const int rb = Find(parent, b);
    if (rb == root) return root;
    if (rb > root) {
        parent[root] = rb;
        return rb;
    }
    parent[rb] = root;
    return root;
}

// The scan's sets: a member's parent is another member (>= 0); a root's is
// minus the largest label of its set. Sets join by size (their pixel
// counts, kept at the roots), so the large regions' roots stay put and the
// paths stay short; the largest label travels with the root.
BLOB_INLINE int SetFind(int* parent, int i) {
    for (;;) {
        const int q = parent[i];
        if (q < 0) return i;
        const int r = parent[q];
        if (r < 0) return q;
        parent[i] = r;
        i = r;
    }
}

// Joins root's set with b's; returns the root of the union.
BLOB_INLINE int SetJoin(int* parent, BlobSums* sums, int root, int b) {
    int rb = SetFind(parent, b);
    if (rb == root) return root;
    int big = root;
    if (sums[rb].n > sums[root].n) std::swap(big, rb);
    // rb is now the smaller root.
    parent[big] = std::min(parent[big], parent[rb]);
    parent[rb] = big;
    BlobSums& d = sums[big];
    d.n += sums[rb].n;
    d.sx += sums[rb].sx;
    d.sy += sums[rb].sy;
    return big;
}

// Labels beyond which a strip reports an overflow.
const int kMaxLabel = INT_MAX - 1;

}  // namespace

// ===========================================================================
// Strips
// ===========================================================================

// How a strip's rows reach the map: each row made in a buffer and copied,
// or streamed past the caches; or, into a large map that reads as zero, the
// runs of sparse rows written alone (their background is zero already) and
// the other rows streamed.
enum class MapStore { kCopy, kStream, kRuns };

struct BlobStrip {
    UINT y0 = 0;
    UINT y1 = 0;
    // Local labels 1..nLabels; 1..nGhosts stand for the runs of row y0 - 1.
    BlobArray<int> parent;
    BlobArray<BlobSums> sums;
    BlobArray<int> runLabels;           // every run's label, in raster order
    BlobArray<uint64_t> rowBits;        // the rows' foreground bits, when kept
    bool keepBits = false;
    int nLabels = 0;
    int nGhosts = 0;
    int base = 0;                       // real label L is global label base + L - nGhosts
    bool overflow = false;
    size_t nRuns = 0;                   // runs made
    size_t firstRecord = 0;             // index of the strip's largest region's record
    std::vector<int> lastRow;           // labels of row y1 - 1's runs
    std::vector<int> ghostGlobal;       // ghost g's global label (a member of its set)
    std::vector<std::pair<int, int>> foreign;   // (global root, local root) made elsewhere
    // Row scratch.
    std::vector<uint8_t> fg;
    std::vector<uint64_t> bits, starts[2], ends[2];
    std::vector<UINT> pre[2][2];        // prefix counts of starts, ends
    std::vector<UINT> x0[2], x1[2];
    std::vector<int> labels[2];
    std::vector<int> rowBuf;

    // The global label of local label l's set member: l's own for a real
    // label (parent flattened), the ghost's for a ghost.
    int Global(int l) const { return l > nGhosts ? base + l - nGhosts : ghostGlobal[l]; }

    // The elements of parent (and sums), of runLabels and of rowBits the
    // strip may need.
    void Sizes(UINT width, size_t nWords, size_t* labels, size_t* runs, size_t* words) const {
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

    void Prepare(UINT width, size_t nWords) {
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

    void Scan(const RowReader& reader, size_t nWords);
    void Write(const RowReader& reader, UINT width, size_t nWords, int* map, MapStore store);
    BLOB_INLINE void ScanBody(const RowReader& reader, size_t nWords);
    BLOB_INLINE void WriteBody(const RowReader& reader, UINT width, size_t nWords, int* map, MapStore store);
};

namespace {
BLOB_FAST_TARGET void ScanStripFast(BlobStrip& st, const RowReader& reader, size_t nWords) {
    st.ScanBody(reader, nWords);
}
void ScanStripPlain(BlobStrip& st, const RowReader& reader, size_t nWords) { st.ScanBody(reader, nWords); }
BLOB_FAST_TARGET void WriteStripFast(BlobStrip& st, const RowReader& reader, UINT width, size_t nWords, int* map,
                                     MapStore store) {
    st.WriteBody(reader, width, nWords, map, store);
}
void WriteStripPlain(BlobStrip& st, const RowReader& reader, UINT width, size_t nWords, int* map, MapStore store) {
    st.WriteBody(reader, width, nWords, map, store);
}
}  // namespace

void BlobStrip::Scan(const RowReader& reader, size_t nWords) {
    if (HasPopcnt()) ScanStripFast(*this, reader, nWords);
    else ScanStripPlain(*this, reader, nWords);
}

void BlobStrip::Write(const RowReader& reader, UINT width, size_t nWords, int* map, MapStore store) {
    if (HasPopcnt()) WriteStripFast(*this, reader, width, nWords, map, store);
    else WriteStripPlain(*this, reader, width, nWords, map, store);
}

BLOB_INLINE void BlobStrip::ScanBody(const RowReader& reader, size_t nWords) {
    int* const par = parent.Data();
    BlobSums* const sm = sums.Data();
    int* out = runLabels.Data();
    overflow = false;
    int n = 0;
    int cur = 0;                        // index of the current row's buffers
    size_t nAbove = 0;
    // The row above: the ghosts, or no runs at the top of the image.
    {
        const int a = 1 - cur;
        if (y0 > 0) {
            reader.Read(y0 - 1, fg.data(), bits.data(), nWords);
            nAbove = ExtractRuns(bits.data(), nWords, starts[a].data(), ends[a].data(), x0[a].data(), x1[a].data());
            for (size_t i = 0; i < nAbove; ++i) {
                labels[0][i] = static_cast<int>(i) + 1;
                par[i + 1] = -(static_cast<int>(i) + 1);
                sm[i + 1] = BlobSums{0, 0, 0};
            }
            n = static_cast<int>(nAbove);
        } else {
            std::fill(starts[a].begin(), starts[a].end(), 0);
            std::fill(ends[a].begin(), ends[a].end(), 0);
        }
        PrefixCounts(starts[a].data(), nWords, pre[a][0].data());
        PrefixCounts(ends[a].data(), nWords, pre[a][1].data());
    }
    nGhosts = n;
    par[0] = 0;

    for (UINT y = y0; y < y1; ++y) {
        const int a = 1 - cur;
        uint64_t* const rb = keepBits ? rowBits.Data() + static_cast<size_t>(y - y0) * nWords : bits.data();
        reader.Read(y, fg.data(), rb, nWords);
        UINT* const cx0 = x0[cur].data();
        UINT* const cx1 = x1[cur].data();
        const size_t nRuns = ExtractRuns(rb, nWords, starts[cur].data(), ends[cur].data(), cx0, cx1);
        const uint64_t* const aStarts = starts[a].data();
        const uint64_t* const aEnds = ends[a].data();
        const UINT* const aPreS = pre[a][0].data();
        const UINT* const aPreE = pre[a][1].data();
        const UINT* const ax0 = x0[a].data();
        // The row above's labels: the ghosts', or those just written.
        const int* const alab = y == y0 ? labels[0].data() : out - nAbove;
        if (n > kMaxLabel - static_cast<int>(std::min<size_t>(nRuns, INT_MAX))) {
            overflow = true;
            return;
        }
        for (size_t i = 0; i < nRuns; ++i) {
            const UINT r0 = cx0[i];
            const UINT r1 = cx1[i];
            // The runs above that touch [r0 - 1, r1 + 1]: those that end at
            // r0 - 1 or later and start at r1 + 1 or earlier.
            UINT k = r0 ? Rank(aEnds, aPreE, r0 - 1) : 0;
            const UINT last = Rank(aStarts, aPreS, static_cast<size_t>(r1) + 2);
            int label;
            if (k < last && ax0[k] <= r0 + 1) {
                label = SetFind(par, alab[k]);
                ++k;
            } else {
                label = ++n;
                par[label] = -label;
                sm[label] = BlobSums{0, 0, 0};
            }
            for (; k < last; ++k) label = SetJoin(par, sm, label, alab[k]);
            out[i] = label;
            BlobSums& s = sm[label];
            const uint64_t len = static_cast<uint64_t>(r1) - r0 + 1;
            s.n += len;
            s.sx += len * (static_cast<uint64_t>(r0) + r1) / 2;
            s.sy += len * y;
        }
        out += nRuns;
        PrefixCounts(starts[cur].data(), nWords, pre[cur][0].data());
        PrefixCounts(ends[cur].data(), nWords, pre[cur][1].data());
        nAbove = nRuns;
        cur = a;
    }
    nLabels = n;
    nRuns = static_cast<size_t>(out - runLabels.Data());
    const int* const lastLabels = out - nAbove;
    lastRow.assign(lastLabels, lastLabels + nAbove);

    // Every label to the largest label of its set, which also takes the
    // set's sums: members to their roots, then members to their roots'
    // largest labels, then the roots themselves.
    for (int i = 1; i <= n; ++i)
        if (par[i] >= 0) par[i] = SetFind(par, i);
    for (int i = 1; i <= n; ++i)
        if (par[i] >= 0) par[i] = -par[par[i]];
    for (int i = 1; i <= n; ++i) {
        if (par[i] >= 0) continue;
        const int top = -par[i];
        par[i] = top;
        if (top != i) sm[top] = sm[i];
    }
}


// dst[0, n) = src[0, n), dst bypassing the caches where it is 16-byte
// aligned: the map is written once and is larger than the caches, so its
// lines need not be read in first.
BLOB_INLINE void StreamRow(int* dst, const int* src, UINT n) {
    UINT i = 0;
#ifdef __SSE2__
    for (; i < n && (reinterpret_cast<uintptr_t>(dst + i) & 15) != 0; ++i) dst[i] = src[i];
    for (; i + 4 <= n; i += 4)
        _mm_stream_si128(reinterpret_cast<__m128i*>(dst + i),
                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i)));
#endif
    for (; i < n; ++i) dst[i] = src[i];
}

BLOB_INLINE void BlobStrip::WriteBody(const RowReader& reader, UINT width, size_t nWords, int* map, MapStore store) {
    const int* table = parent.Data();
    const int* in = runLabels.Data();
    UINT* const cx0 = x0[0].data();
    UINT* const cx1 = x1[0].data();
    int* const lab = labels[0].data();
    // The row is made in a buffer with room for four labels past its end.
    rowBuf.resize(static_cast<size_t>(width) + 8);
    int* const row = rowBuf.data();
    for (UINT y = y0; y < y1; ++y) {
        const uint64_t* rb = bits.data();
        if (keepBits) rb = rowBits.Data() + static_cast<size_t>(y - y0) * nWords;
        else reader.Read(y, fg.data(), bits.data(), nWords);
        const size_t nRuns = ExtractRuns(rb, nWords, starts[0].data(), ends[0].data(), cx0, cx1);
        // The final labels first, in a loop of independent loads.
        for (size_t i = 0; i < nRuns; ++i) lab[i] = table[in[i]];
        in += nRuns;
        int* const dst = map + static_cast<size_t>(y) * width;
        if (store == MapStore::kRuns && nRuns * kBlobSparseRowPixels <= width) {
            for (size_t i = 0; i < nRuns; ++i)
                if (lab[i] != 0) std::fill(dst + cx0[i], dst + cx1[i] + 1, lab[i]);
            continue;
        }
        std::memset(row, 0, static_cast<size_t>(width) * sizeof(int));
        for (size_t i = 0; i < nRuns; ++i) {
            const UINT a = cx0[i];
            const UINT b = cx1[i];
            const int v = lab[i];
#ifdef __SSE2__
            // Four labels from the run's start, four zeros after its end to
            // undo what passed it; the next run starts two or more later and
            // rewrites what the zeros passed.
            _mm_storeu_si128(reinterpret_cast<__m128i*>(row + a), _mm_set1_epi32(v));
            if (b - a >= 4) std::fill(row + a + 4, row + b + 1, v);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(row + b + 1), _mm_setzero_si128());
#else
            std::fill(row + a, row + b + 1, v);
#endif
        }
        if (store != MapStore::kCopy) StreamRow(dst, row, width);
        else std::memcpy(dst, row, static_cast<size_t>(width) * sizeof(int));
    }
#ifdef __SSE2__
    if (store != MapStore::kCopy) _mm_sfence();
#endif
}

// ===========================================================================
// BlobLabeller
// ===========================================================================

BlobLabeller::BlobLabeller() {}
BlobLabeller::~BlobLabeller() { FreeSpace(); }

namespace {

// Writes a zero to every page of map that starts in rows [y0, y1) (and,
// for the first rows, to the page the map starts in): the first touch, and
// its page fault, by the calling thread.
void TouchMapRows(int* map, UINT width, UINT y0, UINT y1) {
    const uintptr_t page = PageSize();
    const uintptr_t base = reinterpret_cast<uintptr_t>(map);
    uintptr_t p = y0 == 0 ? base : (base + static_cast<uintptr_t>(y0) * width * sizeof(int) + page - 1) / page * page;
    const uintptr_t end = base + static_cast<uintptr_t>(y1) * width * sizeof(int);
    for (; p < end; p = (p / page + 1) * page) *reinterpret_cast<volatile char*>(p) = 0;
}

}  // namespace

void BlobLabeller::FreeSpace() {
    for (auto& st : m_strips) {
        st->parent.Free();
        st->sums.Free();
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
    if (m_space) munmap(m_space, m_spaceBytes);
    m_space = nullptr;
    m_spaceBytes = 0;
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
        place(labels * sizeof(BlobSums), kHugeArrayBytes);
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
        if (start > base) munmap(base, static_cast<size_t>(start - base));
        if (start + at < base + bytes) munmap(start + at, static_cast<size_t>(base + bytes - (start + at)));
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
        st.sums.Attach(reinterpret_cast<BlobSums*>(sp + off[1]), labels);
        st.runLabels.Attach(reinterpret_cast<int*>(sp + off[2]), runs);
        st.rowBits.Attach(bits, w);
        bits += w;
    }
}

void BlobLabeller::Scan(CImage& image, BWValue threshold, size_t nStrips, int* freshMap) {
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
    const RowReader reader(image, threshold);
    ParallelFor(nStrips, 1, [&](size_t begin, size_t end) {
        for (size_t s = begin; s < end; ++s) {
            BlobStrip& st = *m_strips[s];
            st.Scan(reader, nWords);
            if (freshMap) TouchMapRows(freshMap, m_width, st.y0, st.y1);
        }
    });
    // The most of the strips' arrays written since they were laid out.
    size_t used = 0;
    for (size_t s = 0; s < nStrips; ++s) {
        const BlobStrip& st = *m_strips[s];
        used += (static_cast<size_t>(st.nLabels) + 1) * (sizeof(int) + sizeof(BlobSums)) + st.nRuns * sizeof(int);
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
        if (total > kMaxLabel) throw std::bad_alloc();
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
        const BlobSums* sm = st.sums.Data();
        for (const auto& f : st.foreign) {
            BlobStrip& owner = Owner(f.first);
            BlobSums& dst = owner.sums[static_cast<size_t>(f.first - owner.base + owner.nGhosts)];
            dst.n += sm[f.second].n;
            dst.sx += sm[f.second].sx;
            dst.sy += sm[f.second].sy;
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
            BlobSums* sm = st.sums.Data();
            const bool release = static_cast<size_t>(m_nLabels) * sizeof(BlobSums) > kBlobReleaseSumsBytes;
            const int step = static_cast<int>(kBlobReleaseStepBytes / sizeof(BlobSums));
            int released = st.nLabels + 1;
            size_t index = st.firstRecord;
            for (int l = st.nLabels; l > st.nGhosts; --l) {
                const int g = st.base + l - st.nGhosts;
                if (m_parent[g] != g) continue;
                fn(ctx, index++, sm[l]);
                // A root marks its erasure as label 0.
                if (static_cast<int64_t>(sm[l].n) < iMinArea) m_parent[g] = 0;
                if (release && released - l >= step) {
                    st.sums.Release(static_cast<size_t>(l));
                    released = l;
                }
            }
            if (release) st.sums.Release(0);
        }
    });
}

void BlobLabeller::WriteMap(int* map, bool zeroed) {
    const size_t nWords = (static_cast<size_t>(m_width) + 63) / 64;
    const RowReader reader(*m_image, m_threshold);
    // Maps beyond the caches bypass them.
    const bool large = static_cast<uint64_t>(m_width) * m_height * sizeof(int) >= kBlobStreamMapBytes;
    const MapStore store = !large ? MapStore::kCopy : zeroed ? MapStore::kRuns : MapStore::kStream;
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
        st.Write(reader, m_width, nWords, map, store);
        return;
    }
    // Final label of every local label, in place of its parent; then the
    // strips' rows. With many labels the global parents are given back in
    // between; otherwise a strip writes its rows as soon as its table is
    // made (the tables read only the global parents).
    const bool release = static_cast<size_t>(m_nLabels) * sizeof(BlobSums) > kBlobReleaseSumsBytes;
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
            if (!release) st.Write(reader, m_width, nWords, map, store);
        }
    });
    if (!release) return;
    m_global.Release(0);
    ParallelFor(m_nStrips, 1, [&](size_t begin, size_t end) {
        for (size_t s = begin; s < end; ++s) m_strips[s]->Write(reader, m_width, nWords, map, store);
    });
}

void BlobLabeller::Trim() {
    m_global.Free();
    FreeSpace();
}

// ===========================================================================
// Rendering
// ===========================================================================

void RenderBlobMap(const int* map, UINT width, UINT height, int lastClass, BYTE* data) {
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
            const int* src = map + y * width;
            for (UINT x = 0; x < width; ++x) {
                const BYTE v = g[src[x]];
                dst[3 * x] = v;
                dst[3 * x + 1] = v;
                dst[3 * x + 2] = v;
            }
        }
    });
}

}  // namespace imagelib_detail
