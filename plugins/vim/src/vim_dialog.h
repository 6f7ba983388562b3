#pragma once

// The payment dialog of one VIM terminal: opens and closes the terminal through the component,
// sends its requests and turns the component's reports into what the dialog shows and the
// till's record holds.

#include "report_queue.h"
#include "vim_connection.h"

#include "cv/plugin/pay_dialog.h"
#include "cv/plugin/terminal_handler.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace cv::platform {
class ProfileText;
}

namespace cv::vim {

// What a dialog is built with; tests give their own component, clock and program folder.
struct VimDialogServices {
    VimDialogServices(TRWHandleLogFile& log, VimReportRouter& router,
                      VimComponentFactory components = RegisteredVimComponent,
                      std::string programFolder = {},
                      plugin::DialogTimerFactory timers = plugin::eventLoopTimers())
        : log(log), router(router), components(std::move(components)),
          programFolder(std::move(programFolder)), timers(std::move(timers)) {}

    TRWHandleLogFile& log;
    VimReportRouter& router; // the library's CurrentVimDialog
    VimComponentFactory components;
    std::string programFolder; // where "SPRAK.???" is looked for; empty: the program's folder
    plugin::DialogTimerFactory timers;
};

class TFormVIM final : public plugin::TFormDoPay {
public:
    explicit TFormVIM(VimDialogServices services);
    ~TFormVIM() override;

    void SetTerminalActive(bool active) override;
    void SendCancel() override;
    bool StartSettle(const std::string& account) override;
    bool StartPayment() override;
    void AbortOnTimeout() override;
    void SendResponseOption(int number) override;
    void PrepareAmount(double amount) override;

    void LoadVimConfiguration(const platform::ProfileText& ini, const std::string& section);
    void GetLanguage();
    void TestPTConnection();
    void ClosePTConnection();
    // Makes this dialog the one that receives the component's reports.
    void TakeOwnership();
    void SetExtraStatus(const std::string& text);
    void ShowOptions(int kind, const std::string& optionText);
    void ParseOptions(const std::string& optionText);
    void HandleMessage(const TPayResponseMessage& message);

    // The registration text handed to the component; values cannot add pairs.
    std::string RegistrationText() const;

    bool IsCurrentVimDialog() const { return router_.Current() == &queue_; }
    const VimReportQueue& ReportQueue() const { return queue_; }
    bool HasComponent() const { return Component != nullptr; }

    std::vector<std::pair<std::string, std::string>> Options; // prompt, response
    bool TerminalRegistered = false;
    bool VerifySignature = true;
    std::string TerminalName = "TLX0001";
    std::string TerminalId = "Pos 1";
    std::string Language = "SE";
    std::string Printer;

private:
    // Why the terminal is opened: for use, or again for a request that waits to be sent, which
    // shows no countdown (its end hides the dialog) and no test-mode box (shown at the first
    // opening; nobody may be at the display).
    enum class Opening { ForUse, ForWaitingRequest };
    bool OpenTerminal(Opening opening);
    // A failure, also one the component raised, leaves the terminal closed with its reason.
    bool TryOpenTerminal(Opening opening);
    // Closes the terminal, which ends its running operation, and opens it again for the request
    // that waits; the request's process state stays. False, with the reason, when the terminal
    // cannot be opened: it is then inactive.
    bool ReopenTerminal();
    IVimComponent& Terminal();
    std::string ComponentErrorText(std::int32_t code);
    void HandleResultBlock(const TPayResponseMessage& message);
    // While a transaction runs and the terminal has said nothing for the section's Timeout,
    // the connection is checked; a lost one ends the transaction with the reason, its outcome
    // unknown.
    void CheckConnection();
    // A report no running request takes, logged (a result block with what reconciliation
    // needs).
    void LogUnansweredReport(const TPayResponseMessage& message, const std::string& why);
    // Before a request is sent: while the terminal still owes the Result of an operation that
    // ended without it (cancelled, aborted, timed out), that Result is waited for, up to the
    // section's Timeout, so that a Result after the request is the request's own. When it does
    // not come, the terminal is opened again, so that nothing of that operation follows. False,
    // with the reason, when the running operation was cancelled or ended meanwhile or the
    // terminal could not be opened again: the request must not go.
    bool AwaitTerminalFree();
    // The report came before the running request was sent, or while it waits for the terminal:
    // it belongs to an earlier operation.
    bool FromEarlierOperation(const TPayResponseMessage& message) const;
    // Just before a request goes to the terminal: a Result from now on is that request's, and
    // the terminal owes it until it comes (or the request was not accepted after all).
    void ExpectResultOfNextRequest();

    TRWHandleLogFile& log_;
    VimReportRouter& router_;
    VimComponentFactory components_;
    std::string programFolder_;
    std::unique_ptr<TVIMmain> Component;
    VimReportQueue queue_;
    // The queue's count of accepted reports when the running request was sent: a Result at or
    // below it answers an earlier request.
    std::uint64_t requestSentAfter_ = 0;
    // The terminal accepted the last request sent and has not told its Result yet.
    bool resultOutstanding_ = false;
    // The running operation's request waits for that Result: any Result now is the earlier one.
    bool awaitingFreeTerminal_ = false;
    bool freeTerminalWaitOver_ = false;
    std::unique_ptr<plugin::DialogTimer> connectionCheck_;
    std::unique_ptr<plugin::DialogTimer> freeTerminalBound_;
};

// The plug-in's handler: its terminals are VIM dialogs that share the library's
// CurrentVimDialog, the context of the report function, which the handler owns and frees after
// its dialogs.
class TNetsPortalHandler final : public plugin::TTollgateHandler {
public:
    TNetsPortalHandler();
    ~TNetsPortalHandler() override;
    std::unique_ptr<plugin::TPayTerminal> CreateTerminal(std::int32_t index) override;

private:
    VimReportRouter currentVimDialog_;
};

} // namespace cv::vim
