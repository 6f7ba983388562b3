/*
 * Starts the home_sweeper fixture for `home` and keeps its channel and a handle to it. The
 * destructor closes the channel, which is the sweeper's signal to clean up, then waits up to 30
 * seconds for it to exit.
 */
#include "home_sweeper.h"

#include "test_support.h"

#include <unistd.h>

#include <chrono>
#include <stdexcept>

namespace cv::test {

HomeSweeper::HomeSweeper(const std::string& home) {
    std::string error;
    const auto started =
        platform::startWithChannel(fixtureFile("home_sweeper"), {home}, "/", &error);
    if (!started)
        throw std::runtime_error("cannot start the sweeper of " + home + ": " + error);
    channel_ = started->channel;
    sweeper_ = platform::ProcessHandle::open(started->pid);
}

HomeSweeper::~HomeSweeper() {
    ::close(channel_);
    if (sweeper_)
        sweeper_->waitForExit(std::chrono::seconds(30));
}

} // namespace cv::test
