// What imagetool does with the alpha of a decoded picture, whichever decoder
// produced it: pixels are r, g, b, a bytes (any row order). The library's
// images hold no alpha, so it is either flattened onto a background colour
// or dropped, with a warning.
#ifndef TOOLS_IMAGETOOL_TRANSPARENCY_H
#define TOOLS_IMAGETOOL_TRANSPARENCY_H

#include <cstddef>
#include <string>

struct Background {
    unsigned char r, g, b;
};

// Pixels whose alpha is below 255: what dropping the alpha changes.
size_t CountTranslucent(const unsigned char* rgba, size_t nPixels);

// Each colour c becomes (a * c + (255 - a) * bg) / 255, rounded to the
// nearest (255 is odd: there is no tie); alpha becomes 255.
void FlattenOnto(unsigned char* rgba, size_t nPixels, Background bg);

// The warning for n of nPixels pixels not opaque whose alpha is dropped.
std::string AlphaDroppedWarning(size_t n, size_t nPixels);

// The step ReadPicture takes: with a background, flattens every pixel onto
// it and returns ""; without, leaves the colours as decoded and returns the
// warning for the dropped alpha ("" when every pixel is opaque).
std::string ApplyTransparency(unsigned char* rgba, size_t nPixels, const Background* pBackground);

// "R,G,B" of plain decimal numbers 0..255; false for anything else.
bool ParseBackground(const char* text, Background* pBackground);

#endif
