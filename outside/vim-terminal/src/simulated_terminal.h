#pragma once

// The simulated card terminal: the VIM component's class in KX_VIM.so. Each running operation
// (a registration, a transaction, a settlement) is played by a worker thread that reports
// through the registered report function; some operations also report at once, from inside the
// call, as the terminal maker's component does. Where a person can see it, a transaction shows
// a window whose Approve or Decline takes the place of the scenario's Outcome.

#include "scenario.h"
#include "terminal_window.h"

#include "cv/platform/component.h"
#include "cv/vim/vim_component.h"
#include "cv/vim/vim_result_block.h"

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace cv::vim_terminal {

// The codes VimGetErrorText answers.
inline constexpr std::int32_t TransactionErrorCode = 1;
inline constexpr std::int32_t RegistrationErrorCode = 5;
// The state VimQueryState answers 1 for while the terminal runs in test mode.
inline constexpr std::int32_t TestModeQuery = 888;

class SimulatedTerminal final : public platform::ComponentObject, public vim::IVimComponent {
public:
    // Without a display (the default) the scenario alone decides.
    explicit SimulatedTerminal(TerminalDisplay display = {});
    ~SimulatedTerminal() override;
    SimulatedTerminal(const SimulatedTerminal&) = delete;
    SimulatedTerminal& operator=(const SimulatedTerminal&) = delete;

    void* queryInterface(std::string_view interfaceId) override;

    // Closing works also with the connection lost: it ends the running operation without a
    // report, forgets the report function and revokes the active-object registration.
    std::int32_t VimCloseTerminal() override;
    std::int32_t VimGetInterfaceVersion() override;
    std::int32_t VimSettle(const std::u16string& account) override;
    // Registers this object as the class's active object, so that it outlives a disconnect of
    // the plug-in until the terminal is closed. Answers 0 without a report function.
    std::int32_t VimRegisterTerminal(const std::u16string& text, std::int32_t value,
                                     vim::VimReportFunction reportFunction, void* context,
                                     const std::u16string& registration) override;
    // 0 while the terminal is not registered or another operation runs.
    std::int32_t VimPaymentRequest(double amount, double vat, double cashback,
                                   std::int32_t reserved, std::int32_t currencyCode,
                                   const std::u16string& receiptReference,
                                   const std::u16string& cashier, vim::VimTransactionKind kind,
                                   const std::u16string& account) override;
    // 1 when the running transaction will end as cancelled; 0 when nothing runs or the cancel
    // comes too late.
    std::int32_t VimSendCancelRequest() override;
    std::int32_t VimAbort() override;
    // 1 when the terminal was waiting for the cashier's answer.
    std::int32_t VimSendResponse(const std::u16string& answer) override;
    std::int32_t VimQueryState(std::int32_t code) override;
    std::u16string VimGetErrorText(std::int32_t code) override;

private:
    // Ordered: a stronger request wins over a weaker one. ConnectionLost is never requested;
    // a running operation finds it in the scenario after a pause.
    enum class Interrupt { None, Cancel, Abort, Close, ConnectionLost };
    struct Report {
        vim::VimReportKind kind;
        std::string text;
        std::int32_t optionKind = 0;
        std::string optionText{};
        const vim::VimResult* result = nullptr;
    };
    struct Transaction {
        double amount;
        std::int32_t currencyCode;
        std::string receiptReference;
        vim::VimTransactionKind kind;
    };

    // The scenario now; raises the connection failure when the scenario has lost it.
    Scenario reachTerminal();
    void report(const Report& report);
    // This object as the class's active object, in place of an earlier registration of it.
    void registerAsActiveObject();
    // An operation asked for from inside a report on the terminal's own thread cannot wait for
    // that thread: such a request is refused as busy.
    bool onTerminalThread() const;
    // Tells the Result that ends the running operation: the terminal is free for the next
    // request before the Result reaches the plug-in, which may answer it with one at once.
    void conclude(const Report& result);
    // Starts `job` on the worker thread; false while another operation runs.
    bool startOperation(std::function<void()> job);
    // Tells the running operation to end; false when none runs.
    bool requestInterrupt(Interrupt why);
    // Ends the running operation without a report and waits for its thread.
    void stopOperation();
    // Waits `delay`; the interrupt that came instead, if any, or a connection lost meanwhile.
    std::optional<Interrupt> pause(std::chrono::milliseconds delay);
    // Tells the question and waits for the cashier's answer; nothing and the interrupt that
    // came instead.
    std::optional<std::string> ask(const Report& question, Interrupt& interrupted);
    // The Result of a cancelled or aborted operation, its message kept in `error` for
    // VimGetErrorText; nothing for a close, only a LogError for a lost connection.
    void finishInterrupted(Interrupt why, std::string SimulatedTerminal::*error);

    void playRegistration(const Scenario& scenario);
    // The window of a transaction just started, shown; null without a display.
    std::shared_ptr<TerminalWindow> openWindow(const Transaction& transaction);
    void playTransaction(const Scenario& scenario, const Transaction& transaction);
    void playSettlement(const Scenario& scenario, const std::string& account);
    // Ends the transaction with the scenario's outcome; an approval it cannot journal ends
    // declined.
    void finishTransaction(const Scenario& scenario, const Transaction& transaction,
                           std::int32_t resultCode, std::string declineText);

    // Guards what follows but the worker thread object, which only the caller's thread touches.
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    vim::VimReportFunction reportFunction_ = nullptr;
    void* reportContext_ = nullptr;
    std::string terminalId_;
    std::string terminalName_;
    bool verifySignature_ = true;
    unsigned activeCookie_ = 0;
    std::thread worker_;
    bool running_ = false;
    Interrupt interrupt_ = Interrupt::None;
    bool awaitingAnswer_ = false;
    std::optional<std::string> answer_;
    // What VimGetErrorText answers for its codes 1 and 5.
    std::string transactionError_;
    std::string registrationOrSettlementError_;
    const TerminalDisplay display_;
    // The running transaction's window; closed by an interrupt and at the operation's end, and
    // what keeps it shown, released once it has closed.
    std::shared_ptr<TerminalWindow> window_;
    std::shared_ptr<void> windowShown_;
};

} // namespace cv::vim_terminal
