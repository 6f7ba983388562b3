/*
 * Runs card-terminal operations for the till through the VIM component. Opening registers the
 * terminal with a callback that reaches this dialog's report queue through the router. Payment,
 * settlement, cancel, abort and answer requests then go to the component. HandleMessage takes the
 * reports in arrival order, and HandleResultBlock maps a Result block through HandleResult and
 * applies the returned effects. Before each request, ExpectResultOfNextRequest records the queue's
 * accepted count, and any report that arrived up to that count belongs to an earlier operation and
 * is only logged. AwaitTerminalFree holds a new request until an owed Result has come, or reopens
 * the terminal when it does not come.
 */
#include "vim_dialog.h"

#include "vim_text.h"

#include "cv/language_binding.h"
#include "cv/log_file.h"
#include "cv/platform/file_pattern.h"
#include "cv/platform/files.h"
#include "cv/platform/library.h"
#include "cv/platform/message_box.h"
#include "cv/platform/modal_form.h"
#include "cv/platform/numbers.h"
#include "cv/platform/profile_file.h"
#include "result_mapping.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <exception>
#include <optional>

namespace cv::vim {

namespace {

using plugin::ProcessStates::Idle;
using plugin::ProcessStates::Registering;

// VimGetInterfaceVersion must return exactly this; any other value makes OpenTerminal set an error
// and close the terminal.
constexpr std::int32_t kInterfaceVersion = 1;
constexpr std::int32_t kAccepted = 1;
// Query code and answer for VimQueryState. When the answer matches, an opening for use shows the
// test-mode warning.
constexpr std::int32_t kTestModeQuery = 888;
constexpr std::int32_t kTestModeAnswer = 1;
// Codes passed to VimGetErrorText: 1 after a refused payment request or a declined transaction, 5
// after a refused registration or settlement.
constexpr std::int32_t kTransactionErrorText = 1;
constexpr std::int32_t kRequestErrorText = 5;
// A longer registration text is cut to 511 characters and logged with a warning. An answer to the
// terminal is cut to 254 characters.
constexpr std::size_t kRegistrationTextLimit = 511;
constexpr std::size_t kAnswerLimit = 254;

std::string text(int number) {
    return ResourceText(number);
}

std::string number(long long value) {
    return std::to_string(value);
}

// Logs a dialog by its address as a number, so the lines of two dialogs sharing one router can be
// told apart.
std::string reference(const void* object) {
    return std::to_string(reinterpret_cast<std::uintptr_t>(object));
}

// The dialog's queue timer is one of its dialog timers, so one clock drives both.
class DialogQueueTimer final : public QueueTimer {
public:
    explicit DialogQueueTimer(std::unique_ptr<plugin::DialogTimer> timer)
        : timer_(std::move(timer)) {}
    void SetTimeout(std::function<void()> onTimeout) override {
        timer_->onTimeout = std::move(onTimeout);
    }
    void Start() override { timer_->start(); }
    void Stop() override { timer_->stop(); }
    void SetInterval(int milliseconds) override { timer_->setInterval(milliseconds); }
    int Interval() const override { return timer_->interval(); }

private:
    std::unique_ptr<plugin::DialogTimer> timer_;
};

// The VIM dialogs alive on the dialogs' thread, to name the one CurrentVimDialog points at.
std::vector<TFormVIM*>& liveDialogs() {
    // Function-local static, so the list exists before the first dialog is built. Dialogs add
    // themselves in the constructor and remove themselves in the destructor.
    static std::vector<TFormVIM*> dialogs;
    return dialogs;
}

// Linear search. Gives null when the queue belongs to no live dialog, for example one already
// destroyed.
TFormVIM* dialogOf(const VimReportQueue* queue) {
    for (TFormVIM* dialog : liveDialogs())
        if (&dialog->ReportQueue() == queue)
            return dialog;
    return nullptr;
}

// A separator inside a value would add a pair of its own to the registration text.
std::string registrationValue(std::string value) {
    // A TerminalName of "Kassa;2" is sent as "Kassa,2", so the text keeps one key=value pair per
    // ';'.
    std::replace(value.begin(), value.end(), ';', ',');
    return value;
}

bool asciiLetters(const std::string& code) {
    // Only the ASCII letters A–Z and a–z pass, and an empty code fails too. "SE" passes; "S1" does
    // not.
    return !code.empty() && std::all_of(code.begin(), code.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    });
}

// The items of a choice prompt: ';' separates them as a line break does; a last empty piece
// is no item.
std::vector<std::string> optionItems(const std::string& optionText) {
    // ';' is turned into the same "\r\n" break, so both separators are split in one pass.
    std::string lines;
    for (char c : optionText) {
        if (c == ';')
            lines += "\r\n";
        else
            lines += c;
    }
    std::vector<std::string> items;
    std::size_t from = 0;
    // "Ja=J;Nej=N" becomes "Ja=J\r\nNej=N" and yields the items "Ja=J" and "Nej=N".
    for (std::size_t at = lines.find("\r\n"); at != std::string::npos;
         at = lines.find("\r\n", from)) {
        items.push_back(lines.substr(from, at - from));
        from = at + 2;
    }
    // from == 0 keeps a text without any break as one item, even an empty one. After a break, a
    // last piece counts only when it is non-empty, so "A;B;" gives two items, not three.
    if (from == 0 || from < lines.size())
        items.push_back(lines.substr(from));
    return items;
}

// What a report of these kinds says is shown on the dialog or taken as the running operation's.
bool shownToTheCashier(std::int32_t command) {
    // Log, Result and unknown reports are not listed, so they are still handled when they belong
    // to an earlier operation. HandleResultBlock makes its own check for Result reports.
    switch (static_cast<VimReportKind>(command)) {
    case VimReportKind::ReportDisplay:
    case VimReportKind::ReportInfo:
    case VimReportKind::ReportResultText:
    case VimReportKind::ReportStatus:
        return true;
    default:
        return false;
    }
}

} // namespace

// An empty programFolder falls back to the folder of the running program. The queue reports errors
// to SetErrorText and reports to HandleMessage, and its timer comes from the same timers source as
// the dialog's other two timers.
TFormVIM::TFormVIM(VimDialogServices services)
    : TFormDoPay(services.timers), log_(services.log), router_(services.router),
      components_(std::move(services.components)),
      programFolder_(services.programFolder.empty() ? platform::folderOf(platform::programPath())
                                                    : std::move(services.programFolder)),
      queue_(router_, log_,
             ReportHandlers{[this](const std::string& error) { SetErrorText(error); },
                            [this](const TPayResponseMessage& message) { HandleMessage(message); }},
             std::make_unique<DialogQueueTimer>(services.timers())) {
    SetLog(&log_);
    connectionCheck_ = services.timers();
    connectionCheck_->onTimeout = [this] { CheckConnection(); };
    // Bounds AwaitTerminalFree's wait. On time-out it stops itself and only raises the flag that
    // the pump condition reads.
    freeTerminalBound_ = services.timers();
    freeTerminalBound_->onTimeout = [this] {
        freeTerminalBound_->stop();
        freeTerminalWaitOver_ = true;
    };
    SetExtraStatus("");
    // Each time the configuration is loaded, the language, settings and printer are read again and
    // the connection is tested.
    SetOnLoadConfiguration([this](const platform::ProfileText& ini, const std::string& section) {
        LoadVimConfiguration(ini, section);
    });
    liveDialogs().push_back(this);
}

TFormVIM::~TFormVIM() {
    // Leaves the list first, so dialogOf cannot name a dialog that is being destroyed. A held
    // component is closed, and closing also releases this queue from the router.
    std::erase(liveDialogs(), this);
    if (Component)
        ClosePTConnection();
}

void TFormVIM::LoadVimConfiguration(const platform::ProfileText& ini, const std::string& section) {
    GetLanguage();
    // Each key keeps its current value when it is missing. The printer is read from the Master
    // section, not from the plugin's own section.
    TerminalId = ini.readString(section, "TerminalId", TerminalId);
    TerminalName = ini.readString(section, "TerminalName", TerminalName);
    VerifySignature = ini.readBool(section, "Verify Signature", VerifySignature);
    Printer = ini.readString("Master", "KVITTOSKRIVARE", Printer);
    TestPTConnection();
}

void TFormVIM::GetLanguage() {
    // "SE" stays when no SPRAK file matches or no match has a usable code. Otherwise the first
    // usable match in the order filesMatching returns wins.
    Language = "SE";
    for (const std::string& name : platform::filesMatching(programFolder_, "SPRAK.???")) {
        // Drops the five-character prefix, and std::min keeps substr in range for a shorter name.
        // "SPRAK.ENG" gives ".ENG", then "ENG" once the dot is erased.
        std::string code = name.substr(std::min<std::size_t>(name.size(), 5));
        std::erase(code, '.');
        std::transform(code.begin(), code.end(), code.begin(), [](char c) {
            // Upper-cases ASCII letters only; any other byte is left for asciiLetters to refuse.
            return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
        });
        if (code.empty())
            continue;
        if (!asciiLetters(code)) {
            // The code goes into the registration text, where only a language can stand.
            LogWarning("Language file " + name + " is no language code, it is not used");
            continue;
        }
        Language = code;
        return;
    }
}

// Connects and disconnects at once. A failure is only logged, so loading the configuration never
// fails on an absent terminal. The TVIMmain stays behind either way, which OpenTerminal relies on.
void TFormVIM::TestPTConnection() {
    LogInfo("#UNN - TestPTConnection");
    try {
        if (!Component)
            Component = std::make_unique<TVIMmain>(components_);
        Component->Connect();
        Component->Disconnect();
    } catch (const std::exception& error) {
        LogWarning(std::string("Test VIM Connection ") + error.what());
    }
}

// Builds the connection holder on demand. Component() then connects when needed, so any call
// through here may raise VimComponentError.
IVimComponent& TFormVIM::Terminal() {
    if (!Component)
        Component = std::make_unique<TVIMmain>(components_);
    return Component->Component();
}

std::string TFormVIM::ComponentErrorText(std::int32_t code) {
    // The component's UTF-16 text is turned into the till's ANSI text. It can raise like any
    // Terminal() call, which declineText catches.
    return ansiFromUtf16(Terminal().VimGetErrorText(code));
}

std::string TFormVIM::RegistrationText() const {
    // Gives, for example, "LOGPATH=<log
    // dir>;TerminalId=7;TerminalName=Kassa,2;Printer=<printer>;Verify Signature=1;Sprak=SE", with
    // ';' in any value replaced by ','.
    return "LOGPATH=" + registrationValue(log_.GetLogDir()) +
           ";TerminalId=" + registrationValue(TerminalId) +
           ";TerminalName=" + registrationValue(TerminalName) +
           ";Printer=" + registrationValue(Printer) +
           ";Verify Signature=" + (VerifySignature ? "1" : "0") +
           ";Sprak=" + registrationValue(Language);
}

void TFormVIM::SetTerminalActive(bool active) {
    // Deactivating closes the terminal before the base class is told.
    if (!active) {
        ClosePTConnection();
        TFormDoPay::SetTerminalActive(false);
        return;
    }
    // Activating opens the terminal for use and resets the state to Idle whatever the outcome.
    // Only a finished registration is passed on as active.
    const bool opened = TryOpenTerminal(Opening::ForUse);
    SetProcessState(Idle);
    TFormDoPay::SetTerminalActive(opened);
}

bool TFormVIM::TryOpenTerminal(Opening opening) {
    bool opened = false;
    std::optional<std::string> failure;
    try {
        // Catches every exception of the opening, in which case opened stays false.
        opened = OpenTerminal(opening);
    } catch (const std::exception& error) {
        // The error may come from the component's library, which closing can unload: only a
        // copy of its message outlives the handler.
        failure = error.what();
    }
    // The error is shown and the terminal closed only after the handler, once the exception object
    // is gone.
    if (failure) {
        SetErrorText(*failure);
        // Nothing of a half-opened terminal stays behind: no component, no reports.
        ClosePTConnection();
    }
    return opened;
}

bool TFormVIM::ReopenTerminal() {
    // Saved because OpenTerminal sets Registering and the registration's Result sets Idle.
    const std::uint8_t state = ProcessState;
    ClosePTConnection();
    const bool opened = TryOpenTerminal(Opening::ForWaitingRequest);
    // A failed reopen leaves the dialog inactive. AwaitTerminalFree returns false, so the waiting
    // request is not sent.
    if (!opened) {
        LogError("*** The terminal could not be opened again: " + ErrorText);
        TFormDoPay::SetTerminalActive(false);
    }
    // The registration used the process state; the waiting request takes it back.
    SetProcessState(state);
    return opened;
}

bool TFormVIM::OpenTerminal(Opening opening) {
    SetProcessState(Registering);
    TerminalRegistered = false;
    LogInfo("--- Open Terminal ---");
    // Reports queued before this opening are logged (a Result with its contents) and never
    // handled.
    for (const auto& earlier : queue_.Start())
        LogUnansweredReport(*earlier, "came before the terminal was opened");
    // The router points at this queue before registering, so the registration's own reports reach
    // this dialog.
    TakeOwnership();
    // TestPTConnection leaves a TVIMmain even when its connect fails, so Component is set below.
    if (!Component)
        TestPTConnection();
    // At most two connect attempts. A failure is only logged, numbered by the next try ("2", then
    // "3").
    for (int attempt = 1; attempt <= 2 && !Component->Connected(); ++attempt) {
        try {
            Component->Connect();
        } catch (const std::exception& error) {
            LogWarning("#UNN - PT.Connect Once More " + number(attempt + 1) + " - " + error.what());
        }
    }
    // Connects once more by itself when both attempts failed.
    const std::int32_t version = Terminal().VimGetInterfaceVersion();
    if (version != kInterfaceVersion) {
        SetErrorText("Wrong Interface Version (1) " + number(version));
        ClosePTConnection();
        return false;
    }
    std::string registration = RegistrationText();
    // A 600-character registration text, for example, is sent as its first 511 characters.
    if (registration.size() > kRegistrationTextLimit) {
        LogWarning("Registration text is cut to " + number(kRegistrationTextLimit) +
                   " characters: " + registration);
        registration.resize(kRegistrationTextLimit);
    }
    LogInfo("#1 - " + number(static_cast<long long>(registration.size())));
    LogInfo("#2 - " + registration);
    // Set before the request goes out, so every report accepted so far counts as earlier and this
    // registration's Result is the one owed.
    ExpectResultOfNextRequest();
    const std::int32_t registered =
        Terminal().VimRegisterTerminal(u"", 0, &VimCallback, &router_, utf16FromAnsi(registration));
    if (registered != kAccepted) {
        SetErrorText("Error RegisterTerminal " + number(registered) + " " +
                     ComponentErrorText(kRequestErrorText));
        ClosePTConnection();
        return false;
    }
    // On failure " Com Test" is added to whatever error text is set by then, and the terminal is
    // closed.
    if (!WaitForStateChangeWithCountdown(TimeoutSeconds, opening == Opening::ForUse)) {
        SetErrorText(ErrorText + " Com Test");
        ClosePTConnection();
        return false;
    }
    // A Result came but reported no success, so HandleResult left terminalRegistered false and set
    // the error text.
    if (!TerminalRegistered) {
        ClosePTConnection();
        return false;
    }
    // Only an opening for use asks for test mode, so reopening for a waiting request shows no
    // message box.
    if (opening == Opening::ForUse && Terminal().VimQueryState(kTestModeQuery) == kTestModeAnswer)
        ShowMessageOnTop("*** CARD TERMINAL IN TESTMODE ***\r\nNO MONEY FROM CARD",
                         platform::MessageDialogType::Warning, platform::MessageButton::Ok);
    return true;
}

void TFormVIM::ClosePTConnection() {
    LogStatus("--- Close Terminal ---");
    // Cleared first, so a later opening starts unregistered even when closing fails.
    TerminalRegistered = false;
    // Closing ends the terminal's running operation: no Result of it is owed any more.
    resultOutstanding_ = false;
    if (Component) {
        try {
            // A component never reached has no terminal to close.
            if (Component->Connected())
                Component->Component().VimCloseTerminal();
            LogStatus("--- Disconnect");
            Component->Disconnect();
        } catch (const std::exception& error) {
            LogWarning(std::string("Close Terminal ") + error.what());
        }
    }
    // Another dialog's running payment keeps its reports.
    router_.Release(&queue_);
    // The next use builds a new TVIMmain from components_.
    Component.reset();
}

void TFormVIM::TakeOwnership() {
    // When another dialog's queue held the router, the change is logged. A warning is added when
    // that dialog is not Idle, since its reports now come here.
    const VimReportQueue* previous = router_.Current();
    if (previous == &queue_)
        return;
    if (previous) {
        const TFormVIM* owner = dialogOf(previous);
        LogInfo("##### - Change Owner For " + number(SolutionIndex) + " REF - " + reference(owner) +
                " FORM - " + reference(this));
        if (owner && owner->ProcessState != Idle)
            LogWarning("##### - Reports of the running dialog " + reference(owner) + " (state " +
                       number(owner->ProcessState) + ") now go to " + reference(this));
    }
    router_.SetCurrent(&queue_);
}

void TFormVIM::PrepareAmount(double amount) {
    SetExtraStatus("");
    if (Payment) {
        // A balance request always allows a zero amount and is approved automatically.
        if (Payment->GetRequestSaldo()) {
            AllowZeroAmount = true;
            Payment->AutoApprove = true;
        } else {
            // Only a cashier may send a payment without an amount; an automatic one of 0 is
            // refused, as nobody is there to confirm it.
            AllowZeroAmount = !Payment->AutoApprove;
        }
    }
    TFormDoPay::PrepareAmount(amount);
}

bool TFormVIM::StartPayment() {
    if (!TFormDoPay::StartPayment())
        return false;
    LogStatus("--- Send Payment Request---");
    double amount = 0;
    double vat = 0;
    double cashback = 0;
    VimTransactionKind kind = VimTransactionKind::KindPayment;
    // A refund takes the same request with its own amount, VAT, currency and references.
    const TBasePayment* record = Payment ? Payment : Refund;
    if (Payment) {
        const TBasePayment& payment = *Payment;
        amount = payment.ResponsePaidAmount;
        vat = payment.Vat;
        if (payment.IsPayment())
            cashback = static_cast<const TMakePayment&>(payment).Cashback;
        if (payment.GetResponseIsReversal())
            kind = VimTransactionKind::KindReversal;
        if (payment.GetRequestSaldo()) {
            SetExtraStatus("SALDO REQUEST ");
            kind = VimTransactionKind::KindBalanceRequest;
            // A balance request is sent with 0 whatever amount the record holds.
            amount = 0;
        } else if (payment.GetRequestLoadAmountToCard()) {
            // A card load shows the amount without its sign.
            SetExtraStatus("LADDA KORT MED " + platform::formatFloat(std::fabs(amount)) + " ");
            kind = VimTransactionKind::KindLoadCard;
        }
    } else {
        amount = Refund->ResponsePaidAmount;
        // A refund is always sent negative: 120 is sent as -120, and -120 stays -120.
        if (amount > 0)
            amount = -amount;
        vat = Refund->Vat;
    }
    try {
        TakeOwnership();
        // Returns false when the wait for the previous Result ended through cancel or a state
        // change, or when reopening failed.
        if (!AwaitTerminalFree())
            return false;
        ExpectResultOfNextRequest();
        const std::int32_t sent = Terminal().VimPaymentRequest(
            amount, vat, cashback, 0, record->CurrencyCode,
            utf16FromAnsi(record->GetReceiptReference()), utf16FromAnsi(record->GetCashier()), kind,
            utf16FromAnsi(record->GetAccount()));
        if (sent == kAccepted) {
            // The check runs after TimeoutSeconds of silence, at least one second: 30 gives 30000
            // ms, and 0 gives 1000 ms.
            connectionCheck_->setInterval(std::max(TimeoutSeconds, 1) * 1000);
            connectionCheck_->start();
            return true;
        }
        SetErrorText(text(105) + " Error: " + number(sent) + " " +
                     ComponentErrorText(kTransactionErrorText));
    } catch (const std::exception& error) {
        // Not sent: the payment ends here rather than waiting for a result that cannot come.
        SetErrorText(text(105) + " Error: " + error.what());
    }
    // The request was refused or never sent, so no Result is owed and a later request does not
    // wait for one.
    resultOutstanding_ = false;
    return false;
}

bool TFormVIM::StartSettle(const std::string& account) {
    SetResultText("");
    if (!EnsureTerminalActive()) {
        SetErrorText("*** Terminal Is Busy *** " + DisplayText);
        return false;
    }
    LogInfo(text(14) + " Account >" + account + "<");
    try {
        TakeOwnership();
        if (!AwaitTerminalFree())
            return false;
        ExpectResultOfNextRequest();
        const std::int32_t started =
            Terminal().VimSettle(utf16FromAnsi(account.empty() ? "0" : account));
        if (started == kAccepted)
            return true;
        // The number the component refused with is shown with its request error text.
        SetErrorText(number(started) + " " + ComponentErrorText(kRequestErrorText));
    } catch (const std::exception& error) {
        SetErrorText(error.what());
    }
    resultOutstanding_ = false;
    return false;
}

// A failure to send the cancel is only logged; the dialog's state is left as it is.
void TFormVIM::SendCancel() {
    LogStatus(text(10));
    try {
        const std::int32_t sent = Terminal().VimSendCancelRequest();
        if (sent != kAccepted)
            LogWarning("*** FAIL SendCancelRequest" + number(sent));
    } catch (const std::exception& error) {
        LogWarning(std::string("*** FAIL SendCancelRequest ") + error.what());
    }
}

// An abort failure is only logged, like a failed cancel.
void TFormVIM::AbortOnTimeout() {
    try {
        Terminal().VimAbort();
    } catch (const std::exception& error) {
        LogWarning(std::string("*** FAIL Abort ") + error.what());
    }
}

void TFormVIM::SendResponseOption(int optionNumber) {
    std::string answer;
    // A negative number sends the typed answer. An empty answer is sent as a single space and
    // logged as changed.
    if (optionNumber < 0) {
        answer = Screen().answerText;
        LogInfo("SEND RESPONSE \"" + answer + "\"");
        if (answer.empty()) {
            answer = " ";
            LogInfo("CHANGED RESPONSE \"" + answer + "\"");
        }
    } else if (optionNumber < static_cast<int>(Options.size())) {
        answer = Options[static_cast<std::size_t>(optionNumber)].second;
    } else {
        answer = number(optionNumber);
    }
    SetStatusText("Execute Response Option " + answer);
    try {
        Terminal().VimSendResponse(utf16FromAnsi(answer.substr(0, kAnswerLimit)));
    } catch (const std::exception& error) {
        LogWarning(std::string("*** FAIL SendResponse ") + error.what());
    }
    LogStatus(GetStatusText());
}

// The extra status shows only with two or more characters, so "" or a single character hides it.
void TFormVIM::SetExtraStatus(const std::string& status) {
    plugin::PayDialogScreen& screen = MutableScreen();
    screen.extraStatus = status;
    screen.extraStatusVisible = status.size() >= 2;
    ScreenChanged();
}

// Rebuilds both the screen's choice list and Options from the terminal's text, index for index.
void TFormVIM::ParseOptions(const std::string& optionText) {
    MutableScreen().choices.clear();
    MutableScreen().choiceIndex = -1;
    Options.clear();
    const std::vector<std::string> items = optionItems(optionText);
    for (std::size_t i = 0; i < items.size(); ++i) {
        std::string item = items[i];
        const auto equals = item.find('=');
        // An item without '=' gets its index as response: in "Ja=J;Nej", "Nej" becomes prompt
        // "Nej" with response "1".
        if (equals == std::string::npos || equals == 0) {
            item += '=';
            item += number(static_cast<long long>(i));
        }
        const auto split = item.find('=');
        std::string prompt = item.substr(0, split);
        std::string response = item.substr(split + 1);
        MutableScreen().choices.push_back(prompt);
        LogInfo("---- Select Option " + number(static_cast<long long>(i)) + " Prompt: " + prompt +
                " Response: " + response);
        Options.emplace_back(std::move(prompt), std::move(response));
    }
    ScreenChanged();
}

void TFormVIM::ShowOptions(int kind, const std::string& optionText) {
    // Cleared first, so a kind that is not a choice list never answers with an earlier list's
    // responses.
    Options.clear();
    try {
        switch (static_cast<VimOptionKind>(kind)) {
        case VimOptionKind::OptionOneButton:
            ShowOption(0, true, optionText, 0);
            break;
        case VimOptionKind::OptionTwoButtons:
            ShowOption(0, true, text(35), 0);
            ShowOption(1, true, text(34), 1);
            break;
        // One or two choices become buttons with their prompts. Three or more leave the list on
        // the screen's choices and show one control captioned by text 37.
        case VimOptionKind::OptionChoiceList:
            ParseOptions(optionText);
            SetStatusText(text(36));
            if (Options.size() == 1) {
                ShowOption(0, true, Options[0].first, 0);
            } else if (Options.size() == 2) {
                ShowOption(0, true, Options[0].first, 0);
                ShowOption(1, true, Options[1].first, 1);
            } else {
                ShowOption(3, true, text(37), 0);
            }
            break;
        case VimOptionKind::OptionTextEntry:
            SetStatusText(text(38) + " " + optionText);
            ShowOption(2, true, text(39), -1);
            break;
        default:
            LogWarning("**** UNKNOWN RESPONSE OPTION **** " + number(kind));
            break;
        }
    } catch (const std::exception& error) {
        LogWarning(std::string("**** Fail set Option ") + error.what());
    }
}

void TFormVIM::HandleMessage(const TPayResponseMessage& message) {
    // Every report restarts the running operation's time-out.
    if (IsTimeoutEnabled()) {
        // Turning the time-out off and on again restarts it from zero.
        SetTimeoutEnabled(false);
        SetTimeoutEnabled(true);
    }
    // The silence check is pushed back only while it runs, so a report never starts it outside a
    // payment.
    if (connectionCheck_->isActive())
        connectionCheck_->start(); // the terminal is there: it spoke
    if (FromEarlierOperation(message) && shownToTheCashier(message.Command)) {
        // The running operation's display starts empty and shows only what is its own.
        log_.InfoBlock("Earlier Operation " + message.LogLine(), message.Text);
        return;
    }
    // Waiting decides whether display, info and status texts are logged as the running operation's
    // or as offline ones.
    const bool running = Waiting;
    const std::string& said = message.Text;
    switch (message.Command) {
    case static_cast<std::int32_t>(VimReportKind::ReportDisplay):
        HideOptions();
        AddDisplayText(said);
        if (running) {
            log_.InfoBlock("Display", said);
            // A display that asks for an answer clears the memo and shows its text again, so the
            // prompt stands alone above its options.
            if (message.OptionKind != 0) {
                ClearMemo();
                AddDisplayText(said);
                ShowOptions(message.OptionKind, message.OptionText);
            }
        } else {
            log_.InfoBlock("Offline Display", said);
        }
        break;
    case static_cast<std::int32_t>(VimReportKind::ReportInfo):
        if (running)
            LogInfo(said);
        else
            log_.InfoBlock("Offline Info", said);
        break;
    case static_cast<std::int32_t>(VimReportKind::ReportLogStatus):
        LogStatus(said);
        break;
    case static_cast<std::int32_t>(VimReportKind::ReportLogWarning):
        LogWarning(said);
        break;
    case static_cast<std::int32_t>(VimReportKind::ReportLogError):
        LogError(said);
        break;
    case static_cast<std::int32_t>(VimReportKind::ReportResult):
        // A Result without its data block cannot be read. It becomes an error text naming the
        // block size the dialog expects.
        if (message.HasData) {
            LogStatus(said);
            HandleResultBlock(message);
        } else {
            SetErrorText("**** NO DATA OR SIZE PROBLEM CALLBACK <" + number(VimResultBlockSize) +
                         "> Info " + said);
        }
        break;
    case static_cast<std::int32_t>(VimReportKind::ReportResultText):
        // The text is kept for the settlement, which HandleResult prefers over the receipt and
        // message.
        LogStatus(said);
        SetResultText(said);
        break;
    case static_cast<std::int32_t>(VimReportKind::ReportStatus):
        SetStatusText(said);
        if (running)
            LogInfo(said);
        else
            log_.InfoBlock("Offline Status", said);
        break;
    default:
        SetErrorText("UNKNOWN COMMAND " + number(message.Command) + " Info: " + said);
        break;
    }
}

void TFormVIM::CheckConnection() {
    // The check belongs to a payment only and stops itself in any other state.
    if (ProcessState != plugin::ProcessStates::Payment) {
        connectionCheck_->stop();
        return;
    }
    std::optional<std::string> lost;
    try {
        // Any component call that reaches the terminal proves the connection; the returned version
        // is not checked here.
        Terminal().VimGetInterfaceVersion();
        LogInfo("#UNN - Terminal silent for " + number(TimeoutSeconds) +
                " s, its connection holds");
    } catch (const std::exception& error) {
        lost = error.what();
    }
    if (!lost)
        return;
    connectionCheck_->stop();
    LogError("*** CONNECTION LOST DURING THE TRANSACTION " + *lost);
    // The payment ends without a result, since whether the card was charged cannot be known.
    EndPaymentWithoutResult(*lost);
}

void TFormVIM::LogUnansweredReport(const TPayResponseMessage& message, const std::string& why) {
    LogWarning("*** REPORT NOT TAKEN " + message.LogLine() + " " + message.Text + ": " + why);
    // Only a Result with its data can be read, so its fields are logged for reconciliation.
    if (message.Command == static_cast<std::int32_t>(VimReportKind::ReportResult) &&
        message.HasData)
        LogResultWithoutTransaction(
            ReadVimResultBlock(std::span<const std::uint8_t, VimResultBlockSize>(
                message.Data.data(), VimResultBlockSize)),
            log_);
}

void TFormVIM::ExpectResultOfNextRequest() {
    // Reports are numbered as the queue accepts them. With 7 accepted here, reports 1 to 7 are
    // earlier and report 8 on belongs to this request.
    requestSentAfter_ = queue_.AcceptedCount();
    resultOutstanding_ = true;
}

bool TFormVIM::AwaitTerminalFree() {
    // Nothing is owed, or there is no host to pump its events, so the request goes out at once.
    if (!resultOutstanding_ || !Host())
        return true;
    const std::uint8_t state = ProcessState;
    LogStatus("--- Waiting for the Result of the terminal's previous operation");
    awaitingFreeTerminal_ = true;
    freeTerminalWaitOver_ = false;
    freeTerminalBound_->setInterval(std::max(TimeoutSeconds, 1) * 1000);
    freeTerminalBound_->start();
    // The host's events run until the owed Result arrives, the bound runs out, the process state
    // moves, or a cancel is sent.
    Host()->pumpUntil([this, state] {
        return !resultOutstanding_ || freeTerminalWaitOver_ || ProcessState != state || CancelSent;
    });
    freeTerminalBound_->stop();
    awaitingFreeTerminal_ = false;
    // A cancel or a state change ends the new request before it is sent, with error text 20.
    if (ProcessState != state || CancelSent) {
        SetErrorText(text(20));
        return false;
    }
    // The Result came within the bound, so the terminal is free.
    if (!resultOutstanding_)
        return true;
    // A request sent on this connection now could be answered with that Result.
    LogWarning("#UNN - No Result of the previous operation within " +
               number(std::max(TimeoutSeconds, 1)) +
               " s: the terminal connection is closed and opened again, which ends that "
               "operation and drops whatever it still reports");
    return ReopenTerminal();
}

bool TFormVIM::FromEarlierOperation(const TPayResponseMessage& message) const {
    // Nothing is running in Idle. While the dialog waits for a free terminal, every report belongs
    // to the earlier operation.
    return ProcessState != Idle && (awaitingFreeTerminal_ || message.Arrival <= requestSentAfter_);
}

void TFormVIM::HandleResultBlock(const TPayResponseMessage& message) {
    const int state = ProcessState;
    // Also ends AwaitTerminalFree's wait: the previous request's Result clears the flag even
    // though it is then only logged.
    if (message.Arrival > requestSentAfter_)
        resultOutstanding_ = false; // the Result of the last request sent
    if (FromEarlierOperation(message)) {
        // An earlier request's result (one that was cancelled, timed out or closed): the
        // running request is still to be answered.
        LogUnansweredReport(message, "came before the running request was sent");
        return;
    }
    ResultContext context;
    context.processState = state;
    // A payment record wins over a refund record. Both may be null, which HandleResult accepts.
    context.record = Payment ? Payment : Refund;
    context.resultText = CommandResultText;
    context.componentErrorText = [this](std::int32_t code) { return ComponentErrorText(code); };
    ResultEffects effects;
    try {
        effects = HandleResult(ReadVimResultBlock(std::span<const std::uint8_t, VimResultBlockSize>(
                                   message.Data.data(), VimResultBlockSize)),
                               context, log_);
    } catch (const std::exception& error) {
        LogError("*** RESULT NOT MAPPED " + message.LogLine() + " : " + error.what());
        // PaidAmountUnknown, or any other failure, during a payment ends that payment without a
        // result.
        if (state == StatePayment) {
            // The terminal ended the transaction, but how cannot be read: it may have charged.
            EndPaymentWithoutResult(error.what());
            return;
        }
        // Any other operation ends all the same, as failed.
        effects = ResultEffects{};
        effects.errorText = error.what();
        if (state == StateRegistering)
            effects.terminalRegistered = false;
    }
    if (effects.clearExtraStatus)
        SetExtraStatus("");
    if (effects.terminalRegistered)
        TerminalRegistered = *effects.terminalRegistered;
    if (effects.logoHint) {
        MutableScreen().logoHint = *effects.logoHint;
        ScreenChanged();
    }
    if (effects.statusText)
        SetStatusText(*effects.statusText);
    if (effects.errorText)
        SetErrorText(*effects.errorText);
    if (effects.resultText)
        SetResultText(*effects.resultText);
    // Every mapped Result, failed ones included, leaves the dialog Idle.
    SetProcessState(Idle);
    // Only a payment-state Result sets closeWithOk, and it ends the host's modal run with OK.
    if (effects.closeWithOk && Host())
        Host()->setModalResult(platform::ModalResult::Ok);
}

TNetsPortalHandler::TNetsPortalHandler() : TTollgateHandler("VIM") {}

TNetsPortalHandler::~TNetsPortalHandler() {
    // The dialogs report through the router: they go first.
    ReleaseTerminals();
}

std::unique_ptr<plugin::TPayTerminal> TNetsPortalHandler::CreateTerminal(std::int32_t index) {
    // Each dialog shares the handler's log and router. It takes the router at once, so the newest
    // dialog receives the reports.
    auto dialog = std::make_unique<TFormVIM>(VimDialogServices{Log(), currentVimDialog_});
    dialog->TakeOwnership();
    return std::make_unique<plugin::TPayTerminal>(index, std::move(dialog));
}

} // namespace cv::vim
