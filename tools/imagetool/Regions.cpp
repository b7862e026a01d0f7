/*
 * Turns a labelled blob group into a region table and into label images. KeptRegions pairs the
 * blob records with the labels still in the map, and RegionTable writes those pairs as CSV.
 * GreyLabels and ColourLabels draw the map itself; the second picks colour indices so that nearby
 * regions differ, then takes their RGB values from RegionColours. Label 0 is the background
 * throughout.
 */
#include "Regions.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>

namespace {

// The labels of the map, ascending.
std::vector<int> LabelsInMap(CBlobGroup& group, UINT width, UINT height) {
    // The set keeps each label once and in ascending order, which KeptRegions relies on for its
    // pairing.
    std::set<int> labels;
    for (UINT y = 0; y < height; ++y)
        for (UINT x = 0; x < width; ++x) {
            const int l = group.GetLabel(x, y);
            if (l != 0) labels.insert(l);
        }
    return std::vector<int>(labels.begin(), labels.end());
}

}  // namespace

// Colours are made on demand and kept, so an index gives the same colour on later calls.
RGBValue RegionColours::operator[](size_t k) {
    // A fixed set of clearly different colours first, then the values
    // n * 0x9E3779 mod 2^24 for n = 1, 2, ... (an odd multiplier permutes the
    // 24-bit values, and only 0 gives black), less those of the set.
    static const RGBValue kFirst[kFirstCount] = {
        RGBValue(230, 25, 75),  RGBValue(60, 180, 75),   RGBValue(255, 225, 25), RGBValue(0, 130, 200),
        RGBValue(245, 130, 48), RGBValue(145, 30, 180),  RGBValue(70, 240, 240), RGBValue(240, 50, 230),
        RGBValue(210, 245, 60), RGBValue(250, 190, 212), RGBValue(0, 128, 128),  RGBValue(220, 190, 255),
        RGBValue(170, 110, 40), RGBValue(255, 250, 200), RGBValue(128, 0, 0),    RGBValue(170, 255, 195),
        RGBValue(128, 128, 0),  RGBValue(255, 215, 180), RGBValue(0, 0, 128),    RGBValue(255, 255, 255)};
    if (m_colours.empty()) m_colours.assign(kFirst, kFirst + kFirstCount);
    while (m_colours.size() <= k) {
        // n = 1 gives 0x9E3779, the colour (158, 55, 121). A value that is skipped uses up an n
        // but no index.
        const uint32_t v = (m_n++ * 0x9E3779u) & 0xFFFFFFu;
        const RGBValue c(v >> 16, (v >> 8) & 0xFF, v & 0xFF);
        if (v != 0 && std::find(kFirst, kFirst + kFirstCount, c) == kFirst + kFirstCount) m_colours.push_back(c);
    }
    return m_colours[k];
}

std::vector<Region> KeptRegions(CBlobGroup& group, UINT width, UINT height, int minArea) {
    // The records run in label order; the regions that the minimum area
    // erased keep theirs, the others are in the map, also in label order.
    const std::vector<int> labels = LabelsInMap(group, width, height);
    std::vector<Region> regions;
    size_t next = 0;
    for (int i = 0; i < group.GetNumBlobs(); ++i) {
        const CBlob& blob = group.Get(static_cast<UINT>(i));
        // An erased record takes no label, so next moves only for kept ones: areas 50, 3, 20 with
        // minArea 10 and map labels 1, 3 give label 1 with area 50 and label 3 with area 20. The
        // second test keeps next within the labels.
        if (blob.area < static_cast<float>(minArea) || next >= labels.size()) continue;
        regions.push_back(Region{labels[next++], blob.area, blob.center.x, blob.center.y});
    }
    return regions;
}

std::string RegionTable(const std::vector<Region>& regions) {
    std::string text = "label,area,x,y\n";
    char line[128];
    for (const Region& r : regions) {
        // Nine significant digits are enough to read a float back exactly.
        std::snprintf(line, sizeof line, "%d,%.9g,%.9g,%.9g\n", r.label, r.area, r.x, r.y);
        text += line;
    }
    return text;
}

std::unique_ptr<CImage> GreyLabels(CBlobGroup& group, UINT width, UINT height) {
    std::unique_ptr<CImage> image(group.GetImage());
    // A region whose grey value is black would look like background, so its pixels are raised to
    // the darkest grey above it.
    for (UINT y = 0; y < height; ++y)
        for (UINT x = 0; x < width; ++x)
            if (group.GetLabel(x, y) != 0 && image->GetPixelRGB(x, y) == RGBValue::black)
                image->SetPixelRGB(x, y, RGBValue(1, 1, 1));
    return image;
}

std::unique_ptr<CImage> ColourLabels(CBlobGroup& group, UINT width, UINT height) {
    // Neighbours: labels within two pixels (8-connected regions never touch).
    std::map<int, std::set<int>> neighbours;
    for (UINT y = 0; y < height; ++y)
        for (UINT x = 0; x < width; ++x) {
            const int a = group.GetLabel(x, y);
            if (a == 0) continue;
            // Makes an entry even for a region without neighbours; without it the region would get
            // no colour, and rgbOf.at below would throw.
            neighbours[a];
            for (int dy = 0; dy <= 2; ++dy)
                for (int dx = -2; dx <= 2; ++dx) {
                    // Leaves 12 of the 24 offsets around the pixel, those to its right and below.
                    // The other half is met from the other pixel of the pair, which is why both
                    // directions are inserted.
                    if (dy == 0 && dx <= 0) continue;       // each pair of pixels once
                    const long nx = long(x) + dx, ny = long(y) + dy;
                    // ny needs no test against 0, as dy is never negative.
                    if (nx < 0 || nx >= long(width) || ny >= long(height)) continue;
                    const int b = group.GetLabel(static_cast<UINT>(nx), static_cast<UINT>(ny));
                    if (b != 0 && b != a) {
                        neighbours[a].insert(b);
                        neighbours[b].insert(a);
                    }
                }
        }
    // Greedy colouring in label order: the first colour no coloured neighbour has.
    std::map<int, size_t> colourOf;
    // If 1 touches on 2, and 2 on 3, but not 1 on 3, the indices are 0, 1, 0. Neighbours later in
    // the order have no colour yet and avoid this one in their turn.
    for (const auto& entry : neighbours) {
        std::set<size_t> taken;
        for (int b : entry.second) {
            auto it = colourOf.find(b);
            if (it != colourOf.end()) taken.insert(it->second);
        }
        size_t k = 0;
        while (taken.count(k)) ++k;
        colourOf[entry.first] = k;
    }
    RegionColours colours;
    std::map<int, RGBValue> rgbOf;
    for (const auto& entry : colourOf) rgbOf.emplace(entry.first, colours[entry.second]);

    std::unique_ptr<CImage> image(new CImage);
    // The caller gets null when the image cannot be created.
    if (!image->Create(width, height, CImage::s_formatRGB)) return nullptr;
    image->Clear(RGBValue::black);
    for (UINT y = 0; y < height; ++y)
        for (UINT x = 0; x < width; ++x) {
            const int l = group.GetLabel(x, y);
            if (l != 0) image->SetPixelRGB(static_cast<int>(x), static_cast<int>(y), rgbOf.at(l));
        }
    return image;
}
