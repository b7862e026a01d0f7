// imagetool's blobs on a BMP picture without its whole label map: the file
// read twice a band at a time through CStreamLabels, the grey label picture
// written a band at a time, the region table from the first pass. Pictures,
// tables, messages and statuses are those of the whole-image path.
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
};

// The status StreamBlobs gives when the run needs the whole picture.
const int kStreamDeclined = -1;

// Why run cannot stream ("" when it can, as far as the names and the
// input's header tell): colours, an output other than a BMP one on a
// regular file, an input other than an uncompressed BMP without alpha.
std::string WhyNotStreamed(const BlobsRun& run);

// The run, streamed: 0 with "N regions" on stdout, 2 (input) or 3 (output)
// with the message on stderr, or kStreamDeclined (nothing written or said,
// the reason in *pWhyNot) where the whole path has to take it. beginStep
// names each step for a report of memory running out.
int StreamBlobs(const BlobsRun& run, Progress& progress, std::string* pWhyNot,
                void (*beginStep)(const std::string& what, int status));

#endif
