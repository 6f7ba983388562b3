/*
 * Shows a TCV_ValueListEditor in a table and carries the operator's edits back to it. For each
 * value cell, SettingsGridDelegate picks an editor from the row's ItemProp, loads the stored value
 * into it and writes the edit back through setData, using ChosenRole when a drop-down entry was
 * chosen. The cursor is kept in step both ways: the view reports the operator's moves through
 * SetCurrentRow, and it follows the model's currentRowChanged signal.
 */
#include "settings_grid_view.h"

#include <QComboBox>
#include <QHeaderView>
#include <QLineEdit>

namespace cv::manager {

namespace {

// Set on a drop-down once the operator chose an entry from it.
constexpr const char* ChosenProperty = "cvChosen";

// Qt row r of the model is grid row r + FixedRows. A model of another type gives empty properties,
// and so a plain line editor.
ItemProp PropsOf(const QModelIndex& index) {
    const auto* grid = qobject_cast<const TCV_ValueListEditor*>(index.model());
    return grid ? grid->ItemPropsAt(index.row() + TCV_ValueListEditor::FixedRows) : ItemProp{};
}

} // namespace

QWidget* SettingsGridDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&,
                                            const QModelIndex& index) const {
    const ItemProp props = PropsOf(index);
    if (!props.pickList.isEmpty()) {
        auto* box = new QComboBox(parent);
        box->addItems(props.pickList);
        box->setEditable(!props.readOnly);
        box->setInsertPolicy(QComboBox::NoInsert);
        // Choosing an entry changes the value at once, as the pages' protocol switches expect.
        connect(box, &QComboBox::activated, this, &SettingsGridDelegate::CommitChosenEntry);
        return box;
    }
    auto* line = new QLineEdit(parent);
    line->setFrame(false);
    if (props.editMask)
        line->setInputMask(props.editMask->qt);
    if (props.passwordEcho)
        line->setEchoMode(QLineEdit::Password);
    return line;
}

void SettingsGridDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const {
    const QString value = index.data(Qt::EditRole).toString();
    if (auto* box = qobject_cast<QComboBox*>(editor)) {
        // MatchFixedString matches without regard to case, as GetPickIndex does; a value with no
        // matching entry leaves no entry selected (index -1).
        box->setCurrentIndex(box->findText(value, Qt::MatchFixedString));
        if (box->isEditable())
            box->setEditText(value);
    } else if (auto* line = qobject_cast<QLineEdit*>(editor)) {
        line->setText(value);
        // Cleared after filling, so that setModelData can tell whether the operator typed
        // anything.
        line->setModified(false);
    }
}

void SettingsGridDelegate::setModelData(QWidget* editor, QAbstractItemModel* model,
                                        const QModelIndex& index) const {
    if (auto* box = qobject_cast<QComboBox*>(editor)) {
        const bool chosen = box->property(ChosenProperty).toBool();
        // A read-only box that has no entry chosen and no matching entry writes nothing, so a
        // stored value outside the list stays as it is.
        if (chosen || box->isEditable() || box->currentIndex() >= 0)
            model->setData(index, box->currentText(),
                           chosen ? TCV_ValueListEditor::ChosenRole : Qt::EditRole);
    } else if (auto* line = qobject_cast<QLineEdit*>(editor)) {
        if (!line->isModified())
            return;
        // A masked line's text goes through ValueOfMaskedText before it is stored; an unmasked
        // line's text is stored as typed.
        const QString mask = line->inputMask();
        model->setData(index, mask.isEmpty() ? line->text() : ValueOfMaskedText(line->text(), mask),
                       Qt::EditRole);
    }
}

void SettingsGridDelegate::CommitChosenEntry() {
    if (auto* box = qobject_cast<QComboBox*>(sender())) {
        // Set before commitData, because commitData leads to setModelData, and setModelData reads
        // this property to pass ChosenRole.
        box->setProperty(ChosenProperty, true);
        emit commitData(box);
        emit closeEditor(box);
    }
}

SettingsGridView::SettingsGridView(TCV_ValueListEditor& grid, QWidget* parent)
    : QTableView(parent), grid_(grid) {
    setModel(&grid_);
    setItemDelegate(new SettingsGridDelegate(this));
    verticalHeader()->hide();
    // Rows as high as their text needs, so that a page's rows fit its grid.
    const int rowHeight = fontMetrics().height() + 4;
    verticalHeader()->setMinimumSectionSize(rowHeight);
    verticalHeader()->setDefaultSectionSize(rowHeight);
    // Keys are never cut; a value the column cuts shows whole on hover.
    horizontalHeader()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    horizontalHeader()->setStretchLastSection(true);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::SelectedClicked |
                    QAbstractItemView::EditKeyPressed | QAbstractItemView::AnyKeyPressed);
    connect(&grid_, &TCV_ValueListEditor::currentRowChanged, this,
            &SettingsGridView::FollowCurrentRow);
    // Puts the cursor on the model's current row at once, since the signal reports only later
    // changes.
    FollowCurrentRow(grid_.CurrentRow());
}

void SettingsGridView::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
    QTableView::currentChanged(current, previous);
    // While rows are being added or removed, the view's own cursor moves are not reported; the
    // model emits currentRowChanged afterwards, and FollowCurrentRow then moves the cursor.
    if (current.isValid() && !grid_.IsChangingRows())
        grid_.SetCurrentRow(current.row() + TCV_ValueListEditor::FixedRows);
}

void SettingsGridView::FollowCurrentRow(int row) {
    // Aims at the value column. The index is invalid for a row outside the model, such as row 1 of
    // an empty grid, and then the cursor stays where it is.
    const QModelIndex target = grid_.index(row - TCV_ValueListEditor::FixedRows, 1);
    if (target.isValid() && currentIndex() != target)
        selectionModel()->setCurrentIndex(target, QItemSelectionModel::ClearAndSelect |
                                                      QItemSelectionModel::Rows);
}

} // namespace cv::manager
