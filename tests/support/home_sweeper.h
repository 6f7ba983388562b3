#pragma once

#include "cv/platform/process.h"

#include <optional>
#include <string>

namespace cv::test {

// Makes sure that a temporary home where a test runs servers goes with the test, however the
// test ends: a sweeper process, started apart from the test's own processes, holds a channel
// to the test. When the channel closes (this object ends, or the test's process is killed, as
// a time limit kills it, without any of its own clean-up), the sweeper stops the home's
// servers and removes the home. This object's end waits for that.
class HomeSweeper {
public:
    // `home` with a trailing '/'.
    explicit HomeSweeper(const std::string& home);
    ~HomeSweeper();
    HomeSweeper(const HomeSweeper&) = delete;
    HomeSweeper& operator=(const HomeSweeper&) = delete;

private:
    int channel_;
    std::optional<platform::ProcessHandle> sweeper_;
};

} // namespace cv::test
