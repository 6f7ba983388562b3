// The dialog's settings from the solution section of CV_Master.config, the progress it
// publishes for multi-payments and the receipt-reference record it keeps there.
#include "cv/config/master_config.h"
#include "cv/language_binding.h"
#include "cv/platform/profile_file.h"
#include "cv/plugin/pay_dialog.h"

#include <algorithm>

namespace cv::plugin {

namespace {

constexpr std::string_view kProcessStatusKey = "CurrentProcessStatus";
constexpr int kDefaultTimeoutSeconds = 45;
constexpr int kDefaultCardInsertionTimeout = 25;

std::string folderOf(const std::string& file) {
    const auto slash = file.rfind('/');
    return slash == std::string::npos ? std::string() : file.substr(0, slash + 1);
}

// A receipt reference must never add lines (and so keys) to the shared file.
std::string withoutLineBreaks(std::string text) {
    text.erase(
        std::remove_if(text.begin(), text.end(), [](char c) { return c == '\r' || c == '\n'; }),
        text.end());
    return text;
}

// The configuration file beside which the dialog was configured; never a file of the current
// folder, so a dialog that was not configured writes nothing.
std::string configFile(const std::string& configDir) {
    return configDir + std::string(cv::config::configFileName);
}

} // namespace

bool TFormDoPay::LoadConfiguration(const std::string& file, const std::string& section) {
    if (TerminalActive)
        SetTerminalActive(false);
    const cv::platform::ProfileText ini = cv::platform::ProfileFile(file).snapshot();
    SectionName = section;
    ConfigDir = folderOf(file);
    SolutionIndex = ini.readInteger(section, cv::config::keys::index, 0);
    SolutionName = ini.readString(section, cv::config::keys::name, section);
    TimeoutSeconds = ini.readInteger(section, "Timeout", TimeoutSeconds);
    if (TimeoutSeconds < 1) {
        LogWarning("Timeout " + std::to_string(TimeoutSeconds) + " in " + section +
                   " is below 1 second, 45 is used");
        TimeoutSeconds = kDefaultTimeoutSeconds;
    }
    LogLevel = ini.readInteger(section, "Loglevel", LogLevel);
    CardInsertionTimeout = ini.readInteger(section, "CardInsertionTimeout", CardInsertionTimeout);
    AllowAutoModeCancel = ini.readBool(section, "AllowAutoModeCancel", AllowAutoModeCancel);
    SetCaption(cv::ResourceText(1) + " 1.0 - " + SolutionName);
    if (CardInsertionTimeout > TimeoutSeconds)
        CardInsertionTimeout = kDefaultCardInsertionTimeout;
    LastReceiptReference = ini.readString(section, cv::config::keys::receiptReference, "");
    LastReceiptStatus = ini.readInteger(section, cv::config::keys::lastReceiptStatus, 0);
    if (onLoadConfiguration_)
        onLoadConfiguration_(ini, section);
    return EnsureTerminalActive();
}

void TFormDoPay::SetProcessStatus(int code) {
    if (!Payment)
        return;
    Payment->CurrentProcessStatus = code;
    if (Payment->GetIsMultiPayment() && !ConfigDir.empty())
        cv::platform::ProfileFile(configFile(ConfigDir))
            .writeInteger(cv::config::multiPaymentSection(Payment->PaymentTerminalIndex),
                          kProcessStatusKey, code);
}

int TFormDoPay::GetProcessStatus() const {
    return Payment ? Payment->CurrentProcessStatus : 0;
}

void TFormDoPay::CheckReceiptReference(const TBasePayment& payment) {
    if (payment.GetReceiptReference() != LastReceiptReference)
        return;
    LogStatus("Same Receipt Reference " + LastReceiptReference);
    if (LastReceiptStatus < 0)
        LogWarning("*** Last transaction was broken need to check cardterminal " +
                   LastReceiptReference);
}

void TFormDoPay::StoreLastReceiptStatus(int status) {
    LastReceiptStatus = status;
    if (ConfigDir.empty())
        return; // not configured yet: there is no file to keep the record in
    const std::string reference = withoutLineBreaks(LastReceiptReference);
    cv::platform::ProfileFile(configFile(ConfigDir)).change([&](cv::platform::ProfileText& ini) {
        const bool statusChanged =
            ini.writeInteger(SectionName, cv::config::keys::lastReceiptStatus, status);
        const bool referenceChanged =
            ini.writeString(SectionName, cv::config::keys::receiptReference, reference);
        return statusChanged || referenceChanged;
    });
}

} // namespace cv::plugin
