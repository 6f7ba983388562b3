#include "master_transaction.h"

#include "cv/config/master_config.h"
#include "cv/platform/clock.h"
#include "cv/platform/file_bytes.h"
#include "cv/platform/files.h"
#include "cv/platform/message_box.h"
#include "cv/platform/numbers.h"
#include "cv/platform/process.h"
#include "cv/transaction_files.h"
#include "cv/ui_support.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFileSystemWatcher>
#include <QLocale>
#include <QTimer>

#include <sys/stat.h>

#include "cv/platform/ascii.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <exception>
#include <thread>

namespace cv::client {

namespace {

using namespace std::chrono_literals;
namespace MessageButton = platform::MessageButton;
namespace MessageDialogType = platform::MessageDialogType;

std::string format(const char* pattern, const std::string& a) {
    char text[512];
    std::snprintf(text, sizeof text, pattern, a.c_str());
    return text;
}

std::string realFolder(const std::string& folder) {
    char resolved[PATH_MAX];
    if (::realpath(folder.c_str(), resolved) == nullptr)
        return platform::withTrailingSlash(folder);
    return platform::withTrailingSlash(resolved);
}

// Lets the host's timers and messages run for at most `duration`, returning early when
// `done` says so after an event.
void pumpFor(std::chrono::milliseconds duration) {
    if (QCoreApplication::instance() == nullptr) {
        std::this_thread::sleep_for(duration);
        return;
    }
    QEventLoop loop;
    QTimer::singleShot(duration, &loop, &QEventLoop::quit);
    loop.exec();
}

std::string withLineFeeds(std::string text) {
    for (std::size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at))
        text.erase(at, 1);
    return text;
}

} // namespace

TCVMasterTransaction::TCVMasterTransaction(int terminalIndex, const std::string& homeDir,
                                           const ClientTimings& timings)
    : TerminalIndex(terminalIndex), HomeDir(platform::withTrailingSlash(homeDir)),
      ServerName(protocol::ServerTitle(terminalIndex)), timings_(timings) {}

// --- Names ---------------------------------------------------------------------------------

std::string TCVMasterTransaction::ServerExePath() const {
    const std::string fileName = TerminalIndex <= 1 ? "cvserver" : ServerName;
    return platform::findEntryIgnoringCase(HomeDir, fileName).value_or(HomeDir + fileName);
}
std::string TCVMasterTransaction::TransDataDir() const {
    return transfiles::TransactionFolder(HomeDir);
}
std::string TCVMasterTransaction::InFileName() const {
    return transfiles::RequestFileName(TransDataDir(), TransactionProcessID);
}
std::string TCVMasterTransaction::OutFileName() const {
    return transfiles::AnswerFileName(TransDataDir(), TransactionProcessID);
}
std::string TCVMasterTransaction::ResultFileName() const {
    return transfiles::ResultFileName(TransDataDir(), TransactionProcessID);
}

// --- Configuration -------------------------------------------------------------------------

void TCVMasterTransaction::LoadOrSaveSlotSetup(bool load, config::MasterConfig& config) {
    if (!load) {
        config.setSlotTerminalIndex(TerminalIndex, TerminalIndex);
        config.setSlotSolutionIndex(TerminalIndex, SolutionIndex);
        return;
    }
    SolutionName.clear();
    const int storedTerminal = config.slotTerminalIndex(TerminalIndex, TerminalIndex);
    SolutionIndex = config.slotSolutionIndex(TerminalIndex, SolutionIndex);
    Status = config.slotProcessStatus(TerminalIndex, Status);
    if (storedTerminal != TerminalIndex)
        SolutionIndex = 0;
}

void TCVMasterTransaction::SaveProcessStatus(bool withId) {
    config::MasterConfig config = config::MasterConfig::inFolder(HomeDir);
    config.setSlotProcessStatus(TerminalIndex, Status);
    if (withId)
        config.setSlotTransactionId(TerminalIndex, TransactionProcessID);
}

// --- Transaction state ---------------------------------------------------------------------

void TCVMasterTransaction::SetInProcess(bool start) {
    if (start) {
        TransactionProcessID = TimeStampId();
        TransactionNumber = protocol::StatusNumberOf(TransactionProcessID);
        ResultLoaded = false;
        AnswerTaken = false;
    } else {
        TransactionNumber = 0;
        TransactionProcessID.clear();
    }
}

void TCVMasterTransaction::AttachPayment(TBasePayment* payment) {
    AttachedPayment = payment;
    ResultLoaded = false;
    if (payment != nullptr && IsConfigured() && payment->GetIsMultiPayment()) {
        payment->PaymentSolutionIndex = SolutionIndex;
        payment->PaymentTerminalIndex = TerminalIndex;
        payment->CurrentProcessStatus = 0;
    }
}

// --- Server process ------------------------------------------------------------------------

// Only the server program of this home folder counts, so that two installations (or tests
// running side by side) never take each other's servers for their own.
bool TCVMasterTransaction::IsProcessRunning() {
    ServerProcessId = 0;
    try {
        const std::string program = ServerExePath();
        const std::string folder = realFolder(platform::folderOf(program));
        const std::string fileName = program.substr(program.rfind('/') + 1);
        for (const auto& process : platform::findProcessesByName(fileName)) {
            if (platform::folderOf(process.path) == folder) {
                ServerProcessId = process.pid;
                return true;
            }
        }
    } catch (const std::exception& error) {
        LogWarning(std::string("** FAIL CV_MASTER *** \r\nIsProcessRunning Exception ") +
                   error.what());
    }
    return false;
}

bool TCVMasterTransaction::EnsureServerExe() {
    const std::string program = ServerExePath();
    if (platform::fileExists(program) || TerminalIndex <= 1)
        return platform::fileExists(program);
    char text[1024];
    std::snprintf(text, sizeof text, "CREATE %s as CVserver at: %s", ServerName.c_str(),
                  program.c_str());
    LogInfo(text);
    const std::string original =
        platform::findEntryIgnoringCase(HomeDir, "cvserver").value_or(HomeDir + "cvserver");
    const auto bytes = platform::readFileBytes(original);
    // A copy is a program: it must be executable, and by nobody else's hand writable.
    if (bytes && platform::replaceFileAtomically(program, *bytes, 0755))
        ::chmod(program.c_str(), 0755);
    return platform::fileExists(program);
}

bool TCVMasterTransaction::StartServer() {
    if (IsProcessRunning())
        return true;
    const std::string program = ServerExePath();
    if (!EnsureServerExe()) {
        LogError("### CVserver NOT FOUND " + program);
        return false;
    }
    LogInfo("Open CVserver " + program);
    std::string reason;
    if (!platform::startDetached(program, {}, platform::folderOf(program), &reason)) {
        LogError("### CVserver NOT STARTED " + program + " " + reason);
        return false;
    }
    // The server opens its window and holds a short start-up reservation; the pause covers both.
    pumpFor(timings_.serverStartPause);
    const auto deadline = platform::monotonicNow() + timings_.serverProcessWait;
    while (!IsProcessRunning() && platform::monotonicNow() < deadline)
        pumpFor(100ms);
    if (!IsProcessRunning()) {
        LogError("### CVserver NOT STARTED " + program);
        return false;
    }
    CheckServerStatus();
    return true;
}

bool TCVMasterTransaction::CheckServerStatus() {
    if (IsInProcess() && AttachedPayment != nullptr && AttachedPayment->GetIsMultiPayment() &&
        (ResultLoaded || AttachedPayment->CurrentProcessStatus >= StatusResultLoaded)) {
        LogInfo("## Server is NOT In Process - Wait for end of reciept " + Describe());
        return true;
    }
    const auto answer = deliver(CmdStatus, "CHECK SERVER STATUS");
    LastServerStatus = answer.value_or(0);
    if (IsInProcess() && LastServerStatus >= 1 && LastServerStatus != TransactionNumber) {
        LogInfo("## CHECK SERVER STATUS NO KNOWN Process " + Describe() + " IN PROCESS >" +
                std::to_string(LastServerStatus) + "< ");
    }
    // An answer, whatever its value, shows the server alive; only a missing one is a miss.
    return answer.has_value();
}

std::optional<std::int64_t> TCVMasterTransaction::RequestCloseDown() {
    if (ServerProcessId == 0)
        return std::nullopt;
    LogInfo("##### START CLOSING DOWN  For Terminal " + std::to_string(TerminalIndex));
    const std::string stamp =
        platform::now().toString("dd").toStdString() +
        QLocale::c().monthName(platform::now().date().month(), QLocale::ShortFormat).toStdString() +
        platform::now().toString("-hh:mm").toStdString();
    const auto answer = deliver(CmdCloseDown, "Please close down " + platform::asciiUpper(stamp));
    if (answer == 1)
        LogInfo("CVServer REFUSE TO CLOSING DOWN");
    return answer;
}

bool TCVMasterTransaction::CloseDownIfRunning() {
    if (IsServerRunning())
        RequestCloseDown();
    return !IsServerRunning();
}

bool TCVMasterTransaction::AskRestartOnCommunicationProblem() {
    std::string text = LastError;
    if (!IsProcessRunning())
        text += "\rPROCESS TERMINATED";
    else if (!CheckServerStatus())
        text += "\r NO PROCESS RESPONSE -- (" + std::to_string(LastServerStatus) + ")";
    text += "\rCommunication Problem Restart CV";
    if (ShowMessageOnTopLocal(text, MessageDialogType::Warning,
                              MessageButton::Yes | MessageButton::No) !=
        platform::MessageResult::Yes)
        return false;
    LogInfo("User request - Communication Problem Restart CV");
    if (RequestCloseDown() == 1) {
        // The cashier asked for a restart and must know that it did not happen.
        ShowMessageOnTopLocal("*** ERROR ***\rCVServer REFUSE TO CLOSING DOWN",
                              MessageDialogType::Error, MessageButton::Ok);
    }
    return true;
}

// --- Conversation --------------------------------------------------------------------------

bool TCVMasterTransaction::CheckAlreadyInProcess() {
    if (!IsBusy())
        return false;
    LogError(AlreadyInProcessText + TransactionProcessID);
    ShowMessageOnTopLocal("*** ERROR ***\r" + LastError, MessageDialogType::Error,
                          MessageButton::Ok);
    return true;
}

bool TCVMasterTransaction::BeginTransaction() {
    if (IsInProcess()) {
        LogError(AlreadyInProcessText + TransactionProcessID);
        ShowMessageOnTopLocal("*** ERROR ***\r" + LastError, MessageDialogType::Error,
                              MessageButton::Ok);
        return false;
    }
    if (!StartServer())
        return false;
    SetInProcess(true);
    if (SendCommand(CmdRequest, "alive=" + TransactionProcessID) != 1) {
        ShowMessageOnTopLocal("*** ERROR CV BUSY ***\r" + LastError, MessageDialogType::Error,
                              MessageButton::Ok);
        SetInProcess(false);
        return false;
    }
    if (!WaitForResult(WaitKind::Handshake)) {
        ShowMessageOnTopLocal("*** FAIL START TRANSACTION " + TransactionProcessID + "\r" +
                                  LastError,
                              MessageDialogType::Error, MessageButton::Ok);
        SetInProcess(false);
        return false;
    }
    return true;
}

// A message is sent again only when it provably did not reach the server; a message that
// got no answer may have been acted upon, and a second "pay=" must never be risked.
std::optional<std::int64_t> TCVMasterTransaction::deliver(int command, const std::string& text) {
    const platform::CopyData message{
        0, static_cast<std::uintptr_t>(static_cast<std::uint32_t>(command)), text};
    constexpr int maxResends = 3;
    LastSendUnanswered_ = false;
    for (int resends = 0;; ++resends) {
        const auto result = platform::sendCopyData(std::string(protocol::WindowClass), ServerName,
                                                   message, timings_.replyTimeout);
        if (result.status == platform::SendStatus::Delivered) {
            const auto answer = static_cast<std::int64_t>(static_cast<std::int32_t>(result.value));
            if (resends > 0) {
                LogError("## Result (" + std::to_string(answer) + ") after " +
                         std::to_string(resends) + " resend ##");
            }
            return answer;
        }
        if (result.status == platform::SendStatus::NoReply) {
            LastSendUnanswered_ = true;
            LogError("## NO Result when sending to " + ServerName + " ##");
            return std::nullopt;
        }
        if (resends == 0 && !platform::windowExists(std::string(protocol::WindowClass), ServerName))
            LogError(format("## (%s) WINDOW NOT FOUND", ServerName));
        if (!IsProcessRunning()) {
            LogError("## CV Server Is Not running NO Result when sending to " + ServerName + " ##");
            return std::nullopt;
        }
        if (resends == maxResends)
            return std::nullopt;
        LogError("## NO Result when sending to " + ServerName + " ##");
        pumpFor(100ms);
    }
}

std::int64_t TCVMasterTransaction::SendCommand(int command, const std::string& text) {
    if (command != CmdStatus)
        LogInfo("SEND command " + std::to_string(command) + " - " + text);
    const std::int64_t answer = deliver(command, text).value_or(0);
    if (answer < 0) {
        LogError("## BUSY (" + std::to_string(answer) + ") when sending to " + ServerName);
    }
    return answer;
}

bool TCVMasterTransaction::IsOutFileReady() const {
    // The server writes the answer under another name and renames it: a file that is there
    // is complete.
    return !TransactionProcessID.empty() && platform::fileExists(OutFileName());
}

bool TCVMasterTransaction::WaitForResult(WaitKind kind) {
    const bool request = kind == WaitKind::Request;
    const auto seconds = request ? timings_.requestWait : timings_.handshakeWait;
    if (!IsOutFileReady()) {
        // The folder's notifications wake the wait as soon as the answer is renamed into
        // place; the poll interval still bounds every pause.
        QFileSystemWatcher watcher(QStringList{QString::fromStdString(TransDataDir())});
        QEventLoop loop;
        QObject::connect(&watcher, &QFileSystemWatcher::directoryChanged, &loop, &QEventLoop::quit);
        QTimer pause;
        pause.setSingleShot(true);
        QObject::connect(&pause, &QTimer::timeout, &loop, &QEventLoop::quit);

        const auto start = platform::monotonicNow();
        auto deadline = start + seconds;
        auto nextCheck = start + timings_.statusInterval;
        int misses = 0;
        while (platform::monotonicNow() < deadline) {
            if (IsOutFileReady())
                break;
            if (!IsProcessRunning()) {
                LogError("PROCESS TERMINATED");
                break;
            }
            if (request && platform::monotonicNow() >= nextCheck) {
                nextCheck = platform::monotonicNow() + timings_.statusInterval;
                if (CheckServerStatus()) {
                    if (LastServerStatus == TransactionNumber &&
                        deadline < nextCheck + timings_.statusInterval) {
                        LogInfo("MORE TIME NEEDED");
                        deadline = nextCheck + seconds;
                    }
                } else {
                    ++misses;
                    LogWarning(std::to_string(misses) + " NO RESPONSE -- PROCESS TERMINATED? ( " +
                               std::to_string(LastServerStatus) + " )");
                    if (misses > 1)
                        break;
                }
            }
            const auto left = deadline - platform::monotonicNow();
            pause.start(std::clamp(std::chrono::duration_cast<std::chrono::milliseconds>(left), 1ms,
                                   timings_.pollInterval));
            loop.exec();
        }
    }
    if (!IsOutFileReady())
        return false;
    return TakeAnswerFile(nullptr);
}

bool TCVMasterTransaction::TakeAnswerFile(std::string* refusalText) {
    const std::string path = OutFileName();
    const auto answer = transfiles::ReadAnswerFile(path);
    if (!answer)
        return false;
    LogInfo("COMMAND RESULT - " + answer->firstLine);
    if (answer->ok()) {
        if (!platform::removeFile(path))
            LogInfo("**** FAILED Delete file **** " + path);
        return true;
    }
    LogError("OUTDATA ERROR >" + answer->firstLine + "<\n" + withLineFeeds(answer->content));
    if (refusalText != nullptr)
        *refusalText = LastError;
    return false;
}

bool TCVMasterTransaction::WriteRequestFile(const TBasePayment& payment) {
    std::string line = "SEND Transaction >" + TransactionProcessID +
                       "< REF:" + payment.GetReceiptReference() + "< ";
    if (payment.GetIsMultiPayment())
        line += " MP " + std::to_string(payment.PaymentTerminalIndex);
    LogInfo(line);
    platform::ProfileText file;
    transfiles::WritePaymentRequest(file, payment, TransactionProcessID,
                                    {payment.GetIsMultiPayment(), TerminalIndex});
    if (AttachedOrder != nullptr && AttachedOrder->ArticleCount() >= 1) {
        if (AttachedOrder->GetReceiptReference() == payment.GetReceiptReference()) {
            transfiles::WriteOrderPart(file, *AttachedOrder, transfiles::OrderWriter::Client);
        } else {
            LogInfo("ERROR ReceiptReference >" + AttachedOrder->GetReceiptReference() +
                    "< Transaction >" + payment.GetReceiptReference() + "< ");
        }
    }
    if (!transfiles::SaveTransactionFile(file, InFileName())) {
        LogError("*** FAIL WRITE REQUEST " + InFileName());
        return false;
    }
    return true;
}

std::int64_t TCVMasterTransaction::SendRequest(const char* key, const char* failText) {
    RequestUnanswered_ = false;
    if (AttachedPayment == nullptr || !WriteRequestFile(*AttachedPayment))
        return 0;
    const std::int64_t answer = SendCommand(CmdRequest, key + TransactionProcessID);
    RequestUnanswered_ = LastSendUnanswered_;
    if (answer == 1 || RequestUnanswered_) {
        Status = StatusNone;
        AttachedPayment->CurrentProcessStatus = StatusNone;
        SaveProcessStatus(true);
    } else {
        LogError(failText + std::to_string(answer));
    }
    return answer;
}

std::int64_t TCVMasterTransaction::SendPayment() {
    return SendRequest("pay=", "*** FAIL SEND PAYMENT ");
}

std::int64_t TCVMasterTransaction::SendReversal() {
    return SendRequest("reversal=", "*** FAIL SEND REVERSAL ");
}

int TCVMasterTransaction::SendSettle(int solutionIndex, const std::string& account) {
    platform::ProfileText file;
    transfiles::WriteSettleRequest(file, {solutionIndex, account});
    if (!transfiles::SaveTransactionFile(file, InFileName())) {
        LogError("*** FAIL WRITE REQUEST " + InFileName());
        return 0;
    }
    const std::int64_t answer = SendCommand(CmdSettle, "CMD=" + TransactionProcessID);
    if (answer == CmdSettle) {
        if (WaitForResult(WaitKind::Request))
            return 1;
        LogError("*** FAIL RECIEVE SETTLE RESPONSE");
        return CmdSettle;
    }
    LogError("*** FAIL SEND SETTLE COMMAND 800 (" + std::to_string(answer) + ") ");
    return 0;
}

std::int64_t TCVMasterTransaction::SendInfoCommand(int command) {
    const std::int64_t answer = SendCommand(command, "cmd=" + TransactionProcessID);
    if (answer != command) {
        LogError("*** FAIL SEND COMMAND " + std::to_string(command) + " Result (" +
                 std::to_string(answer) + ")");
    }
    return answer;
}

// --- Results -------------------------------------------------------------------------------

bool TCVMasterTransaction::LoadMainResult() {
    LogInfo("## Load Result \"Main\" " + Describe());
    return AttachedPayment != nullptr && LoadResultFile(*AttachedPayment);
}

bool TCVMasterTransaction::LoadResultFile(TBasePayment& payment) {
    ResultLoaded = true;
    const auto file = platform::ProfileText::load(ResultFileName());
    // Order feedback belongs to the order of this receipt only.
    TCVOrder* order = AttachedOrder != nullptr &&
                              AttachedOrder->GetReceiptReference() == payment.GetReceiptReference()
                          ? AttachedOrder
                          : nullptr;
    // Whether the object is a multi-payment is the caller's request, which decides the
    // terminal it is collected from; a result file that does not repeat it cannot change it.
    const bool multiPayment = payment.GetIsMultiPayment();
    const bool success = transfiles::ReadPaymentResult(
        file ? &*file : nullptr, payment, order, [this](const std::string& line) { LogInfo(line); },
        [this](const std::string& line) { LogWarning(line); });
    payment.SetIsMultiPayment(multiPayment);
    return success;
}

bool TCVMasterTransaction::ReadInfoResult(std::string& text) {
    const auto file = platform::ProfileText::load(ResultFileName());
    const auto result = transfiles::ReadInfoResult(file ? &*file : nullptr);
    text = result.text;
    return result.success;
}

// --- On-going multi-payments ---------------------------------------------------------------

void TCVMasterTransaction::RefreshProcessStatus() {
    Status = config::MasterConfig::inFolder(HomeDir).slotProcessStatus(TerminalIndex, Status);
    if (Status < StatusResultLoaded || AttachedPayment == nullptr ||
        AttachedPayment->CurrentProcessStatus >= StatusResultLoaded)
        return;
    LogInfo("## Adjust to TransactionToBeLoaded " + Describe() + " => 9");
    if (!ResultLoaded) {
        Status = StatusResultWaiting;
        return;
    }
    LogInfo("## ALREADY LOADED  <=> " + std::to_string(Status) + "\n" + ResponseSummary());
    if (AttachedPayment->GetResponseReference().empty()) {
        LoadResult();
        LogInfo("## RELOAD RESPONSE \n" + ResponseSummary());
    }
    AttachedPayment->CurrentProcessStatus = Status;
}

int TCVMasterTransaction::ProcessStatus() {
    if (IsInProcess())
        RefreshProcessStatus();
    return Status;
}

int TCVMasterTransaction::SendWindowCommand(int command) {
    std::int64_t answer = command;
    if (IsInProcess()) {
        RefreshProcessStatus();
        answer = SendCommand(command, "SEND WINDOW COMMAND ONGOING PROCESS");
    } else if (IsServerRunning()) {
        RefreshProcessStatus();
        answer = SendCommand(command, "SEND WINDOW COMMAND TO SERVER");
    }
    if (answer != command) {
        LogInfo("SendWindowCommand  NO PROCESS RESPONSE -- (" + std::to_string(answer) + ") " +
                Describe());
    }
    return Status;
}

bool TCVMasterTransaction::CheckIfPaymentRecivied() {
    if (!IsConfigured() || !IsInProcess() || AttachedPayment == nullptr || AnswerTaken ||
        ForegroundOperation)
        return false;
    if (!IsOutFileReady()) {
        QCoreApplication::processEvents();
        // The host may have collected or ended the payment meanwhile.
        if (!IsInProcess() || AttachedPayment == nullptr || AnswerTaken)
            return false;
        if (!IsOutFileReady()) {
            if (!IsProcessRunning())
                LogWarning("PROCESS TERMINATED");
            else if (CheckServerStatus())
                RefreshProcessStatus();
            else
                LogWarning("1 NO RESPONSE CheckIfPaymentRecivied -- PROCESS TERMINATED? ( " +
                           std::to_string(LastServerStatus) + " )");
            return false;
        }
    }
    RefreshProcessStatus();
    std::string refusal;
    const bool ok = TakeAnswerFile(&refusal);
    AnswerTaken = true;
    if (ok) {
        LoadResult();
    } else {
        Status = StatusResultLoaded;
        AttachedPayment->CurrentProcessStatus = StatusResultLoaded;
        AttachedPayment->ResponseIsSuccess = false;
        AttachedPayment->StoreResultText(ResultText::ResponseMessage, refusal);
    }
    SaveProcessStatus(false);
    return ok;
}

void TCVMasterTransaction::LoadResult() {
    LogInfo("## Load Result " + Describe());
    const bool success = LoadResultFile(*AttachedPayment);
    Status = StatusResultLoaded;
    AttachedPayment->CurrentProcessStatus = StatusResultLoaded;
    AttachedPayment->ResponseIsSuccess = success;
}

bool TCVMasterTransaction::TakeOnGoingResult() {
    if (AttachedPayment == nullptr)
        return false;
    const bool success = AttachedPayment->ResponseIsSuccess;
    if (AttachedPayment->CurrentProcessStatus != Status)
        AttachedPayment->CurrentProcessStatus = Status;
    Status = StatusHandedOver;
    SetInProcess(false);
    AttachPayment(nullptr);
    LogInfo("** REMOVED - Transaction **");
    SaveProcessStatus(false);
    return success;
}

int TCVMasterTransaction::EndOnGoingPayment() {
    LogInfo("## End On Going Payment " + Describe());
    SetInProcess(false);
    AttachPayment(nullptr);
    Status = StatusNone;
    SaveProcessStatus(false);
    return 0;
}

int TCVMasterTransaction::EndReceipt(const std::string& reference) {
    if (IsInProcess() || ForegroundOperation) {
        LogWarning("## ERROR END Reciept Transaction Is In Process >" + reference + "< " +
                   Describe());
        // A running request keeps its payment; the receipt's end cannot take it away.
        if (ForegroundOperation)
            return 0;
        if (AttachedPayment != nullptr && AttachedPayment->GetIsMultiPayment()) {
            LogInfo("## WAIT FOR End On Going Payment  " + Describe());
            return 0;
        }
    }
    Status = StatusNone;
    LogInfo("## END Reciept >" + reference + "< " + Describe());
    AttachPayment(nullptr);
    SaveProcessStatus(false);
    return 0;
}

std::string TCVMasterTransaction::ResponseSummary() const {
    std::string text(15, '-');
    if (AttachedPayment == nullptr)
        return text;
    const TBasePayment& p = *AttachedPayment;
    text +=
        "\nREF: " + p.GetReceiptReference() + " (" + std::to_string(p.CurrentProcessStatus) + ")";
    text += p.ResponseIsSuccess ? "\nResponse Is Success" : "\nResponse FAILED";
    text += "\n" + p.GetResponseMessage();
    text += "\nAmount    " + platform::formatFloat(p.Amount);
    text += "\nReference " + p.GetResponseReference();
    text += "\nPaid      " + platform::formatFloat(p.ResponsePaidAmount);
    return text;
}

// --- Log -----------------------------------------------------------------------------------

void TCVMasterTransaction::LogError(const std::string& text) {
    LastError = text;
    if (OnMessage)
        OnMessage(LogKind::Error, text);
}
void TCVMasterTransaction::LogWarning(const std::string& text) {
    if (OnMessage)
        OnMessage(LogKind::Warning, text);
}
void TCVMasterTransaction::LogInfo(const std::string& text) {
    if (OnMessage)
        OnMessage(LogKind::Info, text);
}

std::string TCVMasterTransaction::Describe() const {
    std::string text = " For Terminal " + std::to_string(TerminalIndex) + " (" +
                       std::to_string(Status) + ") Transaction >" + TransactionProcessID + "<";
    if (AttachedPayment != nullptr) {
        text += " (" + std::to_string(AttachedPayment->CurrentProcessStatus) +
                ") REF:" + AttachedPayment->GetReceiptReference();
    }
    return text;
}

} // namespace cv::client
