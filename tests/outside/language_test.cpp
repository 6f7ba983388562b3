// The stand-in language library CV_Language.so, through its exported functions.
#include "cv/platform/message_box.h"

#include "test_support.h"

#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <vector>

extern "C" {
// Declared with C linkage so the test calls the exported symbol by its plain, unmangled name.
int MessageDlgOnTop(const char* text, int dialogType, int buttons);
}

namespace {

// One run of the probe: the marker files to create, empty, beside the program copy; the text
// number to ask for; and the exact line the probe must print.
struct TextCase {
    std::vector<const char*> markerFiles;
    int number;
    const char* expectedArea; // the length byte and the characters, in hexadecimal
};

// Lets gtest label each parameter set readably, for example "text 2222 SPRAK.EN", instead of
// printing the struct's raw bytes.
void PrintTo(const TextCase& c, std::ostream* out) {
    *out << "text " << c.number;
    for (const char* marker : c.markerFiles)
        *out << ' ' << marker;
}

class RWResStrCase : public ::testing::TestWithParam<TextCase> {};

// The language follows the folder of the running program, so the probe runs from a copy in a
// folder of its own.
TEST_P(RWResStrCase, FillsLengthByteAndTextOfTheLanguage) {
    // Each run gets a fresh TempDir, so marker files from one case never reach the probe of
    // another.
    const cv::test::TempDir programFolder;
    const std::string probe = programFolder.file("language_probe");
    ASSERT_TRUE(QFile::copy(QString::fromStdString(cv::test::fixtureFile("language_probe")),
                            QString::fromStdString(probe)));
    for (const char* marker : GetParam().markerFiles)
        cv::test::writeFile(programFolder.file(marker), "");

    QProcess process;
    process.start(QString::fromStdString(probe),
                  {QString::fromStdString(cv::test::homeFile("CV_Language.so")),
                   QString::number(GetParam().number)});
    // A probe that hangs fails the case after 30000 ms instead of stalling the suite, and a
    // nonzero exit code shows the probe's standard error.
    ASSERT_TRUE(process.waitForFinished(30000));
    ASSERT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    EXPECT_EQ(process.readAllStandardOutput().toStdString(),
              std::string(GetParam().expectedArea) + "\n");
}

// A marker spelled in capitals or in small letters switches the language. Markers with another
// name or a longer extension leave the default. For number 9999 the probe prints "00": a length
// byte of zero and no characters.
INSTANTIATE_TEST_SUITE_P(Languages, RWResStrCase,
                         ::testing::Values(TextCase{{}, 2222, "02 53 45"},           // "SE"
                                           TextCase{{"SPRAK.EN"}, 2222, "02 45 4E"}, // "EN"
                                           TextCase{{"sprak.en"}, 2222, "02 45 4E"},
                                           TextCase{{"SPRAK.DK"}, 2222, "02 53 45"},
                                           TextCase{{"SPRAK.ENG"}, 2222, "02 53 45"},
                                           TextCase{{"SPRAK.EN"}, 1, "07 50 61 79 6D 65 6E 74"},
                                           TextCase{{}, 1, "09 42 65 74 61 6C 6E 69 6E 67"},
                                           TextCase{{"SPRAK.EN"}, 9999, "00"}));

TEST(MessageDlgOnTop, ShowsThroughTheMessageBoxService) {
    std::optional<cv::platform::MessageBoxRequest> seen;
    // The answerer records the request and answers Yes, so no dialog is shown and the test can
    // inspect exactly what reached the service.
    cv::platform::setMessageBoxAnswerer([&](const cv::platform::MessageBoxRequest& request) {
        seen = request;
        return cv::platform::MessageResult::Yes;
    });

    // Text, dialog type and buttons reach the service unchanged, with the text compared byte for
    // byte in its code-page form.
    EXPECT_EQ(MessageDlgOnTop("Forts\xE4tta?", 3, 3), cv::platform::MessageResult::Yes);
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->textCp1252, "Forts\xE4tta?");
    EXPECT_EQ(seen->dialogType, 3);
    EXPECT_EQ(seen->buttons, 3);

    // A null text arrives as an empty string.
    EXPECT_EQ(MessageDlgOnTop(nullptr, 1, 4), cv::platform::MessageResult::Yes);
    EXPECT_EQ(seen->textCp1252, "");
    // An empty answerer clears this lambda so that no later test sees it.
    cv::platform::setMessageBoxAnswerer({});
}

} // namespace
