// The labelling engine behind CBlobGroup::AnalizeBW.
//
// The image is cut into horizontal strips that are labelled independently
// (in parallel when the worker pool has several threads), joined across the
// strip borders and numbered so that every label equals the one a single
// pixel-by-pixel raster scan makes: a label opens where that scan's pixel
// finds no labelled neighbour, labels are numbered in raster order, and a
// region ends with the largest label made inside it.
//
// Within a strip the scan works on horizontal runs of foreground. A run
// opens a provisional label when its first pixel has no foreground among
// NW, N and NE; every run above that it touches (8-connectivity) joins its
// set in an equivalence forest whose roots are the largest label of their
// set. A strip below another one starts from the runs of the row above it
// as placeholder labels, so its openings are exactly the global ones; the
// placeholders are tied to the labels of the strip above once all strips
// are done.
#ifndef IMAGELIB_IMAGE_BLOB_SCAN_H
#define IMAGELIB_IMAGE_BLOB_SCAN_H

#include "Image.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace imagelib_detail {

// Pixel count and coordinate sums of a set of pixels.
struct BlobSums {
    uint64_t n;
    uint64_t sx;
    uint64_t sy;
};

// An array of trivially copyable T whose address space is reserved for its
// largest size up front; pages are committed as they are first written (a
// fresh page reads as zero) and kept for the next use. Large arrays are
// backed by huge pages where the system offers them.
template <class T>
class BlobArray {
public:
    BlobArray() = default;
    ~BlobArray() { Free(); }
    BlobArray(const BlobArray&) = delete;
    BlobArray& operator=(const BlobArray&) = delete;

    // Room for n elements; the contents are unspecified. Returns whether
    // the room is freshly mapped (no page of it touched yet). Throws
    // std::bad_alloc when the address space cannot be had.
    bool Reserve(size_t n);
    // Returns the pages from element i on to the system (they read as zero
    // when next touched).
    void Release(size_t i);
    void Free();

    // Uses [p, p + n) of a mapping another owns: Free and Reserve then let
    // go of it without unmapping it.
    void Attach(T* p, size_t n) {
        Free();
        m_p = p;
        m_cap = n;
        m_bytes = n * sizeof(T);
        m_view = true;
    }

    T* Data() { return m_p; }
    const T* Data() const { return m_p; }
    T& operator[](size_t i) { return m_p[i]; }
    size_t Capacity() const { return m_cap; }

private:
    T* m_p = nullptr;
    size_t m_cap = 0;                   // elements
    size_t m_bytes = 0;                 // mapped
    bool m_view = false;                // attached, not owned
};

// One horizontal strip of the image and its labelling.
struct BlobStrip;

class BlobLabeller {
public:
    BlobLabeller();
    ~BlobLabeller();
    BlobLabeller(const BlobLabeller&) = delete;
    BlobLabeller& operator=(const BlobLabeller&) = delete;

    // Labels the foreground of image (grey value >= threshold), nStrips
    // strips at a time. The image must have a non-zero area and be readable
    // as grey (its first pixel read without throwing). Throws
    // std::bad_alloc when memory or the int labels run out.
    void Scan(CImage& image, BWValue threshold, size_t nStrips);

    int LastLabel() const { return m_nLabels; }         // labels made
    UINT Regions() const { return m_nRegions; }         // regions found

    // Calls fn(ctx, i, sums) for every region, i = 0 for the largest label
    // up to Regions() - 1 for the smallest, from several threads at once
    // (each i once), and marks regions under iMinArea pixels for erasure.
    // Memory of the sums is given back as they are read when there is much
    // of it.
    typedef void (*RegionFunction)(void* ctx, size_t i, const BlobSums& sums);
    void VisitRegions(int iMinArea, RegionFunction fn, void* ctx);

    // Writes every label of the map (width x height, row-major): a region's
    // final label, 0 for background and erased regions. After VisitRegions.
    // zeroed: the map reads as zero (fresh pages), so only the regions'
    // pixels are written; the strips' threads write (and first touch) their
    // own rows. A map of uint16_t needs LastLabel() <= 65535.
    void WriteMap(int* map, bool zeroed);
    void WriteMap(uint16_t* map, bool zeroed);

    // Returns large buffers to the system (after a labelling of many
    // labels, so that the records built next have room).
    void Trim();

    // For tests: rows read by the plain pixel-by-pixel loops and the map
    // written with plain stores, the reference for the SIMD kernels.
    void SetLiteral(bool literal) { m_literal = literal; }

private:
    void Resolve();
    template <class T>
    void WriteMapOf(T* map, bool zeroed);
    void Lay(size_t nWords);            // the strips' arrays in m_space
    void FreeSpace();
    BlobStrip& Owner(int label);        // the strip that made a global label

    CImage* m_image = nullptr;
    BWValue m_threshold = 0;
    bool m_literal = false;
    UINT m_width = 0;
    UINT m_height = 0;
    std::vector<std::unique_ptr<BlobStrip>> m_strips;
    size_t m_nStrips = 0;
    int m_nLabels = 0;
    UINT m_nRegions = 0;
    BlobArray<int> m_global;            // labels' global parents (several strips)
    int* m_parent = nullptr;            // global parents: m_global or strip 0's
    std::vector<int> m_linked;          // strip roots linked across borders
    // One mapping holds every strip's arrays, so that it is mapped and
    // unmapped (with one flush of the threads' address caches) at once.
    char* m_space = nullptr;
    size_t m_spaceBytes = 0;
    char* m_map = nullptr;              // the mapping m_space lies in
    size_t m_mapBytes = 0;
    size_t m_spaceUsed = 0;             // bytes of it the strips' arrays wrote, at most
    std::vector<size_t> m_layout;       // the offsets it was laid out for
};

// Renders the label map as the blob image's pixel bytes (bottom row first,
// bytes b, g, r; rows of exactly 3 * width bytes).
void RenderBlobMap(const int* map, UINT width, UINT height, int lastClass, BYTE* data);
void RenderBlobMap(const uint16_t* map, UINT width, UINT height, int lastClass, BYTE* data);

}  // namespace imagelib_detail

#endif  // IMAGELIB_IMAGE_BLOB_SCAN_H
