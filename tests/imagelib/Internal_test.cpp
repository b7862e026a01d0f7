// The always-on precondition check and the exception helper.
#include "platform/ImageInternal.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

// The function's name and the text of its condition are both part of the message matched below, so
// renaming either breaks that test.
void CheckPositive(int nValue) { IMG_REQUIRE(nValue > 0); }

TEST(PreconditionDeathTest, NamesFileLineFunctionAndCondition) {
    // The line number is matched as any digits, so edits above do not break the test.
    EXPECT_DEATH(CheckPositive(0),
                 "Internal_test\\.cpp:[0-9]+: CheckPositive: Assertion 'nValue > 0' failed\\.");
}

TEST(PreconditionDeathTest, MessageFormQuotesTheGivenText) {
    EXPECT_DEATH(IMG_REQUIRE_MSG(false, "Textura no creada"), "Assertion 'Textura no creada' failed");
}

TEST(Precondition, PassingConditionDoesNothing) {
    CheckPositive(1);
    SUCCEED();
}

TEST(Fail, ThrowsTheMessageAsConstCharPointer) {
    try {
        imagelib_detail::Fail("No se ha creado la imagen");
        FAIL() << "no exception";
    } catch (const char* msg) {
        // Converting to std::string compares the characters instead of the pointers.
        EXPECT_EQ(std::string(msg), "No se ha creado la imagen");
    }
}

TEST(CheckedMul, DetectsOverflow) {
    size_t out = 0;
    EXPECT_TRUE(imagelib_detail::CheckedMul(3, 5, &out));
    EXPECT_EQ(out, 15u);
    // SIZE_MAX / 2 + 1 is half of SIZE_MAX + 1, so doubling it passes the limit by exactly one.
    EXPECT_FALSE(imagelib_detail::CheckedMul(SIZE_MAX / 2 + 1, 2, &out));
    // A zero factor is not an overflow, however large the other is.
    EXPECT_TRUE(imagelib_detail::CheckedMul(0, SIZE_MAX, &out));
    EXPECT_EQ(out, 0u);
}

}  // namespace
