#pragma once

// Who may change a file or folder: the rule that code, logs and the folders holding them share.

#include "unique_fd.h"

#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <set>
#include <string>

namespace cv::platform::detail {

// Why the entry `info` describes is another user's, or an empty text: it must belong to root or
// to this process's user. `what` and `path` name the entry in the text.
inline std::string ownedByAnother(const struct stat& info, const char* what,
                                  const std::string& path) {
    if (info.st_uid != 0 && info.st_uid != geteuid())
        return std::string(what) + " " + path + " belongs to another user (" +
               std::to_string(info.st_uid) + ")";
    return {};
}

// Why others than this process's user could change the entry `info` describes, or an empty
// text: it must belong to root or to this user, and neither its group nor others may write it.
inline std::string othersMayChange(const struct stat& info, const char* what,
                                   const std::string& path) {
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return std::string(what) + " " + path + " may be written by others than its owner";
    return ownedByAnother(info, what, path);
}

// The same for a folder passed on the way to an entry, where one more kind is safe: root's
// folder with the sticky bit (as /tmp is), in which others may add entries of their own but
// cannot rename, replace or remove ours.
inline std::string othersMayChangeOnTheWay(const struct stat& info, const std::string& path) {
    if ((info.st_mode & S_ISVTX) != 0 && info.st_uid == 0)
        return {};
    return othersMayChange(info, "the folder", path);
}

// An entry reached from "/" through folders and links that all pass the rule: every folder
// othersMayChangeOnTheWay, every link ownedByAnother (a link cannot be changed, only replaced
// through its folder; its target is followed the same way). The entry itself is not judged.
struct ReachedEntry {
    UniqueFd fd;         // opened with O_PATH, close-on-exec; none when the entry was not
                         // reached
    struct stat info {}; // the entry's status
    std::string path;    // the way taken: absolute, without links, "." or ".."
    std::string refusal; // why it was not reached
    int error = 0;       // the system's error when the path led nowhere; 0 when a folder or
                         // link on the way was refused
    // When the path led nowhere because an entry on it, or a link's target, does not exist
    // (ENOENT) or is no folder where the path goes on (ENOTDIR): the folder the walk stood in,
    // where that entry would be made or stands, and its status. An entry that stands there is
    // `path` and `info`.
    std::string missingIn;
    struct stat missingInInfo {};
};

// The folders that walks have passed and the entries they found missing, by the way taken to
// them: a series of walks (one check of code) looks each up once. What is kept is what was true
// when first looked at.
struct WalkedFolders {
    // Each is held open while kept: a few dozen for real code, and never near the process's
    // limit of open files.
    static constexpr std::size_t mostPassed = 256;
    struct Folder {
        UniqueFd fd; // O_PATH
        struct stat info {};
    };
    std::map<std::string, Folder> passed; // each passed the rule on the way
    std::set<std::string> missing;
};

// `path` is taken from the current folder when it is relative. Nothing can be swapped on the
// way meanwhile: each step opens the next entry in the folder already held.
ReachedEntry reachThroughTrustedFolders(const std::string& path);
ReachedEntry reachThroughTrustedFolders(const std::string& path, WalkedFolders& walked);

} // namespace cv::platform::detail
