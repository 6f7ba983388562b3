#pragma once

// Who may change a file or folder: the rule that code, logs and the folders holding them share.

#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace cv::platform::detail {

// Why others than this process's user could change the entry `info` describes, or an empty
// text: it must belong to root or to this user, and neither its group nor others may write it.
// `what` and `path` name the entry in the text.
inline std::string othersMayChange(const struct stat& info, const char* what,
                                   const std::string& path) {
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return std::string(what) + " " + path + " may be written by others than its owner";
    if (info.st_uid != 0 && info.st_uid != geteuid())
        return std::string(what) + " " + path + " belongs to another user (" +
               std::to_string(info.st_uid) + ")";
    return {};
}

} // namespace cv::platform::detail
