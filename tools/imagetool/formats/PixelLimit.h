// The decompression-bomb limit of the formats whose pixels can outnumber
// their bytes: CImage::GetMaxDecodedPixels(), 0 meaning no limit.
#ifndef TOOLS_IMAGETOOL_FORMATS_PIXELLIMIT_H
#define TOOLS_IMAGETOOL_FORMATS_PIXELLIMIT_H

#include "Image.h"

#include <cstdint>
#include <string>

// False, with the reason in *pWhy, when width x height is over the limit.
inline bool WithinPixelLimit(uint32_t width, uint32_t height, std::string* pWhy) {
    const unsigned long long limit = CImage::GetMaxDecodedPixels();
    if (limit == 0 || static_cast<unsigned long long>(width) * height <= limit) return true;
    *pWhy = "image too large (" + std::to_string(width) + " x " + std::to_string(height) + "; the limit is " +
            std::to_string(limit) + " pixels, see --max-pixels)";
    return false;
}

#endif
