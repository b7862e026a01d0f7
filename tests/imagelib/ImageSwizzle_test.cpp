// The BGR -> RGB swizzle (codec/ImageSwizzle.h) at every SIMD target, byte
// for byte against the literal loop: every length up to 200 pixels and a few
// large ones, unaligned source and destination, both store kinds (the
// output's total size picks them), and no byte written outside the output.
#include "codec/ImageSwizzle.h"
#include "platform/ImageTuning.h"

#include <SimdTargets.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <random>
#include <vector>

namespace {

using imagelib_detail::kSwizzleStreamBytes;

std::vector<unsigned char> RandomBytes(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<unsigned char> bytes(n);
    for (unsigned char& b : bytes) b = static_cast<unsigned char>(rng());
    return bytes;
}

// The swizzle of nPixels from src + srcOff into a guarded buffer at dstOff,
// as one part of an output of nTotalBytes, against the literal loop.
void ExpectSwizzleMatches(const std::vector<unsigned char>& src, size_t srcOff, size_t dstOff, size_t nPixels,
                          size_t nTotalBytes) {
    std::vector<unsigned char> want(3 * nPixels + dstOff + 64, 0x5A), got(want);
    imagelib_detail::SwizzleBGRtoRGBScalar(src.data() + srcOff, want.data() + dstOff, nPixels);
    imagelib_detail::SwizzleBGRtoRGBPart(src.data() + srcOff, got.data() + dstOff, nPixels, nTotalBytes);
    ASSERT_TRUE(got == want) << nPixels << " pixels, src+" << srcOff << " dst+" << dstOff << ", "
                             << (nTotalBytes >= kSwizzleStreamBytes ? "streaming" : "cached") << " stores";
}

class SwizzleAtTarget : public SimdTargetTest {};

TEST_P(SwizzleAtTarget, EveryShortLengthAndAlignmentMatchesTheLiteralLoop) {
    const std::vector<unsigned char> src = RandomBytes(3 * 200 + 8, 7);
    for (bool bStream : {false, true})
        for (size_t n = 0; n <= 200; ++n)
            for (size_t srcOff : {0, 1, 5})
                for (size_t dstOff = 0; dstOff < 64; ++dstOff)
                    ExpectSwizzleMatches(src, srcOff, dstOff, n, bStream ? kSwizzleStreamBytes : 3 * n);
}

TEST_P(SwizzleAtTarget, LargeLengthsMatchTheLiteralLoop) {
    const std::vector<unsigned char> src = RandomBytes(3 * 70000 + 8, 8);
    for (bool bStream : {false, true})
        for (size_t n : {1000, 4099, 65543})
            for (size_t dstOff : {0, 1, 5, 33})
                ExpectSwizzleMatches(src, 3, dstOff, n, bStream ? kSwizzleStreamBytes : 3 * n);
}

// A whole output from the streaming size on, through the entry point that
// picks the store kind itself.
TEST_P(SwizzleAtTarget, OutputsFromTheStreamingSizeOnMatchTheLiteralLoop) {
    const size_t n = kSwizzleStreamBytes / 3 + 17;
    const std::vector<unsigned char> src = RandomBytes(3 * n, 9);
    std::vector<unsigned char> want(3 * n + 8), got(3 * n + 8);
    for (size_t dstOff : {0, 1, 5}) {
        std::fill(want.begin(), want.end(), 0x5A);
        std::fill(got.begin(), got.end(), 0x5A);
        imagelib_detail::SwizzleBGRtoRGBScalar(src.data(), want.data() + dstOff, n);
        imagelib_detail::SwizzleBGRtoRGB(src.data(), got.data() + dstOff, n);
        ASSERT_TRUE(got == want) << "dst+" << dstOff;
    }
}

IMAGELIB_SIMD_TARGETS(SwizzleAtTarget);

}  // namespace
