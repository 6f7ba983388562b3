/*
 * Matches file names against patterns in which '?' stands for at most one character and other
 * characters compare ignoring ASCII case, and lists the entries of a folder that match and are not
 * folders.
 */
#include "cv/platform/file_pattern.h"

#include "ascii_case.h"

#include <dirent.h>
#include <sys/stat.h>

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

// d_type spares a stat when the kind is known, while unknown entries and links are checked with
// stat, which follows the link, so a link to a folder counts as a folder.
bool isFolder(const std::string& folder, const dirent& entry) {
    if (entry.d_type == DT_DIR)
        return true;
    if (entry.d_type != DT_UNKNOWN && entry.d_type != DT_LNK)
        return false;
    struct stat status {};
    return ::stat((folder + "/" + entry.d_name).c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

} // namespace

bool matchesFilePattern(const std::string& name, const std::string& pattern) {
    return matchesFrom(name, pattern);
}

std::vector<std::string> filesMatching(const std::string& folder, const std::string& pattern) {
    std::vector<std::string> names;
    DIR* directory = ::opendir(folder.c_str());
    if (directory == nullptr)
        return names;
    // Names come in readdir order, unsorted; a null from readdir ends the listing.
    while (const dirent* entry = ::readdir(directory)) {
        const std::string name = entry->d_name;
        if (name != "." && name != ".." && matchesFilePattern(name, pattern) &&
            !isFolder(folder, *entry))
            names.push_back(name);
    }
    ::closedir(directory);
    return names;
}

} // namespace cv::platform
