// The server window shows the core's state and passes the operator's input on.
#include "server_core.h"
#include "server_window.h"
#include "test_support.h"

#include "cv/platform/profile_file.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>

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

TEST_F(WindowTest, ClosingTheWindowLeavesTheDecisionToTheCloseRules) {
    EXPECT_FALSE(window->close());
    // No point-of-sale program runs here, so the rules let the program end.
    EXPECT_TRUE(quit);
}

} // namespace
} // namespace cv::test
