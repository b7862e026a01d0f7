// imagetool's view of a blob analysis: the regions that the minimum area
// keeps, each with its label, area and centre, and the two pictures of the
// label map (grey levels, or colours that tell neighbours apart).
#ifndef TOOLS_IMAGETOOL_REGIONS_H
#define TOOLS_IMAGETOOL_REGIONS_H

#include <Image.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct Region {
    int label;          // the label in the map
    float area;         // pixels
    float x, y;         // centre, image coordinates (y down)
};

// The kept regions (area >= minArea) of an analysed group, in label order.
std::vector<Region> KeptRegions(CBlobGroup& group, UINT width, UINT height, int minArea);

// "label,area,x,y" and one line per region.
std::string RegionTable(const std::vector<Region>& regions);

// The label map as grey levels (GetImage's picture, where a region that it
// would draw as black, like the background, is drawn as grey 1 instead).
std::unique_ptr<CImage> GreyLabels(CBlobGroup& group, UINT width, UINT height);

// ColourLabels's colours by number, none black: a fixed set of clearly
// different colours, then as many more as asked for.
class RegionColours {
public:
    RGBValue operator[](size_t k);

private:
    static const size_t kFirstCount = 20;
    std::vector<RGBValue> m_colours;
    uint32_t m_n = 1;
};

// The label map in colours: background black, every region in one colour,
// different from black and from the colour of every region that comes
// within two pixels of it: in label order, the first colour that none of
// its neighbours with smaller labels has.
std::unique_ptr<CImage> ColourLabels(CBlobGroup& group, UINT width, UINT height);

#endif
