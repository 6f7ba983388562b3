/*
 * Tests formatFloat, parseFloat and parseInt, which convert between numbers and text that uses a
 * decimal comma. The formatting cases form a parametrized table of values and exact texts. The
 * parsing cases are tables of texts and expected optionals, where an empty optional means the text
 * must be refused. Round-trip tests check that parseFloat reads what formatFloat writes, including
 * at the ends of the double range.
 */
#include "cv/platform/numbers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using cv::platform::formatFloat;
using cv::platform::parseFloat;
using cv::platform::parseInt;

struct FormatCase {
    double value;
    const char* text;
};

class FormatFloat : public testing::TestWithParam<FormatCase> {};

// Text is written to 15 significant digits. So 0.1 + 0.2 (0.30000000000000004) becomes "0,3", and
// 123456789012345.6 rounds to "123456789012346". 1e15 has 16 integer digits and so takes the
// exponent form "1E15".
TEST_P(FormatFloat, WritesTheGeneralFormatWithADecimalComma) {
    EXPECT_EQ(formatFloat(GetParam().value), GetParam().text);
}

// Fixed notation while the number has at most 15 integer digits and is at least 0,0001;
// otherwise d,dddE<exponent> without a plus sign or leading zeros in the exponent.
INSTANTIATE_TEST_SUITE_P(
    Cases, FormatFloat,
    testing::Values(
        FormatCase{0, "0"}, FormatCase{-0.0, "0"}, FormatCase{100, "100"}, FormatCase{12.5, "12,5"},
        FormatCase{0.1 + 0.2, "0,3"}, FormatCase{-0.5, "-0,5"}, FormatCase{125.75, "125,75"},
        FormatCase{1.0 / 3, "0,333333333333333"}, FormatCase{2.0 / 3, "0,666666666666667"},
        FormatCase{123456789012345.6, "123456789012346"},
        FormatCase{999999999999999, "999999999999999"}, FormatCase{1e15, "1E15"},
        FormatCase{-2.5e20, "-2,5E20"}, FormatCase{1e100, "1E100"}, FormatCase{0.0001, "0,0001"},
        FormatCase{0.00012, "0,00012"}, FormatCase{1e-5, "1E-5"}, FormatCase{1e-6, "1E-6"},
        FormatCase{1.5e-7, "1,5E-7"}, FormatCase{std::numeric_limits<double>::quiet_NaN(), "NAN"},
        FormatCase{std::numeric_limits<double>::infinity(), "INF"},
        FormatCase{-std::numeric_limits<double>::infinity(), "-INF"}));

TEST(ParseFloat, ReadsDecimalCommaNumbersAndRefusesEverythingElse) {
    // An empty value means parseFloat must return no number for that text.
    const struct {
        const char* text;
        std::optional<double> value;
    } cases[] = {
        {"12,5", 12.5},
        {"  -0,5\t", -0.5},
        {"+3", 3.0},
        {"100", 100.0},
        {"1E15", 1e15},
        {"1,5E-7", 1.5e-7},
        {"2e+3", 2000.0},
        {"0,3", 0.3},
        {"12.5", {}},
        {"", {}},
        {"  ", {}},
        {"abc", {}},
        {"1,2,3", {}},
        {"1e", {}},
        {"1 000", {}},
        {"inf", {}},
        {"nan", {}},
        {",", {}},
        {"-", {}},
        {"1e999", {}},
        {"12,5abc", {}},
        {"+-1", {}},
        // What formatFloat writes for the largest number, rounded beyond the range.
        {"1,79769313486232E308", std::numeric_limits<double>::max()},
        {"-1,79769313486232E308", std::numeric_limits<double>::lowest()},
        {"1,79769313486233E308", {}},
        {"1e-999", {}},
    };
    // The text is printed on failure because the values alone do not show which row failed.
    for (const auto& c : cases)
        EXPECT_EQ(parseFloat(c.text), c.value) << '"' << c.text << '"';
}

// Each of these values survives 15 significant digits, so the number read back compares equal to
// the original.
TEST(ParseFloat, ReadsBackWhatFormatFloatWrites) {
    for (double value : {12.5, -0.5, 0.3, 1e15, 1.5e-7, 125.75, 1e-5, 0.0001})
        EXPECT_EQ(parseFloat(formatFloat(value)), value) << formatFloat(value);
}

// At the ends of the range the 15 digits written are not the number itself; what is written
// still reads as a number, which is written the same again.
TEST(ParseFloat, ReadsEveryFiniteNumberFormatFloatWrites) {
    using limits = std::numeric_limits<double>;
    // max is written as "1,79769313486232E308", which is slightly above max, yet it reads back as
    // max. The last value lies just below max.
    for (const double value : {limits::max(), limits::lowest(), limits::min(), -limits::min(),
                               limits::denorm_min(), -limits::denorm_min(), 1.7976931348623e308}) {
        const std::string written = formatFloat(value);
        const std::optional<double> read = parseFloat(written);
        ASSERT_TRUE(read) << written;
        // Texts are compared rather than numbers, because the digits written for values such as
        // denorm_min are not the value itself.
        EXPECT_EQ(formatFloat(*read), written);
    }
}

// These rows assume a 32-bit int: -2147483648 is read, while one past the maximum is refused.
TEST(ParseInt, ReadsPlainDecimalIntegersOnly) {
    const struct {
        const char* text;
        std::optional<int> value;
    } cases[] = {
        {"42", 42},
        {" -7 ", -7},
        {"+5", 5},
        {"0", 0},
        {"-2147483648", std::numeric_limits<int>::min()},
        {"2147483648", {}},
        {"", {}},
        {"abc", {}},
        {"12abc", {}},
        {"1,5", {}},
        {"0x10", {}},
        {"1 2", {}},
        {"+-3", {}},
        {"+", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parseInt(c.text), c.value) << '"' << c.text << '"';
}

} // namespace
