// Huge-page advice: large fresh buffers (the helper's own, Create's pixel
// storage, the allocating texture export) carry the kernel's huge-page flag;
// small ones do not.
#include "platform/ImageMemory.h"

#include <Image.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

namespace {

bool KernelOffersHugePages() {
    std::ifstream in("/sys/kernel/mm/transparent_hugepage/enabled");
    std::string modes;
    std::getline(in, modes);
    return modes.find("[always]") != std::string::npos || modes.find("[madvise]") != std::string::npos;
}

// The VmFlags line of the mapping that holds address p ("" if none).
std::string MappingFlags(const void* p) {
    const uintptr_t a = reinterpret_cast<uintptr_t>(p);
    std::ifstream in("/proc/self/smaps");
    std::string line;
    bool inside = false;
    while (std::getline(in, line)) {
        uintptr_t lo = 0, hi = 0;
        char dash = 0;
        std::istringstream head(line);
        if (head >> std::hex >> lo >> dash >> hi && dash == '-' && line.find(':') > line.find(' ')) {
            inside = lo <= a && a < hi;
            continue;
        }
        if (inside && line.rfind("VmFlags:", 0) == 0) return line;
    }
    return "";
}

bool Advised(const void* p) {
    const std::string flags = MappingFlags(p);
    return flags.find(" hg") != std::string::npos;
}

class HugePages : public testing::Test {
protected:
    void SetUp() override {
        if (!KernelOffersHugePages()) GTEST_SKIP() << "no transparent huge pages here";
    }
};

TEST_F(HugePages, LargeBlocksAreAdvisedSmallOnesAreNot) {
    // The small block first: made after the big one, it could come from
    // memory the allocator took next to it (where its threshold for separate
    // mappings stands depends on what was freed before).
    std::unique_ptr<unsigned char[]> small(imagelib_detail::NewLargeBytes(4096));
    ASSERT_NE(small, nullptr);
    const size_t big = size_t(16) << 20;
    std::unique_ptr<unsigned char[]> block(imagelib_detail::NewLargeBytes(big));
    ASSERT_NE(block, nullptr);
    EXPECT_TRUE(Advised(block.get() + big / 2));
    block[0] = 1;
    block[big - 1] = 2;      // the whole block stays usable
    EXPECT_EQ(block[0] + block[big - 1], 3);
    EXPECT_FALSE(Advised(small.get()));
}

TEST_F(HugePages, CreateAdvisesLargePixelStorage) {
    CImage image;
    ASSERT_TRUE(image.Create(2048, 2048, CImage::s_formatRGB));
    EXPECT_TRUE(Advised(image.GetData() + image.GetDataSize() / 2));
}

TEST_F(HugePages, AllocatingTextureExportAdvisesItsBuffer) {
    CImage image;
    ASSERT_TRUE(image.Create(64, 64, CImage::s_formatRGB));
    image.Clear(RGBValue(1, 2, 3));
    BYTE* texture = image.GetOpenGLTexture(2048, 2048);
    ASSERT_NE(texture, nullptr);
    EXPECT_TRUE(Advised(texture + 3 * 2048 * 1024));
    EXPECT_EQ(texture[3 * 2048 * 2048 - 1], 3);
    delete[] texture;       // a plain new[] block
}

}  // namespace
