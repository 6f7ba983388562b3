#pragma once

#include "settings_grid_model.h"

#include <QStyledItemDelegate>
#include <QTableView>

namespace cv::manager {

// Gives each value the editor its row asks for: a drop-down for a pick list (typing allowed
// unless the row is read-only; choosing an entry takes effect at once), a masked line for the
// address, port and number rows, a line that does not echo for a password, a plain line else.
// A line editor the operator did not type in writes nothing back, so a stored text that does
// not fit the row's mask stays as it is.
class SettingsGridDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    void setModelData(QWidget* editor, QAbstractItemModel* model,
                      const QModelIndex& index) const override;

private:
    void CommitChosenEntry();
};

// The grid on a page: shows a TCV_ValueListEditor through SettingsGridDelegate, keeps its cursor
// on the editor's current row and reports the operator's cursor moves to it.
class SettingsGridView : public QTableView {
    Q_OBJECT

public:
    explicit SettingsGridView(TCV_ValueListEditor& grid, QWidget* parent = nullptr);

protected:
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;

private:
    void FollowCurrentRow(int row);

    TCV_ValueListEditor& grid_;
    SettingsGridDelegate delegate_;
};

} // namespace cv::manager
