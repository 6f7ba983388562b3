// A till as a till programmer builds it from docs/abi.md: from the installed tree alone (the
// headers and libraries `cmake --install` puts into a home folder), with this build's compiler.
// It pays through the home's server with automatic approval and reads the result and the bit of
// an unknown outcome.
#include "demo_home.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <regex>
#include <set>
#include <string>

namespace cv::test {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Every header of ours, "cv/<name>.h", that `text` names.
std::set<std::string> headersNamedIn(const std::string& text) {
    static const std::regex header(R"(cv/[a-z_/]+\.h)");
    std::set<std::string> names;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), header);
         it != std::sregex_iterator(); ++it)
        names.insert(it->str());
    return names;
}

// The headers that `text` names and the installed tree `include` lacks.
std::set<std::string> notInstalled(const std::string& text, const std::string& include) {
    std::set<std::string> missing;
    for (const std::string& name : headersNamedIn(text)) {
        if (!std::filesystem::is_regular_file(include + name))
            missing.insert(name);
    }
    return missing;
}

TEST(InstalledTree, HoldsEveryHeaderTheReferenceAndTheInstalledHeadersName) {
    DemoHome home("extern", true);
    ASSERT_TRUE(home.installed());
    const std::string include = home.dir() + "include/";
    ASSERT_TRUE(std::filesystem::is_regular_file(include + "cv/cv_master.h"));

    const std::string reference = readFile(CV_TEST_SOURCE_DIR "/docs/abi.md");
    EXPECT_THAT(headersNamedIn(reference), testing::Contains("cv/cv_master.h"));
    EXPECT_THAT(notInstalled(reference, include), IsEmpty()) << "named in docs/abi.md";
    for (const auto& entry : std::filesystem::recursive_directory_iterator(include)) {
        if (entry.is_regular_file()) {
            SCOPED_TRACE(entry.path().string());
            EXPECT_THAT(notInstalled(readFile(entry.path().string()), include), IsEmpty());
        }
    }
}

// Builds the till of tests/fixtures/till/installed_till.cpp from the installed tree `installed`
// alone, in a folder of its own (nothing beside its source is found as a header), as "till" there.
::testing::AssertionResult buildTill(const std::string& installed, const TempDir& tillFolder) {
    const std::string source = tillFolder.file("till.cpp");
    writeFile(source, readFile(CV_TEST_SOURCE_DIR "/tests/fixtures/till/installed_till.cpp"));
    QStringList arguments = QStringLiteral(CV_TEST_TILL_OPTIONS).split(' ', Qt::SkipEmptyParts);
    arguments << "-Wall"
              << "-Wextra"
              << "-Wpedantic"
              << "-Werror" << QString::fromStdString("-I" + installed + "include")
              << QString::fromStdString(source) << "-o"
              << QString::fromStdString(tillFolder.file("till"))
              << QString::fromStdString("-L" + installed) << "-l:CV_Master.so"
              << "-lcv_shared" << QString::fromStdString("-Wl,-rpath," + installed);
    const ProcessRun build = runProcess(CV_TEST_CXX_COMPILER, arguments, tillFolder.path(),
                                        QProcessEnvironment::systemEnvironment(), 300000);
    if (!build.finished || build.exitCode != 0)
        return ::testing::AssertionFailure() << build.output << build.errors;
    return ::testing::AssertionSuccess();
}

TEST(InstalledTree, ATillBuiltFromItAlonePaysAndReadsTheOutcome) {
    DemoHome home("extern", true);
    ASSERT_TRUE(home.installed());
    const TempDir tillFolder;
    ASSERT_TRUE(buildTill(home.dir(), tillFolder));

    // As a till installed elsewhere runs: its home named by HomeOfCorvane.
    const ProcessRun till =
        runProcess(QString::fromStdString(tillFolder.file("till")), {"12.5", "R1"},
                   tillFolder.path(), home.tillEnvironment(), 60000);
    stopServersIn(home.dir());

    ASSERT_TRUE(till.finished);
    EXPECT_EQ(till.exitCode, 0) << till.output << till.errors;
    EXPECT_THAT(till.output, HasSubstr("CheckVersion: 5\n"));
    EXPECT_THAT(till.output, HasSubstr("MakePayment: 1\n"));
    EXPECT_THAT(till.output, HasSubstr("CurrencyCode: 752\n"));
    EXPECT_THAT(till.output, HasSubstr("ResponsePaidAmount: 12.50\n"));
    EXPECT_THAT(till.output, HasSubstr("ResponseOutcomeUnknown: 0\n"));
    EXPECT_THAT(till.output, HasSubstr("RepeatAsksForOutcome: 1\n"));
}

// The home the till names holds a server that others may change: the till is told which and why
// in one line, the refusal is in that home's log, and nothing is made in the till's own folder.
TEST(InstalledTree, ATillWhoseHomeIsRefusedIsToldWhyAndGetsNoFilesOfItsOwn) {
    DemoHome home("extern", true);
    ASSERT_TRUE(home.installed());
    const TempDir tillFolder;
    ASSERT_TRUE(buildTill(home.dir(), tillFolder));
    const std::string server = home.dir() + "cvserver";
    ASSERT_EQ(::chmod(server.c_str(), 0775), 0);

    const ProcessRun till =
        runProcess(QString::fromStdString(tillFolder.file("till")), {"12.5", "R1"},
                   tillFolder.path(), home.tillEnvironment(), 60000);

    ASSERT_TRUE(till.finished);
    EXPECT_THAT(till.output, HasSubstr("MakePayment: 0\n"));
    const std::string why = "the file " + server + " may be written by others than its owner";
    EXPECT_THAT(till.output,
                HasSubstr("ResponseMessage: ### CVserver NOT STARTED - " + why + "\n"));
    std::set<std::string> made;
    for (const auto& entry : std::filesystem::directory_iterator(tillFolder.path()))
        made.insert(entry.path().filename().string());
    EXPECT_THAT(made, testing::ElementsAre("till", "till.cpp"));
    std::string log;
    for (const auto& entry : std::filesystem::directory_iterator(home.dir() + "TRANSDATA"))
        log += readFile(entry.path().string());
    EXPECT_THAT(log, HasSubstr("*** Home refused " + home.dir() + ": " + why));
    EXPECT_FALSE(std::filesystem::exists(home.dir() + "CV_Master.config.lock"))
        << "the refused home's settings were touched";
}

} // namespace
} // namespace cv::test
