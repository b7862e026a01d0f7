// imagetool's streamed blobs (StreamBlobs.h). In order: the passes over the
// input's bands (ReadPass), the region records and table, the neighbour
// pairs and their colouring (NeighbourPairs, GreedyColours), the output's
// writer, then the two runs (grey, colours) and StreamBlobs.
#include "StreamBlobs.h"

#include "BandFiles.h"
#include "Progress.h"
#include "Regions.h"

#include <ImageFile.h>
#include <ImageStream.h>
#include <ImageStreamLabels.h>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

namespace {

const int kInputStatus = 2;
const int kOutputStatus = 3;
const char kChanged[] = "changed while it was read";

// Why a run stopped: its status, the file, the reason.
struct Failure {
    int status = 0;
    std::string name, why;
};

int Report(Progress& progress, const Failure& f) {
    progress.End();
    if (f.status == kInputStatus)
        std::fprintf(stderr, "imagetool: '%s': %s\n", f.name.c_str(), f.why.c_str());
    else
        std::fprintf(stderr, "imagetool: cannot write '%s': %s\n", f.name.c_str(), f.why.c_str());
    return f.status;
}

// Storage rows of a band: about 8 MiB of input pixels.
UINT BandRows(UINT width, UINT height) {
    const size_t rows = (size_t(8) << 20) / (size_t(width) * 3);
    return static_cast<UINT>(std::max<size_t>(1, std::min<size_t>(rows, height)));
}

// The output's refusal of bands placed top row first: a BMP file that is
// not a regular one.
std::string OutputRefusal(const BlobsRun& run) {
    if (run.format != OutputFormat::kBmp) return "";
    struct stat st;
    if (::stat(run.output, &st) == 0 ? !S_ISREG(st.st_mode) : errno != ENOENT)
        return "the output is not a regular file";
    return "";
}

// One pass over the input's bands, top band first: f(top row, stride, rows)
// for each, the rows counted into the progress. False with *pFailure set by
// a failed read, or by f.
template <class F>
bool ReadPass(const BlobsRun& run, InputBands& in, UINT bandRows, Failure* pFailure, Progress& progress, F f) {
    CBandReader& reader = in.Reader();
    const UINT w = reader.GetWidth(), h = reader.GetHeight();
    const ptrdiff_t rowBytes = static_cast<ptrdiff_t>(w) * (reader.GetFormat().bpp / 8);
    CImage band;
    for (UINT top = 0; top < h;) {
        const UINT n = std::min(bandRows, h - top);
        errno = 0;
        if (!reader.ReadBand(h - top - n, n, band)) {
            *pFailure = Failure{kInputStatus, run.input, in.ReadFailure(errno)};
            return false;
        }
        // A band's top row is its last storage row.
        if (!f(band.GetData() + (n - 1) * rowBytes, -rowBytes, n)) return false;
        top += n;
        progress.Set(top);
    }
    return true;
}

// The input again for another pass: the same file as the first pass's,
// else a failure.
std::unique_ptr<InputBands> Reopen(const BlobsRun& run, const FileStamp& first, Failure* pFailure) {
    std::unique_ptr<InputBands> in(new InputBands);
    std::string why;
    if (in->Open(run.input, run.pBackground, &why) != InputBands::kOpen || in->Source().Stamp() != first) {
        *pFailure = Failure{kInputStatus, run.input, kChanged};
        return nullptr;
    }
    return in;
}

// ---------------------------------------------------------------------------
// Region records and table
// ---------------------------------------------------------------------------

// KeptRegions' records from the first pass, to f in label order: a record
// is kept by its float area, and takes the label of the next record that
// the integer count kept. The number of them.
template <class F>
size_t ForEachRegion(const CStreamLabels& labels, int minArea, F f) {
    const UINT count = labels.GetNumRegions();
    UINT kept = 0;                      // the next record in the labels
    size_t n = 0;
    for (UINT i = 0; i < count; ++i) {
        const CStreamRegion& r = labels.GetRegion(i);
        if (r.area < static_cast<float>(minArea)) continue;
        while (kept < count && !labels.IsKept(kept)) ++kept;
        if (kept >= count) continue;
        f(Region{labels.GetRegion(kept++).label, r.area, r.x, r.y});
        ++n;
    }
    return n;
}

// RegionTable's text into file, a few thousand rows at a time.
bool WriteTable(const CStreamLabels& labels, int minArea, CFileWriter& file) {
    std::vector<Region> chunk;
    bool bFirst = true, bOk = true;
    const auto flush = [&] {
        std::string text = RegionTable(chunk);
        if (!bFirst) text.erase(0, text.find('\n') + 1);     // the header once
        bFirst = false;
        bOk = bOk && file.Write(text.data(), text.size());
        chunk.clear();
    };
    ForEachRegion(labels, minArea, [&](const Region& r) {
        chunk.push_back(r);
        if (chunk.size() == 4096) flush();
    });
    flush();
    return bOk;
}

// The labels in the map, ascending: those of the records the integer count kept.
std::vector<int> MapLabels(const CStreamLabels& labels) {
    std::vector<int> out;
    for (UINT i = 0; i < labels.GetNumRegions(); ++i)
        if (labels.IsKept(i)) out.push_back(labels.GetRegion(i).label);
    return out;
}

// ---------------------------------------------------------------------------
// Neighbours and colours
// ---------------------------------------------------------------------------

uint64_t PairKey(int a, int b) {
    const uint32_t hi = static_cast<uint32_t>(std::max(a, b)), lo = static_cast<uint32_t>(std::min(a, b));
    return uint64_t(hi) << 32 | lo;
}

// The pairs of different labels within two pixels of each other (ColourLabels'
// neighbours), from rows of final labels top row first: each run of a label
// against the next run of its row and the runs of the two rows above that
// come within two columns of it (runs of one row never touch: they would be
// one region). Kept as (larger << 32 | smaller), sorted and deduplicated
// whenever the list has doubled; a small table of the latest pairs drops
// most repeats first.
class NeighbourPairs {
public:
    NeighbourPairs() : m_recent(4096, 0) {}

    void AddRow(const int* row, UINT width) {
        m_cur.clear();
        for (UINT s = 0; s < width;) {
            const int a = row[s];
            UINT e = s + 1;
            while (e < width && row[e] == a) ++e;
            if (a != 0) m_cur.push_back(Run{s, e, a});
            s = e;
        }
        size_t p1 = 0, p2 = 0;                  // the first runs above that may reach the run
        for (size_t j = 0; j < m_cur.size(); ++j) {
            const Run& r = m_cur[j];
            if (j + 1 < m_cur.size() && m_cur[j + 1].x0 <= r.x1 + 1) Add(r.label, m_cur[j + 1].label);
            const UINT x0 = r.x0 >= 2 ? r.x0 - 2 : 0, x1 = r.x1 + 2;     // columns [x0, x1)
            AddAbove(m_above1, p1, r.label, x0, x1);
            AddAbove(m_above2, p2, r.label, x0, x1);
        }
        m_above2.swap(m_above1);
        m_above1.swap(m_cur);
    }
    // The pairs, sorted, without repeats; the list is left empty.
    std::vector<uint64_t> Take() {
        Merge();
        return std::move(m_pairs);
    }

private:
    struct Run {
        UINT x0, x1;                            // columns [x0, x1)
        int label;
    };

    void AddAbove(const std::vector<Run>& above, size_t& p, int a, UINT x0, UINT x1) {
        while (p < above.size() && above[p].x1 <= x0) ++p;
        for (size_t k = p; k < above.size() && above[k].x0 < x1; ++k) Add(a, above[k].label);
    }
    void Add(int a, int b) {
        if (b == a) return;
        const uint64_t key = PairKey(a, b);
        uint64_t& slot = m_recent[(key * 0x9E3779B97F4A7C15u) >> 52];
        if (slot == key) return;
        slot = key;
        m_pairs.push_back(key);
        if (m_pairs.size() >= m_mergeAt) Merge();
    }
    void Merge() {
        std::sort(m_pairs.begin(), m_pairs.end());
        m_pairs.erase(std::unique(m_pairs.begin(), m_pairs.end()), m_pairs.end());
        m_mergeAt = std::max<size_t>(2 * m_pairs.size(), size_t(1) << 16);
    }

    std::vector<Run> m_cur, m_above1, m_above2;     // this row's runs, and those one and two rows above
    std::vector<uint64_t> m_recent;                 // 4096 slots, by a hash of the pair
    std::vector<uint64_t> m_pairs;
    size_t m_mergeAt = size_t(1) << 16;
};

// ColourLabels' colouring: in label order, the first colour index that no
// neighbour with a smaller label has. labels ascending; pairs sorted as
// NeighbourPairs keeps them. The index of each label's colour.
std::vector<uint32_t> GreedyColours(const std::vector<int>& labels, const std::vector<uint64_t>& pairs) {
    std::vector<uint32_t> colour(labels.size());
    std::vector<size_t> takenBy;                // colour -> 1 + the label's index that saw it taken
    size_t p = 0;
    for (size_t i = 0; i < labels.size(); ++i) {
        const uint32_t l = static_cast<uint32_t>(labels[i]);
        for (; p < pairs.size() && (pairs[p] >> 32) <= l; ++p) {
            if ((pairs[p] >> 32) < l) continue;
            const int smaller = static_cast<int>(pairs[p] & 0xFFFFFFFFu);
            const auto at = std::lower_bound(labels.begin(), labels.begin() + static_cast<ptrdiff_t>(i), smaller);
            if (at == labels.begin() + static_cast<ptrdiff_t>(i) || *at != smaller) continue;
            const uint32_t c = colour[static_cast<size_t>(at - labels.begin())];
            if (c >= takenBy.size()) takenBy.resize(c + 1, 0);
            takenBy[c] = i + 1;
        }
        uint32_t k = 0;
        while (k < takenBy.size() && takenBy[k] == i + 1) ++k;
        colour[i] = k;
    }
    return colour;
}

// ---------------------------------------------------------------------------
// The output
// ---------------------------------------------------------------------------

// The picture's writer, bands top row first; null with the reason.
std::unique_ptr<CBandWriter> OpenWriter(const BlobsRun& run, UINT w, UINT h, std::string* pWhy) {
    if (run.format == OutputFormat::kBmp) {
        std::unique_ptr<CBmpBandWriter> bmp(new CBmpBandWriter);
        errno = 0;
        if (!bmp->Open(run.output, w, h, BANDS_TOP_DOWN)) {
            *pWhy = errno ? std::strerror(errno) : "too large for a BMP file";
            return nullptr;
        }
        return std::unique_ptr<CBandWriter>(bmp.release());
    }
    std::unique_ptr<EncoderBandWriter> encoder(new EncoderBandWriter(run.output, run.format, run.quality, nullptr));
    if (!encoder->Open(w, h, pWhy)) return nullptr;
    return std::unique_ptr<CBandWriter>(encoder.release());
}

std::string WriterWhy(const CBandWriter& writer) {
    const EncoderBandWriter* encoder = dynamic_cast<const EncoderBandWriter*>(&writer);
    return encoder ? encoder->Why() : SystemReason(writer.Error());
}

// The outputs as the whole path prepares them: the table, then the
// picture, neither under its name before both are complete.
class Outputs {
public:
    // The table written and the picture's writer open; false with *pFailure.
    bool Open(const BlobsRun& run, const CStreamLabels& labels, UINT w, UINT h, Failure* pFailure) {
        m_run = &run;
        if (run.table && (!m_table.Open(run.table) || !WriteTable(labels, run.minArea, m_table))) {
            *pFailure = Failure{kOutputStatus, run.table, TableWhy()};
            return false;
        }
        std::string why;
        m_writer = OpenWriter(run, w, h, &why);
        if (!m_writer) *pFailure = Failure{kOutputStatus, run.output, why};
        return m_writer != nullptr;
    }
    // The rows of picture's storage rows 0 .. n - 1, top row last.
    bool Write(CImage& picture, UINT n, Failure* pFailure) {
        if (m_writer->WriteBand(picture, 0, n)) return true;
        *pFailure = Failure{kOutputStatus, m_run->output, WriterWhy(*m_writer)};
        return false;
    }
    bool Commit(Failure* pFailure) {
        if (m_run->table && !m_table.Commit()) {
            *pFailure = Failure{kOutputStatus, m_run->table, TableWhy()};
            return false;
        }
        if (m_writer->Commit()) return true;
        *pFailure = Failure{kOutputStatus, m_run->output, WriterWhy(*m_writer)};
        return false;
    }

private:
    std::string TableWhy() const { return SystemReason(m_table.Error()); }

    const BlobsRun* m_run = nullptr;
    CFileWriter m_table;
    std::unique_ptr<CBandWriter> m_writer;
};

// ---------------------------------------------------------------------------
// The runs
// ---------------------------------------------------------------------------

// What every run shares: the input's first pass into a labeller.
struct FirstPass {
    UINT w = 0, h = 0, bandRows = 0;
    FileStamp stamp;
    std::unique_ptr<CStreamLabels> labels;
};

// Grey: pass two writes the final labels' grey rows, a region that rounds
// to black drawn as grey 1 as GreyLabels draws it.
bool RunGrey(const BlobsRun& run, FirstPass& first, Progress& progress, void (*beginStep)(const std::string&, int),
             Failure* pFailure) {
    const UINT w = first.w, h = first.h, bandRows = first.bandRows;
    CStreamLabels& labels = *first.labels;
    beginStep("writing '" + std::string(run.output) + "'", kOutputStatus);
    Outputs outputs;
    if (!outputs.Open(run, labels, w, h, pFailure)) return false;
    std::unique_ptr<InputBands> in = Reopen(run, first.stamp, pFailure);
    if (!in) return false;
    progress.Begin("writing " + std::string(run.output), h);
    CImage picture;
    if (!picture.Create(w, bandRows, CImage::s_formatRGB)) {
        *pFailure = Failure{kOutputStatus, run.output, "not enough memory"};
        return false;
    }
    const ptrdiff_t pictureRow = static_cast<ptrdiff_t>(w) * 3;
    std::vector<int> rowLabels(size_t(w) * bandRows);
    const bool bRead = ReadPass(run, *in, bandRows, pFailure, progress, [&](const BYTE* top, ptrdiff_t stride, UINT n) {
        BYTE* const pictureTop = picture.GetData() + (n - 1) * pictureRow;
        if (!labels.LabelRows(top, stride, n, rowLabels.data(), w, pictureTop, -pictureRow)) {
            *pFailure = Failure{kInputStatus, run.input, kChanged};
            return false;
        }
        for (UINT i = 0; i < n; ++i) {
            BYTE* const row = pictureTop - ptrdiff_t(i) * pictureRow;
            const int* const l = rowLabels.data() + size_t(i) * w;
            for (UINT x = 0; x < w; ++x)
                if (l[x] != 0 && row[3 * x] == 0 && row[3 * x + 1] == 0 && row[3 * x + 2] == 0)
                    row[3 * x] = row[3 * x + 1] = row[3 * x + 2] = 1;
        }
        return outputs.Write(picture, n, pFailure);
    });
    if (!bRead) return false;
    if (!in->Source().Unchanged()) {
        *pFailure = Failure{kInputStatus, run.input, kChanged};
        return false;
    }
    return outputs.Commit(pFailure);
}

// Colours: pass two collects the neighbour pairs of the final labels and
// hands the rows to a second labeller, whose second pass is pass three's,
// which draws each label's colour.
bool RunColours(const BlobsRun& run, FirstPass& first, Progress& progress,
                void (*beginStep)(const std::string&, int), Failure* pFailure) {
    const UINT w = first.w, h = first.h, bandRows = first.bandRows;
    const Failure changed{kInputStatus, run.input, kChanged};
    std::unique_ptr<InputBands> in = Reopen(run, first.stamp, pFailure);
    if (!in) return false;
    std::unique_ptr<CStreamLabels> again(new CStreamLabels);
    if (!again->Start(w, h, in->Reader().GetFormat(), run.level, run.minArea)) {
        *pFailure = changed;
        return false;
    }
    progress.Begin("blobs " + std::string(run.input), h);
    std::vector<int> rowLabels(size_t(w) * bandRows);
    NeighbourPairs neighbours;
    CStreamLabels& labels = *first.labels;
    const bool bRead = ReadPass(run, *in, bandRows, pFailure, progress, [&](const BYTE* top, ptrdiff_t stride, UINT n) {
        if (!labels.LabelRows(top, stride, n, rowLabels.data(), w)) {
            *pFailure = changed;
            return false;
        }
        again->AddRows(top, stride, n);
        for (UINT i = 0; i < n; ++i) neighbours.AddRow(rowLabels.data() + size_t(i) * w, w);
        return true;
    });
    if (!bRead) return false;
    if (!in->Source().Unchanged() || again->LastLabel() != labels.LastLabel() ||
        again->GetNumRegions() != labels.GetNumRegions()) {
        *pFailure = changed;
        return false;
    }
    in.reset();
    first.labels.reset();
    const std::vector<int> mapLabels = MapLabels(*again);
    const std::vector<uint32_t> colourOf = GreedyColours(mapLabels, neighbours.Take());
    RegionColours colours;
    std::vector<BYTE> palette;                  // b, g, r of each colour index
    for (uint32_t k = 0; k <= (colourOf.empty() ? 0 : *std::max_element(colourOf.begin(), colourOf.end())); ++k) {
        const RGBValue c = colours[k];
        palette.insert(palette.end(), {static_cast<BYTE>(c.b), static_cast<BYTE>(c.g), static_cast<BYTE>(c.r)});
    }

    beginStep("writing '" + std::string(run.output) + "'", kOutputStatus);
    Outputs outputs;
    if (!outputs.Open(run, *again, w, h, pFailure)) return false;
    in = Reopen(run, first.stamp, pFailure);
    if (!in) return false;
    progress.Begin("writing " + std::string(run.output), h);
    CImage picture;
    if (!picture.Create(w, bandRows, CImage::s_formatRGB)) {
        *pFailure = Failure{kOutputStatus, run.output, "not enough memory"};
        return false;
    }
    const ptrdiff_t pictureRow = static_cast<ptrdiff_t>(w) * 3;
    static const BYTE kBlack[3] = {0, 0, 0};
    std::vector<std::pair<int, uint32_t>> recent(1024, {0, 0});       // label, colour index
    const bool bDrawn = ReadPass(run, *in, bandRows, pFailure, progress, [&](const BYTE* top, ptrdiff_t stride, UINT n) {
        if (!again->LabelRows(top, stride, n, rowLabels.data(), w)) {
            *pFailure = changed;
            return false;
        }
        BYTE* const pictureTop = picture.GetData() + (n - 1) * pictureRow;
        for (UINT i = 0; i < n; ++i) {
            BYTE* const row = pictureTop - ptrdiff_t(i) * pictureRow;
            const int* const l = rowLabels.data() + size_t(i) * w;
            int last = 0;
            const BYTE* bgr = kBlack;
            for (UINT x = 0; x < w; ++x) {
                if (l[x] != last) {
                    last = l[x];
                    bgr = kBlack;
                    if (last != 0) {
                        // Regions recur row after row: the latest labels first.
                        std::pair<int, uint32_t>& seen = recent[static_cast<uint32_t>(last) & 1023u];
                        if (seen.first != last) {
                            const auto at = std::lower_bound(mapLabels.begin(), mapLabels.end(), last);
                            if (at == mapLabels.end() || *at != last) {
                                *pFailure = changed;
                                return false;
                            }
                            seen = {last, colourOf[static_cast<size_t>(at - mapLabels.begin())]};
                        }
                        bgr = &palette[3 * size_t(seen.second)];
                    }
                }
                std::memcpy(row + 3 * size_t(x), bgr, 3);
            }
        }
        return outputs.Write(picture, n, pFailure);
    });
    if (!bDrawn) return false;
    if (!in->Source().Unchanged()) {
        *pFailure = changed;
        return false;
    }
    return outputs.Commit(pFailure);
}

}  // namespace

std::string WhyNotStreamed(const BlobsRun& run) {
    const std::string why = OutputRefusal(run);
    if (!why.empty()) return why;
    InputBands in;
    std::string inputWhy;
    return in.Open(run.input, run.pBackground, &inputWhy) == InputBands::kWhole ? inputWhy : "";
}

int StreamBlobs(const BlobsRun& run, Progress& progress, std::string* pWhyNot,
                void (*beginStep)(const std::string& what, int status)) {
    *pWhyNot = OutputRefusal(run);
    if (!pWhyNot->empty()) return kStreamDeclined;
    std::unique_ptr<InputBands> in(new InputBands);
    switch (in->Open(run.input, run.pBackground, pWhyNot)) {
    case InputBands::kOpen: break;
    case InputBands::kWhole: return kStreamDeclined;
    case InputBands::kFailed: return Report(progress, Failure{kInputStatus, run.input, *pWhyNot});
    }
    FirstPass first;
    CBandReader& reader = in->Reader();
    first.labels.reset(new CStreamLabels);
    if (!first.labels->Start(reader.GetWidth(), reader.GetHeight(), reader.GetFormat(), run.level, run.minArea)) {
        *pWhyNot = "the input is not read by bands";
        return kStreamDeclined;
    }
    pWhyNot->clear();
    first.w = reader.GetWidth();
    first.h = reader.GetHeight();
    first.bandRows = run.bandRows ? std::min(run.bandRows, first.h) : BandRows(first.w, first.h);
    first.stamp = in->Source().Stamp();
    const std::string input = run.input;

    // Pass one: the records, and the alpha's warning as the whole path's read gives it.
    beginStep("running blobs on '" + input + "'", kInputStatus);
    progress.Begin("blobs " + input, first.h);
    Failure failure;
    CStreamLabels& labels = *first.labels;
    if (!ReadPass(run, *in, first.bandRows, &failure, progress, [&](const BYTE* top, ptrdiff_t stride, UINT n) {
            labels.AddRows(top, stride, n);
            return true;
        }))
        return Report(progress, failure);
    if (in->Translucent())
        progress.Say("imagetool: '" + input + "': " +
                     AlphaDroppedWarning(in->Translucent(), size_t(first.w) * first.h) + "\n");
    in.reset();
    const size_t count = ForEachRegion(labels, run.minArea, [](const Region&) {});

    if (!(run.bColour ? RunColours : RunGrey)(run, first, progress, beginStep, &failure))
        return Report(progress, failure);
    progress.End();
    std::fputs((std::to_string(count) + (count == 1 ? " region\n" : " regions\n")).c_str(), stdout);
    return 0;
}
