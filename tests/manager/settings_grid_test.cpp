// The settings grid's rows, values and placement, driven without a view.
#include "settings_grid_model.h"
#include "settings_grid_printing.h"

#include "cv/records.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <utility>

namespace cv::test {
namespace {

using manager::ItemProp;
using manager::TCV_ValueListEditor;

// Rows are numbered from 1 through LineCount, so keys come back in display order.
QStringList Keys(const TCV_ValueListEditor& grid) {
    QStringList keys;
    for (int row = 1; row <= grid.LineCount(); ++row)
        keys.append(grid.KeyAt(row));
    return keys;
}

// Gives "COM1" through "COM<count>"; a count of 0 gives an empty list.
QStringList ComPorts(int count) {
    QStringList ports;
    for (int port = 1; port <= count; ++port)
        ports.append(QStringLiteral("COM%1").arg(port));
    return ports;
}

// Entry 0 is "No", so pick number 1 means No and index 1 means true.
const QStringList YesNo{"No", "Yes"};
const QStringList LogLevels{"1 - Detailed", "2 -", "3 - Normal", "4 -", "5 - No logging"};

// One row kind: add creates the row and returns its ItemProp, and the other fields are what an
// empty grid must then show.
struct NewRow {
    std::string name;
    std::function<ItemProp(TCV_ValueListEditor&)> add;
    QString value;
    QStringList pickList;
    bool readOnly;
    QString qtMask; // empty: no mask
};

// Failure messages name the parameter by its kind alone.
void PrintTo(const NewRow& row, std::ostream* out) {
    *out << row.name;
}

class AddingRows : public ::testing::TestWithParam<NewRow> {};

// On an empty grid every kind yields exactly row 1, and the ItemProp returned by the add equals
// what ItemProps reports later.
TEST_P(AddingRows, ANewKeyGetsItsValueEntriesAndEditor) {
    TCV_ValueListEditor grid;
    const NewRow& row = GetParam();
    const ItemProp answered = row.add(grid);

    ASSERT_EQ(grid.LineCount(), 1);
    EXPECT_EQ(grid.KeyAt(1), "Key");
    EXPECT_EQ(grid.Value("Key"), row.value);
    const ItemProp props = *grid.ItemProps("Key");
    EXPECT_EQ(props.pickList, row.pickList);
    EXPECT_EQ(props.readOnly, row.readOnly);
    EXPECT_EQ(props.editMask ? props.editMask->qt : QString{}, row.qtMask);
    EXPECT_EQ(answered.pickList, props.pickList);
    EXPECT_EQ(answered.readOnly, props.readOnly);
}

// The row exists as "key" and is re-added as "Key", so the lookup ignores case and no second row
// appears.
TEST_P(AddingRows, AnExistingRowKeepsItsValueAndEditorExceptAPickList) {
    TCV_ValueListEditor grid;
    grid.AddTextRow("key", "stored");
    const NewRow& row = GetParam();
    row.add(grid);

    ASSERT_EQ(grid.LineCount(), 1);
    const ItemProp props = *grid.ItemProps("Key");
    EXPECT_FALSE(props.readOnly);
    EXPECT_FALSE(props.editMask.has_value());
    // Only these two kinds replace value and list; ComPort and Baudrate rows have lists of their
    // own yet leave a stored text row as it was.
    const bool pickListRow = row.name == "PickList" || row.name == "Loglevel";
    if (pickListRow) {
        EXPECT_EQ(grid.Value("Key"), row.value);
        EXPECT_EQ(props.pickList, row.pickList);
    } else {
        EXPECT_EQ(grid.Value("Key"), "stored");
        EXPECT_TRUE(props.pickList.isEmpty());
    }
}

// Test names come from NewRow::name. AddComPortRow(15, true) lists COM1 to COM15 and then USB, and
// is read-only; with 0 ports the list is empty but the value is still "COM1".
INSTANTIATE_TEST_SUITE_P(
    EveryKind, AddingRows,
    ::testing::Values(
        NewRow{"Text", [](auto& g) { return g.AddTextRow("Key", "abc"); }, "abc", {}, false, ""},
        NewRow{"Number",
               [](auto& g) { return g.AddNumberRow("Key", 45); },
               "45",
               {},
               false,
               "90000;_"},
        NewRow{"Port",
               [](auto& g) { return g.AddPortRow("Key", "9500"); },
               "9500",
               {},
               false,
               "00000;_"},
        NewRow{"Address",
               [](auto& g) { return g.AddIPAddressRow("Key", "10.0.0.1"); },
               "10.0.0.1",
               {},
               false,
               "900.900.900.900;_"},
        NewRow{"ComPortWithUsb", [](auto& g) { return g.AddComPortRow("Key", 15, true); }, "COM1",
               ComPorts(15) << "USB", true, ""},
        NewRow{"ComPortWithoutPorts",
               [](auto& g) { return g.AddComPortRow("Key", 0, false); },
               "COM1",
               {},
               true,
               ""},
        NewRow{"Baudrate", [](auto& g) { return g.AddBaudrateRow("Key"); }, "115200",
               QStringList{"1200", "2400", "4800", "9600", "19200", "38400", "57600", "115200",
                           "230400", "460800"},
               true, ""},
        NewRow{"PickList", [](auto& g) { return g.AddPickListRow("Key", YesNo, 1); }, "No", YesNo,
               false, ""},
        NewRow{"Loglevel", [](auto& g) { return g.AddLoglevelRow("Key"); }, "3 - Normal", LogLevels,
               false, ""}),
    [](const auto& info) { return info.param.name; });

TEST(SettingsGrid, APickListRowIsFilledAgainAndReturnsToItsInitialEntry) {
    TCV_ValueListEditor grid;
    // Pick numbers count from 1, so default 1 is "No".
    grid.AddPickListRow("UseHostNetwork", YesNo, 1);
    grid.SetBoolValue("UseHostNetwork", true);
    ASSERT_EQ(grid.Value("UseHostNetwork"), "Yes");

    // Adding the row again resets it to its default entry, throwing away the "Yes" set before.
    grid.AddPickListRow("UseHostNetwork", YesNo, 1);
    EXPECT_EQ(grid.Value("UseHostNetwork"), "No");

    // A read-only row made a pick-list row takes typed values again.
    grid.AddComPortRow("ComPort", 4, false);
    grid.AddPickListRow("ComPort", {"A", "B"}, 1);
    EXPECT_FALSE(grid.ItemProps("ComPort")->readOnly);
    EXPECT_EQ(grid.Value("ComPort"), "A");
}

TEST(SettingsGrid, APickListRowStartsOnItsDefaultEntryWhenTheListHasOne) {
    struct Case {
        QStringList items;
        int defaultNumber;
        QString value;
    };
    // Default 2 picks "Yes"; 3 is past a two-entry list and an empty list has no entry, so both
    // new rows stay empty.
    for (const Case& c : {Case{{"No", "Yes"}, 2, "Yes"}, Case{{"No", "Yes"}, 3, ""},
                          Case{{}, 1, ""}, Case{LogLevels, 5, "5 - No logging"}}) {
        TCV_ValueListEditor grid;
        grid.AddPickListRow("Key", c.items, c.defaultNumber);
        EXPECT_EQ(grid.Value("Key"), c.value) << c.defaultNumber;
    }
    // Past the end an existing value stays.
    TCV_ValueListEditor grid;
    grid.AddTextRow("Key", "typed");
    // Past the end, the existing value is kept; 0 throws, because pick numbers start at 1.
    grid.AddPickListRow("Key", YesNo, 3);
    EXPECT_EQ(grid.Value("Key"), "typed");
    EXPECT_THROW(grid.AddPickListRow("Key", YesNo, 0), std::invalid_argument);
}

TEST(SettingsGrid, PickPositionsAreReadWithoutRegardToCase) {
    struct Case {
        QString value;
        int index;
        bool boolean;
    };
    // Values match entries regardless of case but not of spaces: "yes" is index 1, "YES " with its
    // trailing blank is -1. The pick number is the index plus one, and the bool is true only at
    // index 1.
    for (const Case& c : {Case{"No", 0, false}, Case{"Yes", 1, true}, Case{"yes", 1, true},
                          Case{"YES ", -1, false}, Case{"Maybe", -1, false}, Case{"", -1, false}}) {
        TCV_ValueListEditor grid;
        grid.AddPickListRow("Verify Signature", YesNo, 1);
        grid.SetValue("Verify Signature", c.value);
        // The key is looked up regardless of case as well.
        EXPECT_EQ(grid.GetPickIndex("verify signature"), c.index) << c.value.toStdString();
        EXPECT_EQ(grid.GetPickNumber("Verify Signature"), c.index + 1);
        EXPECT_EQ(grid.GetBoolValue("Verify Signature"), c.boolean);
    }

    TCV_ValueListEditor grid;
    // A text row has no list, so even "Yes" gives pick number 0 and false.
    grid.AddTextRow("Name", "Yes");
    EXPECT_EQ(grid.GetPickNumber("Name"), 0);
    EXPECT_FALSE(grid.GetBoolValue("Name"));
    EXPECT_EQ(grid.GetPickIndex("Missing"), -1);
    // Zero ports without USB leaves the list empty, so nothing can match.
    grid.AddComPortRow("ComPort", 0, false);
    EXPECT_EQ(grid.GetPickIndex("ComPort"), -1);
}

TEST(SettingsGrid, SettingAPickPositionOutsideTheListShowsTheFirstEntry) {
    TCV_ValueListEditor grid;
    grid.AddLoglevelRow("Loglevel");
    // A log level row starts on entry 3, "3 - Normal".
    EXPECT_EQ(grid.GetPickNumber("Loglevel"), 3);
    for (const int number : {0, 6, -1}) {
        // Moving to 4 first makes each out-of-range number visibly change the value back to entry
        // 1.
        grid.SetPickNumber("Loglevel", 4);
        grid.SetPickNumber("Loglevel", number);
        EXPECT_EQ(grid.Value("Loglevel"), "1 - Detailed") << number;
    }
    // True sets index 1, which in this list is "2 -".
    grid.SetBoolValue("Loglevel", true);
    EXPECT_EQ(grid.Value("Loglevel"), "2 -");

    // Without entries nothing changes and no row appears.
    grid.AddTextRow("Name", "kept");
    // Without entries, SetPickIndex and SetBoolValue change nothing, and a missing key gets no
    // row: only Loglevel and Name remain.
    grid.SetPickIndex("Name", 0);
    grid.SetBoolValue("Missing", true);
    EXPECT_EQ(grid.Value("Name"), "kept");
    EXPECT_EQ(grid.LineCount(), 2);
}

TEST(SettingsGrid, IntegersAreReadFromTheTrimmedValue) {
    TCV_ValueListEditor grid;
    grid.AddNumberRow("Timeout", 45);
    // Surrounding blanks are trimmed, a sign is allowed, leading zeros are ignored, and INT_MAX is
    // the largest value read.
    for (const auto& [text, value] : {std::pair<QString, int>{"45", 45},
                                      {" 60 ", 60},
                                      {"-7", -7},
                                      {"+8", 8},
                                      {"00045", 45},
                                      {"2147483647", 2147483647}}) {
        grid.SetValue("Timeout", text);
        EXPECT_EQ(grid.GetIntValue("Timeout"), value) << text.toStdString();
    }
    // Refused: empty text, an inner blank, a decimal, letters, 2147483648 (one past INT_MAX) and a
    // hex prefix; a missing key also throws ConversionError.
    for (const char* text : {"", "4 5", "4.5", "abc", "2147483648", "0x10"}) {
        grid.SetValue("Timeout", text);
        EXPECT_THROW(grid.GetIntValue("Timeout"), ConversionError) << text;
    }
    EXPECT_THROW(grid.GetIntValue("Missing"), ConversionError);
}

TEST(SettingsGrid, SettingAValueOfAKeyWithoutRowAppendsTheRow) {
    TCV_ValueListEditor grid;
    grid.AddTextRow("A", "1");
    grid.AddTextRow("B", "2");
    // Insert-after-current is on and the cursor sits on A, yet keys without a row are still
    // appended at the end.
    grid.SetUseInsertAfterCurrent(true);
    grid.SetCurrentRow(1);

    grid.SetIntValue("C", -3);
    grid.SetValue("D", "");
    // "a" finds A regardless of case and overwrites it instead of adding a row.
    grid.SetIntValue("a", 10);
    EXPECT_EQ(Keys(grid), (QStringList{"A", "B", "C", "D"}));
    EXPECT_EQ(grid.Value("C"), "-3");
    EXPECT_EQ(grid.RowOfKey("D"), 4);
    EXPECT_EQ(grid.Value("A"), "10");
}

TEST(SettingsGrid, RowsAreInsertedBelowTheCurrentRowWhenAsked) {
    // The answers are the rows A and B were inserted at.
    struct Case {
        bool afterCurrent;
        int currentRow;
        int rowOfA;
        int rowOfB;
        QStringList keys;
    };
    const QStringList five{"1", "2", "3", "4", "5"};
    for (const Case& c : {
             // Cursor on 2: A goes to row 3; the cursor stays on 2, so B also goes to row 3 and
             // pushes A down to 4.
             Case{true, 2, 3, 3, {"1", "2", "B", "A", "3", "4", "5"}},
             // A is appended below the last row, B then lands between it and the cursor.
             Case{true, 5, 6, 6, {"1", "2", "3", "4", "5", "B", "A"}},
             Case{false, 2, 6, 7, {"1", "2", "3", "4", "5", "A", "B"}},
         }) {
        TCV_ValueListEditor grid;
        for (const QString& key : five)
            grid.AddTextRow(key, "");
        grid.SetUseInsertAfterCurrent(c.afterCurrent);
        grid.SetCurrentRow(c.currentRow);

        EXPECT_EQ(grid.InsertKeyRow("A", ""), c.rowOfA);
        EXPECT_EQ(grid.InsertKeyRow("B", ""), c.rowOfB);
        EXPECT_EQ(Keys(grid), c.keys) << c.currentRow;
        // Inserting never moves the cursor number.
        EXPECT_EQ(grid.CurrentRow(), c.currentRow);
    }

    TCV_ValueListEditor empty;
    empty.SetUseInsertAfterCurrent(true);
    // On an empty grid the first row is 1; Second then goes below it, at 2.
    EXPECT_EQ(empty.InsertKeyRow("First", "x"), 1);
    EXPECT_EQ(empty.InsertKeyRow("Second", "y"), 2);
}

TEST(SettingsGrid, DeletingRowsKeepsTheCursorNumberWithinTheRows) {
    TCV_ValueListEditor grid;
    for (const char* key : {"Protocol", "Address", "Port", "Loglevel", "Timeout"})
        grid.AddTextRow(key, "");
    grid.SetCurrentRow(5);
    // Keys match regardless of case and missing ones are skipped. With the cursor on 5 and three
    // rows left, it is clamped to 3.
    grid.DeleteKeys({"ADDRESS", "port", "Missing"});
    EXPECT_EQ(Keys(grid), (QStringList{"Protocol", "Loglevel", "Timeout"}));
    EXPECT_EQ(grid.CurrentRow(), 3);

    grid.SetCurrentRow(2);
    // Deleting a row above the cursor keeps the cursor number, 2, which now shows Timeout instead
    // of following Loglevel.
    grid.DeleteKey("Protocol");
    EXPECT_EQ(grid.CurrentRow(), 2);
    EXPECT_EQ(grid.KeyAt(grid.CurrentRow()), "Timeout");

    grid.Clear();
    EXPECT_EQ(grid.LineCount(), 0);
    // After Clear the cursor is 1 even though no rows remain.
    EXPECT_EQ(grid.CurrentRow(), 1);
    EXPECT_FALSE(grid.ItemProps("Protocol").has_value());
}

TEST(SettingsGrid, TheChangeHandlerHearsEveryChangeOfTheTextsOnce) {
    TCV_ValueListEditor grid;
    int changes = 0;
    grid.SetOnStringsChange([&] { ++changes; });
    const auto changesOf = [&](const std::function<void()>& step) {
        changes = 0;
        step();
        return changes;
    };

    // Each step that changes the texts is heard once; repeating a step that changes nothing is
    // silent.
    EXPECT_EQ(changesOf([&] { grid.AddPickListRow("Protocol", {"COM", "Ethernet"}, 1); }), 1);
    EXPECT_EQ(changesOf([&] { grid.AddPickListRow("Protocol", {"COM", "Ethernet"}, 1); }), 0);
    EXPECT_EQ(changesOf([&] { grid.SetPickNumber("Protocol", 2); }), 1);
    EXPECT_EQ(changesOf([&] { grid.SetPickNumber("Protocol", 2); }), 0);
    EXPECT_EQ(changesOf([&] { grid.AddNumberRow("Timeout", 45); }), 1);
    // An existing number row keeps its value, 45, so adding it with 10 changes nothing.
    EXPECT_EQ(changesOf([&] { grid.AddNumberRow("Timeout", 10); }), 0);
    // Two keys, one of them missing, still give a single notification.
    EXPECT_EQ(changesOf([&] { grid.DeleteKeys({"Timeout", "Missing"}); }), 1);
    EXPECT_EQ(changesOf([&] { grid.Clear(); }), 1);

    // Detached, nothing is heard.
    grid.SetOnStringsChange({});
    changes = 0;
    grid.AddTextRow("Name", "x");
    EXPECT_EQ(changes, 0);
}

TEST(SettingsGrid, AHandlerThatRebuildsRowsDuringAPickListResetIsSafe) {
    // A protocol switch removes and adds rows from inside the change it hears.
    TCV_ValueListEditor grid;
    grid.AddPickListRow("Protocol", {"COM", "Ethernet"}, 1);
    grid.SetUseInsertAfterCurrent(true);
    for (int i = 0; i < 20; ++i)
        grid.AddTextRow(QStringLiteral("Serial%1").arg(i), "");
    grid.SetPickNumber("Protocol", 2);
    // Resetting Protocol from Ethernet to COM fires the handler while AddPickListRow is still
    // running, and the handler deletes twenty rows and adds Address.
    grid.SetOnStringsChange([&] {
        // RowOfKey gives 0 for a missing key, so once Serial0 is gone the rebuild is not repeated.
        if (grid.GetPickNumber("Protocol") == 1 && grid.RowOfKey("Serial0") != 0) {
            for (int i = 0; i < 20; ++i)
                grid.DeleteKey(QStringLiteral("Serial%1").arg(i));
            grid.AddIPAddressRow("Address", "10.0.0.1");
        }
    });

    // Even with rows rebuilt underneath it, the returned props still describe the Protocol pick
    // list.
    const ItemProp props = grid.AddPickListRow("Protocol", {"COM", "Ethernet"}, 1);
    EXPECT_EQ(props.pickList, (QStringList{"COM", "Ethernet"}));
    EXPECT_EQ(Keys(grid), (QStringList{"Protocol", "Address"}));
}

TEST(SettingsGrid, TheOperatorEditsValuesOnlyWhereTheRowAllowsIt) {
    TCV_ValueListEditor grid;
    grid.AddComPortRow("ComPort", 3, true);
    grid.AddComPortRow("NoPorts", 0, false);
    grid.AddPickListRow("Protocol", {"COM", "Ethernet"}, 1);
    grid.AddTextRow("Name", "x");
    // Model rows count from 0 and grid rows from 1, and column 1 holds the values.
    const auto value = [&](const char* key) { return grid.index(grid.RowOfKey(key) - 1, 1); };

    // A port list only accepts its own entries: COM9 is outside COM1 to COM3 plus USB, while USB
    // is accepted.
    EXPECT_FALSE(grid.setData(value("ComPort"), "COM9", Qt::EditRole));
    EXPECT_TRUE(grid.setData(value("ComPort"), "USB", Qt::EditRole));
    // Without ports the row is read-only and refuses every value.
    EXPECT_FALSE(grid.flags(value("NoPorts")) & Qt::ItemIsEditable);
    EXPECT_FALSE(grid.setData(value("NoPorts"), "COM1", Qt::EditRole));
    // A plain pick list takes free text that is not among its entries.
    EXPECT_TRUE(grid.setData(value("Protocol"), "Serial over USB", Qt::EditRole));
    // The key column is never editable.
    EXPECT_FALSE(grid.flags(grid.index(0, 0)) & Qt::ItemIsEditable);
    EXPECT_FALSE(grid.setData(grid.index(0, 0), "Renamed", Qt::EditRole));

    EXPECT_EQ(grid.Value("ComPort"), "USB");
    EXPECT_EQ(grid.Value("NoPorts"), "COM1");
    EXPECT_EQ(grid.Value("Protocol"), "Serial over USB");
    EXPECT_EQ(grid.KeyAt(1), "ComPort");
}

TEST(SettingsGrid, APasswordIsNeverShownInTheClear) {
    TCV_ValueListEditor grid;
    grid.AddPasswordRow("ResellerPsw", "*****");
    const QModelIndex cell = grid.index(0, 1);
    ASSERT_TRUE(grid.setData(cell, "s3cret", Qt::EditRole));

    // Display and tooltip both show asterisks, while Value returns the real text.
    for (int role : {int(Qt::DisplayRole), int(Qt::ToolTipRole)})
        EXPECT_EQ(grid.data(cell, role).toString(), "******") << role;
    EXPECT_EQ(grid.Value("ResellerPsw"), "s3cret");
}

TEST(SettingsGrid, KeysAndValuesShowWholeOnHover) {
    TCV_ValueListEditor grid;
    grid.AddTextRow("UseRoomNumberAsFirstChoice", "https://rooms.example.invalid/debit/v2/service");
    // Tooltips carry the complete key and value text, however long.
    EXPECT_EQ(grid.data(grid.index(0, 0), Qt::ToolTipRole).toString(),
              "UseRoomNumberAsFirstChoice");
    EXPECT_EQ(grid.data(grid.index(0, 1), Qt::ToolTipRole).toString(),
              "https://rooms.example.invalid/debit/v2/service");
}

// Choosing an entry from the drop-down is a change even when it is the entry shown (a protocol
// switch then adds its rows again); typing the text shown, or leaving the drop-down, is none.
TEST(SettingsGrid, ChoosingTheShownEntryIsHeardTypingItIsNot) {
    TCV_ValueListEditor grid;
    grid.AddPickListRow("Protocol", {"COM", "Ethernet"}, 1);
    grid.AddComPortRow("ComPort", 2, false);
    grid.AddTextRow("Name", "Kassa");
    int changes = 0;
    grid.SetOnStringsChange([&] { ++changes; });
    const auto value = [&](const char* key) { return grid.index(grid.RowOfKey(key) - 1, 1); };
    // ChosenRole marks a value picked from the drop-down, as distinct from typed text under
    // EditRole.
    const int chosen = TCV_ValueListEditor::ChosenRole;

    struct Step {
        const char* key;
        QString text;
        int role;
        bool taken;
        int heard;
    } steps[] = {
        {"Protocol", "COM", Qt::EditRole, true, 0}, {"Protocol", "COM", chosen, true, 1},
        {"ComPort", "COM1", chosen, true, 1},       {"ComPort", "COM7", chosen, false, 0},
        {"Name", "Kassa", chosen, true, 0},         {"Protocol", "Ethernet", chosen, true, 1},
    };
    for (const Step& step : steps) {
        changes = 0;
        EXPECT_EQ(grid.setData(value(step.key), step.text, step.role), step.taken)
            << step.key << " " << step.text.toStdString();
        EXPECT_EQ(changes, step.heard) << step.key << " " << step.text.toStdString();
    }
    EXPECT_EQ(grid.Value("ComPort"), "COM1");
    EXPECT_EQ(grid.Value("Protocol"), "Ethernet");
}

} // namespace
} // namespace cv::test
