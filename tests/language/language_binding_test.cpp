#include "cv/language_binding.h"
#include "cv/platform/message_box.h"

#include "test_support.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QStringList>

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <vector>

namespace cv {
namespace {

struct DetectCase {
    const char* languageText;
    std::vector<const char*> markerFiles;
    const char* expectedCode;
    bool expectedResult;
};

void PrintTo(const DetectCase& c, std::ostream* out) {
    *out << '"' << c.languageText << '"';
    for (const char* marker : c.markerFiles)
        *out << ' ' << marker;
}

class DetectLanguageCase : public ::testing::TestWithParam<DetectCase> {};

TEST_P(DetectLanguageCase, SetsTheCode) {
    const test::TempDir programFolder;
    for (const char* marker : GetParam().markerFiles)
        test::writeFile(programFolder.file(marker), "");

    const bool result =
        DetectLanguage([] { return std::string(GetParam().languageText); }, programFolder.path());

    EXPECT_EQ(result, GetParam().expectedResult);
    EXPECT_EQ(CurrentLanguage(), GetParam().expectedCode);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DetectLanguageCase,
    ::testing::Values(
        // A short text is the code, even when a marker file names another.
        DetectCase{"DA", {"SPRAK.FI"}, "DA", true}, DetectCase{"SE", {}, "SE", false},
        DetectCase{"", {"SPRAK.FI"}, "", true}, DetectCase{"ABCD", {}, "ABCD", true},
        // Five characters or more: the marker file decides.
        DetectCase{"Svenska", {"SPRAK.dk"}, "DK", true}, DetectCase{"ABCDE", {}, "SE", false},
        DetectCase{"Svenska", {"sprak.en"}, "EN", true},
        // An empty extension gives no code; a longer one does not match the pattern.
        DetectCase{"Svenska", {"SPRAK", "SPRAK.ABCD", "SPRAK.TXT.bak"}, "SE", false}));

TEST(DetectLanguage, FolderNamedLikeAMarkerIsNoMarker) {
    const test::TempDir programFolder;
    QDir().mkpath(QString::fromStdString(programFolder.file("SPRAK.FI")));
    EXPECT_FALSE(DetectLanguage([] { return std::string("Svenska"); }, programFolder.path()));
    EXPECT_EQ(CurrentLanguage(), "SE");
}

// The test program's folder has no marker file, so the language library answers Swedish.
TEST(DetectLanguage, ReadsTheLanguageLibraryByDefault) {
    EXPECT_EQ(ResourceText(kLanguageCodeText), "SE");
    EXPECT_FALSE(DetectLanguage());
    EXPECT_EQ(CurrentLanguage(), "SE");
}

TEST(DoMessageDlgOnTop, ForwardsItsArgumentsAndTheResultUnchanged) {
    std::optional<platform::MessageBoxRequest> seen;
    platform::setMessageBoxAnswerer([&](const platform::MessageBoxRequest& request) {
        seen = request;
        return platform::MessageResult::No;
    });

    EXPECT_EQ(DoMessageDlgOnTop("Avsluta?", platform::MessageDialogType::Confirmation, 3),
              platform::MessageResult::No);
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->textCp1252, "Avsluta?");
    EXPECT_EQ(seen->dialogType, platform::MessageDialogType::Confirmation);
    EXPECT_EQ(seen->buttons, 3);

    EXPECT_EQ(DoMessageDlgOnTop("", platform::MessageDialogType::Error, 16),
              platform::MessageResult::No);
    EXPECT_EQ(seen->textCp1252, "");
    EXPECT_EQ(seen->buttons, 16);
    platform::setMessageBoxAnswerer({});
}

QStringList neededLibraries(const std::string& file) {
    QProcess readelf;
    readelf.start("readelf", {"-d", QString::fromStdString(file)});
    EXPECT_TRUE(readelf.waitForFinished(30000));
    EXPECT_EQ(readelf.exitCode(), 0) << file;
    QStringList needed;
    for (const QString& line : QString::fromLocal8Bit(readelf.readAllStandardOutput()).split('\n'))
        if (line.contains("(NEEDED)"))
            needed << line.section('[', 1).section(']', 0, 0);
    return needed;
}

// The client runs inside the point-of-sale program, which has no language library: nothing it
// links may need one.
TEST(ClientSide, LinksNoLanguageLibrary) {
    for (const char* library :
         {"CV_Master.so", "libcv_shared.so", "libcv_config.so", "libcv_platform.so"}) {
        const QStringList needed = neededLibraries(test::homeFile(library));
        EXPECT_FALSE(needed.contains("CV_Language.so"))
            << library << ": " << needed.join(' ').toStdString();
    }
    // The check does see the language library where it is used: by this test program.
    EXPECT_TRUE(neededLibraries(QCoreApplication::applicationFilePath().toStdString())
                    .contains("CV_Language.so"));
}

} // namespace
} // namespace cv
