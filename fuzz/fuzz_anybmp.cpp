// libFuzzer target for the any-BMP reader. The input is a whole file, read
// from an exact-size heap copy (any read past it is caught) and from a file
// by name. Beyond the sanitizers it traps when the two disagree, when the
// refusal text and the result disagree, when a refused file changes an
// existing image, or when a second read into the loaded image differs.
#include "io/ImageBmpAny.h"

#include <Image.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

void Check(bool bCondition) {
    if (!bCondition) __builtin_trap();
}

const std::string& InputPath(const uint8_t* data, size_t size) {
    static const int fd = memfd_create("fuzz_anybmp", 0);
    static const std::string path = "/proc/self/fd/" + std::to_string(fd);
    Check(fd >= 0);
    Check(ftruncate(fd, 0) == 0);
    Check(size == 0 || pwrite(fd, data, size, 0) == static_cast<ssize_t>(size));
    return path;
}

// A digest of the pixel storage (images may be megabytes: no copies).
uint64_t Digest(const CImage& image) {
    uint64_t h = 1469598103934665603ull;
    const BYTE* p = image.GetData();
    for (size_t i = 0, n = image.GetDataSize(); i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
    return h ^ image.GetDataSize();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<BYTE> bytes(data, data + size);
    bytes.shrink_to_fit();

    // Large pictures (a few bytes of run-length codes can name a million
    // pixels) are parsed but not decoded: decoding them is the same code,
    // only slower, and would starve the search.
    imagelib_detail::AnyBmpLayout layout;
    std::string why;
    const bool bParsed = imagelib_detail::ParseAnyBmp(bytes.data(), bytes.size(), &layout, &why);
    Check(bParsed == (CImage::AnyBMPRefusal(bytes.data(), bytes.size()) == nullptr));
    if (bParsed && uint64_t(std::max(layout.width, 1u)) * std::max(layout.height, 1u) > (1u << 16)) return 0;

    CImage image;
    const bool bLoaded = image.LoadAnyBMPMemory(bytes.data(), bytes.size());
    Check(bLoaded == (CImage::AnyBMPRefusal(bytes.data(), bytes.size()) == nullptr));

    CImage fromFile;
    Check(fromFile.LoadAnyBMP(InputPath(data, size).c_str()) == bLoaded);
    if (!bLoaded) {
        Check(!image.IsCreated() && image.GetWidth() == 0 && image.GetHeight() == 0);
        return 0;
    }
    Check(fromFile.GetDataSize() == image.GetDataSize() &&
          std::memcmp(fromFile.GetData(), image.GetData(), image.GetDataSize()) == 0);
    const uint64_t pixels = Digest(image);

    // Read again into the loaded image: the same storage, the same bytes.
    const BYTE* storage = image.GetData();
    Check(image.LoadAnyBMPMemory(bytes.data(), bytes.size()));
    Check(image.GetData() == storage && Digest(image) == pixels);

    // An image of another size is left alone.
    CImage other;
    const UINT side = image.GetWidth() == 2 && image.GetHeight() == 2 ? 3 : 2;
    Check(other.Create(side, side, CImage::s_formatRGB));
    std::memset(other.GetData(), 0x5A, other.GetDataSize());
    const uint64_t before = Digest(other);
    Check(!other.LoadAnyBMPMemory(bytes.data(), bytes.size()));
    Check(Digest(other) == before);
    return 0;
}
