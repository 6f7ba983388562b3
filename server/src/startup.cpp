// Start-up chores of the server and its settings in [Master] of CV_Master.config.
#include "server_core.h"

#include "cv/config/master_config.h"
#include "cv/home.h"
#include "cv/platform/files.h"
#include "cv/platform/process.h"
#include "cv/platform/profile_file.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <optional>

namespace cv::server {

namespace {

// What the settings page saves for a field that holds no number.
constexpr int DefaultLogDays = 93;
// Lies inside the 5 to 299 range in which the inactivity close works.
constexpr int DefaultCloseDownMinutes = 90;

// The last path part without its final extension. "/opt/x/server.bin" gives "server" and "a.b.c"
// gives "a.b", while ".hidden" stays whole because a dot at position 0 is kept. Without a slash,
// npos plus one wraps to 0 and the whole string is used.
std::string BaseName(const std::string& path) {
    std::string name = path.substr(path.rfind('/') + 1);
    const auto dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0)
        name.erase(dot);
    return name;
}

// Only text that is entirely an int passes: "42" gives 42, while "", " 42", "42x" and numbers out
// of int range give nothing.
std::optional<int> ToInteger(const std::string& text) {
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

} // namespace

// A new MasterConfig on each call, so every reader sees the file as it is now.
config::MasterConfig ServerCore::Config() const {
    return config::MasterConfig::inFolder(home_);
}

void ServerCore::InitServer() {
    // The caption and the server name both come from the program file's name.
    screen_.caption = BaseName(startup_.programPath);
    serverName_ = screen_.caption;
    const std::string transData = transfiles::TransactionFolder(home_);
    platform::makeFolders(transData);
    // The log must exist before anything below logs. It is given the transaction folder without
    // its last character.
    log_ = TRWHandleLogFile::CreateDaily(transData.substr(0, transData.size() - 1), "Trans");
    processLog_ = std::make_unique<TProcessLog>(*log_);
    // Before the first write of the server: a fresh installation gets its template's settings.
    if (Config().createFromTemplateIfMissing())
        LogInfo("CV_Master.config made from CV_Master.default");

    std::string banner = std::string(20, '+');
    banner += "\n++++ " + serverName_ + " started at " + home_;
    banner += "\n++++ " + serverName_ + "\t" + GetFileVersion(startup_.programPath);
    banner += "\n++++ Process Id \t" + std::to_string(platform::currentProcessId());
    banner += "\n++++ Handle     \t" +
              platform::messageWindowPath(std::string(protocol::WindowClass), serverName_);
    // A configured HomeOfCorvane that differs from the home this server runs in is flagged in the
    // banner as not used.
    if (const std::string homeOfCorvane = HomeOfCorvaneSetting(); !homeOfCorvane.empty()) {
        banner += "\n++++ HomeOfCorvane\t = " + homeOfCorvane;
        if (homeOfCorvane != home_)
            banner += "\n****  NOT USED started at \t" + home_;
        LogLine("HomeOfCorvane = " + homeOfCorvane);
    }
    log_->Status(banner);
    // Runs after the log exists and after the template copy, so it sees the configuration file in
    // place.
    ImportReceiptPrinter();
}

void ServerCore::ImportReceiptPrinter() {
    config::MasterConfig config = Config();
    // Runs only while no receipt printer is configured.
    if (!config.receiptPrinter().empty())
        return;
    // Each folder once, so that a file passed over is named once.
    std::vector<std::string> folders;
    // The home, the program's folder and the working folder, each compared with a trailing slash,
    // so a folder reached twice is searched once.
    for (const std::string& folder :
         {home_, platform::folderOf(startup_.programPath), platform::currentFolder()}) {
        std::string named = platform::withTrailingSlash(folder);
        if (std::find(folders.begin(), folders.end(), named) == folders.end())
            folders.push_back(std::move(named));
    }
    std::optional<platform::ProfileText> posConfig;
    for (const std::string& folder : folders) {
        const auto found = platform::findEntryIgnoringCase(folder, "quenby.ini");
        if (!found)
            continue;
        std::string passedOver;
        // The first quenby.ini that loads ends the search. One that is refused is logged with its
        // reason, and the next folder is tried.
        posConfig = platform::ProfileText::loadTrusted(*found, passedOver);
        if (posConfig)
            break;
        if (!passedOver.empty())
            log_->Warning(*found + " passed over: " + passedOver);
    }
    if (!posConfig) {
        log_->Error("*** TILLO NOT FOUND MISSING KVITTOSKRIVARE");
        return;
    }
    const std::string printer = posConfig->readString("KVITTOSKRIVARE", "KVITTOSKRIVARE");
    config.setReceiptPrinter(printer);
    LogInfo("UPDATE KVITTOSKRIVARE = " + printer);
}

void ServerCore::LoadSettings() {
    config::MasterConfig config = Config();
    // Service codes held in clear are replaced by their hashes before the other settings are read.
    HashServiceCodesInClear(config);
    const bool stopAndShow = config.serverStopAndShowErrorMessage();
    // serverLogAges may write corrected ages back. The .log scan is skipped for 0 or less; the
    // .dat scan always runs with its corrected age.
    const auto [logDays, transdataDays] = config.serverLogAges();
    // A non-empty daysField marks the settings as loaded. TabSettingsShow and the supervision
    // timer load them only while it is empty.
    screen_.daysField = std::to_string(logDays);
    screen_.stopAndShowErrorMessage = stopAndShow;

    log_->Status("++++ Check Logs (.log) " + std::to_string(logDays) + " Days");
    if (logDays > 0)
        log_->ScanLogFiles(logDays, ".log");
    log_->Status("++++ Check Logs (.dat) " + std::to_string(transdataDays) + " Days");
    log_->ScanLogFiles(transdataDays, ".dat");

    // The current value is the default when the file has none.
    closeDownMinutes_ = config.closeDownMinutes(closeDownMinutes_);
    screen_.closeDownField = std::to_string(closeDownMinutes_);
    multiPaymentMode_ = config.isMultiPayment();
    Changed();
}

void ServerCore::HashServiceCodesInClear(config::MasterConfig& config) {
    using State = config::MasterConfig::ServiceCodeState;
    const auto states = config.hashServiceCodesInClear();
    for (std::size_t i = 0; i < states.size(); ++i) {
        // Codes are named only by their position, ServiceCode1 being 1; their values never reach
        // the log.
        const std::string code = "Service code " + std::to_string(i + 1);
        switch (states[i]) {
        case State::HashedNow:
            log_->Warning(code + " stored in clear was replaced by its hash");
            break;
        case State::KeptInClear:
            log_->Warning(code + " is stored in clear and stays so: " + config.filePath() +
                          " cannot be written");
            break;
        case State::Malformed:
            log_->Warning(code + " is not a valid hash and opens nothing");
            break;
        case State::Missing:
        case State::Hashed:
            break;
        }
    }
}

void ServerCore::ActionSaveSettings(bool stopAndShow, const std::string& days,
                                    const std::string& closeDown) {
    LogLine("--- SAVE SETTINGS ");
    config::MasterConfig config = Config();
    screen_.stopAndShowErrorMessage = stopAndShow;
    // Text that is not a whole number saves the default: "abc" stores 93 days or 90 minutes, and
    // the fields then show the numbers saved.
    const int logDays = ToInteger(days).value_or(DefaultLogDays);
    config.setLogDaysDelete(logDays);
    config.setStopAndShowErrorMessage(stopAndShow);
    // The new minutes apply at once to the inactivity close. The log ages are not rescanned here.
    closeDownMinutes_ = ToInteger(closeDown).value_or(DefaultCloseDownMinutes);
    config.setCloseDownMinutes(closeDownMinutes_);
    screen_.daysField = std::to_string(logDays);
    screen_.closeDownField = std::to_string(closeDownMinutes_);
    Changed();
}

void ServerCore::TabSettingsShow() {
    if (screen_.daysField.empty())
        LoadSettings();
}

} // namespace cv::server
