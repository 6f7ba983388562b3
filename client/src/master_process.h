#pragma once

#include "client_timings.h"
#include "master_transaction.h"

#include "cv/log_file.h"
#include "cv/records.h"
#include "cv/terminal_request.h"

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <array>
#include <memory>
#include <string>
#include <vector>

namespace cv::client {

// Where the client's home folder is, and why candidates were passed over.
struct HomeSearch {
    std::string homeDir;
    std::vector<std::string> skipped;
};

// The client library's controller: one per process. It owns the four terminal slots and the
// client's daily log, and runs every operation behind the exports on the caller's thread;
// waits pump the caller's event loop, so the host's timers and windows keep working.
class TFormMasterProcess : public QObject {
public:
    static constexpr int SlotCount = 4;

    // `homeDir` is the absolute home folder (the one holding "cvserver").
    // `skippedHomes` are logged once the log is open.
    TFormMasterProcess(const std::string& homeDir, const ClientTimings& timings,
                       const std::vector<std::string>& skippedHomes = {});
    ~TFormMasterProcess() override;

    TFormMasterProcess(const TFormMasterProcess&) = delete;
    TFormMasterProcess& operator=(const TFormMasterProcess&) = delete;

    // The first of the current folder, its "Plugins/CV", the host program's folder, its
    // "Plugins/CV" and $HomeOfCorvane that holds a "cvserver" that may be run; else the host
    // program's folder. Always absolute, with a trailing '/'.
    static HomeSearch FindHomeDir(const std::string& hostProgramPath);

    // MakePayment, MakeAddValue and MakeSaldoRequest: `request` is what the export's name asks
    // (a payment, a card load, a balance request), whatever bits the till's record carries.
    bool MakePayment(TBasePayment& payment, TerminalRequest request = TerminalRequest::Payment);
    bool MakeReversal(TBasePayment& payment);
    void MakeSettle(int solutionIndex, const std::string& account, std::string& text, bool& ok);
    void RequestInfo(int command, bool& ok, std::string& text);
    bool SendOrderInfo(TCVOrder* order);
    int OnGoingReceipt(int terminal, int command);
    bool LoadOnGoingReceipt(TBasePayment& payment);

    void LogError(const std::string& text);
    void LogWarning(const std::string& text);
    void LogInfo(const std::string& text);

    // Slot n (1 to 4), or none.
    TCVMasterTransaction* SlotOf(int n) const;

    const std::string HomeDir;
    std::string LastError;
    int TransDataVersion = 3;
    bool IsMultiPayment = false;
    // Why multi-payment is off; empty while it is on.
    std::string MultiPaymentOff;
    bool ClosingDown = false;
    bool PaymentRunning = false;

private:
    // A settlement running its terminals one by one; a host call meanwhile must not settle
    // the terminals it has not reached yet a second time.
    bool settling_ = false;

    void DoLog(LogKind kind, const std::string& text);
    void WriteStartHeader();
    void LoadMultiPaymentSetup();
    // Writes solution 0 into the slot's section; `why` goes into the WARNING when the slot
    // had a solution.
    void ResetSlot(TCVMasterTransaction& slot, const std::string& why);
    static std::string SlotSetupText(const TCVMasterTransaction& slot,
                                     const config::MasterConfig& config);
    // The error text of a multi-payment for terminal `terminal` that finds none configured,
    // with why.
    std::string TerminalNotFound(int terminal) const;
    std::string CheckServerCopies();
    // The slot a payment goes to; none for a multi-payment whose terminal is not configured.
    TCVMasterTransaction* SelectSlotFor(const TBasePayment& payment) const;
    // Refuses a payment or reversal with an amount that is no amount or a receipt reference the
    // request file cannot carry, of another receipt than the multi-payment on-going on its slot,
    // or on a busy or unusable slot, before anything is sent. Unless the record is the one a
    // running request of the slot uses, it then holds `request` and no answer of an earlier call.
    TCVMasterTransaction* AcceptPayment(TBasePayment& payment, TerminalRequest request);
    bool RunMakePayment(TCVMasterTransaction& slot, TBasePayment& payment);
    // A payment whose request reached the server ended without an answer: its outcome is
    // asked for with the same receipt once; unknown when that brings none either.
    bool AskForOutcome(TCVMasterTransaction& slot, TBasePayment& payment);
    bool RunMakeReversal(TCVMasterTransaction& slot, TBasePayment& payment);
    bool SettleCurrentTerminal(TCVMasterTransaction& slot, int solutionIndex,
                               const std::string& account, std::string& text);
    bool DoRequestInfo(int command, std::string& text);
    void StoreMessage(TBasePayment& payment, const std::string& text);
    // A request that reached the server and brought no outcome back: told in the shared words
    // of an outcome nobody knows, the bit set, `why` last.
    void StoreOutcomeUnknown(TBasePayment& payment, const std::string& why);
    // `text`, followed by the cause the server gave for a failed wait of `slot`.
    static std::string WithWaitFailure(const std::string& text, const TCVMasterTransaction& slot);
    void StartOnGoingPoll();
    void TimerMPTimer();
    void CheckOnGoingPayments();

    const ClientTimings timings_;
    std::unique_ptr<TRWHandleLogFile> Log;
    // Refusals and message boxes in the till's process go into the client's log too, while the
    // library is loaded.
    std::unique_ptr<TProcessLog> ProcessLog;
    std::array<std::unique_ptr<TCVMasterTransaction>, SlotCount> Slots;
    // Parented to the application, so it goes with it when the host ends first.
    QPointer<QTimer> TimerMP;
};

} // namespace cv::client
