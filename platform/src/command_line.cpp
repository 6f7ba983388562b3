/*
 * Tells switches, led by '-' or '/', from other arguments, and matches their names without regard
 * to ASCII case.
 */
#include "cv/platform/command_line.h"

#include "ascii_case.h"

namespace cv::platform {

bool isSwitchArgument(std::string_view argument) {
    if (argument.size() < 2)
        return false;
    if (argument.front() == '-')
        return true;
    // A '/' followed later by another '/', as in "/usr/bin", is taken for a path; "/v" is a
    // switch.
    return argument.front() == '/' && argument.find('/', 1) == std::string_view::npos;
}

bool switchBeginsWith(std::string_view argument, std::string_view prefix) {
    return isSwitchArgument(argument) && argument.size() - 1 >= prefix.size() &&
           asciiEqualNoCase(argument.substr(1, prefix.size()), prefix);
}

bool switchIs(std::string_view argument, std::string_view name) {
    return switchBeginsWith(argument, name) && argument.size() - 1 == name.size();
}

} // namespace cv::platform
