#pragma once

#include "cv/platform/export.h"

#include <string_view>

namespace cv::platform {

// Switches of programs that take Windows-style command lines ("/S", "/codebase", "-u"). An
// absolute Linux path also begins with '/', so such an argument is a switch only when no other
// '/' follows; one beginning with '-' always is.
CV_EXPORT bool isSwitchArgument(std::string_view argument);

// A switch whose name (after the '/' or '-') begins with `prefix`, ignoring ASCII case.
CV_EXPORT bool switchBeginsWith(std::string_view argument, std::string_view prefix);

// A switch whose name is `name`, ignoring ASCII case.
CV_EXPORT bool switchIs(std::string_view argument, std::string_view name);

} // namespace cv::platform
