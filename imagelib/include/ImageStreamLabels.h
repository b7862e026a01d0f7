// ImageStreamLabels.h - connected regions of a picture read row by row, in
// memory that grows with its width and its regions, not with its pixels:
// two rows of runs and their sets, 16 bytes and a bit per region (its
// record), and 8 bytes per set that opened apart and joined its region
// later (the table of final labels; an opening that touches the region
// above costs nothing). On several threads (CImage::SetThreadCount) the
// rows of a call are also read ahead into runs, at most 4 Mi pixels of
// rows at a time (16 bytes a run: some 16 MiB for noise, 32 MiB at most),
// kept for the next call.
//
// Contract
// - The labels, region records and label picture are CBlobGroup::AnalizeBW's
//   (Image.h [BLOB]) for the same pixels, threshold and minimum area:
//   8-connected regions of the pixels whose grey value reaches the
//   threshold, a region labelled with the largest label opened inside it,
//   regions under the minimum area 0 in the labels but kept in the records.
// - Rows come from the caller, each of width * bpp / 8 bytes in the pixel
//   storage of Image.h, top row (y = 0) first, the order AnalizeBW scans
//   them: row i of a call at rows + i * stride (stride may be negative, as
//   for the bands of a CImage, whose rows are stored bottom first).
// - Two passes over the same rows: AddRows until height rows are in, then
//   LabelRows over them again from the top. Between the passes the only
//   per-region state kept is the table of final labels and the records.
// - Misuse (rows past the height, LabelRows before the first pass ends, a
//   call before Start) stops the program, as the other preconditions of the
//   library do. One object is used from one thread at a time.
// - The worker pool reads the rows of a call into runs and writes the rows
//   of the second pass; the joins run on the calling thread, in row order.
//   The results are the same at every thread count. Calls of few pixels
//   (under some 256 Ki) stay on the calling thread.
#ifndef IMAGELIB_IMAGE_STREAM_LABELS_H
#define IMAGELIB_IMAGE_STREAM_LABELS_H

#include "Image.h"

#include <cstddef>
#include <memory>

// A region of the first pass: its final label, and its area and centre as
// CBlob holds them (floats: area exact up to 2^24 pixels).
struct CStreamRegion {
    int label;                          // final label (also for an erased region)
    float area;                         // pixels
    float x, y;                         // mean column, mean row (y from the top)
};

class IMAGELIB_API CStreamLabels {
public:
    CStreamLabels();
    ~CStreamLabels();
    CStreamLabels(const CStreamLabels&) = delete;
    CStreamLabels& operator=(const CStreamLabels&) = delete;

    // [PASS1] ops/ImageStreamLabels.cpp
    // A new labelling of width x height pixels of format, AnalizeBW's
    // threshold and iMinArea; drops any earlier one. False (nothing started)
    // for HLS and YUV, which AnalizeBW does not read as grey, and for depths
    // other than 8, 16, 24, 32. A format CImage::Create refuses stops the
    // program, as Create does.
    bool Start(UINT width, UINT height, pixelFormat format, BWValue threshold, int iMinArea);
    // The next count rows of the first pass. Throws std::bad_alloc (on the
    // calling thread, whichever thread ran out) when memory or the int
    // labels run out; the labelling is then to be started again.
    void AddRows(const BYTE* rows, ptrdiff_t stride, UINT count);
    bool FirstPassDone() const;         // all height rows added

    // [TABLE] after the first pass
    int LastLabel() const;              // labels opened; the label picture's scale
    UINT GetNumRegions() const;         // records, the erased regions' included
    // Record n (< GetNumRegions()), in ascending label order as CBlobGroup::Get.
    const CStreamRegion& GetRegion(UINT n) const;
    // Whether record n is in the labels: area at least iMinArea.
    bool IsKept(UINT n) const;

    // [PASS2]
    // The same rows again from the top: labels + i * labelStride receives row
    // i's width final labels (0: background or an erased region), and
    // picture + i * pictureStride its row of the label picture (either may
    // be null; rows that do not overlap, as threads write them at once).
    // False when the rows open more labels than the first pass did
    // (they changed); what was written then is not to be trusted. Throws
    // std::bad_alloc as AddRows does.
    bool LabelRows(const BYTE* rows, ptrdiff_t stride, UINT count, int* labels, ptrdiff_t labelStride,
                   BYTE* picture = nullptr, ptrdiff_t pictureStride = 0);
    // Row of the label picture from a row of final labels: b, g, r all
    // L * 255 / LastLabel() truncated, the bytes of CBlobGroup::GetImage.
    void RenderRow(const int* labels, BYTE* bgr) const;
    UINT RowsLabelled() const;          // rows of the second pass so far

    // Bytes the labeller holds (row buffers, label table, live sets, records),
    // the caller's rows and outputs not included; 0 before Start.
    size_t StateBytes() const;

private:
    struct t_state;
    std::unique_ptr<t_state> m_p;
};

#endif  // IMAGELIB_IMAGE_STREAM_LABELS_H
