/*
 * Plays a simulated payment terminal behind the VIM component interface. Each Vim* call except
 * closing rereads the scenario through reachTerminal. Registration, payment and settlement check
 * their state under mutex_ and hand a job to the one worker thread through startOperation. The job
 * tells each step through report, waits between steps in pause, and may ask the cashier through
 * ask or a person through a window. It ends in conclude, which frees the terminal and tells the
 * Result. Cancel, abort and close reach the job only through interrupt_ and wake_ and end it in
 * finishInterrupted; the next operation joins the ended worker.
 */
#include "simulated_terminal.h"

#include "journal.h"
#include "vim_text.h"

#include "cv/platform/numbers.h"

#include <algorithm>
#include <array>
#include <exception>
#include <utility>

namespace cv::vim_terminal {

namespace {

using vim::VimReportKind;
using vim::VimTransactionKind;

// What the registration's Result tells as the component's version.
constexpr const char* ComponentVersion = "1.0";
constexpr const char* ApplicationIdentifier = "A0000000031010";
constexpr const char* ConnectionLostText = "Connection to the card terminal lost";

std::string ansi(const std::u16string& text) {
    return vim::ansiFromUtf16(text);
}

// The value of `key` in a registration text "LOGPATH=...;Key=Value;...", if there.
std::optional<std::string> registrationValue(const std::string& registration,
                                             std::string_view key) {
    // Splits on ';' and then on the first '='. The key must match exactly, and the first pair that
    // matches wins. For "LOGPATH=x;TerminalId=17;" the key TerminalId gives "17"; the empty piece
    // after the last ';' is visited too and passed over.
    std::size_t start = 0;
    while (start <= registration.size()) {
        const std::size_t end = std::min(registration.find(';', start), registration.size());
        const std::string_view pair(registration.data() + start, end - start);
        const std::size_t equals = pair.find('=');
        if (equals != std::string_view::npos && pair.substr(0, equals) == key)
            return std::string(pair.substr(equals + 1));
        start = end + 1;
    }
    return std::nullopt;
}

// A payment with a negative amount is shown and journalled as a refund, while an amount of zero
// counts as a purchase.
const char* transactionName(const VimTransactionKind kind, double amount) {
    switch (kind) {
    case VimTransactionKind::KindPayment:
        return amount < 0 ? "REFUND" : "PURCHASE";
    case VimTransactionKind::KindReversal:
        return "REVERSAL";
    case VimTransactionKind::KindBalanceRequest:
        return "BALANCE";
    case VimTransactionKind::KindLoadCard:
        return "LOAD CARD";
    }
    return "UNKNOWN";
}

// Compares the raw value with the range from KindPayment to KindLoadCard, so a number cast in from
// outside that range is refused before any job starts.
bool knownTransactionKind(VimTransactionKind kind) {
    const auto value = static_cast<std::int32_t>(kind);
    return value >= static_cast<std::int32_t>(VimTransactionKind::KindPayment) &&
           value <= static_cast<std::int32_t>(VimTransactionKind::KindLoadCard);
}

} // namespace

SimulatedTerminal::SimulatedTerminal(TerminalDisplay display) : display_(std::move(display)) {}

// Stops and joins a running operation first: the worker uses this object, and destroying a
// std::thread that is still joinable ends the program.
SimulatedTerminal::~SimulatedTerminal() {
    stopOperation();
}

void* SimulatedTerminal::queryInterface(std::string_view interfaceId) {
    if (interfaceId == vim::IVimComponent::kInterfaceId)
        return static_cast<vim::IVimComponent*>(this);
    return nullptr;
}

// Every Vim* call except closing starts here, so a change to the scenario file applies from the
// next call, and ConnectionLost turns each such call into a thrown VimComponentError.
Scenario SimulatedTerminal::reachTerminal() {
    Scenario scenario = readScenario(scenarioFilePath());
    if (scenario.connectionLost)
        throw vim::VimComponentError(ConnectionLostText);
    return scenario;
}

// Always answers 1. It stops any operation with the Close interrupt, which silences all reports,
// and then forgets the report function, so later payments and settlements are refused as
// unregistered until the next registration.
std::int32_t SimulatedTerminal::VimCloseTerminal() {
    stopOperation();
    unsigned cookie = 0;
    {
        const std::lock_guard lock(mutex_);
        reportFunction_ = nullptr;
        reportContext_ = nullptr;
        cookie = std::exchange(activeCookie_, 0);
    }
    // The caller holds its own reference while it calls (as with COM), so revoking never
    // destroys this object under its own feet.
    if (cookie)
        platform::revokeActiveObject(cookie);
    return 1;
}

std::int32_t SimulatedTerminal::VimGetInterfaceVersion() {
    return reachTerminal().interfaceVersion;
}

// Answers 0 with an error text when no registration has set a report function or when an operation
// is running. The onTerminalThread check also refuses a call made from inside a report on the
// worker thread, including the Result's own report.
std::int32_t SimulatedTerminal::VimSettle(const std::u16string& account) {
    const Scenario scenario = reachTerminal();
    {
        const std::lock_guard lock(mutex_);
        if (!reportFunction_) {
            registrationOrSettlementError_ = "Terminal not registered";
            return 0;
        }
        if (running_ || onTerminalThread()) {
            registrationOrSettlementError_ = "Terminal busy";
            return 0;
        }
    }
    const std::string accountText = ansi(account);
    report({VimReportKind::ReportStatus, "Settlement requested"});
    return startOperation([this, scenario, accountText] { playSettlement(scenario, accountText); })
               ? 1
               : 0;
}

std::int32_t SimulatedTerminal::VimRegisterTerminal(const std::u16string& /*text*/,
                                                    std::int32_t /*value*/,
                                                    vim::VimReportFunction reportFunction,
                                                    void* context,
                                                    const std::u16string& registration) {
    const Scenario scenario = reachTerminal();
    {
        const std::lock_guard lock(mutex_);
        // Refused from inside a report on the worker thread, because stopOperation below could not
        // join the thread it is running on.
        if (onTerminalThread()) {
            registrationOrSettlementError_ = "Terminal busy";
            return 0;
        }
        if (!reportFunction) {
            registrationOrSettlementError_ = "No report function given";
            return 0;
        }
    }
    // A new registration ends the previous session without a word.
    stopOperation();
    const std::string settings = ansi(registration);
    {
        const std::lock_guard lock(mutex_);
        reportFunction_ = reportFunction;
        reportContext_ = context;
        // Missing keys give an empty id and name. Verify Signature stays on unless its value is
        // exactly "0", so both "false" and a missing key keep it on.
        terminalId_ = registrationValue(settings, "TerminalId").value_or("");
        terminalName_ = registrationValue(settings, "TerminalName").value_or("");
        verifySignature_ = registrationValue(settings, "Verify Signature").value_or("1") != "0";
        registrationOrSettlementError_.clear();
        transactionError_.clear();
    }
    registerAsActiveObject();
    report(
        {VimReportKind::ReportLogStatus, "Register terminal " + terminalId_ + " " + terminalName_});
    return startOperation([this, scenario] { playRegistration(scenario); }) ? 1 : 0;
}

void SimulatedTerminal::registerAsActiveObject() {
    // Only an object made by createComponent shares the hold on this library; one made any
    // other way cannot outlive its maker's reference, so it is not registered.
    const std::shared_ptr<platform::ComponentObject> self = weak_from_this().lock();
    if (!self)
        return;
    const unsigned cookie = platform::registerActiveObject(vim::kVimComponentClassId, self);
    unsigned previous = 0;
    {
        const std::lock_guard lock(mutex_);
        previous = std::exchange(activeCookie_, cookie);
    }
    if (previous)
        platform::revokeActiveObject(previous);
}

std::int32_t SimulatedTerminal::VimPaymentRequest(
    double amount, double /*vat*/, double /*cashback*/, std::int32_t /*reserved*/,
    std::int32_t currencyCode, const std::u16string& receiptReference,
    const std::u16string& /*cashier*/, VimTransactionKind kind, const std::u16string& /*account*/) {
    const Scenario scenario = reachTerminal();
    {
        const std::lock_guard lock(mutex_);
        if (!reportFunction_) {
            transactionError_ = "Terminal not registered";
            return 0;
        }
        if (!knownTransactionKind(kind)) {
            transactionError_ =
                "Unknown transaction kind " + std::to_string(static_cast<std::int32_t>(kind));
            return 0;
        }
        if (running_ || onTerminalThread()) {
            transactionError_ = "Terminal busy";
            return 0;
        }
    }
    const Transaction transaction{amount, currencyCode, ansi(receiptReference), kind};
    report({VimReportKind::ReportStatus, std::string("Request ") + transactionName(kind, amount) +
                                             " " + platform::formatFloat(amount)});
    return startOperation([this, scenario, transaction] { playTransaction(scenario, transaction); })
               ? 1
               : 0;
}

std::int32_t SimulatedTerminal::VimSendCancelRequest() {
    const Scenario scenario = reachTerminal();
    {
        const std::lock_guard lock(mutex_);
        // Answers 0 when nothing is running. With CancelTooLate the operation is left to end the
        // way its scenario says.
        if (!running_)
            return 0;
    }
    if (scenario.cancelTooLate) {
        report({VimReportKind::ReportLogWarning, "Cancel refused: the card is already authorised"});
        return 0;
    }
    report({VimReportKind::ReportDisplay, "Cancelling"});
    return requestInterrupt(Interrupt::Cancel) ? 1 : 0;
}

std::int32_t SimulatedTerminal::VimAbort() {
    reachTerminal();
    return requestInterrupt(Interrupt::Abort) ? 1 : 0;
}

std::int32_t SimulatedTerminal::VimSendResponse(const std::u16string& answer) {
    reachTerminal();
    const std::string text = ansi(answer);
    {
        const std::lock_guard lock(mutex_);
        // An answer is taken only while ask is waiting and no answer is stored yet, so a second
        // answer to the same question answers 0.
        if (!awaitingAnswer_ || answer_)
            return 0;
    }
    // The answer is logged before it is stored, so its log line comes before every report the job
    // makes once it wakes.
    report({VimReportKind::ReportLogStatus, "Answer received: " + text});
    {
        const std::lock_guard lock(mutex_);
        // The lock was released for the report, so this is checked again: an interrupt may have
        // ended the wait in the meantime.
        if (!awaitingAnswer_)
            return 0;
        answer_ = text;
    }
    wake_.notify_all();
    return 1;
}

std::int32_t SimulatedTerminal::VimQueryState(std::int32_t code) {
    const Scenario scenario = reachTerminal();
    // Only the test-mode query is known; any other code throws rather than answering 0.
    if (code != TestModeQuery)
        throw vim::VimComponentError("Unknown state query " + std::to_string(code));
    return scenario.testMode ? 1 : 0;
}

std::u16string SimulatedTerminal::VimGetErrorText(std::int32_t code) {
    reachTerminal();
    const std::lock_guard lock(mutex_);
    // Answers the last error text of that kind, which is empty after a registration clears both;
    // any other code throws.
    if (code == TransactionErrorCode)
        return vim::utf16FromAnsi(transactionError_);
    if (code == RegistrationErrorCode)
        return vim::utf16FromAnsi(registrationOrSettlementError_);
    throw vim::VimComponentError("Unknown error text code " + std::to_string(code));
}

// Copies the report function, its context and the window under the lock and calls them outside it.
// A report function that calls back into the component, e.g. VimSendResponse or
// VimSendCancelRequest, can therefore take mutex_ again without blocking.
void SimulatedTerminal::report(const Report& report) {
    vim::VimReportFunction function = nullptr;
    void* context = nullptr;
    std::shared_ptr<TerminalWindow> window;
    {
        const std::lock_guard lock(mutex_);
        // Once the terminal is being closed nothing more is told.
        if (interrupt_ == Interrupt::Close)
            return;
        function = reportFunction_;
        context = reportContext_;
        window = window_;
    }
    if (window && report.kind == VimReportKind::ReportDisplay)
        window->display(report.text);
    if (!function)
        return;
    // The record holds pointers into these strings and into block, so all of them must live until
    // the call returns.
    const std::u16string text = vim::utf16FromAnsi(report.text);
    const std::u16string optionText = vim::utf16FromAnsi(report.optionText);
    std::array<std::uint8_t, vim::VimResultBlockSize> block{};
    vim::VimReport record;
    record.Command = static_cast<std::int32_t>(report.kind);
    record.Text = text.c_str();
    record.TextLength = static_cast<std::int32_t>(text.size());
    if (report.optionKind != 0) {
        record.OptionKind = report.optionKind;
        record.OptionText = optionText.c_str();
        record.OptionTextLength = static_cast<std::int32_t>(optionText.size());
    }
    if (report.result) {
        vim::WriteVimResultBlock(*report.result, block);
        record.Data = block.data();
        record.DataSize = static_cast<std::int32_t>(block.size());
    }
    // The answer only says how the plug-in took the report; the terminal goes on either way.
    function(context, record.Command, &record, static_cast<std::int32_t>(sizeof record));
}

bool SimulatedTerminal::onTerminalThread() const {
    // A default std::thread has an id that matches no running thread, so this is false before any
    // worker has been started.
    return worker_.get_id() == std::this_thread::get_id();
}

// running_ is cleared before the Result is told, so a call made on another thread as soon as the
// Result arrives can start the next operation; startOperation then joins this thread while it
// finishes the report.
void SimulatedTerminal::conclude(const Report& result) {
    {
        const std::lock_guard lock(mutex_);
        running_ = false;
    }
    report(result);
}

// Answers false when an operation is running, or when called on the worker thread, which cannot
// join itself. Otherwise it joins the ended worker, resets interrupt_ so that an old cancel or
// close cannot end the new job, and starts a new thread.
bool SimulatedTerminal::startOperation(std::function<void()> job) {
    {
        const std::lock_guard lock(mutex_);
        if (running_)
            return false;
    }
    if (onTerminalThread())
        return false;
    // The previous operation has ended; its thread at most finishes telling its Result.
    if (worker_.joinable())
        worker_.join();
    {
        const std::lock_guard lock(mutex_);
        running_ = true;
        interrupt_ = Interrupt::None;
    }
    worker_ = std::thread([this, job = std::move(job)] {
        // No exception may leave the thread function, since an escaping one ends the program. A
        // throwing job is logged and gives no Result, and a failure of that log report is
        // swallowed.
        try {
            job();
        } catch (const std::exception& error) {
            try {
                report({VimReportKind::ReportLogError,
                        std::string("Terminal failure: ") + error.what()});
            } catch (...) {
            }
        }
        std::shared_ptr<TerminalWindow> window;
        std::shared_ptr<void> shown;
        {
            const std::lock_guard lock(mutex_);
            // Whether or not the job reached conclude, the terminal is free again here and no
            // question stays open.
            running_ = false;
            awaitingAnswer_ = false;
            answer_.reset();
            window = std::exchange(window_, nullptr);
            shown = std::exchange(windowShown_, nullptr);
        }
        if (window)
            window->close();
        // Released after the close, so the window is told that it has closed.
        shown.reset();
    });
    return true;
}

// Answers false when nothing is running, so no interrupt is stored outside an operation. The wake
// reaches pause and ask, and the window, if one is shown, is closed outside the lock.
bool SimulatedTerminal::requestInterrupt(Interrupt why) {
    std::shared_ptr<TerminalWindow> window;
    {
        const std::lock_guard lock(mutex_);
        if (!running_)
            return false;
        // A stronger interrupt wins: close over abort over cancel.
        if (why > interrupt_)
            interrupt_ = why;
        window = window_;
    }
    wake_.notify_all();
    if (window)
        window->close();
    return true;
}

// Called by closing, by a new registration and by the destructor. The Close interrupt silences
// report, so a job ended this way tells nothing more, not even its Result.
void SimulatedTerminal::stopOperation() {
    requestInterrupt(Interrupt::Close);
    // Called from a report on the worker thread itself, the thread is joined later.
    if (worker_.joinable() && !onTerminalThread())
        worker_.join();
}

std::optional<SimulatedTerminal::Interrupt>
SimulatedTerminal::pause(std::chrono::milliseconds delay) {
    {
        std::unique_lock lock(mutex_);
        // Waits up to delay, or not at all for a zero delay, and returns early once interrupt_ is
        // set; an interrupt that arrived before the call is seen at once.
        wake_.wait_for(lock, delay, [this] { return interrupt_ != Interrupt::None; });
        if (interrupt_ != Interrupt::None)
            return interrupt_;
    }
    // The connection may go while an operation runs: its Result then never comes.
    if (readScenario(scenarioFilePath()).connectionLost)
        return Interrupt::ConnectionLost;
    return std::nullopt;
}

std::optional<std::string> SimulatedTerminal::ask(const Report& question, Interrupt& interrupted) {
    {
        // Ready for the answer before the question can reach the cashier.
        const std::lock_guard lock(mutex_);
        awaitingAnswer_ = true;
        answer_.reset();
    }
    report(question);
    std::unique_lock lock(mutex_);
    // Wakes for an answer from VimSendResponse or for any interrupt; an interrupt wins over an
    // answer that arrived with it.
    wake_.wait(lock, [this] { return interrupt_ != Interrupt::None || answer_.has_value(); });
    awaitingAnswer_ = false;
    interrupted = interrupt_;
    if (interrupt_ != Interrupt::None)
        return std::nullopt;
    return std::exchange(answer_, std::nullopt);
}

// error points to the error text of the interrupted operation (registration or settlement, or
// transaction) that receives "Cancelled" or "Aborted". Close ends without a word. A lost
// connection logs an error but gives no Result, and leaves running_ to the worker's cleanup.
void SimulatedTerminal::finishInterrupted(Interrupt why, std::string SimulatedTerminal::*error) {
    if (why == Interrupt::Close)
        return;
    if (why == Interrupt::ConnectionLost) {
        // The component itself is still there to say so; the terminal's Result never comes.
        report({VimReportKind::ReportLogError, ConnectionLostText});
        return;
    }
    vim::VimResult result;
    if (why == Interrupt::Cancel) {
        result.ResultCode = ResultCancelled;
        result.MessageText = "Cancelled";
        report({VimReportKind::ReportLogWarning, "Operation cancelled by the cashier"});
    } else {
        result.ResultCode = ResultAborted;
        result.MessageText = "Aborted";
        report({VimReportKind::ReportLogError, "Operation aborted by the point of sale"});
    }
    {
        const std::lock_guard lock(mutex_);
        this->*error = result.MessageText;
    }
    report({VimReportKind::ReportDisplay, result.MessageText});
    conclude({VimReportKind::ReportResult, result.MessageText, 0, {}, &result});
}

void SimulatedTerminal::playRegistration(const Scenario& scenario) {
    report({VimReportKind::ReportStatus, "Connecting to terminal " + terminalName_});
    // This is the only step of a registration that an interrupt or a lost connection can end.
    if (const auto why = pause(scenario.stepDelay))
        return finishInterrupted(*why, &SimulatedTerminal::registrationOrSettlementError_);
    report({VimReportKind::ReportInfo, "Terminal " + terminalName_ + " ready"});
    vim::VimResult result;
    result.ResultCode = scenario.registerResult;
    result.MessageText = scenario.registerMessage;
    if (scenario.registerResult == ResultDone) {
        result.ReferenceText = "Simulated terminal " + terminalName_ + " (" + terminalId_ + ")";
        result.AidText = ComponentVersion;
    } else {
        {
            const std::lock_guard lock(mutex_);
            registrationOrSettlementError_ = scenario.registerMessage.empty()
                                                 ? "Registration refused"
                                                 : scenario.registerMessage;
        }
        report({VimReportKind::ReportLogError,
                "Registration refused, result code " + std::to_string(scenario.registerResult)});
    }
    conclude({VimReportKind::ReportResult,
              scenario.registerResult == ResultDone ? "Registered" : "Registration refused",
              0,
              {},
              &result});
}

std::shared_ptr<TerminalWindow> SimulatedTerminal::openWindow(const Transaction& transaction) {
    // No window is opened, and the scenario decides, when the display has no present function or
    // that function says no person can answer.
    if (!display_.present || !display_.present())
        return nullptr;
    auto window =
        std::make_shared<TerminalWindow>(transactionName(transaction.kind, transaction.amount),
                                         platform::formatFloat(transaction.amount));
    std::shared_ptr<void> shown;
    try {
        shown = display_.show(window);
    } catch (const std::exception& error) {
        report({VimReportKind::ReportLogWarning,
                std::string("The terminal's window cannot be shown, the scenario decides: ") +
                    error.what()});
        return nullptr;
    }
    {
        const std::lock_guard lock(mutex_);
        window_ = window;
        windowShown_ = std::move(shown);
        // An interrupt that came first ends the transaction at its next step; no one is asked.
        if (interrupt_ == Interrupt::None)
            return window;
    }
    // An interrupt that arrived before window_ was set found no window to close, so the window is
    // closed here; window_ itself is cleared by the worker's cleanup.
    window->close();
    return nullptr;
}

void SimulatedTerminal::playTransaction(const Scenario& scenario, const Transaction& transaction) {
    // Without a window the scenario decides the outcome; with one, the person's decision does,
    // whatever Outcome says.
    const std::shared_ptr<TerminalWindow> window = openWindow(transaction);
    if (!scenario.unknownOutcome.empty())
        report({VimReportKind::ReportLogError,
                std::string(ScenarioFileName) + ": unknown Outcome " + scenario.unknownOutcome});
    report({VimReportKind::ReportStatus, "Waiting for card"});
    report({VimReportKind::ReportDisplay, "Insert, swipe or tap card"});
    if (const auto why = pause(scenario.stepDelay))
        return finishInterrupted(*why, &SimulatedTerminal::transactionError_);
    report({VimReportKind::ReportInfo, "Card read: " + scenario.cardType});

    if (scenario.optionKind != 0) {
        Interrupt interrupted = Interrupt::None;
        const std::optional<std::string> answer =
            ask({VimReportKind::ReportDisplay, scenario.optionPrompt, scenario.optionKind,
                 scenario.optionChoices},
                interrupted);
        if (!answer)
            return finishInterrupted(interrupted, &SimulatedTerminal::transactionError_);
        // With OptionContinue "1", an answer of "2" declines with DeclineCode and the text
        // "Declined by the answer 2"; an empty OptionContinue lets any answer go on.
        if (!scenario.optionContinue.empty() && *answer != scenario.optionContinue)
            return finishTransaction(scenario, transaction, scenario.declineCode,
                                     "Declined by the answer " + *answer);
    }

    report({VimReportKind::ReportLogStatus,
            std::string("Authorising ") + transactionName(transaction.kind, transaction.amount) +
                " " + platform::formatFloat(transaction.amount)});
    if (const auto why = pause(scenario.stepDelay))
        return finishInterrupted(*why, &SimulatedTerminal::transactionError_);
    if (window) {
        // interrupt_ is read after the decision, so a cancel or abort that closed the window ends
        // the transaction as interrupted rather than as declined.
        const std::optional<TerminalWindow::Decision> decision = window->awaitDecision();
        Interrupt why = Interrupt::None;
        {
            const std::lock_guard lock(mutex_);
            why = interrupt_;
        }
        if (why != Interrupt::None)
            return finishInterrupted(why, &SimulatedTerminal::transactionError_);
        // Any decision other than Approve, including no decision at all, declines with the
        // scenario's code and text.
        if (decision == TerminalWindow::Decision::Approve)
            return finishTransaction(scenario, transaction, ResultDone, {});
        return finishTransaction(scenario, transaction, scenario.declineCode, scenario.declineText);
    }
    if (!scenario.decline)
        return finishTransaction(scenario, transaction, ResultDone, {});
    finishTransaction(scenario, transaction, scenario.declineCode,
                      scenario.unknownOutcome.empty()
                          ? scenario.declineText
                          : "Unknown scenario outcome " + scenario.unknownOutcome);
}

void SimulatedTerminal::finishTransaction(const Scenario& scenario, const Transaction& transaction,
                                          std::int32_t resultCode, std::string declineText) {
    const bool payment = transaction.kind == VimTransactionKind::KindPayment;
    vim::VimResult result;
    if (resultCode == ResultDone) {
        // For an approval, a balance request answers the scenario's balance, and a positive
        // payment adds the tip, e.g. 100 with Tip 5 gives 105. A refund, a zero payment, a
        // reversal and a card load keep their own amount.
        if (transaction.kind == VimTransactionKind::KindBalanceRequest)
            result.TotalAmount = scenario.balance;
        else if (payment && transaction.amount > 0)
            result.TotalAmount = transaction.amount + scenario.tip;
        else
            result.TotalAmount = transaction.amount;
        // What the terminal approves is on its journal, under a reference of its own, before
        // anyone can be told; one it cannot journal it does not approve.
        std::string why;
        // The journal answers the terminal's own reference, which becomes the Result's
        // ReferenceText and the receipt's Ref line; the reference field of the entry is left
        // empty.
        if (const auto reference =
                journalApproval(journalFilePath(),
                                {transaction.receiptReference,
                                 transactionName(transaction.kind, transaction.amount),
                                 platform::formatFloat(result.TotalAmount),
                                 {}},
                                why)) {
            result.ReferenceText = *reference;
        } else {
            report({VimReportKind::ReportLogError,
                    std::string("Cannot write the journal ") + JournalFileName + ": " + why});
            // The approval turns into result code 6 with a total of 0 and the journal failure
            // logged, so no approval is told that the journal does not hold.
            resultCode = ResultNotJournalled;
            declineText = std::string("Not approved: the terminal cannot write its journal ") +
                          JournalFileName;
            result.TotalAmount = 0;
        }
    }
    const bool approved = resultCode == ResultDone;
    result.ResultCode = resultCode;
    result.MessageText = approved ? "Approved" : declineText;
    result.CardTypeText = scenario.cardType;
    result.AidText = ApplicationIdentifier;
    // A signature is asked for only on an approved positive payment, when the scenario wants one
    // and the registration did not set Verify Signature to "0".
    if (approved)
        result.VerifySignature =
            payment && transaction.amount > 0 && scenario.signature && verifySignature_ ? 1 : 0;

    // Receipt lines end in CR LF. A balance request prints its balance instead of an amount, and
    // the store copy adds its own line plus, when a signature is asked for, a line to sign on.
    std::string receipt = "SIMULATED VIM TERMINAL\r\n" + terminalName_ + " " + terminalId_ +
                          "\r\n" + transactionName(transaction.kind, transaction.amount) + "\r\n" +
                          scenario.cardType + "\r\n";
    if (transaction.kind == VimTransactionKind::KindBalanceRequest)
        receipt += "Balance " + platform::formatFloat(scenario.balance) + "\r\n";
    else
        receipt += "Amount " + platform::formatFloat(result.TotalAmount) + " (" +
                   std::to_string(transaction.currencyCode) + ")\r\n";
    receipt += "Receipt " + transaction.receiptReference + "\r\n";
    if (approved)
        receipt += "Ref " + result.ReferenceText + "\r\nAPPROVED";
    else
        receipt += "DECLINED " + std::to_string(resultCode);
    result.CustomerReceiptText = receipt;
    result.StoreReceiptText = receipt + "\r\nSTORE COPY";
    if (result.VerifySignature)
        result.StoreReceiptText += "\r\nSignature ____________________";

    if (!approved) {
        {
            const std::lock_guard lock(mutex_);
            transactionError_ = "Terminal result code " + std::to_string(resultCode);
        }
        report({VimReportKind::ReportLogWarning,
                "Transaction declined, result code " + std::to_string(resultCode)});
    }
    report({VimReportKind::ReportDisplay, approved ? "Approved" : "Declined"});
    conclude({VimReportKind::ReportResult, approved ? "Approved" : "Declined", 0, {}, &result});
}

// Settlement has one step that can be interrupted. When it is done, its text is both a ResultText
// report and the Result's customer receipt; otherwise its message, or "Settlement refused" when
// that is empty, becomes the error text.
void SimulatedTerminal::playSettlement(const Scenario& scenario, const std::string& account) {
    report({VimReportKind::ReportDisplay, "Settlement running"});
    report({VimReportKind::ReportLogStatus, "Settlement of account " + account});
    if (const auto why = pause(scenario.stepDelay))
        return finishInterrupted(*why, &SimulatedTerminal::registrationOrSettlementError_);
    vim::VimResult result;
    result.ResultCode = scenario.settleResult;
    result.MessageText = scenario.settleMessage;
    const bool done = scenario.settleResult == ResultDone;
    if (done) {
        result.CustomerReceiptText = scenario.settleText;
        report({VimReportKind::ReportResultText, scenario.settleText});
    } else {
        {
            const std::lock_guard lock(mutex_);
            registrationOrSettlementError_ =
                scenario.settleMessage.empty() ? "Settlement refused" : scenario.settleMessage;
        }
        report({VimReportKind::ReportLogError,
                "Settlement failed, result code " + std::to_string(scenario.settleResult)});
    }
    conclude({VimReportKind::ReportResult,
              done ? "Settlement done" : "Settlement failed",
              0,
              {},
              &result});
}

} // namespace cv::vim_terminal
