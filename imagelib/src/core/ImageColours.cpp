// The value types' operators, CImage::s_formatRGB and the 99 named colours.
// Everything here is constant-initialised, so it is ready before any other
// static initialiser runs.
#include "Image.h"

// 24-bit RGB: packed value r + 256 g + 65536 b, stored as the bytes b, g, r.
const pixelFormat CImage::s_formatRGB = {24, PIXEL_RGB, {{0xFF, 0xFF00, 0xFF0000, 8, 8, 8}}, 0};

namespace {

// Compares before subtracting because the operands are unsigned and a negative difference would
// wrap: for 3 and 5 it returns 5 - 3 = 2, where a - b would give a huge number.
unsigned int AbsDiff(unsigned int a, unsigned int b) {
    return a > b ? a - b : b - a;
}

}  // namespace

// Takes and returns RGBValue by value. The result of an assignment is therefore a copy: a chained
// a = b = c works, but changing the result of (a = b) does not change a. Components are copied as
// they are, without clamping to 255.
RGBValue RGBValue::operator=(RGBValue rgb) {
    r = rgb.r;
    g = rgb.g;
    b = rgb.b;
    return *this;
}

// Compares the full unsigned components, not the bytes an image would store: 256 and 0 count as
// different here although both become the byte 0 in a 24-bit pixel.
bool RGBValue::operator==(RGBValue rgb) const {
    return r == rgb.r && g == rgb.g && b == rgb.b;
}

// Gives one difference per component rather than a single number, so a caller that needs a scalar
// has to combine them. The order of the arguments does not matter, and equal colours give (0, 0,
// 0). Red and orange, (255, 0, 0) and (255, 127, 0), give (0, 127, 0).
RGBValue RGBValue::Distance(RGBValue a, RGBValue b) {
    return RGBValue(AbsDiff(a.r, b.r), AbsDiff(a.g, b.g), AbsDiff(a.b, b.b));
}

// Same contract as the RGB assignment: the result is a copy, and the components are taken over
// without a range check.
HLSValue HLSValue::operator=(HLSValue hls) {
    h = hls.h;
    l = hls.l;
    s = hls.s;
    return *this;
}

// Only the hue wraps round; lightness and saturation are plain differences. Hues 250 and 10 differ
// by 240, but the other way round is 256 - 240 = 16, so the hue distance is 16. For hues of 0 to
// 255 the result is at most 128.
HLSValue HLSValue::Distance(HLSValue a, HLSValue b) {
    // Hue is an angle of 256 steps per turn: take the shorter way round.
    const unsigned int dh = AbsDiff(a.h, b.h);
    // The test dh <= 256 has to come first: with a larger difference, 256 - dh would wrap below
    // zero. A difference of 300, possible only with hues beyond one turn, is returned unchanged.
    // At exactly 128 both ways are equally long and dh is kept.
    const unsigned int hue = dh <= 256 && 256 - dh < dh ? 256 - dh : dh;
    // The constructor takes h, l, s in that order, not h, s, l.
    return HLSValue(hue, AbsDiff(a.l, b.l), AbsDiff(a.s, b.s));
}

// Named colours, in declaration order.
const RGBValue RGBValue::white(255, 255, 255);
// All the named colours keep their components within 0 to 255, so the byte casts of the 24-bit
// path in SetPixelRGB store them without loss.
const RGBValue RGBValue::black(0, 0, 0);
const RGBValue RGBValue::red(255, 0, 0);
const RGBValue RGBValue::green(0, 255, 0);
const RGBValue RGBValue::blue(0, 0, 255);
const RGBValue RGBValue::magenta(255, 0, 255);
const RGBValue RGBValue::cyan(0, 255, 255);
const RGBValue RGBValue::yellow(255, 255, 0);
// In s_formatRGB this packs to 112 + 256 * 219 + 65536 * 146 = 9624432 and is stored as the bytes
// 146, 219, 112.
const RGBValue RGBValue::aquamarine(112, 219, 146);
const RGBValue RGBValue::bakerschocolate(91, 51, 22);
const RGBValue RGBValue::blueviolet(159, 94, 159);
const RGBValue RGBValue::brass(180, 166, 66);
const RGBValue RGBValue::brightgold(217, 217, 24);
const RGBValue RGBValue::brown(166, 41, 41);
const RGBValue RGBValue::bronze(139, 120, 82);
const RGBValue RGBValue::bronzeii(166, 125, 61);
const RGBValue RGBValue::cadetblue(94, 159, 159);
const RGBValue RGBValue::coolcopper(217, 134, 24);
const RGBValue RGBValue::copper(183, 115, 51);
const RGBValue RGBValue::coral(255, 127, 0);
const RGBValue RGBValue::cornflowerblue(66, 66, 111);
const RGBValue RGBValue::darkbrown(91, 64, 51);
const RGBValue RGBValue::darkgreen(46, 78, 46);
const RGBValue RGBValue::darkgreencopper(74, 118, 110);
const RGBValue RGBValue::darkolivegreen(78, 78, 46);
const RGBValue RGBValue::darkorchid(153, 49, 205);
const RGBValue RGBValue::darkpurple(134, 30, 120);
const RGBValue RGBValue::darkslateblue(107, 34, 141);
const RGBValue RGBValue::darkslategrey(46, 78, 78);
const RGBValue RGBValue::darktan(151, 105, 78);
// Aquamarine with green and blue exchanged, so mixing up the component order turns one named
// colour into the other.
const RGBValue RGBValue::darkturquoise(112, 146, 219);
const RGBValue RGBValue::darkwood(132, 93, 66);
const RGBValue RGBValue::dimgrey(83, 83, 83);
const RGBValue RGBValue::dustyrose(132, 98, 98);
const RGBValue RGBValue::feldspar(209, 145, 117);
const RGBValue RGBValue::firebrick(141, 34, 34);
const RGBValue RGBValue::forestgreen(34, 141, 34);
const RGBValue RGBValue::gold(205, 127, 49);
const RGBValue RGBValue::goldenrod(219, 219, 112);
// Equal components make a neutral grey. Its Distance to lightgrey is (23, 23, 23).
const RGBValue RGBValue::grey(191, 191, 191);
const RGBValue RGBValue::greencopper(81, 127, 118);
const RGBValue RGBValue::greenyellow(146, 219, 112);
const RGBValue RGBValue::huntergreen(32, 93, 32);
const RGBValue RGBValue::indianred(77, 46, 46);
const RGBValue RGBValue::khaki(159, 159, 94);
const RGBValue RGBValue::lightblue(191, 217, 217);
const RGBValue RGBValue::lightgrey(168, 168, 168);
const RGBValue RGBValue::lightsteelblue(142, 142, 188);
const RGBValue RGBValue::lightwood(232, 193, 166);
const RGBValue RGBValue::limegreen(49, 205, 49);
const RGBValue RGBValue::mandarianorange(228, 120, 51);
const RGBValue RGBValue::maroon(141, 34, 107);
const RGBValue RGBValue::mediumaquamarine(49, 205, 153);
const RGBValue RGBValue::mediumblue(49, 49, 205);
const RGBValue RGBValue::mediumforestgreen(107, 141, 34);
const RGBValue RGBValue::mediumgoldenrod(233, 233, 174);
const RGBValue RGBValue::mediumorchid(146, 112, 219);
const RGBValue RGBValue::mediumseagreen(66, 111, 66);
const RGBValue RGBValue::mediumslateblue(127, 0, 255);
const RGBValue RGBValue::mediumspringgreen(127, 255, 0);
const RGBValue RGBValue::mediumturquoise(112, 219, 219);
const RGBValue RGBValue::mediumvioletred(219, 112, 146);
const RGBValue RGBValue::mediumwood(166, 127, 99);
const RGBValue RGBValue::midnightblue(46, 46, 78);
const RGBValue RGBValue::navyblue(34, 34, 141);
const RGBValue RGBValue::neonblue(76, 76, 255);
const RGBValue RGBValue::neonpink(255, 110, 198);
const RGBValue RGBValue::newmidnightblue(0, 0, 156);
const RGBValue RGBValue::newtan(234, 198, 158);
const RGBValue RGBValue::oldgold(207, 180, 59);
// Same components as coral: operator== cannot tell the two apart, and a lookup by value finds
// whichever it tests first.
const RGBValue RGBValue::orange(255, 127, 0);
const RGBValue RGBValue::orangered(255, 35, 0);
const RGBValue RGBValue::orchid(219, 112, 219);
const RGBValue RGBValue::palegreen(142, 187, 142);
const RGBValue RGBValue::pink(187, 142, 142);
const RGBValue RGBValue::plum(233, 173, 233);
const RGBValue RGBValue::quartz(217, 217, 242);
const RGBValue RGBValue::richblue(88, 88, 171);
const RGBValue RGBValue::salmon(111, 66, 66);
const RGBValue RGBValue::scarlet(139, 22, 22);
const RGBValue RGBValue::seagreen(34, 141, 104);
const RGBValue RGBValue::semisweetchocolate(107, 66, 37);
const RGBValue RGBValue::sienna(141, 107, 34);
// Not a neutral grey: blue is 249 against 230 and 231, so code that expects three equal components
// must not use it as one.
const RGBValue RGBValue::silver(230, 231, 249);
const RGBValue RGBValue::skyblue(49, 153, 204);
const RGBValue RGBValue::slateblue(0, 127, 255);
const RGBValue RGBValue::spicypink(255, 27, 174);
// Mediumspringgreen with red and blue exchanged; the Distance between them is (127, 0, 127).
const RGBValue RGBValue::springgreen(0, 255, 127);
const RGBValue RGBValue::steelblue(34, 107, 141);
const RGBValue RGBValue::summersky(56, 176, 222);
const RGBValue RGBValue::tan(219, 146, 112);
const RGBValue RGBValue::thistle(216, 190, 216);
const RGBValue RGBValue::turquoise(173, 233, 233);
// Same components as darkbrown, so the two compare equal.
const RGBValue RGBValue::verydarkbrown(91, 64, 51);
const RGBValue RGBValue::verylightgrey(205, 205, 205);
const RGBValue RGBValue::violet(78, 46, 78);
const RGBValue RGBValue::violetred(204, 49, 153);
const RGBValue RGBValue::wheat(216, 216, 190);
const RGBValue RGBValue::yellowgreen(153, 204, 49);
