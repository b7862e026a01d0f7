// Private to the labelling (ImageBlobScan.cpp and its kernels,
// ImageBlobScan_simd.cpp): the rows read as foreground bits, one strip's
// state, and the strip scan and map writing at every SIMD target.
#ifndef IMAGELIB_IMAGE_BLOB_STRIP_H
#define IMAGELIB_IMAGE_BLOB_STRIP_H

#include "Image.h"
#include "ops/ImageBlobScan.h"

#include <climits>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace imagelib_detail {

class PixelCodec;

// Rows of bytes that read as grey alone: 8-bit grey (the byte) or 24-bit
// b, g, r (grey = (b + g + r) / 3).
enum class BlobRowKind { kGrey8, kRgb24 };

// Foreground bits (grey >= threshold) of a row of width pixels of kind into
// bits[0, nWords), bits past the width 0. literal: the plain pixel-by-pixel
// loop, the reference for the vector kernels at the SIMD target in use.
void BlobRowBits(BlobRowKind kind, const BYTE* src, UINT width, BWValue threshold, uint64_t* bits, size_t nWords,
                 bool literal);
void BlobRowBitsLiteral(BlobRowKind kind, const BYTE* src, UINT width, BWValue threshold, uint64_t* bits,
                        size_t nWords);

// Foreground bits of a row: grey value >= threshold. Reads only; several
// threads share one reader.
class RowReader {
public:
    RowReader(CImage& image, BWValue threshold, bool literal);

    // Row y into bits[0, nWords) (bits past the width 0); fg: scratch of
    // nWords * 64 bytes.
    void Read(UINT y, uint8_t* fg, uint64_t* bits, size_t nWords) const;

private:
    enum Kind { GENERAL, RGB24, GRAY8 };
    CImage& m_image;
    BWValue m_threshold;
    bool m_literal;
    UINT m_width = 0;
    UINT m_height = 0;
    const BYTE* m_data = nullptr;
    Kind m_kind = GENERAL;
    const PixelCodec* m_codec = nullptr;
};

// How a strip's rows reach the map: each row made in a buffer and copied,
// or streamed past the caches; or, into a large map that reads as zero, the
// runs of sparse rows written alone (their background is zero already) and
// the other rows streamed.
enum class MapStore { kCopy, kStream, kRuns };

// A label's sums as the strip keeps them: 32-bit fields while they fit
// (n below 2^31), else n has kSpilledSums set and sx indexes the strip's
// 64-bit sums in BlobStrip::spill (large regions only: their coordinate
// sums reach 2^32 only past 2^32 / max(width, height) pixels).
struct PackedSums {
    uint32_t n;
    uint32_t sx;
    uint32_t sy;
};
constexpr uint32_t kSpilledSums = 0x80000000u;

// One horizontal strip of the image and its labelling.
struct BlobStrip {
    UINT y0 = 0;
    UINT y1 = 0;
    // Local labels 1..nLabels; 1..nGhosts stand for the runs of row y0 - 1.
    BlobArray<int> parent;
    BlobArray<PackedSums> sums;
    std::vector<BlobSums> spill;        // sums past 32 bits
    BlobArray<int> runLabels;           // every run's label, in raster order
    BlobArray<uint64_t> rowBits;        // the rows' foreground bits, when kept
    bool keepBits = false;
    int nLabels = 0;
    int nGhosts = 0;
    int base = 0;                       // real label L is global label base + L - nGhosts
    // The map's writing: runLabels hold the final labels (parent given
    // back), and what the written rows needed goes back to the system as
    // they are written.
    bool runsFinal = false;
    bool releaseWritten = false;
    size_t releasedRunBytes = 0;        // of runLabels, from its start
    size_t releasedBitBytes = 0;        // of the strip's rowBits, from its start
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

    // The sums of label entry p, in full.
    BlobSums Sums(const PackedSums& p) const {
        if (p.n & kSpilledSums) return spill[p.sx];
        return BlobSums{p.n, p.sx, p.sy};
    }
    // Adds n pixels of coordinate sums sx, sy to entry p (spilling it when
    // a field would pass 32 bits). Throws std::bad_alloc without memory.
    void AddSums(PackedSums& p, uint64_t n, uint64_t sx, uint64_t sy) {
        if (!(p.n & kSpilledSums)) {
            const uint64_t a = p.n + n, b = p.sx + sx, c = p.sy + sy;
            if (((a >> 31) | (b >> 32) | (c >> 32)) == 0) {
                p = PackedSums{static_cast<uint32_t>(a), static_cast<uint32_t>(b), static_cast<uint32_t>(c)};
                return;
            }
            spill.push_back(BlobSums{p.n, p.sx, p.sy});
            p = PackedSums{kSpilledSums, static_cast<uint32_t>(spill.size() - 1), 0};
        }
        BlobSums& w = spill[p.sx];
        w.n += n;
        w.sx += sx;
        w.sy += sy;
    }

    // The elements of parent (and sums), of runLabels and of rowBits the
    // strip may need.
    void Sizes(UINT width, size_t nWords, size_t* labels, size_t* runs, size_t* words) const;
    void Prepare(UINT width, size_t nWords);
};

// Labels rows [y0, y1) of the strip: its runs' labels, its sets and their
// sums; overflow when the int labels run out.
void ScanBlobStrip(BlobStrip& st, const RowReader& reader, size_t nWords);
// Writes the strip's rows of the map through the final labels in parent.
// literal: plain stores, the reference for the vector ones.
void WriteBlobStrip(BlobStrip& st, const RowReader& reader, UINT width, size_t nWords, int* map, MapStore store,
                    bool literal);
void WriteBlobStrip(BlobStrip& st, const RowReader& reader, UINT width, size_t nWords, uint16_t* map,
                    MapStore store, bool literal);

// Gives back the pages of the strip's first `runs` runLabels and first
// `rows` rows of bits, in steps of kBlobReleaseStepBytes, once
// releaseWritten is set (the map's writing has read them).
void ReleaseWrittenRuns(BlobStrip& st, size_t runs, size_t rows, size_t nWords);

// Labels beyond which a strip reports an overflow.
constexpr int kBlobMaxLabel = INT_MAX - 1;

}  // namespace imagelib_detail

#endif  // IMAGELIB_IMAGE_BLOB_STRIP_H
