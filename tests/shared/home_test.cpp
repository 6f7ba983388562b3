/*
 * Checks how GetCorvaneHome picks the installation folder: a library loaded under the manager's
 * file name wins over the HomeOfCorvane variable, which wins over the running program's folder,
 * and a folder taken from the variable ends in exactly one slash. It also checks two lookups: the
 * type text that TransactionTypeText gives a payment or refund record, and some entries of the
 * SolutionTypeNames table.
 */
#include "cv/home.h"

#include "cv/platform/files.h"
#include "cv/platform/library.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

class HomeOfCorvane : public ::testing::Test {
protected:
    // The variable is process-wide, so it is removed after each test; otherwise a later test would
    // see the last value set here instead of the program's folder.
    void TearDown() override { unsetenv("HomeOfCorvane"); }
};

TEST_F(HomeOfCorvane, VariableGetsExactlyOneTrailingSlash) {
    const struct {
        const char* value;
        const char* home;
    } cases[] = {{"/opt/corvane", "/opt/corvane/"}, {"/opt/corvane/", "/opt/corvane/"}};
    for (const auto& c : cases) {
        setenv("HomeOfCorvane", c.value, 1);
        EXPECT_EQ(cv::GetCorvaneHome(), c.home) << c.value;
    }
}

TEST_F(HomeOfCorvane, UnsetOrEmptyGivesTheProgramsFolder) {
    const std::string programFolder = cv::platform::folderOf(cv::platform::programPath());
    unsetenv("HomeOfCorvane");
    EXPECT_EQ(cv::GetCorvaneHome(), programFolder);
    // A set but empty variable counts as unset and also falls back to the program's folder.
    setenv("HomeOfCorvane", "", 1);
    EXPECT_EQ(cv::GetCorvaneHome(), programFolder);
}

TEST_F(HomeOfCorvane, ALoadedManagerLibraryWins) {
    // A library of the manager's file name, loaded from a folder of its own.
    cv::test::TempDir folder;
    const std::string copy = folder.file("CV_Server.so");
    // Any library under the name CV_Server.so will do; here the fixture's bytes are copied in, so
    // only the file name and the folder it is loaded from decide the home.
    cv::test::writeFile(copy, cv::test::readFile(cv::test::fixtureFile("record_reader.so")));
    auto loaded = cv::platform::loadLibrary(copy);
    ASSERT_NE(loaded.handle, nullptr) << loaded.error;
    setenv("HomeOfCorvane", "/elsewhere", 1);
    // The loaded library's folder, with its slash, wins even though the variable points elsewhere.
    EXPECT_EQ(cv::GetCorvaneHome(), folder.path() + "/");
    // Freed so that later tests no longer find a loaded CV_Server.so and see the variable or
    // program folder again.
    cv::platform::freeLibrary(loaded.handle);
}

TEST(TransactionTypeText, AskedThroughTheRecord) {
    cv::TMakePayment payment;
    cv::TMakeRefund refund;
    EXPECT_EQ(cv::TransactionTypeText(payment), "PAYMENT");
    // The reversal flag turns a payment's text into REVERSAL, but on a refund record the text
    // stays REFUND.
    payment.SetResponseIsReversal(true);
    EXPECT_EQ(cv::TransactionTypeText(payment), "REVERSAL");
    refund.SetResponseIsReversal(true);
    EXPECT_EQ(cv::TransactionTypeText(refund), "REFUND");
}

TEST(SolutionTypeNames, KindsByNumber) {
    // Index 0 holds an empty name, so the table is indexed directly by the solution kind's number.
    EXPECT_STREQ(cv::SolutionTypeNames[0], "");
    EXPECT_STREQ(cv::SolutionTypeNames[15], "Extern");
    EXPECT_STREQ(cv::SolutionTypeNames[19], "VIM");
    EXPECT_STREQ(cv::SolutionTypeNames[20], "Westpay");
}

} // namespace
