// Reference blob labelling for the differential tests: the labelling done
// pixel by pixel, each merge relabelling the filled rows of the map. Slow
// (a merge costs a rescan of the rows scanned so far), so small images only.
#ifndef TESTS_IMAGELIB_BLOBORACLE_H
#define TESTS_IMAGELIB_BLOBORACLE_H

#include <Image.h>

#include <vector>

struct BlobOracle {
    std::vector<int> cls;               // label of (x, y) at x + y * ancho
    std::vector<int> unfiltered;        // cls before the area filter
    UINT ancho = 0;
    UINT alto = 0;
    int lastClass = 0;
    UINT numBlobs = 0;
    UINT curX = 0;
    UINT curY = 0;

    int GetClass(UINT x, UINT y) const {
        if (x < ancho && y < alto) return cls[x + y * ancho];
        return 0;
    }

    int GetFriendClass(UINT x, UINT y) const {
        int c = 0;
        const int n[8] = {GetClass(x - 1, y - 1), GetClass(x, y - 1), GetClass(x + 1, y - 1),
                          GetClass(x - 1, y),     GetClass(x + 1, y), GetClass(x - 1, y + 1),
                          GetClass(x, y + 1),     GetClass(x + 1, y + 1)};
        for (int v : n)
            if (v > c) c = v;
        return c;
    }

    void ConvertClass(int fromClass, int toClass) {
        numBlobs--;
        for (UINT y = 0; y <= curY; ++y)
            for (UINT x = 0; x < ancho; ++x)
                if (cls[x + y * ancho] == fromClass) cls[x + y * ancho] = toClass;
    }

    void SetClass(UINT x, UINT y) {
        int cl = GetFriendClass(x, y);
        if (cl == 0) {
            lastClass++;
            cl = lastClass;
            numBlobs++;
        }
        cls[x + y * ancho] = cl;
        const UINT nx[8] = {x - 1, x, x + 1, x - 1, x + 1, x - 1, x, x + 1};
        const UINT ny[8] = {y - 1, y - 1, y - 1, y, y, y + 1, y + 1, y + 1};
        for (int i = 0; i < 8; ++i) {
            const int caux = GetClass(nx[i], ny[i]);
            if (caux != 0 && caux != cl) ConvertClass(caux, cl);
        }
    }

    void AnalizeBW(CImage& image, BWValue threshold, int iMinArea) {
        ancho = image.GetWidth();
        alto = image.GetHeight();
        cls.assign(static_cast<size_t>(ancho) * alto, 0);
        lastClass = 0;
        numBlobs = 0;
        for (curY = 0; curY < alto; curY++)
            for (curX = 0; curX < ancho; curX++)
                if (image.GetPixelBW(static_cast<int>(curX), static_cast<int>(curY)) >= threshold)
                    SetClass(curX, curY);
        unfiltered = cls;
        std::vector<int> count(static_cast<size_t>(lastClass) + 1, 0);
        for (int c : cls) count[c]++;
        for (int& c : cls)
            if (count[c] < iMinArea) c = 0;
    }

    // The rendering as a new 24-bit RGB image; the caller deletes it.
    CImage* GetImage() const {
        CImage* image = new CImage;
        image->Create(ancho, alto, CImage::s_formatRGB);
        for (UINT x = 0; x < ancho; x++)
            for (UINT y = 0; y < alto; y++) {
                const int l = GetClass(x, y);
                BWValue g = 0;
                if (lastClass != 0)
                    g = static_cast<BWValue>(static_cast<double>(l) / lastClass * 255.0);
                image->SetPixelRGB(static_cast<int>(x), static_cast<int>(y), RGBValue(g, g, g));
            }
        return image;
    }
};

#endif
