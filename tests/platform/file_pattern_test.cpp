#include "cv/platform/file_pattern.h"

#include "test_support.h"

#include <QDir>

#include <gtest/gtest.h>

#include <ostream>

namespace cv::platform {
namespace {

struct PatternCase {
    const char* name;
    bool matches;
};

// gtest calls this to print a parameter, so a failing case shows its name rather than raw bytes.
void PrintTo(const PatternCase& c, std::ostream* out) {
    *out << '"' << c.name << '"';
}

class LanguageMarkerPattern : public ::testing::TestWithParam<PatternCase> {};

TEST_P(LanguageMarkerPattern, MatchesAsFindFirstFileDid) {
    EXPECT_EQ(matchesFilePattern(GetParam().name, "SPRAK.???"), GetParam().matches)
        << GetParam().name;
}

// "SPRAK.D", "SPRAK." and "SPRAK" match because '?' may take no character, while "SPRAK.ABCD"
// fails because three '?' take at most three.
INSTANTIATE_TEST_SUITE_P(
    Names, LanguageMarkerPattern,
    ::testing::Values(PatternCase{"SPRAK.DK", true}, PatternCase{"sprak.en", true},
                      PatternCase{"Sprak.Fin", true}, PatternCase{"SPRAK.D", true},
                      PatternCase{"SPRAK.", true}, PatternCase{"SPRAK", true},
                      PatternCase{"SPRAK.ABCD", false}, PatternCase{"SPRAK.A.B", false},
                      PatternCase{"SPRAKDK", false}, PatternCase{"XSPRAK.DK", false},
                      PatternCase{"SPRA.DK", false}, PatternCase{"", false}));

TEST(FilesMatching, ListsMatchingFilesButNoFolders) {
    const test::TempDir dir;
    test::writeFile(dir.file("sprak.dk"), "");
    test::writeFile(dir.file("SPRAK.TXT.bak"), "");
    test::writeFile(dir.file("other.dk"), "");
    QDir().mkpath(QString::fromStdString(dir.file("SPRAK.FI")));

    // "SPRAK.TXT.bak" has too much after the dot, and the folder "SPRAK.FI" matches by name but is
    // not a file.
    EXPECT_EQ(filesMatching(dir.path(), "SPRAK.???"), std::vector<std::string>{"sprak.dk"});
    EXPECT_TRUE(filesMatching(dir.file("missing"), "SPRAK.???").empty());
}

} // namespace
} // namespace cv::platform
