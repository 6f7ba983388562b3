// The stop signals, heard in the event loop instead of ending the process.
#include "cv/platform/stop_signals.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <stdexcept>
#include <vector>

namespace cv::platform {
namespace {

using namespace std::chrono_literals;

void (*dispositionOf(int signal))(int) {
    struct sigaction current {};
    ::sigaction(signal, nullptr, &current);
    return current.sa_handler;
}

TEST(StopSignals, EachIsHeardInTheEventLoopInTheOrderItCame) {
    std::vector<int> heard;
    {
        const StopSignals stopSignals([&heard](int signal) { heard.push_back(signal); });
        for (const int signal : {SIGTERM, SIGINT, SIGHUP, SIGTERM})
            ASSERT_EQ(::raise(signal), 0);
        // The handler only leaves a note: nothing is heard before the loop runs.
        EXPECT_TRUE(heard.empty());
        EXPECT_TRUE(test::pumpUntil([&] { return heard.size() == 4; }, 30s));
        EXPECT_EQ(heard, (std::vector<int>{SIGTERM, SIGINT, SIGHUP, SIGTERM}));
        EXPECT_THROW(StopSignals([](int) {}), std::runtime_error);
    }
    // Gone with the object: the signals end a process again, and the next object hears only
    // what comes after it.
    EXPECT_EQ(dispositionOf(SIGTERM), SIG_DFL);
    EXPECT_EQ(dispositionOf(SIGINT), SIG_DFL);
    heard.clear();
    const StopSignals next([&heard](int signal) { heard.push_back(signal); });
    ASSERT_EQ(::raise(SIGINT), 0);
    EXPECT_TRUE(test::pumpUntil([&] { return !heard.empty(); }, 30s));
    EXPECT_EQ(heard, std::vector<int>{SIGINT});
}

// Started with `nohup`, a program keeps ignoring SIGHUP.
TEST(StopSignals, ASignalIgnoredFromTheStartStaysIgnored) {
    ASSERT_NE(::signal(SIGHUP, SIG_IGN), SIG_ERR);
    std::vector<int> heard;
    {
        const StopSignals stopSignals([&heard](int signal) { heard.push_back(signal); });
        ASSERT_EQ(::raise(SIGHUP), 0);
        ASSERT_EQ(::raise(SIGTERM), 0);
        // raise() returns once the handler ran: a SIGHUP passed on would be heard first.
        EXPECT_TRUE(test::pumpUntil([&] { return !heard.empty(); }, 30s));
        EXPECT_EQ(heard, std::vector<int>{SIGTERM});
    }
    EXPECT_EQ(dispositionOf(SIGHUP), SIG_IGN);
    ::signal(SIGHUP, SIG_DFL);
}

} // namespace
} // namespace cv::platform
