// Start-up chores of the server and its settings in [Master] of CV_Master.config.
#include "server_core.h"

#include "cv/config/master_config.h"
#include "cv/platform/files.h"
#include "cv/platform/process.h"

#include <charconv>
#include <cstdlib>
#include <optional>

namespace cv::server {

namespace {

constexpr int DefaultLogDays = 93;
constexpr int DefaultTransdataDays = 5;
constexpr int DefaultCloseDownMinutes = 90;

std::string BaseName(const std::string& path) {
    std::string name = path.substr(path.rfind('/') + 1);
    const auto dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0)
        name.erase(dot);
    return name;
}

std::optional<int> ToInteger(const std::string& text) {
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

} // namespace

std::string ServerCore::ConfigPath() const {
    return config::MasterConfig::inFolder(home_).filePath();
}

void ServerCore::InitServer() {
    screen_.caption = BaseName(startup_.programPath);
    serverName_ = screen_.caption;
    const std::string transData = transfiles::TransactionFolder(home_);
    platform::makeFolders(transData);
    log_ = TRWHandleLogFile::CreateDaily(transData.substr(0, transData.size() - 1), "Trans");

    std::string banner = std::string(20, '+');
    banner += "\n++++ " + serverName_ + " started at " + home_;
    banner += "\n++++ " + serverName_ + "\t" + GetFileVersion(startup_.programPath);
    banner += "\n++++ Process Id \t" + std::to_string(platform::currentProcessId());
    banner += "\n++++ Handle     \t" + platform::messageWindowPath(WindowClassName, serverName_);
    if (const char* homeOfCorvane = std::getenv("HomeOfCorvane")) {
        banner += "\n++++ HomeOfCorvane\t = " + std::string(homeOfCorvane);
        if (homeOfCorvane != home_)
            banner += "\n****  NOT USED started at \t" + home_;
        LogLine("HomeOfCorvane = " + std::string(homeOfCorvane));
    }
    log_->Status(banner);
    ImportReceiptPrinter();
}

void ServerCore::ImportReceiptPrinter() {
    platform::ProfileFile config(ConfigPath());
    if (!config.readString(config::sections::master, config::keys::receiptPrinter).empty())
        return;
    const std::string programFolder = platform::folderOf(startup_.programPath);
    std::optional<std::string> posConfig;
    for (const std::string& folder : {home_, programFolder, std::string("./")}) {
        posConfig = platform::findEntryIgnoringCase(folder, "quenby.ini");
        if (posConfig)
            break;
    }
    if (!posConfig) {
        log_->Error("*** TILLO NOT FOUND MISSING KVITTOSKRIVARE");
        return;
    }
    const std::string printer =
        platform::ProfileFile(*posConfig).readString("KVITTOSKRIVARE", "KVITTOSKRIVARE");
    config.writeString(config::sections::master, config::keys::receiptPrinter, printer);
    LogInfo("UPDATE KVITTOSKRIVARE = " + printer);
}

void ServerCore::LoadSettings() {
    platform::ProfileFile config(ConfigPath());
    const auto master = config::sections::master;
    const bool stopAndShow = config.readBool(master, config::keys::stopAndShowErrorMessage, true);
    int logDays = config.readInteger(master, config::keys::logDaysDelete, DefaultLogDays);
    int transdataDays = config.readInteger(master, config::keys::transdataLogDaysDelete, 0);
    if (transdataDays <= 0) {
        transdataDays = DefaultTransdataDays;
        if (logDays <= 14)
            logDays = DefaultLogDays;
        config.writeInteger(master, config::keys::logDaysDelete, logDays);
        config.writeInteger(master, config::keys::transdataLogDaysDelete, transdataDays);
    }
    screen_.daysField = std::to_string(logDays);
    screen_.stopAndShowErrorMessage = stopAndShow;

    log_->Status("++++ Check Logs (.log) " + std::to_string(logDays) + " Days");
    if (logDays > 0)
        log_->ScanLogFiles(logDays, ".log");
    log_->Status("++++ Check Logs (.dat) " + std::to_string(transdataDays) + " Days");
    log_->ScanLogFiles(transdataDays, ".dat");

    closeDownMinutes_ =
        config.readInteger(master, config::keys::closeDownMinutes, closeDownMinutes_);
    screen_.closeDownField = std::to_string(closeDownMinutes_);
    multiPaymentMode_ = config.readBool(master, config::keys::isMultiPayment, false);
    Changed();
}

void ServerCore::ActionSaveSettings(bool stopAndShow, const std::string& days,
                                    const std::string& closeDown) {
    LogLine("--- SAVE SETTINGS ");
    platform::ProfileFile config(ConfigPath());
    const auto master = config::sections::master;
    screen_.stopAndShowErrorMessage = stopAndShow;
    const int logDays = ToInteger(days).value_or(DefaultLogDays);
    config.writeInteger(master, config::keys::logDaysDelete, logDays);
    config.writeBool(master, config::keys::stopAndShowErrorMessage, stopAndShow);
    closeDownMinutes_ = ToInteger(closeDown).value_or(DefaultCloseDownMinutes);
    config.writeInteger(master, config::keys::closeDownMinutes, closeDownMinutes_);
    screen_.daysField = std::to_string(logDays);
    screen_.closeDownField = std::to_string(closeDownMinutes_);
    Changed();
}

void ServerCore::TabSettingsShow() {
    if (screen_.daysField.empty())
        LoadSettings();
}

} // namespace cv::server
