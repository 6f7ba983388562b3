// The harness of the tests that run servers in a temporary home: however a test ends (it
// fails mid-way, or its time limit kills it), its servers end with it and its home goes, so
// that runs of the suite on one machine do not pile up servers.
#include "client_home.h"

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <stdexcept>
#include <string>

namespace cv::test {
namespace {

using namespace std::chrono_literals;

constexpr const char* ChildVariable = "CV_TEST_HOME_OF_A_KILLED_TEST";
constexpr std::string_view HomeLine = "home: ";

int serversIn(const std::string& dir) {
    int count = 0;
    for (const auto& process : platform::findProcessesByName("cvserver"))
        count += platform::folderOf(process.path) == dir ? 1 : 0;
    return count;
}

// The server runs as a till leaves it: started apart from the test, never told to close.
void startServer(const ClientHome& home) {
    ASSERT_TRUE(platform::startDetached(home.file("cvserver"), {}, home.dir()));
    ASSERT_TRUE(waitUntil([&] { return serversIn(home.dir()) == 1; }, 30s));
}

// Not a test of its own: the test below runs it as its child and kills it while its home's
// server runs.
TEST(HomeOfAKilledTest, RunsItsServerUntilKilled) {
    if (std::getenv(ChildVariable) == nullptr)
        GTEST_SKIP() << "runs only as the child of HomeHarness.EndsTheServersAndTheHomeOfATest";
    ClientHome home;
    startServer(home);
    std::cout << HomeLine << home.dir() << std::endl;
    for (;;)
        ::pause();
}

std::string homeOfAFailedTest() {
    std::string dir;
    try {
        ClientHome home;
        dir = home.dir();
        startServer(home);
        throw std::runtime_error("a failure mid-way");
    } catch (const std::runtime_error&) {
    }
    return dir;
}

std::string homeOfAKilledTest() {
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(ChildVariable, "1");
    child.setProcessEnvironment(environment);
    child.start(QCoreApplication::applicationFilePath(),
                {"--gtest_filter=HomeOfAKilledTest.RunsItsServerUntilKilled"});
    std::string output;
    const auto homeLine = [&] {
        output += child.readAllStandardOutput().toStdString();
        const auto at = output.find(HomeLine);
        return at != std::string::npos && output.find('\n', at) != std::string::npos;
    };
    pumpUntil([&] { return homeLine() || child.state() == QProcess::NotRunning; }, 60s);
    child.kill();
    child.waitForFinished(10000);
    if (!homeLine())
        return {};
    const auto at = output.find(HomeLine) + HomeLine.size();
    return output.substr(at, output.find('\n', at) - at);
}

TEST(HomeHarness, EndsTheServersAndTheHomeOfATest) {
    const struct {
        const char* name;
        std::function<std::string()> homeOf;
    } cases[] = {
        {"a test that fails mid-way", homeOfAFailedTest},
        {"a test killed mid-way", homeOfAKilledTest},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dir = c.homeOf();
        ASSERT_FALSE(dir.empty()) << "the home's server never ran";
        EXPECT_TRUE(
            waitUntil([&] { return serversIn(dir) == 0 && !std::filesystem::exists(dir); }, 30s))
            << serversIn(dir) << " servers left in " << dir;
        // What a failure here left behind goes all the same.
        stopServersIn(dir);
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
}

} // namespace
} // namespace cv::test
