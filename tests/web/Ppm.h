// Frames written as binary PPM (P6, 8 bits, top row first), one after
// another in one file when a state has several (the browser test reads
// them back in order).
#ifndef TESTS_WEB_PPM_H
#define TESTS_WEB_PPM_H

#include <cstdio>
#include <vector>

// Appends one frame; pixels are RGB rows bottom row first, as glReadPixels
// gives them. False when the file cannot be written.
inline bool AppendPpm(std::FILE* f, int w, int h, const std::vector<unsigned char>& pixels)
{
    if (std::fprintf(f, "P6\n%d %d\n255\n", w, h) < 0)
        return false;
    const size_t nRow = static_cast<size_t>(w) * 3;
    for (int y = h - 1; y >= 0; --y)
        if (std::fwrite(&pixels[static_cast<size_t>(y) * nRow], 1, nRow, f) != nRow)
            return false;
    return true;
}

#endif  // TESTS_WEB_PPM_H
