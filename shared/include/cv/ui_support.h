#pragma once

#include "cv/platform/export.h"

#include <string>

namespace cv {

// Value in decimal, with blanks in front up to `width` characters; a longer number is not cut.
CV_EXPORT std::string IntToStrWidth(int value, int width);
// The same with zeros in front.
CV_EXPORT std::string IntToStrZeroPadded(int value, int width);

// The client's own on-top message box (it does not use the language library); values and
// answers as cv::platform::showMessageBox.
CV_EXPORT int ShowMessageOnTopLocal(const std::string& text, int dialogType, int buttons);

} // namespace cv
