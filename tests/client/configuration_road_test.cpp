// The configuration dialog end to end: `tillodesk info 100` opens it in the server's manager,
// scripted steps add and register a stand-alone terminal solution, and the next payment is paid
// on it.
#include "client_home.h"

#include "cv/platform/profile_file.h"

#include <QProcess>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace cv::test {
namespace {

using ::testing::HasSubstr;

struct TillRun {
    int exitCode = -1;
    std::string output;
};

TillRun runTill(const ClientHome& home, const QStringList& arguments) {
    QProcess till;
    till.setWorkingDirectory(QString::fromStdString(home.dir()));
    till.start(QString::fromStdString(homeFile("tillodesk")), arguments);
    EXPECT_TRUE(till.waitForFinished(60000));
    return {till.exitCode(), till.readAllStandardOutput().toStdString()};
}

class ConfigurationRoad : public ::testing::Test {
protected:
    void TearDown() override { ::unsetenv("CV_TEST_CONFIGURATION_SCRIPT"); }
};

TEST_F(ConfigurationRoad, ASolutionRegisteredInTheDialogServesTheNextPayment) {
    ClientHome home(ServerKind::RealManager);
    home.config("[Master]\nStopAndShowErrorMessage=0\n");
    writeFile(home.file("steps.txt"), "kind Extern\nnew\nname Kassa 9\nrow Timeout=60\n"
                                      "register\nexit\n");
    // The server and its manager inherit it from the till.
    ::setenv("CV_TEST_CONFIGURATION_SCRIPT", home.file("steps.txt").c_str(), 1);

    const TillRun info = runTill(home, {"info", "100"});
    ::unsetenv("CV_TEST_CONFIGURATION_SCRIPT");

    EXPECT_EQ(info.exitCode, 0) << info.output;
    EXPECT_THAT(
        info.output,
        HasSubstr("1;\"Kassa 9\";\"KX_1_Kassa 9\";\"Extern\";15;\"Connected\";\"\";\"MASTER\";"));
    const platform::ProfileFile config(home.file("CV_Master.config"));
    EXPECT_EQ(config.readString("KX_1_Kassa 9", "Timeout", ""), "60");
    EXPECT_EQ(config.readString("Master", "PaymentSolutionIndex", ""), "1");

    const TillRun pay = runTill(home, {"pay", "12"});

    EXPECT_EQ(pay.exitCode, 0) << pay.output;
    EXPECT_THAT(pay.output, HasSubstr("Result: APPROVED\n"));
    EXPECT_THAT(pay.output, HasSubstr("ResponseSolutionName: Extern\n"));
    EXPECT_THAT(home.received(), HasSubstr("MakePayment ref="));
    EXPECT_THAT(home.received(), HasSubstr(" solution=1 "));
}

// Headless, nobody could answer the dialog: the till is told so at once, where it used to wait
// for ever on a dialog nobody saw.
TEST_F(ConfigurationRoad, WithoutADisplayTheTillIsToldAtOnceThatTheDialogNeedsOne) {
    ClientHome home(ServerKind::RealManager);
    home.config("[Master]\nStopAndShowErrorMessage=0\n");

    const TillRun info = runTill(home, {"info", "100"});

    EXPECT_NE(info.exitCode, 0) << info.output;
    EXPECT_THAT(info.output,
                HasSubstr("Command not executed 100 - the configuration dialog needs a display"));
}

} // namespace
} // namespace cv::test
