// The demo's road on this build tree: its install step puts the home folder with the default
// configuration into a fresh folder, and the command-line till pays 125,50 from there through
// the real server, manager and stand-alone terminal (or the VIM plug-in and the simulated
// terminal), approved automatically.
#include "client_home.h"

#include <QFileInfo>
#include <QProcess>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

namespace cv::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

struct ProcessRun {
    bool finished = false;
    int exitCode = -1;
    std::string output;
    std::string errors;
};

ProcessRun run(const QString& program, const QStringList& arguments, const std::string& folder,
               const QProcessEnvironment& environment, int limitMs) {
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

// Installs the demo's home folder for `solution` into a fresh folder and pays 125,50 from it.
ProcessRun installAndPay(const char* solution) {
    TempDir temp;
    // Servers are told apart by the folder of their program, as the system resolves it.
    const std::string home = platform::withTrailingSlash(
        QFileInfo(QString::fromStdString(temp.path())).canonicalFilePath().toStdString());
    const QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();

    const ProcessRun install =
        run("bash",
            {QStringLiteral(CV_TEST_SOURCE_DIR "/scripts/demo-home"),
             QStringLiteral(CV_TEST_BUILD_DIR), QString::fromStdString(home), "1", solution},
            home, environment, 120000);
    EXPECT_TRUE(install.finished);
    EXPECT_EQ(install.exitCode, 0) << install.errors;
    EXPECT_EQ(install.errors, "");
    if (!install.finished || install.exitCode != 0)
        return install;

    QProcessEnvironment tillEnvironment = environment;
    tillEnvironment.insert("HomeOfCorvane", QString::fromStdString(home));
    const ProcessRun till = run(QString::fromStdString(home + "tillodesk"), {"pay", "125,50"}, home,
                                tillEnvironment, 60000);
    stopServersIn(home);
    // Qt's warnings about what the offscreen platform cannot do are no errors of ours and are
    // not shown to the person trying the demo.
    EXPECT_THAT(till.errors, Not(HasSubstr("This plugin does not support")));
    return till;
}

TEST(Demo, InstalledHomePaysAutomaticallyAndPrintsBothReceipts) {
    const ProcessRun till = installAndPay("extern");
    ASSERT_TRUE(till.finished);
    EXPECT_EQ(till.exitCode, 0) << till.output << till.errors;
    EXPECT_THAT(till.output, HasSubstr("Result: APPROVED\n"));
    EXPECT_THAT(till.output, HasSubstr("ResponsePaidAmount: 125,5\n"));
    EXPECT_THAT(till.output,
                HasSubstr("--- Customer receipt ---\nExternal payment\nAmount: 125,5\n"));
    EXPECT_THAT(till.output, HasSubstr("--- Store receipt ---\n"));
}

TEST(Demo, InstalledHomePaysThroughTheSimulatedVimTerminal) {
    const ProcessRun till = installAndPay("vim");
    ASSERT_TRUE(till.finished);
    EXPECT_EQ(till.exitCode, 0) << till.output << till.errors;
    EXPECT_THAT(till.output, HasSubstr("Result: APPROVED\n"));
    EXPECT_THAT(till.output, HasSubstr("ResponsePaidAmount: 125,5\n"));
    EXPECT_THAT(till.output, HasSubstr("ResponseSolutionName: VIM\n"));
    EXPECT_THAT(till.output, HasSubstr("ResponseCardType: VISA\n"));
}

} // namespace
} // namespace cv::test
