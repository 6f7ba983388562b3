#pragma once

#include "cv/platform/export.h"

#include <cstdint>
#include <functional>
#include <string_view>

namespace cv::platform {

// The log of the process: what a module of it refuses by the rule of trusted code, and the text
// of every message box, is also written there, so that a run without a person at the display
// leaves the reason where an operator finds it. The module that runs the process sets the
// writer (the server its log, the client library the till's); level as a log entry's
// ("ERROR", "WARNING", "INFO").
using ProcessLogWriter = std::function<void(std::string_view level, std::string_view text)>;

// While it lives, its writer writes the process's log entries, unless one set after it still
// lives. Once it has ended its writer is not called any more.
class CV_EXPORT ProcessLogWriterScope {
public:
    explicit ProcessLogWriterScope(ProcessLogWriter writer);
    ~ProcessLogWriterScope();
    ProcessLogWriterScope(const ProcessLogWriterScope&) = delete;
    ProcessLogWriterScope& operator=(const ProcessLogWriterScope&) = delete;

private:
    std::uint64_t id_;
};

// Writes the entry with the writer set, if any. An entry that the writer's own work would write
// again (a refusal met while writing) goes nowhere.
CV_EXPORT void writeProcessLog(std::string_view level, std::string_view text);

} // namespace cv::platform
