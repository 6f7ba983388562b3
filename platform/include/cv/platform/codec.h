#pragma once

#include "cv/platform/export.h"

#include <QString>

#include <string>
#include <string_view>

namespace cv::platform {

// Windows-1252, the code page of every text the system stores. The five bytes the code page
// leaves undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) map to the control characters of the same
// number, so every byte string survives a round trip through QString.
CV_EXPORT QString fromCp1252(std::string_view bytes);

// Characters the code page cannot represent become '?' (one for each character, also for a
// character outside the Basic Multilingual Plane).
CV_EXPORT std::string toCp1252(const QString& text);

} // namespace cv::platform
