// imagetool's alpha step: flattening onto a background, the count of pixels
// whose alpha a drop loses, the warning, and the --background value.
#include "Transparency.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// (a * c + (255 - a) * bg) / 255 rounded, worked out by hand.
TEST(Transparency, FlattenOntoRoundsToTheNearest) {
    // One byte value stands for all three colour channels of the pixel, and bg is spread over the
    // background's components the same way, so a row states one rounding and checks it three
    // times.
    struct Case {
        unsigned char c, a, bg, out;
    } cases[] = {
        {200, 255, 7, 200},   // opaque: the colour
        {200, 0, 7, 7},       // transparent: the background
        {200, 128, 0, 100},   // 25600 / 255 = 100.39
        {100, 128, 255, 177}, // (12800 + 32385) / 255 = 177.20
        {255, 1, 0, 1},       // 255 / 255
        {0, 254, 255, 1},     // 255 / 255
        {1, 128, 0, 1},       // 128 / 255 = 0.502: up
        {0, 128, 2, 1},       // 254 / 255 = 0.996: up
        {3, 170, 0, 2},       // 510 / 255 = 2 exactly
        {255, 127, 0, 127},   // 32385 / 255 = 127
        {10, 77, 250, 178},   // (770 + 44500) / 255 = 177.53: up
    };
    std::vector<unsigned char> rgba;
    for (const Case& k : cases) rgba.insert(rgba.end(), {k.c, k.c, k.c, k.a});
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        // Copies four bytes so that FlattenOnto, called with a count of 1, works on a vector of
        // its own; the comparison below then also shows that the alpha byte becomes 255.
        std::vector<unsigned char> one(rgba.begin() + 4 * i, rgba.begin() + 4 * i + 4);
        const unsigned char b = cases[i].bg;
        FlattenOnto(one.data(), 1, Background{b, b, b});
        EXPECT_EQ(one, (std::vector<unsigned char>{cases[i].out, cases[i].out, cases[i].out, 255})) << "case " << i;
    }
    // Each channel against its own background component.
    std::vector<unsigned char> px = {200, 100, 50, 128};
    FlattenOnto(px.data(), 1, Background{0, 255, 7});
    EXPECT_EQ(px, (std::vector<unsigned char>{100, 177, 29, 255}));   // (6400 + 889) / 255 = 28.58
}

TEST(Transparency, DroppingWarnsOnlyWhenAPixelIsNotOpaque) {
    std::vector<unsigned char> opaque = {1, 2, 3, 255, 4, 5, 6, 255};
    EXPECT_EQ(CountTranslucent(opaque.data(), 2), 0u);
    // A null background asks for the drop. The returned string is the warning, which is empty when
    // no pixel has an alpha below 255.
    EXPECT_EQ(ApplyTransparency(opaque.data(), 2, nullptr), "");
    EXPECT_EQ(opaque, (std::vector<unsigned char>{1, 2, 3, 255, 4, 5, 6, 255}));

    std::vector<unsigned char> mixed = {1, 2, 3, 0, 4, 5, 6, 255, 7, 8, 9, 254};
    const std::vector<unsigned char> before = mixed;
    // The alphas are 0, 255 and 254. A pixel counts as soon as its alpha is below 255, so the
    // nearly opaque last one makes it 2 of 3.
    EXPECT_EQ(CountTranslucent(mixed.data(), 3), 2u);
    EXPECT_EQ(ApplyTransparency(mixed.data(), 3, nullptr),
              "alpha dropped: 2 of 3 pixels are not opaque and keep their colour as stored (--background "
              "R,G,B flattens them onto a colour)");
    EXPECT_EQ(mixed, before);   // colours as decoded

    const Background white{255, 255, 255};
    // The drop above left the alpha bytes in place, so the same vector can be flattened now. The
    // first pixel, with alpha 0, becomes (0 * c + 255 * 255) / 255 = 255 in each channel.
    EXPECT_EQ(ApplyTransparency(mixed.data(), 3, &white), "");
    // The last pixel: (254 * c + 255) / 255, e.g. 2033 / 255 = 7.97 for c = 7.
    EXPECT_EQ(mixed, (std::vector<unsigned char>{255, 255, 255, 255, 4, 5, 6, 255, 8, 9, 10, 255}));
}

TEST(Transparency, ParseBackgroundTakesThreeComponents) {
    struct Case {
        const char* text;
        bool ok;
        Background bg;
    } cases[] = {
        {"0,0,0", true, {0, 0, 0}},      {"255,128,7", true, {255, 128, 7}}, {"007,8,9", true, {7, 8, 9}},
        {"256,0,0", false, {}},          {"1,2", false, {}},                 {"1,2,3,4", false, {}},
        {"1,,3", false, {}},             {"", false, {}},                    {" 1,2,3", false, {}},
        {"1,2,3 ", false, {}},           {"-1,2,3", false, {}},              {"1;2;3", false, {}},
        {"99999999999,0,0", false, {}},
    };
    for (const Case& c : cases) {
        // 42 is a marker that no accepted row contains. Text that is refused must leave it
        // standing, even where the first component was readable, as in "1,2": a parser that stored
        // components as it went would fail here.
        Background bg{42, 42, 42};
        EXPECT_EQ(ParseBackground(c.text, &bg), c.ok) << "'" << c.text << "'";
        if (c.ok) {
            EXPECT_EQ(bg.r, c.bg.r) << c.text;
            EXPECT_EQ(bg.g, c.bg.g) << c.text;
            EXPECT_EQ(bg.b, c.bg.b) << c.text;
        } else {
            EXPECT_EQ(bg.r, 42) << "'" << c.text << "' changed the colour";
        }
    }
}

}  // namespace
