// libFuzzer target for the PPF reader: the input is a PPF file, loaded by
// name from a memory-backed file (its size is checked before the image is
// created) and from a pipe (a stream of unknown length, whose pixel bytes
// are gathered first), and read through the reader's entry point, which
// tells where the header ends. Beyond the sanitizers it traps when the
// three disagree, when a failed load leaves the image
// created, or when a loaded image does not write back, through SavePPF's
// code, the very pixel bytes it was read from. Headers may ask for any size:
// the reader allocates no more than the input holds.
#include "FuzzFiles.h"
#include "io/ImageFiles.h"

#include <Image.h>

#include <cstdint>
#include <cstring>
#include <vector>

using namespace imagelib_detail;
using fuzz_files::Check;

namespace {

bool SameStorage(const CImage& a, const CImage& b) {
    return a.GetWidth() == b.GetWidth() && a.GetHeight() == b.GetHeight() &&
           a.GetDataSize() == b.GetDataSize() &&
           (a.GetDataSize() == 0 || std::memcmp(a.GetData(), b.GetData(), a.GetDataSize()) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static fuzz_files::MemoryFile input("fuzz_ppf");
    CImage fromFile;
    const bool bFile = fromFile.LoadPPF(input.Hold(data, size));
    Check(bFile == fromFile.IsCreated());

    if (size <= fuzz_files::kPipeBytes) {
        fuzz_files::PipeFile pipe(data, size);
        CImage fromPipe;
        const bool bPipe = fromPipe.LoadPPF(pipe.Name());
        Check(bPipe == bFile && bPipe == fromPipe.IsCreated());
        if (bPipe) Check(SameStorage(fromPipe, fromFile));
    }
    if (size == 0) return 0;

    FileReader in;
    Check(in.Open(input.Name()));
    CImage fromReader;
    const bool bReader = ReadPPF(fromReader, in);
    Check(bReader == bFile && bReader == fromReader.IsCreated());
    if (!bReader) return 0;
    Check(SameStorage(fromReader, fromFile));

    // The pixel bytes are the W x H x 3 bytes where the header ends.
    const size_t nPixels = fromReader.GetDataSize();
    const uint64_t header = in.Position();
    Check(header <= size && nPixels <= size - header);
    std::vector<BYTE> written;
    Check(EncodePPF(fromReader, &written));
    Check(written.size() >= nPixels);
    Check(std::memcmp(written.data() + written.size() - nPixels, data + header, nPixels) == 0);
    return 0;
}
