#pragma once

// The servers a test's temporary home runs: told apart from those of other homes by the folder
// of their program, as the system tells them apart.

#include "cv/platform/files.h"
#include "cv/platform/process.h"

#include <chrono>
#include <string>

namespace cv::test {

// Stops the servers whose program lies in `dir` (with a trailing '/') that are still running:
// each is given a moment to end as asked, then killed.
inline void stopServersIn(const std::string& dir) {
    for (const char* name : {"cvserver", "CVS_2", "CVS_3", "CVS_4"}) {
        for (const auto& process : platform::findProcessesByName(name)) {
            if (platform::folderOf(process.path) != dir)
                continue;
            if (auto handle = platform::ProcessHandle::open(process.pid)) {
                if (!handle->waitForExit(std::chrono::milliseconds(500))) {
                    handle->terminate();
                    handle->waitForExit(std::chrono::milliseconds(2000));
                }
            }
        }
    }
}

} // namespace cv::test
