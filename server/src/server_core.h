#pragma once

#include "manager_binding.h"
#include "reservation.h"

#include "cv/config/master_config.h"
#include "cv/log_file.h"
#include "cv/platform/message_window.h"
#include "cv/platform/tray_icon.h"
#include "cv/protocol.h"
#include "cv/records.h"
#include "cv/transaction_files.h"

#include <QTimer>

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace cv::server {

// Pictures of the notification-area icon.
enum TrayPicture : int {
    PictureNoManager = 0,
    PictureReady = 1,
    PicturePayment = 2,
    PictureOtherTransaction = 3,
    PictureSettle = 4,
    PictureSetup = 5,
    PictureCommand = 6,
    PictureCount = 7
};

// The last lines of a memo: a server that runs for weeks answers status messages and shows
// receipts without end, so only the newest lines are kept. Every line added gets the next
// number, so the window can tell which lines it has not shown yet, also after some were
// dropped or the memo was cleared.
class ScreenLines {
public:
    static constexpr std::size_t Capacity = 1000;

    void push_back(std::string line);
    void clear();

    // The number of the oldest line kept, and the number the next line will get.
    std::uint64_t FirstNumber() const { return nextNumber_ - lines_.size(); }
    std::uint64_t NextNumber() const { return nextNumber_; }
    // How often the memo was cleared.
    std::uint64_t Clears() const { return clears_; }

    std::size_t size() const { return lines_.size(); }
    bool empty() const { return lines_.empty(); }
    const std::string& operator[](std::size_t i) const { return lines_[i]; }
    const std::string& back() const { return lines_.back(); }
    std::deque<std::string>::const_iterator begin() const { return lines_.begin(); }
    std::deque<std::string>::const_iterator end() const { return lines_.end(); }

private:
    std::deque<std::string> lines_;
    std::uint64_t nextNumber_ = 0;
    std::uint64_t clears_ = 0;
};

// What the window shows. The core changes it and tells onScreenChanged; the window only shows.
// Texts are Windows-1252.
struct ServerScreen {
    std::string caption = "CVServer";
    ScreenLines adminLines;
    ScreenLines logLines;
    ScreenLines receiptLines;
    std::array<std::string, 3> panels;
    bool windowVisible = true;
    bool serviceMode = false;
    // The settings page.
    bool stopAndShowErrorMessage = true;
    std::string daysField;
    std::string closeDownField = "90";
};

// A step of the execution timer: the server's own kinds, or a command number of a "CMD"
// request, kept apart so that no command number can run a payment.
struct ExecutionStep {
    enum class Kind { Payment, Reversal, Refund, ReceiptInfo, Command, CloseDown };
    Kind kind = Kind::Command;
    int number = 0;
};

struct ServerStartup {
    std::string programPath;
    std::vector<std::string> arguments;
    // The point-of-sale program whose running process keeps the window from closing.
    std::string posProgram = "tillodesk";
};

// Runs `action`; the text of an exception it let out (standard or not), or nothing.
std::optional<std::string> FailureOf(const std::function<void()>& action) noexcept;

// The payment server without its widgets: reservation, command protocol, request execution,
// settings, supervision and close-down. Everything runs on the GUI thread; the message handler
// re-enters while a step is inside the manager's modal loops.
class ServerCore {
public:
    explicit ServerCore(const ServerStartup& startup);
    ~ServerCore();
    ServerCore(const ServerCore&) = delete;
    ServerCore& operator=(const ServerCore&) = delete;

    // Starts listening under the window title and starts the supervision timer.
    bool Start();

    const ServerScreen& Screen() const { return screen_; }
    platform::TrayIcon& Tray() { return tray_; }
    const std::string& Home() const { return home_; }
    const Reservation& Transaction() const { return reservation_; }
    const std::string& LastEndpointError() const { return endpointError_; }

    std::function<void()> onScreenChanged;
    // The program should end now (the close rules allowed it).
    std::function<void()> onQuit;

    // --- Command protocol ---
    std::int64_t WMCopyData(const platform::CopyData& message);

    // Runs the handler of a timer or a window action: no exception reaches the event loop; one
    // that comes is reported on the Admin page and in the log. False when the handler failed.
    bool Guarded(const std::string& handler, const std::function<void()>& action) noexcept;

    // --- Window actions ---
    void ActionEnterServiceCode(const std::string& enteredCode);
    void ActionHideShow();
    void ActionMakeSettle();
    void ActionConfigureTollgate();
    void ActionGetActiveSolotions();
    void ActionSaveSettings(bool stopAndShow, const std::string& days,
                            const std::string& closeDown);
    void ActionCloseCV();
    void TabSettingsShow();
    // Publishes the chosen file's folder as HomeOfCorvane for programs started later.
    void ActionSetHomeOfCVAccept(const std::string& chosenFile);
    // Any attempt to close the window; true when the program ends.
    bool RequestClose();
    // A stop signal (`kill`, the system's shutdown, Ctrl+C): the close-down command of a server
    // without a display, which is never refused: the server ends as soon as it is free, once
    // the request it works on has ended and been answered.
    void CloseDownOnSignal(const std::string& signalName);
    void SetWindowVisible(bool visible);

private:
    // Reporting (server_core.cpp).
    void LogInfo(const std::string& text);
    void AdminTrace(const std::string& text);
    void AdminError(const std::string& text);
    void LogLine(const std::string& text);
    void SetStatusText(const std::string& text);
    void ShowMessageLine(const std::string& text);
    void ShowReceiptBlock(const std::string& title, const std::string& text);
    void SetPanel(int panel, const std::string& text);
    void SetTrayPicture(int picture);
    void Balloon(const std::string& title, const std::string& text,
                 platform::TrayIcon::BalloonKind kind, int seconds);
    void Changed();

    // Reservation and protocol (command_handler.cpp).
    std::int64_t AnswerCopyData(const platform::CopyData& message);
    void SetTransaction(const std::string& id);
    void EndTransaction();
    bool HandleRequest(int command, const std::string& text, pid_t sender);
    void DispatchRequest(int command, const std::string& key, const std::string& id, pid_t sender);
    // "release=" + id from the client that reserved the server.
    std::int64_t ReleaseRequest(const std::string& text, pid_t sender);
    // Ends a reservation whose client has ended or that saw no request for the close-down
    // time, unless a step works on it; true when it did.
    bool ReleaseAbandonedReservation();
    void WindowCommand(int command);
    bool WriteAnswer(bool ok, const std::string& message);
    void ReportFileNotWritten(const std::string& path);
    void WriteStepFiles(const platform::ProfileText& result, bool ok,
                        const std::string& answerMessage);
    void WriteRefusal(const std::string& requestedId);
    std::string InFileName() const;
    std::string OutFileName() const;
    std::string ResultFileName() const;

    // Request execution (request_execution.cpp).
    void ScheduleExecution(ExecutionStep step, int delayMs);
    bool StartPaymentRequest(ExecutionStep::Kind kind, const platform::ProfileText& request);
    void StartReceiptInfo(const platform::ProfileText& request);
    bool StartCommand(int command);
    void TimerSimulationTimer();
    void ExecutePayment();
    void ExecuteReversal();
    void ExecuteRefund();
    void ExecuteReceiptInfo();
    void ExecuteAdminCommand(int command);
    void ExecuteSettle();
    // Writes the result and the answer of an information step a client asked for, and ends it.
    void FinishInfoStep(const transfiles::InfoResult& info, bool ok,
                        const std::string& answerMessage);
    void ExecuteUnsupportedCommand(int command);
    void FinishPaymentStep(TBasePayment& payment, bool success, const TCVOrder* order,
                           const char* doneMessage, const char* balloonTitle, bool paymentStep);
    void WriteMultiPaymentStatus();
    bool BeginLocalCommand(int number);
    void EndLocalCommand();
    void RunLocalInfo(int number);

    // Start-up chores and settings (startup.cpp).
    void InitServer();
    void ImportReceiptPrinter();
    void LoadSettings();
    // Administrators write a service code in clear; the server keeps only its hash.
    void HashServiceCodesInClear(config::MasterConfig& config);
    config::MasterConfig Config() const;

    // The staged update of the outside Bambora terminal component (staged_update.cpp).
    void CheckBamboraInstallation();
    bool HasSolutionIndex(int kind) const;
    int FindLoggedVersion(int days, const std::string& prefix, const std::string& key);
    int MoveInstallFolder(const std::string& folder);
    bool RunFile(const std::string& file);

    // Service mode and close-down (supervision.cpp).
    bool IsServiceCode(const std::string& text) const;
    void NotifyServiceCode(const std::string& message, platform::TrayIcon::BalloonKind kind);
    void SetServiceMode(bool on);
    void CheckServiceModeFromCommandLine();
    bool IsPosRunning() const;
    // No reservation began or ended for the close-down minutes (when they switch it on).
    bool InactiveForCloseDownTime() const;
    bool FormCloseQuery();
    void ForceClose();
    // Closes when a stop signal came and no request keeps the server any more.
    void CloseWhenFreeAfterSignal();
    // A forced close that is dropped when a client has reserved the server before it happens.
    void CloseWhileFree();
    void StartCheckProcess();
    void TimerCVTimer();

    // Keeps the program alive while a call into the manager (and its modal loops) runs.
    class CallGuard {
    public:
        explicit CallGuard(ServerCore& core);
        ~CallGuard();
        CallGuard(const CallGuard&) = delete;
        CallGuard& operator=(const CallGuard&) = delete;

    private:
        ServerCore& core_;
    };

    ServerStartup startup_;
    ServerScreen screen_;
    platform::TrayIcon tray_;
    std::string home_;
    std::string serverName_;
    std::unique_ptr<TRWHandleLogFile> log_;
    // Refusals and message boxes of every module of the server go into its log too.
    std::unique_ptr<TProcessLog> processLog_;
    std::unique_ptr<TModuleMasterCV> manager_;
    std::unique_ptr<platform::MessageEndpoint> endpoint_;
    std::string endpointError_;

    Reservation reservation_;
    bool settleScheduled_ = false;
    // The last transaction whose answer or result file could not be written; told by the
    // status answer until a new transaction begins.
    std::string filesNotWrittenId_;
    // The reserved id's step is armed or running; a repeat of that id is ignored meanwhile.
    bool transactionStepActive_ = false;
    // A window action holds the reservation under its own id; no client request shares it.
    bool localCommandRunning_ = false;

    std::unique_ptr<TMakePayment> payment_;
    std::unique_ptr<TMakeRefund> refund_;
    std::unique_ptr<TCVOrder> order_;
    bool multiPaymentMode_ = false;
    int multiPaymentTerminal_ = 1;
    int multiPaymentStatus_ = 0;
    // The amount the request asked for; the result names it whatever the manager did.
    double requestAmount_ = 0;
    int closeDownMinutes_ = 90;

    QTimer executionTimer_;
    ExecutionStep pendingStep_;
    QTimer supervisionTimer_;
    int supervisionStep_ = 0;

    bool forcedClose_ = false;
    bool closeDownOnSignal_ = false;
    bool closeOnlyWhileFree_ = false;
    int callsInProgress_ = 0;
    bool closeAfterCalls_ = false;
    bool quitting_ = false;
};

} // namespace cv::server
