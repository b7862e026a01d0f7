// Blob analysis: 8-connected regions of an image read as grey.
//
// The scan runs in raster order and opens a provisional label at every
// foreground pixel whose four already-scanned neighbours (NW, N, NE, W) are
// background. Touching regions join in an equivalence forest whose roots are
// the largest label of their set, which is the label the region ends with.
// After the scan the forest is flattened once and the map relabelled through
// a table that also applies the area filter.
#include "Image.h"
#include "ImageInternal.h"

#include <cstdint>
#include <memory>
#include <new>
#include <vector>

// ===========================================================================
// CBlob
// ===========================================================================

CBlob::CBlob() : center{0.0f, 0.0f}, area(0.0f) {}

CBlob::~CBlob() {}

CBlob::CBlob(const CBlob& other) : center(other.center), area(other.area) {}

CBlob& CBlob::operator=(const CBlob& other) {
    center = other.center;
    area = other.area;
    return *this;
}

namespace {

// Pixel count and coordinate sums of the pixels given to one label.
struct RegionSums {
    uint64_t n;
    uint64_t sx;
    uint64_t sy;
};

// Equivalence forest over provisional labels 1..n. parent[i] >= i, and a
// root (parent[i] == i) is the largest label of its set. Each label also
// carries the sums of the pixels given to it.
class LabelForest {
public:
    explicit LabelForest(size_t nReserve) {
        m_parent.reserve(nReserve);
        m_sums.reserve(nReserve);
        m_parent.push_back(0);          // background
        m_sums.push_back(RegionSums{0, 0, 0});
    }

    int NewLabel() {
        const int label = static_cast<int>(m_parent.size());
        m_parent.push_back(label);
        m_sums.push_back(RegionSums{0, 0, 0});
        return label;
    }

    // A horizontal run [x0, x1] of row y, all of it in label's set.
    void AddRun(int label, UINT x0, UINT x1, UINT y) {
        RegionSums& s = m_sums[label];
        const uint64_t len = static_cast<uint64_t>(x1) - x0 + 1;
        s.n += len;
        s.sx += len * (static_cast<uint64_t>(x0) + x1) / 2;
        s.sy += len * y;
    }

    int Count() const { return static_cast<int>(m_parent.size()) - 1; }

    // Joins the sets of a and b; returns the root of the union.
    int Union(int a, int b) {
        int* p = m_parent.data();
        int ra = a;
        while (p[ra] != ra) ra = p[ra];
        int rb = b;
        while (p[rb] != rb) rb = p[rb];
        const int root = ra > rb ? ra : rb;
        Compress(a, root);
        Compress(b, root);
        return root;
    }

    // parent[i] becomes the root of i's set. Parents point upwards, so a
    // descending pass sees every parent already resolved.
    void Flatten() {
        int* p = m_parent.data();
        for (size_t i = m_parent.size(); i-- > 1;) p[i] = p[p[i]];
    }

    std::vector<int>& Parents() { return m_parent; }
    std::vector<RegionSums>& Sums() { return m_sums; }

private:
    void Compress(int i, int root) {
        int* p = m_parent.data();
        while (p[i] != i) {
            const int next = p[i];
            p[i] = root;
            i = next;
        }
        p[i] = root;
    }

    std::vector<int> m_parent;
    std::vector<RegionSums> m_sums;
};

// Labels row y of the map from its foreground flags. prev is row y - 1 (null
// for the first row). Every horizontal run of foreground lies in one region,
// so its count and sums go to one of its labels.
void LabelRow(const uint8_t* fg, const int* prev, int* cur, UINT width, UINT y,
              LabelForest& forest) {
    UINT x = 0;
    while (x < width) {
        if (!fg[x]) {
            ++x;
            continue;
        }
        const UINT x0 = x;
        // First pixel of a run: W is background.
        int label;
        {
            const int q = prev ? prev[x] : 0;
            if (q) {
                label = q;
            } else {
                const int r = (prev && x + 1 < width) ? prev[x + 1] : 0;
                const int p = (prev && x > 0) ? prev[x - 1] : 0;
                if (r) label = p ? forest.Union(p, r) : r;
                else if (p) label = p;
                else label = forest.NewLabel();
            }
            cur[x] = label;
            ++x;
        }
        // Inside the run W is foreground, and N (when foreground) already
        // shares W's set, being W's NE neighbour.
        if (prev) {
            while (x < width && fg[x]) {
                const int q = prev[x];
                if (q) {
                    label = q;
                } else {
                    // NW shares W's set too; only NE can bring a new one.
                    const int r = x + 1 < width ? prev[x + 1] : 0;
                    if (r) label = forest.Union(label, r);
                }
                cur[x] = label;
                ++x;
            }
        } else {
            while (x < width && fg[x]) cur[x++] = label;
        }
        forest.AddRun(label, x0, x - 1, y);
    }
}

// Foreground flags of row y: grey value >= threshold.
class RowReader {
public:
    RowReader(CImage& image, BWValue threshold) : m_image(image), m_threshold(threshold) {
        const UINT width = image.GetWidth();
        const UINT height = image.GetHeight();
        const pixelFormat format = image.GetFormat();
        size_t pixels = 0;
        size_t bytes = 0;
        const bool sized = imagelib_detail::CheckedMul(width, height, &pixels) &&
                           imagelib_detail::CheckedMul(pixels, format.bpp / 8, &bytes);
        if (!image.IsCreated() || !sized || image.GetDataSize() < bytes) return;
        // Byte formats whose grey value the accessors compute from the bytes
        // alone: 24-bit RGB, grey = (b + g + r) / 3; 8-bit grey, the byte.
        const t_method method = CImage::GetMethod(format);
        if (format.pixel == PIXEL_RGB && method == BGR_24_BITS && format.bpp == 24) m_kind = RGB24;
        else if (format.pixel == PIXEL_BW && method == GRAY_8_BITS && format.bpp == 8) m_kind = GRAY8;
    }

    void Read(UINT y, uint8_t* fg) {
        const UINT width = m_image.GetWidth();
        if (m_kind == GENERAL) {
            for (UINT x = 0; x < width; ++x)
                fg[x] = m_image.GetPixelBW(static_cast<int>(x), static_cast<int>(y)) >= m_threshold;
            return;
        }
        const size_t row = static_cast<size_t>(m_image.GetHeight() - 1 - y) * width;
        const BYTE* src = m_image.GetData();
        if (m_kind == GRAY8) {
            src += row;
            const unsigned t = m_threshold > 256 ? 256u : m_threshold;
            for (UINT x = 0; x < width; ++x) fg[x] = src[x] >= t;
        } else {
            src += row * 3;
            // (b + g + r) / 3 >= t exactly when b + g + r >= 3t.
            const unsigned t = m_threshold > 256 ? 768u : m_threshold * 3u;
            for (UINT x = 0; x < width; ++x)
                fg[x] = static_cast<unsigned>(src[3 * x]) + src[3 * x + 1] + src[3 * x + 2] >= t;
        }
    }

private:
    enum Kind { GENERAL, RGB24, GRAY8 };
    CImage& m_image;
    BWValue m_threshold;
    Kind m_kind = GENERAL;
};

}  // namespace

// ===========================================================================
// CBlobGroup
// ===========================================================================

CBlobGroup::CBlobGroup()
    : m_nNumBlobs(0), m_pBlobs(nullptr), m_pClass(nullptr), m_ancho(0), m_alto(0),
      m_bAnalyzed(false), m_iLastClass(0), m_x(0), m_y(0) {}

CBlobGroup::~CBlobGroup() {
    FreeBlobs();
    delete[] m_pClass;
}

void CBlobGroup::FreeBlobs() {
    while (m_pBlobs) {
        t_blob_tag* next = m_pBlobs->pNext;
        delete m_pBlobs;
        m_pBlobs = next;
    }
}

void CBlobGroup::Add(CBlob& blob) {
    t_blob_tag* node = new t_blob_tag;
    node->blob = blob;
    node->pNext = m_pBlobs;
    m_pBlobs = node;
    ++m_nNumBlobs;
}

CBlob& CBlobGroup::Get(UINT n) {
    IMG_REQUIRE(n < m_nNumBlobs);
    // m_nNumBlobs never exceeds the length of the list.
    t_blob_tag* node = m_pBlobs;
    while (n--) node = node->pNext;
    return node->blob;
}

int CBlobGroup::GetNumBlobs() { return static_cast<int>(m_nNumBlobs); }

int CBlobGroup::GetClass(UINT x, UINT y) {
    if (x < m_ancho && y < m_alto) return m_pClass[x + static_cast<size_t>(y) * m_ancho];
    return 0;
}

int CBlobGroup::GetFriendClass(UINT x, UINT y) {
    int best = 0;
    for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
            if (dx == 0 && dy == 0) continue;
            const int c = GetClass(x + dx, y + dy);
            if (c > best) best = c;
        }
    }
    return best;
}

void CBlobGroup::SetClass(UINT x, UINT y) {
    IMG_REQUIRE(x < m_ancho);
    IMG_REQUIRE(y < m_alto);
    int cl = GetFriendClass(x, y);
    if (cl == 0) {
        cl = ++m_iLastClass;
        ++m_nNumBlobs;
    }
    m_pClass[x + static_cast<size_t>(y) * m_ancho] = cl;
    static const int kOrder[8][2] = {{-1, -1}, {0, -1}, {1, -1}, {-1, 0},
                                     {1, 0},   {-1, 1}, {0, 1},  {1, 1}};
    for (const auto& d : kOrder) {
        const int caux = GetClass(x + d[0], y + d[1]);
        if (caux != 0 && caux != cl) ConvertClass(caux, cl);
    }
}

void CBlobGroup::ConvertClass(int fromClass, int toClass) {
    --m_nNumBlobs;
    const size_t rows = m_y < m_alto ? static_cast<size_t>(m_y) + 1 : m_alto;
    int* p = m_pClass;
    int* const end = m_pClass + rows * m_ancho;
    for (; p != end; ++p)
        if (*p == fromClass) *p = toClass;
}

void CBlobGroup::AnalizeBW(CImage& image, BWValue threshold, int iMinArea) {
    m_ancho = image.GetWidth();
    m_alto = image.GetHeight();
    size_t nPixels = 0;
    if (!imagelib_detail::CheckedMul(m_ancho, m_alto, &nPixels) ||
        nPixels > SIZE_MAX / sizeof(int))
        throw std::bad_alloc();
    delete[] m_pClass;
    m_pClass = nullptr;
    m_pClass = new int[nPixels]();
    m_iLastClass = 0;
    m_nNumBlobs = 0;
    m_x = 0;
    m_y = 0;

    // At most one label opens in any 2 x 2 block.
    const size_t nMaxLabels = (static_cast<size_t>(m_ancho) / 2 + 1) * (m_alto / 2 + 1);
    LabelForest forest(nMaxLabels + 1 < (1u << 20) ? nMaxLabels + 1 : (1u << 20));
    std::vector<uint8_t> fg(m_ancho);
    RowReader reader(image, threshold);
    for (m_y = 0; m_y < m_alto; ++m_y) {
        reader.Read(m_y, fg.data());
        int* cur = m_pClass + static_cast<size_t>(m_y) * m_ancho;
        LabelRow(fg.data(), m_y ? cur - m_ancho : nullptr, cur, m_ancho, m_y, forest);
        m_iLastClass = forest.Count();
    }
    m_x = m_alto ? m_ancho : 0;

    // Resolve every label to its region's root and total the regions.
    forest.Flatten();
    std::vector<int>& table = forest.Parents();
    std::vector<RegionSums>& sums = forest.Sums();
    const int nLabels = forest.Count();
    UINT nRegions = 0;
    for (int i = 1; i <= nLabels; ++i) {
        const int root = table[i];
        if (root == i) {
            ++nRegions;
        } else {
            sums[root].n += sums[i].n;
            sums[root].sx += sums[i].sx;
            sums[root].sy += sums[i].sy;
        }
    }

    // Records, smallest label at the front.
    FreeBlobs();
    m_nNumBlobs = 0;
    for (int i = nLabels; i >= 1; --i) {
        if (table[i] != i) continue;
        const RegionSums& s = sums[i];
        CBlob blob;
        blob.area = static_cast<float>(s.n);
        blob.center.x = static_cast<float>(static_cast<double>(s.sx) / static_cast<double>(s.n));
        blob.center.y = static_cast<float>(static_cast<double>(s.sy) / static_cast<double>(s.n));
        Add(blob);
    }

    // Final labels; regions under the minimum area become background.
    for (int i = 1; i <= nLabels; ++i) {
        const int root = table[i];
        if (static_cast<int64_t>(sums[root].n) < iMinArea) table[i] = 0;
    }
    // The background counts as a region of its own pixels, but it is 0 anyway.
    const int* t = table.data();
    for (size_t i = 0; i < nPixels; ++i) m_pClass[i] = t[m_pClass[i]];

    m_nNumBlobs = nRegions;
    m_bAnalyzed = true;
}

CImage* CBlobGroup::GetImage() {
    IMG_REQUIRE(m_bAnalyzed);
    std::unique_ptr<CImage> image(new CImage);
    image->Create(m_ancho, m_alto, CImage::s_formatRGB);

    // Grey of every label, (L / last) * 255 truncated.
    const size_t nLabels = static_cast<size_t>(m_iLastClass) + 1;
    std::vector<BYTE> grey(nLabels, 0);
    if (m_iLastClass > 0)
        for (size_t l = 1; l < nLabels; ++l)
            grey[l] = static_cast<BYTE>(static_cast<double>(l) / m_iLastClass * 255.0);

    size_t nPixels = static_cast<size_t>(m_ancho) * m_alto;
    if (image->IsCreated() && image->GetDataSize() >= nPixels * 3) {
        // Rows bottom row first, bytes b, g, r.
        BYTE* data = image->GetData();
        for (UINT y = 0; y < m_alto; ++y) {
            BYTE* dst = data + static_cast<size_t>(m_alto - 1 - y) * m_ancho * 3;
            const int* src = m_pClass + static_cast<size_t>(y) * m_ancho;
            for (UINT x = 0; x < m_ancho; ++x) {
                const BYTE g = grey[src[x]];
                dst[3 * x] = g;
                dst[3 * x + 1] = g;
                dst[3 * x + 2] = g;
            }
        }
    } else {
        for (UINT x = 0; x < m_ancho; ++x)
            for (UINT y = 0; y < m_alto; ++y) {
                const BWValue g = grey[GetClass(x, y)];
                image->SetPixelRGB(static_cast<int>(x), static_cast<int>(y), RGBValue(g, g, g));
            }
    }
    return image.release();
}
