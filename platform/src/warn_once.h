#pragma once

// A WARNING on standard error and in the process's log, given once a process for each text: what
// is passed over is told the first time it is met, not at every look, and reaches an operator
// also where standard error goes nowhere (the server's).

#include "cv/platform/process_log.h"

#include <QtGlobal>

#include <mutex>
#include <set>
#include <string>

namespace cv::platform::detail {

inline void warnOnce(const std::string& text) {
    static std::mutex guard;
    // Never destroyed: a library's exit handler may still look after this one's statics ended.
    static std::set<std::string>& told = *new std::set<std::string>;
    const std::lock_guard lock(guard);
    if (!told.insert(text).second)
        return;
    qWarning("WARNING: %s", text.c_str());
    writeProcessLog("WARNING", text);
}

} // namespace cv::platform::detail
