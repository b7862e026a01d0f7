// libFuzzer target for imagetool's whole read path (ReadPictureBytes: the
// format by its signature, the format's decoder, the bands into the image)
// over every format it reads; the pixel limit is lowered to keep inputs
// fast. Beyond the sanitizers it traps when a failure leaves the image
// created or gives no reason, when two reads of the same bytes disagree,
// or when a picture read does not come back the same through the PNM writer
// and reader.
#include "FuzzFiles.h"
#include "ToolFiles.h"
#include "formats/Formats.h"

#include <Image.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

using fuzz_files::Check;

namespace {

class MemorySink final : public ByteSink {
public:
    bool Write(const void* p, size_t n) override {
        const unsigned char* b = static_cast<const unsigned char*>(p);
        bytes.insert(bytes.end(), b, b + n);
        return true;
    }
    std::vector<unsigned char> bytes;
};

bool Read(const uint8_t* data, size_t size, CImage* image, std::string* pWhy) {
    std::string warning;
    const bool ok = ReadPictureBytes(data, size, image, nullptr, &warning, pWhy);
    Check(ok == image->IsCreated());
    Check(ok || !pWhy->empty());
    return ok;
}

// The image as P6: rows top row first.
std::vector<unsigned char> AsPnm(CImage& image) {
    const uint32_t w = image.GetWidth(), h = image.GetHeight();
    MemorySink sink;
    std::unique_ptr<PictureEncoder> encoder = MakePnmEncoder(sink);
    std::string why;
    Check(encoder->Begin(w, h, &why));
    std::vector<unsigned char> row(size_t(w) * 3);
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
            const RGBValue c = image.GetPixelRGB(static_cast<int>(x), static_cast<int>(y));
            row[3 * x] = static_cast<unsigned char>(c.r);
            row[3 * x + 1] = static_cast<unsigned char>(c.g);
            row[3 * x + 2] = static_cast<unsigned char>(c.b);
        }
        Check(encoder->WriteRows(row.data(), 1, &why));
    }
    Check(encoder->Finish(&why));
    return sink.bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CImage::SetMaxDecodedPixels(1 << 16);
    CImage first, second;
    std::string whyFirst, whySecond;
    const bool ok = Read(data, size, &first, &whyFirst);
    Check(Read(data, size, &second, &whySecond) == ok);
    Check(whyFirst == whySecond);
    if (!ok) return 0;
    Check(first.GetWidth() == second.GetWidth() && first.GetHeight() == second.GetHeight());
    Check(first.GetDataSize() == second.GetDataSize() &&
          std::memcmp(first.GetData(), second.GetData(), first.GetDataSize()) == 0);
    // A BMP may hold no rows or no columns, which PNM cannot.
    const uint64_t pixels = uint64_t(first.GetWidth()) * first.GetHeight();
    if (pixels == 0 || pixels > (1 << 14)) return 0;
    const std::vector<unsigned char> pnm = AsPnm(first);
    CImage back;
    std::string why;
    Check(Read(pnm.data(), pnm.size(), &back, &why));
    Check(back.GetDataSize() == first.GetDataSize() &&
          std::memcmp(back.GetData(), first.GetData(), first.GetDataSize()) == 0);
    return 0;
}
