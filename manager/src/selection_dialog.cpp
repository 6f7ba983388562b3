/*
 * Keeps the pick apart from the widgets: SolutionSelection holds the solutions and a selected row
 * that is either -1 or a valid row, and the dialog copies both into the list after FillList. The
 * list's row changes and double-clicks flow back into SelectRow, so Selection() holds the pick
 * once the modal dialog returns.
 */
#include "selection_dialog.h"

#include "cv/platform/codec.h"

#include <QListWidget>
#include <QPushButton>

namespace cv::manager {

void SolutionSelection::FillList(const std::vector<TPaymentSolution*>& solutions, int masterIndex) {
    items_ = solutions;
    SelectIndex(masterIndex);
}

// Example: items with Index 3, 7 and 5 and index 5 give row 2; index 9 gives row 0; no items leave
// -1.
void SolutionSelection::SelectIndex(int index) {
    selectedRow_ = -1;
    for (std::size_t row = 0; row < items_.size(); ++row) {
        if (items_[row]->Index() == index) {
            selectedRow_ = static_cast<int>(row);
            return;
        }
    }
    if (!items_.empty())
        selectedRow_ = 0;
}

void SolutionSelection::SelectRow(int row) {
    // Any row outside the items, such as the -1 the list reports when it is cleared, becomes -1.
    selectedRow_ = row >= 0 && row < static_cast<int>(items_.size()) ? row : -1;
}

TPaymentSolution* SolutionSelection::GetSelectedSolution() const {
    if (items_.empty())
        return nullptr;
    return items_[selectedRow_ >= 0 ? static_cast<std::size_t>(selectedRow_) : 0];
}

int SolutionSelection::GetSelectedIndex() const {
    const TPaymentSolution* solution = GetSelectedSolution();
    return solution ? solution->Index() : 0;
}

TFormSelectActivePaymentSolution::TFormSelectActivePaymentSolution() {
    setWindowTitle("Select Active Payment Solution");
    setWindowFlags(windowFlags() | Qt::WindowStaysOnTopHint);
    setFixedSize(347, 305);
    lb_Solution = new QListWidget(this);
    lb_Solution->setObjectName("lb_Solution");
    lb_Solution->setGeometry(12, 12, 217, 281);
    bu_OK = new QPushButton("Select", this);
    bu_OK->setObjectName("bu_OK");
    bu_OK->setGeometry(241, 12, 94, 32);
    bu_OK->setDefault(true);
    bu_CNL = new QPushButton("Cancel", this);
    bu_CNL->setObjectName("bu_CNL");
    bu_CNL->setGeometry(241, 52, 94, 32);
    connect(bu_OK, &QPushButton::clicked, this, &QDialog::accept);
    connect(bu_CNL, &QPushButton::clicked, this, &QDialog::reject);
    connect(lb_Solution, &QListWidget::currentRowChanged, this,
            [this](int row) { selection_.SelectRow(row); });
    // The clicked row is taken before accept, so the result names it even when the current row did
    // not change first.
    connect(lb_Solution, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem* item) {
        selection_.SelectRow(lb_Solution->row(item));
        accept();
    });
}

void TFormSelectActivePaymentSolution::FillList(const std::vector<TPaymentSolution*>& solutions,
                                                int masterIndex) {
    selection_.FillList(solutions, masterIndex);
    showSelection();
}

void TFormSelectActivePaymentSolution::showSelection() {
    // Without the blocker, clear() would report row -1 and drop the selection before it is shown.
    const QSignalBlocker quiet(lb_Solution);
    lb_Solution->clear();
    for (TPaymentSolution* solution : selection_.Items())
        lb_Solution->addItem(platform::fromCp1252(solution->GetDisplayName()));
    lb_Solution->setCurrentRow(selection_.SelectedRow());
}

} // namespace cv::manager
