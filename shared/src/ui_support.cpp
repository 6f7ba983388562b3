/*
 * Formats integers as text right-aligned to a minimum width with spaces or zeros, and passes
 * message-box requests to the platform layer.
 */
#include "cv/ui_support.h"

#include "cv/platform/message_box.h"

namespace cv {

namespace {

std::string padded(int value, int width, char fill) {
    std::string digits = std::to_string(value);
    // Only shorter strings grow: 7 at width 3 gives "007" or "  7", and wider values are never
    // cut.
    if (width > static_cast<int>(digits.size()))
        digits.insert(0, static_cast<std::size_t>(width) - digits.size(), fill);
    return digits;
}

} // namespace

std::string IntToStrWidth(int value, int width) {
    return padded(value, width, ' ');
}

std::string IntToStrZeroPadded(int value, int width) {
    return padded(value, width, '0');
}

int ShowMessageOnTopLocal(const std::string& text, int dialogType, int buttons) {
    return platform::showMessageBox(text, dialogType, buttons);
}

} // namespace cv
