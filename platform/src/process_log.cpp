#include "cv/platform/process_log.h"

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

namespace cv::platform {

namespace {

struct SetWriter {
    std::uint64_t id;
    ProcessLogWriter writer;
};

// Held while a writer runs, so that a writer whose scope ended is not running any more;
// recursive, as the writer's own work may meet a refusal of its own on the same thread.
std::recursive_mutex writersMutex;
// In the order they were set; the last one writes.
std::vector<SetWriter> writers;
std::uint64_t lastId = 0;
thread_local bool writing = false;

} // namespace

ProcessLogWriterScope::ProcessLogWriterScope(ProcessLogWriter writer) {
    const std::lock_guard lock(writersMutex);
    id_ = ++lastId;
    writers.push_back({id_, std::move(writer)});
}

ProcessLogWriterScope::~ProcessLogWriterScope() {
    const std::lock_guard lock(writersMutex);
    std::erase_if(writers, [this](const SetWriter& set) { return set.id == id_; });
}

void writeProcessLog(std::string_view level, std::string_view text) {
    const std::lock_guard lock(writersMutex);
    if (writers.empty() || writing)
        return;
    writing = true;
    try {
        writers.back().writer(level, text);
    } catch (...) {
        // A log that cannot be written stops nothing.
    }
    writing = false;
}

} // namespace cv::platform
