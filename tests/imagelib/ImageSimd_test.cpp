// The SIMD dispatch (platform/ImageSimd.h): the targets compiled, the name
// CImage::GetSimdTarget gives, the test cap, and IMAGELIB_SIMD (read in a
// fresh process each time: the library reads it once, at first use).
#include <Image.h>

#include "platform/ImageSimd.h"

#include <SimdTargets.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;

bool Compiled(int64_t target) {
    const auto targets = imagelib_detail::SimdCompiledTargets();
    return std::find(targets.begin(), targets.end(), target) != targets.end();
}

TEST(SimdTargets, TheBuildHasAScalarTargetAndTheProcessorFamilysVectorOnes) {
    EXPECT_TRUE(Compiled(HWY_SCALAR) || Compiled(HWY_EMU128));
#if HWY_ARCH_X86_64
    EXPECT_TRUE(Compiled(HWY_SSE4));
    EXPECT_TRUE(Compiled(HWY_AVX2));
    EXPECT_TRUE(Compiled(HWY_AVX3));
#elif HWY_ARCH_ARM_A64
    EXPECT_TRUE(Compiled(HWY_NEON));
#endif
    const auto targets = imagelib_detail::SimdCompiledTargets();
    EXPECT_TRUE(std::is_sorted(targets.begin(), targets.end())) << "best (lowest bit) first";
}

TEST(SimdTargets, FamilyNamesAreIMAGELIB_SIMDs) {
    const struct {
        int64_t target;
        const char* name;
    } cases[] = {{HWY_SCALAR, "scalar"}, {HWY_EMU128, "scalar"}, {HWY_SSE4, "sse4"},    {HWY_AVX2, "avx2"},
                 {HWY_AVX3, "avx512"},   {HWY_AVX3_DL, "avx512"}, {HWY_NEON, "neon"},   {HWY_SVE, "sve"},
                 {HWY_SVE2, "sve"},      {HWY_WASM, "wasm"},      {HWY_SSSE3, "other"}};
    for (const auto& c : cases) EXPECT_STREQ(imagelib_detail::SimdFamilyName(c.target), c.name);
}

class SimdAtTarget : public SimdTargetTest {};

TEST_P(SimdAtTarget, GetSimdTargetNamesTheTargetsFamily) {
    EXPECT_STREQ(CImage::GetSimdTarget(), imagelib_detail::SimdFamilyName(GetParam()));
}

// In a fresh process IMAGELIB_SIMD set to the target's family name runs
// that family (its best target here).
TEST_P(SimdAtTarget, EnvironmentCapsToTheTargetsFamily) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const char* name = imagelib_detail::SimdFamilyName(GetParam());
    setenv("IMAGELIB_SIMD", name, 1);
    EXPECT_EXIT(
        {
            std::fprintf(stderr, "target %s\n", CImage::GetSimdTarget());
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), MatchesRegex("target " + std::string(name) + "\n"));
    unsetenv("IMAGELIB_SIMD");
}

IMAGELIB_SIMD_TARGETS(SimdAtTarget);

// The best target compiled that the processor runs, by IMAGELIB_SIMD's name.
std::string BestTargetHere() {
    const int64_t usable = hwy::SupportedTargets() & [] {
        int64_t all = 0;
        for (int64_t t : imagelib_detail::SimdCompiledTargets()) all |= t;
        return all;
    }();
    return imagelib_detail::SimdFamilyName(usable & -usable);
}

// IMAGELIB_SIMD values that are ignored: one warning naming the variable and
// the value, then the normal choice. (Death tests in the threadsafe style
// run the test body again in the child, so nothing before EXPECT_EXIT may
// reach the library's dispatch.)
TEST(SimdEnvironment, UnknownOrUnavailableValuesWarnOnceAndAreIgnored) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
#if HWY_ARCH_X86
    const char* elsewhere = "neon";
#else
    const char* elsewhere = "sse4";
#endif
    const struct {
        const char* value;
        const char* warning;
    } cases[] = {
        {"bogus", "imagelib: IMAGELIB_SIMD=bogus names no target (scalar, sse4, avx2, avx512, neon, sve, wasm); "
                  "ignored\n"},
        {"AVX2", "imagelib: IMAGELIB_SIMD=AVX2 names no target"},
        {elsewhere, "is not available here (processor or build); ignored\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        setenv("IMAGELIB_SIMD", c.value, 1);
        EXPECT_EXIT(
            {
                CImage image;
                image.Create(64, 8, CImage::s_formatRGB);
                image.Clear(RGBValue(1, 2, 3));
                for (int i = 0; i < 2; i++)
                    std::fprintf(stderr, "normal choice %d\n", CImage::GetSimdTarget() == BestTargetHere());
                std::exit(0);
            },
            ::testing::ExitedWithCode(0),
            AllOf(HasSubstr(c.warning), HasSubstr(std::string("IMAGELIB_SIMD=") + c.value),
                  Not(MatchesRegex(".*ignored.*ignored.*")), HasSubstr("normal choice 1\nnormal choice 1\n")));
    }
    unsetenv("IMAGELIB_SIMD");
}

TEST(SimdEnvironment, ScalarIsAlwaysAvailable) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    setenv("IMAGELIB_SIMD", "scalar", 1);
    EXPECT_EXIT(
        {
            std::fprintf(stderr, "target %s\n", CImage::GetSimdTarget());
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), MatchesRegex("target scalar\n"));
    unsetenv("IMAGELIB_SIMD");
}

}  // namespace
