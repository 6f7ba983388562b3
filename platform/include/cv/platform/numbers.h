#pragma once

#include "cv/platform/export.h"

#include <optional>
#include <string>
#include <string_view>

namespace cv::platform {

// The general number format of the system's files and log lines: at most 15 significant
// digits, no thousands separator, a decimal comma, whatever the process locale is.
// 100 -> "100", 12.5 -> "12,5", 0.1 + 0.2 -> "0,3".
CV_EXPORT std::string formatFloat(double value);

// Parses a number written with a decimal comma (surrounding blanks allowed, exponent allowed).
// Anything else, including a decimal point, gives no value; so does a number beyond the range of
// a double, but for what formatFloat writes for the largest one, which reads back as it.
CV_EXPORT std::optional<double> parseFloat(std::string_view text);

// Plain decimal integer; surrounding blanks allowed; out of range or not a number gives no value.
CV_EXPORT std::optional<int> parseInt(std::string_view text);

} // namespace cv::platform
