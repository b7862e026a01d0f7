// Runs a test at every SIMD target the library is compiled for
// (platform/ImageSimd.h). A suite derives from SimdTargetTest, writes its
// cases with TEST_P and is instantiated with IMAGELIB_SIMD_TARGETS(Suite):
// one case per target, named after it (Suite.Case/AVX2). Each case
// dispatches to its target alone, checks before and after the body that
// the dispatch took it, and restores the normal choice; a target this
// processor cannot run (or IMAGELIB_SIMD leaves out) is skipped, saying so.
#ifndef IMAGELIB_TESTS_SIMD_TARGETS_H
#define IMAGELIB_TESTS_SIMD_TARGETS_H

#include "platform/ImageSimd.h"

#include <gtest/gtest.h>
#include <hwy/targets.h>

#include <cstdint>
#include <string>

class SimdTargetTest : public ::testing::TestWithParam<int64_t> {
protected:
    void SetUp() override {
        const int64_t target = GetParam();
        if (!imagelib_detail::SimdTargetRunsHere(target))
            GTEST_SKIP() << "target " << hwy::TargetName(target) << " not supported here";
        imagelib_detail::SetSimdTargetForTest(target);
        m_bSet = true;
        ExpectDispatchedHere();
    }
    void TearDown() override {
        if (!m_bSet) return;
        ExpectDispatchedHere();
        imagelib_detail::SetSimdTargetForTest(0);
    }

private:
    void ExpectDispatchedHere() {
        const int64_t running = imagelib_detail::SimdTarget();
        ASSERT_EQ(running, GetParam()) << "the dispatch runs " << hwy::TargetName(running) << ", not "
                                       << hwy::TargetName(GetParam());
    }
    bool m_bSet = false;
};

inline std::string SimdTargetName(const ::testing::TestParamInfo<int64_t>& info) {
    return hwy::TargetName(info.param);
}

#define IMAGELIB_SIMD_TARGETS(suite)                                                                \
    INSTANTIATE_TEST_SUITE_P(Simd, suite, ::testing::ValuesIn(imagelib_detail::SimdCompiledTargets()), \
                             SimdTargetName)

#endif  // IMAGELIB_TESTS_SIMD_TARGETS_H
