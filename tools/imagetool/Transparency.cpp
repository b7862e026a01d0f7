/*
 * Counts or blends away the alpha of r, g, b, a pixels in place, and reads the background colour
 * from text. ApplyTransparency chooses between the two for a whole picture; DecodeInto calls the
 * same helpers band by band. No state is kept between calls.
 */
#include "Transparency.h"

size_t CountTranslucent(const unsigned char* rgba, size_t nPixels) {
    size_t n = 0;
    for (size_t i = 0; i < nPixels; ++i) n += rgba[4 * i + 3] != 255;
    return n;
}

void FlattenOnto(unsigned char* rgba, size_t nPixels, Background bg) {
    const unsigned back[3] = {bg.r, bg.g, bg.b};
    for (size_t i = 0; i < nPixels; ++i) {
        unsigned char* p = rgba + 4 * i;
        const unsigned a = p[3];
        // Adding 127 before the division rounds to nearest: a = 128, colour 200 on 0 gives (25600
        // + 127) / 255 = 100.
        for (int c = 0; c < 3; ++c) p[c] = static_cast<unsigned char>((a * p[c] + (255 - a) * back[c] + 127) / 255);
        p[3] = 255;
    }
}

std::string ApplyTransparency(unsigned char* rgba, size_t nPixels, const Background* pBackground) {
    if (pBackground) {
        FlattenOnto(rgba, nPixels, *pBackground);
        return "";
    }
    const size_t n = CountTranslucent(rgba, nPixels);
    return n == 0 ? "" : AlphaDroppedWarning(n, nPixels);
}

std::string AlphaDroppedWarning(size_t n, size_t nPixels) {
    return "alpha dropped: " + std::to_string(n) + " of " + std::to_string(nPixels) +
           " pixels are not opaque and keep their colour as stored (--background R,G,B flattens them "
           "onto a colour)";
}

bool ParseBackground(const char* text, Background* pBackground) {
    unsigned value[3] = {0, 0, 0};
    const char* p = text;
    for (int c = 0; c < 3; ++c) {
        if (*p < '0' || *p > '9') return false;
        unsigned v = 0;
        for (; *p >= '0' && *p <= '9'; ++p) {
            v = v * 10 + static_cast<unsigned>(*p - '0');
            // Checked after each digit, so v never exceeds 2559 and a long run of digits cannot
            // overflow.
            if (v > 255) return false;
        }
        value[c] = v;
        if (c < 2 && *p++ != ',') return false;
    }
    // Text after the third number is refused; *pBackground is written only on success.
    if (*p != '\0') return false;
    *pBackground = Background{static_cast<unsigned char>(value[0]), static_cast<unsigned char>(value[1]),
                              static_cast<unsigned char>(value[2])};
    return true;
}
