// Every kind's settings page: its rows and their order, the protocol switches the operator
// triggers, and that showing a solution and saving it again gives back its settings.
#include "settings_grid_printing.h"
#include "settings_pages.h"
#include "solution_catalogue.h"
#include "solution_home.h"

#include "cv/records.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace cv::test {
namespace {

using manager::SettingsPage;
using manager::SettingsPages;
using manager::TCV_ValueListEditor;
using manager::TPaymentSolution;

// Host the pages call back into: it answers a port count of 15 and configured slots, and records
// error lines and the edit-mode flag for the tests to check.
class Host : public manager::SettingsPagesHost {
public:
    int ComPortCount() const override { return 15; }
    // An index with no configured slot answers 0.
    int MultiPaySlotOf(int index) const override {
        const auto found = slotOf.find(index);
        return found == slotOf.end() ? 0 : found->second;
    }
    void AddErrorLine(const std::string& text) override { errors.push_back(text); }
    void SetEditMode(bool on) override { editing = on; }
    const TPaymentSolution* CurrentSolution() const override { return current; }

    std::map<int, int> slotOf;
    std::vector<std::string> errors;
    bool editing = false;
    const TPaymentSolution* current = nullptr;
};

// Grid rows count from 1 up to and including LineCount, so the loop collects every key in shown
// order.
QStringList Keys(const TCV_ValueListEditor& grid) {
    QStringList keys;
    for (int row = 1; row <= grid.LineCount(); ++row)
        keys.append(grid.KeyAt(row));
    return keys;
}

class Pages : public ::testing::Test {
protected:
    // Index 3 is the one the multi-pay tests map to a slot through host_.slotOf.
    std::unique_ptr<TPaymentSolution> make(int kind) const {
        auto solution = manager::CreateSolutionOfKind(kind, home_.config());
        solution->SetIndex(3);
        return solution;
    }
    // The host is pointed at this solution before Show runs; the returned editor is dereferenced,
    // so this helper suits only kinds whose page has rows.
    TCV_ValueListEditor& show(const TPaymentSolution& solution) {
        host_.current = &solution;
        const auto page = pages_.Show(solution);
        EXPECT_TRUE(page.has_value());
        return *pages_.Editor(*page);
    }
    // The operator puts the cursor on the key's row and changes its value.
    static void edit(TCV_ValueListEditor& grid, const QString& key, const QString& value) {
        // The cursor is moved first, as the operator would, so a page handler that checks the
        // current row sees this key when the value changes.
        grid.SetCurrentRow(grid.RowOfKey(key));
        grid.SetValue(key, value);
    }
    // The operator picks an entry of the "Protocol" row.
    static void chooseProtocol(TCV_ValueListEditor& grid, const QString& entry) {
        const int row = grid.RowOfKey("Protocol");
        grid.SetCurrentRow(row);
        // row - 1 turns the grid row into the model row; EditRole is the typed-text path, and
        // setData must accept the entry.
        ASSERT_TRUE(grid.setData(grid.index(row - 1, 1), entry, Qt::EditRole));
    }

    SolutionHome home_;
    Host host_;
    // Built after host_, which it takes at construction, so the host exists as long as the pages
    // do.
    SettingsPages pages_{host_};
};

// The keys a kind's page shows, top to bottom, straight after Show.
struct ShownRows {
    int kind;
    QStringList keys;
};

// Only the kind is printed, which names the failing case without dumping the key list.
void PrintTo(const ShownRows& c, std::ostream* out) {
    *out << "kind " << c.kind;
}

class RowsOfAKind : public Pages, public ::testing::WithParamInterface<ShownRows> {};

// Showing a stored solution fills rows without counting as an edit, and no error line is written.
TEST_P(RowsOfAKind, ShowsItsRowsInOrderWithoutEnteringEditMode) {
    const auto solution = make(GetParam().kind);
    TCV_ValueListEditor& grid = show(*solution);
    EXPECT_EQ(Keys(grid), GetParam().keys);
    EXPECT_FALSE(host_.editing);
    EXPECT_TRUE(host_.errors.empty());
}

// Kinds with no page or with a page that has no rows are left out here and covered by
// KindsWithoutRowsOrWithoutAPage.
INSTANTIATE_TEST_SUITE_P(
    EveryKindWithRows, RowsOfAKind,
    ::testing::Values(
        ShownRows{2,
                  {"MultiPay Terminal", "Protocol", "ComPort", "Baudrate", "Loglevel", "Timeout",
                   "ConvertIssuerIDToCardType"}},
        ShownRows{4,
                  {"MultiPay Terminal", "Protocol", "ComPort", "Baudrate", "OperID", "TellusID",
                   "Loglevel", "Timeout", "Verify Signature"}},
        ShownRows{5,
                  {"MultiPay Terminal", "Protocol", "ComPort", "Baudrate", "UseHostNetwork",
                   "Loglevel", "Timeout", "CardInsertionTimeout", "AllowAutoModeCancel",
                   "UseExtendedSettleReport", "UseInteractivedialogs", "AllowManualEnterOfCode"}},
        ShownRows{10,
                  {"Protocol", "ServerAddress", "Port", "TerminalId", "StoreReciept", "ECR Debit",
                   "UseRoomNumberAsFirstChoice", "Loglevel", "Timeout", "CardInsertionTimeout"}},
        ShownRows{11,
                  {"ServerAddress", "KIStoreId", "ConceptId", "StoreId", "StoreOwnerId",
                   "CountryCode", "StoreReciept", "Full Amount", "Loglevel", "Timeout"}},
        ShownRows{12, {"ServerAddress", "ResellerId", "Loglevel", "Timeout", "StoreReciept"}},
        ShownRows{14,
                  {"ServerAddress", "ResellerId", "ResellerUser", "ResellerPsw", "Loglevel",
                   "Timeout", "StoreReciept"}},
        ShownRows{17, {"ServerAddress", "StoreId", "ResellerUser", "Loglevel", "Timeout"}},
        ShownRows{
            15, {"MultiPay Terminal", "ReceiptTitle", "ReceiptAmountTitle", "Loglevel", "Timeout"}},
        ShownRows{16,
                  {"ServerAddress", "StoreId", "Loglevel", "Timeout", "StoreReciept",
                   "UseAsDiscountCoupon"}},
        ShownRows{18,
                  {"ServerAddress", "StoreId", "Protocol", "Loglevel", "Timeout", "StoreReciept",
                   "ShowSaldo", "ShowExpiryDate"}},
        ShownRows{19, {"TerminalId", "TerminalName", "Loglevel", "Timeout"}},
        ShownRows{20,
                  {"TerminalId", "TerminalIP", "TerminalPort", "Loglevel", "Timeout", "AllowTip"}}),
    [](const auto& info) { return "Kind" + std::to_string(info.param.kind); });

// The operator changes "Protocol": the rows of the other mode go, those of the chosen one
// appear directly below it with their initial values.
struct Switch {
    const char* name;
    int kind;
    // Each entry is applied in order through chooseProtocol, so a case can switch away and back.
    std::vector<QString> choices; // the entries picked one after the other
    QStringList keys;             // rows afterwards
    // Only these keys are checked, after the last choice, and each must hold the initial value of
    // the mode the rows belong to.
    std::map<QString, QString> values;
};

void PrintTo(const Switch& c, std::ostream* out) {
    *out << c.name;
}

class ProtocolSwitch : public Pages, public ::testing::WithParamInterface<Switch> {};

// Unlike showing, a protocol choice must put the host into edit mode.
TEST_P(ProtocolSwitch, ExchangesTheRowsBelowProtocolAndEntersEditMode) {
    const Switch& c = GetParam();
    const auto solution = make(c.kind);
    TCV_ValueListEditor& grid = show(*solution);
    for (const QString& choice : c.choices)
        chooseProtocol(grid, choice);
    EXPECT_EQ(Keys(grid), c.keys);
    for (const auto& [key, value] : c.values)
        EXPECT_EQ(grid.Value(key), value) << key.toStdString();
    EXPECT_TRUE(host_.editing);
    EXPECT_TRUE(host_.errors.empty());
}

// Switching kind 2 to network and back restores "COM1" and "115200" rather than anything stored,
// and the kind-10 case expects the password row shown as "*****".
INSTANTIATE_TEST_SUITE_P(
    FourPages, ProtocolSwitch,
    ::testing::Values(
        Switch{"PaypointOverEthernet",
               2,
               {"Paypoint over ethernet"},
               {"MultiPay Terminal", "Protocol", "Address", "Port", "Loglevel", "Timeout",
                "ConvertIssuerIDToCardType"},
               {{"Port", "9500"}}},
        Switch{"PaypointBackToSerialOffersUsb",
               2,
               {"Paypoint over ethernet", "Sofie"},
               {"MultiPay Terminal", "Protocol", "ComPort", "Baudrate", "Loglevel", "Timeout",
                "ConvertIssuerIDToCardType"},
               {{"ComPort", "COM1"}, {"Baudrate", "115200"}}},
        Switch{"BamboraEthernet",
               5,
               {"Ethernet"},
               {"MultiPay Terminal", "Protocol", "Address", "Port", "Loglevel", "Timeout",
                "CardInsertionTimeout", "AllowAutoModeCancel", "UseExtendedSettleReport",
                "UseInteractivedialogs", "AllowManualEnterOfCode"},
               {{"Port", "1337"}}},
        Switch{"NetsEthernet",
               4,
               {"Ethernet"},
               {"MultiPay Terminal", "Protocol", "Port", "OperID", "TellusID", "Loglevel",
                "Timeout", "Verify Signature"},
               {{"Port", "9500"}}},
        Switch{"NetsDeviceSettings",
               4,
               {"Use Device Settings"},
               {"MultiPay Terminal", "Protocol", "DeviceString", "Baudrate", "OperID", "TellusID",
                "Loglevel", "Timeout", "Verify Signature"},
               {{"DeviceString", "SAGEM MONETEL USB Telium"}}},
        Switch{"NetsBackToCom",
               4,
               {"Ethernet", "COM"},
               {"MultiPay Terminal", "Protocol", "ComPort", "Baudrate", "OperID", "TellusID",
                "Loglevel", "Timeout", "Verify Signature"},
               {}},
        Switch{"RoomDebitHappyBookingMasksThePassword",
               10,
               {"Happy Booking"},
               {"Protocol", "ServerAddress", "ResellerId", "ResellerUser", "ResellerPsw",
                "StoreReciept", "ECR Debit", "UseRoomNumberAsFirstChoice", "Loglevel", "Timeout",
                "CardInsertionTimeout"},
               {{"ResellerPsw", "*****"}, {"ResellerId", "v1"}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Pages, PaypointSerialRowsOfferUsbAndNetsDoesNot) {
    const auto point = make(2);
    // The kind-2 port list ends in "USB"; the kind-4 list ends at "COM15", the host's
    // ComPortCount.
    EXPECT_EQ(show(*point).ItemProps("ComPort")->pickList.back(), "USB");
    const auto nets = make(4);
    EXPECT_EQ(show(*nets).ItemProps("ComPort")->pickList.back(), "COM15");
}

TEST_F(Pages, ChoosingComAgainOnBamboraResetsUseHostNetworkOnly) {
    auto solution = make(5);
    solution->Settings().SetBoolean("UseHostNetwork", true);
    solution->Settings().SetText("ComPort", "COM4");
    TCV_ValueListEditor& grid = show(*solution);
    ASSERT_EQ(grid.Value("UseHostNetwork"), "Yes");
    grid.SetCurrentRow(grid.RowOfKey("Protocol"));
    // The same entry typed again in another case is a change of the row's text.
    ASSERT_TRUE(grid.setData(grid.index(grid.RowOfKey("Protocol") - 1, 1), "com", Qt::EditRole));
    EXPECT_EQ(grid.Value("UseHostNetwork"), "No");
    EXPECT_EQ(grid.Value("ComPort"), "COM4");
}

TEST_F(Pages, ChoosingTheEntryShownRunsTheSwitchAgain) {
    auto solution = make(5);
    solution->Settings().SetBoolean("UseHostNetwork", true);
    solution->Settings().SetText("ComPort", "COM4");
    TCV_ValueListEditor& grid = show(*solution);
    ASSERT_EQ(grid.Value("Protocol"), "COM");
    ASSERT_EQ(grid.Value("UseHostNetwork"), "Yes");
    const int row = grid.RowOfKey("Protocol");
    grid.SetCurrentRow(row);
    // ChosenRole with the text already shown still runs the switch, unlike a plain edit that does
    // not change the text.
    ASSERT_TRUE(grid.setData(grid.index(row - 1, 1), "COM", TCV_ValueListEditor::ChosenRole));
    EXPECT_EQ(grid.Value("UseHostNetwork"), "No");
    EXPECT_EQ(grid.Value("ComPort"), "COM4");
    EXPECT_TRUE(host_.editing);
}

// A stored protocol that the "Protocol" row does not list shows as its first entry with that
// entry's rows, and a save stores what the page shows.
struct OutsideTheList {
    const char* name;
    int kind;
    int stored;
    QString shown;
    QStringList rowsBelowProtocol;
};

void PrintTo(const OutsideTheList& c, std::ostream* out) {
    *out << c.name;
}

class StoredProtocol : public Pages, public ::testing::WithParamInterface<OutsideTheList> {};

// A stored Protocol number the row does not list shows as the first entry with that entry's rows,
// logs no error, and Save writes 1, the first entry's number.
TEST_P(StoredProtocol, OutsideTheListShowsAndSavesTheFirstEntry) {
    const OutsideTheList& c = GetParam();
    auto solution = make(c.kind);
    solution->Settings().SetInteger("Protocol", c.stored);
    TCV_ValueListEditor& grid = show(*solution);
    EXPECT_EQ(grid.Value("Protocol"), c.shown);
    const int protocolRow = grid.RowOfKey("Protocol");
    for (int at = 0; at < c.rowsBelowProtocol.size(); ++at)
        EXPECT_EQ(grid.KeyAt(protocolRow + 1 + at), c.rowsBelowProtocol[at]);
    EXPECT_TRUE(host_.errors.empty());
    std::optional<manager::SolutionDraft> draft;
    ASSERT_NO_THROW(draft = pages_.Save(*solution, "x"));
    EXPECT_EQ(draft->settings.Integer("Protocol"), 1);
}

// Out-of-range values on both sides, 3 and -2, are covered for kind 10, and one per kind for kinds
// 2 and 4.
INSTANTIATE_TEST_SUITE_P(
    Pages, StoredProtocol,
    ::testing::Values(
        OutsideTheList{"RoomDebitThree", 10, 3, "Hotsoft", {"ServerAddress", "Port", "TerminalId"}},
        OutsideTheList{"RoomDebitNegative", 10, -2, "Hotsoft", {"ServerAddress", "Port"}},
        OutsideTheList{"PaypointSeven", 2, 7, "Paypoint", {"ComPort", "Baudrate"}},
        OutsideTheList{"NetsNine", 4, 9, "COM", {"ComPort", "Baudrate"}}),
    [](const auto& info) { return std::string(info.param.name); });

// One shared page serves several kinds; showing kind 19 after kind 16 must replace caption, icon,
// rows and the recorded kind.
TEST_F(Pages, TheSharedPageIsRebuiltWhenTheKindChanges) {
    const auto coupons = make(16);
    show(*coupons);
    EXPECT_EQ(pages_.Caption(SettingsPage::Shared), QString::fromUtf8("Velmor Kupong Inlösen"));
    const auto vim = make(19);
    TCV_ValueListEditor& grid = show(*vim);
    EXPECT_EQ(pages_.Caption(SettingsPage::Shared), "VIM - Verifone Integration Module");
    EXPECT_EQ(pages_.Icon(SettingsPage::Shared), 15);
    EXPECT_EQ(Keys(grid), (QStringList{"TerminalId", "TerminalName", "Loglevel", "Timeout"}));
    EXPECT_EQ(pages_.SharedKind(), 19);
}

// Kind 9 has a page but no editor, kind 0 has no page at all, and Save on kind 9 still carries the
// new display name.
TEST_F(Pages, KindsWithoutRowsOrWithoutAPage) {
    const auto samportV1 = make(9);
    EXPECT_EQ(pages_.Show(*samportV1), SettingsPage::SamportV1);
    EXPECT_EQ(pages_.Caption(SettingsPage::SamportV1), "Samport v1.x");
    EXPECT_EQ(pages_.Editor(SettingsPage::SamportV1), nullptr);
    const auto plain = make(0);
    EXPECT_FALSE(pages_.Show(*plain).has_value());
    EXPECT_EQ(pages_.Save(*samportV1, "renamed").displayName, "renamed");
}

// Settings that differ from the defaults, so that a row that is not shown or saved is noticed.
void Customise(TPaymentSolution& solution) {
    auto& settings = solution.Settings();
    for (const auto& description : settings.Descriptions()) {
        const std::string key(description.key);
        if (description.secret)
            settings.SetText(key, "s3cret");
        else if (key == "Loglevel")
            settings.SetInteger(key, 5);
        else if (description.type() == manager::SettingType::Integer && key != "Protocol")
            settings.SetInteger(key, 77);
        else if (description.type() == manager::SettingType::Boolean)
            settings.SetBoolean(key, !settings.Boolean(key));
        else if (description.type() == manager::SettingType::Text && key != "ComPort")
            settings.SetText(key, key + " value");
    }
}

struct RoundTrip {
    const char* name;
    int kind;
    int protocol;        // 0: keep the default
    const char* comPort; // empty: keep the default
};

void PrintTo(const RoundTrip& c, std::ostream* out) {
    *out << c.name;
}

class ShowThenSave : public Pages, public ::testing::WithParamInterface<RoundTrip> {};

// Show then Save with no edits must give back the text of every description unchanged.
TEST_P(ShowThenSave, GivesBackEverySetting) {
    const RoundTrip& c = GetParam();
    auto solution = make(c.kind);
    Customise(*solution);
    if (c.protocol)
        solution->Settings().SetInteger("Protocol", c.protocol);
    if (*c.comPort)
        solution->Settings().SetText("ComPort", c.comPort);
    // make gives index 3, so the host reports slot 2 for this solution.
    host_.slotOf[3] = 2;
    host_.current = solution.get();
    ASSERT_TRUE(pages_.Show(*solution).has_value());
    // gtest streams the message only on failure, so front() is called only when errors is not
    // empty.
    ASSERT_TRUE(host_.errors.empty()) << host_.errors.front();

    const manager::SolutionDraft draft = pages_.Save(*solution, "Till 7");
    for (const auto& description : solution->Settings().Descriptions())
        EXPECT_EQ(draft.settings.ValueText(description.key),
                  solution->Settings().ValueText(description.key))
            << description.key;
    EXPECT_EQ(draft.displayName, "Till 7");
    // Only drafts of kinds with a multi-pay row carry a slot, and that slot must be the host's 2.
    if (draft.multiPaySlot) {
        EXPECT_EQ(*draft.multiPaySlot, 2);
    }
}

INSTANTIATE_TEST_SUITE_P(
    EveryKindAndMode, ShowThenSave,
    ::testing::Values(RoundTrip{"PaypointSerial", 2, 2, "COM3"},
                      RoundTrip{"PaypointEthernet", 2, 3, "10.0.0.5:9600"},
                      RoundTrip{"NetsCom", 4, 1, "COM2"}, RoundTrip{"NetsEthernet", 4, 2, ""},
                      RoundTrip{"NetsDevice", 4, 3, ""}, RoundTrip{"BamboraCom", 5, 0, "COM9"},
                      RoundTrip{"BamboraNetwork", 5, 0, "10.1.1.1:1400"},
                      RoundTrip{"Seqr", 8, 0, ""}, RoundTrip{"SamportV1", 9, 0, ""},
                      RoundTrip{"RoomDebitHotsoft", 10, 1, ""},
                      RoundTrip{"RoomDebitHappyBooking", 10, 2, ""},
                      RoundTrip{"ClearOn", 11, 0, ""}, RoundTrip{"Retain24", 12, 0, ""},
                      RoundTrip{"Qliro", 14, 0, ""}, RoundTrip{"Extern", 15, 0, ""},
                      RoundTrip{"Coupons", 16, 0, ""}, RoundTrip{"Resurs", 17, 0, ""},
                      RoundTrip{"NorvalePresentkort", 18, 2, ""}, RoundTrip{"Vim", 19, 0, ""},
                      RoundTrip{"Westpay", 20, 0, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Each row type is converted on Save: " 30 " is trimmed to 30, "No" becomes false and "1 -
// Detailed" becomes level 1.
TEST_F(Pages, SavingConvertsRowsAsTheOperatorLeftThem) {
    auto solution = make(10);
    solution->Settings().SetInteger("Protocol", 2);
    solution->Settings().SetText("ResellerPsw", "old");
    TCV_ValueListEditor& grid = show(*solution);
    edit(grid, "ResellerPsw", "new one");
    edit(grid, "Timeout", " 30 ");
    edit(grid, "StoreReciept", "No");
    edit(grid, "Loglevel", "1 - Detailed");
    manager::SolutionDraft draft = pages_.Save(*solution, "");
    EXPECT_EQ(draft.settings.Text("ResellerPsw"), "new one");
    EXPECT_EQ(draft.settings.Integer("Timeout"), 30);
    EXPECT_FALSE(draft.settings.Boolean("StoreReciept"));
    EXPECT_EQ(draft.settings.Integer("Loglevel"), 1);
    // A text starting with '*' keeps the stored password.
    edit(grid, "ResellerPsw", "*changed");
    EXPECT_EQ(pages_.Save(*solution, "").settings.Text("ResellerPsw"), "old");
    // Nothing reached the solution.
    EXPECT_EQ(solution->Settings().Integer("Timeout"), 45);
}

TEST_F(Pages, ANumberRowThatHoldsNoNumberStopsTheSave) {
    const auto solution = make(19);
    TCV_ValueListEditor& grid = show(*solution);
    edit(grid, "Timeout", "4x");
    // "4x" is no number, so Save throws instead of returning a draft.
    EXPECT_THROW(pages_.Save(*solution, "VIM"), ConversionError);
}

TEST_F(Pages, StoreIdsAreTrimmedAndAnEmptyResursStoreIdShowsABlank) {
    auto resurs = make(17);
    resurs->Settings().SetText("StoreId", "");
    TCV_ValueListEditor& grid = show(*resurs);
    // An empty store id on the kind-17 page shows as a single space; on Save, "  42 " is trimmed
    // to "42".
    EXPECT_EQ(grid.Value("StoreId"), " ");
    edit(grid, "StoreId", "  42 ");
    EXPECT_EQ(pages_.Save(*resurs, "").settings.Text("StoreId"), "42");
}

TEST_F(Pages, MultiPayRowShowsTheSlotAndSavesTheChosenPosition) {
    auto solution = make(15);
    host_.slotOf[3] = 4;
    TCV_ValueListEditor& grid = show(*solution);
    // Slot 4 from the host shows as the fourth entry; a listed entry saves its position, and a
    // typed text that is not listed saves -1.
    EXPECT_EQ(grid.Value("MultiPay Terminal"), "4 - MP 4");
    edit(grid, "MultiPay Terminal", "1 - MP 1");
    EXPECT_EQ(pages_.Save(*solution, "").multiPaySlot, 1);
    edit(grid, "MultiPay Terminal", "typed");
    EXPECT_EQ(pages_.Save(*solution, "").multiPaySlot, -1);
}

TEST_F(Pages, PagesThatRunTheProcessCheckerAskForTheSetting) {
    const auto vim = make(19);
    show(*vim);
    // The flag follows the rows shown when Save runs: kind 4 asks for it only after its switch to
    // "Ethernet".
    EXPECT_TRUE(pages_.Save(*vim, "").ensureCheckProcess);
    auto nets = make(4);
    TCV_ValueListEditor& grid = show(*nets);
    EXPECT_FALSE(pages_.Save(*nets, "").ensureCheckProcess);
    chooseProtocol(grid, "Ethernet");
    EXPECT_TRUE(pages_.Save(*nets, "").ensureCheckProcess);
}

TEST_F(Pages, ALogLevelOutsideTheListShowsTheFirstEntry) {
    auto solution = make(12);
    solution->Settings().SetInteger("Loglevel", 9);
    // Level 9 is not listed, so the row shows the first entry.
    EXPECT_EQ(show(*solution).Value("Loglevel"), "1 - Detailed");
}

} // namespace
} // namespace cv::test
