/*
 * Table model behind the settings grid: a list of lines, each a key, its value and the ItemProp
 * (pick list, read-only, edit mask, password echo) that governs how the value is shown and edited.
 * Keys match without regard to case, and the first matching line counts. Model rows are line
 * indices, while the rows callers see (RowOfKey, InsertLine's result, the current row) are offset
 * by FixedRows. Every insertion, removal or reset runs inside ChangeRows, which then clamps and
 * announces the current row; every change of content then calls the onStringsChange handler.
 */
#include "settings_grid_model.h"

#include "cv/records.h"

#include <algorithm>
#include <stdexcept>

namespace cv::manager {

namespace {

const QStringList& BaudRates() {
    // These exact strings are stored as values; GetPickIndex finds a value by its text.
    static const QStringList rates{"1200",  "2400",  "4800",   "9600",   "19200",
                                   "38400", "57600", "115200", "230400", "460800"};
    return rates;
}

const QStringList& LogLevels() {
    static const QStringList levels{"1 - Detailed", "2 -", "3 - Normal", "4 -", "5 - No logging"};
    return levels;
}

ItemProp PickList(const QStringList& entries, bool readOnly) {
    ItemProp props;
    props.pickList = entries;
    props.readOnly = readOnly;
    return props;
}

ItemProp Masked(const EditMask& mask) {
    ItemProp props;
    props.editMask = mask;
    return props;
}

ItemProp Password() {
    ItemProp props;
    props.passwordEcho = true;
    return props;
}

bool SameKey(const QString& a, const QString& b) {
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

constexpr int KeyColumn = 0;
constexpr int ValueColumn = 1;

} // namespace

TCV_ValueListEditor::TCV_ValueListEditor(QObject* parent) : QAbstractTableModel(parent) {}

TCV_ValueListEditor::~TCV_ValueListEditor() = default;

void TCV_ValueListEditor::SetOnStringsChange(std::function<void()> handler) {
    onStringsChange_ = std::move(handler);
}

std::optional<std::size_t> TCV_ValueListEditor::Find(const QString& key) const {
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        if (SameKey(lines_[i].key, key))
            return i;
    }
    return std::nullopt;
}

int TCV_ValueListEditor::RowOfKey(const QString& key) const {
    const auto line = Find(key);
    // Line i is row i + FixedRows; a missing key gives 0.
    return line ? static_cast<int>(*line) + FixedRows : 0;
}

const TCV_ValueListEditor::Line* TCV_ValueListEditor::LineAt(int row) const {
    const int line = row - FixedRows;
    return line >= 0 && line < LineCount() ? &lines_[static_cast<std::size_t>(line)] : nullptr;
}

QString TCV_ValueListEditor::KeyAt(int row) const {
    const Line* line = LineAt(row);
    return line ? line->key : QString{};
}

ItemProp TCV_ValueListEditor::ItemPropsAt(int row) const {
    const Line* line = LineAt(row);
    return line ? line->props : ItemProp{};
}

std::optional<ItemProp> TCV_ValueListEditor::ItemProps(const QString& key) const {
    const auto line = Find(key);
    if (!line)
        return std::nullopt;
    return lines_[*line].props;
}

int TCV_ValueListEditor::WithinRows(int row) const {
    // The result is never below FixedRows nor above the larger of FixedRows and LineCount(); with
    // no lines every row becomes FixedRows.
    return std::clamp(row, FixedRows, std::max(FixedRows, LineCount()));
}

void TCV_ValueListEditor::SetCurrentRow(int row) {
    const int clamped = WithinRows(row);
    // An unchanged row emits nothing, unlike ChangeRows, which always emits.
    if (clamped == currentRow_)
        return;
    currentRow_ = clamped;
    emit currentRowChanged(currentRow_);
}

QString TCV_ValueListEditor::Value(const QString& key) const {
    const auto line = Find(key);
    return line ? lines_[*line].value : QString{};
}

void TCV_ValueListEditor::SetValue(const QString& key, const QString& value) {
    if (const auto line = Find(key)) {
        ChangeValue(*line, value);
        return;
    }
    // An unknown key is appended at the end, even when rows go in below the current one, and gets
    // default props.
    InsertLineAt(LineCount(), Line{key, value, {}});
}

void TCV_ValueListEditor::Clear() {
    // Clearing an empty grid neither announces a row nor calls the handler.
    if (lines_.empty())
        return;
    ChangeRows([&] {
        beginResetModel();
        lines_.clear();
        endResetModel();
    });
    StringsChanged();
}

void TCV_ValueListEditor::ChangeValue(std::size_t line, const QString& value) {
    // An equal value emits no dataChanged and calls no handler.
    if (lines_[line].value == value)
        return;
    lines_[line].value = value;
    const QModelIndex cell = index(static_cast<int>(line), ValueColumn);
    emit dataChanged(cell, cell);
    StringsChanged();
}

void TCV_ValueListEditor::RemoveLine(std::size_t line) {
    ChangeRows([&] {
        beginRemoveRows({}, static_cast<int>(line), static_cast<int>(line));
        lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(line));
        endRemoveRows();
    });
    StringsChanged();
}

template <typename Change> void TCV_ValueListEditor::ChangeRows(Change&& change) {
    // changingRows_ is true only while the model's begin/end signals of the change run; afterwards
    // the current row is clamped to the new line count and announced even when it did not move.
    changingRows_ = true;
    change();
    changingRows_ = false;
    currentRow_ = WithinRows(currentRow_);
    emit currentRowChanged(currentRow_);
}

void TCV_ValueListEditor::StringsChanged() {
    if (onStringsChange_)
        onStringsChange_();
}

int TCV_ValueListEditor::InsertKeyRow(const QString& key, const QString& value) {
    return InsertLine(Line{key, value, {}});
}

int TCV_ValueListEditor::InsertLine(Line line) {
    const int currentLine = currentRow_ - FixedRows;
    const bool belowCurrent = useInsertAfterCurrent_ && currentLine + 1 < LineCount();
    return InsertLineAt(belowCurrent ? currentLine + 1 : LineCount(), std::move(line));
}

int TCV_ValueListEditor::InsertLineAt(int at, Line line) {
    ChangeRows([&] {
        beginInsertRows({}, at, at);
        lines_.insert(lines_.begin() + at, std::move(line));
        endInsertRows();
    });
    StringsChanged();
    return at + FixedRows;
}

ItemProp TCV_ValueListEditor::AddRow(const QString& key, const QString& value,
                                     const ItemProp& props) {
    // An existing key keeps its value and props, and its props, not the given ones, are returned.
    if (const auto line = Find(key))
        return lines_[*line].props;
    InsertLine(Line{key, value, props});
    return props;
}

ItemProp TCV_ValueListEditor::AddTextRow(const QString& key, const QString& value) {
    return AddRow(key, value, {});
}

ItemProp TCV_ValueListEditor::AddPasswordRow(const QString& key, const QString& value) {
    return AddRow(key, value, Password());
}

ItemProp TCV_ValueListEditor::AddNumberRow(const QString& key, std::int32_t value) {
    return AddRow(key, QString::number(value), Masked(NumberEditMask()));
}

ItemProp TCV_ValueListEditor::AddPortRow(const QString& key, const QString& value) {
    return AddRow(key, value, Masked(PortEditMask()));
}

ItemProp TCV_ValueListEditor::AddIPAddressRow(const QString& key, const QString& value) {
    return AddRow(key, value, Masked(AddressEditMask()));
}

ItemProp TCV_ValueListEditor::AddComPortRow(const QString& key, std::int32_t portCount,
                                            bool withUsb) {
    // Example: three ports with USB give COM1, COM2, COM3, USB; being read-only, the row accepts
    // only these entries, while its first value is COM1 whatever the count.
    ItemProp props = PickList({}, true);
    for (std::int32_t port = 1; port <= portCount; ++port)
        props.pickList.append(QStringLiteral("COM%1").arg(port));
    if (withUsb)
        props.pickList.append(QStringLiteral("USB"));
    return AddRow(key, QStringLiteral("COM1"), props);
}

ItemProp TCV_ValueListEditor::AddBaudrateRow(const QString& key) {
    return AddRow(key, QStringLiteral("115200"), PickList(BaudRates(), true));
}

ItemProp TCV_ValueListEditor::AddPickListRow(const QString& key, const QStringList& items,
                                             std::int32_t defaultNumber) {
    if (defaultNumber < 1)
        throw std::invalid_argument("pick-list row " + key.toStdString() +
                                    ": the default entry number is below 1");
    // The number counts from 1: a number past the list leaves a new row empty and an existing
    // row's value as it was.
    const bool hasDefault = defaultNumber <= items.size();
    const QString initial = hasDefault ? items[defaultNumber - 1] : QString{};
    const auto line = Find(key);
    if (!line) {
        InsertLine(Line{key, initial, PickList(items, false)});
        return PickList(items, false);
    }
    // An existing row gets the new list and becomes free to type in; its mask and password echo
    // stay.
    ItemProp& props = lines_[*line].props;
    props.pickList = items;
    props.readOnly = false;
    // A copy: the change handler that ChangeValue calls may remove rows.
    const ItemProp result = props;
    if (hasDefault)
        ChangeValue(*line, initial);
    return result;
}

ItemProp TCV_ValueListEditor::AddLoglevelRow(const QString& key) {
    return AddPickListRow(key, LogLevels(), 3);
}

std::int32_t TCV_ValueListEditor::GetPickIndex(const QString& key) const {
    const auto line = Find(key);
    if (!line)
        return -1;
    const QStringList& entries = lines_[*line].props.pickList;
    for (qsizetype i = 0; i < entries.size(); ++i) {
        // The value matches an entry without regard to case; a value outside the list gives -1.
        if (entries[i].compare(lines_[*line].value, Qt::CaseInsensitive) == 0)
            return static_cast<std::int32_t>(i);
    }
    return -1;
}

void TCV_ValueListEditor::SetPickIndex(const QString& key, std::int32_t index) {
    const auto line = Find(key);
    if (!line || lines_[*line].props.pickList.isEmpty())
        return;
    const QStringList& entries = lines_[*line].props.pickList;
    // An index outside the list picks the first entry: index 5 of three entries gives entries[0].
    ChangeValue(*line, index >= 0 && index < entries.size() ? entries[index] : entries.front());
}

std::int32_t TCV_ValueListEditor::GetIntValue(const QString& key) const {
    // Surrounding spaces are dropped, so " 42 " gives 42; an empty or non-decimal value such as
    // 0x1A throws ConversionError.
    const QString text = Value(key).trimmed();
    bool ok = false;
    const int value = text.toInt(&ok, 10);
    if (!ok)
        throw ConversionError("'" + text.toStdString() + "' is not a valid integer value");
    return value;
}

void TCV_ValueListEditor::SetIntValue(const QString& key, std::int32_t value) {
    SetValue(key, QString::number(value));
}

void TCV_ValueListEditor::DeleteKey(const QString& key) {
    if (const auto line = Find(key))
        RemoveLine(*line);
}

void TCV_ValueListEditor::DeleteKeys(const QStringList& keys) {
    // Each key is removed on its own, with its own row signals and handler call; missing keys are
    // skipped.
    for (const QString& key : keys)
        DeleteKey(key);
}

int TCV_ValueListEditor::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : LineCount();
}

int TCV_ValueListEditor::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : 2;
}

QVariant TCV_ValueListEditor::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= LineCount())
        return {};
    const Line& line = lines_[static_cast<std::size_t>(index.row())];
    if (index.column() == KeyColumn)
        return role == Qt::DisplayRole || role == Qt::ToolTipRole ? QVariant(line.key) : QVariant{};
    if (role == Qt::EditRole)
        return line.value;
    if (role == Qt::DisplayRole || role == Qt::ToolTipRole)
        return line.props.passwordEcho ? QString(line.value.size(), u'*') : line.value;
    return {};
}

QVariant TCV_ValueListEditor::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    return section == KeyColumn ? QStringLiteral("Key") : QStringLiteral("Value");
}

Qt::ItemFlags TCV_ValueListEditor::flags(const QModelIndex& index) const {
    if (!index.isValid())
        return Qt::NoItemFlags;
    const Qt::ItemFlags shown = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (index.column() != ValueColumn)
        return shown;
    const ItemProp& props = lines_[static_cast<std::size_t>(index.row())].props;
    // Only a read-only row without a pick list is locked; a read-only pick list stays editable so
    // that an entry can be chosen, and setData holds it to the list.
    return props.readOnly && props.pickList.isEmpty() ? shown : shown | Qt::ItemIsEditable;
}

bool TCV_ValueListEditor::setData(const QModelIndex& index, const QVariant& value, int role) {
    if ((role != Qt::EditRole && role != ChosenRole) || !(flags(index) & Qt::ItemIsEditable))
        return false;
    const auto line = static_cast<std::size_t>(index.row());
    const QString text = value.toString();
    const ItemProp& props = lines_[line].props;
    // A read-only list takes only its entries, compared with case.
    if (props.readOnly && !props.pickList.contains(text))
        return false;
    // Choosing the entry that is already the value still calls the handler once, though nothing
    // changed; the same text by EditRole does nothing.
    if (role == ChosenRole && props.pickList.contains(text) && lines_[line].value == text) {
        StringsChanged();
        return true;
    }
    ChangeValue(line, text);
    return true;
}

} // namespace cv::manager
