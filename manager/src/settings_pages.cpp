/*
 * Builds, fills and saves the settings grids of the payment solutions' pages from one static
 * table. KindPages maps each solution kind to a page and its row layout. Build adds the rows, Show
 * builds a page when needed and lets Fill copy the solution's settings into it, and Save copies
 * the grid back into a SolutionDraft. Pages with a "Protocol" switch delete one set of rows and
 * add another for each position, through ModeOf, both when the operator picks an entry and when a
 * solution is shown. While code fills a grid, its change handler is detached; Attach sets it again
 * so that operator edits mark edit mode.
 */
#include "settings_pages.h"

#include "solution_catalogue.h"

#include "cv/platform/codec.h"

#include <span>
#include <stdexcept>
#include <vector>

namespace cv::manager {

namespace {

using platform::fromCp1252;
using platform::toCp1252;

// A password row never shows the stored password; a saved text starting with '*' keeps it.
constexpr const char* PasswordMask = "*****";

// AddRow, ShowRow and SaveRow each switch on the row kind. TrimmedText is added like Text but
// saved trimmed. A MultiPay row's slot is shown by Fill and read by Save; SaveRow skips it.
enum class RowType {
    Text,
    TrimmedText,
    Password,
    Number,
    Port,
    Address,
    YesNo,
    Loglevel,
    Pick,
    ComPort,
    ComPortWithUsb,
    Baudrate,
    MultiPay,
};

// One row of a page. Unless the page says otherwise, a row edits the kind's setting of the same
// key: text rows as typed (or trimmed), number rows as whole numbers, yes/no rows as Booleans,
// pick-list rows as the position of their entry.
struct RowLayout {
    const char* key;
    RowType type;
    // The value that a new text, password, port or address row starts with.
    const char* initial = "";
    // The value that a new number row starts with.
    int number = 0;
    // The entries of a Pick row, in order; a stored number n shows entry n.
    std::vector<const char*> entries = {};
    // Shown as one blank when the setting is empty.
    bool blankWhenEmpty = false;
};

// Texts the operator recognises as to be replaced; every show replaces them at once.
constexpr const char* Placeholder = "...";

const RowLayout MultiPayRow{"MultiPay Terminal", RowType::MultiPay};
const RowLayout LoglevelRow{"Loglevel", RowType::Loglevel};
RowLayout TimeoutRow(int seconds = 45) {
    return {"Timeout", RowType::Number, "", seconds};
}
RowLayout YesNoRow(const char* key) {
    return {key, RowType::YesNo};
}
RowLayout TextRow(const char* key, const char* initial = Placeholder) {
    return {key, RowType::Text, initial};
}

// The rows of one mode of a page's "Protocol" row, in the order they are shown, and the rows of
// the other modes that go when it is chosen.
struct ProtocolMode {
    // Keys of the other modes' rows, deleted before this mode's rows are added.
    std::vector<const char*> removes;
    std::vector<RowLayout> rows;
};

struct PageLayout {
    SettingsPage page;
    const char* caption; // UTF-8
    int icon;
    // Prefix of the error line written when showing a solution on this page fails; the exception's
    // text follows it.
    const char* showError;
    // Prefix of the error line written when switching the protocol rows fails.
    const char* switchError = "";
    // The rows appended when the page is built, in order; a page with a "Protocol" switch adds
    // the rows of the row's mode below it afterwards.
    std::vector<RowLayout> rows = {};
    // Rows whose settings save as their position; "MultiPay Terminal" and "Protocol" of pages
    // with a switch are handled by the page.
    bool hasSwitch = false;
    // Passed into the draft on Save; the Nets page also demands it for some protocols.
    bool ensureCheckProcess = false;
};

// The kinds and their pages (the shared page has one entry per kind).
struct KindPage {
    // The solution's kind number, as KindNumber answers it.
    int kind;
    SettingsPage page;
    PageLayout layout;
};

const std::vector<const char*> SerialKeys{"Baudrate", "ComPort", "UseHostNetwork"};
const std::vector<const char*> EthernetKeys{"Address", "Port"};
constexpr const char* PointExampleAddress = "192.168.1.100";
constexpr const char* SamportExampleAddress = "192.168.1.200";

// Built once, on the first call, and kept from then on, so PageLayout pointers taken from it stay
// valid. Kinds 15, 16, 18, 19 and 20 share SettingsPage::Shared; every other page appears in
// exactly one entry.
const std::vector<KindPage>& KindPages() {
    static const std::vector<KindPage> pages{
        {2,
         SettingsPage::Paypoint,
         {SettingsPage::Paypoint,
          "Paypoint",
          2,
          "ShowPayPoint ",
          "ChangePayPointProtocolSetup ",
          {MultiPayRow,
           {"Protocol", RowType::Pick, "", 0, {"Paypoint", "Sofie", "Paypoint over ethernet"}},
           LoglevelRow,
           TimeoutRow(),
           YesNoRow("ConvertIssuerIDToCardType")},
          true}},
        {4,
         SettingsPage::Nets,
         {SettingsPage::Nets,
          "Nets",
          7,
          "ShowNets ",
          "ToggleNetsProtocol ",
          {MultiPayRow,
           {"Protocol", RowType::Pick, "", 0, {"COM", "Ethernet", "Use Device Settings"}},
           {"ComPort", RowType::ComPort},
           {"Baudrate", RowType::Baudrate},
           {"Port", RowType::Port, "9500"},
           TextRow("DeviceString", "SAGEM MONETEL USB Telium"),
           TextRow("OperID"),
           TextRow("TellusID"),
           LoglevelRow,
           TimeoutRow(),
           YesNoRow("Verify Signature")},
          true}},
        {5,
         SettingsPage::Samport,
         {SettingsPage::Samport,
          "Bambora v2.x",
          6,
          "ShowSamport ",
          "ChangeSamportProtocolSetup ",
          {MultiPayRow,
           {"Protocol", RowType::Pick, "", 0, {"COM", "Ethernet"}},
           LoglevelRow,
           TimeoutRow(),
           {"CardInsertionTimeout", RowType::Number, "", 25},
           YesNoRow("AllowAutoModeCancel"),
           YesNoRow("UseExtendedSettleReport"),
           YesNoRow("UseInteractivedialogs"),
           YesNoRow("AllowManualEnterOfCode")},
          true}},
        {8, SettingsPage::SEQR, {SettingsPage::SEQR, "SEQR", 3, "ShowSEQR "}},
        {9,
         SettingsPage::SamportV1,
         {SettingsPage::SamportV1, "Samport v1.x", 6, "ShowSamportV1 "}},
        {10,
         SettingsPage::RoomDebit,
         {SettingsPage::RoomDebit,
          "Rums Debitering",
          8,
          "ShowRoomDebit ",
          "ToggleRoomDebitProtocol ",
          {{"Protocol", RowType::Pick, "", 0, {"Hotsoft", "Happy Booking"}},
           YesNoRow("StoreReciept"),
           YesNoRow("ECR Debit"),
           YesNoRow("UseRoomNumberAsFirstChoice"),
           LoglevelRow,
           TimeoutRow(),
           {"CardInsertionTimeout", RowType::Number, "", 10}},
          true}},
        {11,
         SettingsPage::ClearOn,
         {SettingsPage::ClearOn,
          "ClearOn Kuponginlösen",
          9,
          "ShowClearOn ",
          "",
          {TextRow("ServerAddress"), TextRow("KIStoreId"), TextRow("ConceptId"), TextRow("StoreId"),
           TextRow("StoreOwnerId"), TextRow("CountryCode"), YesNoRow("StoreReciept"),
           YesNoRow("Full Amount"), LoglevelRow, TimeoutRow()}}},
        {12,
         SettingsPage::Retain24,
         {SettingsPage::Retain24,
          "Retain24",
          -1,
          "ShowRetain24 ",
          "",
          {TextRow("ServerAddress"), TextRow("ResellerId"), LoglevelRow, TimeoutRow(),
           YesNoRow("StoreReciept")}}},
        {14,
         SettingsPage::Qliro,
         {SettingsPage::Qliro,
          "Qliro - Fakturering",
          10,
          "ShowQliro ",
          "",
          {TextRow("ServerAddress"),
           TextRow("ResellerId"),
           TextRow("ResellerUser"),
           {"ResellerPsw", RowType::Password, PasswordMask},
           LoglevelRow,
           TimeoutRow(),
           YesNoRow("StoreReciept")}}},
        {17,
         SettingsPage::Resurs,
         {SettingsPage::Resurs,
          "Resurs Betalning",
          11,
          "Show_CVResurs ",
          "",
          {TextRow("ServerAddress"),
           {"StoreId", RowType::TrimmedText, Placeholder, 0, {}, true},
           TextRow("ResellerUser"),
           LoglevelRow,
           TimeoutRow()}}},
        {15,
         SettingsPage::Shared,
         {SettingsPage::Shared,
          "Velmor Extern Terminal",
          14,
          "ShowExtern ",
          "",
          {MultiPayRow, TextRow("ReceiptTitle"), TextRow("ReceiptAmountTitle"), LoglevelRow,
           TimeoutRow()}}},
        {16,
         SettingsPage::Shared,
         {SettingsPage::Shared,
          "Velmor Kupong Inlösen",
          13,
          "ShowCoupons ",
          "",
          {TextRow("ServerAddress"),
           {"StoreId", RowType::TrimmedText, Placeholder},
           LoglevelRow,
           TimeoutRow(),
           YesNoRow("StoreReciept"),
           YesNoRow("UseAsDiscountCoupon")}}},
        {18,
         SettingsPage::Shared,
         {SettingsPage::Shared,
          "Norvale Inlösen",
          12,
          "ShowNorvale ",
          "",
          {TextRow("ServerAddress"),
           {"StoreId", RowType::TrimmedText, Placeholder},
           {"Protocol", RowType::Pick, "", 0, {"Bonuskund", "Presentkort"}},
           LoglevelRow,
           TimeoutRow(),
           YesNoRow("StoreReciept"),
           YesNoRow("ShowSaldo"),
           YesNoRow("ShowExpiryDate")}}},
        {19,
         SettingsPage::Shared,
         {SettingsPage::Shared,
          "VIM - Verifone Integration Module",
          15,
          "ShowVim ",
          "",
          {TextRow("TerminalId"), TextRow("TerminalName"), LoglevelRow, TimeoutRow()},
          false,
          true}},
        {20,
         SettingsPage::Shared,
         {SettingsPage::Shared,
          "Westpay - Integration Module",
          14,
          "ShowWestpay ",
          "",
          {TextRow("TerminalId"),
           TextRow("TerminalIP"),
           {"TerminalPort", RowType::Number, "", 3000},
           LoglevelRow,
           TimeoutRow(),
           YesNoRow("AllowTip")},
          false,
          true}},
    };
    return pages;
}

// The first entry for the kind, or nullptr when the kind has no page.
const KindPage* KindPageOf(int kind) {
    for (const KindPage& entry : KindPages())
        if (entry.kind == kind)
            return &entry;
    return nullptr;
}

// Paypoint's ComPort list ends with "USB"; Bambora's (samport) list has no USB entry but adds a
// UseHostNetwork row.
const std::vector<RowLayout>& SerialRows(bool samport) {
    static const std::vector<RowLayout> point{{"ComPort", RowType::ComPortWithUsb},
                                              {"Baudrate", RowType::Baudrate}};
    static const std::vector<RowLayout> bambora{
        {"ComPort", RowType::ComPort}, {"Baudrate", RowType::Baudrate}, YesNoRow("UseHostNetwork")};
    return samport ? bambora : point;
}

// Both sets of rows start with an example address; Paypoint uses port 9500 and Bambora port 1337.
const std::vector<RowLayout>& EthernetRows(bool samport) {
    static const std::vector<RowLayout> point{{"Address", RowType::Address, PointExampleAddress},
                                              {"Port", RowType::Port, "9500"}};
    static const std::vector<RowLayout> bambora{
        {"Address", RowType::Address, SamportExampleAddress}, {"Port", RowType::Port, "1337"}};
    return samport ? bambora : point;
}

// The mode a position of the page's "Protocol" row selects.
ProtocolMode ModeOf(SettingsPage page, int position) {
    switch (page) {
    case SettingsPage::Paypoint:
        // Paypoint: position 3, "Paypoint over ethernet", replaces the serial rows with Address
        // and Port; every other position brings the serial rows back.
        return position == 3 ? ProtocolMode{SerialKeys, EthernetRows(false)}
                             : ProtocolMode{EthernetKeys, SerialRows(false)};
    case SettingsPage::Samport:
        // Bambora: position 2 is "Ethernet".
        return position == 2 ? ProtocolMode{SerialKeys, EthernetRows(true)}
                             : ProtocolMode{EthernetKeys, SerialRows(true)};
    case SettingsPage::Nets:
        // Nets position 2, "Ethernet": only the Port row.
        if (position == 2)
            return {{"Baudrate", "ComPort", "DeviceString"}, {{"Port", RowType::Port, "9500"}}};
        // Position 3, "Use Device Settings": DeviceString and Baudrate, with no ComPort row.
        if (position == 3)
            return {{"Port", "ComPort"},
                    {TextRow("DeviceString", "SAGEM MONETEL USB Telium"),
                     {"Baudrate", RowType::Baudrate}}};
        // Position 1, "COM", and any other position: the serial rows.
        return {{"Port", "DeviceString"},
                {{"ComPort", RowType::ComPort}, {"Baudrate", RowType::Baudrate}}};
    case SettingsPage::RoomDebit:
        // Room debit position 1, "Hotsoft": server, port and terminal number. Every other position
        // gets the reseller rows.
        if (position == 1)
            return {{"ServerAddress", "ResellerId", "ResellerUser", "ResellerPsw"},
                    {TextRow("ServerAddress"),
                     {"Port", RowType::Port, "1024"},
                     {"TerminalId", RowType::Number, "", 1}}};
        return {{"ServerAddress", "Port", "TerminalId"},
                {TextRow("ServerAddress"),
                 TextRow("ResellerId"),
                 TextRow("ResellerUser"),
                 {"ResellerPsw", RowType::Password, PasswordMask}}};
    default:
        // Only pages with hasSwitch reach ModeOf, and each of them is a case above.
        throw std::logic_error("the page has no protocol switch");
    }
}

QStringList Entries(const std::vector<const char*>& entries) {
    QStringList list;
    for (const char* entry : entries)
        list << QString::fromUtf8(entry);
    return list;
}

// Adds the row of one layout entry with that kind's defaults; comPorts is how many COM entries a
// ComPort row lists.
void AddRow(TCV_ValueListEditor& grid, const RowLayout& row, int comPorts) {
    const QString key = QString::fromUtf8(row.key);
    const QString initial = QString::fromUtf8(row.initial);
    switch (row.type) {
    case RowType::Text:
    case RowType::TrimmedText:
        grid.AddTextRow(key, initial);
        break;
    case RowType::Password:
        grid.AddPasswordRow(key, initial);
        break;
    case RowType::Number:
        grid.AddNumberRow(key, row.number);
        break;
    case RowType::Port:
        grid.AddPortRow(key, initial);
        break;
    case RowType::Address:
        grid.AddIPAddressRow(key, initial);
        break;
    case RowType::YesNo:
        // Default number 1 is "No", so a new yes/no row starts as No; GetBoolValue reads position
        // 1, "Yes", as true.
        grid.AddPickListRow(key, {"No", "Yes"}, 1);
        break;
    case RowType::Loglevel:
        grid.AddLoglevelRow(key);
        break;
    case RowType::Pick:
        grid.AddPickListRow(key, Entries(row.entries), 1);
        break;
    case RowType::ComPort:
    case RowType::ComPortWithUsb:
        grid.AddComPortRow(key, comPorts, row.type == RowType::ComPortWithUsb);
        break;
    case RowType::Baudrate:
        grid.AddBaudrateRow(key);
        break;
    case RowType::MultiPay:
        grid.AddPickListRow(key, MultiPayEntries(), 1);
        break;
    }
}

// Fills a row from the setting of its key.
void ShowRow(TCV_ValueListEditor& grid, const RowLayout& row, const SolutionSettings& settings) {
    const QString key = QString::fromUtf8(row.key);
    switch (row.type) {
    case RowType::Password:
        // The stored password never enters the grid; the mask stands for it until the operator
        // types another one.
        grid.SetValue(key, PasswordMask);
        break;
    case RowType::YesNo:
        grid.SetBoolValue(key, settings.Boolean(row.key));
        break;
    case RowType::Loglevel:
    case RowType::Pick:
        // The stored number is the entry's position counted from 1. A number that has no entry,
        // such as 0, shows the first entry, because SetPickIndex falls back to it.
        grid.SetPickNumber(key, settings.Integer(row.key));
        break;
    default: {
        const std::string value = settings.ValueText(row.key);
        // Settings hold CP1252 text. Only Resurs's StoreId sets blankWhenEmpty, and it shows an
        // empty setting as " ".
        grid.SetValue(key, fromCp1252(value.empty() && row.blankWhenEmpty ? " " : value));
        break;
    }
    }
}

// Copies a row into the setting of its key; a number row that holds no whole number throws.
void SaveRow(const TCV_ValueListEditor& grid, const RowLayout& row, SolutionSettings& settings) {
    const QString key = QString::fromUtf8(row.key);
    switch (row.type) {
    case RowType::Password: {
        const QString value = grid.Value(key);
        // Any value that starts with '*', the mask included, leaves the stored password unchanged.
        if (!value.startsWith('*'))
            settings.SetText(row.key, toCp1252(value));
        break;
    }
    case RowType::TrimmedText:
        settings.SetText(row.key, toCp1252(grid.Value(key).trimmed()));
        break;
    case RowType::Text:
    case RowType::Address:
    case RowType::ComPort:
    case RowType::ComPortWithUsb:
        settings.SetText(row.key, toCp1252(grid.Value(key)));
        break;
    case RowType::Number:
    case RowType::Port:
    case RowType::Baudrate:
        // GetIntValue throws ConversionError for text that is not a whole number; Save does not
        // catch it.
        settings.SetInteger(row.key, grid.GetIntValue(key));
        break;
    case RowType::YesNo:
        settings.SetBoolean(row.key, grid.GetBoolValue(key));
        break;
    case RowType::Loglevel:
    case RowType::Pick:
        // The position counted from 1; a value outside the list saves as 0 (-1 + 1).
        settings.SetInteger(row.key, grid.GetPickNumber(key));
        break;
    case RowType::MultiPay:
        // Save puts the slot into the draft instead of into a setting.
        break;
    }
}

bool IsSwitchRow(const RowLayout& row, const PageLayout& layout) {
    // The Norvale page has a "Protocol" row but no switch, so that row is shown and saved as an
    // ordinary pick row.
    return layout.hasSwitch && std::string_view(row.key) == "Protocol";
}

const TComPortSolution& ComPortSolution(const TPaymentSolution& solution) {
    // On address pages the address and port live in the solution's ComPort, which only a
    // TComPortSolution answers; any other solution raises logic_error, which Show reports.
    const auto* comPort = dynamic_cast<const TComPortSolution*>(&solution);
    if (!comPort)
        throw std::logic_error("the solution keeps no address in its ComPort");
    return *comPort;
}

// The protocol the solution's page shows: a stored protocol outside the "Protocol" row's list
// shows as its first entry, with that entry's rows, so that what the page shows is what Register
// stores.
int ProtocolOf(const PageLayout& layout, const TPaymentSolution& solution) {
    int protocol = 0;
    // The Bambora page asks the solution for its protocol through GetProtocol, not through a
    // "Protocol" setting.
    if (layout.page == SettingsPage::Samport) {
        const auto* samport = dynamic_cast<const TPaymentSolutionSamport*>(&solution);
        if (!samport)
            throw std::logic_error("not a Bambora solution");
        protocol = samport->GetProtocol();
    } else {
        protocol = solution.Settings().Integer("Protocol");
    }
    for (const RowLayout& row : layout.rows)
        if (IsSwitchRow(row, layout) && (protocol < 1 || protocol > std::ssize(row.entries)))
            return 1;
    return protocol;
}

// An Ethernet terminal is stored as its address, a colon and the port in ComPort: without an
// address that would read back as a serial port name.
void RefuseMissingAddress(const QString& address) {
    // Spaces are removed first. A text left empty, or starting with '.' because nothing comes
    // before the first dot, counts as having no address.
    const QString bare = QString(address).remove(' ');
    if (bare.isEmpty() || bare.startsWith('.'))
        throw RowRefused("The \"Address\" row holds no terminal address: enter the address of "
                         "the Ethernet terminal");
}

} // namespace

// The entry position equals the MultiPay slot: index 0 is OFF and 1 to 4 are the slots. Fill and
// Save use the index directly.
QStringList MultiPayEntries() {
    return {"0 - OFF", "1 - MP 1", "2 - MP 2", "3 - MP 3", "4 - MP 4"};
}

// The page's grid, owned here, and the layout it was built from, which points into KindPages.
struct SettingsPages::Page {
    std::unique_ptr<TCV_ValueListEditor> grid;
    const PageLayout* layout = nullptr;
};

SettingsPages::SettingsPages(SettingsPagesHost& host) : host_(host) {
    // Every page gets a Page, but SEQR, SamportV1 and Payzone get no grid. Editor answers nullptr
    // for them, so Show returns such a page unfilled and Save returns the draft unchanged.
    for (int at = 0; at < KindPageCount; ++at) {
        pages_[at] = std::make_unique<Page>();
        const auto page = static_cast<SettingsPage>(at);
        if (page != SettingsPage::SEQR && page != SettingsPage::SamportV1 &&
            page != SettingsPage::Payzone)
            pages_[at]->grid = std::make_unique<TCV_ValueListEditor>();
    }
    // The first entry of each page gives it a layout, so Caption and Icon work before any build.
    for (const KindPage& entry : KindPages())
        if (!pages_[static_cast<int>(entry.page)]->layout)
            pages_[static_cast<int>(entry.page)]->layout = &entry.layout;
    // The shared page's layout depends on the kind being shown, so it stays unset until Build;
    // until then Caption answers "Betalning" and Icon answers 12.
    pages_[static_cast<int>(SettingsPage::Shared)]->layout = nullptr;
}

SettingsPages::~SettingsPages() = default;

std::optional<SettingsPage> SettingsPages::PageOfKind(int kind) {
    const KindPage* entry = KindPageOf(kind);
    return entry ? std::optional(entry->page) : std::nullopt;
}

SettingsPages::Page& SettingsPages::PageFor(SettingsPage page) {
    return *pages_[static_cast<int>(page)];
}

TCV_ValueListEditor* SettingsPages::Editor(SettingsPage page) {
    return PageFor(page).grid.get();
}

QString SettingsPages::Caption(SettingsPage page) const {
    // Payzone has no entry in the table, so its caption and icon are given here.
    if (page == SettingsPage::Payzone)
        return "Payzone";
    const PageLayout* layout = pages_[static_cast<int>(page)]->layout;
    return layout ? QString::fromUtf8(layout->caption) : QString("Betalning");
}

int SettingsPages::Icon(SettingsPage page) const {
    if (page == SettingsPage::Payzone)
        return 5;
    const PageLayout* layout = pages_[static_cast<int>(page)]->layout;
    return layout ? layout->icon : 12;
}

void SettingsPages::Detach(SettingsPage page) {
    // An empty handler: rows changed by code then neither mark edit mode nor switch protocols.
    if (TCV_ValueListEditor* grid = Editor(page))
        grid->SetOnStringsChange({});
}

void SettingsPages::Attach(SettingsPage page) {
    TCV_ValueListEditor* grid = Editor(page);
    if (!grid)
        return;
    const PageLayout* layout = PageFor(page).layout;
    // Any edit marks edit mode; on a page with a switch, a change may also switch the protocol
    // rows.
    if (layout && layout->hasSwitch)
        grid->SetOnStringsChange([this, page] { ProtocolChanged(page); });
    else
        grid->SetOnStringsChange([this] { host_.SetEditMode(true); });
}

void SettingsPages::ProtocolChanged(SettingsPage page) {
    host_.SetEditMode(true);
    TCV_ValueListEditor& grid = *Editor(page);
    // The handler is given no key, so the cursor row stands for the row that changed; only a
    // change while the cursor is on "Protocol" switches rows.
    if (grid.KeyAt(grid.CurrentRow()).compare("Protocol", Qt::CaseInsensitive) == 0)
        SwitchProtocol(page, grid.GetPickNumber("Protocol"));
}

void SettingsPages::SwitchProtocol(SettingsPage page, int position) {
    // Detached while the rows change, since otherwise each row deleted or added would call
    // ProtocolChanged again.
    Detach(page);
    SwitchProtocolRows(page, position);
    Attach(page);
}

void SettingsPages::SwitchProtocolRows(SettingsPage page, int position) {
    TCV_ValueListEditor& grid = *Editor(page);
    try {
        const ProtocolMode mode = ModeOf(page, position);
        QStringList removes;
        for (const char* key : mode.removes)
            removes << key;
        grid.DeleteKeys(removes);
        // Each row lands directly below "Protocol": adding them last first shows them in order.
        grid.SetCurrentRow(grid.RowOfKey("Protocol"));
        // RowOfKey is asked only after the deletes, which may have moved "Protocol". Example: Nets
        // "COM" first adds Baudrate at Protocol + 1, then ComPort at the same row, which leaves
        // ComPort above Baudrate.
        for (auto row = mode.rows.rbegin(); row != mode.rows.rend(); ++row)
            AddRow(grid, *row, host_.ComPortCount());
        const TPaymentSolution* current = host_.CurrentSolution();
        // The new room-debit rows take the current solution's values at once, but only when that
        // solution is of kind 10, the room-debit kind.
        if (page == SettingsPage::RoomDebit && current && current->KindNumber() == 10)
            ShowRoomDebitProtocol(position, *current);
    } catch (const std::exception& error) {
        // An exception from ModeOf or the grid stops the switch where it happened, and it is
        // reported with the page's switchError prefix.
        host_.AddErrorLine(PageFor(page).layout->switchError + std::string(error.what()));
    }
}

void SettingsPages::ShowRoomDebitProtocol(int protocol, const TPaymentSolution& solution) {
    try {
        TCV_ValueListEditor& grid = *Editor(SettingsPage::RoomDebit);
        for (const RowLayout& row : ModeOf(SettingsPage::RoomDebit, protocol).rows)
            ShowRow(grid, row, solution.Settings());
    } catch (const std::exception& error) {
        host_.AddErrorLine("ShowProtocolSettings " + std::string(error.what()));
    }
}

void SettingsPages::Build(SettingsPage page, int kind) {
    Page& target = PageFor(page);
    const PageLayout& layout = KindPageOf(kind)->layout;
    target.layout = &layout;
    TCV_ValueListEditor& grid = *target.grid;
    Detach(page);
    // While the page is built, rows go after the last row, so they appear in the order of the
    // table.
    grid.Clear();
    grid.SetUseInsertAfterCurrent(false);
    for (const RowLayout& row : layout.rows)
        AddRow(grid, row, host_.ComPortCount());
    // From here on, new rows go directly below the cursor row, as the protocol switch needs.
    grid.SetUseInsertAfterCurrent(true);
    if (layout.hasSwitch) {
        grid.SetCurrentRow(grid.RowOfKey("Protocol"));
        // A newly added "Protocol" row shows its first entry, so the rows of mode 1 are added.
        SwitchProtocolRows(page, grid.GetPickNumber("Protocol"));
    } else {
        grid.SetCurrentRow(1);
    }
    // Show compares this kind to decide whether the shared page must be built again.
    if (page == SettingsPage::Shared)
        sharedKind_ = kind;
    Attach(page);
}

std::optional<SettingsPage> SettingsPages::Show(const TPaymentSolution& solution) {
    const KindPage* entry = KindPageOf(solution.KindNumber());
    if (!entry)
        return std::nullopt;
    const SettingsPage page = entry->page;
    TCV_ValueListEditor* grid = Editor(page);
    if (!grid)
        return page;
    try {
        // A grid with at most one row has not been built yet. Example: a shared page built for
        // kind 15 is built again when a kind 16 solution is shown.
        if (grid->LineCount() <= 1 ||
            (page == SettingsPage::Shared && sharedKind_ != solution.KindNumber()))
            Build(page, solution.KindNumber());
        // Build attaches the handler again, so it is detached once more for the fill.
        Detach(page);
        Fill(page, solution);
        Attach(page);
    } catch (const std::exception& error) {
        // A failure can leave the page partly filled; the page is still answered, and the error
        // line is added.
        host_.AddErrorLine(entry->layout.showError + std::string(error.what()));
    }
    return page;
}

void SettingsPages::Fill(SettingsPage page, const TPaymentSolution& solution) {
    TCV_ValueListEditor& grid = *Editor(page);
    const PageLayout& layout = *PageFor(page).layout;
    const SolutionSettings& settings = solution.Settings();
    if (layout.hasSwitch) {
        const int protocol = ProtocolOf(layout, solution);
        // With the handler detached, setting the pick number does not switch rows by itself. The
        // rows are switched here, and only when the mode differs.
        if (grid.GetPickNumber("Protocol") != protocol) {
            grid.SetCurrentRow(grid.RowOfKey("Protocol"));
            grid.SetPickNumber("Protocol", protocol);
            SwitchProtocolRows(page, protocol);
        }
        // Address mode is Paypoint position 3 or Bambora position 2; there, Address and Port come
        // from the solution's ComPort instead of from settings.
        const bool address = (page == SettingsPage::Paypoint && protocol == 3) ||
                             (page == SettingsPage::Samport && protocol == 2);
        if (address) {
            const TComPortSolution& comPort = ComPortSolution(solution);
            grid.SetValue("Address", fromCp1252(comPort.GetAddress()));
            grid.SetValue("Port", fromCp1252(comPort.GetPort()));
        } else {
            for (const RowLayout& row : ModeOf(page, protocol).rows)
                ShowRow(grid, row, settings);
        }
    }
    // A MultiPay row shows the host's slot for the solution as an entry position. "Protocol" was
    // set above. Layout rows that the mode deleted, such as Nets's Port while "COM" is chosen, are
    // skipped.
    for (const RowLayout& row : layout.rows) {
        if (row.type == RowType::MultiPay)
            grid.SetPickIndex(QString::fromUtf8(row.key), host_.MultiPaySlotOf(solution.Index()));
        else if (!IsSwitchRow(row, layout) && grid.RowOfKey(QString::fromUtf8(row.key)) > 0)
            ShowRow(grid, row, settings);
    }
}

SolutionDraft SettingsPages::Save(const TPaymentSolution& solution,
                                  const std::string& displayName) {
    // The draft starts from the solution's settings, with no MultiPay slot and no check-process
    // demand; settings that have no row keep what they held.
    SolutionDraft draft{solution.Settings(), displayName, std::nullopt, false};
    const KindPage* entry = KindPageOf(solution.KindNumber());
    if (!entry || !Editor(entry->page))
        return draft;
    const SettingsPage page = entry->page;
    const TCV_ValueListEditor& grid = *Editor(page);
    const PageLayout& layout = entry->layout;
    SolutionSettings& settings = draft.settings;
    draft.ensureCheckProcess = layout.ensureCheckProcess;
    if (layout.hasSwitch) {
        const int protocol = grid.GetPickNumber("Protocol");
        // Bambora keeps no protocol of its own: it follows from ComPort.
        if (page != SettingsPage::Samport)
            settings.SetInteger("Protocol", protocol);
        const bool address = (page == SettingsPage::Paypoint && protocol == 3) ||
                             (page == SettingsPage::Samport && protocol == 2);
        if (address) {
            // RowRefused is thrown before ComPort is touched, so a refused save changes nothing.
            RefuseMissingAddress(grid.Value("Address"));
            // ComPort first becomes the address, then ComPortWithPort joins it with the port from
            // the grid.
            settings.SetText("ComPort", toCp1252(grid.Value("Address")));
            settings.SetText(
                "ComPort", ComPortWithPort(settings.Text("ComPort"), toCp1252(grid.Value("Port"))));
        } else {
            for (const RowLayout& row : ModeOf(page, protocol).rows)
                SaveRow(grid, row, settings);
        }
        // Nets on "Ethernet" (2), or with a value outside the list (0), demands the check process.
        if (page == SettingsPage::Nets && protocol != 1 && protocol != 3)
            draft.ensureCheckProcess = true;
    }
    // The MultiPay slot is the entry's position: 0 for OFF, 1 to 4, or -1 when the value is not an
    // entry. Rows the mode deleted are skipped, so their settings stay as stored.
    for (const RowLayout& row : layout.rows) {
        if (row.type == RowType::MultiPay)
            draft.multiPaySlot = grid.GetPickIndex(QString::fromUtf8(row.key));
        else if (!IsSwitchRow(row, layout) && grid.RowOfKey(QString::fromUtf8(row.key)) > 0)
            SaveRow(grid, row, settings);
    }
    return draft;
}

} // namespace cv::manager
