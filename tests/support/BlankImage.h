// A black image to draw on in one ink, and the set of pixels drawn on it.
#ifndef TESTS_SUPPORT_BLANKIMAGE_H
#define TESTS_SUPPORT_BLANKIMAGE_H

#include "TestSupport.h"

#include <Image.h>
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <utility>

namespace draw_test {

using Pixel = std::pair<int, int>;   // (x, y)
using PixelSet = std::set<Pixel>;

inline const RGBValue kInk(200, 100, 50);

// A 24-bit RGB image with every byte 0 (black), built without Clear.
struct BlankImage {
    CImage image;
    BlankImage(UINT w, UINT h) {
        EXPECT_TRUE(image.Create(w, h, CImage::s_formatRGB));
        std::memset(image.GetData(), 0, image.GetDataSize());
    }
    // Every pixel that is no longer black; any pixel in another colour than
    // the ink fails the test.
    PixelSet Drawn() {
        PixelSet s;
        for (int y = 0; y < static_cast<int>(image.GetHeight()); y++)
            for (int x = 0; x < static_cast<int>(image.GetWidth()); x++) {
                RGBValue v = image.GetPixelRGB(x, y);
                if (v == RGBValue::black) continue;
                EXPECT_TRUE(v == kInk) << "(" << x << ", " << y << ") is " << v;
                s.insert({x, y});
            }
        return s;
    }
};

}  // namespace draw_test

#endif
