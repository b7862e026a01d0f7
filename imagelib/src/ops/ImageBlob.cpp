// Blob analysis: 8-connected regions of an image read as grey, their
// records and their rendering. The labelling itself is ImageBlobScan's.
#include "Image.h"
#include "ops/ImageBlobScan.h"
#include "platform/ImageInternal.h"
#include "platform/ImagePool.h"
#include "platform/ImageTuning.h"

#include <algorithm>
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

using imagelib_detail::BlobArray;
using imagelib_detail::BlobLabeller;
using imagelib_detail::BlobSums;

// Records are held in blocks of this many.
const size_t kRecordBlock = 4096;

// The records in the order they were added: record i is element
// i % kRecordBlock of block i / kRecordBlock, and Get(n) is record
// count - 1 - n. An analysis's records stay compact (area and centre, half
// a CBlob) until a Get reaches their block, which is then made into CBlob
// objects in their place; Add's records are made at once.
struct CBlobGroup::t_records {
    struct Compact {
        float x, y, area;
    };
    struct Block {
        std::unique_ptr<Compact[]> compact;     // until made
        std::unique_ptr<CBlob[]> blobs;         // once made
    };
    std::vector<Block> blocks;
    size_t count = 0;                   // records held

    CBlob& At(size_t i) {
        Block& b = blocks[i / kRecordBlock];
        if (!b.blobs) Make(i / kRecordBlock);
        return b.blobs[i % kRecordBlock];
    }
    // The block's records as CBlob objects.
    void Make(size_t k) {
        Block& b = blocks[k];
        std::unique_ptr<CBlob[]> blobs(new CBlob[kRecordBlock]);
        const size_t n = std::min(kRecordBlock, count - k * kRecordBlock);
        for (size_t j = 0; j < n; ++j) {
            const Compact& c = b.compact[j];
            blobs[j].center.x = c.x;
            blobs[j].center.y = c.y;
            blobs[j].area = c.area;
        }
        b.blobs = std::move(blobs);
        b.compact.reset();
    }
    // Compact blocks for an analysis's n records (the list is empty).
    void Room(size_t n) {
        const size_t nBlocks = (n + kRecordBlock - 1) / kRecordBlock;
        blocks.reserve(nBlocks);
        while (blocks.size() < nBlocks) {
            blocks.emplace_back();
            blocks.back().compact.reset(new Compact[kRecordBlock]);
        }
    }
    void Add(const CBlob& blob) {
        if (count % kRecordBlock == 0) {
            blocks.emplace_back();
            blocks.back().blobs.reset(new CBlob[kRecordBlock]);
        } else if (!blocks.back().blobs) {
            Make(blocks.size() - 1);
        }
        blocks.back().blobs[count % kRecordBlock] = blob;
        ++count;
    }
    void Clear() {
        blocks.clear();
        blocks.shrink_to_fit();
        count = 0;
    }
    // A region's record, made by the labelling (several threads at once,
    // each record once).
    static void MakeRegion(void* ctx, size_t i, const BlobSums& s) {
        Compact& c = static_cast<t_records*>(ctx)->blocks[i / kRecordBlock].compact[i % kRecordBlock];
        c.area = static_cast<float>(s.n);
        c.x = static_cast<float>(static_cast<double>(s.sx) / static_cast<double>(s.n));
        c.y = static_cast<float>(static_cast<double>(s.sy) / static_cast<double>(s.n));
    }
};

// The label map's memory (one of its two widths) and the labelling
// buffers, kept between analyses.
struct CBlobGroup::t_workspace {
    BlobArray<int> map;
    BlobArray<uint16_t> map16;
    BlobLabeller labeller;
};

namespace {


size_t StripCount(UINT height) {
    const unsigned n = imagelib_detail::PoolThreadCount();
    const size_t threads = n > 1 ? n * imagelib_detail::kStripsPerThread : 1;
    const size_t most = (static_cast<size_t>(height) + imagelib_detail::kMinStripRows - 1) / imagelib_detail::kMinStripRows;
    return std::max<size_t>(1, std::min(threads, most));
}

}  // namespace

// ===========================================================================
// CBlobGroup
// ===========================================================================

CBlobGroup::CBlobGroup()
    : m_nNumBlobs(0), m_pClass(nullptr), m_pClass16(nullptr), m_ancho(0), m_alto(0),
      m_bAnalyzed(false), m_iLastClass(0), m_x(0), m_y(0), m_pRecords(new t_records), m_pWork(nullptr) {}

CBlobGroup::~CBlobGroup() {
    FreeBlobs();
    delete m_pRecords;
    delete m_pWork;
}

void CBlobGroup::FreeBlobs() { m_pRecords->Clear(); }

size_t CBlobGroup::RecordCount() const { return m_pRecords->count; }

void CBlobGroup::Add(CBlob& blob) {
    m_pRecords->Add(blob);
    ++m_nNumBlobs;
}

CBlob& CBlobGroup::Get(UINT n) {
    IMG_REQUIRE(n < m_nNumBlobs);
    // m_nNumBlobs never exceeds the length of the list; record n from the
    // head is the one added count - 1 - n.
    return m_pRecords->At(m_pRecords->count - 1 - n);
}

int CBlobGroup::GetNumBlobs() { return static_cast<int>(m_nNumBlobs); }

int CBlobGroup::GetClass(UINT x, UINT y) {
    if (x >= m_ancho || y >= m_alto) return 0;
    const size_t i = x + static_cast<size_t>(y) * m_ancho;
    return m_pClass16 ? m_pClass16[i] : m_pClass[i];
}

void CBlobGroup::WidenMap() {
    const size_t n = static_cast<size_t>(m_ancho) * m_alto;
    t_workspace& w = *m_pWork;
    w.map.Reserve(n);
    std::copy(m_pClass16, m_pClass16 + n, w.map.Data());
    m_pClass = w.map.Data();
    m_pClass16 = nullptr;
    w.map16.Free();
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
        if (m_pClass16 && m_iLastClass == 0xFFFF) WidenMap();
        cl = ++m_iLastClass;
        ++m_nNumBlobs;
    }
    const size_t i = x + static_cast<size_t>(y) * m_ancho;
    if (m_pClass16) m_pClass16[i] = static_cast<uint16_t>(cl);
    else m_pClass[i] = cl;
    static const int kOrder[8][2] = {{-1, -1}, {0, -1}, {1, -1}, {-1, 0},
                                     {1, 0},   {-1, 1}, {0, 1},  {1, 1}};
    for (const auto& d : kOrder) {
        const int caux = GetClass(x + d[0], y + d[1]);
        if (caux != 0 && caux != cl) ConvertClass(caux, cl);
    }
}

void CBlobGroup::ConvertClass(int fromClass, int toClass) {
    --m_nNumBlobs;
    const size_t n = (m_y < m_alto ? static_cast<size_t>(m_y) + 1 : m_alto) * m_ancho;
    if (m_pClass16)
        std::replace(m_pClass16, m_pClass16 + n, static_cast<uint16_t>(fromClass), static_cast<uint16_t>(toClass));
    else std::replace(m_pClass, m_pClass + n, fromClass, toClass);
}

void CBlobGroup::AnalizeBW(CImage& image, BWValue threshold, int iMinArea) {
    const UINT ancho = image.GetWidth();
    const UINT alto = image.GetHeight();
    size_t nPixels = 0;
    if (!imagelib_detail::CheckedMul(ancho, alto, &nPixels) || nPixels > SIZE_MAX / sizeof(int))
        throw std::bad_alloc();
    if (!m_pWork) m_pWork = new t_workspace;
    t_workspace& w = *m_pWork;
    m_iLastClass = 0;
    m_nNumBlobs = 0;
    m_x = 0;
    m_y = 0;
    FreeBlobs();

    // No pixels: no map, nothing to read.
    m_pClass = nullptr;
    m_pClass16 = nullptr;
    m_ancho = m_alto = 0;               // consistent while there is no map
    if (nPixels == 0) {
        w.map.Free();
        w.map16.Free();
        m_ancho = ancho;
        m_alto = alto;
        m_y = alto;
        m_bAnalyzed = true;
        return;
    }

    try {
        // Unreadable formats fail at the first pixel, before any label.
        image.GetPixelBW(0, 0);
        BlobLabeller& lab = w.labeller;
        lab.Scan(image, threshold, StripCount(alto));
        m_iLastClass = lab.LastLabel();
        // Records, smallest label at the front: the largest is added first.
        t_records& r = *m_pRecords;
        const size_t nRegions = lab.Regions();
        r.Room(nRegions);
        lab.VisitRegions(iMinArea, &t_records::MakeRegion, &r);
        r.count = nRegions;
        // The map, of the narrower width the labels fit: an old one of room
        // enough is reused as it stands, as it is written in full.
        if (m_iLastClass <= 0xFFFF) {
            w.map.Free();
            const bool fresh = w.map16.Reserve(nPixels);
            lab.WriteMap(w.map16.Data(), fresh);
            m_pClass16 = w.map16.Data();
        } else {
            w.map16.Free();
            const bool fresh = w.map.Reserve(nPixels);
            lab.WriteMap(w.map.Data(), fresh);
            m_pClass = w.map.Data();
        }
        m_ancho = ancho;
        m_alto = alto;
        m_nNumBlobs = lab.Regions();
        // Many labels: hand their buffers back rather than keep them.
        if (static_cast<size_t>(m_iLastClass) > imagelib_detail::kBlobTrimLabels) lab.Trim();
    } catch (...) {
        // A map of no label; the records go too, so that the list and the
        // count (0) agree. Without room for the map, no map.
        m_pClass = nullptr;
        m_pClass16 = nullptr;
        m_iLastClass = 0;
        m_nNumBlobs = 0;
        FreeBlobs();
        try {
            w.map.Free();
            if (!w.map16.Reserve(nPixels)) std::fill(w.map16.Data(), w.map16.Data() + nPixels, 0);
            m_pClass16 = w.map16.Data();
            m_ancho = ancho;
            m_alto = alto;
        } catch (...) {
        }
        throw;
    }
    m_x = ancho;
    m_y = alto;
    m_bAnalyzed = true;
}

CImage* CBlobGroup::GetImage() {
    IMG_REQUIRE(m_bAnalyzed);
    std::unique_ptr<CImage> image(new CImage);
    image->Create(m_ancho, m_alto, CImage::s_formatRGB);
    const size_t nPixels = static_cast<size_t>(m_ancho) * m_alto;
    if (nPixels == 0) return image.release();
    if (image->IsCreated() && image->GetDataSize() >= nPixels * 3) {
        if (m_pClass16) imagelib_detail::RenderBlobMap(m_pClass16, m_ancho, m_alto, m_iLastClass, image->GetData());
        else imagelib_detail::RenderBlobMap(m_pClass, m_ancho, m_alto, m_iLastClass, image->GetData());
    } else {
        for (UINT x = 0; x < m_ancho; ++x)
            for (UINT y = 0; y < m_alto; ++y) {
                const int l = GetClass(x, y);
                const BWValue g =
                    m_iLastClass > 0 ? static_cast<BWValue>(static_cast<double>(l) / m_iLastClass * 255.0) : 0;
                image->SetPixelRGB(static_cast<int>(x), static_cast<int>(y), RGBValue(g, g, g));
            }
    }
    return image.release();
}

int CBlobGroup::GetLabel(UINT x, UINT y) {
    IMG_REQUIRE(m_bAnalyzed);
    return GetClass(x, y);
}
