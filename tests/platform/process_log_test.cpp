// The process's log: the text of every message box and every refusal of the rule of trusted
// code reach the writer set last that still lives, whoever answers the box.
#include "cv/platform/message_box.h"
#include "cv/platform/process_log.h"
#include "cv/platform/trusted_file.h"

#include "test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <optional>
#include <string>
#include <vector>

namespace cv::platform {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

struct Entry {
    std::string level;
    std::string text;
    bool operator==(const Entry&) const = default;
};

void PrintTo(const Entry& entry, std::ostream* out) {
    *out << entry.level << " " << entry.text;
}

struct Recorder {
    std::vector<Entry> entries;
    ProcessLogWriter writer() {
        return [this](std::string_view level, std::string_view text) {
            entries.push_back({std::string(level), std::string(text)});
        };
    }
};

// A library file that its group may write.
std::string groupWritableLibrary(const test::TempDir& dir) {
    const std::string path = dir.file("CV_VIM.so");
    test::writeFile(path, "not loaded");
    EXPECT_EQ(::chmod(path.c_str(), 0775), 0);
    return path;
}

TEST(ProcessLog, BoxesAndRefusalsOfTheRuleAreWrittenWhoeverAnswers) {
    Recorder recorder;
    const ProcessLogWriterScope scope(recorder.writer());
    const test::TempDir dir;
    const std::string library = groupWritableLibrary(dir);

    // Nobody on the offscreen platform: the box closes at once.
    EXPECT_EQ(
        showMessageBox("*** Load Library FAILED", MessageDialogType::Error, MessageButton::Abort),
        MessageResult::Abort);
    setMessageBoxAnswerer([](const MessageBoxRequest&) { return MessageResult::Yes; });
    showMessageBox("Charge again?", MessageDialogType::Confirmation,
                   MessageButton::Yes | MessageButton::No);
    setMessageBoxAnswerer({});
    showMessageBox("Settled", MessageDialogType::Warning, MessageButton::Ok);
    EXPECT_FALSE(openTrustedCode(library, CodeKind::Library).ok());
    EXPECT_FALSE(openTrustedCode(library, CodeKind::Program).ok());
    // A path that leads to no file is no refusal.
    EXPECT_FALSE(openTrustedCode(dir.file("missing.so"), CodeKind::Library).ok());

    const std::string why = ": the file " + library + " may be written by others than its owner";
    EXPECT_THAT(recorder.entries,
                ElementsAre(Entry{"ERROR", "Message box: *** Load Library FAILED"},
                            Entry{"INFO", "Message box: Charge again?"},
                            Entry{"WARNING", "Message box: Settled"},
                            Entry{"ERROR", "*** Refusing to load " + library + why},
                            Entry{"ERROR", "*** Refusing to start " + library + why}));
}

// The writer set last writes while it lives, whichever of the others ends first; one that has
// ended is not called again.
TEST(ProcessLog, TheWriterSetLastThatStillLivesWrites) {
    Recorder first;
    Recorder second;
    std::optional<ProcessLogWriterScope> firstScope(std::in_place, first.writer());
    std::optional<ProcessLogWriterScope> secondScope(std::in_place, second.writer());
    writeProcessLog("INFO", "one");
    firstScope.reset();
    writeProcessLog("INFO", "two");
    secondScope.reset();
    writeProcessLog("INFO", "three");

    EXPECT_THAT(first.entries, IsEmpty());
    EXPECT_THAT(second.entries, ElementsAre(Entry{"INFO", "one"}, Entry{"INFO", "two"}));
}

// A writer that meets a refusal while it writes does not write it again and again.
TEST(ProcessLog, ARefusalMetWhileWritingIsNotWrittenAgain) {
    const test::TempDir dir;
    const std::string library = groupWritableLibrary(dir);
    int calls = 0;
    const ProcessLogWriterScope scope([&](std::string_view, std::string_view) {
        ++calls;
        EXPECT_FALSE(openTrustedCode(library, CodeKind::Library).ok());
    });

    writeProcessLog("ERROR", "first");

    EXPECT_EQ(calls, 1);
}

} // namespace
} // namespace cv::platform
