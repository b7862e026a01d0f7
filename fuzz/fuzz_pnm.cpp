// libFuzzer target for imagetool's PNM reader: the input is a PNM file,
// decoded one row at a time and all rows at once. Beyond the sanitizers it
// traps when the two disagree, when a binary file that passed ReadInfo runs
// out of bytes (its size is checked there), when an ASCII header passed
// with more samples than the bytes could hold, when alpha is not opaque, or
// when a grey or bit map gives colours that are not grey, black or white.
#include "FuzzFiles.h"
#include "formats/Formats.h"

#include <Image.h>

#include <cstdint>
#include <string>
#include <vector>

using fuzz_files::Check;

namespace {

struct Result {
    bool bInfo = false, bRows = false;
    std::string why;
    PictureInfo info;
    std::vector<unsigned char> rgba;
};

Result Decode(const uint8_t* data, size_t size, bool bRowByRow) {
    MemorySource source(data, size);
    std::unique_ptr<PictureDecoder> decoder = MakePnmDecoder(source);
    Result r;
    if (!(r.bInfo = decoder->ReadInfo(&r.info, &r.why))) return r;
    const uint32_t w = r.info.width, h = r.info.height;
    const uint32_t band = bRowByRow ? 1 : h;
    r.rgba.resize(size_t(w) * h * 4);
    for (uint32_t y = 0; y < h; y += band)
        if (!decoder->ReadRows(r.rgba.data() + size_t(y) * w * 4, band, &r.why)) return r;
    r.bRows = true;
    return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Bitmaps hold 8 pixels a byte: kept small.
    CImage::SetMaxDecodedPixels(1 << 20);
    const Result rows = Decode(data, size, true);
    const Result whole = Decode(data, size, false);
    Check(rows.bInfo == whole.bInfo && rows.bRows == whole.bRows && rows.why == whole.why);
    if (!rows.bInfo) return 0;
    Check(size >= 3 && data[0] == 'P' && data[1] >= '1' && data[1] <= '6');
    const int kind = data[1] - '0';
    const uint64_t pixels = uint64_t(rows.info.width) * rows.info.height;
    Check(pixels != 0);
    if (kind >= 4) {
        // Bits take an eighth of a byte, samples at least a byte.
        Check(kind == 4 ? pixels <= uint64_t(size) * 8 : pixels * (kind == 6 ? 3 : 1) <= size);
        if (!rows.bRows) Check(rows.why != "truncated");
    } else {
        const uint64_t samples = pixels * (kind == 3 ? 3 : 1);
        Check(kind == 1 ? samples < size : samples * 2 <= size);
    }
    if (!rows.bRows) return 0;
    Check(rows.rgba == whole.rgba);
    for (size_t i = 0; i < rows.rgba.size(); i += 4) {
        const unsigned char* p = &rows.rgba[i];
        Check(p[3] == 255);
        if (kind != 3 && kind != 6) Check(p[0] == p[1] && p[1] == p[2]);
        if (kind == 1 || kind == 4) Check(p[0] == 0 || p[0] == 255);
    }
    return 0;
}
