#pragma once

// Blanks around a name or value are spaces and tabs; case rules are in cv/platform/ascii.h.

#include "cv/platform/ascii.h"

#include <string_view>

namespace cv::platform::detail {

inline std::string_view trimBlanks(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos)
        return {};
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

inline std::string_view fileNamePart(std::string_view path) {
    const auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

} // namespace cv::platform::detail
