#pragma once

#include "payment_solution.h"

#include <QDialog>

#include <string>
#include <vector>

class QListWidget;
class QPushButton;

namespace cv::manager {

// What the selection dialog shows and picks, apart from its widgets: the solutions in list
// order with the master preselected. The items refer to the dispatcher's solutions without
// owning them.
class SolutionSelection {
public:
    // The solutions in the dispatcher's order; the master is preselected.
    void FillList(const std::vector<TPaymentSolution*>& solutions, int masterIndex);
    // The first item whose solution has the Index, else the first item.
    void SelectIndex(int index);
    void SelectRow(int row);

    const std::vector<TPaymentSolution*>& Items() const { return items_; }
    int SelectedRow() const { return selectedRow_; }
    // The selected item's solution; the first item's when none is selected; none when empty.
    TPaymentSolution* GetSelectedSolution() const;
    // Its Index; 0 when there is none.
    int GetSelectedIndex() const;

private:
    std::vector<TPaymentSolution*> items_;
    int selectedRow_ = -1;
};

// The modal "Select Active Payment Solution" dialog: a list of display names, Select (the
// default button, also a double-click) and Cancel; closing the window means Cancel.
class TFormSelectActivePaymentSolution : public QDialog {
    Q_OBJECT
public:
    TFormSelectActivePaymentSolution();

    void FillList(const std::vector<TPaymentSolution*>& solutions, int masterIndex);
    const SolutionSelection& Selection() const { return selection_; }

    QListWidget* lb_Solution = nullptr;
    QPushButton* bu_OK = nullptr;
    QPushButton* bu_CNL = nullptr;

private:
    void showSelection();

    SolutionSelection selection_;
};

} // namespace cv::manager
