#include "cv/platform/numbers.h"

#include "ascii_case.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <system_error>

namespace cv::platform {

namespace {

constexpr int significantDigits = 15;

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// Checks the shape [+-]digits[,digits][(e|E)[+-]digits] and gives it back in the form
// std::from_chars reads: a decimal point, no leading '+'.
std::optional<std::string> withDecimalPoint(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        if (text[i] == '-')
            out += '-';
        ++i;
    }
    int mantissaDigits = 0;
    for (; i < text.size() && isDigit(text[i]); ++i, ++mantissaDigits)
        out += text[i];
    if (i < text.size() && text[i] == ',') {
        out += '.';
        for (++i; i < text.size() && isDigit(text[i]); ++i, ++mantissaDigits)
            out += text[i];
    }
    if (mantissaDigits == 0)
        return std::nullopt;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        out += 'e';
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-'))
            out += text[i++];
        int exponentDigits = 0;
        for (; i < text.size() && isDigit(text[i]); ++i, ++exponentDigits)
            out += text[i];
        if (exponentDigits == 0)
            return std::nullopt;
    }
    if (i != text.size())
        return std::nullopt;
    return out;
}

// formatFloat rounds the largest double up, beyond the range, at its 15 digits: that text (and
// any number up to it) reads back as the largest double, so that every number written reads
// back. `number` is in the form std::from_chars reads and beyond the range of a double.
std::optional<double> largestWritten(const std::string& number) {
    constexpr long double largestText = 1.79769313486232e308L;
    long double wide = 0;
    const char* end = number.data() + number.size();
    const auto result = std::from_chars(number.data(), end, wide);
    if (result.ec != std::errc() || result.ptr != end || std::fabs(wide) < 1 ||
        std::fabs(wide) > largestText)
        return std::nullopt;
    constexpr double largest = std::numeric_limits<double>::max();
    return std::signbit(wide) ? -largest : largest;
}

} // namespace

// The general format keeps fixed notation while the decimal exponent E of 0.ddd x 10^E lies
// in -3..15; outside it the number is written d,dddE<exponent> (1E15, 1,5E-7, 1E-5).
std::string formatFloat(double value) {
    if (std::isnan(value))
        return "NAN";
    if (std::isinf(value))
        return value < 0 ? "-INF" : "INF";
    if (value == 0)
        return "0";

    char buffer[64];
    const auto written = std::to_chars(buffer, buffer + sizeof buffer, value,
                                       std::chars_format::scientific, significantDigits - 1);
    const std::string_view scientific(buffer, static_cast<std::size_t>(written.ptr - buffer));
    // scientific is "[-]d.ddddddddddddddde(+|-)xx"
    const bool negative = scientific.front() == '-';
    const std::string_view magnitude = scientific.substr(negative ? 1 : 0);
    const auto ePosition = magnitude.find('e');
    std::string digits;
    for (char c : magnitude.substr(0, ePosition))
        if (c != '.')
            digits += c;
    while (digits.size() > 1 && digits.back() == '0')
        digits.pop_back();
    const int exponent = std::atoi(std::string(magnitude.substr(ePosition + 1)).c_str());
    const int integerDigits = exponent + 1;

    std::string out = negative ? "-" : "";
    if (integerDigits > significantDigits || integerDigits < -3) {
        out += digits.front();
        if (digits.size() > 1) {
            out += ',';
            out.append(digits, 1);
        }
        out += 'E';
        out += std::to_string(exponent);
    } else if (integerDigits <= 0) {
        out += "0,";
        out.append(static_cast<std::size_t>(-integerDigits), '0');
        out += digits;
    } else {
        const auto integerLength = static_cast<std::size_t>(integerDigits);
        if (digits.size() <= integerLength) {
            out += digits;
            out.append(integerLength - digits.size(), '0');
        } else {
            out.append(digits, 0, integerLength);
            out += ',';
            out.append(digits, integerLength);
        }
    }
    return out;
}

std::optional<double> parseFloat(std::string_view text) {
    const auto normalized = withDecimalPoint(detail::trimBlanks(text));
    if (!normalized)
        return std::nullopt;
    double value = 0;
    const char* end = normalized->data() + normalized->size();
    const auto result = std::from_chars(normalized->data(), end, value);
    if (result.ec == std::errc::result_out_of_range)
        return largestWritten(*normalized);
    if (result.ec != std::errc() || result.ptr != end)
        return std::nullopt;
    return value;
}

std::optional<int> parseInt(std::string_view text) {
    text = detail::trimBlanks(text);
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (!text.empty() && text.front() == '-')
            return std::nullopt;
    }
    int value = 0;
    const char* end = text.data() + text.size();
    const auto result = std::from_chars(text.data(), end, value);
    if (text.empty() || result.ec != std::errc() || result.ptr != end)
        return std::nullopt;
    return value;
}

} // namespace cv::platform
