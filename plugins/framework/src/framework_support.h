#pragma once

// Small rules the framework's files share.

#include "cv/log_file.h"

#include <algorithm>
#include <cctype>
#include <exception>
#include <string>

namespace cv::plugin {

// ASCII letters lower-cased; other bytes (Windows-1252) stay as they are.
inline std::string Lowered(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Runs an event handler (timer, click, close check): nothing may leave it; what is thrown is
// logged as an ERROR entry.
template <typename Handler>
void RunGuarded(TRWHandleLogFile* log, const char* where, Handler&& handler) noexcept {
    try {
        handler();
        return;
    } catch (const std::exception& error) {
        try {
            if (log)
                log->Error(std::string("**** Exception in ") + where + ": " + error.what());
        } catch (...) {
        }
    } catch (...) {
        try {
            if (log)
                log->Error(std::string("**** Exception in ") + where);
        } catch (...) {
        }
    }
}

} // namespace cv::plugin
