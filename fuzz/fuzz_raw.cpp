// libFuzzer target for LoadRaw and SaveRaw. The first three bytes choose
// the image (pixel format, width, height; sides of 0 included); the rest is
// the raw file, loaded by name from a memory-backed file and from a pipe
// into an image whose bytes are a known pattern. Beyond the sanitizers it
// traps unless a load succeeds exactly when the file holds the image's
// storage, takes the file's first bytes then, and otherwise leaves every
// byte as it was; and unless SaveRaw writes back the storage.
#include "FuzzFiles.h"

#include <Image.h>

#include <cstdint>
#include <cstring>
#include <vector>

using fuzz_files::Check;

namespace {

pixelFormat Format(uint8_t choice) {
    pixelFormat f = {};
    switch (choice % 4) {
    case 0: return CImage::s_formatRGB;
    case 1:
        f.bpp = 8;
        f.pixel = PIXEL_BW;
        f.bw.bw = 0xFF;
        f.bw.bwBits = 8;
        return f;
    case 2:
        f.bpp = 16;
        f.pixel = PIXEL_RGB;
        f.rgb = {0xF800, 0x07E0, 0x1F, 5, 6, 5};
        return f;
    default:
        f.bpp = 32;
        f.pixel = PIXEL_RGB;
        f.rgb = {0xFF0000, 0xFF00, 0xFF, 8, 8, 8};
        return f;
    }
}

std::vector<BYTE> Storage(const CImage& image) {
    return std::vector<BYTE>(image.GetData(), image.GetData() + image.GetDataSize());
}

void ExpectLoad(bool bLoaded, const CImage& image, const std::vector<BYTE>& before, const uint8_t* file,
                size_t nFile) {
    const size_t n = image.GetDataSize();
    Check(bLoaded == (nFile >= n));
    const std::vector<BYTE> after = Storage(image);
    if (bLoaded) Check(n == 0 || std::memcmp(after.data(), file, n) == 0);
    else Check(after == before);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    static fuzz_files::MemoryFile input("fuzz_raw_in");
    static fuzz_files::MemoryFile output("fuzz_raw_out");
    const pixelFormat format = Format(data[0]);
    const UINT width = data[1] % 48;
    const UINT height = data[2] % 48;
    const uint8_t* file = data + 3;
    const size_t nFile = size - 3;

    CImage image;
    Check(image.Create(width, height, format));
    for (size_t i = 0; i < image.GetDataSize(); ++i) image.GetData()[i] = static_cast<BYTE>(i * 131 + 7);
    const std::vector<BYTE> pattern = Storage(image);

    ExpectLoad(image.LoadRaw(input.Hold(file, nFile)), image, pattern, file, nFile);
    if (nFile <= fuzz_files::kPipeBytes) {
        CImage fromPipe;
        Check(fromPipe.Create(width, height, format));
        if (!pattern.empty()) std::memcpy(fromPipe.GetData(), pattern.data(), pattern.size());
        fuzz_files::PipeFile pipe(file, nFile);
        ExpectLoad(fromPipe.LoadRaw(pipe.Name()), fromPipe, pattern, file, nFile);
    }

    Check(image.SaveRaw(output.Name()));
    Check(output.Contents() == Storage(image));
    return 0;
}
