#pragma once

// Protocol words, file names, section and key names are compared the way Windows did: ASCII
// letters without regard to case, every other byte as it stands. The C library's case
// functions follow the locale (a Turkish one upper-cases 'i' to a dotted capital), so nothing
// that the system compares goes through them.

#include <string>
#include <string_view>

namespace cv::platform {

constexpr char asciiLower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

constexpr char asciiUpper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

inline std::string asciiLower(std::string_view text) {
    std::string lower(text);
    for (char& c : lower)
        c = asciiLower(c);
    return lower;
}

inline std::string asciiUpper(std::string_view text) {
    std::string upper(text);
    for (char& c : upper)
        c = asciiUpper(c);
    return upper;
}

constexpr bool asciiEqualNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (asciiLower(a[i]) != asciiLower(b[i]))
            return false;
    }
    return true;
}

constexpr bool asciiStartsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && asciiEqualNoCase(text.substr(0, prefix.size()), prefix);
}

constexpr bool asciiEndsWithNoCase(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() &&
           asciiEqualNoCase(text.substr(text.size() - suffix.size()), suffix);
}

} // namespace cv::platform
