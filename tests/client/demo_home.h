#pragma once

// The demo's home folder, installed by scripts/demo-home from this build tree into a fresh
// folder, and the command-line till run from it.

#include "client_home.h"

#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <string>

namespace cv::test {

struct ProcessRun {
    bool finished = false;
    int exitCode = -1;
    std::string output;
    std::string errors;
};

inline ProcessRun runProcess(const QString& program, const QStringList& arguments,
                             const std::string& folder, const QProcessEnvironment& environment,
                             int limitMs) {
    QProcess process;
    process.setWorkingDirectory(QString::fromStdString(folder));
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    ProcessRun result;
    result.finished = process.waitForFinished(limitMs);
    result.exitCode = process.exitCode();
    result.output = process.readAllStandardOutput().toStdString();
    result.errors = process.readAllStandardError().toStdString();
    return result;
}

class DemoHome {
public:
    // `solution` "extern" or "vim"; `autoApprove` as the headless demo asks for it.
    DemoHome(const char* solution, bool autoApprove)
        // Servers are told apart by the folder of their program, as the system resolves it.
        : home_(platform::withTrailingSlash(
              QFileInfo(QString::fromStdString(temp_.path())).canonicalFilePath().toStdString())) {
        const ProcessRun install =
            runProcess("bash",
                       {QStringLiteral(CV_TEST_SOURCE_DIR "/scripts/demo-home"),
                        QStringLiteral(CV_TEST_BUILD_DIR), QString::fromStdString(home_),
                        autoApprove ? "1" : "0", solution},
                       home_, QProcessEnvironment::systemEnvironment(), 120000);
        EXPECT_TRUE(install.finished);
        EXPECT_EQ(install.exitCode, 0) << install.errors;
        EXPECT_EQ(install.errors, "");
        installed_ = install.finished && install.exitCode == 0;
    }
    ~DemoHome() { stopServersIn(home_); }
    DemoHome(const DemoHome&) = delete;
    DemoHome& operator=(const DemoHome&) = delete;

    bool installed() const { return installed_; }
    // With a trailing '/'.
    const std::string& dir() const { return home_; }

    // `environment` with the home folder named, as the demo runs the till.
    QProcessEnvironment tillEnvironment(
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment()) const {
        environment.insert("HomeOfCorvane", QString::fromStdString(home_));
        return environment;
    }
    QString till() const { return QString::fromStdString(home_ + "tillodesk"); }

private:
    TempDir temp_;
    std::string home_;
    HomeSweeper sweeper_{home_};
    bool installed_ = false;
};

} // namespace cv::test
