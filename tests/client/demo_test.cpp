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
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <utility>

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

// The README's multi-payment set-up, applied as it is written there to the home the demo made
// after its payment: the line it changes and the lines it adds. Nothing when the README holds
// no such set-up.
std::optional<std::string> withReadmeMultiPaymentSetUp(const std::string& config) {
    const std::string readme = readFile(CV_TEST_SOURCE_DIR "/README.md");
    static const std::regex setUp(R"(change\s+`([^`]+)`\s+in\s+its\s+`CV_Master\.config`\s+to\s+)"
                                  R"(`([^`]+)`\s+and\s+add:\n\n((?:    .*\n)+))");
    std::smatch found;
    if (!std::regex_search(readme, found, setUp))
        return std::nullopt;
    std::string changed = config;
    const auto at = changed.find(found[1].str());
    if (at == std::string::npos)
        return std::nullopt;
    changed.replace(at, found[1].length(), found[2].str());
    // Added as an editor adds lines: each without its indent, ending in a line feed.
    std::istringstream lines(found[3].str());
    for (std::string line; std::getline(lines, line);)
        changed += line.substr(4) + "\n";
    return changed;
}

TEST(Demo, TheReadmesMultiPaymentSetUpWorksOnTheHomeTheDemoMade) {
    DemoHome home("extern", true);
    ASSERT_TRUE(home.installed());
    const ProcessRun first =
        runProcess(home.till(), {"pay", "125,50"}, home.dir(), home.tillEnvironment(), 60000);
    ASSERT_EQ(first.exitCode, 0) << first.output << first.errors;
    const std::string config = home.dir() + "CV_Master.config";
    const auto changed = withReadmeMultiPaymentSetUp(readFile(config));
    ASSERT_TRUE(changed) << "README.md holds no multi-payment set-up that fits the demo's home";
    writeFile(config, *changed);

    for (const auto& [terminal, amount] : {std::pair("1", "20"), std::pair("2", "30")}) {
        SCOPED_TRACE(terminal);
        const ProcessRun multi = runProcess(home.till(), {"multi", terminal, amount}, home.dir(),
                                            home.tillEnvironment(), 120000);
        EXPECT_EQ(multi.exitCode, 0) << multi.output << multi.errors;
        EXPECT_THAT(multi.output, HasSubstr(std::string("Handed over to terminal ") + terminal));
        EXPECT_THAT(multi.output, HasSubstr("OnGoingReceipt: 10\n"));
        EXPECT_THAT(multi.output, HasSubstr("Result: APPROVED\n"));
        EXPECT_THAT(multi.output, HasSubstr(std::string("ResponsePaidAmount: ") + amount + "\n"));
    }
    stopServersIn(home.dir());
}

// What the rule for trusted code refuses reaches the till's answer: which program or plug-in,
// and why, in one line.
TEST(Demo, ARefusalIsNamedWithItsReasonInTheTillsAnswer) {
    const struct {
        const char* name;
        const char* file; // made writable by its group
        const char* answer;
    } cases[] = {
        {"the server program", "cvserver", "### CVserver NOT STARTED - the file FILE"},
        {"the plug-in", "CV_Extern.so",
         "Extern;*** ERROR Function RegisterTerminal Not Activated - refusing to load FILE: the "
         "file FILE"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DemoHome home("extern", true);
        ASSERT_TRUE(home.installed());
        const std::string file = home.dir() + c.file;
        ASSERT_EQ(::chmod(file.c_str(), 0775), 0);

        const ProcessRun till =
            runProcess(home.till(), {"pay", "1"}, home.dir(), home.tillEnvironment(), 60000);
        stopServersIn(home.dir());

        ASSERT_TRUE(till.finished);
        EXPECT_NE(till.exitCode, 0);
        std::string answer = c.answer;
        for (auto at = answer.find("FILE"); at != std::string::npos; at = answer.find("FILE"))
            answer.replace(at, 4, file);
        EXPECT_THAT(till.output, HasSubstr("ResponseMessage: " + answer +
                                           " may be written by others than its owner\n"))
            << till.output;
    }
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
