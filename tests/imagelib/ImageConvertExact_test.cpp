// The fast HLS and YUV conversions against the literal extended-precision
// steps on every input of 0..255 components, and outside that range.
#include "convert/ImageConvertExact.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace imagelib_detail;

namespace {

// Runs check(code) for every 24-bit code on several threads; returns the
// number of codes that failed and describes the lowest one.
std::uint32_t ForEveryCode(const std::function<bool(std::uint32_t, std::string*)>& check,
                           std::string* firstFailure) {
    // hardware_concurrency() may return 0 when the count is unknown; the outer max still gives two
    // threads, and the inner min caps the run at eight.
    const unsigned int nThreads = std::max(2u, std::min(8u, std::thread::hardware_concurrency()));
    const std::uint32_t total = 1u << 24;
    std::atomic<std::uint32_t> failures{0};
    // total lies one past the last code, so it marks a thread that has seen no failure. Each
    // thread writes only its own slot here and in firstText, which is why neither needs a lock.
    std::vector<std::uint32_t> firstCode(nThreads, total);
    std::vector<std::string> firstText(nThreads);
    std::vector<std::thread> threads;
    for (unsigned int t = 0; t < nThreads; ++t) {
        threads.emplace_back([&, t] {
            // One thread's end is the next one's begin, so no code is skipped or run twice even
            // when the division leaves a remainder: three threads would start at 0, 5592405 and
            // 11184810.
            const std::uint32_t begin = static_cast<std::uint32_t>(std::uint64_t(total) * t / nThreads);
            const std::uint32_t end = static_cast<std::uint32_t>(std::uint64_t(total) * (t + 1) / nThreads);
            for (std::uint32_t code = begin; code < end; ++code) {
                std::string text;
                // Only a thread's first failure asks for a description; later ones get a null
                // pointer and are just counted, which keeps a badly broken conversion from
                // formatting millions of strings.
                if (!check(code, firstCode[t] == total ? &text : nullptr)) {
                    ++failures;
                    if (firstCode[t] == total) {
                        firstCode[t] = code;
                        firstText[t] = text;
                    }
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();
    // The ranges ascend with t, so the first slot that is set holds the lowest failing code
    // overall. With no failure, *firstFailure is left as it was.
    for (unsigned int t = 0; t < nThreads; ++t) {
        if (firstCode[t] != total) {
            *firstFailure = firstText[t];
            break;
        }
    }
    return failures;
}

// Expects fast(v) to equal exact(v) for every value v of three components
// 0..255 (the code's bytes, high to low).
template <class In, class Out, class Same>
void ExpectSameOnEveryValue(Out (*fast)(In), Out (*exact)(In), Same same) {
    std::string first;
    const std::uint32_t failures = ForEveryCode(
        [&](std::uint32_t code, std::string* text) {
            // Code 0x010203 becomes the components (1, 2, 3). This lambda runs on several threads
            // at once, so fast, exact and same must not change shared state.
            const In in(code >> 16, (code >> 8) & 255, code & 255);
            const Out got = fast(in);
            const Out want = exact(in);
            if (same(got, want)) return true;
            if (text) {
                std::ostringstream os;
                os << in << " -> " << got << ", exact " << want;
                *text = os.str();
            }
            return false;
        },
        &first);
    EXPECT_EQ(failures, 0u) << "first: " << first;
}

// Gives operator== the form of a plain function, so it can be passed as the same argument.
bool SameRGB(RGBValue a, RGBValue b) { return a == b; }

TEST(ConvertExhaustive, RGBtoHLSMatchesExtendedPrecisionOnEveryColour) {
    ExpectSameOnEveryValue(&CImage::RGBtoHLS, &RGBtoHLSExact, SameHLS);
}

TEST(ConvertExhaustive, HLStoRGBMatchesExtendedPrecisionOnEveryValue) {
    ExpectSameOnEveryValue(&CImage::HLStoRGB, &HLStoRGBExact, SameRGB);
}

TEST(ConvertExhaustive, RGBtoYUVMatchesExtendedPrecisionOnEveryColour) {
    ExpectSameOnEveryValue(&CImage::RGBtoYUV, &RGBtoYUVExact, SameYUV);
}

TEST(ConvertExhaustive, YUVtoRGBMatchesExtendedPrecisionOnEveryValue) {
    ExpectSameOnEveryValue(&CImage::YUVtoRGB, &YUVtoRGBExact, SameRGB);
}

TEST(ConvertExhaustive, ComponentsAbove255TakeTheExactSteps) {
    // Each entry has a component that doesn't fit a byte; cut to its low eight bits, 300 would be
    // taken for 44.
    const std::vector<RGBValue> rgbs = {
        {256, 0, 0}, {300, 20, 10}, {0, 511, 3}, {7, 8, 1000}, {256, 256, 256}, {65535, 1, 2}};
    for (const RGBValue& rgb : rgbs) {
        EXPECT_TRUE(SameHLS(CImage::RGBtoHLS(rgb), RGBtoHLSExact(rgb))) << rgb;
    }
    const std::vector<HLSValue> hlss = {
        {256, 100, 100}, {300, 20, 10}, {10, 256, 3}, {7, 8, 300}, {510, 128, 255}, {1000, 1, 1}};
    for (const HLSValue& hls : hlss) {
        EXPECT_EQ(CImage::HLStoRGB(hls), HLStoRGBExact(hls)) << hls;
        // The same triples serve as y, u and v, and put each of the three above 255 at least once.
        const YUVValue yuv(hls.h, hls.l, hls.s);
        EXPECT_EQ(CImage::YUVtoRGB(yuv), YUVtoRGBExact(yuv)) << yuv;
    }
    for (const RGBValue& rgb : rgbs) EXPECT_TRUE(SameYUV(CImage::RGBtoYUV(rgb), RGBtoYUVExact(rgb))) << rgb;
}

}  // namespace
