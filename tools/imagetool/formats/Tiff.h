// The TIFF encoder's switch to BigTIFF, visible to tests.
#ifndef TOOLS_IMAGETOOL_FORMATS_TIFF_H
#define TOOLS_IMAGETOOL_FORMATS_TIFF_H

#include "PictureCodec.h"

#include <cstdint>
#include <memory>

// Pixels of more than this many bytes uncompressed (width * height * 3) go
// to BigTIFF: a classic TIFF's offsets are 32 bits, and 1% is left for
// deflate's worst case, the strips' tables and the directory.
constexpr uint64_t kTiffClassicPixelBytes = 0xFFFFFFFFull / 100 * 99;

// MakeTiffEncoder(sink) with another threshold.
std::unique_ptr<PictureEncoder> MakeTiffEncoder(ByteSink& sink, uint64_t bigTiffAbove);

#endif
