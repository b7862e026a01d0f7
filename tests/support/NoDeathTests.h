// Force-included into the library's tests where GoogleTest has no death
// tests (WebAssembly: no fork, no exec). A death or exit assertion skips
// the rest of its test case, which CTest then lists by name as skipped; the
// cases around it run as everywhere. The statement and the message's matcher
// stay in a branch never taken, so what only they use is still used; what
// is streamed into the assertion goes into the skip message.
#ifndef TESTS_SUPPORT_NODEATHTESTS_H
#define TESTS_SUPPORT_NODEATHTESTS_H

#include <gtest/gtest.h>

#if !GTEST_HAS_DEATH_TEST
#define IMAGELIB_NO_DEATH_TEST(statement, regex) \
    switch (0)                                    \
    case 0:                                       \
    default:                                      \
        if (false) {                              \
            statement;                            \
            static_cast<void>(regex);             \
        } else                                    \
            GTEST_SKIP() << "a death test: this platform has no fork: "
#define EXPECT_DEATH(statement, regex) IMAGELIB_NO_DEATH_TEST(statement, regex)
#define ASSERT_DEATH(statement, regex) IMAGELIB_NO_DEATH_TEST(statement, regex)
#define EXPECT_EXIT(statement, predicate, regex) IMAGELIB_NO_DEATH_TEST(statement, regex)
#define ASSERT_EXIT(statement, predicate, regex) IMAGELIB_NO_DEATH_TEST(statement, regex)
#endif

#endif  // TESTS_SUPPORT_NODEATHTESTS_H
