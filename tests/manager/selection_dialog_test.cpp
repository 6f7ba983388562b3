// The selection dialog's logic, and its widgets following it offscreen.
#include "selection_dialog.h"

#include "test_support.h"

#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace cv::test {
namespace {

using manager::SolutionSelection;
using manager::TPaymentSolution;

// Fixture whose solutions are created against a config file in a temporary home; owned_ keeps them
// alive for the whole test, while list_ holds the raw pointers that FillList receives.
class Selection : public ::testing::Test {
protected:
    // Makes a kind-15 solution with the given index and display name, stores it in both vectors
    // and returns the list_ pointer, so tests can compare the dialog's answer by identity.
    TPaymentSolution* add(int index, const std::string& name) {
        owned_.push_back(manager::CreateSolutionOfKind(15, home_.file("CV_Master.config")));
        owned_.back()->SetIndex(index);
        owned_.back()->SetDisplayName(name);
        list_.push_back(owned_.back().get());
        return list_.back();
    }

    TempDir home_;
    std::vector<std::unique_ptr<TPaymentSolution>> owned_;
    std::vector<TPaymentSolution*> list_;
};

TEST_F(Selection, PreselectionAndPicks) {
    SolutionSelection empty;
    empty.FillList({}, 1);
    EXPECT_EQ(empty.GetSelectedSolution(), nullptr);
    EXPECT_EQ(empty.GetSelectedIndex(), 0);

    TPaymentSolution* first = add(1, "Kassa");
    TPaymentSolution* second = add(4, "Kassa");
    SolutionSelection selection;
    // The preselection matches a solution's index, not its row: index 4 belongs to the second
    // solution, in row 1.
    selection.FillList(list_, 4);
    EXPECT_EQ(selection.GetSelectedSolution(), second);
    // A master that no solution has: the first item.
    selection.FillList(list_, 9);
    EXPECT_EQ(selection.GetSelectedSolution(), first);
    // Items with the same name each answer their own solution.
    selection.SelectRow(1);
    EXPECT_EQ(selection.GetSelectedIndex(), 4);
    // A row of -1 falls back to the first solution, as an unmatched master does.
    selection.SelectRow(-1);
    EXPECT_EQ(selection.GetSelectedSolution(), first);
}

TEST_F(Selection, TheDialogShowsTheListAndADoubleClickSelects) {
    add(1, "Kassa");
    add(4, "Presentkort");
    manager::TFormSelectActivePaymentSolution dialog;
    EXPECT_EQ(dialog.windowTitle(), "Select Active Payment Solution");
    dialog.FillList(list_, 1);
    ASSERT_EQ(dialog.lb_Solution->count(), 2);
    EXPECT_EQ(dialog.lb_Solution->item(1)->text(), "Presentkort");
    EXPECT_EQ(dialog.lb_Solution->currentRow(), 0);

    // exec() blocks until the dialog closes, so the clicks are queued on a zero-delay timer that
    // fires inside its event loop.
    QTimer::singleShot(0, [&] {
        QListWidgetItem* item = dialog.lb_Solution->item(1);
        const QRect place = dialog.lb_Solution->visualItemRect(item);
        // The single click makes row 1 current; the double click at the same point then accepts
        // the dialog.
        QTest::mouseClick(dialog.lb_Solution->viewport(), Qt::LeftButton, {}, place.center());
        QTest::mouseDClick(dialog.lb_Solution->viewport(), Qt::LeftButton, {}, place.center());
    });
    EXPECT_EQ(dialog.exec(), QDialog::Accepted);
    EXPECT_EQ(dialog.Selection().GetSelectedIndex(), 4);

    // Cancel leaves the dialog with the Cancel result; a new fill shows the list as it is then.
    QTimer::singleShot(0, [&] { QTest::mouseClick(dialog.bu_CNL, Qt::LeftButton); });
    EXPECT_EQ(dialog.exec(), QDialog::Rejected);
    // The solution leaves list_ only, and owned_ still keeps it alive; master 4 now matches
    // nothing and a single row is shown.
    list_.pop_back();
    dialog.FillList(list_, 4);
    EXPECT_EQ(dialog.lb_Solution->count(), 1);
}

} // namespace
} // namespace cv::test
