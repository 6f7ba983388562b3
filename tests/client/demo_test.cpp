// The demo's road on this build tree: its install step puts the home folder with the default
// configuration into a fresh folder, and the command-line till pays 125,50 from there through
// the real server, manager and stand-alone terminal (or the VIM plug-in and the simulated
// terminal), approved automatically.
#include "demo_home.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

namespace cv::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Installs the demo's home folder for `solution` into a fresh folder and pays 125,50 from it.
ProcessRun installAndPay(const char* solution) {
    DemoHome home(solution, true);
    if (!home.installed())
        return {};
    const ProcessRun till =
        runProcess(home.till(), {"pay", "125,50"}, home.dir(), home.tillEnvironment(), 60000);
    stopServersIn(home.dir());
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
