// Service mode, the supervision timer, the close rules and the start of the process checker.
#include "server_core.h"

#include "cv/config/master_config.h"
#include "cv/home.h"
#include "cv/language_binding.h"
#include "cv/platform/clock.h"
#include "cv/platform/files.h"
#include "cv/platform/message_box.h"
#include "cv/platform/process.h"
#include "cv/platform/registry.h"
#include "cv/ui_support.h"

#include <string_view>
#include <utility>

namespace cv::server {

namespace {

// Looked up in the home folder with case ignored.
constexpr const char* CheckProcessProgram = "CV_CheckProcess";

} // namespace

// The configuration file is read on each check, so a changed code applies at the next try.
bool ServerCore::IsServiceCode(const std::string& text) const {
    // The codes are settings of [Master], stored as hashes, never built in, never logged.
    return Config().isServiceCode(text);
}

void ServerCore::NotifyServiceCode(const std::string& message,
                                   platform::TrayIcon::BalloonKind kind) {
    const std::string text = "++++ Service Code " + message;
    // Errors and warnings title the balloon "Service Code" and use the message as its body. Any
    // other kind shows the message as the title with no body.
    switch (kind) {
    case platform::TrayIcon::BalloonKind::Error:
        log_->Error(text);
        Balloon("Service Code", message, kind, 5);
        break;
    case platform::TrayIcon::BalloonKind::Warning:
        log_->Warning(text);
        Balloon("Service Code", message, kind, 5);
        break;
    default:
        log_->Info(text);
        Balloon(message, "", kind, 5);
        break;
    }
}

void ServerCore::SetServiceMode(bool on) {
    screen_.serviceMode = on;
    Changed();
}

// When the window is hidden, the first press only shows it. An empty or wrong code hides the
// window again and leaves service mode unchanged; a right code turns service mode on.
void ServerCore::ActionEnterServiceCode(const std::string& enteredCode) {
    if (!screen_.windowVisible) {
        SetWindowVisible(true);
        return;
    }
    if (enteredCode.empty()) {
        NotifyServiceCode("No Code Entered", platform::TrayIcon::BalloonKind::Warning);
        SetWindowVisible(false);
    } else if (IsServiceCode(enteredCode)) {
        NotifyServiceCode("Enter Service Mode", platform::TrayIcon::BalloonKind::Information);
        SetServiceMode(true);
    } else {
        NotifyServiceCode("Wrong Password - try logged", platform::TrayIcon::BalloonKind::Error);
        SetWindowVisible(false);
    }
}

void ServerCore::CheckServiceModeFromCommandLine() {
    // Only the first command-line argument is tried as a code.
    if (startup_.arguments.empty() || !IsServiceCode(startup_.arguments.front()))
        return;
    LogLine("Start In Service Mode");
    SetWindowVisible(true);
    NotifyServiceCode("Start In Service Mode", platform::TrayIcon::BalloonKind::Information);
    SetServiceMode(true);
}

void ServerCore::ActionHideShow() {
    SetWindowVisible(!screen_.windowVisible);
}

bool ServerCore::IsPosRunning() const {
    return !platform::findProcessesByName(startup_.posProgram).empty();
}

bool ServerCore::InactiveForCloseDownTime() const {
    // Counts whole minutes since the last activity, rounded down. The close applies only for a
    // setting of 5 to 299, so 0 or 300 turns it off; with 90, it fires after 90 idle minutes.
    const qint64 minutes = reservation_.LastActivity().secsTo(platform::now()) / 60;
    return closeDownMinutes_ >= 5 && closeDownMinutes_ <= 299 && minutes >= closeDownMinutes_;
}

bool ServerCore::FormCloseQuery() {
    // Closing is allowed when forced, when service mode is on and the window shown, or when the
    // POS program is not running. Allowing it starts the process checker first.
    const bool mayClose =
        forcedClose_ || (screen_.serviceMode && screen_.windowVisible) || !IsPosRunning();
    if (mayClose) {
        StartCheckProcess();
        return true;
    }
    const std::string text = "NO CLOSING FROM HERE";
    // A refused close hides a shown window; a hidden window only gets the balloon.
    if (screen_.windowVisible) {
        SetWindowVisible(false);
        Balloon("CV", text, platform::TrayIcon::BalloonKind::Information, 5);
    } else {
        Balloon("CV CLOSE???", text, platform::TrayIcon::BalloonKind::Information, 5);
    }
    return false;
}

// Returns whether the program is ending. Once quitting_ is set, later calls return true at once,
// so onQuit runs only once.
bool ServerCore::RequestClose() {
    if (quitting_)
        return true;
    // Never end the program under a call into the manager: its modal loops are still on the
    // stack. The close is tried again when the last call has returned.
    if (callsInProgress_ > 0) {
        closeAfterCalls_ = true;
        return false;
    }
    // The close-down command and the inactivity close are meant for a free server; a client
    // that reserved it while the close waited for the manager keeps it running.
    if (closeOnlyWhileFree_ && reservation_.IsInTransaction()) {
        // Both flags are cleared, so this close ends here. The supervision timer is restarted when
        // the inactivity close had left it stopped.
        closeOnlyWhileFree_ = false;
        forcedClose_ = false;
        LogInfo("Close Down Cancelled: Transaction In Process \"" + reservation_.Id() + "\"");
        if (!supervisionTimer_.isActive())
            supervisionTimer_.start();
        return false;
    }
    // quitting_ is set only after the close query agreed; a refusal leaves the flags as they are.
    if (!FormCloseQuery())
        return false;
    quitting_ = true;
    if (onQuit)
        onQuit();
    return true;
}

// Clears closeOnlyWhileFree_, so a running transaction no longer cancels the close.
void ServerCore::ForceClose() {
    forcedClose_ = true;
    closeOnlyWhileFree_ = false;
    RequestClose();
}

void ServerCore::CloseDownOnSignal(const std::string& signalName) {
    // closeDownOnSignal_ stays set while a transaction holds the close back, so a later call of
    // CloseWhenFreeAfterSignal can finish it.
    Guarded("Close down on " + signalName, [&] {
        AdminTrace("CLOSE DOWN on " + signalName);
        closeDownOnSignal_ = true;
        CloseWhenFreeAfterSignal();
    });
}

void ServerCore::CloseWhenFreeAfterSignal() {
    if (!closeDownOnSignal_ || quitting_)
        return;
    // The start-up reservation is the server's own; any other belongs to a request whose
    // client waits for its answer (a payment the terminal may already have charged).
    if (transactionStepActive_ ||
        (reservation_.IsInTransaction() && reservation_.Id() != protocol::StartUpId)) {
        AdminTrace("Close Down waits for the end of transaction \"" + reservation_.Id() + "\"");
        return;
    }
    ForceClose();
}

// Forced, but cancelled by RequestClose when a transaction is held by then.
void ServerCore::CloseWhileFree() {
    forcedClose_ = true;
    closeOnlyWhileFree_ = true;
    RequestClose();
}

void ServerCore::ActionCloseCV() {
    LogLine("Close Corvane");
    // Without a transaction it closes at once. With one, the operator must answer Yes to a
    // warning, and any other answer leaves everything running.
    if (!reservation_.IsInTransaction()) {
        ForceClose();
        return;
    }
    const std::string question =
        "Process " + reservation_.Id() + "\r Is Running Forced Close Down?";
    const int answer =
        DoMessageDlgOnTop(question, platform::MessageDialogType::Warning,
                          platform::MessageButton::Yes | platform::MessageButton::No);
    if (answer != platform::MessageResult::Yes)
        return;
    LogInfo("FORCED " + question);
    ForceClose();
}

void ServerCore::StartCheckProcess() {
    config::MasterConfig config = Config();
    // A missing setting is written as on and then acted on as on. A setting of off starts nothing.
    const std::optional<bool> configured = config.checkProcess();
    if (!configured) {
        log_->Status("Setting for CheckProcess missing");
        config.setCheckProcess(true);
    } else if (!*configured) {
        return;
    }
    log_->Status("--- Start Ending Process");
    const auto program = platform::findEntryIgnoringCase(home_, CheckProcessProgram);
    if (!program) {
        log_->Status("** Not Found CV_CheckProcess");
        return;
    }
    // The checker gets this process's id as its one argument and runs from the home folder. A
    // failed start is only logged.
    const std::string ownId = std::to_string(platform::currentProcessId());
    log_->Status("--- GetCurrentProcessId");
    log_->Status("--- Open CV_CheckProcess " + ownId);
    std::string error;
    const auto started = platform::startDetached(*program, {ownId}, home_, &error);
    if (!started)
        log_->Status("** FAIL Start Check Process " + error);
    else
        log_->Status("--- Check Process Started " + std::to_string(*started));
}

void ServerCore::ActionSetHomeOfCVAccept(const std::string& chosenFile) {
    LogLine("Register Home Of Tollgate HomeOfCorvane");
    const std::string folder = platform::folderOf(chosenFile);
    LogLine("New Path " + folder);
    // A root that cannot be written is skipped, and the operator told which store and why (the
    // server's log has it too).
    const std::pair<platform::RegistryRoot, std::string_view> values[] = {
        {platform::RegistryRoot::LocalMachine, MachineEnvironmentKey},
        {platform::RegistryRoot::CurrentUser, UserEnvironmentKey}};
    // The folder of the chosen file is written under HomeOfCorvaneName to both the machine and the
    // user store. A root that fails is logged with the registry's reason, and the other is still
    // written.
    for (const auto& [root, key] : values) {
        platform::Registry registry(root);
        if (!registry.writeString(key, HomeOfCorvaneName, folder))
            LogLine("*** " + registry.failure());
    }
    LogLine("New Location RESTART ");
    LogLine(folder);
}

// A step machine: the timer is stopped on entry and restarted at the end with the interval chosen.
// next defaults to 10, so steps 1 and 11 and any unknown step go on to step 10.
void ServerCore::TimerCVTimer() {
    supervisionTimer_.stop();
    int next = 10;
    switch (supervisionStep_) {
    case 0:
        // Step 0 hides the window and holds the start-up reservation unless a transaction already
        // exists, then moves to step 1 after 50 ms.
        SetWindowVisible(false);
        if (!reservation_.IsInTransaction())
            SetTransaction(std::string(protocol::StartUpId));
        next = 1;
        supervisionTimer_.setInterval(50);
        break;
    case 1:
        // Step 1 runs once: it checks the command line, releases the start-up reservation and goes
        // to step 10 after one second.
        CheckServiceModeFromCommandLine();
        // A request that took over the start-up id keeps it until its step has answered.
        if (reservation_.Id() == protocol::StartUpId && !transactionStepActive_)
            SetTransaction("");
        supervisionTimer_.setInterval(1000);
        break;
    case 10: {
        // Step 10 repeats every 5 s while idle for under 5 minutes, and every 15 s after that.
        supervisionTimer_.setInterval(5000);
        if (tray_.pictureIndex() == PictureNoManager && manager_->IsLoaded())
            SetTrayPicture(PictureReady);
        // A reservation that is still held and not released as abandoned keeps the step waiting
        // and skips the idle count.
        if (reservation_.IsInTransaction() && !ReleaseAbandonedReservation())
            break;
        const qint64 seconds = reservation_.LastActivity().secsTo(platform::now());
        const qint64 minutes = seconds / 60;
        if (minutes == 0) {
            // Under a minute the panel counts seconds; from a minute on it counts whole minutes.
            SetPanel(0, IntToStrZeroPadded(static_cast<int>(seconds), 2) + " s");
            break;
        }
        SetPanel(0, IntToStrZeroPadded(static_cast<int>(minutes), 2) + " min");
        // At the first full idle minute, settings that were never loaded are loaded by step 11
        // half a second later.
        if (minutes == 1 && screen_.daysField.empty()) {
            next = 11;
            supervisionTimer_.setInterval(500);
            break;
        }
        if (minutes < 5)
            break;
        if (InactiveForCloseDownTime()) {
            LogInfo("Time Out Corvane Server After " +
                    IntToStrZeroPadded(static_cast<int>(minutes), 2) + " min inactivity (" +
                    std::to_string(closeDownMinutes_) + " minutes)");
            // The step is set and the timer is left stopped here. RequestClose restarts it when a
            // held transaction cancels the close.
            supervisionStep_ = next;
            CloseWhileFree();
            return;
        }
        supervisionTimer_.setInterval(15000);
        break;
    }
    case 11:
        // Step 11 loads the settings unless the settings page did so meanwhile, then returns to
        // step 10 after 5 s.
        if (screen_.daysField.empty()) {
            LogLine("Check Logfiles ");
            LoadSettings();
        }
        supervisionTimer_.setInterval(5000);
        break;
    default:
        break;
    }
    supervisionStep_ = next;
    supervisionTimer_.start();
}

} // namespace cv::server
