#pragma once

#include "client_timings.h"
#include "ongoing_payment.h"
#include "server_conversation.h"
#include "server_process.h"
#include "slot_log.h"

#include "cv/config/master_config.h"
#include "cv/protocol.h"
#include "cv/records.h"
#include "cv/transaction_files.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace cv::client {

using protocol::CmdCloseDown;
using protocol::CmdHideWindow;
using protocol::CmdRequest;
using protocol::CmdSettle;
using protocol::CmdShowWindow;
using protocol::CmdStatus;
using protocol::CmdToggleWindow;
// A window command of the till that the client answers itself: the on-going payment ends.
inline constexpr int CmdEndOnGoing = 8004;

using protocol::StatusHandedOver;
using protocol::StatusNone;
using protocol::StatusResultLoaded;
using protocol::StatusResultWaiting;

inline constexpr const char* AlreadyInProcessText = "*** TRANSACTION ALREADY IN PROCESS ";

// One terminal slot: its transaction (id, attached payment and order, request and result
// files) on top of its server program (ServerProcess) and the conversation with it
// (ServerConversation); a multi-payment's on-going state is its OnGoingPayment.
class TCVMasterTransaction {
public:
    TCVMasterTransaction(int terminalIndex, const std::string& homeDir,
                         const ClientTimings& timings);

    TCVMasterTransaction(const TCVMasterTransaction&) = delete;
    TCVMasterTransaction& operator=(const TCVMasterTransaction&) = delete;

    void SetMessageSink(SlotLog::Sink sink) { log_.SetSink(std::move(sink)); }
    const std::string& LastError() const { return log_.LastError(); }

    // Names.
    std::string ServerExePath() const { return server_.ProgramPath(); }
    const std::string& ServerName() const { return server_.Name(); }
    std::string TransDataDir() const;
    std::string InFileName() const;
    std::string OutFileName() const;
    std::string ResultFileName() const;

    // Configuration.
    void LoadOrSaveSlotSetup(bool load, config::MasterConfig& config);
    // A multi-payment that was on-going when the till's process ended is taken up again: the
    // slot's section still names it and its request file is on disk.
    void RecoverOnGoingPayment(const config::MasterConfig& config);
    int SolutionIndex() const { return solutionIndex_; }
    void SetSolutionIndex(int index) { solutionIndex_ = index; }
    const std::string& SolutionName() const { return solutionName_; }
    void SetSolutionName(const std::string& name) { solutionName_ = name; }

    // Transaction state. A start reserves a new id in the transaction folder that every till
    // shares; false (logged) when none could be reserved.
    bool SetInProcess(bool start);
    bool IsInProcess() const { return transactionNumber_ != 0; }
    const std::string& TransactionProcessID() const { return transactionId_; }
    bool IsConfigured() const { return TerminalIndex >= 1 && solutionIndex_ >= 1; }
    void AttachPayment(TBasePayment* payment);
    TBasePayment* Payment() const { return attachedPayment_; }
    // A foreground operation (payment, reversal, settlement, information) owns the slot; the
    // background poll stays away. Operations nest, so it counts.
    void EnterForeground() { ++foreground_; }
    void LeaveForeground() { --foreground_; }
    bool IsForeground() const { return foreground_ > 0; }
    bool IsBusy() const { return IsInProcess() || IsForeground(); }

    // Server process.
    bool IsServerRunning() { return server_.IsRunning(); }
    bool EnsureServerExe() { return server_.EnsureProgram(); }
    bool EnsureServerRunning();
    // Asks the server for its status (not while a read result waits for the till); false when
    // it did not answer or answered busy.
    bool CheckServerStatus();
    // The poll's status question: short, and never repeated at once after a miss.
    bool PollServerStatus();
    std::int64_t LastServerStatus() const { return lastServerStatus_; }
    // The server's answer to the close-down command; nothing when none was sent or answered.
    std::optional<std::int64_t> RequestCloseDown();
    bool CloseDownIfRunning();
    bool AskRestartOnCommunicationProblem();

    // Conversation.
    bool CheckAlreadyInProcess();
    bool BeginTransaction();
    // Waits for the answer of the running request, with status checks.
    bool WaitForResult();
    // As WaitForResult for a payment or reversal; when the server process ended before its
    // answer, a result file that it wrote (in one piece) decides.
    bool WaitForPaymentResult();
    // What the server process of the running transaction left when it ended (a result that
    // cannot be read is logged as an ERROR naming the file).
    EndedServerResult ResultOfEndedServer();
    std::int64_t SendPayment();
    std::int64_t SendReversal();
    // The last request reached the server, but its answer did not come back: the server may
    // be running it.
    bool RequestUnanswered() const { return requestUnanswered_; }
    // The last request wait ended with an answer of the server that tells the outcome (OK or a
    // refusal); false when none came, or when it said that the result could not be written: the
    // request's outcome is still open.
    bool AnswerCame() const { return conversation_.LastWaitAnswered(); }
    // Why the last request wait failed when the server told it (its files could not be
    // written); empty otherwise.
    const std::string& WaitFailure() const { return conversation_.LastWaitFailure(); }
    int SendSettle(int solutionIndex, const std::string& account);
    std::int64_t SendInfoCommand(int command);

    // Results.
    bool LoadMainResult();
    bool ReadInfoResult(std::string& text);
    bool WriteRequestFile(const TBasePayment& payment);
    bool LoadResultFile(TBasePayment& payment);
    // The result of the running request as its file tells it, read without taking it and
    // without a word in the log; nothing when no result of this request can be read.
    std::optional<TMakePayment> ResultOnFile() const;
    // The receipt of the running request as the request file carries it; nothing before the
    // request was written. Its result goes to a request of that receipt only.
    const std::optional<std::string>& RequestReceipt() const { return requestReceipt_; }

    OnGoingPayment& OnGoing() { return ongoing_; }
    // The order handed over with receipt command 7000; dropped when a receipt starts or ends.
    void AttachOrder(TCVOrder* order) { attachedOrder_ = order; }
    TCVOrder* Order() const { return attachedOrder_; }

    std::string Describe() const;

    const int TerminalIndex;
    const std::string HomeDir;

private:
    std::int64_t SendRequest(std::string_view key, const char* failText);
    StatusCheck checkStatusDuringWait();
    void releaseAfterFailedWrite();

    SlotLog log_;
    ServerProcess server_;
    ServerConversation conversation_;
    OnGoingPayment ongoing_;
    int solutionIndex_ = 0;
    std::string solutionName_;
    std::string transactionId_;
    // The id this slot reserved itself; none for a transaction taken up after a restart.
    std::optional<transfiles::ReservedTransactionId> reservation_;
    int transactionNumber_ = 0;
    // The amount of the running request: its result must name it.
    double requestAmount_ = 0;
    std::optional<std::string> requestReceipt_;
    std::int64_t lastServerStatus_ = 0;
    int foreground_ = 0;
    TBasePayment* attachedPayment_ = nullptr;
    TCVOrder* attachedOrder_ = nullptr;
    bool requestUnanswered_ = false;
};

} // namespace cv::client
