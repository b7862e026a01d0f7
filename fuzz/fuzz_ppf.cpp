// libFuzzer target for the PPF reader: the input is read as a PPF file
// through a memory stream (the same code LoadPPF runs on a file). Beyond the
// sanitizers it traps when a loaded image does not write back, through
// SavePPF's code, the very pixel bytes it was read from.
#include "ImageFiles.h"

#include <Image.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

using namespace imagelib_detail;

namespace {

void Check(bool bCondition) {
    if (!bCondition) __builtin_trap();
}

// The reader allocates the image the header asks for before it reads any
// pixel (and keeps it when the data runs short). Headers asking for more
// than this are skipped: the allocation would only test the allocator.
const long long kMaxPixels = 1 << 20;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    void* bytes = const_cast<uint8_t*>(data);

    std::FILE* probe = fmemopen(bytes, size, "rb");
    Check(probe != nullptr);
    int width = 0;
    int height = 0;
    const bool bHeader = ReadPPFHeader(probe, &width, &height);
    std::fclose(probe);
    if (bHeader && static_cast<long long>(width) * height > kMaxPixels) return 0;

    std::FILE* in = fmemopen(bytes, size, "rb");
    Check(in != nullptr);
    CImage image;
    const bool bLoaded = ReadPPF(image, in);
    const long end = std::ftell(in);
    std::fclose(in);
    Check(!bLoaded || bHeader);
    if (!bLoaded) return 0;

    // The pixel bytes are the W x H x 3 bytes before where reading stopped.
    const size_t nPixels = size_t(3) * width * height;
    Check(end >= 0 && static_cast<size_t>(end) >= nPixels && static_cast<size_t>(end) <= size);
    std::vector<BYTE> written;
    Check(EncodePPF(image, &written));
    Check(written.size() >= nPixels);
    Check(std::memcmp(written.data() + written.size() - nPixels, data + end - nPixels, nPixels) == 0);
    return 0;
}
