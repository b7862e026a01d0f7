// imagetool's streamed path: a row-local operation (CBandPipeline's steps)
// from the input file to the output a band of rows at a time, so that
// neither picture is ever whole in memory. BMP goes through the library's
// band reader and writer; the other formats through their decoders and
// encoders (formats/PictureCodec.h), which work top row first: a BMP output
// then takes its rows by positioned writes, so such an input into a BMP that
// is not a regular file (a pipe) is left to the whole-picture path. So are
// RLE BMP files (no row offsets), BMP files with an alpha mask (read with
// the whole file), inputs that are not regular files, and pictures whose
// refusal the whole path words.
// The bytes written equal the whole-picture path's.
#ifndef TOOLS_IMAGETOOL_STREAMING_H
#define TOOLS_IMAGETOOL_STREAMING_H

#include "ToolFiles.h"
#include "Transparency.h"

#include <ImageStream.h>

#include <string>

class Progress;

struct StreamOutcome {
    enum Status {
        kDone,          // written and committed
        kWhole,         // not streamed, nothing written: why says what prevents it
        kInputFailed,   // why: the input's reason; the output untouched
        kOutputFailed,  // why: the output's reason; the output untouched
    } status = kWhole;
    std::string why;
    std::string warning;    // the alpha dropped, as the whole path words it
    UINT bandRows = 0;      // the rows of each band, when streamed
};

// Runs steps from input to output in format (quality: JPEG), in bands of
// bandRows rows (0: about 8 MiB of them). The rows
// written are counted into *pProgress (may be null) under label. A picture
// with alpha is flattened onto *pBackground when given, else its alpha is
// dropped (the warning in the outcome).
StreamOutcome RunStreamed(const char* input, const char* output, OutputFormat format, int quality,
                          UINT bandRows, const Background* pBackground, CBandPipeline& steps, Progress* pProgress,
                          const std::string& label);

#endif
