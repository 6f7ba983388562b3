// The configuration dialog's widgets offscreen: they follow the logic, and clicks and edits
// reach it; information command 100 opens the one dialog and answers the solution list.
#include "configuration_form.h"
#include "manager_home.h"
#include "selection_dialog.h"
#include "settings_grid_view.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

#include <gmock/gmock.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace cv::test {
namespace {

using manager::SettingsPage;
using manager::TFormConfigureRW;
using ::testing::HasSubstr;

class ConfigurationForm : public ManagerHome {
protected:
    // Unsetting the variable here keeps a later test's dialog openings from reading this test's
    // step file.
    void TearDown() override { ::unsetenv("CV_TEST_CONFIGURATION_SCRIPT"); }

    // The dialog's next openings do these steps instead of an operator.
    void steps(const std::string& lines) {
        // The file is written before the variable names it, and the overwrite flag 1 replaces any
        // path set earlier in the same test.
        writeFile(file("steps.txt"), lines);
        ::setenv("CV_TEST_CONFIGURATION_SCRIPT", file("steps.txt").c_str(), 1);
    }
    // QTest::mouseClick presses and releases at the button's centre, so the clicked signal runs as
    // it would for a real click.
    static void click(QPushButton* button) { QTest::mouseClick(button, Qt::LeftButton); }
};

// The table and the page tabs are filled after show() through queued events, so each check on them
// first pumps until the expected state appears.
TEST_F(ConfigurationForm, TheWidgetsFollowTheLogicAndHandItTheOperatorsInput) {
    installTwoSolutions();
    TFormConfigureRW form(handler());
    auto& logic = form.Logic();
    form.show();
    // Two rows are expected because two solutions were installed just above.
    ASSERT_TRUE(pumpUntil([&] { return form.sg_ActiveSolutions->rowCount() == 2; }));
    EXPECT_EQ(form.windowTitle(), "Configuration Corvane");
    EXPECT_EQ(form.sg_ActiveSolutions->item(0, 1)->text(), "Extern");
    EXPECT_EQ(form.sg_ActiveSolutions->item(0, 0)->text(), " 2 *MT");
    EXPECT_EQ(form.cb_AvailableSolotions->count(), 2);
    EXPECT_EQ(form.bu_Cancel->text(), "Exit");
    // Register stays disabled until New or a row's edit puts the logic into editing.
    EXPECT_FALSE(form.bu_Register->isEnabled());
    // The first row's solution shows the Shared page and keeps the error page hidden.
    EXPECT_TRUE(form.PageControlStatus->isTabVisible(static_cast<int>(SettingsPage::Shared)));
    EXPECT_FALSE(form.PageControlStatus->isTabVisible(manager::ErrorPage));
    EXPECT_EQ(form.PageControlStatus->tabText(static_cast<int>(SettingsPage::Shared)),
              "Velmor Extern Terminal");
    EXPECT_EQ(form.sb[0]->text(), "Extern");

    // Choosing the kind in the list and pressing New.
    form.cb_AvailableSolotions->setCurrentIndex(1);
    // QComboBox emits activated only for user choices and not for setCurrentIndex, so the test
    // emits it itself to act as the operator.
    emit form.cb_AvailableSolotions->activated(1);
    click(form.bu_New);
    // IsEditing turns true at once after the click, but the button captions follow through events,
    // so Cancel is waited for.
    ASSERT_TRUE(logic.IsEditing());
    ASSERT_TRUE(pumpUntil([&] { return form.bu_Cancel->text() == "Cancel"; }));
    EXPECT_TRUE(form.bu_Register->isEnabled());
    EXPECT_FALSE(form.bu_New->isEnabled());

    form.ed_DisplayName->clear();
    // keyClicks sends one key event per character, and the logic holds the typed text straight
    // away, without any pumping.
    QTest::keyClicks(form.ed_DisplayName, "Kassa 3");
    EXPECT_EQ(logic.DisplayNameText(), "Kassa 3");
    auto& grid = *logic.Pages().Editor(SettingsPage::Shared);
    // RowOfKey counts one higher than the model's row: with model row r = row - 1 set current in
    // the view, CurrentRow() reports row; for example, logic row 4 is model row 3.
    const int row = grid.RowOfKey("Timeout");
    auto* view = form.pageGrids[static_cast<int>(SettingsPage::Shared)];
    view->setCurrentIndex(grid.index(row - 1, 1));
    EXPECT_EQ(grid.CurrentRow(), row);
    // Writing with EditRole on the model is what a committed cell edit does.
    grid.setData(grid.index(row - 1, 1), "33", Qt::EditRole);
    click(form.bu_Register);

    // Register writes the new solution under the section KX_3_Kassa 3, so the edited Timeout value
    // is read back from the file itself.
    EXPECT_EQ(
        platform::ProfileFile(file("CV_Master.config")).readString("KX_3_Kassa 3", "Timeout", ""),
        "33");
    // After registering, the list grows to three rows and the editing state ends, which turns
    // Cancel back into Exit.
    ASSERT_TRUE(pumpUntil([&] { return form.sg_ActiveSolutions->rowCount() == 3; }));
    EXPECT_EQ(form.bu_Cancel->text(), "Exit");

    // A click on a row shows its solution.
    QTest::mouseClick(
        form.sg_ActiveSolutions->viewport(), Qt::LeftButton, {},
        form.sg_ActiveSolutions->visualRect(form.sg_ActiveSolutions->model()->index(1, 1))
            .center());
    // Current() changes at the click, and the page and the sb[0] text follow after events.
    EXPECT_EQ(logic.Current()->Index(), 5);
    ASSERT_TRUE(pumpUntil([&] { return form.sb[0]->text() == "SEQR"; }));
    EXPECT_TRUE(form.PageControlStatus->isTabVisible(static_cast<int>(SettingsPage::SEQR)));
    EXPECT_FALSE(form.PageControlStatus->isTabVisible(static_cast<int>(SettingsPage::Shared)));
}

TEST_F(ConfigurationForm, EnterPressesNoButtonAndTheMasterChangesOnlyByItsOwn) {
    installTwoSolutions();
    TFormConfigureRW form(handler());
    int masterAsked = 0;
    // The hook counts its calls and returns nullptr, so no master is ever chosen and the count
    // shows how often the master button reached the logic.
    form.Logic().SelectMaster = [&masterAsked]() -> const manager::SolutionSelection* {
        ++masterAsked;
        return nullptr;
    };
    form.show();
    ASSERT_TRUE(pumpUntil([&] { return form.sg_ActiveSolutions->rowCount() == 2; }));
    // In a QDialog, Enter presses the default button, or a focused autoDefault button, so every
    // push button must have neither.
    for (const QPushButton* button : form.findChildren<QPushButton*>()) {
        EXPECT_FALSE(button->isDefault()) << button->objectName().toStdString();
        EXPECT_FALSE(button->autoDefault()) << button->objectName().toStdString();
    }
    QWidget* pageGrid = form.pageGrids[static_cast<int>(SettingsPage::Shared)];
    // Both Return and the keypad Enter go to the edit, the solution table and the page grid, and
    // none of these keys may trigger a button or close the form.
    for (QWidget* target : {static_cast<QWidget*>(form.ed_DisplayName),
                            static_cast<QWidget*>(form.sg_ActiveSolutions), pageGrid}) {
        for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter})
            QTest::keyClick(target, key);
    }
    // Return on the master button itself also must not call SelectMaster.
    QTest::keyClick(form.bu_SelectMasterTerminal, Qt::Key_Return);
    EXPECT_EQ(masterAsked, 0);
    EXPECT_TRUE(form.isVisible());
    // Its own button still answers the mouse and Space.
    click(form.bu_SelectMasterTerminal);
    QTest::keyClick(form.bu_SelectMasterTerminal, Qt::Key_Space);
    // One mouse click and one Space press each reach SelectMaster once, giving 2.
    EXPECT_EQ(masterAsked, 2);
}

// A grid column is wide enough for what the cell shows, as the view measures it.
void ExpectColumnFits(QTableView* view, int column, const char* what) {
    // QTableView declares sizeHintForColumn as protected, so the call goes through the public base
    // declaration; virtual dispatch still reaches the table's override.
    const QAbstractItemView* items = view;
    EXPECT_GE(view->columnWidth(column), items->sizeHintForColumn(column)) << what;
}

TEST_F(ConfigurationForm, TheMarksAndKeysAreShownWholeAndLongTextsOnHover) {
    // The two solutions have Index 3 and Index 12. The master is 12, multi-payment is on, [MP_1]
    // names 3 and [MP_2] names 12, so the two index cells differ only in those marks.
    config("[Master]\nPaymentSolutionIndex=12\nISMULTIPAYMENT=1\n"
           "[MP_1]\nPaymentSolutionIndex=3\n[MP_2]\nPaymentSolutionIndex=12\n"
           "[KX_3_Rooms]\nName=Rooms\nIndex=3\nPaymentSolutionIndex=10\n"
           "[KX_12_Front desk terminal beside the lobby entrance]\n"
           "Name=Front desk terminal beside the lobby entrance\nIndex=12\n"
           "PaymentSolutionIndex=2\n");
    TFormConfigureRW form(handler());
    form.show();
    ASSERT_TRUE(pumpUntil([&] { return form.sg_ActiveSolutions->rowCount() == 2; }));
    QTableWidget* grid = form.sg_ActiveSolutions;
    EXPECT_EQ(grid->item(0, 0)->text(), " 3 MP1");
    EXPECT_EQ(grid->item(1, 0)->text(), "12*MP2");
    ExpectColumnFits(grid, 0, "Index");
    // The long name is cut off in its cell, so the whole text is expected in the tooltip.
    EXPECT_EQ(grid->item(1, 1)->toolTip(), "Front desk terminal beside the lobby entrance");

    // Paypoint's and room debit's longest keys.
    for (int row : {2, 1}) {
        // SelectRow counts rows from 1, so row 2 is the Index 12 solution and row 1 is Rooms.
        form.Logic().SelectRow(row);
        // ActivePage gives the page number that also indexes pageGrids. The page switches through
        // events, so the view's visibility is waited for before it is measured.
        const int page = form.Logic().ActivePage();
        auto* view = form.pageGrids[page];
        ASSERT_TRUE(pumpUntil([&] { return view->isVisible(); }));
        ExpectColumnFits(view, 0, "keys");
        // The value cell's tooltip must repeat its display text in full.
        EXPECT_EQ(view->model()->index(0, 1).data(Qt::ToolTipRole),
                  view->model()->index(0, 1).data(Qt::DisplayRole));
    }
}

// The pages with the most rows: Bambora over COM (twelve) and room debit in Happy Booking mode
// (eleven).
TEST_F(ConfigurationForm, EveryRowOfAPageIsInSightWithoutScrolling) {
    config("[Master]\nPaymentSolutionIndex=1\n"
           "[KX_1_Bambora]\nName=Bambora\nIndex=1\nPaymentSolutionIndex=5\nComPort=COM2\n"
           "[KX_2_Rooms]\nName=Rooms\nIndex=2\nPaymentSolutionIndex=10\nProtocol=2\n");
    TFormConfigureRW form(handler());
    form.show();
    for (int row = 1; row <= 2; ++row) {
        form.Logic().SelectRow(row);
        auto* view = form.pageGrids[form.Logic().ActivePage()];
        ASSERT_TRUE(pumpUntil([&] { return view->isVisible(); }));
        const int last = view->model()->rowCount() - 1;
        SCOPED_TRACE(form.Logic().Current()->GetDisplayName());
        // At least eleven rows are required so that the test measures a page that is really long.
        EXPECT_GE(last, 10);
        // The bottom of the last row must lie inside the viewport, and the first row must start at
        // 0, so the page is neither clipped nor scrolled.
        EXPECT_LE(view->rowViewportPosition(last) + view->rowHeight(last),
                  view->viewport()->height());
        EXPECT_EQ(view->rowViewportPosition(0), 0);
        // Nothing of the dialog lies over the grid.
        const QRect grid(view->mapTo(&form, QPoint(0, 0)), view->size());
        for (const QWidget* over : {form.po_Common, form.bu_Register->parentWidget()})
            EXPECT_FALSE(grid.intersects(over->geometry())) << over->objectName().toStdString();
    }
}

TEST_F(ConfigurationForm, TabFollowsTheLayout) {
    installTwoSolutions();
    TFormConfigureRW form(handler());
    form.show();
    ASSERT_TRUE(pumpUntil([&] { return form.po_Common->isVisible(); }));
    std::vector<QWidget*> chain;
    // The walk starts at the solution table and follows nextInFocusChain until the chain comes
    // back to the table. The 50-widget limit ends the loop even if the chain never returns there.
    QWidget* widget = form.sg_ActiveSolutions;
    do {
        // As Tab goes: a widget that hands its focus to another is passed over.
        if (widget->isVisible() && widget->isEnabled() && (widget->focusPolicy() & Qt::TabFocus) &&
            !widget->focusProxy())
            chain.push_back(widget);
        widget = widget->nextInFocusChain();
    } while (widget != form.sg_ActiveSolutions && chain.size() < 50);
    const std::vector<QWidget*> expected{form.sg_ActiveSolutions,
                                         form.bu_SelectMasterTerminal,
                                         form.cb_AvailableSolotions,
                                         form.bu_New,
                                         form.bu_Cancel,
                                         form.PageControlStatus->tabBar(),
                                         form.ed_DisplayName,
                                         form.bu_CheckConnection,
                                         form.pageGrids[static_cast<int>(SettingsPage::Shared)],
                                         form.bu_Delete};
    // Each widget is compared by its class name and object name, so a mismatch prints two readable
    // lists.
    const auto names = [](const std::vector<QWidget*>& widgets) {
        std::vector<std::string> list;
        for (const QWidget* widget : widgets)
            list.push_back(std::string(widget->metaObject()->className()) + " " +
                           widget->objectName().toStdString());
        return list;
    };
    EXPECT_EQ(names(chain), names(expected));
}

TEST_F(ConfigurationForm, CommandHundredOpensTheDialogAndAnswersTheSolutionList) {
    installTwoSolutions();
    // The steps choose Extern, press New, type the name, set Timeout to 25, register and exit, so
    // RequestInfo returns without an operator.
    steps("kind Extern\nnew\nname Kassa 7\nrow Timeout=25\nregister\nexit\n");
    bool success = false;
    const std::string reply = handler().RequestInfo(100, success);
    EXPECT_TRUE(success);
    // The reply holds the new solution's list line: Index 3, the name, the section, the kind's
    // name and kind 15.
    EXPECT_THAT(reply, HasSubstr("3;\"Kassa 7\";\"KX_3_Kassa 7\";\"Extern\";15;"));
    EXPECT_EQ(
        platform::ProfileFile(file("CV_Master.config")).readString("KX_3_Kassa 7", "Timeout", ""),
        "25");

    // The next opening finds the dialog as it was left; its start-up ran once.
    steps("");
    // The pointer is kept so the second opening can be checked to reuse the same dialog object.
    const auto* first = handler().ConfigurationDialog();
    handler().RequestInfo(100, success);
    EXPECT_TRUE(success);
    ASSERT_EQ(handler().ConfigurationDialog(), first);
    EXPECT_EQ(handler().ConfigurationDialog()->Logic().Current()->GetDisplayName(), "Kassa 7");
    const std::string log = managerLog();
    // The first and last positions of "Enter SETUP" are equal only when the text occurs once or
    // not at all.
    EXPECT_EQ(log.find("Enter SETUP"), log.rfind("Enter SETUP"));
}

// Nobody could answer the dialog on the offscreen platform: the command ends at once instead of
// waiting for ever. Should the dialog open all the same, a watchdog closes it so that the test
// ends with its verdict.
TEST_F(ConfigurationForm, WithoutADisplayCommandHundredEndsAtOnceSayingSo) {
    installTwoSolutions();
    QTimer watchdog;
    // The watchdog fires once after ten seconds and rejects the dialog only if one exists.
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [this] {
        if (handler().ConfigurationDialog())
            handler().ConfigurationDialog()->reject();
    });
    watchdog.start(10000);
    // success starts as true, so the expected false must come from the call itself.
    bool success = true;
    const std::string reply = handler().RequestInfo(100, success);
    EXPECT_FALSE(success);
    EXPECT_EQ(reply, "Command not executed 100 - the configuration dialog needs a display");
    // No dialog object was created at all.
    EXPECT_EQ(handler().ConfigurationDialog(), nullptr);
    EXPECT_THAT(managerLog(), HasSubstr("WARNING   |"));
    EXPECT_THAT(managerLog(), HasSubstr("the configuration dialog needs a display"));
}

TEST_F(ConfigurationForm, ASecondCommandHundredWhileItIsOpenIsRefused) {
    installTwoSolutions();
    // An operator who is there but does nothing the test waits for: Cancel is only pressed
    // while a solution is edited.
    steps("cancel\n");
    std::string nestedReply;
    bool nestedSuccess = true;
    // The zero-delay timer runs only once the outer RequestInfo is processing events. It waits for
    // the outer dialog to be visible, makes the nested call, then rejects the dialog so the outer
    // call can return.
    QTimer::singleShot(0, [&] {
        ASSERT_TRUE(pumpUntil([this] {
            return handler().ConfigurationDialog() && handler().ConfigurationDialog()->isVisible();
        }));
        nestedReply = handler().RequestInfo(100, nestedSuccess);
        handler().ConfigurationDialog()->reject();
    });
    // Both flags start opposite to their expected values, so each must be written by its own call.
    bool success = false;
    handler().RequestInfo(100, success);
    EXPECT_TRUE(success);
    EXPECT_FALSE(nestedSuccess);
    EXPECT_EQ(nestedReply, "Command not executed 100 - the configuration dialog is already open");
}

} // namespace
} // namespace cv::test
