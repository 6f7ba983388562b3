#pragma once

#include <QStringList>

#include <optional>

namespace cv::test {

// The steps of the script file that the environment variable names, one a non-blank line,
// trimmed: none when the variable is unset or empty, no steps when the file cannot be read.
std::optional<QStringList> scriptSteps(const char* variable);

} // namespace cv::test
