#include "StreamBlobs.h"

#include "Formats.h"
#include "Progress.h"
#include "Regions.h"

#include <ImageFile.h>
#include <ImageStream.h>
#include <ImageStreamLabels.h>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

const int kInputStatus = 2;
const int kOutputStatus = 3;

uint32_t U32(const unsigned char* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Why the input's first bytes keep it off the band reader: not a BMP, RLE
// (read whole), or bit fields that may hold alpha (flattened on the whole
// picture); "" otherwise. An unreadable file is the whole path's to report.
std::string HeadRefusal(const char* name) {
    struct stat st;
    if (::stat(name, &st) != 0 || !S_ISREG(st.st_mode)) return "the input is not a regular file";
    FILE* f = std::fopen(name, "rb");
    if (!f) return "the input cannot be opened";
    unsigned char head[128] = {};
    const size_t n = std::fread(head, 1, sizeof head, f);
    std::fclose(f);
    std::string why;
    if (n < 54 || SniffFormat(head, n, &why) != PictureFormat::kBmp) return "the input is not a BMP file";
    const uint32_t headerSize = U32(head + 14);
    if (headerSize < 40) return "";                     // OS/2 1.x: neither RLE nor bit fields
    const uint32_t compression = U32(head + 30);
    const unsigned bits = head[28] | unsigned(head[29]) << 8;
    if (compression == 1 || compression == 2 || (headerSize == 64 && compression != 0))
        return "the input is a compressed BMP";
    if ((bits == 16 || bits == 32) && compression != 0) return "the input's bit fields may hold alpha";
    return "";
}

// Storage rows of a band: about 8 MiB of input pixels.
UINT BandRows(UINT width, UINT height) {
    const size_t rows = (size_t(8) << 20) / (size_t(width) * 3);
    return static_cast<UINT>(std::max<size_t>(1, std::min<size_t>(rows, height)));
}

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

int Failed(Progress& progress, const char* format, const char* name, const std::string& why, int status) {
    progress.End();
    std::fprintf(stderr, format, name, why.c_str());
    return status;
}

}  // namespace

std::string WhyNotStreamed(const BlobsRun& run) {
    if (run.bColour) return "--colour needs the whole label map";
    if (run.format != OutputFormat::kBmp) return "the output is not a BMP file";
    struct stat st;
    if (::stat(run.output, &st) == 0 ? !S_ISREG(st.st_mode) : errno != ENOENT)
        return "the output is not a regular file";
    return HeadRefusal(run.input);
}

int StreamBlobs(const BlobsRun& run, Progress& progress, std::string* pWhyNot,
                void (*beginStep)(const std::string& what, int status)) {
    *pWhyNot = WhyNotStreamed(run);
    if (!pWhyNot->empty()) return kStreamDeclined;
    CBmpBandReader reader;
    CStreamLabels labels;
    if (!reader.Open(run.input) || reader.IsWhole() ||
        !labels.Start(reader.GetWidth(), reader.GetHeight(), reader.GetFormat(), run.level, run.minArea)) {
        *pWhyNot = "the input is not read by bands";
        return kStreamDeclined;
    }
    const UINT w = reader.GetWidth(), h = reader.GetHeight();
    const UINT bandRows = run.bandRows ? std::min(run.bandRows, h) : BandRows(w, h);
    const ptrdiff_t rowBytes = static_cast<ptrdiff_t>(w) * (reader.GetFormat().bpp / 8);
    const std::string input = run.input, output = run.output;

    // Pass one, top band first; a band's top row is its last storage row.
    beginStep("running blobs on '" + input + "'", kInputStatus);
    progress.Begin("blobs " + input, h);
    CImage band;
    for (UINT top = 0; top < h;) {
        const UINT n = std::min(bandRows, h - top);
        if (!reader.ReadBand(h - top - n, n, band))
            return Failed(progress, "imagetool: '%s': %s\n", run.input, std::strerror(errno ? errno : EIO),
                          kInputStatus);
        labels.AddRows(band.GetData() + (n - 1) * rowBytes, -rowBytes, n);
        top += n;
        progress.Set(top);
    }
    const size_t count = ForEachRegion(labels, run.minArea, [](const Region&) {});

    // The outputs, as the whole path prepares them: the table, then the
    // picture, neither under its name before both are complete.
    beginStep("writing '" + output + "'", kOutputStatus);
    CFileWriter tableFile;
    const auto tableReason = [&] { return std::string(std::strerror(tableFile.Error() ? tableFile.Error() : EIO)); };
    if (run.table) {
        if (!tableFile.Open(run.table) || !WriteTable(labels, run.minArea, tableFile))
            return Failed(progress, "imagetool: cannot write '%s': %s\n", run.table, tableReason(), kOutputStatus);
    }
    CBmpBandWriter writer;
    errno = 0;
    if (!writer.Open(run.output, w, h, BANDS_TOP_DOWN))
        return Failed(progress, "imagetool: cannot write '%s': %s\n", run.output,
                      errno ? std::strerror(errno) : "too large for a BMP file", kOutputStatus);

    // Pass two: the same bands, their final labels and grey rows, a region
    // that rounds to black drawn as grey 1 as GreyLabels draws it.
    progress.Begin("writing " + output, h);
    CImage picture;
    if (!picture.Create(w, bandRows, CImage::s_formatRGB))
        return Failed(progress, "imagetool: cannot write '%s': %s\n", run.output, "not enough memory",
                      kOutputStatus);
    const ptrdiff_t pictureRow = static_cast<ptrdiff_t>(w) * 3;
    std::vector<int> rowLabels(size_t(w) * bandRows);
    for (UINT top = 0; top < h;) {
        const UINT n = std::min(bandRows, h - top);
        if (!reader.ReadBand(h - top - n, n, band))
            return Failed(progress, "imagetool: '%s': %s\n", run.input, std::strerror(errno ? errno : EIO),
                          kInputStatus);
        BYTE* const pictureTop = picture.GetData() + (n - 1) * pictureRow;
        if (!labels.LabelRows(band.GetData() + (n - 1) * rowBytes, -rowBytes, n, rowLabels.data(), w, pictureTop,
                              -pictureRow))
            return Failed(progress, "imagetool: '%s': %s\n", run.input, "changed while it was read", kInputStatus);
        for (UINT i = 0; i < n; ++i) {
            BYTE* const row = pictureTop - ptrdiff_t(i) * pictureRow;
            const int* const l = rowLabels.data() + size_t(i) * w;
            for (UINT x = 0; x < w; ++x)
                if (l[x] != 0 && row[3 * x] == 0 && row[3 * x + 1] == 0 && row[3 * x + 2] == 0)
                    row[3 * x] = row[3 * x + 1] = row[3 * x + 2] = 1;
        }
        if (!writer.WriteBand(picture, 0, n))
            return Failed(progress, "imagetool: cannot write '%s': %s\n", run.output,
                          std::strerror(writer.Error() ? writer.Error() : EIO), kOutputStatus);
        top += n;
        progress.Set(top);
    }
    if (run.table && !tableFile.Commit())
        return Failed(progress, "imagetool: cannot write '%s': %s\n", run.table, tableReason(), kOutputStatus);
    if (!writer.Commit())
        return Failed(progress, "imagetool: cannot write '%s': %s\n", run.output,
                      std::strerror(writer.Error() ? writer.Error() : EIO), kOutputStatus);
    progress.End();
    std::fputs((std::to_string(count) + (count == 1 ? " region\n" : " regions\n")).c_str(), stdout);
    return 0;
}
