/*
 * Tests the number-to-text helpers and the message box call. A parameterized suite checks
 * right-aligned padding with blanks, and a plain test checks padding with zeros. A third test
 * installs a message box answerer that records the request and answers Yes.
 */
#include "cv/platform/message_box.h"
#include "cv/ui_support.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>

namespace cv {
namespace {

// One padding case: the number, the asked width and the exact text expected, blanks included.
struct WidthCase {
    int value;
    int width;
    const char* expected;
};

// Found by gtest through argument lookup, so a failing case is named by its value and width
// instead of raw bytes.
void PrintTo(const WidthCase& c, std::ostream* out) {
    *out << c.value << " width " << c.width;
}

class IntToStrWidthCase : public ::testing::TestWithParam<WidthCase> {};

TEST_P(IntToStrWidthCase, PadsWithBlanksInFrontButNeverCuts) {
    EXPECT_EQ(IntToStrWidth(GetParam().value, GetParam().width), GetParam().expected);
}

// The minimum int is written as -2147483647 - 1 because 2147483648 alone does not fit an int. Its
// eleven characters padded to 12 give one leading blank.
INSTANTIATE_TEST_SUITE_P(Cases, IntToStrWidthCase,
                         ::testing::Values(WidthCase{42, 5, "   42"},
                                           WidthCase{123456, 3, "123456"}, WidthCase{-7, 4, "  -7"},
                                           WidthCase{0, 0, "0"},
                                           WidthCase{-2147483647 - 1, 12, " -2147483648"}));

TEST(IntToStrZeroPadded, PadsWithZerosInFrontButNeverCuts) {
    EXPECT_EQ(IntToStrZeroPadded(7, 2), "07");
    EXPECT_EQ(IntToStrZeroPadded(20241231, 8), "20241231");
    EXPECT_EQ(IntToStrZeroPadded(123, 2), "123");
}

TEST(ShowMessageOnTopLocal, WarningWithYesAndNoAnsweredYes) {
    std::optional<platform::MessageBoxRequest> seen;
    platform::setMessageBoxAnswerer([&](const platform::MessageBoxRequest& request) {
        seen = request;
        return platform::MessageResult::Yes;
    });

    // The test expects the arguments 0 and 3 to ask for a warning with Yes and No buttons, and the
    // Yes answer to come back as 6.
    EXPECT_EQ(ShowMessageOnTopLocal("Vill du avbryta?", 0, 3), 6);
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->textCp1252, "Vill du avbryta?");
    EXPECT_EQ(seen->dialogType, platform::MessageDialogType::Warning);
    EXPECT_EQ(seen->buttons, platform::MessageButton::Yes | platform::MessageButton::No);
    // Removes the answerer so that the lambda, which refers to this test's local `seen`, is never
    // called after the test ends.
    platform::setMessageBoxAnswerer({});
}

} // namespace
} // namespace cv
