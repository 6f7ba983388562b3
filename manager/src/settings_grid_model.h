#pragma once

#include "settings_grid_mask.h"

#include <QAbstractTableModel>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace cv::manager {

// What a row offers besides its key and value.
struct ItemProp {
    // Offered in a drop-down.
    QStringList pickList;
    // The value can only be chosen from the pick list, not typed; without a pick list the row
    // cannot be edited at all.
    bool readOnly = false;
    std::optional<EditMask> editMask;
    // A password: never shown in the clear, typed in an editor that does not echo it.
    bool passwordEcho = false;
};

// The settings grid of the configuration dialog: one row per setting, the key on the left, its
// value on the right, below one title row. It holds everything the grid shows and every rule of
// its rows; SettingsGridView shows it and passes the operator's edits back through setData.
//
// Rows are numbered as the grid shows them: row 0 is the title row, the settings start at row 1
// (Qt row r of this model is grid row r + 1). Keys are compared without regard to case. The
// operator cannot edit keys, nor add or delete rows.
class TCV_ValueListEditor : public QAbstractTableModel {
    Q_OBJECT

public:
    static constexpr int FixedRows = 1;
    // setData with this role: the operator chose the value from the row's pick list. Choosing
    // counts as a change even when the entry is the one shown, as the pages' protocol switches
    // expect.
    static constexpr int ChosenRole = Qt::UserRole + 1;

    explicit TCV_ValueListEditor(QObject* parent = nullptr);
    ~TCV_ValueListEditor() override;

    // New rows land directly below the current row instead of after the last one.
    bool UseInsertAfterCurrent() const { return useInsertAfterCurrent_; }
    void SetUseInsertAfterCurrent(bool on) { useInsertAfterCurrent_ = on; }

    // Called after every change of a key or value (an edit, a row added or removed), once per
    // change. The pages detach it (an empty function) while they fill rows themselves.
    void SetOnStringsChange(std::function<void()> handler);

    int LineCount() const { return static_cast<int>(lines_.size()); }
    // The grid row of the key, 0 when it has none.
    int RowOfKey(const QString& key) const;
    // The key of a grid row; empty outside the rows.
    QString KeyAt(int row) const;
    // The key's properties; none when the key has no row.
    std::optional<ItemProp> ItemProps(const QString& key) const;
    // The properties of a grid row; empty ones outside the rows.
    ItemProp ItemPropsAt(int row) const;

    // The row the grid cursor is on: 1 to LineCount(), 1 while there are no rows. It keeps its
    // number when rows are added or removed (as far as the rows reach).
    int CurrentRow() const { return currentRow_; }
    void SetCurrentRow(int row);
    // True while rows are being added or removed: a view does not report its own cursor moves
    // then, it follows currentRowChanged afterwards.
    bool IsChangingRows() const { return changingRows_; }

    // The key's value; empty when it has no row.
    QString Value(const QString& key) const;
    // Sets the key's value, appending a row when it has none.
    void SetValue(const QString& key, const QString& value);
    void Clear();

    // Adding rows: each adds the key's row when it has none (through InsertKeyRow) and answers
    // its properties. An existing row keeps its value and properties, except for the pick-list
    // rows, whose entries and value are set again.
    ItemProp AddTextRow(const QString& key, const QString& value);
    ItemProp AddPasswordRow(const QString& key, const QString& value);
    ItemProp AddNumberRow(const QString& key, std::int32_t value);
    ItemProp AddPortRow(const QString& key, const QString& value);
    ItemProp AddIPAddressRow(const QString& key, const QString& value);
    // Entries "COM1" to "COM<portCount>" (none below 1), then "USB" when asked; value "COM1".
    ItemProp AddComPortRow(const QString& key, std::int32_t portCount, bool withUsb);
    ItemProp AddBaudrateRow(const QString& key);
    // Fills the pick list with `items` and sets the value to entry `defaultNumber` (1 = first)
    // when there is one. Throws std::invalid_argument for a defaultNumber below 1.
    ItemProp AddPickListRow(const QString& key, const QStringList& items,
                            std::int32_t defaultNumber);
    ItemProp AddLoglevelRow(const QString& key);

    // Position from 0 of the value in the key's pick list, compared without regard to case; -1
    // without a pick list or when the value is not in it.
    std::int32_t GetPickIndex(const QString& key) const;
    // Entry `index`, the first entry when there is no such entry; nothing without a pick list.
    void SetPickIndex(const QString& key, std::int32_t index);
    std::int32_t GetPickNumber(const QString& key) const { return GetPickIndex(key) + 1; }
    void SetPickNumber(const QString& key, std::int32_t number) { SetPickIndex(key, number - 1); }
    bool GetBoolValue(const QString& key) const { return GetPickIndex(key) == 1; }
    void SetBoolValue(const QString& key, bool value) { SetPickIndex(key, value ? 1 : 0); }
    // The trimmed value as a whole decimal number; throws cv::ConversionError when it is none.
    std::int32_t GetIntValue(const QString& key) const;
    void SetIntValue(const QString& key, std::int32_t value);

    void DeleteKey(const QString& key);
    void DeleteKeys(const QStringList& keys);

    // Adds the row `key`=`value` and answers its grid row: directly below the current row when
    // UseInsertAfterCurrent is on and a row exists below it, else after the last row.
    int InsertKeyRow(const QString& key, const QString& value);

    // The model a view shows: column 0 the keys, column 1 the values.
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    // An operator's edit of a value: a read-only row takes only an entry of its pick list. Keys
    // and values answer their whole text as a tool tip, since the columns may cut them.
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;

signals:
    // The cursor row changed, or rows were added or removed around it.
    void currentRowChanged(int row);

private:
    struct Line {
        QString key;
        QString value;
        ItemProp props;
    };

    std::optional<std::size_t> Find(const QString& key) const;
    const Line* LineAt(int row) const;
    void ChangeValue(std::size_t line, const QString& value);
    void RemoveLine(std::size_t line);
    // Brackets a change of the rows: the cursor keeps its number within the rows that remain.
    template <typename Change> void ChangeRows(Change&& change);
    void StringsChanged();
    // Inserts where InsertKeyRow says; the line's grid row.
    int InsertLine(Line line);
    int InsertLineAt(int at, Line line);
    // The nearest row that exists (row 1 while there is none).
    int WithinRows(int row) const;
    ItemProp AddRow(const QString& key, const QString& value, const ItemProp& props);

    std::vector<Line> lines_;
    int currentRow_ = 1;
    bool useInsertAfterCurrent_ = false;
    bool changingRows_ = false;
    std::function<void()> onStringsChange_;
};

} // namespace cv::manager
