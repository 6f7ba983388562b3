/*
 * Tests the message box layer in three ways. First, a hook set with setMessageBoxAnswerer receives
 * each request and its answer is returned. Second, in these offscreen runs, a box with no hook
 * closes at once with a result chosen from its buttons. Third, the real QMessageBox is driven
 * through runAndDrive, which waits until the box is the active modal widget, then hands it to a
 * callback that reads its state and clicks. The fixture clears the hook after each test so the
 * next one reaches the real box, and the last test runs a probe in a child process to check how
 * ensureApplication starts Qt.
 */
#include "cv/platform/application.h"
#include "cv/platform/message_box.h"

#include "test_support.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QProcess>
#include <QProcessEnvironment>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <ostream>
#include <vector>

namespace cv::platform {
namespace {

// Yes and No are separate bits, so OR-ing them gives a button set, and several cases below extend
// it with Cancel.
constexpr int kYesNo = MessageButton::Yes | MessageButton::No;

// Runs the real box and hands it to `drive` once it is on screen.
int runAndDrive(const MessageBoxRequest& request, const std::function<void(QMessageBox&)>& drive) {
    // runModalMessageBox blocks in the box's own event loop, so a timer started first is the only
    // way to act on the box: it fires inside that loop every 5 ms until a modal QMessageBox
    // appears.
    QTimer poll;
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            // Stopping before drive runs means drive runs once, even when drive itself spins the
            // event loop, as the Help test does with processEvents.
            poll.stop();
            drive(*box);
        }
    });
    poll.start();
    return runModalMessageBox(request);
}

// Qt marks mnemonics with '&' in button texts, so "&Yes" is compared as "Yes".
void clickButton(QMessageBox& box, const QString& label) {
    for (QAbstractButton* button : box.buttons()) {
        if (button->text().remove('&') == label) {
            QTest::mouseClick(button, Qt::LeftButton);
            return;
        }
    }
    // If no button matches, the box is closed with done(0) so that runModalMessageBox returns
    // instead of waiting for a click that never comes.
    ADD_FAILURE() << "no button " << label.toStdString();
    box.done(0);
}

class MessageBoxTest : public ::testing::Test {
protected:
    // An empty answerer is set so a hook from one test cannot answer another test's boxes.
    void TearDown() override { setMessageBoxAnswerer({}); }
};

TEST_F(MessageBoxTest, AnswererSeesTheRequestAndItsAnswerIsReturned) {
    std::vector<MessageBoxRequest> seen;
    setMessageBoxAnswerer([&](const MessageBoxRequest& request) {
        seen.push_back(request);
        return MessageResult::Retry;
    });

    // The text is passed as CP1252 bytes (\xE5), and the hook must see those same bytes, not a
    // decoded copy.
    EXPECT_EQ(showMessageBox("Betalning \xE5terkallad", MessageDialogType::Error,
                             MessageButton::Retry | MessageButton::Cancel),
              MessageResult::Retry);

    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].textCp1252, "Betalning \xE5terkallad");
    EXPECT_EQ(seen[0].dialogType, MessageDialogType::Error);
    EXPECT_EQ(seen[0].buttons, MessageButton::Retry | MessageButton::Cancel);
}

// A button bitmask, and the result expected when the box closes without anyone pressing a button.
struct ClosedCase {
    int buttons;
    int expected;
};

void PrintTo(const ClosedCase& c, std::ostream* out) {
    *out << "buttons " << c.buttons;
}

class ClosedWithoutAnswer : public MessageBoxTest,
                            public ::testing::WithParamInterface<ClosedCase> {};

// The test programs run offscreen: with nobody to click, the box must not wait.
TEST_P(ClosedWithoutAnswer, HeadlessBoxReturnsAtOnce) {
    EXPECT_EQ(showMessageBox("text", MessageDialogType::Warning, GetParam().buttons),
              GetParam().expected);
}

// In these cases Cancel wins when present, Yes and No alone give No, and Abort alone gives Abort.
// Retry with Ignore gives Retry, and an empty set or Help alone gives Ok. In the last case the
// unknown 0x10000 bit is passed over, so Ignore is returned.
INSTANTIATE_TEST_SUITE_P(
    ButtonSets, ClosedWithoutAnswer,
    ::testing::Values(ClosedCase{kYesNo, MessageResult::No},
                      ClosedCase{MessageButton::Ok | MessageButton::Cancel, MessageResult::Cancel},
                      ClosedCase{kYesNo | MessageButton::Cancel, MessageResult::Cancel},
                      ClosedCase{MessageButton::Abort, MessageResult::Abort},
                      ClosedCase{MessageButton::Ok, MessageResult::Ok},
                      ClosedCase{MessageButton::Retry | MessageButton::Ignore,
                                 MessageResult::Retry},
                      ClosedCase{0, MessageResult::Ok},
                      ClosedCase{MessageButton::Help, MessageResult::Ok},
                      ClosedCase{0x10000 | MessageButton::Ignore, MessageResult::Ignore}));

TEST(RealBox, IsAnOnTopWarningWithYesAndNoShowingPlainText) {
    std::optional<QMessageBox::Icon> icon;
    QMessageBox::StandardButtons shown;
    Qt::WindowFlags flags;
    QString text;
    Qt::TextFormat format = Qt::AutoText;
    QPoint offCentre;
    // The text mixes CP1252 bytes (\xF6 for ö, \x80 for €) with markup. The box must show it
    // decoded and in plain format, so "<b>" is displayed literally rather than as bold.
    const int result =
        runAndDrive({"Avbryt k\xF6p f\xF6r 12\x80 <b>nu</b>?", MessageDialogType::Warning, kYesNo},
                    [&](QMessageBox& box) {
                        icon = box.icon();
                        shown = box.standardButtons();
                        flags = box.windowFlags();
                        text = box.text();
                        format = box.textFormat();
                        // This is the distance between the box's centre and the screen's available
                        // centre, and it must be at most 2 pixels in Manhattan length.
                        offCentre =
                            box.geometry().center() - box.screen()->availableGeometry().center();
                        QTest::mouseClick(box.button(QMessageBox::Yes), Qt::LeftButton);
                    });

    EXPECT_EQ(result, MessageResult::Yes);
    EXPECT_EQ(icon, QMessageBox::Warning);
    EXPECT_EQ(shown, QMessageBox::Yes | QMessageBox::No);
    EXPECT_TRUE(flags.testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_EQ(text, QString::fromUtf8("Avbryt köp för 12€ <b>nu</b>?"));
    EXPECT_EQ(format, Qt::PlainText);
    EXPECT_LE(offCentre.manhattanLength(), 2);
}

struct IconCase {
    int dialogType;
    QMessageBox::Icon icon;
};

void PrintTo(const IconCase& c, std::ostream* out) {
    *out << "type " << c.dialogType;
}

class RealBoxIcon : public ::testing::TestWithParam<IconCase> {};

TEST_P(RealBoxIcon, FollowsTheDialogType) {
    std::optional<QMessageBox::Icon> icon;
    runAndDrive({"x", GetParam().dialogType, MessageButton::Ok}, [&](QMessageBox& box) {
        icon = box.icon();
        QTest::mouseClick(box.button(QMessageBox::Ok), Qt::LeftButton);
    });
    EXPECT_EQ(icon, GetParam().icon);
}

// Type 9 is outside the named types and must fall back to no icon, like Custom.
INSTANTIATE_TEST_SUITE_P(
    Types, RealBoxIcon,
    ::testing::Values(IconCase{MessageDialogType::Warning, QMessageBox::Warning},
                      IconCase{MessageDialogType::Error, QMessageBox::Critical},
                      IconCase{MessageDialogType::Information, QMessageBox::Information},
                      IconCase{MessageDialogType::Confirmation, QMessageBox::Question},
                      IconCase{MessageDialogType::Custom, QMessageBox::NoIcon},
                      IconCase{9, QMessageBox::NoIcon}));

struct ClickCase {
    const char* label;
    int result;
};

void PrintTo(const ClickCase& c, std::ostream* out) {
    *out << c.label;
}

class RealBoxClick : public ::testing::TestWithParam<ClickCase> {};

// Every button of the full set gives its own result.
TEST_P(RealBoxClick, ReturnsTheButtonPressed) {
    int buttonCount = 0;
    // 0x7FF sets the eleven low bits, and eleven buttons are expected. Help is among them but is
    // not clicked, since it does not close the box.
    const int result = runAndDrive({"x", MessageDialogType::Custom, 0x7FF}, [&](QMessageBox& box) {
        buttonCount = static_cast<int>(box.buttons().size());
        clickButton(box, QString::fromLatin1(GetParam().label));
    });
    EXPECT_EQ(buttonCount, 11);
    EXPECT_EQ(result, GetParam().result);
}

INSTANTIATE_TEST_SUITE_P(FullSet, RealBoxClick,
                         ::testing::Values(ClickCase{"OK", MessageResult::Ok},
                                           ClickCase{"Cancel", MessageResult::Cancel},
                                           ClickCase{"Abort", MessageResult::Abort},
                                           ClickCase{"Retry", MessageResult::Retry},
                                           ClickCase{"Ignore", MessageResult::Ignore},
                                           ClickCase{"Yes", MessageResult::Yes},
                                           ClickCase{"No", MessageResult::No},
                                           ClickCase{"All", MessageResult::All},
                                           ClickCase{"No to All", MessageResult::NoToAll},
                                           ClickCase{"Yes to All", MessageResult::YesToAll}));

TEST(RealBox, HelpDoesNotCloseTheBox) {
    bool stillOpenAfterHelp = false;
    const int result =
        runAndDrive({"x", MessageDialogType::Information, MessageButton::Ok | MessageButton::Help},
                    [&](QMessageBox& box) {
                        QTest::mouseClick(box.button(QMessageBox::Help), Qt::LeftButton);
                        // The Help click's events are processed before visibility is read, so a
                        // box that Help closed would already be hidden.
                        QApplication::processEvents();
                        stillOpenAfterHelp = box.isVisible();
                        QTest::mouseClick(box.button(QMessageBox::Ok), Qt::LeftButton);
                    });
    EXPECT_TRUE(stillOpenAfterHelp);
    EXPECT_EQ(result, MessageResult::Ok);
}

// Escape and close must give the same results as the headless cases for the same sets: No for
// Yes/No, Cancel for Ok/Cancel, and Abort for Abort alone.
TEST(RealBox, EscapeAndCloseGiveTheClosedWithoutAnswerResult) {
    EXPECT_EQ(runAndDrive({"x", MessageDialogType::Confirmation, kYesNo},
                          [](QMessageBox& box) { QTest::keyClick(&box, Qt::Key_Escape); }),
              MessageResult::No);
    EXPECT_EQ(
        runAndDrive({"x", MessageDialogType::Warning, MessageButton::Ok | MessageButton::Cancel},
                    [](QMessageBox& box) { box.close(); }),
        MessageResult::Cancel);
    EXPECT_EQ(runAndDrive({"x", MessageDialogType::Error, MessageButton::Abort},
                          [](QMessageBox& box) { box.close(); }),
              MessageResult::Abort);
}

TEST(Application, ExistingApplicationIsUsed) {
    // The test binary already has a QApplication, so ensureApplication must return it rather than
    // make a second one.
    EXPECT_EQ(ensureApplication(), qApp);
}

// A host without a QApplication and without a display: ours comes up offscreen, the host's
// locale stays "C" although the environment names another, and a box does not wait (the
// tests' hook answers it from the queue when there is one).
TEST(Application, CreatedOffscreenWithoutTouchingTheLocale) {
    const test::TempDir dir;
    const std::string queue = dir.file("answers");
    // With the queue set, the probe's box takes 6 from it. Without the queue it prints 7, and the
    // two outputs tell apart which path answered.
    test::writeFile(queue, "6\n");
    for (const bool queued : {false, true}) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // The display variables are removed so the probe has no display, and LC_ALL names C.UTF-8
        // so that a locale left at "C" shows it was not changed.
        environment.remove("DISPLAY");
        environment.remove("WAYLAND_DISPLAY");
        environment.remove("QT_QPA_PLATFORM");
        environment.insert("LC_ALL", "C.UTF-8");
        if (queued)
            environment.insert("CV_TEST_UI_ANSWERS", QString::fromStdString(queue));
        QProcess probe;
        probe.setProcessEnvironment(environment);
        probe.start(QString::fromStdString(test::fixtureFile("application_probe")), {});
        ASSERT_TRUE(probe.waitForFinished(30000));
        EXPECT_EQ(probe.exitCode(), 0) << probe.readAllStandardError().toStdString();
        EXPECT_EQ(probe.readAllStandardOutput().toStdString(),
                  queued ? "C offscreen same 6\n" : "C offscreen same 7\n");
    }
    // The queued answer must have been consumed, leaving the file empty.
    EXPECT_EQ(test::readFile(queue), "");
}

} // namespace
} // namespace cv::platform
