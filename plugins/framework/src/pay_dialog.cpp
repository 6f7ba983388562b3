/*
 * TFormDoPay runs the payment dialog: it shows an amount to confirm, starts a payment, refund,
 * settle or command, and ends through the host's modal result. ProcessState (Idle, Registering,
 * Payment, Command) decides what the screen_ model shows, and ScreenChanged tells the host about
 * each change of it. Three timers work together: timeoutTimer_ bounds waits and cancels;
 * executeOnDelay_ runs, chosen by its tag, a countdown, an internal close-down count, an automatic
 * confirm or the end of a cancel; unansweredQuestion_ cancels an automatic payment whose question
 * nobody answers.
 */
#include "cv/plugin/pay_dialog.h"

#include "framework_support.h"

#include "cv/amounts.h"
#include "cv/language_binding.h"
#include "cv/log_file.h"
#include "cv/platform/message_box.h"
#include "cv/platform/modal_form.h"
#include "cv/platform/numbers.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <limits>

namespace cv::plugin {

namespace {

namespace Boxes = cv::platform::MessageDialogType;
namespace Buttons = cv::platform::MessageButton;
namespace Answers = cv::platform::MessageResult;
namespace ModalResult = cv::platform::ModalResult;

// OnTimeoutTimer puts this in timeoutTag_ when a Registering or Command wait runs out;
// WaitForStateChange reads it as a time-out.
constexpr int kTimedOutTag = 124;
// executeOnDelayTag_ ranges: below 100 a countdown shown in the memo, 100 to 1999 an internal
// close-down that counts up to 2000, 2000 an automatic confirm, 3000 the end of a cancel.
constexpr int kCloseDownFirstTag = 100;
constexpr int kAutoApproveTag = 2000;
constexpr int kCancelCompletesTag = 3000;
// Only the library's first automatic approval waits the longer delay; StartAutoApprove lowers the
// shared delay to this value after using it.
constexpr int kLaterAutoApproveDelayMs = 50;

// Shared by every dialog of the library.
int autoApproveDelayMs = 200;

std::string text(int number) {
    return cv::ResourceText(number);
}

std::string number(long long value) {
    return std::to_string(value);
}

// Both texts are lowered by the ASCII rule before the search, so only ASCII letters match
// regardless of case.
bool containsIgnoringCase(const std::string& haystack, const std::string& needle) {
    return Lowered(haystack).find(Lowered(needle)) != std::string::npos;
}

// A line of the memo: bare line feeds become CR LF, a text that has CR LF stays as it is.
std::string memoLine(const std::string& line) {
    // For example "a\nb" becomes "a\r\nb"; "a", "a\r\nb" and a text that mixes both line ends are
    // returned as given.
    if (line.find("\r\n") != std::string::npos || line.find('\n') == std::string::npos)
        return line;
    std::string out;
    for (char c : line) {
        if (c == '\n')
            out += '\r';
        out += c;
    }
    return out;
}

} // namespace

// An amount that CentsOf cannot express counts as the largest int64, so the zero-amount check
// never takes it for zero.
std::int64_t WholeCents(double amount) {
    return CentsOf(amount).value_or(std::numeric_limits<std::int64_t>::max());
}

// Each timer comes from the factory. Its handler runs through RunGuarded, so an exception is
// logged under the handler's name and does not leave the event loop.
TFormDoPay::TFormDoPay(DialogTimerFactory timers)
    : timeoutTimer_(timers()), executeOnDelay_(timers()), unansweredQuestion_(timers()) {
    timeoutTimer_->onTimeout = [this] {
        RunGuarded(Log, "ti_TimeoutTimer", [this] { OnTimeoutTimer(); });
    };
    executeOnDelay_->onTimeout = [this] {
        RunGuarded(Log, "ti_ExecuteOnDelayTimer", [this] { OnExecuteOnDelayTimer(); });
    };
    unansweredQuestion_->onTimeout = [this] {
        RunGuarded(Log, "UnansweredQuestion", [this] { OnUnansweredQuestion(); });
    };
    // FormCreate
    screen_.caption = text(1) + " 1.0 (VELMOR)";
    screen_.terminalPanel = "Off";
    screen_.confirmAmountCaption = text(3);
    screen_.cancelCaption = text(4);
    screen_.confirmCaption = text(5);
}

TFormDoPay::~TFormDoPay() = default;

// Announcing at once lets a new host draw the current screen.
void TFormDoPay::SetHost(PayDialogHost* host) {
    host_ = host;
    ScreenChanged();
}

// Returns 200 until the first StartAutoApprove of the library and 50 after it.
int TFormDoPay::AutoApproveDelay() {
    return autoApproveDelayMs;
}

void TFormDoPay::ScreenChanged() {
    if (host_)
        host_->screenChanged();
}

void TFormDoPay::LogStatus(const std::string& line) const {
    if (Log)
        Log->Status(line);
}
void TFormDoPay::LogInfo(const std::string& line) const {
    if (Log)
        Log->Info(line);
}
void TFormDoPay::LogWarning(const std::string& line) const {
    if (Log)
        Log->Warning(line);
}
void TFormDoPay::LogError(const std::string& line) const {
    if (Log)
        Log->Error(line);
}

// --- terminal steps of the base dialog ---

void TFormDoPay::SetTerminalActive(bool active) {
    // Activating announces readiness through SetStatusText, which notifies the host; deactivating
    // has to call ScreenChanged itself.
    TerminalActive = active;
    if (active) {
        screen_.terminalPanel = "On";
        SetStatusText(SolutionName + " is ready");
    } else {
        screen_.terminalPanel = "Off";
        ScreenChanged();
    }
}

// Only schedules: one second later tag 3000 makes OnExecuteOnDelayTimer record the cancel as an
// error and return to Idle.
void TFormDoPay::SendCancel() {
    executeOnDelay_->setInterval(1000);
    executeOnDelayTag_ = kCancelCompletesTag;
    executeOnDelay_->start();
    AddDisplayText(text(102));
}

// Starts nothing and returns false, which makes DoSettle answer with the refusal text.
bool TFormDoPay::StartSettle(const std::string& /*account*/) {
    CommandResultText.clear();
    return false;
}

// Reports only whether a record is attached; entering Payment switches the screen to the wait
// panel.
bool TFormDoPay::StartPayment() {
    const bool attached = Payment != nullptr || Refund != nullptr;
    SetProcessState(ProcessStates::Payment);
    return attached;
}

// A negative number sends the typed answer. Otherwise the number is sent, followed by the chosen
// entry when the choice list is shown and its index is valid, for example "2 Visa".
void TFormDoPay::SendResponseOption(int optionNumber) {
    std::string option;
    if (optionNumber < 0)
        option = screen_.answerText;
    else if (screen_.choiceVisible && screen_.choiceIndex >= 0 &&
             screen_.choiceIndex < static_cast<int>(screen_.choices.size()))
        option = number(optionNumber) + " " + screen_.choices[screen_.choiceIndex];
    else
        option = number(optionNumber);
    SetStatusText("Execute Response Option " + option);
}

// Refuses every command, so DoCommand answers with its refusal text followed by this error.
bool TFormDoPay::ExecuteCommand(int command) {
    SetErrorText("COMMAND " + number(command) + "NOT SUPPORTED");
    CommandResultText.clear();
    return false;
}

// Clears display, error and memo, shows the amount and returns to Idle, which brings back the
// amount panel; an automatic record then confirms itself after the delay, and any other record
// waits for the cashier.
void TFormDoPay::PrepareAmount(double amount) {
    AddDisplayText("");
    SetErrorText("");
    ClearMemo();
    screen_.amountText = cv::platform::formatFloat(amount);
    SetProcessState(ProcessStates::Idle);
    if (IsAutoApprove())
        StartAutoApprove();
    else
        SetProcessStatus(ProgressCodes::WaitingForCashier);
}

// --- state ---

bool TFormDoPay::IsBusy() const {
    // Busy while a record is attached, a state other than Idle runs, a WaitForStateChange is
    // pumping (waits_ counts nested waits) or the host runs a modal loop.
    return Payment != nullptr || Refund != nullptr || ProcessState != ProcessStates::Idle ||
           waits_ > 0 || (host_ != nullptr && host_->inModalRun());
}

void TFormDoPay::SetProcessState(std::uint8_t state) {
    // Leaving Payment stops the payment's own time-out and the question timer, so neither can fire
    // into the next state.
    if (ProcessState == ProcessStates::Payment && state != ProcessStates::Payment) {
        StopPaymentTimeout();
        unansweredQuestion_->stop();
    }
    ProcessState = state;
    switch (state) {
    case ProcessStates::Registering:
        ClearMemo();
        SetWaiting(true);
        SetStatusText(text(12));
        break;
    case ProcessStates::Payment:
        ClearMemo();
        SetWaiting(true);
        break;
    case ProcessStates::Command:
        ClearMemo();
        SetWaiting(true);
        screen_.cancelVisible = false;
        ScreenChanged();
        break;
    // Idle, and any state not named above, ends the wait and shows the amount panel again.
    default:
        SetWaiting(false);
        break;
    }
}

void TFormDoPay::SetWaiting(bool value) {
    Waiting = value;
    // CancelSent lasts only until the next state change.
    CancelSent = false;
    ShowAmountPanel(!value);
}

// The amount panel and the wait panel with its memo are always shown one instead of the other.
void TFormDoPay::ShowAmountPanel(bool show) {
    screen_.amountVisible = show;
    screen_.amountEnabled = Payment != nullptr; // a refund amount cannot be edited
    screen_.keypadEnabled = screen_.amountVisible && screen_.amountEnabled;
    screen_.confirmVisible = show;
    // For example, an automatic payment in the Payment state with AllowAutoModeCancel false hides
    // Cancel.
    screen_.cancelVisible =
        AllowAutoModeCancel || ProcessState != ProcessStates::Payment || !IsAutoApprove();
    screen_.confirmAmountVisible = show;
    screen_.waitPanelVisible = !show;
    screen_.memoVisible = screen_.waitPanelVisible;
    HideOptions();
    screen_.statusText = show ? screen_.confirmAmountCaption : std::string();
    ScreenChanged();
    AmountPanelShown(show);
}

void TFormDoPay::HideOptions() {
    screen_.option0.visible = screen_.option0.enabled = false;
    screen_.option1.visible = screen_.option1.enabled = false;
    // Hiding the answer field gives the keypad back to the amount field on the same rule that
    // ShowAmountPanel uses.
    if (screen_.answerEnabled)
        screen_.keypadEnabled = screen_.amountVisible && screen_.amountEnabled;
    screen_.answerVisible = screen_.answerEnabled = false;
    screen_.choiceVisible = screen_.choiceEnabled = false;
    ScreenChanged();
    // Once no question is shown the terminal is working again, so progress goes back to Working.
    SetProcessStatus(ProgressCodes::Working);
}

// Kind 1 uses the second button and every other kind the first. Kind 3 also shows the choice list
// and preselects the entry at tag when that index is valid; any kind other than 0, 1 or 3 also
// shows an empty answer field that gets the keypad and the focus.
void TFormDoPay::ShowOption(int kind, bool visible, const std::string& caption, int tag) {
    OptionControl& button = kind == 1 ? screen_.option1 : screen_.option0;
    button.caption = caption;
    button.tag = tag;
    button.visible = visible;
    button.enabled = visible;
    if (kind == 3) {
        screen_.choiceVisible = screen_.choiceEnabled = visible;
        if (screen_.choiceEnabled && tag >= 0 && tag < static_cast<int>(screen_.choices.size()))
            screen_.choiceIndex = tag;
    } else if (kind != 0 && kind != 1) {
        screen_.answerText.clear();
        screen_.answerTag = tag;
        screen_.answerVisible = screen_.answerEnabled = visible;
        screen_.keypadEnabled = visible;
        if (visible)
            screen_.focus = DialogFocus::Answer;
    }
    ScreenChanged();
    SetProcessStatus(ProgressCodes::WaitingForCashier);
    PayAsForegroundWindow();
    // Nobody may be there to answer: the terminal is given the section's Timeout, not the time
    // again for a question it asks again.
    if (visible && IsAutoApprove() && ProcessState == ProcessStates::Payment &&
        !unansweredQuestion_->isActive()) {
        // Never below one second; for example Timeout 45 gives 45000 ms.
        unansweredQuestion_->setInterval(std::max(TimeoutSeconds, 1) * 1000);
        unansweredQuestion_->start();
    }
}

bool TFormDoPay::QuestionShown() const {
    return screen_.option0.visible || screen_.option1.visible || screen_.answerVisible ||
           screen_.choiceVisible;
}

void TFormDoPay::OnUnansweredQuestion() {
    unansweredQuestion_->stop();
    // Nothing happens once the payment has ended, a cancel was already sent, or the question was
    // answered and hidden.
    if (ProcessState != ProcessStates::Payment || CancelSent || !QuestionShown())
        return;
    LogWarning("*** Nobody answered the terminal's question within " +
               number(std::max(TimeoutSeconds, 1)) + " s: the automatic payment is cancelled");
    CancelRunningPayment();
}

void TFormDoPay::SetErrorText(const std::string& error) {
    ErrorText = error;
    // An empty error clears the text without a report; a non-empty one also reaches the status
    // callback as "solution ; error".
    if (!error.empty() && statusCallback_)
        statusCallback_(SolutionName + " ; " + ErrorText);
}

void TFormDoPay::SetStatusText(const std::string& status) {
    screen_.statusText = status;
    ScreenChanged();
}

void TFormDoPay::SetCaption(const std::string& caption) {
    screen_.caption = caption;
    ScreenChanged();
}

void TFormDoPay::ClearMemo() {
    screen_.memo.clear();
    ScreenChanged();
}

void TFormDoPay::AddDisplayText(const std::string& display) {
    // Any display from the terminal restarts a running time-out, so the time counts from the
    // terminal's last message.
    if (timeoutTimer_->isActive()) {
        timeoutTimer_->stop();
        timeoutTimer_->start();
    }
    DisplayText = display;
    screen_.memo.push_back(memoLine(display));
    SetStatusText(display);
    // The display is matched case-insensitively and in this order, so "PIN" wins over the other
    // two words. A code is written only when it changes, which keeps a multi-payment's
    // configuration file from being rewritten for each repeated display.
    const int current = GetProcessStatus();
    if (containsIgnoringCase(display, "PIN")) {
        if (current != ProgressCodes::PinEntry)
            SetProcessStatus(ProgressCodes::PinEntry);
    } else if (containsIgnoringCase(display, "authorizing")) {
        if (current != ProgressCodes::Authorizing)
            SetProcessStatus(ProgressCodes::Authorizing);
    } else if (containsIgnoringCase(display, "totalbelopp")) {
        if (current != ProgressCodes::AmountOnTerminal)
            SetProcessStatus(ProgressCodes::AmountOnTerminal);
    }
}

void TFormDoPay::OnSendResponseOption(int tag) {
    // An answer stops the question timer before the tag is passed on.
    unansweredQuestion_->stop();
    SendResponseOption(tag);
}

void TFormDoPay::SetAmountText(const std::string& amount) {
    screen_.amountText = amount;
}

void TFormDoPay::SetAnswerText(const std::string& answer) {
    screen_.answerText = answer;
}

void TFormDoPay::SelectChoice(int index) {
    // The index is stored even when it is invalid; only a valid index with the first button shown
    // goes into that button's tag and the status.
    screen_.choiceIndex = index;
    if (screen_.option0.visible && index >= 0 && index < static_cast<int>(screen_.choices.size())) {
        screen_.option0.tag = index;
        SetStatusText(screen_.option0.caption + " " + screen_.choices[index]);
    }
}

// --- records ---

bool TFormDoPay::IsAutoApprove() const {
    // An attached payment decides before a refund.
    if (Payment)
        return Payment->AutoApprove;
    if (Refund)
        return Refund->AutoApprove;
    return false;
}

void TFormDoPay::SetPaymentRecord(TBasePayment* payment) {
    // A null record detaches the payment: the delayed step, time-out and question timers stop, so
    // nothing reaches a record that is gone, and the reversal mark is removed.
    Payment = payment;
    resultMissing_ = false;
    if (!payment) {
        executeOnDelay_->stop(); // no approval may reach a record that is gone
        StopPaymentTimeout();
        unansweredQuestion_->stop();
        ShowReversalByHand(false);
        return;
    }
    LogInfo("--- ### START PAYMENT " + payment->GetReceiptReference() + " Amount " +
            cv::platform::formatFloat(payment->Amount));
    // A reversal that approves itself runs as an automatic payment.
    if (payment->GetResponseIsReversal() && ReversalApprovesItself())
        payment->AutoApprove = true;
    SetProcessStatus(ProgressCodes::Working);
    // Removing the reversal mark before the caption is saved means SavedCaption never keeps one.
    ShowReversalByHand(false);
    if (payment->GetIsMultiPayment()) {
        // SavedCaption keeps the caption from before the first multi-payment, so later payments do
        // not stack " MP n" marks.
        if (SavedCaption.empty())
            SavedCaption = screen_.caption;
        SetCaption(SavedCaption + " MP " + number(payment->PaymentTerminalIndex));
        if (payment->AutoApprove && host_)
            host_->hideForm();
    }
    ShowReversalByHand(payment->GetResponseIsReversal() && !ReversalApprovesItself());
    CheckReceiptReference(*payment);
    // Preparing the amount comes last; for an automatic record it starts the approval.
    PrepareAmount(payment->Amount);
}

void TFormDoPay::SetRefundRecord(TBasePayment* refund) {
    // Both records share resultMissing_, so a new record never inherits the unknown outcome of the
    // one before.
    Refund = refund;
    resultMissing_ = false;
    ShowReversalByHand(false);
    if (refund) {
        PrepareAmount(refund->Amount);
    } else {
        executeOnDelay_->stop();
        StopPaymentTimeout();
        unansweredQuestion_->stop();
    }
}

void TFormDoPay::StopPaymentTimeout() {
    // The time-out a cancel armed belongs to its payment: it must never end the next one.
    if (!paymentTimeout_)
        return;
    paymentTimeout_ = false;
    timeoutTimer_->stop();
    // Only a close-down count (tags 100 to 1999) belongs to the time-out; a countdown, a pending
    // automatic confirm or the end of a cancel keeps running.
    if (executeOnDelayTag_ >= kCloseDownFirstTag && executeOnDelayTag_ < kAutoApproveTag)
        executeOnDelay_->stop();
}

void TFormDoPay::ShowReversalByHand(bool reversal) {
    const bool english = text(cv::kLanguageCodeText) == "EN";
    const std::string mark = english ? " - REVERSAL" : " - MAKULERING";
    std::string caption = screen_.caption;
    // The mark of either language is removed before the current one is added, so repeated calls or
    // a change of language leave at most one mark.
    for (const char* shown : {" - REVERSAL", " - MAKULERING"})
        if (caption.ends_with(shown))
            caption.resize(caption.size() - std::strlen(shown));
    screen_.caption = reversal ? caption + mark : caption;
    screen_.confirmAmountCaption = !reversal ? text(3)
                                   : english ? "REVERSAL of the amount below"
                                             : "MAKULERING av beloppet nedan";
    ScreenChanged();
}

// After the delay, tag 2000 makes OnExecuteOnDelayTimer call ConfirmClick.
void TFormDoPay::StartAutoApprove() {
    LogStatus("--- ### Start Auto Approve Mode " + number(autoApproveDelayMs));
    executeOnDelay_->setInterval(autoApproveDelayMs);
    autoApproveDelayMs = kLaterAutoApproveDelayMs;
    executeOnDelayTag_ = kAutoApproveTag;
    executeOnDelay_->start();
}

// --- confirm and cancel ---

void TFormDoPay::ConfirmClick() {
    // Checks run in this order: the text must parse as an amount; a positive amount for a negative
    // payment is made negative; zero is refused unless allowed; a negative amount needs the
    // cashier's yes; an EFT payment may not withdraw more than MaxWithdraw; the terminal must be
    // active and not already paying.
    if (LogLevel == 1)
        LogStatus("### CONFIRM CLICK");
    // A check that would ask a person: the cashier answers its box, an automatic payment ends.
    const auto refuse = [this](const std::string& message) {
        if (!IsAutoApprove()) {
            ShowMessageOnTop(message, Boxes::Error, Buttons::Ok);
            return;
        }
        std::string reason = message;
        std::replace(reason.begin(), reason.end(), '\r', ' ');
        EndAutomaticPaymentBeforeStart(reason);
    };
    // Also shows the amount field again and puts the focus on it for a correction.
    const auto refuseAmount = [this, &refuse](const std::string& message) {
        refuse(message);
        screen_.waitPanelVisible = false;
        screen_.focus = DialogFocus::Amount;
        ScreenChanged();
    };
    const auto parsed = cv::platform::parseFloat(screen_.amountText);
    if (!parsed || !IsAmount(*parsed)) {
        refuseAmount(text(30));
        return;
    }
    double amount = *parsed;
    // For example, a payment of -100 with 100 typed becomes -100, so a refund stays negative.
    if (amount > 0 && Payment && Payment->Amount < 0) {
        amount = -amount;
        screen_.amountText = cv::platform::formatFloat(amount);
        ScreenChanged();
        LogInfo("### Refund adjusted to negative value " + cv::platform::formatFloat(amount));
    }
    if (WholeCents(amount) == 0 && !AllowZeroAmount) {
        refuseAmount(text(30) + "\r" + screen_.amountText);
        return;
    }
    if (amount < 0 && !IsAutoApprove() &&
        ShowMessageOnTop(text(31) + "\r" + text(32), Boxes::Confirmation,
                         Buttons::Yes | Buttons::No) == Answers::No)
        return;
    if (Payment && Payment->ResponseEFT && Payment->MaxWithdraw >= 0) {
        // The amount over the payment's own, in whole cents: with Amount 100 and 300 typed, 30000
        // - 10000 = 20000, which MaxWithdraw 250 (25000) allows and MaxWithdraw 150 (15000)
        // refuses, resetting the amount. A negative MaxWithdraw turns the check off.
        const std::int64_t extraCents =
            std::llabs(WholeCents(amount)) - std::llabs(WholeCents(Payment->Amount));
        if (extraCents > 0 && extraCents > static_cast<std::int64_t>(Payment->MaxWithdraw) * 100) {
            const std::string message = Payment->GetMaxWithdrawErrorMsg();
            LogStatus(message + "\n Amount " + cv::platform::formatFloat(Payment->Amount) +
                      "\n Withdraw " + cv::platform::formatFloat(extraCents / 100.0));
            screen_.amountText = cv::platform::formatFloat(Payment->Amount);
            ScreenChanged();
            refuse(message);
            return;
        }
    }
    LogStatus("### Start Begin Payment");
    if (!EnsureTerminalActive()) {
        if (IsAutoApprove())
            EndAutomaticPaymentBeforeStart(ErrorText.empty() ? text(101) : ErrorText);
        return;
    }
    // A second confirm during a running payment only shows a notice.
    if (ProcessState == ProcessStates::Payment) {
        AddDisplayText(text(103));
        return;
    }
    if (Payment) {
        SetProcessStatus(ProgressCodes::Working);
        LogInfo("### PAYMENT AMOUNT: " + cv::platform::formatFloat(amount) + " (" +
                cv::platform::formatFloat(Payment->ResponsePaidAmount) + ")");
        // The confirmed amount goes to ResponsePaidAmount; Amount keeps the amount that was asked
        // for.
        Payment->ResponsePaidAmount = amount;
        if (Payment->GetIsMultiPayment() && host_)
            host_->hideForm();
    } else if (Refund) {
        Refund->ResponsePaidAmount = amount;
    } else {
        return;
    }
    const bool started = StartPayment();
    // Still Idle after the start means the payment ended at once and the dialog closes with Ok; a
    // failed start shows the error and returns to Idle.
    if (ProcessState == ProcessStates::Idle) {
        SetModalResult(ModalResult::Ok);
    } else if (!started) {
        AddDisplayText(text(104) + " " + ErrorText);
        SetProcessState(ProcessStates::Idle);
        if (IsAutoApprove())
            EndAutomaticPaymentBeforeStart(ErrorText);
    }
}

void TFormDoPay::EndAutomaticPaymentBeforeStart(const std::string& reason) {
    LogWarning("*** Automatic payment not started: " + reason);
    // CanClose adds ErrorText to the record's message, so the reason is stored there before the
    // Cancel result.
    if (reason != ErrorText)
        SetErrorText(reason);
    SetModalResult(ModalResult::Cancel);
}

void TFormDoPay::CancelClick() {
    if (LogLevel == 1)
        LogStatus("### CANCEL CLICK");
    // Outside a wait the cashier is asked, and every answer but No closes with Cancel.
    if (!Waiting) {
        if (ShowMessageOnTop(text(2), Boxes::Confirmation, Buttons::Yes | Buttons::No) !=
            Answers::No)
            SetModalResult(ModalResult::Cancel);
        return;
    }
    // With the terminal inactive a 500 ms time-out ends the wait; in Payment it ends the payment
    // without a result.
    if (!TerminalActive) {
        SetStatusText(text(101));
        LogStatus(text(20) + " " + text(101));
        timeoutTimer_->stop();
        executeOnDelay_->stop();
        timeoutTimer_->setInterval(500);
        timeoutTimer_->start();
        paymentTimeout_ = ProcessState == ProcessStates::Payment;
        return;
    }
    if (ProcessState != ProcessStates::Payment) {
        SetStatusText(text(102));
        return;
    }
    // A second Cancel sends nothing and only hides the button.
    if (CancelSent) {
        SetStatusText("*** CANCEL IS SENT");
        LogStatus("--- ### CANCEL IS SENT");
        screen_.cancelVisible = false;
        ScreenChanged();
        return;
    }
    CancelRunningPayment();
}

void TFormDoPay::CancelRunningPayment() {
    SetStatusText(text(10));
    // Marked as sent before sending, so a further click or the question timer cannot send it
    // again.
    CancelSent = true;
    SendCancel();
    StartInternalTimeoutOnCancel();
}

void TFormDoPay::StartInternalTimeoutOnCancel() {
    // An already running delay timer keeps its step, and no internal time-out is armed.
    if (executeOnDelay_->isActive())
        return;
    LogStatus("--- ### Start Internal TimeOut On Cancel");
    const int seconds = std::max(CardInsertionTimeout, 10);
    executeOnDelay_->setInterval(1000);
    // Tag 2001 - seconds makes the close-down count reach 2000 just before the time-out: for
    // example CardInsertionTimeout 25 gives tag 1976, which shows 23 down to 0 over 24 seconds,
    // and the time-out fires at 25 s.
    executeOnDelayTag_ = 2001 - seconds;
    executeOnDelay_->start();
    timeoutTimer_->setInterval(seconds * 1000);
    timeoutTag_ = 2;
    timeoutTimer_->start();
    paymentTimeout_ = true;
}

bool TFormDoPay::CanClose(int modalResult) {
    // Closing is refused while waiting. A Cancel close marks the attached record as failed with
    // the cancel text and any error, clears its reference and paid amount, and reports the outcome
    // as unknown only after a payment ended without a result from the terminal.
    if (Waiting) {
        SetStatusText("-- PAYMENT IN PROGRESS --");
        return false;
    }
    if (modalResult == ModalResult::Cancel) {
        TBasePayment* record = Payment ? Payment : Refund;
        if (record) {
            record->ResponseIsSuccess = false;
            std::string message = text(20);
            if (!ErrorText.empty())
                message += " ( " + ErrorText + " )";
            if (Log)
                Log->StoreResultText(*record, ResultText::ResponseMessage, message);
            else
                record->StoreResultText(ResultText::ResponseMessage, message);
            record->SetResponseReference("");
            record->ResponsePaidAmount = 0;
            record->SetResponseOutcomeUnknown(resultMissing_);
        }
    }
    return true;
}

// --- timers ---

void TFormDoPay::OnTimeoutTimer() {
    timeoutTimer_->stop();
    // Registering and Command end by going Idle with tag 124, which WaitForStateChange reports as
    // a time-out; any other state except Payment clears the tag.
    switch (ProcessState) {
    case ProcessStates::Registering:
    case ProcessStates::Command:
        SetProcessState(ProcessStates::Idle);
        timeoutTag_ = kTimedOutTag;
        break;
    case ProcessStates::Payment:
        // Armed only once the request was sent: by a cancel, or by Cancel while the terminal
        // was no longer active. The terminal did not tell how the payment ended.
        EndPaymentWithoutResult(text(106) + " " + text(1));
        break;
    default:
        timeoutTag_ = 0;
        break;
    }
}

void TFormDoPay::EndPaymentAsFailed(const std::string& reason) {
    // The error is set first for CanClose; going Idle then clears Waiting, without which CanClose
    // would refuse the Cancel close.
    SetErrorText(reason);
    AbortOnTimeout();
    SetProcessState(ProcessStates::Idle);
    SetModalResult(ModalResult::Cancel);
}

void TFormDoPay::EndPaymentWithoutResult(const std::string& reason) {
    // Set before the failure so that CanClose turns it into the record's unknown outcome;
    // attaching a record clears it.
    resultMissing_ = true;
    EndPaymentAsFailed(reason);
}

void TFormDoPay::OnExecuteOnDelayTimer() {
    // Stopping first makes each tick a one-shot step; every branch restarts the timer only when it
    // needs to.
    executeOnDelay_->stop();
    int& tag = executeOnDelayTag_;
    if (tag < kCloseDownFirstTag) {
        executeOnDelay_->setInterval(1000);
        // Remaining seconds are the time-out interval minus the tag: a 45 s wait started at tag 1
        // shows the form with 40 at tag 5, then replaces the memo's last line each second.
        const std::string remaining = number(timeoutTimer_->interval() / 1000 - tag);
        if (tag == 5) {
            if (host_ && !host_->isShown()) {
                host_->showForm();
                PayAsForegroundWindow();
            }
            screen_.memo.push_back(remaining);
            ScreenChanged();
        } else if (tag > 5) {
            if (screen_.memo.empty())
                screen_.memo.push_back(remaining);
            else
                screen_.memo.back() = remaining;
            SetStatusText("Wait For Internal Close Down " + remaining);
        }
        // The count stays below 100, so it never turns into a close-down tag; after 99 it goes
        // back to 10.
        if (++tag == 100)
            tag = 10;
        executeOnDelay_->start();
    } else if (tag < kAutoApproveTag) {
        executeOnDelay_->setInterval(1000);
        ++tag;
        SetStatusText("Internal Close Down " + number(kAutoApproveTag - tag));
        // Stopping at 2000 keeps the count from ever reaching the automatic-confirm branch.
        if (tag < kAutoApproveTag)
            executeOnDelay_->start();
    } else if (tag == kAutoApproveTag) {
        ConfirmClick();
    } else if (tag == kCancelCompletesTag) {
        SetErrorText(text(20) + " : " + number(ProcessState));
        SetProcessState(ProcessStates::Idle);
    }
}

bool TFormDoPay::IsTimeoutEnabled() const {
    return timeoutTimer_->isActive();
}

void TFormDoPay::SetTimeoutEnabled(bool enabled) {
    // Starting keeps whatever interval was last set.
    if (enabled)
        timeoutTimer_->start();
    else
        timeoutTimer_->stop();
}

// --- waits and drivers ---

bool TFormDoPay::WaitForStateChange(int seconds) {
    // Pumps the host's events until ProcessState leaves the state it had, bounded by the given
    // seconds. Returns true when already Idle or the state changed, and false after a Registering
    // or Command time-out, which also aborts. Without a host it returns true at once.
    if (ProcessState == ProcessStates::Idle)
        return true;
    const std::uint8_t state = ProcessState;
    timeoutTimer_->setInterval(seconds * 1000);
    // Setting the tag here also clears a 124 that an earlier wait left behind.
    timeoutTag_ = state;
    timeoutTimer_->start();
    ++waits_;
    if (host_)
        host_->pumpUntil([this, state] { return ProcessState != state; });
    --waits_;
    timeoutTimer_->stop();
    if (timeoutTag_ == kTimedOutTag) {
        SetErrorText(text(106) + ": " + number(state));
        AbortOnTimeout();
        return false;
    }
    return true;
}

bool TFormDoPay::WaitForStateChangeWithCountdown(int seconds, bool countdown) {
    if (countdown) {
        executeOnDelay_->setInterval(1000);
        executeOnDelayTag_ = 1;
        executeOnDelay_->start();
    }
    const bool changed = WaitForStateChange(seconds);
    if (countdown) {
        executeOnDelay_->stop();
        // Hides the form that the countdown showed at tag 5.
        if (host_ && host_->isShown())
            host_->hideForm();
    }
    return changed;
}

bool TFormDoPay::RunCommandDriver(std::string& result, bool announceWaiting,
                                  const std::string& startStatus,
                                  const std::function<bool()>& start,
                                  const std::function<std::string()>& refusedText,
                                  const std::function<std::string()>& timeoutText) {
    // Settle and command share this driver: it refuses when the terminal cannot be activated or a
    // payment runs, clears the texts, enters Command and starts the step. Success means no error
    // text; the result is CommandResultText, or the error when that is empty.
    if (!EnsureTerminalActive()) {
        result = ErrorText;
        return false;
    }
    if (ProcessState == ProcessStates::Payment) {
        result = text(103);
        return false;
    }
    if (announceWaiting && Waiting)
        SetStatusText("-- WAIT FOR SOMETHING --");
    AddDisplayText("");
    SetErrorText("");
    SetResultText("");
    ClearMemo();
    SetProcessState(ProcessStates::Command);
    SetStatusText(startStatus);
    if (!start()) {
        result = refusedText();
        SetProcessState(ProcessStates::Idle); // nothing runs on the terminal
        return false;
    }
    // A start that already returned to Idle finished at once and needs no wait.
    if (ProcessState != ProcessStates::Idle && !WaitForStateChange(TimeoutSeconds)) {
        result = timeoutText();
        return false;
    }
    result = CommandResultText;
    const bool succeeded = ErrorText.empty();
    if (!succeeded && CommandResultText.empty())
        result = ErrorText;
    return succeeded;
}

bool TFormDoPay::DoSettle(std::string& result, const std::string& account) {
    return RunCommandDriver(
        result, true, text(14), [&] { return StartSettle(account); },
        [this] { return text(109) + ": " + ErrorText; },
        [this] { return ErrorText + " Make Settle"; });
}

bool TFormDoPay::DoCommand(std::string& result, int command) {
    return RunCommandDriver(
        result, false, "Start Reset Terminal Parameters", [&] { return ExecuteCommand(command); },
        [this] { return text(108) + ": " + ErrorText; },
        [this, command] { return ErrorText + " *** Executing Command " + number(command); });
}

// --- window ---

bool TFormDoPay::EnsureTerminalActive() {
    // The flag is read back after the call, so an activation that did not take returns false.
    if (!TerminalActive)
        SetTerminalActive(true);
    return TerminalActive;
}

void TFormDoPay::SetModalResult(int result) {
    if (host_)
        host_->setModalResult(result);
}

int TFormDoPay::ShowModalInFront() {
    if (!host_)
        return ModalResult::None;
    // Clearing the result first keeps a result from an earlier run from ending this one at once.
    host_->setModalResult(ModalResult::None);
    PayAsForegroundWindow();
    return host_->runModal();
}

int TFormDoPay::ShowMessageOnTop(const std::string& message, int dialogType, int buttons) {
    // Without a host the answer is Cancel, which callers that test only for No treat as agreement.
    return host_ ? host_->showMessage(message, dialogType, buttons) : Answers::Cancel;
}

void TFormDoPay::PayAsForegroundWindow() {
    // Bringing the window to the front must not throw into the callers, so a failure is only
    // logged.
    RunGuarded(Log, "PayAsForegroundWindow", [this] {
        if (host_)
            host_->bringToFront();
    });
}

void TFormDoPay::SetStatusCallback(std::function<void(const std::string&)> callback) {
    statusCallback_ = std::move(callback);
}

void TFormDoPay::SetOnLoadConfiguration(
    std::function<void(const cv::platform::ProfileText&, const std::string&)> hook) {
    onLoadConfiguration_ = std::move(hook);
}

} // namespace cv::plugin
