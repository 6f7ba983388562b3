#pragma once

#include "cv/platform/process_log.h"

#include <memory>
#include <string>

namespace cv::registration {

// A component library loaded by its absolute path (a relative one is taken from the current
// folder) under the platform loader's rules; freed with the object.
class ComponentFile {
public:
    explicit ComponentFile(const std::string& path);
    ~ComponentFile();
    ComponentFile(const ComponentFile&) = delete;
    ComponentFile& operator=(const ComponentFile&) = delete;

    const std::string& path() const { return path_; }
    void* handle() const { return handle_; }
    const std::string& error() const { return error_; } // why it did not load

private:
    std::string path_;
    void* handle_ = nullptr;
    std::string error_;
};

// While it lives, what the process logs as an error (a registry store that may not be written,
// and why) is told once on standard error after `prefix`, unless the tool runs silently.
class ErrorsOnStandardError {
public:
    ErrorsOnStandardError(std::string prefix, bool silent);

private:
    std::unique_ptr<platform::ProcessLogWriterScope> scope_;
};

} // namespace cv::registration
