#pragma once

#include "client_timings.h"

#include "cv/config/master_config.h"
#include "cv/platform/message_window.h"
#include "cv/protocol.h"
#include "cv/records.h"

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace cv::client {

// Kinds of the texts a slot passes to its owner's log.
enum class LogKind { Error = 1, Warning = 2, Info = 3 };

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

// One terminal slot: the client's side of the conversation with one payment-server process
// (slot 1 with "cvserver", slots 2 to 4 with their copies "CVS_2" .. "CVS_4").
class TCVMasterTransaction {
public:
    using MessageSink = std::function<void(LogKind, const std::string&)>;

    TCVMasterTransaction(int terminalIndex, const std::string& homeDir,
                         const ClientTimings& timings);

    TCVMasterTransaction(const TCVMasterTransaction&) = delete;
    TCVMasterTransaction& operator=(const TCVMasterTransaction&) = delete;

    // Names.
    std::string ServerExePath() const;
    std::string TransDataDir() const;
    std::string InFileName() const;
    std::string OutFileName() const;
    std::string ResultFileName() const;

    // Configuration.
    void LoadOrSaveSlotSetup(bool load, config::MasterConfig& config);
    void SaveProcessStatus(bool withId);

    // Transaction state.
    void SetInProcess(bool start);
    bool IsInProcess() const { return TransactionNumber != 0; }
    bool IsConfigured() const { return TerminalIndex >= 1 && SolutionIndex >= 1; }
    void AttachPayment(TBasePayment* payment);
    TBasePayment* Payment() const { return AttachedPayment; }
    // A foreground operation (payment, reversal, settlement, information) owns the slot.
    bool IsBusy() const { return IsInProcess() || ForegroundOperation; }

    // Server process.
    bool IsProcessRunning();
    bool IsServerRunning() { return IsProcessRunning(); }
    bool EnsureServerExe();
    bool StartServer();
    bool EnsureServerRunning() { return IsServerRunning() || StartServer(); }
    bool CheckServerStatus();
    // The server's answer to the close-down command; nothing when none was sent or answered.
    std::optional<std::int64_t> RequestCloseDown();
    bool CloseDownIfRunning();
    bool AskRestartOnCommunicationProblem();

    // Conversation.
    bool CheckAlreadyInProcess();
    bool BeginTransaction();
    // The server's answer; 0 when the message was not delivered or not answered.
    std::int64_t SendCommand(int command, const std::string& text);
    bool IsOutFileReady() const;
    // Waits for the answer file of a request (with status checks) or of the handshake.
    enum class WaitKind { Handshake, Request };
    bool WaitForResult(WaitKind kind);
    std::int64_t SendPayment();
    std::int64_t SendReversal();
    // The last request reached the server, but its answer did not come back: the server may
    // be running it.
    bool RequestUnanswered() const { return RequestUnanswered_; }
    int SendSettle(int solutionIndex, const std::string& account);
    std::int64_t SendInfoCommand(int command);

    // Results.
    bool LoadMainResult();
    bool ReadInfoResult(std::string& text);
    bool WriteRequestFile(const TBasePayment& payment);
    bool LoadResultFile(TBasePayment& payment);

    // On-going multi-payments.
    void RefreshProcessStatus();
    int ProcessStatus();
    int SendWindowCommand(int command);
    bool CheckIfPaymentRecivied();
    void LoadResult();
    bool TakeOnGoingResult();
    int EndOnGoingPayment();
    int EndReceipt(const std::string& reference);
    std::string ResponseSummary() const;
    // The order handed over with receipt command 7000; dropped when a receipt starts or ends.
    void AttachOrder(TCVOrder* order) { AttachedOrder = order; }
    TCVOrder* Order() const { return AttachedOrder; }

    // Log.
    void LogError(const std::string& text);
    void LogWarning(const std::string& text);
    void LogInfo(const std::string& text);
    std::string Describe() const;

    const int TerminalIndex;
    int SolutionIndex = 0;
    int Status = StatusNone;
    const std::string HomeDir;
    std::string TransactionProcessID;
    int TransactionNumber = 0;
    bool ResultLoaded = false;
    // The answer of the current multi-payment has been taken (read, or refused and reported),
    // so the poll leaves the slot alone until the point-of-sale program collects it.
    bool AnswerTaken = false;
    pid_t ServerProcessId = 0;
    std::int64_t LastServerStatus = 0;
    std::string LastError;
    MessageSink OnMessage;
    const std::string ServerName;
    std::string SolutionName;
    // Set for the length of a foreground operation; the background poll stays away.
    bool ForegroundOperation = false;

private:
    std::optional<std::int64_t> deliver(int command, const std::string& text);
    std::int64_t SendRequest(const char* key, const char* failText);
    // Reads the answer file: true for "OK" (the file is then deleted); logs a refusal.
    bool TakeAnswerFile(std::string* refusalText);

    TBasePayment* AttachedPayment = nullptr;
    TCVOrder* AttachedOrder = nullptr;
    bool RequestUnanswered_ = false;
    bool LastSendUnanswered_ = false;
    const ClientTimings timings_;
};

} // namespace cv::client
