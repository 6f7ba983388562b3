#pragma once

#include "cv/platform/export.h"

#include <string>

namespace cv::platform {

// The one rule for code this process loads or starts: only a file that nobody but its owner can
// change. Both the path as given and the file it resolves to are checked (a link in a folder
// others can write could be redirected as well as the file itself):
// - neither folder may be written by its group or others;
// - the file may not be written by its group or others;
// - folders and file must belong to root or to this process's user.
// A program must also be a regular file (after following links) with an execute bit; a library
// a regular file.
enum class CodeKind { Library, Program };

// Why `path` must not be loaded (Library) or started (Program), or an empty text when it may be.
CV_EXPORT std::string untrustedCodeReason(const std::string& path, CodeKind kind);

} // namespace cv::platform
