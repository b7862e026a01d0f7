// Runs a whole-image operation three ways on copies of one image: with the
// fast paths on one thread, with them split into tiny tasks on three
// threads, and on the general path; the three results must be the same bytes.
#ifndef TESTS_SUPPORT_FASTPATHCOMPARE_H
#define TESTS_SUPPORT_FASTPATHCOMPARE_H

#include "FilterTestSupport.h"
#include "ThreadCount.h"
#include "ops/ImageFilterInternal.h"

#include <Image.h>
#include <gtest/gtest.h>

// op(image, bFast) applies the operation to image; bFast says whether the
// fast paths are on. fast holds the input.
template <class Op>
void ExpectFastPathsMatchTheGeneralPath(CImage& fast, Op op) {
    using imagelib_detail::g_bFilterFastPaths;
    CImage split, general;
    ASSERT_TRUE(split.Create(fast));
    ASSERT_TRUE(general.Create(fast));
    g_bFilterFastPaths = true;
    {
        const ScopedThreadCount one(1);
        op(fast, true);
    }
    {
        const ScopedThreadCount three(3);
        const ScopedTinyTasks tiny;
        op(split, true);
    }
    g_bFilterFastPaths = false;
    op(general, false);
    g_bFilterFastPaths = true;
    ASSERT_EQ(filter_test::Bytes(fast), filter_test::Bytes(general));
    ASSERT_EQ(filter_test::Bytes(split), filter_test::Bytes(general));
}

#endif
