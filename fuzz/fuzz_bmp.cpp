// libFuzzer target for the BMP reader. The input is taken as a whole BMP
// file and read three ways: LoadBMP from a file holding it (the file-header
// checks and the direct 24-bit read), LoadBMPMemory on every byte after the
// file header, and LoadBMPMemory on the body that bfSize gives. Buffers are
// exact-size heap copies, so any read past them is caught. Beyond the
// sanitizers it traps when LoadBMP and the memory reader disagree, when the
// 24-bit block copy differs from per-pixel decoding, or when a decoded image
// does not survive SaveBMP's bytes and a second read.
#include "io/ImageFiles.h"

#include <Image.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

using namespace imagelib_detail;

namespace {

void Check(bool bCondition) {
    if (!bCondition) __builtin_trap();
}

// A memory-backed file that LoadBMP can open by name.
const std::string& InputPath(const uint8_t* data, size_t size) {
    static const int fd = memfd_create("fuzz_bmp", 0);
    static const std::string path = "/proc/self/fd/" + std::to_string(fd);
    Check(fd >= 0);
    Check(ftruncate(fd, 0) == 0);
    Check(size == 0 || pwrite(fd, data, size, 0) == static_cast<ssize_t>(size));
    return path;
}

bool SameStorage(const CImage& a, const CImage& b) {
    return a.GetWidth() == b.GetWidth() && a.GetHeight() == b.GetHeight() &&
           a.GetDataSize() == b.GetDataSize() &&
           (a.GetDataSize() == 0 || std::memcmp(a.GetData(), b.GetData(), a.GetDataSize()) == 0);
}

uint32_t U32(const uint8_t* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CImage fromFile;
    const bool bFile = fromFile.LoadBMP(InputPath(data, size).c_str());
    if (size < kBmpFileHeaderSize) {
        Check(!bFile);
        return 0;
    }
    const DWORD bfOffBits = U32(data + 10);

    // Every byte after the file header.
    std::vector<BYTE> rest(data + kBmpFileHeaderSize, data + size);
    rest.shrink_to_fit();
    CImage fromRest;
    fromRest.LoadBMPMemory(rest.data(), bfOffBits, rest.size());

    // The body as LoadBMP hands it over: bfSize - 14 bytes.
    const DWORD bfSize = U32(data + 2);
    const bool bHeaderOk = data[0] == 'B' && data[1] == 'M' && bfSize >= 54 && bfSize <= size;
    if (!bHeaderOk) {
        Check(!bFile);
        return 0;
    }
    std::vector<BYTE> body(data + kBmpFileHeaderSize, data + bfSize);
    body.shrink_to_fit();
    CImage fromBody;
    const bool bBody = fromBody.LoadBMPMemory(body.data(), bfOffBits, body.size());
    Check(bBody == bFile);
    if (!bBody) return 0;
    Check(SameStorage(fromFile, fromBody));

    BmpLayout layout;
    Check(ParseBmpLayout(body.data(), body.size(), bfOffBits, body.size(), &layout));
    if (layout.info.biBitCount == 24) {
        CImage perPixel;
        Check(perPixel.Create(layout.width, layout.height, CImage::s_formatRGB));
        Check(DecodeBmpRows(perPixel, body.data(), layout, true));
        Check(SameStorage(perPixel, fromBody));
    }

    // SaveBMP's bytes read back give the same picture.
    std::vector<BYTE> saved;
    Check(EncodeBmp(fromBody, &saved));
    std::vector<BYTE> savedBody(saved.begin() + kBmpFileHeaderSize, saved.end());
    CImage reread;
    Check(reread.LoadBMPMemory(savedBody.data(), U32(saved.data() + 10), savedBody.size()));
    Check(SameStorage(reread, fromBody));
    return 0;
}
