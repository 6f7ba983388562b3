#pragma once

#include "cv/platform/export.h"

#include <string>
#include <vector>

namespace cv::platform {

// Finding files by a name pattern, as FindFirstFile did, ignoring ASCII case.
//
// Pattern characters: '?' stands for one character other than '.', or for nothing when the
// name has reached a '.' or its end; a '.' whose rest of the pattern is only '?' also matches
// the end of the name; every other character stands for itself. So "SPRAK.???" matches
// "SPRAK.DK", "sprak.se", "SPRAK.D", "SPRAK." and "SPRAK", but not "SPRAK.ABCD" or "SPRAK.A.B".
CV_EXPORT bool matchesFilePattern(const std::string& name, const std::string& pattern);

// Names (not paths) of the files of `folder` that match `pattern`, in directory order;
// folders are left out. An unreadable folder gives nothing.
CV_EXPORT std::vector<std::string> filesMatching(const std::string& folder,
                                                 const std::string& pattern);

} // namespace cv::platform
