#include "cv/platform/file_pattern.h"

#include "cv/platform/files.h"

#include "ascii_case.h"

#include <string_view>

namespace cv::platform {

namespace {

bool onlyQuestionMarks(std::string_view text) {
    return text.find_first_not_of('?') == std::string_view::npos;
}

bool matchesFrom(std::string_view name, std::string_view pattern) {
    if (pattern.empty())
        return name.empty();
    const char head = pattern.front();
    if (head == '?') {
        if (name.empty() || name.front() == '.')
            return matchesFrom(name, pattern.substr(1));
        return matchesFrom(name.substr(1), pattern.substr(1));
    }
    if (head == '.' && name.empty())
        return onlyQuestionMarks(pattern.substr(1));
    if (name.empty() || asciiLower(name.front()) != asciiLower(head))
        return false;
    return matchesFrom(name.substr(1), pattern.substr(1));
}

} // namespace

bool matchesFilePattern(const std::string& name, const std::string& pattern) {
    return matchesFrom(name, pattern);
}

std::vector<std::string> filesMatching(const std::string& folder, const std::string& pattern) {
    std::vector<std::string> names;
    for (const FolderEntry& entry : listEntries(folder, {})) {
        if (!entry.isDirectory && matchesFilePattern(entry.name, pattern))
            names.push_back(entry.name);
    }
    return names;
}

} // namespace cv::platform
