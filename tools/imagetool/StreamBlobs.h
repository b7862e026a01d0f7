// imagetool's blobs without the whole picture or label map, from any input
// InputBands reads by bands (BandFiles.h) into any output format: the file
// read a band at a time through CStreamLabels, the label picture written a
// band at a time, the region table from the first pass. Pictures, tables,
// messages and statuses are those of the whole-image path.
// - Grey: two passes, the labels' records, then the final labels and grey
//   rows. Memory: the labeller's (ImageStreamLabels.h: 16 bytes and a bit a
//   region, 8 bytes a late join) and a band of input rows, of their labels
//   (4 bytes a pixel) and of picture rows.
// - Colours: three passes. Pass two labels the rows with their final labels
//   and collects the pairs of labels within two pixels of each other; the
//   greedy colouring of ColourLabels (Regions.h) then runs over the pairs,
//   and pass three draws the colours. The labeller's second pass cannot
//   start again, so a second labeller takes its first pass from pass two's
//   rows, for pass three. Memory: two labellers while pass two runs; 8
//   bytes a neighbour pair (at most four times that while the list grows
//   between merges); 8 bytes a region for its label and colour index; the
//   runs of three rows; the bands as above.
// Each pass opens the input again: a file that is not the same (its size,
// time or inode) or whose rows label otherwise is "changed while it was
// read", status 2.
#ifndef TOOLS_IMAGETOOL_STREAMBLOBS_H
#define TOOLS_IMAGETOOL_STREAMBLOBS_H

#include "ToolFiles.h"

#include <Image.h>

#include <string>

class Progress;

struct BlobsRun {
    const char* input;
    const char* output;
    OutputFormat format;
    BWValue level;
    int minArea;
    const char* table;      // null: no table
    bool bColour;
    UINT bandRows = 0;      // rows read at a time; 0: about 8 MiB of them
    int quality = 90;       // JPEG
    const Background* pBackground = nullptr;    // alpha flattened onto it, else dropped with a warning
};

// The status StreamBlobs gives when the run needs the whole picture.
const int kStreamDeclined = -1;

// Why run cannot stream ("" when it can, as far as the names and the
// input's header tell): a BMP output that is not a regular file (its rows
// are placed top row first), an input InputBands leaves to the whole path.
std::string WhyNotStreamed(const BlobsRun& run);

// The run, streamed: 0 with "N regions" on stdout (and any alpha warning on
// stderr), 2 (input) or 3 (output) with the message on stderr, or
// kStreamDeclined (nothing written or said, the reason in *pWhyNot) where
// the whole path has to take it. beginStep names each step for a report of
// memory running out.
int StreamBlobs(const BlobsRun& run, Progress& progress, std::string* pWhyNot,
                void (*beginStep)(const std::string& what, int status));

#endif
