/*
 * Tests two user-interface helpers and the link dependencies of their libraries. IntToStrWidth is
 * checked against a table of values and widths. ShowMessageOnTopLocal is checked by replacing the
 * message box answerer with one that records the request and answers Yes. readelf then lists each
 * library's needed entries, to show that the client libraries link no language library while this
 * test program does.
 */
#include "cv/platform/message_box.h"
#include "cv/ui_support.h"

#include "test_support.h"

#include <QCoreApplication>
#include <QProcess>
#include <QStringList>

#include <gtest/gtest.h>

#include <optional>
#include <ostream>

namespace cv {
namespace {

struct WidthCase {
    int value;
    int width;
    const char* expected;
};

void PrintTo(const WidthCase& c, std::ostream* out) {
    *out << c.value << " width " << c.width;
}

class IntToStrWidthCase : public ::testing::TestWithParam<WidthCase> {};

TEST_P(IntToStrWidthCase, PadsWithBlanksInFrontButNeverCuts) {
    EXPECT_EQ(IntToStrWidth(GetParam().value, GetParam().width), GetParam().expected);
}

// A width of 0, or one smaller than the digits, returns the whole number. The lowest int is
// written as -2147483647 - 1 because 2147483648 does not fit in int before it is negated.
INSTANTIATE_TEST_SUITE_P(Cases, IntToStrWidthCase,
                         ::testing::Values(WidthCase{42, 5, "   42"},
                                           WidthCase{123456, 3, "123456"}, WidthCase{-7, 4, "  -7"},
                                           WidthCase{0, 0, "0"},
                                           WidthCase{-2147483647 - 1, 12, " -2147483648"}));

TEST(ShowMessageOnTopLocal, WarningWithYesAndNoAnsweredYes) {
    std::optional<platform::MessageBoxRequest> seen;
    platform::setMessageBoxAnswerer([&](const platform::MessageBoxRequest& request) {
        seen = request;
        return platform::MessageResult::Yes;
    });

    // Type 0 becomes Warning and button code 3 becomes Yes with No; the answer Yes comes back as
    // 6.
    EXPECT_EQ(ShowMessageOnTopLocal("Vill du avbryta?", 0, 3), 6);
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->textCp1252, "Vill du avbryta?");
    EXPECT_EQ(seen->dialogType, platform::MessageDialogType::Warning);
    EXPECT_EQ(seen->buttons, platform::MessageButton::Yes | platform::MessageButton::No);
    // Clearing the answerer keeps the lambda, which holds seen by reference, from outliving this
    // test.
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
    for (const char* library : {"libcv_ui_support.so", "libcv_platform.so"}) {
        const QStringList needed = neededLibraries(test::homeFile(library));
        // libcv_platform.so is not required to need itself.
        EXPECT_TRUE(needed.contains("libcv_platform.so") || QString(library) == "libcv_platform.so")
            << library << ": " << needed.join(' ').toStdString();
        EXPECT_FALSE(needed.contains("CV_Language.so"))
            << library << ": " << needed.join(' ').toStdString();
    }
    // The check does see the language library where it is linked: in this test program.
    EXPECT_TRUE(neededLibraries(QCoreApplication::applicationFilePath().toStdString())
                    .contains("CV_Language.so"));
}

} // namespace
} // namespace cv
