/*
 * Holds the settings table of every payment-solution kind, together with SolutionSettings, which
 * keeps one kind's values. Each kind's row points at a constant array of descriptions, whose order
 * is the write order, and optionally at a list of keys that gives a different read order.
 * SolutionSettings starts from every default and keeps its values in a vector parallel to the
 * descriptions; it finds a key by linear search. Load reads every key from one snapshot and
 * applies each key's ReadRule, and Save writes every key inside one change of the file.
 */
#include "solution_settings.h"

#include <algorithm>
#include <array>
#include <stdexcept>

namespace cv::manager {

namespace {

using std::string_view_literals::operator""sv;
using R = ReadRule;
using D = SettingDescription;

// Defaults of outside services and devices: example addresses of our own choosing, to be
// replaced in the configuration.
constexpr std::string_view seqrServer = "https://extdev.seqr.example.com/soap/merchant";
constexpr std::string_view clearingServer =
    "https://clearing.example.com/OnlineClearing22/services/OnlineClearingService";
constexpr std::string_view voucherServer = "https://voucher.example.com/r24/services";
constexpr std::string_view invoiceServer = "https://invoice.example.com/posapi";
constexpr std::string_view couponServer = "http://coupons.example.com/CouponService";
constexpr std::string_view resursServer = "https://resurs.example.com/ws/V4/AfterShopFlowService";
constexpr std::string_view clubServer = "http://club.example.com/ClubService/ClubService.asmx";
constexpr std::string_view westpayHost = "192.0.2.10";

// Kind 2; ComPort uses NoBlanks so that a stored address and port carry no blanks.
constexpr std::array pointSettings{
    D{"ComPort", "COM1"sv, R::NoBlanks},
    D{"Baudrate", 115200},
    D{"Protocol", 1},
    D{"Loglevel", 3},
    D{"Timeout", 45},
    D{"ConvertIssuerIDToCardType", false},
};

// "Verify Signature" depends on the language; the Nets class sets it when it is created.
constexpr std::array netsSettings{
    D{"ComPort", "COM1"sv, R::NoBlanks},
    D{"Baudrate", 9600},
    D{"Loglevel", 3},
    D{"Timeout", 45},
    D{"OperID", "0000"sv},
    D{"TellusID", "TLX0001"sv},
    D{"Protocol", 1, R::ZeroDefault},
    D{"Port", 9500},
    D{"DeviceString", ""sv},
    D{"Verify Signature", false},
};

// Kind 5; here too ComPort loses its blanks, both when it is read and when it is set.
constexpr std::array samportSettings{
    D{"ComPort", "COM1"sv, R::NoBlanks},
    D{"Baudrate", 115200},
    D{"Loglevel", 3},
    D{"Timeout", 45},
    D{"CardInsertionTimeout", 25},
    D{"UseHostNetwork", false},
    D{"AllowAutoModeCancel", false},
    D{"UseExtendedSettleReport", false},
    D{"UseInteractivedialogs", false},
    D{"AllowManualEnterOfCode", false},
};

// The company name has a key of our own, after the keys the kind is known by.
constexpr std::array seqrSettings{
    D{"ServerAddress", seqrServer},
    D{"ResellerId", "velmor"sv},
    D{"ResellerUser", ""sv},
    D{"ResellerPsw", ""sv, R::Plain, true},
    D{"TerminalIdExternal", "External TerminalId"sv},
    D{"TerminalName", "Test Tillo 1 Velmor"sv},
    D{"TerminalQRcode", "000013050227"sv},
    D{"TerminalId", ""sv},
    D{"TerminalPsw", ""sv, R::Plain, true},
    D{"InvoiceTitle", "PAY IT NOW"sv},
    D{"Timeout", 45},
    D{"CompanyName", ""sv},
};

// Kind 9; ComPort is Plain here, so blanks are kept, unlike kinds 2, 4 and 5.
constexpr std::array samportV1Settings{
    D{"ComPort", "COM1"sv},
    D{"Baudrate", 19200},
    D{"Loglevel", 3},
    D{"Timeout", 45},
};

// Kind 10 writes StoreReciept after TerminalId, but its read order reads it right after
// CardInsertionTimeout.
constexpr std::array roomDebitSettings{
    D{"Protocol", 1, R::ZeroMeansOne},
    D{"Loglevel", 3},
    D{"Timeout", 45},
    D{"CardInsertionTimeout", 10},
    D{"ServerAddress", "localhost"sv},
    D{"Port", 1024},
    D{"TerminalId", 1},
    D{"StoreReciept", true},
    D{"ResellerId", "v1"sv},
    D{"ResellerUser", ""sv},
    D{"ResellerPsw", ""sv, R::Plain, true},
    D{"ECR Debit", true},
    D{"UseRoomNumberAsFirstChoice", true},
};
// Every name here must be a key of roomDebitSettings, because Load resolves each one through
// position, which throws for any other name. A key left out of the list would never be read.
constexpr std::array roomDebitReadOrder{
    "Protocol"sv,
    "Loglevel"sv,
    "Timeout"sv,
    "CardInsertionTimeout"sv,
    "StoreReciept"sv,
    "ServerAddress"sv,
    "Port"sv,
    "TerminalId"sv,
    "ResellerId"sv,
    "ResellerUser"sv,
    "ResellerPsw"sv,
    "ECR Debit"sv,
    "UseRoomNumberAsFirstChoice"sv,
};

// Kind 11; Full Amount is written before Loglevel, while its rule needs ConceptId to be loaded
// already.
constexpr std::array clearOnSettings{
    D{"ServerAddress", clearingServer},
    D{"KIStoreId", "4201554"sv},
    D{"ConceptId", "Velmor"sv},
    D{"StoreId", "Velmor Store"sv},
    D{"StoreOwnerId", "8"sv},
    D{"CountryCode", "SE"sv},
    D{"StoreReciept", true},
    D{"Full Amount", true, R::FullAmountByConcept},
    D{"Loglevel", 3},
    D{"Timeout", 45},
};
// ConceptId comes before Full Amount, so the FullAmountByConcept rule sees the value just read
// rather than the default.
constexpr std::array clearOnReadOrder{
    "ServerAddress"sv, "KIStoreId"sv, "ConceptId"sv, "StoreId"sv,      "StoreOwnerId"sv,
    "CountryCode"sv,   "Loglevel"sv,  "Timeout"sv,   "StoreReciept"sv, "Full Amount"sv,
};

constexpr std::array retain24Settings{
    D{"Loglevel", 3},
    D{"Timeout", 45},
    D{"ServerAddress", voucherServer},
    D{"ResellerId", "Velmor_TEST_Kund1"sv},
    D{"StoreReciept", true},
    D{"UsePinCodeVerification", true},
};

// Kind 14; Protocol is never read and is always written as 0, whatever value it holds.
constexpr std::array qliroSettings{
    D{"Protocol", 0, R::NeverRead},
    D{"Loglevel", 3},
    D{"Timeout", 45},
    D{"StoreReciept", true},
    D{"ServerAddress", invoiceServer},
    D{"ResellerId", "981"sv},
    D{"ResellerUser", ""sv},
    D{"ResellerPsw", ""sv, R::Plain, true},
};

constexpr std::array externSettings{
    D{"ReceiptTitle", "External payment"sv},
    D{"ReceiptAmountTitle", "Amount:"sv},
    D{"Full Amount", true},
    D{"Loglevel", 3},
    D{"Timeout", 45},
};
// Full Amount is written third but read last.
constexpr std::array externReadOrder{
    "ReceiptTitle"sv, "ReceiptAmountTitle"sv, "Loglevel"sv, "Timeout"sv, "Full Amount"sv,
};

constexpr std::array couponsSettings{
    D{"ServerAddress", couponServer}, D{"StoreId", "1"sv}, D{"StoreReciept", false},
    D{"Full Amount", true},           D{"Loglevel", 3},    D{"Timeout", 45},
    D{"UseAsDiscountCoupon", true},
};
// Reads Loglevel and Timeout before StoreReciept, whereas the write order puts StoreReciept third.
constexpr std::array couponsReadOrder{
    "ServerAddress"sv,
    "StoreId"sv,
    "Loglevel"sv,
    "Timeout"sv,
    "StoreReciept"sv,
    "Full Amount"sv,
    "UseAsDiscountCoupon"sv,
};

constexpr std::array resursSettings{
    D{"ServerAddress", resursServer},
    D{"ResellerUser", ""sv},
    D{"StoreId", "17103"sv},
    D{"Loglevel", 3},
    D{"Timeout", 45},
};

// Kind 18; a stored Protocol of 5 or 0 is read as 1, and a missing one keeps the default 1.
constexpr std::array norvaleSettings{
    D{"ServerAddress", clubServer},
    D{"StoreId", "30023"sv},
    D{"Protocol", 1, R::OneOrTwo},
    D{"StoreReciept", false},
    D{"Full Amount", true},
    D{"Loglevel", 3},
    D{"Timeout", 45},
    D{"ShowSaldo", true},
    D{"ShowExpiryDate", true},
};
constexpr std::array norvaleReadOrder{
    "ServerAddress"sv, "StoreId"sv,     "Protocol"sv,  "Loglevel"sv,       "Timeout"sv,
    "StoreReciept"sv,  "Full Amount"sv, "ShowSaldo"sv, "ShowExpiryDate"sv,
};

constexpr std::array vimSettings{
    D{"TerminalId", "Pos 1"sv},  D{"Loglevel", 3}, D{"Timeout", 45}, D{"TerminalName", "TLX0001"sv},
    D{"Verify Signature", true},
};

// Kind 20; the server and the auth server share the same host by default and differ only in port.
constexpr std::array westpaySettings{
    D{"TerminalId", "0"sv},
    D{"Loglevel", 3},
    D{"Timeout", 45},
    D{"Verify Signature", true},
    D{"TerminalIP", "0.0.0.0"sv},
    D{"TerminalPort", 3000},
    D{"ServerIP", westpayHost},
    D{"ServerPort", 55101},
    D{"AuthServerIP", westpayHost},
    D{"AuthServerPort", 55102},
    D{"AllowTip", true},
};

// SettingsOfKind indexes this array directly, so row i must describe kind i; the 21 rows cover
// kinds 0 to 20. An empty row gives a SolutionSettings with no values.
const std::array<KindSettings, 21> settingsTable{{
    {0, {}, {}},
    {1, {}, {}},
    {2, pointSettings, {}},
    {3, {}, {}},
    {4, netsSettings, {}},
    {5, samportSettings, {}},
    {6, {}, {}},
    {7, {}, {}},
    {8, seqrSettings, {}},
    {9, samportV1Settings, {}},
    {10, roomDebitSettings, roomDebitReadOrder},
    {11, clearOnSettings, clearOnReadOrder},
    {12, retain24Settings, {}},
    {13, {}, {}},
    {14, qliroSettings, {}},
    {15, externSettings, externReadOrder},
    {16, couponsSettings, couponsReadOrder},
    {17, resursSettings, {}},
    {18, norvaleSettings, norvaleReadOrder},
    {19, vimSettings, {}},
    {20, westpaySettings, {}},
}};

// Turns string_view defaults into owned strings. The alternatives are in the same order as in
// SettingValue, so the variant's index stays equal to SettingType.
SettingValue valueOf(const SettingDefault& value) {
    return std::visit(
        [](const auto& v) -> SettingValue {
            if constexpr (std::is_same_v<std::decay_t<decltype(v)>, std::string_view>)
                return std::string(v);
            else
                return v;
        },
        value);
}

// Gives the file form of a value: for example 115200 becomes "115200" and true becomes "1".
std::string textOf(const SettingValue& value) {
    if (const auto* text = std::get_if<std::string>(&value))
        return *text;
    if (const auto* number = std::get_if<std::int32_t>(&value))
        return std::to_string(*number);
    return std::get<bool>(value) ? "1" : "0";
}

// Each char passes through unsigned char, so std::tolower never receives a negative value.
std::string lowerAscii(std::string_view text) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower;
}

} // namespace

// Negative kinds and kinds above 20 fall back to row 0, which has no settings.
const KindSettings& SettingsOfKind(int kind) {
    return kind >= 0 && kind < static_cast<int>(settingsTable.size()) ? settingsTable[kind]
                                                                      : settingsTable[0];
}

std::string WithoutBlanks(std::string_view text) {
    std::string result;
    // Removes only the space character; tabs and other whitespace stay.
    std::copy_if(text.begin(), text.end(), std::back_inserter(result),
                 [](char c) { return c != ' '; });
    return result;
}

// kind_ points into the static table, so it outlives the object; values_ holds one entry for each
// description, at the same index.
SolutionSettings::SolutionSettings(int kind) : kind_(&SettingsOfKind(kind)) {
    for (const SettingDescription& description : kind_->settings)
        values_.push_back(valueOf(description.defaultValue));
}

bool SolutionSettings::Has(std::string_view key) const {
    return std::any_of(kind_->settings.begin(), kind_->settings.end(),
                       [&](const SettingDescription& d) { return d.key == key; });
}

// Throws with the key and the kind number, so a misspelt key fails at once instead of reading the
// wrong entry.
std::size_t SolutionSettings::position(std::string_view key) const {
    for (std::size_t at = 0; at < kind_->settings.size(); ++at)
        if (kind_->settings[at].key == key)
            return at;
    throw std::out_of_range("no setting \"" + std::string(key) + "\" in kind " +
                            std::to_string(kind_->kind));
}

const std::string& SolutionSettings::Text(std::string_view key) const {
    // std::get throws std::bad_variant_access when the key holds an integer or a bool.
    return std::get<std::string>(values_[position(key)]);
}

std::int32_t SolutionSettings::Integer(std::string_view key) const {
    return std::get<std::int32_t>(values_[position(key)]);
}

bool SolutionSettings::Boolean(std::string_view key) const {
    return std::get<bool>(values_[position(key)]);
}

void SolutionSettings::SetText(std::string_view key, std::string_view value) {
    const std::size_t at = position(key);
    // For kind 2, SetText("ComPort", "COM 1") stores "COM1"; for kind 9 the blank is kept.
    std::get<std::string>(values_[at]) =
        kind_->settings[at].rule == ReadRule::NoBlanks ? WithoutBlanks(value) : std::string(value);
}

void SolutionSettings::SetInteger(std::string_view key, std::int32_t value) {
    std::get<std::int32_t>(values_[position(key)]) = value;
}

void SolutionSettings::SetBoolean(std::string_view key, bool value) {
    std::get<bool>(values_[position(key)]) = value;
}

std::string SolutionSettings::ValueText(std::string_view key) const {
    return textOf(values_[position(key)]);
}

void SolutionSettings::read(const platform::ProfileText& text, std::string_view section,
                            std::size_t at) {
    const SettingDescription& description = kind_->settings[at];
    const std::string_view key = description.key;
    SettingValue& value = values_[at];
    switch (description.rule) {
    // The value keeps its default, and Save writes the default regardless.
    case ReadRule::NeverRead:
        return;
    case ReadRule::ZeroDefault:
        // A missing key gives 0, whatever the current value is, so the kind's own LoadSaveSettings
        // can resolve it afterwards.
        value = text.readInteger(section, key, 0);
        return;
    case ReadRule::ZeroMeansOne: {
        const int number = text.readInteger(section, key, 0);
        // A stored 0 or a missing key gives 1; a stored 3 stays 3.
        value = number == 0 ? 1 : number;
        return;
    }
    case ReadRule::OneOrTwo: {
        // The current value is the fallback, so a missing key keeps it, and it too is forced to 1
        // when it lies outside 1 to 2.
        const int number = text.readInteger(section, key, std::get<std::int32_t>(value));
        value = number < 1 || number > 2 ? 1 : number;
        return;
    }
    case ReadRule::FullAmountByConcept: {
        // "#" marks a missing key: it is neither "0" nor "1", so it falls through to the concept
        // test. For example, with ConceptId "Velmor" the lowered text is "velmor" and the result
        // is false.
        const std::string stored = text.readString(section, key, "#");
        value = stored == "0" || stored == "1" ? stored == "1"
                                               : lowerAscii(Text("ConceptId")) == "ormholmsleden";
        return;
    }
    case ReadRule::NoBlanks:
    case ReadRule::Plain:
        break;
    }
    // Plain and NoBlanks keys are read according to the type of their current value, and that
    // value is the fallback for a missing key.
    if (auto* current = std::get_if<std::string>(&value)) {
        const std::string stored = text.readString(section, key, *current);
        *current = description.rule == ReadRule::NoBlanks ? WithoutBlanks(stored) : stored;
    } else if (auto* number = std::get_if<std::int32_t>(&value)) {
        *number = text.readInteger(section, key, *number);
    } else {
        value = text.readBool(section, key, std::get<bool>(value));
    }
}

void SolutionSettings::Load(const platform::ProfileFile& ini, std::string_view section) {
    // One snapshot is taken, so every key is read from the same content even if the file changes
    // meanwhile.
    const platform::ProfileText text = ini.snapshot();
    if (kind_->readOrder.empty()) {
        for (std::size_t at = 0; at < values_.size(); ++at)
            read(text, section, at);
        return;
    }
    // Only the listed keys are read; any others keep their defaults.
    for (const std::string_view key : kind_->readOrder)
        read(text, section, position(key));
}

bool SolutionSettings::Save(platform::ProfileFile& ini, std::string_view section) const {
    return ini.change([&](platform::ProfileText& text) {
        bool changed = false;
        for (std::size_t at = 0; at < values_.size(); ++at) {
            const SettingDescription& description = kind_->settings[at];
            // For example, the Protocol of kind 14 is always written as "0", even after SetInteger
            // has changed the stored value.
            const bool fixed = description.rule == ReadRule::NeverRead;
            // `|=` does not short-circuit, so every key is written even after the first change has
            // been seen.
            changed |=
                text.writeString(section, description.key,
                                 textOf(fixed ? valueOf(description.defaultValue) : values_[at]));
        }
        return changed;
    });
}

} // namespace cv::manager
