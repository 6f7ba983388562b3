#pragma once

// A temporary home folder with a payment server installed as "cvserver": the test double,
// scripted through "fake_cvserver.ini"; or the real server with the libraries it needs and
// either the fake manager as CV_Server.so, scripted through "fake_manager.ini", or the real
// manager with the answering plug-in fixture as CV_Extern.so, scripted through
// "answering_plugin.ini". Servers still running at the end are stopped and the home removed,
// also when the test is killed.

#include "client_timings.h"

#include "cv/platform/file_bytes.h"
#include "cv/platform/files.h"
#include "cv/platform/process.h"

#include "home_processes.h"
#include "home_sweeper.h"
#include "test_support.h"

#include <QProcess>

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <stdexcept>
#include <string>

namespace cv::test {

enum class ServerKind { Double, Real, RealManager };

// A configuration whose master solution is the stand-alone terminal plug-in.
inline constexpr const char* ExternMaster = "[Master]\nPaymentSolutionIndex=1\n"
                                            "StopAndShowErrorMessage=0\n"
                                            "[KX_1_Extern]\nName=Extern\nIndex=1\n"
                                            "PaymentSolution=Extern\nPaymentSolutionIndex=15\n"
                                            "ReceiptTitle=External payment\n"
                                            "ReceiptAmountTitle=Amount:\n"
                                            "Full Amount=1\nTimeout=45\n";

// A multi-payment configuration: the VIM plug-in on terminal 1, the stand-alone terminal plug-in
// on terminal 2.
inline constexpr const char* VimAndStandAloneMaster =
    "[Master]\nISMULTIPAYMENT=1\nStopAndShowErrorMessage=0\n"
    "[MP_1]\nPaymentSolutionIndex=1\n[MP_2]\nPaymentSolutionIndex=2\n"
    "[KX_1_VIM]\nName=VIM\nIndex=1\nPaymentSolution=VIM\nPaymentSolutionIndex=19\n"
    "Timeout=30\n"
    "[KX_2_Disk]\nName=Disk\nIndex=2\nPaymentSolution=Extern\n"
    "PaymentSolutionIndex=15\nReceiptTitle=Disk\nReceiptAmountTitle=Belopp:\n";

class ClientHome {
public:
    explicit ClientHome(ServerKind kind = ServerKind::Double)
        : kind_(kind), dir_(canonical(temp_.path())), sweeper_(dir_) {
        if (kind_ != ServerKind::Double)
            for (const char* library :
                 {"libcv_platform.so", "libcv_shared.so", "libcv_config.so", "CV_Language.so"})
                link(homeFile(library), file(library));
        if (kind_ == ServerKind::Real)
            copy(fixtureFile("fake_manager.so"), file("CV_Server.so"), 0600);
        if (kind_ == ServerKind::RealManager) {
            copy(homeFile("CV_Server.so"), file("CV_Server.so"), 0600);
            copy(fixtureFile("answering_plugin.so"), file("CV_Extern.so"), 0600);
        }
        install("cvserver");
    }
    ~ClientHome() { stopServers(); }

    ClientHome(const ClientHome&) = delete;
    ClientHome& operator=(const ClientHome&) = delete;

    // With a trailing '/'.
    const std::string& dir() const { return dir_; }
    std::string file(const std::string& name) const { return dir_ + name; }

    void install(const std::string& name) const {
        copy(kind_ == ServerKind::Double ? fixtureFile("fake_cvserver") : homeFile("cvserver"),
             file(name), 0755);
    }
    // The script of the server double, the fake manager or the plug-in fixture.
    void script(const std::string& ini) const { writeFile(file(scriptedName() + ".ini"), ini); }
    void config(const std::string& ini) const { writeFile(file("CV_Master.config"), ini); }
    // The real stand-alone terminal plug-in in place of the answering fixture.
    void useRealExternPlugin() const { copy(homeFile("CV_Extern.so"), file("CV_Extern.so"), 0600); }
    // The real VIM plug-in and the simulated terminal, registered as the installer has RegAsm
    // register it; the terminal follows the scenario of "KX_VIM.ini".
    void useRealVimPlugin() const {
        copy(homeFile("CV_VIM.so"), file("CV_VIM.so"), 0600);
        copy(homeFile("KX_VIM.so"), file("KX_VIM.so"), 0600);
        const int registered = QProcess::execute(
            QString::fromStdString(homeFile("RegAsm")),
            {QString::fromStdString(file("KX_VIM.so")), "/codebase", "/silent", "/nologo"});
        if (registered != 0)
            throw std::runtime_error("RegAsm did not register KX_VIM.so");
    }
    // What the server double received, one message a line: "<name> <command> <text>"; what
    // the fake manager or the plug-in fixture was asked.
    std::string received() const { return readFile(file(scriptedName() + ".log")); }
    std::string clientLog() const {
        std::string all;
        for (const auto& entry : platform::listEntries(dir_ + "TRANSDATA", ".log"))
            all += readFile(dir_ + "TRANSDATA/" + entry.name);
        return all;
    }

    // What the manager and the plug-ins wrote into the home's "Logs" folder.
    std::string logs() const {
        std::string all;
        for (const auto& entry : platform::listEntries(dir_ + "Logs", ".log"))
            all += readFile(dir_ + "Logs/" + entry.name);
        return all;
    }

    void stopServers() const { stopServersIn(dir_); }

    // The working folder of a till of its own (its settings and its open receipt), which finds
    // this home as its "Plugins/CV/"; with a trailing '/'.
    std::string tillFolder(const std::string& name, const std::string& settings) const {
        const std::string folder = dir_ + name + "/";
        if (!platform::makeFolders(folder + "Plugins", 0700))
            throw std::runtime_error("cannot make " + folder);
        link(dir_, folder + "Plugins/CV");
        writeFile(folder + "quenby.ini", settings);
        return folder;
    }

private:
    std::string scriptedName() const {
        switch (kind_) {
        case ServerKind::Double:
            return "fake_cvserver";
        case ServerKind::Real:
            return "fake_manager";
        case ServerKind::RealManager:
            break;
        }
        return "answering_plugin";
    }

    static void copy(const std::string& from, const std::string& to, unsigned mode) {
        const auto bytes = platform::readFileBytes(from);
        if (!bytes || !platform::replaceFileAtomically(to, *bytes, mode))
            throw std::runtime_error("cannot copy " + from + " to " + to);
    }
    static void link(const std::string& from, const std::string& to) {
        if (::symlink(from.c_str(), to.c_str()) != 0)
            throw std::runtime_error("cannot link " + to);
    }

    static std::string canonical(const std::string& path) {
        char resolved[PATH_MAX];
        if (::realpath(path.c_str(), resolved) == nullptr)
            throw std::runtime_error("cannot resolve " + path);
        return platform::withTrailingSlash(resolved);
    }

    const ServerKind kind_;
    TempDir temp_;
    std::string dir_;
    HomeSweeper sweeper_;
};

// Waits short enough for tests, long enough for a loaded machine. A message keeps the system's
// own wait for its reply (5 s), and a request waits longer than that: a reply that comes seconds
// late must not change an outcome. A test that needs a reply missed has the server double hold
// it back until the client has given up on it.
inline client::ClientTimings fastTimings() {
    using namespace std::chrono_literals;
    client::ClientTimings timings;
    timings.requestWait = 10s;
    timings.statusInterval = 300ms;
    timings.serverStartPause = 300ms;
    timings.serverProcessWait = 3s;
    timings.pollInterval = 50ms;
    timings.busyPollInterval = 200ms;
    return timings;
}

} // namespace cv::test
