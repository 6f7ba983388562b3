// The tests' hook in a process that a test starts: message boxes take their answers off the
// queue file that CV_TEST_UI_ANSWERS names, while a process started without the hook (as the
// installed system always is) leaves the file alone. No file of the built home knows the
// tests' variables.
#include "cv/platform/message_box.h"

#include "test_support.h"

#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <string>

namespace cv::test {
namespace {

namespace MessageButton = platform::MessageButton;
namespace MessageResult = platform::MessageResult;

constexpr int kYesNo = MessageButton::Yes | MessageButton::No;
constexpr int kOkCancel = MessageButton::Ok | MessageButton::Cancel;

struct BoxesRun {
    int exitCode = -1;
    std::string printed;
};

// Shows one box for each button set in a process of its own, preloaded with the hook as every
// child of a test program is, or without it.
BoxesRun showBoxes(const std::string& queue, const QStringList& buttonSets, bool hooked = true) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("CV_TEST_UI_ANSWERS", QString::fromStdString(queue));
    if (!hooked)
        environment.remove("LD_PRELOAD");
    QProcess boxes;
    boxes.setProcessEnvironment(environment);
    boxes.start(QString::fromStdString(fixtureFile("message_boxes")), buttonSets);
    EXPECT_TRUE(boxes.waitForFinished(30000));
    return {boxes.exitCode(), boxes.readAllStandardOutput().toStdString()};
}

QString set(int buttons) {
    return QString::number(buttons);
}

TEST(UiHook, QueuedAnswersAreTakenFromTheFrontOneBoxAtATime) {
    const TempDir dir;
    const std::string queue = dir.file("answers");
    // Blank lines are skipped, anything that is no result closes the box without an answer.
    writeFile(queue, "6\n\n 7 \nbogus\n0\n4");

    const BoxesRun first = showBoxes(queue, {set(kYesNo)});
    EXPECT_EQ(first.printed, "6\n");
    EXPECT_EQ(readFile(queue), "\n 7 \nbogus\n0\n4");

    const BoxesRun rest = showBoxes(queue, {set(kYesNo), set(kOkCancel), set(MessageButton::Abort),
                                            set(kOkCancel), set(kOkCancel)});
    EXPECT_EQ(rest.exitCode, 0);
    // Closed without an answer: Cancel, else No, else the first button; used up, the headless
    // rule answers again.
    EXPECT_EQ(rest.printed, "7\n2\n3\n4\n2\n");
    EXPECT_EQ(readFile(queue), "");
}

TEST(UiHook, AMissingQueueAnswersNothing) {
    const TempDir dir;
    EXPECT_EQ(showBoxes(dir.file("none"), {set(kYesNo)}).printed,
              std::to_string(MessageResult::No) + "\n");
}

// Several processes share one queue: each answer is taken once.
TEST(UiHook, ProcessesShareOneQueue) {
    const TempDir dir;
    const std::string queue = dir.file("answers");
    std::string answers;
    for (int answer = 0; answer < 20; ++answer)
        answers += "6\n";
    writeFile(queue, answers);
    QStringList twoBoxes = {set(kYesNo), set(kYesNo)};
    std::vector<std::unique_ptr<QProcess>> runs;
    for (int run = 0; run < 10; ++run) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("CV_TEST_UI_ANSWERS", QString::fromStdString(queue));
        runs.push_back(std::make_unique<QProcess>());
        runs.back()->setProcessEnvironment(environment);
        runs.back()->start(QString::fromStdString(fixtureFile("message_boxes")), twoBoxes);
    }
    for (const auto& run : runs) {
        ASSERT_TRUE(run->waitForFinished(60000));
        EXPECT_EQ(run->readAllStandardOutput().toStdString(), "6\n6\n");
    }
    EXPECT_EQ(readFile(queue), "");
}

TEST(UiHook, AProcessWithoutTheHookIgnoresTheQueue) {
    const TempDir dir;
    const std::string queue = dir.file("answers");
    writeFile(queue, "6\n6\n");

    const BoxesRun run = showBoxes(queue, {set(kYesNo), set(kOkCancel)}, false);

    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.printed, "7\n2\n");
    EXPECT_EQ(readFile(queue), "6\n6\n");
}

// What is built into the home is what is installed: no program or library there may know the
// variables through which the tests answer boxes and click for the cashier or the operator.
TEST(UiHook, NoFileOfTheHomeKnowsTheTestsVariables) {
    int files = 0;
    QDirIterator entries(QString::fromStdString(homeFile("")), QDir::Files | QDir::NoSymLinks,
                         QDirIterator::Subdirectories);
    while (entries.hasNext()) {
        QFile file(entries.next());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << file.fileName().toStdString();
        const QByteArray content = file.readAll();
        ++files;
        for (const char* variable :
             {"CV_TEST_UI_ANSWERS", "CV_TEST_PAY_DIALOG_SCRIPT", "CV_TEST_CONFIGURATION_SCRIPT"})
            EXPECT_FALSE(content.contains(variable))
                << file.fileName().toStdString() << " reads " << variable;
    }
    EXPECT_GT(files, 10);
}

} // namespace
} // namespace cv::test
