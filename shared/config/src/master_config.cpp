/*
 * Reads and writes the settings of one CV_Master.config through the member profile_, each accessor
 * by section and key. Some getters (stopAndShowErrorMessage, logDaysDelete, useMaxComPort,
 * serverLogAges) write a default back when the stored value is absent or out of range, so reading
 * can change the file. Methods that need several keys to agree take one snapshot and read from it,
 * and serverLogAges and hashServiceCodesInClear write their keys inside one change call. Service
 * codes are checked and hashed through serviceCodeMatches and ServiceCodeHash. Multi-payment slots
 * live in sections named by multiPaymentSection.
 */
#include "cv/config/master_config.h"

#include "cv/config/service_code.h"
#include "cv/platform/ascii.h"
#include "cv/platform/file_bytes.h"
#include "cv/protocol.h"

#include <sys/stat.h>

#include <algorithm>

namespace cv::config {

namespace {

// Written back by logDaysDelete when the stored value is absent, 0 or 1.
constexpr int logDaysDeleteDefault = 14;
// Written back by useMaxComPort when the stored port is absent or not positive.
constexpr int useMaxComPortDefault = 15;
// Read and write for the owner only: the mode of a config created from its template.
constexpr unsigned configFileMode = 0600;

// Used by serverLogAges when the key is absent, or when the transaction days are unset and the
// stored log days are at or below serverLogDaysFloor.
constexpr int serverLogDaysDefault = 93;
// A LogDaysDelete this low was the manager's default; the server's transaction folder keeps more.
constexpr int serverLogDaysFloor = 14;
// Written by serverLogAges when the stored transaction-data days are absent or not positive.
constexpr int serverTransdataDaysDefault = 5;
// Returned by transDataVersion when the key is absent.
constexpr int transDataVersionDefault = 3;

namespace slot_keys = cv::protocol::slot_keys;

// Index 0 and 1 here are index 0 and 1 of the array hashServiceCodesInClear returns.
constexpr std::array<std::string_view, 2> serviceCodeKeys = {keys::serviceCode1,
                                                             keys::serviceCode2};

// A code in clear reads as kept in clear until it has been replaced.
MasterConfig::ServiceCodeState storedServiceCodeState(std::string_view stored) {
    // An absent key reads as empty, so it also counts as Missing.
    if (stored.empty())
        return MasterConfig::ServiceCodeState::Missing;
    // A value without the hash prefix is taken as a code still in clear.
    if (!ServiceCodeHash::looksHashed(stored))
        return MasterConfig::ServiceCodeState::KeptInClear;
    // With the prefix, parse decides: a wrong field count, non-canonical base64 or iterations out
    // of range make it Malformed.
    return ServiceCodeHash::parse(stored) ? MasterConfig::ServiceCodeState::Hashed
                                          : MasterConfig::ServiceCodeState::Malformed;
}

} // namespace

// Any int is accepted: slot 3 gives "MP_3", -1 gives "MP_-1". Every slot accessor below names its
// section here.
std::string multiPaymentSection(int slot) {
    return "MP_" + std::to_string(slot);
}

// "/opt/cv" and "/opt/cv/" both give "/opt/cv/" plus configFileName; an empty folder gives the
// bare file name, relative to the working directory.
MasterConfig MasterConfig::inFolder(const std::string& homeFolder) {
    std::string path = homeFolder;
    if (!path.empty() && path.back() != '/')
        path += '/';
    path += configFileName;
    return MasterConfig(std::move(path));
}

MasterConfig::MasterConfig(std::string configFilePath) : profile_(std::move(configFilePath)) {}

// "/a/CV_Master.config" gives "/a/CV_Master.default". A dot counts only after the last slash, so
// "/a.b/config" gives "/a.b/config.default".
std::string MasterConfig::templatePath() const {
    const std::string& path = filePath();
    const auto slash = path.rfind('/');
    const auto dot = path.rfind('.');
    const bool hasExtension =
        dot != std::string::npos && (slash == std::string::npos || dot > slash);
    return (hasExtension ? path.substr(0, dot) : path) + ".default";
}

bool MasterConfig::createFromTemplateIfMissing() const {
    struct stat info {};
    // lstat does not follow links, so anything at the path, even a dangling symlink, counts as
    // present and is left alone.
    if (::lstat(filePath().c_str(), &info) == 0)
        return false;
    // Read as every profile file is: a FIFO or a device in its place neither blocks nor fills.
    const auto text = cv::platform::ProfileText::load(templatePath());
    // No template, or one that could not be read: nothing is created.
    if (!text)
        return false;
    return cv::platform::createFileAtomically(filePath(), text->content(), configFileMode);
}

bool MasterConfig::stopAndShowErrorMessage() {
    // An absent or empty value is seeded with "1" and read as true; a present one is read as a
    // bool with false as fallback.
    if (profile_.readString(sections::master, keys::stopAndShowErrorMessage).empty()) {
        profile_.writeString(sections::master, keys::stopAndShowErrorMessage, "1");
        return true;
    }
    return profile_.readBool(sections::master, keys::stopAndShowErrorMessage, false);
}

int MasterConfig::logDaysDelete() {
    // -1 marks an absent key. A stored 0 or 1 is replaced too: 1 is overwritten with 14 and 14 is
    // returned.
    const int days = profile_.readInteger(sections::master, keys::logDaysDelete, -1);
    if (days > 1)
        return days;
    profile_.writeInteger(sections::master, keys::logDaysDelete, logDaysDeleteDefault);
    return logDaysDeleteDefault;
}

int MasterConfig::useMaxComPort() {
    // An absent key, 0 or a negative port all write 15 back and return it.
    const int port = profile_.readInteger(sections::master, keys::useMaxComPort, 0);
    if (port > 0)
        return port;
    profile_.writeInteger(sections::master, keys::useMaxComPort, useMaxComPortDefault);
    return useMaxComPortDefault;
}

bool MasterConfig::isMultiPayment() const {
    return profile_.readBool(sections::master, keys::isMultiPayment, false);
}

bool MasterConfig::setMultiPayment(bool on) {
    return profile_.writeBool(sections::master, keys::isMultiPayment, on);
}

int MasterConfig::masterSolutionIndex() const {
    // -1 when the key is absent.
    return profile_.readInteger(sections::master, keys::paymentSolutionIndex, -1);
}

bool MasterConfig::setMasterSolutionIndex(int solutionIndex) {
    return profile_.writeInteger(sections::master, keys::paymentSolutionIndex, solutionIndex);
}

std::vector<std::string> MasterConfig::solutionSections() const {
    std::vector<std::string> names;
    // The prefix test here is case-sensitive, unlike hasSolutionOfKind.
    for (auto& name : profile_.sections())
        if (name.starts_with(sections::solutionPrefix))
            names.push_back(std::move(name));
    return names;
}

std::string MasterConfig::solutionName(std::string_view section) const {
    return profile_.readString(section, keys::name);
}

bool MasterConfig::hasSolutionOfKind(int kind) const {
    // One snapshot, so the section list and every index come from the same reading. Sections
    // without the index key read as 0, so kind 0 also matches them.
    const cv::platform::ProfileText text = profile_.snapshot();
    for (const auto& section : text.sections())
        if (cv::platform::asciiStartsWithNoCase(section, sections::solutionPrefix) &&
            text.readInteger(section, keys::paymentSolutionIndex, 0) == kind)
            return true;
    return false;
}

MasterConfig::ServerLogAges MasterConfig::serverLogAges() {
    // Example: log days 14 and no transaction days give {93, 5} and write both; 30 and 0 give {30,
    // 5}. When transaction days are positive, both values return as stored and nothing is written.
    ServerLogAges ages{
        profile_.readInteger(sections::master, keys::logDaysDelete, serverLogDaysDefault),
        profile_.readInteger(sections::master, keys::transdataLogDaysDelete, 0)};
    if (ages.transdataDays > 0)
        return ages;
    ages.transdataDays = serverTransdataDaysDefault;
    if (ages.logDays <= serverLogDaysFloor)
        ages.logDays = serverLogDaysDefault;
    // The result of change is ignored: the computed ages are returned even if writing failed.
    profile_.change([&](cv::platform::ProfileText& text) {
        text.writeInteger(sections::master, keys::logDaysDelete, ages.logDays);
        return text.writeInteger(sections::master, keys::transdataLogDaysDelete,
                                 ages.transdataDays);
    });
    return ages;
}

bool MasterConfig::setLogDaysDelete(int days) {
    return profile_.writeInteger(sections::master, keys::logDaysDelete, days);
}

bool MasterConfig::serverStopAndShowErrorMessage() const {
    // Unlike stopAndShowErrorMessage, an absent value reads as true here and nothing is written.
    return profile_.readBool(sections::master, keys::stopAndShowErrorMessage, true);
}

bool MasterConfig::setStopAndShowErrorMessage(bool on) {
    return profile_.writeBool(sections::master, keys::stopAndShowErrorMessage, on);
}

int MasterConfig::closeDownMinutes(int defaultMinutes) const {
    return profile_.readInteger(sections::master, keys::closeDownMinutes, defaultMinutes);
}

bool MasterConfig::setCloseDownMinutes(int minutes) {
    return profile_.writeInteger(sections::master, keys::closeDownMinutes, minutes);
}

std::optional<bool> MasterConfig::checkProcess() const {
    const std::string value = profile_.readString(sections::master, keys::checkProcess);
    // Empty or absent is unset; any other value is true when it reads as a nonzero integer.
    if (value.empty())
        return std::nullopt;
    return profile_.readInteger(sections::master, keys::checkProcess, 0) != 0;
}

bool MasterConfig::setCheckProcess(bool on) {
    return profile_.writeBool(sections::master, keys::checkProcess, on);
}

std::string MasterConfig::receiptPrinter() const {
    return profile_.readString(sections::master, keys::receiptPrinter);
}

bool MasterConfig::setReceiptPrinter(std::string_view printer) {
    return profile_.writeString(sections::master, keys::receiptPrinter, printer);
}

bool MasterConfig::isServiceCode(std::string_view enteredCode) const {
    // Both keys come from one snapshot. any_of stops at the first match, so a match on the first
    // code skips hashing against the second.
    const cv::platform::ProfileText text = profile_.snapshot();
    return std::any_of(serviceCodeKeys.begin(), serviceCodeKeys.end(), [&](std::string_view key) {
        return serviceCodeMatches(text.readString(sections::master, key), enteredCode);
    });
}

std::array<MasterConfig::ServiceCodeState, 2> MasterConfig::hashServiceCodesInClear() {
    std::array<ServiceCodeState, 2> states{};
    const cv::platform::ProfileText before = profile_.snapshot();
    for (std::size_t i = 0; i < serviceCodeKeys.size(); ++i)
        states[i] = storedServiceCodeState(before.readString(sections::master, serviceCodeKeys[i]));
    // With no code in clear, nothing is written and the first reading is returned.
    if (std::find(states.begin(), states.end(), ServiceCodeState::KeptInClear) == states.end())
        return states;
    // Read again under the lock: another server sharing the file may have hashed them meanwhile.
    std::array<ServiceCodeState, 2> after = states;
    const bool written = profile_.change([&](cv::platform::ProfileText& text) {
        bool changed = false;
        for (std::size_t i = 0; i < serviceCodeKeys.size(); ++i) {
            const std::string stored = text.readString(sections::master, serviceCodeKeys[i]);
            after[i] = storedServiceCodeState(stored);
            // A code is hashed only if it is still in clear at this reading, and counts as
            // HashedNow only if its write succeeded.
            if (after[i] == ServiceCodeState::KeptInClear &&
                text.writeString(sections::master, serviceCodeKeys[i],
                                 ServiceCodeHash::of(stored).text())) {
                after[i] = ServiceCodeState::HashedNow;
                changed = true;
            }
        }
        // True only when at least one code was rewritten.
        return changed;
    });
    // If change reports nothing written, the first reading is returned, not the states read inside
    // change.
    return written ? after : states;
}

int MasterConfig::transDataVersion() const {
    return profile_.readInteger(sections::master, keys::transDataVersion, transDataVersionDefault);
}

int MasterConfig::storedMultiPaymentMode() const {
    // The multi-payment key as an integer, -1 when absent, unlike isMultiPayment's bool.
    return profile_.readInteger(sections::master, keys::isMultiPayment, -1);
}

int MasterConfig::slotSectionCount(int slot) const {
    const std::string name = multiPaymentSection(slot);
    // Counts each layout entry named MP_<slot>, ignoring ASCII case; more than 1 means the layout
    // holds that name more than once.
    const auto sections = profile_.snapshot().layout();
    return static_cast<int>(
        std::count_if(sections.begin(), sections.end(), [&](const auto& section) {
            return cv::platform::asciiEqualNoCase(section.name, name);
        }));
}

int MasterConfig::slotSolutionIndex(int slot, int defaultIndex) const {
    return profile_.readInteger(multiPaymentSection(slot), keys::paymentSolutionIndex,
                                defaultIndex);
}

bool MasterConfig::setSlotSolutionIndex(int slot, int solutionIndex) {
    return profile_.writeInteger(multiPaymentSection(slot), keys::paymentSolutionIndex,
                                 solutionIndex);
}

int MasterConfig::slotTerminalIndex(int slot, int defaultIndex) const {
    return profile_.readInteger(multiPaymentSection(slot), slot_keys::PaymentTerminalIndex,
                                defaultIndex);
}

bool MasterConfig::setSlotTerminalIndex(int slot, int terminalIndex) {
    return profile_.writeInteger(multiPaymentSection(slot), slot_keys::PaymentTerminalIndex,
                                 terminalIndex);
}

int MasterConfig::slotProcessStatus(int slot, int defaultStatus) const {
    return profile_.readInteger(multiPaymentSection(slot), slot_keys::CurrentProcessStatus,
                                defaultStatus);
}

bool MasterConfig::setSlotProcessStatus(int slot, int status) {
    return profile_.writeInteger(multiPaymentSection(slot), slot_keys::CurrentProcessStatus,
                                 status);
}

std::string MasterConfig::slotTransactionId(int slot) const {
    // Empty when the section or key is absent.
    return profile_.readString(multiPaymentSection(slot), slot_keys::TransactionProcessID, "");
}

bool MasterConfig::setSlotTransactionId(int slot, std::string_view id) {
    return profile_.writeString(multiPaymentSection(slot), slot_keys::TransactionProcessID, id);
}

} // namespace cv::config
