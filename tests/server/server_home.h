#pragma once

// A payment server started for a test: a temporary home with a copy of cvserver, the libraries
// it needs and the fake manager as CV_Server.so, driven through its message window.

#include "home_sweeper.h"
#include "test_support.h"

#include "cv/platform/files.h"
#include "cv/platform/message_window.h"
#include "cv/protocol.h"
#include "cv/transaction_files.h"

#include <QProcess>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

namespace cv::test {

inline const std::string ServerClass(protocol::WindowClass);
using protocol::CmdCloseDown;
using protocol::CmdRequest;
using protocol::CmdSettle;
using protocol::CmdStatus;
// A command number the server answers "Command Not Supported" to.
inline constexpr int NotCarriedOut = 50;

class ServerHome {
public:
    explicit ServerHome(bool withManager = true) {
        namespace fs = std::filesystem;
        fs::copy_file(homeFile("cvserver"), home_.file("cvserver"));
        for (const char* library :
             {"libcv_platform.so", "libcv_shared.so", "libcv_config.so", "CV_Language.so"})
            fs::create_symlink(homeFile(library), home_.file(library));
        if (withManager)
            fs::copy_file(fixtureFile("fake_manager.so"), home_.file("CV_Server.so"));
    }

    ~ServerHome() { stop(); }

    std::string path(const std::string& name) const { return home_.file(name); }

    // The real manager with CV_VIM.so and the simulated terminal KX_VIM.so (registered as the
    // installer registers it) as solution 1, playing `scenario` (lines of [Scenario]).
    void useRealVimTerminal(const std::string& scenario) {
        namespace fs = std::filesystem;
        for (const char* library : {"CV_Server.so", "CV_VIM.so", "KX_VIM.so"})
            fs::copy_file(homeFile(library), path(library));
        ASSERT_EQ(QProcess::execute(QString::fromStdString(homeFile("RegAsm")),
                                    {QString::fromStdString(path("KX_VIM.so")), "/codebase",
                                     "/silent", "/nologo"}),
                  0);
        writeFile(path("CV_Master.config"),
                  "[Master]\nPaymentSolutionIndex=1\nStopAndShowErrorMessage=0\n"
                  "[KX_1_VIM]\nName=VIM\nIndex=1\nPaymentSolution=VIM\nPaymentSolutionIndex=19\n"
                  "Timeout=30\n");
        writeFile(path("KX_VIM.ini"), "[Scenario]\n" + scenario);
    }

    // What the server writes on its error channel is kept for errorOutput() instead of being
    // passed on; call before start().
    void keepErrorOutput() { keepErrors_ = true; }
    std::string errorOutput() { return process_.readAllStandardError().toStdString(); }
    std::string transData() const { return home_.path() + "/TRANSDATA/"; }
    std::string inFile(const std::string& id) const { return transData() + id + "_In.dat"; }
    std::string outFile(const std::string& id) const { return transData() + id + "_Out.dat"; }
    std::string resultFile(const std::string& id) const { return transData() + id + "_Result.dat"; }

    // The fake manager's script: lines of its [Fake] section.
    void script(const std::string& lines) {
        writeFile(path("fake_manager.ini"), "[Fake]\n" + lines);
    }
    std::string managerLog() const { return readFile(path("fake_manager.log")); }
    // The server's own log files in the transaction folder.
    std::string serverLog() const {
        std::string text;
        for (const auto& entry : std::filesystem::directory_iterator(transData()))
            if (entry.path().extension() == ".log")
                text += readFile(entry.path());
        return text;
    }

    // Starts the server and waits for its window; `waitUntilFree` also lets the start-up
    // reservation pass (and with it the start-up steps).
    void start(bool waitUntilFree = true, const QStringList& arguments = {}) {
        process_.setWorkingDirectory(QString::fromStdString(home_.path()));
        process_.setProcessChannelMode(keepErrors_ ? QProcess::ForwardedOutputChannel
                                                   : QProcess::ForwardedChannels);
        process_.start(QString::fromStdString(path("cvserver")), arguments);
        ASSERT_TRUE(process_.waitForStarted(5000));
        // A sanitized Qt program on a loaded machine may take many seconds to open its window.
        ASSERT_TRUE(waitUntil([] { return platform::windowExists(ServerClass, "cvserver"); },
                              std::chrono::seconds(45)))
            << "no server window";
        if (waitUntilFree)
            waitForTheEndOfTheStartUpReservation();
    }

    // Asks with a request the server refuses to carry out (it ends its transaction at once)
    // until it is no longer refused for the start-up reservation, then until it is free again.
    void waitForTheEndOfTheStartUpReservation() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        for (int probe = 1;; ++probe) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the server stays reserved";
            const std::string id = "STARTUPPROBE" + std::to_string(probe);
            send(NotCarriedOut, "cmd=" + id);
            const std::string answer = waitForFile(outFile(id));
            std::filesystem::remove(outFile(id));
            std::filesystem::remove(resultFile(id));
            if (answer.find("already running") == std::string::npos)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ASSERT_TRUE(waitUntil([&] { return status() == CmdStatus; }, std::chrono::seconds(20)))
            << "the probe stays reserved";
    }

    // Stops a server that is still running.
    void stop() {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(5000);
        }
    }

    bool waitForExit(int milliseconds) { return process_.waitForFinished(milliseconds); }
    int exitCode() const { return process_.exitCode(); }
    bool crashed() const { return process_.exitStatus() == QProcess::CrashExit; }
    bool running() const { return process_.state() != QProcess::NotRunning; }
    pid_t pid() const { return static_cast<pid_t>(process_.processId()); }

    platform::SendResult sendRaw(int command, std::optional<std::string> data) const {
        platform::CopyData message;
        message.command = static_cast<std::uintptr_t>(static_cast<std::intptr_t>(command));
        message.data = std::move(data);
        return platform::sendCopyData(ServerClass, "cvserver", message, std::chrono::seconds(5));
    }

    std::int64_t send(int command, const std::string& text) const {
        const platform::SendResult result = sendRaw(command, text);
        EXPECT_EQ(result.status, platform::SendStatus::Delivered) << text;
        return result.value;
    }

    std::int64_t status() const { return send(CmdStatus, "CHECK SERVER STATUS"); }

    // Waits for a file to appear and returns its bytes. The bound is generous: under the
    // sanitizers on a loaded machine an answer can take many seconds.
    static std::string waitForFile(const std::string& file, int milliseconds = 45000) {
        if (!waitUntil([&] { return std::filesystem::exists(file); },
                       std::chrono::milliseconds(milliseconds)))
            return "<missing " + file + ">";
        return readFile(file);
    }

    // The client's side of a request file.
    void writePaymentRequest(const std::string& id, const TBasePayment& payment) const {
        platform::ProfileText request;
        transfiles::WritePaymentRequest(request, payment, id, {});
        ASSERT_TRUE(transfiles::SaveTransactionFile(request, inFile(id)));
    }

private:
    TempDir home_;
    HomeSweeper sweeper_{
        platform::withTrailingSlash(std::filesystem::canonical(home_.path()).string())};
    QProcess process_;
    bool keepErrors_ = false;
};

} // namespace cv::test
