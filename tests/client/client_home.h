#pragma once

// A temporary home folder with the test double of the payment server installed as "cvserver",
// scripted through "fake_cvserver.ini". Servers still running at the end are stopped.

#include "client_timings.h"

#include "cv/platform/file_bytes.h"
#include "cv/platform/files.h"
#include "cv/platform/process.h"

#include "test_support.h"

#include <climits>
#include <cstdlib>
#include <stdexcept>
#include <string>

namespace cv::test {

class ClientHome {
public:
    ClientHome() : dir_(canonical(temp_.path())) { install("cvserver"); }
    ~ClientHome() { stopServers(); }

    ClientHome(const ClientHome&) = delete;
    ClientHome& operator=(const ClientHome&) = delete;

    // With a trailing '/'.
    const std::string& dir() const { return dir_; }
    std::string file(const std::string& name) const { return dir_ + name; }

    void install(const std::string& name) const {
        const auto program = platform::readFileBytes(fixtureFile("fake_cvserver"));
        if (!program || !platform::replaceFileAtomically(file(name), *program, 0755))
            throw std::runtime_error("cannot install the server double as " + name);
    }
    void script(const std::string& ini) const { writeFile(file("fake_cvserver.ini"), ini); }
    void config(const std::string& ini) const { writeFile(file("CV_Master.config"), ini); }
    // What the servers received, one message a line: "<name> <command> <text>".
    std::string received() const { return readFile(file("fake_cvserver.log")); }
    std::string clientLog() const {
        std::string all;
        for (const auto& entry : platform::listEntries(dir_ + "TRANSDATA", ".log"))
            all += readFile(dir_ + "TRANSDATA/" + entry.name);
        return all;
    }

    void stopServers() const {
        for (const char* name : {"cvserver", "CVS_2", "CVS_3", "CVS_4"}) {
            for (const auto& process : platform::findProcessesByName(name)) {
                if (platform::folderOf(process.path) != dir_)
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

private:
    static std::string canonical(const std::string& path) {
        char resolved[PATH_MAX];
        if (::realpath(path.c_str(), resolved) == nullptr)
            throw std::runtime_error("cannot resolve " + path);
        return platform::withTrailingSlash(resolved);
    }

    TempDir temp_;
    std::string dir_;
};

// Waits short enough for tests, long enough for a loaded machine.
inline client::ClientTimings fastTimings() {
    using namespace std::chrono_literals;
    client::ClientTimings timings;
    timings.requestWait = 4s;
    timings.statusInterval = 300ms;
    timings.serverStartPause = 300ms;
    timings.serverProcessWait = 3s;
    timings.pollInterval = 50ms;
    timings.busyPollInterval = 200ms;
    timings.replyTimeout = 1s;
    return timings;
}

} // namespace cv::test
