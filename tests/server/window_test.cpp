// The server window shows the core's state and passes the operator's input on.
#include "server_core.h"
#include "server_window.h"
#include "test_support.h"

#include "cv/platform/message_box.h"
#include "cv/platform/profile_file.h"

#include <QAction>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>

#include <gtest/gtest.h>

namespace cv::test {
namespace {

using server::TF_CVServer;

class WindowTest : public ::testing::Test {
protected:
    WindowTest() {
        platform::ProfileFile(home.file("CV_Master.config"))
            .writeString("Master", "ServiceCode1", "ASDFGH");
        core = std::make_unique<server::ServerCore>(server::ServerStartup{home.file("CVS_3"), {}});
        core->onQuit = [this] { quit = true; };
        window = std::make_unique<TF_CVServer>(*core);
        window->show();
    }

    QLineEdit* codeField() const { return window->findChild<QLineEdit*>("ed_ServiceCode"); }
    QPushButton* button(const char* name) const { return window->findChild<QPushButton*>(name); }

    TempDir home;
    bool quit = false;
    std::unique_ptr<server::ServerCore> core;
    std::unique_ptr<TF_CVServer> window;
};

TEST_F(WindowTest, TheTitleIsTheProgramsBaseName) {
    EXPECT_EQ(window->windowTitle(), "CVS_3");
}

TEST_F(WindowTest, AServiceCodeTypedInLowerCaseOpensTheServicePages) {
    QTabWidget* pages = window->Pages();
    EXPECT_TRUE(pages->isTabVisible(TF_CVServer::TabECR));
    EXPECT_FALSE(pages->isTabVisible(TF_CVServer::TabAdmin));

    QTest::keyClicks(codeField(), "asdfgh");
    EXPECT_EQ(codeField()->text(), "ASDFGH");
    // Enter is swallowed and moves on to the button.
    QTest::keyClick(codeField(), Qt::Key_Return);
    EXPECT_FALSE(core->Screen().serviceMode);
    QTest::mouseClick(button("bt_ServiceMode"), Qt::LeftButton);

    EXPECT_TRUE(core->Screen().serviceMode);
    EXPECT_TRUE(codeField()->text().isEmpty());
    EXPECT_FALSE(pages->isTabVisible(TF_CVServer::TabECR));
    for (int page : {TF_CVServer::TabAdmin, TF_CVServer::TabReciept, TF_CVServer::TabSettings,
                     TF_CVServer::TabLog})
        EXPECT_TRUE(pages->isTabVisible(page)) << page;
    EXPECT_EQ(pages->currentIndex(), TF_CVServer::TabAdmin);
}

TEST_F(WindowTest, HideShowFollowsTheWindow) {
    QPushButton* hideShow = button("bt_HideShow");
    ASSERT_NE(hideShow, nullptr);
    QTest::mouseClick(hideShow, Qt::LeftButton);
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(hideShow->text(), "Show");
}

TEST_F(WindowTest, TheLogPageStartsAfreshWithEachRequest) {
    QPlainTextEdit* log = window->findChild<QPlainTextEdit*>("mo_Log");
    ASSERT_NE(log, nullptr);
    core->ActionSaveSettings(true, "93", "90");
    EXPECT_EQ(log->toPlainText().toStdString(), "--- SAVE SETTINGS ");

    // A request of as many lines as the page showed before still replaces them.
    const std::string id = "1234567890";
    writeFile(home.file("TRANSDATA/" + id + "_In.dat"), "[DATA]\r\nReceiptReference=R-1\r\n");
    EXPECT_EQ(core->WMCopyData({0, 1, "reciept=" + id}), 1);
    EXPECT_EQ(log->toPlainText().toStdString(), "START SEND RECIEPT");
}

TEST_F(WindowTest, AMemoKeepsTheNewestLinesAsTheCoreDoes) {
    QPlainTextEdit* admin = window->findChild<QPlainTextEdit*>("mo_Admin");
    ASSERT_NE(admin, nullptr);
    const std::size_t messages = server::ScreenLines::Capacity + 200;
    for (std::size_t i = 0; i < messages; ++i)
        core->WMCopyData({0, 999, "CHECK " + std::to_string(i)});
    EXPECT_EQ(admin->blockCount(), static_cast<int>(server::ScreenLines::Capacity));
    EXPECT_EQ(admin->document()->lastBlock().text().toStdString(),
              "STATUS REQUEST: CVS_3 (999) msg \"CHECK " + std::to_string(messages - 1) + "\"");
    EXPECT_EQ(admin->document()->firstBlock().text().toStdString(),
              "STATUS REQUEST: CVS_3 (999) msg \"CHECK 200\"");
}

TEST_F(WindowTest, TheTrayEntryTakesTheCodeTrimmedAndEmptiesTheField) {
    QAction* entry = nullptr;
    for (QAction* action : window->findChild<QMenu*>()->actions())
        if (action->text() == "Service Mode")
            entry = action;
    ASSERT_NE(entry, nullptr);
    codeField()->setText("  ASDFGH ");
    entry->trigger();
    EXPECT_TRUE(core->Screen().serviceMode);
    EXPECT_TRUE(codeField()->text().isEmpty());
}

TEST_F(WindowTest, AnActionThatFailsIsReportedAndTheWindowGoesOn) {
    QTest::keyClicks(codeField(), "asdfgh");
    QTest::mouseClick(button("bt_ServiceMode"), Qt::LeftButton);
    ASSERT_EQ(core->WMCopyData({0, 1, "alive=1234567890"}), 1);
    // Close while reserved asks first; the question fails with no standard exception.
    platform::setMessageBoxAnswerer([](const platform::MessageBoxRequest&) -> int { throw 42; });
    QTest::mouseClick(button("bt_CloseCV"), Qt::LeftButton);
    platform::setMessageBoxAnswerer({});
    EXPECT_FALSE(quit);
    EXPECT_EQ(core->Transaction().Id(), "1234567890");
    QPlainTextEdit* admin = window->findChild<QPlainTextEdit*>("mo_Admin");
    EXPECT_EQ(admin->document()->lastBlock().text().toStdString(),
              "**** Close failed: unknown exception");
}

TEST_F(WindowTest, ClosingTheWindowLeavesTheDecisionToTheCloseRules) {
    // In service mode with the window shown the rules let the program end, whether or not a
    // point-of-sale program runs (another test may run one).
    QTest::keyClicks(codeField(), "asdfgh");
    QTest::mouseClick(button("bt_ServiceMode"), Qt::LeftButton);
    EXPECT_FALSE(window->close());
    EXPECT_TRUE(quit);
}

} // namespace
} // namespace cv::test
