// The configuration dialog's widgets offscreen: they follow the logic, and clicks and edits
// reach it; information command 100 opens the one dialog and answers the solution list.
#include "configuration_form.h"
#include "manager_home.h"
#include "settings_grid_view.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

#include <gmock/gmock.h>

#include <cstdlib>
#include <string>

namespace cv::test {
namespace {

using manager::SettingsPage;
using manager::TFormConfigureRW;
using ::testing::HasSubstr;

class ConfigurationForm : public ManagerHome {
protected:
    void TearDown() override { ::unsetenv("CV_TEST_CONFIGURATION_SCRIPT"); }

    // The dialog's next openings do these steps instead of an operator.
    void steps(const std::string& lines) {
        writeFile(file("steps.txt"), lines);
        ::setenv("CV_TEST_CONFIGURATION_SCRIPT", file("steps.txt").c_str(), 1);
    }
    static void click(QPushButton* button) { QTest::mouseClick(button, Qt::LeftButton); }
};

TEST_F(ConfigurationForm, TheWidgetsFollowTheLogicAndHandItTheOperatorsInput) {
    installTwoSolutions();
    TFormConfigureRW form(handler());
    auto& logic = form.Logic();
    form.show();
    ASSERT_TRUE(pumpUntil([&] { return form.sg_ActiveSolutions->rowCount() == 2; }));
    EXPECT_EQ(form.windowTitle(), "Configuration Corvane");
    EXPECT_EQ(form.sg_ActiveSolutions->item(0, 1)->text(), "Extern");
    EXPECT_EQ(form.sg_ActiveSolutions->item(0, 0)->text(), " 2 *MT");
    EXPECT_EQ(form.cb_AvailableSolotions->count(), 2);
    EXPECT_EQ(form.bu_Cancel->text(), "Exit");
    EXPECT_FALSE(form.bu_Register->isEnabled());
    EXPECT_TRUE(form.PageControlStatus->isTabVisible(static_cast<int>(SettingsPage::Shared)));
    EXPECT_FALSE(form.PageControlStatus->isTabVisible(manager::ErrorPage));
    EXPECT_EQ(form.PageControlStatus->tabText(static_cast<int>(SettingsPage::Shared)),
              "Velmor Extern Terminal");
    EXPECT_EQ(form.sb[0]->text(), "Extern");

    // Choosing the kind in the list and pressing New.
    form.cb_AvailableSolotions->setCurrentIndex(1);
    emit form.cb_AvailableSolotions->activated(1);
    click(form.bu_New);
    ASSERT_TRUE(logic.IsEditing());
    ASSERT_TRUE(pumpUntil([&] { return form.bu_Cancel->text() == "Cancel"; }));
    EXPECT_TRUE(form.bu_Register->isEnabled());
    EXPECT_FALSE(form.bu_New->isEnabled());

    form.ed_DisplayName->clear();
    QTest::keyClicks(form.ed_DisplayName, "Kassa 3");
    EXPECT_EQ(logic.DisplayNameText(), "Kassa 3");
    auto& grid = *logic.Pages().Editor(SettingsPage::Shared);
    const int row = grid.RowOfKey("Timeout");
    auto* view = form.pageGrids[static_cast<int>(SettingsPage::Shared)];
    view->setCurrentIndex(grid.index(row - 1, 1));
    EXPECT_EQ(grid.CurrentRow(), row);
    grid.setData(grid.index(row - 1, 1), "33", Qt::EditRole);
    click(form.bu_Register);

    EXPECT_EQ(
        platform::ProfileFile(file("CV_Master.config")).readString("KX_3_Kassa 3", "Timeout", ""),
        "33");
    ASSERT_TRUE(pumpUntil([&] { return form.sg_ActiveSolutions->rowCount() == 3; }));
    EXPECT_EQ(form.bu_Cancel->text(), "Exit");

    // A click on a row shows its solution.
    QTest::mouseClick(
        form.sg_ActiveSolutions->viewport(), Qt::LeftButton, {},
        form.sg_ActiveSolutions->visualRect(form.sg_ActiveSolutions->model()->index(1, 1))
            .center());
    EXPECT_EQ(logic.Current()->Index(), 5);
    ASSERT_TRUE(pumpUntil([&] { return form.sb[0]->text() == "SEQR"; }));
    EXPECT_TRUE(form.PageControlStatus->isTabVisible(static_cast<int>(SettingsPage::SEQR)));
    EXPECT_FALSE(form.PageControlStatus->isTabVisible(static_cast<int>(SettingsPage::Shared)));
}

TEST_F(ConfigurationForm, CommandHundredOpensTheDialogAndAnswersTheSolutionList) {
    installTwoSolutions();
    steps("kind Extern\nnew\nname Kassa 7\nrow Timeout=25\nregister\nexit\n");
    bool success = false;
    const std::string reply = handler().RequestInfo(100, success);
    EXPECT_TRUE(success);
    EXPECT_THAT(reply, HasSubstr("3;\"Kassa 7\";\"KX_3_Kassa 7\";\"Extern\";15;"));
    EXPECT_EQ(
        platform::ProfileFile(file("CV_Master.config")).readString("KX_3_Kassa 7", "Timeout", ""),
        "25");

    // The next opening finds the dialog as it was left; its start-up ran once.
    steps("");
    const auto* first = handler().ConfigurationDialog();
    handler().RequestInfo(100, success);
    EXPECT_TRUE(success);
    ASSERT_EQ(handler().ConfigurationDialog(), first);
    EXPECT_EQ(handler().ConfigurationDialog()->Logic().Current()->GetDisplayName(), "Kassa 7");
    const std::string log = managerLog();
    EXPECT_EQ(log.find("Enter SETUP"), log.rfind("Enter SETUP"));
}

TEST_F(ConfigurationForm, ASecondCommandHundredWhileItIsOpenIsRefused) {
    installTwoSolutions();
    std::string nestedReply;
    bool nestedSuccess = true;
    QTimer::singleShot(0, [&] {
        ASSERT_TRUE(pumpUntil([this] {
            return handler().ConfigurationDialog() && handler().ConfigurationDialog()->isVisible();
        }));
        nestedReply = handler().RequestInfo(100, nestedSuccess);
        handler().ConfigurationDialog()->reject();
    });
    bool success = false;
    handler().RequestInfo(100, success);
    EXPECT_TRUE(success);
    EXPECT_FALSE(nestedSuccess);
    EXPECT_EQ(nestedReply, "Command not executed 100 - the configuration dialog is already open");
}

} // namespace
} // namespace cv::test
