// The demo's road on this build tree: its install step puts the home folder with the default
// configuration into a fresh folder, and the command-line till pays 125,50 from there through
// the real server, manager and stand-alone terminal (or the VIM plug-in and the simulated
// terminal), approved automatically.
#include "demo_home.h"
#include "other_users_process.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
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

// The loader looks into subfolders of the home before the home itself. Another user who may
// write one of them put a libcv_config.so there, which serves the real one's functions and runs
// code of theirs as the till's user (root here): the till refuses to load CV_Master.so, which
// needs it, and says why, so no payment runs that code.
TEST(Demo, ATillRefusesAHomeWhereAnotherUserMayPutALibraryTheLoaderTakesFirst) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "acting as another user needs root";
    if (!loaderSearchesSubfolder("x86_64"))
        GTEST_SKIP() << "this machine's loader does not search x86_64 subfolders";
    DemoHome home("extern", true);
    ASSERT_TRUE(home.installed());
    const std::string folder =
        makeSubfolder(home.dir().substr(0, home.dir().size() - 1), "x86_64", 0777);
    const std::string theirs = folder + "/libcv_config.so";
    privateCopy(fixtureFile("planted_config.so"), theirs);
    ASSERT_EQ(::chown(theirs.c_str(), OtherUsersProcess::OtherUser, OtherUsersProcess::OtherUser),
              0);

    const ProcessRun till =
        runProcess(home.till(), {"pay", "125,50"}, home.dir(), home.tillEnvironment(), 60000);

    ASSERT_TRUE(till.finished);
    EXPECT_NE(till.exitCode, 0) << till.output;
    const std::string master = home.dir() + "CV_Master.so";
    // Whichever library CV_Master.so needs first is refused: any of them could be put there.
    EXPECT_THAT(till.errors, HasSubstr("cannot load " + master + ": refusing to load " + master +
                                       ": the library "));
    EXPECT_THAT(till.errors, HasSubstr(" that " + master + " needs: the folder " + folder +
                                       " may be written by others than its owner"));
    EXPECT_THAT(till.output, Not(HasSubstr("Result: APPROVED")));
    EXPECT_FALSE(std::filesystem::exists(folder + "/beside-ran")) << "their code ran";
}

} // namespace
} // namespace cv::test
