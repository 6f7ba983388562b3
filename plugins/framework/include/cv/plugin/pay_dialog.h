#pragma once

#include "cv/plugin/dialog_timer.h"
#include "cv/records.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace cv {
class TRWHandleLogFile;
}
namespace cv::platform {
class ProfileText;
}

namespace cv::plugin {

// What the payment dialog shows, kept by its logic; the form only draws it and passes input on.
// Texts are Windows-1252.
struct OptionControl {
    std::string caption;
    int tag = 0;
    bool visible = false;
    bool enabled = false;
};

enum class DialogFocus { None, Amount, Answer, Confirm };

struct PayDialogScreen {
    std::string caption;
    std::string terminalPanel = "Off"; // status bar panel 0
    std::string statusText;            // status bar panel 1
    std::string confirmAmountCaption;  // la_ConfirmAmount
    std::string confirmCaption;        // bu_Confirm
    std::string cancelCaption;         // bu_Cancel
    bool confirmAmountVisible = true;
    std::string amountText = "0"; // ed_Belopp
    bool amountVisible = true;
    bool amountEnabled = true;
    bool keypadEnabled = true;
    bool confirmVisible = true;
    bool cancelVisible = true;
    bool waitPanelVisible = false; // pa_WaitForResponse
    bool memoVisible = false;      // mo_Status
    std::vector<std::string> memo;
    OptionControl option0;        // bu_Option0
    OptionControl option1;        // bu_Option1
    std::string answerText = "0"; // ed_OptionEnterResponse
    int answerTag = -1;
    bool answerVisible = true;
    bool answerEnabled = true;
    std::vector<std::string> choices; // cb_OptionSelect
    int choiceIndex = -1;
    bool choiceVisible = false;
    bool choiceEnabled = false;
    DialogFocus focus = DialogFocus::None;
    // A plug-in's own status line over the logo (la_VIMExtraStatus); the logo and its frame
    // show exactly when the line does not.
    std::string extraStatus;
    bool extraStatusVisible = false;
    std::string logoHint; // Image1's hint
};

// The window around the logic: the form in production, a stand-in in tests.
class PayDialogHost {
public:
    virtual ~PayDialogHost() = default;
    // The screen changed; draw it again.
    virtual void screenChanged() = 0;
    // The on-top message box (values of cv/platform/message_box.h).
    virtual int showMessage(const std::string& textCp1252, int dialogType, int buttons) = 0;
    virtual int modalResult() const = 0;
    virtual void setModalResult(int result) = 0;
    virtual bool inModalRun() const = 0;
    // Shows the form modally on top and activated; returns its modal result.
    virtual int runModal() = 0;
    virtual bool isShown() const = 0;
    virtual void showForm() = 0;
    virtual void hideForm() = 0;
    // Makes the form the active window on top of the others.
    virtual void bringToFront() = 0;
    // Pumps events until `done` holds.
    virtual void pumpUntil(const std::function<bool()>& done) = 0;
};

// Process states of a terminal's dialog.
namespace ProcessStates {
inline constexpr std::uint8_t Idle = 0;
inline constexpr std::uint8_t Registering = 1;
inline constexpr std::uint8_t Payment = 2;
inline constexpr std::uint8_t Command = 3; // settlement or terminal command
} // namespace ProcessStates

// Progress codes published into the payment record and, for a multi-payment, [MP_n].
namespace ProgressCodes {
inline constexpr int AmountOnTerminal = 2;
inline constexpr int Working = 3;
inline constexpr int PinEntry = 4;
inline constexpr int Authorizing = 5;
inline constexpr int WaitingForCashier = 7;
} // namespace ProgressCodes

// The payment dialog of one terminal: its state machine, two timers, checks on the amount,
// waits for the terminal and the filling of a cancelled record. It talks to no terminal: a
// plug-in derives its own dialog and overrides the terminal steps.
class TFormDoPay {
public:
    explicit TFormDoPay(DialogTimerFactory timers = eventLoopTimers());
    virtual ~TFormDoPay();
    TFormDoPay(const TFormDoPay&) = delete;
    TFormDoPay& operator=(const TFormDoPay&) = delete;

    void SetHost(PayDialogHost* host);
    const PayDialogScreen& Screen() const { return screen_; }

    // The first automatic approval of the library's run waits this long, every later one 50 ms.
    static int AutoApproveDelay();

    // Terminal steps of a plug-in.
    virtual bool LoadConfiguration(const std::string& configFile, const std::string& section);
    virtual void SetTerminalActive(bool active);
    virtual void SendCancel();
    virtual bool StartSettle(const std::string& account);
    virtual bool StartPayment();
    virtual void AbortOnTimeout() {}
    virtual void SendResponseOption(int number);
    virtual bool ExecuteCommand(int command);
    virtual void PrepareAmount(double amount);
    virtual void AmountPanelShown(bool /*shown*/) {}
    // Whether a reversal is confirmed without the cashier.
    virtual bool ReversalApprovesItself() const { return true; }

    // Used by the handler.
    void SetPaymentRecord(TBasePayment* payment);
    void SetRefundRecord(TBasePayment* refund);
    int ShowModalInFront();
    bool EnsureTerminalActive();
    bool DoSettle(std::string& text, const std::string& account);
    bool DoCommand(std::string& text, int command);
    void SetStatusCallback(std::function<void(const std::string&)> callback);
    void SetOnLoadConfiguration(
        std::function<void(const cv::platform::ProfileText&, const std::string&)> hook);
    void SetLog(TRWHandleLogFile* log) { Log = log; }
    // A record is attached, a modal run or a wait is on, or a process state other than idle.
    bool IsBusy() const;

    // User input (the form's controls and keys).
    void ConfirmClick();
    void CancelClick();
    // An answer control of a terminal question (its tag); the question is answered.
    void OnSendResponseOption(int tag);
    void SetAmountText(const std::string& text);
    void SetAnswerText(const std::string& text);
    void SelectChoice(int index);
    // The close check of the form: false keeps it open.
    bool CanClose(int modalResult);

    // Operations for the descendants.
    void SetProcessState(std::uint8_t state);
    void SetErrorText(const std::string& text);
    void SetStatusText(const std::string& text);
    const std::string& GetStatusText() const { return screen_.statusText; }
    void SetResultText(const std::string& text) { CommandResultText = text; }
    void AddDisplayText(const std::string& text);
    void ShowOption(int kind, bool visible, const std::string& caption, int tag);
    void HideOptions();
    bool WaitForStateChange(int seconds);
    bool WaitForStateChangeWithCountdown(int seconds, bool countdown);
    bool IsTimeoutEnabled() const;
    void SetTimeoutEnabled(bool enabled);
    bool IsAutoApprove() const;
    int ShowMessageOnTop(const std::string& text, int dialogType, int buttons);
    void PayAsForegroundWindow();
    void SetProcessStatus(int code);
    int GetProcessStatus() const;
    void StoreLastReceiptStatus(int status);
    void SetCaption(const std::string& caption);
    void ClearMemo();
    // Ends the running payment as the time-out does: the reason becomes the error text, the
    // terminal is told to abort and the dialog closes with Cancel, which marks the record.
    void EndPaymentAsFailed(const std::string& reason);
    // The same for a payment whose request reached the terminal and whose result will not be
    // known (no answer, no connection, a result that cannot be read): the terminal may have
    // charged, so the record is also marked as an outcome nobody knows, never as a decline.
    void EndPaymentWithoutResult(const std::string& reason);

    // Settings (configuration keys of the solution section).
    std::string SolutionName = "VELMOR";
    int SolutionIndex = 0;
    std::string ConfigDir; // with its trailing '/'
    int TimeoutSeconds = 45;
    int LogLevel = 3;
    int CardInsertionTimeout = 25;
    bool AllowAutoModeCancel = true;
    bool AllowZeroAmount = false;
    std::string SectionName;

    // State.
    bool TerminalActive = false;
    std::string CommandResultText;
    int LastReceiptStatus = 0;
    std::string LastReceiptReference;
    TBasePayment* Payment = nullptr;
    TBasePayment* Refund = nullptr;
    std::string DisplayText;
    bool Waiting = false;
    std::uint8_t ProcessState = ProcessStates::Idle;
    std::string ErrorText;
    bool CancelSent = false;
    std::string SavedCaption;
    TRWHandleLogFile* Log = nullptr;

protected:
    void LogStatus(const std::string& text) const;
    void LogInfo(const std::string& text) const;
    void LogWarning(const std::string& text) const;
    void LogError(const std::string& text) const;
    void ScreenChanged();
    PayDialogHost* Host() const { return host_; }
    PayDialogScreen& MutableScreen() { return screen_; }

private:
    void SetWaiting(bool value);
    void ShowAmountPanel(bool show);
    void SetModalResult(int result);
    // A reversal the cashier carries out by hand on the terminal must not look like a payment:
    // the caption and the line over the amount say that it is one.
    void ShowReversalByHand(bool reversal);
    void StartAutoApprove();
    void StartInternalTimeoutOnCancel();
    void StopPaymentTimeout();
    // Asks the terminal to stop the running payment; its answer, or the close-down time after
    // it, ends the payment.
    void CancelRunningPayment();
    // Nobody is at the display of an automatic payment to answer a box or to try again: the
    // payment ends at once as not approved, the reason in its message. Nothing reached the
    // terminal, so its outcome is known.
    void EndAutomaticPaymentBeforeStart(const std::string& reason);
    bool QuestionShown() const;
    void OnUnansweredQuestion();
    void OnTimeoutTimer();
    void OnExecuteOnDelayTimer();
    void CheckReceiptReference(const TBasePayment& payment);
    bool RunCommandDriver(std::string& text, bool announceWaiting, const std::string& startStatus,
                          const std::function<bool()>& start,
                          const std::function<std::string()>& refusedText,
                          const std::function<std::string()>& timeoutText);

    PayDialogScreen screen_;
    PayDialogHost* host_ = nullptr;
    std::unique_ptr<DialogTimer> timeoutTimer_;   // ti_Timeout
    std::unique_ptr<DialogTimer> executeOnDelay_; // ti_ExecuteOnDelay
    // Bounds how long an automatic payment leaves a terminal question unanswered.
    std::unique_ptr<DialogTimer> unansweredQuestion_;
    int timeoutTag_ = 0;
    int executeOnDelayTag_ = 0;
    int waits_ = 0;
    bool paymentTimeout_ = false; // the time-out timer runs for the payment (armed by a cancel)
    bool resultMissing_ = false;  // the attached record's payment ended without its result
    std::function<void(const std::string&)> statusCallback_;
    std::function<void(const cv::platform::ProfileText&, const std::string&)> onLoadConfiguration_;
};

// Amounts compared as the whole cents they stand for. A number that is no amount is never
// rounded: it counts as more cents than any amount has (never 0, whatever its sign).
std::int64_t WholeCents(double amount);

} // namespace cv::plugin
