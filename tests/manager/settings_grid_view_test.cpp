// The grid on screen: the operator's clicks and keys reach the rows' rules, and the view follows
// the rows the pages change.
#include "settings_grid_printing.h"
#include "settings_grid_view.h"
#include "test_support.h"

#include <QComboBox>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

namespace cv::test {
namespace {

using manager::SettingsGridView;
using manager::TCV_ValueListEditor;

// Fixture with five rows of different kinds in a grid model, a shown view on that model, and a
// count of every change callback the grid fires.
class SettingsGridViewTest : public ::testing::Test {
protected:
    SettingsGridViewTest() {
        // With 1 as the last argument the editor opens on "COM", the first entry, so the chosen
        // entry counts from one.
        grid.AddPickListRow("Protocol", {"COM", "Ethernet"}, 1);
        // The first test of this row expects a box that cannot be typed into and that starts on
        // "COM1", with "COM2" next.
        grid.AddComPortRow("ComPort", 4, false);
        grid.AddNumberRow("Timeout", 45);
        grid.AddPasswordRow("ResellerPsw", "*****");
        grid.AddTextRow("Name", "Kassa 1");
        // Tests read `changes` to tell a committed value from an editor that was only opened and
        // left.
        grid.SetOnStringsChange([this] { ++changes; });
        // The view must be shown and sized so that visualRect gives real geometry and the
        // simulated clicks land on cells.
        view.resize(400, 300);
        view.show();
    }

    // RowOfKey counts grid rows, while the model counts from zero without the fixed rows, so the
    // offset is subtracted; column 1 is the value and column 0 the key.
    QModelIndex ValueCell(const char* key) const {
        return grid.index(grid.RowOfKey(key) - TCV_ValueListEditor::FixedRows, 1);
    }

    // Mouse events are sent to the viewport, so the point is taken from visualRect, which uses the
    // same coordinates.
    QPoint Centre(const QModelIndex& cell) const { return view.visualRect(cell).center(); }

    // Double-clicks the cell and answers the editor it opened (a double click opens it at
    // once), or null.
    template <typename Editor> Editor* OpenEditor(const QModelIndex& cell) {
        QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, Centre(cell));
        QTest::mouseDClick(view.viewport(), Qt::LeftButton, {}, Centre(cell));
        // qobject_cast gives null when no editor is open on the cell or when the open editor is of
        // another type, so a null return also catches a wrong editor kind.
        return qobject_cast<Editor*>(view.indexWidget(cell));
    }

    // Polls with event processing, because a closed editor may leave indexWidget only after the
    // event loop runs; false if it never closes.
    bool EditorClosed(const QModelIndex& cell) {
        return pumpUntil([&] { return view.indexWidget(cell) == nullptr; });
    }

    // Declared before `view`, which is built from it, so the grid outlives the view on
    // destruction.
    TCV_ValueListEditor grid;
    SettingsGridView view{grid};
    int changes = 0;
};

TEST_F(SettingsGridViewTest, ChoosingAPickListEntryChangesTheValueAtOnce) {
    QComboBox* box = OpenEditor<QComboBox>(ValueCell("Protocol"));
    ASSERT_NE(box, nullptr);
    // A pick-list row accepts typed text, unlike the port row tested below.
    EXPECT_TRUE(box->isEditable());
    EXPECT_EQ(box->currentText(), "COM");

    // Down on the open box both picks the next entry and commits it: the value changes, one
    // callback fires and the editor closes without Enter.
    QTest::keyClick(box, Qt::Key_Down);
    EXPECT_EQ(grid.Value("Protocol"), "Ethernet");
    EXPECT_EQ(changes, 1);
    EXPECT_TRUE(EditorClosed(ValueCell("Protocol")));
}

TEST_F(SettingsGridViewTest, ChoosingTheEntryShownIsAChangeLeavingTheDropDownIsNone) {
    QComboBox* box = OpenEditor<QComboBox>(ValueCell("Protocol"));
    ASSERT_NE(box, nullptr);
    // The operator picks "COM", the entry already shown, from the list.
    box->setCurrentIndex(0);
    // setCurrentIndex to the index already shown is no change, so only the emitted activated
    // signal stands for the operator's pick, and it still counts as one change.
    emit box->activated(0);
    ASSERT_TRUE(EditorClosed(ValueCell("Protocol")));
    EXPECT_EQ(grid.Value("Protocol"), "COM");
    EXPECT_EQ(changes, 1);

    // Opened and left with Escape or by a click elsewhere, it changes nothing.
    box = OpenEditor<QComboBox>(ValueCell("Protocol"));
    ASSERT_NE(box, nullptr);
    // A click on another cell closes the box without committing, so the count stays at one.
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, Centre(ValueCell("Name")));
    ASSERT_TRUE(EditorClosed(ValueCell("Protocol")));
    EXPECT_EQ(changes, 1);
}

TEST_F(SettingsGridViewTest, AReadOnlyRowRefusesTypedTextAndTakesAChosenEntry) {
    QComboBox* box = OpenEditor<QComboBox>(ValueCell("ComPort"));
    ASSERT_NE(box, nullptr);
    EXPECT_FALSE(box->isEditable());
    // Typed characters are ignored by a box that cannot be edited, and Return commits nothing: the
    // value stays "COM1" and no callback fires.
    QTest::keyClicks(box, "XYZ");
    QTest::keyClick(box, Qt::Key_Return);
    ASSERT_TRUE(EditorClosed(ValueCell("ComPort")));
    EXPECT_EQ(grid.Value("ComPort"), "COM1");
    EXPECT_EQ(changes, 0);

    box = OpenEditor<QComboBox>(ValueCell("ComPort"));
    ASSERT_NE(box, nullptr);
    QTest::keyClick(box, Qt::Key_Down);
    EXPECT_EQ(grid.Value("ComPort"), "COM2");

    // Keys are never edited.
    EXPECT_EQ(OpenEditor<QWidget>(grid.index(0, 0)), nullptr);
    // No QLineEdit exists anywhere under the view, so no hidden key editor was created either.
    EXPECT_EQ(view.findChild<QLineEdit*>(), nullptr);
}

TEST_F(SettingsGridViewTest, AMaskedNumberRowTakesDigitsAndKeepsAnUntouchedStoredText) {
    QLineEdit* line = OpenEditor<QLineEdit>(ValueCell("Timeout"));
    ASSERT_NE(line, nullptr);
    // Under this Qt mask the first position needs a digit and four more are optional, blank shown
    // as '_'; typing "6x0" drops the 'x' and leaves "60".
    EXPECT_EQ(line->inputMask(), "90000;_");
    line->selectAll();
    QTest::keyClicks(line, "6x0");
    QTest::keyClick(line, Qt::Key_Return);
    ASSERT_TRUE(EditorClosed(ValueCell("Timeout")));
    EXPECT_EQ(grid.GetIntValue("Timeout"), 60);

    // Emptied, Enter keeps the editor open (it decides at once) and the value.
    line = OpenEditor<QLineEdit>(ValueCell("Timeout"));
    ASSERT_NE(line, nullptr);
    line->selectAll();
    QTest::keyClick(line, Qt::Key_Backspace);
    // Enter on an empty masked line is refused on the spot, so the same widget is still the cell's
    // editor.
    QTest::keyClick(line, Qt::Key_Return);
    EXPECT_EQ(view.indexWidget(ValueCell("Timeout")), line);
    // Escape abandons the empty text, and the stored "60" survives.
    QTest::keyClick(line, Qt::Key_Escape);
    ASSERT_TRUE(EditorClosed(ValueCell("Timeout")));
    EXPECT_EQ(grid.Value("Timeout"), "60");

    // A stored text longer than the mask is not cut by opening and leaving its editor.
    grid.SetValue("Timeout", "123456");
    line = OpenEditor<QLineEdit>(ValueCell("Timeout"));
    ASSERT_NE(line, nullptr);
    QTest::keyClick(line, Qt::Key_Return);
    ASSERT_TRUE(EditorClosed(ValueCell("Timeout")));
    EXPECT_EQ(grid.Value("Timeout"), "123456");
}

TEST_F(SettingsGridViewTest, APasswordIsTypedWithoutEchoAndShownMasked) {
    QLineEdit* line = OpenEditor<QLineEdit>(ValueCell("ResellerPsw"));
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->echoMode(), QLineEdit::Password);
    line->selectAll();
    QTest::keyClicks(line, "s3cret");
    QTest::keyClick(line, Qt::Key_Return);
    ASSERT_TRUE(EditorClosed(ValueCell("ResellerPsw")));

    EXPECT_EQ(grid.Value("ResellerPsw"), "s3cret");
    // The stored value is the plain text, while the display shows one '*' per character: six for
    // "s3cret".
    EXPECT_EQ(ValueCell("ResellerPsw").data(Qt::DisplayRole).toString(), "******");
}

TEST_F(SettingsGridViewTest, TheCursorFollowsTheRowsBothWays) {
    // Grid row 3 shows as view row 2, since the view omits the fixed row.
    grid.SetCurrentRow(3);
    EXPECT_EQ(view.currentIndex().row(), 2);

    // The click on model row 1 moves the grid's cursor to grid row 2, the reverse of the step
    // above.
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, Centre(grid.index(1, 0)));
    EXPECT_EQ(grid.CurrentRow(), 2);

    // New rows land below the row the operator chose; the cursor stays on it.
    grid.SetUseInsertAfterCurrent(true);
    // The cursor is on grid row 2, so the new row lands at 3 and the view cursor stays on view row
    // 1.
    grid.AddTextRow("Added", "");
    EXPECT_EQ(grid.RowOfKey("Added"), 3);
    EXPECT_EQ(view.currentIndex().row(), 1);

    // Removing a row above keeps the cursor's number, in the view as well.
    grid.DeleteKey("Protocol");
    EXPECT_EQ(grid.CurrentRow(), 2);
    EXPECT_EQ(view.currentIndex().row(), 1);
    EXPECT_EQ(grid.KeyAt(2), "Added");
}

TEST_F(SettingsGridViewTest, AProtocolSwitchRebuildsRowsWhileTheChoiceIsCommitted) {
    grid.SetUseInsertAfterCurrent(true);
    // Runs inside the commit of the value, and only when the cursor is on the Protocol row.
    grid.SetOnStringsChange([this] {
        if (grid.KeyAt(grid.CurrentRow()) != "Protocol")
            return;
        // Pick numbers count from one, so 2 is the second entry, "Ethernet".
        const bool ethernet = grid.GetPickNumber("Protocol") == 2;
        grid.DeleteKeys(ethernet ? QStringList{"ComPort"} : QStringList{"Address"});
        if (ethernet)
            grid.AddIPAddressRow("Address", "");
        else
            grid.AddComPortRow("ComPort", 4, false);
    });

    QComboBox* box = OpenEditor<QComboBox>(ValueCell("Protocol"));
    ASSERT_NE(box, nullptr);
    QTest::keyClick(box, Qt::Key_Down);
    ASSERT_TRUE(EditorClosed(ValueCell("Protocol")));
    // RowOfKey gives 0 for a key that is gone; Address takes grid row 2, directly below Protocol
    // on row 1, because insertion follows the cursor.
    EXPECT_EQ(grid.RowOfKey("ComPort"), 0);
    ASSERT_EQ(grid.RowOfKey("Address"), 2);

    // The row added during the commit must open its own editor and take typed text, so the rebuild
    // left the view consistent.
    QLineEdit* address = OpenEditor<QLineEdit>(ValueCell("Address"));
    ASSERT_NE(address, nullptr);
    address->setCursorPosition(0);
    QTest::keyClicks(address, "10.0.0.1");
    QTest::keyClick(address, Qt::Key_Return);
    ASSERT_TRUE(EditorClosed(ValueCell("Address")));
    EXPECT_EQ(grid.Value("Address"), "10.0.0.1");
}

} // namespace
} // namespace cv::test
