/*
 * Runs one terminal slot's transactions against its server program. A transaction reserves an id
 * in the shared transaction folder, makes sure the server runs and handshakes, writes the request
 * file, sends the command and waits for the answer with status checks, then reads the result file
 * back into the attached payment. ServerProcess starts and watches the program, ServerConversation
 * carries commands and answers, and OnGoingPayment keeps the published status of a multi-payment
 * that goes on after the call returns. The id, transaction number, request amount and receipt are
 * state shared by all steps: SetInProcess(true) must come before writing and sending, and a result
 * is accepted only when it names that id and amount.
 */
#include "master_transaction.h"

#include "cv/platform/ascii.h"
#include "cv/platform/clock.h"
#include "cv/platform/files.h"
#include "cv/platform/message_box.h"
#include "cv/platform/numbers.h"
#include "cv/receipt_reference.h"
#include "cv/transaction_files.h"
#include "cv/ui_support.h"

#include <QLocale>

namespace cv::client {

namespace {

namespace MessageButton = platform::MessageButton;
namespace MessageDialogType = platform::MessageDialogType;

// An order goes with the payment of its own receipt, as the request file names both.
bool IsOrderOf(const TCVOrder& order, const TBasePayment& payment) {
    // The same test decides both whether an order is written with a request and whether order
    // feedback is read back from its result.
    return IsSameReceipt(order.GetReceiptReference(), payment.GetReceiptReference());
}

} // namespace

// HomeDir gets its trailing slash before server_ and conversation_ use it. This works because
// TerminalIndex and HomeDir are declared ahead of log_, server_, conversation_ and ongoing_, which
// follow in that order, so each reference handed on is already built.
TCVMasterTransaction::TCVMasterTransaction(int terminalIndex, const std::string& homeDir,
                                           const ClientTimings& timings)
    : TerminalIndex(terminalIndex), HomeDir(platform::withTrailingSlash(homeDir)),
      server_(terminalIndex, HomeDir, timings, log_),
      conversation_(server_, transfiles::TransactionFolder(HomeDir), timings, log_),
      ongoing_(*this, conversation_, log_) {}

// --- Names ---------------------------------------------------------------------------------

std::string TCVMasterTransaction::TransDataDir() const {
    // The request and result names are built from this folder; the answer name comes from the
    // conversation, which was given the same folder at construction.
    return transfiles::TransactionFolder(HomeDir);
}
std::string TCVMasterTransaction::InFileName() const {
    return transfiles::RequestFileName(TransDataDir(), transactionId_);
}
std::string TCVMasterTransaction::OutFileName() const {
    return conversation_.AnswerFileName(transactionId_);
}
std::string TCVMasterTransaction::ResultFileName() const {
    return transfiles::ResultFileName(TransDataDir(), transactionId_);
}

// --- Configuration -------------------------------------------------------------------------

void TCVMasterTransaction::LoadOrSaveSlotSetup(bool load, config::MasterConfig& config) {
    // Saving writes the terminal index into its own slot as a marker; a load compares it to tell
    // whether the stored solution belongs to this terminal.
    if (!load) {
        config.setSlotTerminalIndex(TerminalIndex, TerminalIndex);
        config.setSlotSolutionIndex(TerminalIndex, solutionIndex_);
        return;
    }
    solutionName_.clear();
    // The default is TerminalIndex itself, so a slot with no stored entry counts as matching and
    // keeps its solution index.
    const int storedTerminal = config.slotTerminalIndex(TerminalIndex, TerminalIndex);
    solutionIndex_ = config.slotSolutionIndex(TerminalIndex, solutionIndex_);
    // The process status is read whether or not the terminal marker matches.
    ongoing_.LoadStatus(config);
    // A marker naming another terminal drops the solution to 0, which makes IsConfigured false
    // until a solution is set again.
    if (storedTerminal != TerminalIndex)
        solutionIndex_ = 0;
}

void TCVMasterTransaction::RecoverOnGoingPayment(const config::MasterConfig& config) {
    const std::string id = config.slotTransactionId(TerminalIndex);
    // Nothing is taken up when this slot already runs a transaction, has no solution, or when the
    // published status says the payment was already handed over to the till.
    if (IsInProcess() || !IsConfigured() || !transfiles::IsSafeTransactionId(id) ||
        ongoing_.Status() == StatusHandedOver)
        return;
    const transfiles::LoadedFile request =
        transfiles::LoadTransactionFile(transfiles::RequestFileName(TransDataDir(), id));
    if (!request.ok())
        return;
    TMakePayment payment;
    const transfiles::RequestTerminal terminal =
        transfiles::ReadPaymentRequest(request.text, payment);
    // Only this terminal's own multi-payment; a single payment ends with its call.
    if (!terminal.multiPayment || terminal.terminalSlot != TerminalIndex)
        return;
    // No reservation_ is set, so a later SetInProcess(false) clears the id without giving it up in
    // the folder.
    transactionId_ = id;
    transactionNumber_ = protocol::StatusNumberOf(id);
    // Amount and receipt are restored from the request file so that result checks and receipt
    // refusals work as for a request sent in this run.
    requestAmount_ = payment.Amount;
    requestReceipt_ = CarriedReceiptReference(payment);
    ongoing_.Restart();
    log_.Info("## ON GOING PAYMENT TAKEN UP AFTER RESTART " + Describe() +
              " REF:" + payment.GetReceiptReference());
}

// --- Transaction state ---------------------------------------------------------------------

bool TCVMasterTransaction::SetInProcess(bool start) {
    // An id that ends before its request was written (an information command, a failed
    // handshake) leaves no empty request file behind.
    if (reservation_)
        transfiles::GiveUpTransactionId(TransDataDir(), *reservation_);
    // Every start and every end clear the id, number and receipt, so a new start never sees the
    // previous transaction's values.
    reservation_.reset();
    transactionNumber_ = 0;
    transactionId_.clear();
    requestReceipt_.reset();
    if (!start)
        return true;
    std::string error;
    // The reservation uses the current time; on failure the slot stays out of process with the
    // error text logged.
    reservation_ = transfiles::ReserveTransactionId(TransDataDir(), platform::now(), &error);
    if (!reservation_) {
        log_.Error("*** NO TRANSACTION ID RESERVED " + error);
        return false;
    }
    transactionId_ = reservation_->id;
    // The number derived from the id is what IsInProcess tests and what the server's status
    // answers are compared with.
    transactionNumber_ = protocol::StatusNumberOf(transactionId_);
    // The on-going flags (result loaded, answer taken, server-gone reported) start fresh for each
    // new id.
    ongoing_.Restart();
    return true;
}

void TCVMasterTransaction::AttachPayment(TBasePayment* payment) {
    attachedPayment_ = payment;
    ongoing_.ForgetResult();
    // Only a multi-payment on a configured slot is stamped with this slot's solution and terminal
    // and has its process status reset to 0; a null payment only detaches.
    if (payment != nullptr && IsConfigured() && payment->GetIsMultiPayment()) {
        payment->PaymentSolutionIndex = solutionIndex_;
        payment->PaymentTerminalIndex = TerminalIndex;
        payment->CurrentProcessStatus = 0;
    }
}

// --- Server process ------------------------------------------------------------------------

bool TCVMasterTransaction::EnsureServerRunning() {
    // A server that is closing down still runs for a moment without its window; it is let
    // end, and a new one started, rather than sent a request it can no longer take.
    if (server_.IsRunning() && (server_.AwaitWindow() || server_.IsRunning()))
        return true;
    // A failed start returns false; after a start, the status check only logs, and its result does
    // not change the true returned.
    if (!server_.Start())
        return false;
    CheckServerStatus();
    return true;
}

bool TCVMasterTransaction::CheckServerStatus() {
    // While a read result waits for the till, no status command is sent and lastServerStatus_
    // keeps its previous value.
    if (ongoing_.ResultWaitsForTill()) {
        log_.Info("## Server is NOT In Process - Wait for end of reciept " + Describe());
        return true;
    }
    lastServerStatus_ = conversation_.SendCommand(CmdStatus, "CHECK SERVER STATUS");
    // A status of 1 or more that differs from this slot's number means the server reports another
    // transaction; it is only logged.
    if (IsInProcess() && lastServerStatus_ >= 1 && lastServerStatus_ != transactionNumber_) {
        log_.Info("## CHECK SERVER STATUS NO KNOWN Process " + Describe() + " IN PROCESS >" +
                  std::to_string(lastServerStatus_) + "< ");
    }
    // Any answer but a busy one shows the server alive, also 0; only a missing one is a miss.
    return conversation_.LastSendDelivered() && lastServerStatus_ >= 0;
}

bool TCVMasterTransaction::PollServerStatus() {
    // While a result waits for the till this returns true without asking the server, as
    // CheckServerStatus does in that state.
    if (ongoing_.ResultWaitsForTill())
        return CheckServerStatus();
    const auto answer = conversation_.PollStatus();
    // No answer is recorded as status 0 but reported as a miss through the false return.
    lastServerStatus_ = answer.value_or(0);
    return answer.has_value() && *answer >= 0;
}

// Classifies each status check made while WaitForAnswer waits; a miss returns the last stored
// status with it.
StatusCheck TCVMasterTransaction::checkStatusDuringWait() {
    if (!CheckServerStatus())
        return {StatusAnswer::Missed, lastServerStatus_};
    // Checked before the plain comparison: a status that StatusNumberWithoutFiles ties to this
    // transaction number is reported as FilesNotWritten, not as this transaction running.
    if (protocol::StatusNumberWithoutFiles(lastServerStatus_) == transactionNumber_)
        return {StatusAnswer::FilesNotWritten, lastServerStatus_};
    return {lastServerStatus_ == transactionNumber_ ? StatusAnswer::OwnTransaction
                                                    : StatusAnswer::Answered,
            lastServerStatus_};
}

std::optional<std::int64_t> TCVMasterTransaction::RequestCloseDown() {
    // A process id of 0 means no server process is known, so no command is sent and the result is
    // empty.
    if (server_.ProcessId() == 0)
        return std::nullopt;
    log_.Info("##### START CLOSING DOWN  For Terminal " + std::to_string(TerminalIndex));
    // Day, C-locale short month and time, e.g. 7 March at 14:05 gives "07Mar-14:05", sent
    // uppercased as "07MAR-14:05"; the C locale keeps the month name independent of the system
    // language.
    const std::string stamp =
        platform::now().toString("dd").toStdString() +
        QLocale::c().monthName(platform::now().date().month(), QLocale::ShortFormat).toStdString() +
        platform::now().toString("-hh:mm").toStdString();
    const auto answer =
        conversation_.Deliver(CmdCloseDown, "Please close down " + platform::asciiUpper(stamp));
    // An answer of 1 is the server refusing; it is logged and still returned to the caller.
    if (answer == 1)
        log_.Info("CVServer REFUSE TO CLOSING DOWN");
    return answer;
}

bool TCVMasterTransaction::CloseDownIfRunning() {
    if (IsServerRunning())
        RequestCloseDown();
    // Reports whether the server is gone right after the request; a server still ending counts as
    // running here.
    return !IsServerRunning();
}

bool TCVMasterTransaction::AskRestartOnCommunicationProblem() {
    // The lines are joined with \r, the separator the message box shows as line breaks throughout
    // this file.
    std::string text = LastError();
    if (!IsServerRunning())
        text += "\rPROCESS TERMINATED";
    else if (!CheckServerStatus())
        text += "\r NO PROCESS RESPONSE -- (" + std::to_string(lastServerStatus_) + ")";
    text += "\rCommunication Problem Restart CV";
    // Only a No returns false; after a Yes the result is true even when the close-down was
    // refused.
    if (ShowMessageOnTopLocal(text, MessageDialogType::Warning,
                              MessageButton::Yes | MessageButton::No) !=
        platform::MessageResult::Yes)
        return false;
    log_.Info("User request - Communication Problem Restart CV");
    if (RequestCloseDown() == 1) {
        // The cashier asked for a restart and must know that it did not happen.
        ShowMessageOnTopLocal("*** ERROR ***\rCVServer REFUSE TO CLOSING DOWN",
                              MessageDialogType::Error, MessageButton::Ok);
    }
    return true;
}

// --- Conversation --------------------------------------------------------------------------

bool TCVMasterTransaction::CheckAlreadyInProcess() {
    // IsBusy also counts a foreground operation, so this refuses even when no id is reserved yet.
    if (!IsBusy())
        return false;
    log_.Error(AlreadyInProcessText + transactionId_);
    ShowMessageOnTopLocal("*** ERROR ***\r" + LastError(), MessageDialogType::Error,
                          MessageButton::Ok);
    return true;
}

bool TCVMasterTransaction::BeginTransaction() {
    // Unlike CheckAlreadyInProcess, only a running transaction blocks here; a foreground count
    // alone does not.
    if (IsInProcess()) {
        log_.Error(AlreadyInProcessText + transactionId_);
        ShowMessageOnTopLocal("*** ERROR ***\r" + LastError(), MessageDialogType::Error,
                              MessageButton::Ok);
        return false;
    }
    if (!EnsureServerRunning())
        return false;
    // The server is made to run before an id is reserved, so a failed start leaves no reservation
    // behind.
    if (!SetInProcess(true))
        return false;
    if (!conversation_.Handshake(transactionId_)) {
        // A failed handshake gives the reserved id up again and leaves the slot out of process.
        SetInProcess(false);
        return false;
    }
    return true;
}

bool TCVMasterTransaction::WaitForResult() {
    // The conversation calls the lambda for each status check during the wait, so this slot's
    // number decides how each answer is read.
    return conversation_.WaitForAnswer(transactionId_, ServerConversation::WaitKind::Request,
                                       [this] { return checkStatusDuringWait(); });
}

bool TCVMasterTransaction::WaitForPaymentResult() {
    if (WaitForResult())
        return true;
    // Only a complete result file counts as success; an answer found only now, a missing or an
    // unreadable result all give false.
    return ResultOfEndedServer() == EndedServerResult::Complete;
}

EndedServerResult TCVMasterTransaction::ResultOfEndedServer() {
    if (IsServerRunning())
        return EndedServerResult::Running;
    // Looked for once the process is seen gone, when all it wrote is there: an answer written
    // just before its end decides, as any answer does.
    if (conversation_.IsAnswerReady(transactionId_))
        return EndedServerResult::Answered;
    // The result file is read only after the process is gone and no answer is waiting, so a file
    // still being written by a running server is never judged.
    const transfiles::LoadedFile result = transfiles::LoadTransactionFile(ResultFileName());
    if (result.missing())
        return EndedServerResult::NothingLeft;
    if (!result.ok()) {
        log_.Error("*** RESULT FILE UNREADABLE " + result.reason);
        return EndedServerResult::Unreadable;
    }
    // A readable result without an answer is a warning, not an error: the caller may still take
    // that result.
    log_.Warning("*** CVserver ENDED BEFORE ITS ANSWER - RESULT READ FROM " + ResultFileName() +
                 " " + Describe());
    return EndedServerResult::Complete;
}

bool TCVMasterTransaction::WriteRequestFile(const TBasePayment& payment) {
    // The log line names the id and receipt, and a multi-payment's terminal index, before anything
    // is written.
    std::string line =
        "SEND Transaction >" + transactionId_ + "< REF:" + payment.GetReceiptReference() + "< ";
    if (payment.GetIsMultiPayment())
        line += " MP " + std::to_string(payment.PaymentTerminalIndex);
    log_.Info(line);
    platform::ProfileText file;
    // The terminal slot written here is the one RecoverOnGoingPayment checks before taking a
    // multi-payment up again after a restart.
    transfiles::WritePaymentRequest(file, payment, transactionId_,
                                    {payment.GetIsMultiPayment(), TerminalIndex});
    // An order with no articles is left out; an order of another receipt is logged and left out
    // while the request itself is still written.
    if (attachedOrder_ != nullptr && attachedOrder_->ArticleCount() >= 1) {
        if (IsOrderOf(*attachedOrder_, payment)) {
            transfiles::WriteOrderPart(file, *attachedOrder_, transfiles::OrderWriter::Client);
        } else {
            log_.Info("ERROR ReceiptReference >" + attachedOrder_->GetReceiptReference() +
                      "< Transaction >" + payment.GetReceiptReference() + "< ");
        }
    }
    // A failed save leaves requestAmount_ and requestReceipt_ describing the previous request.
    if (!transfiles::SaveTransactionFile(file, InFileName())) {
        log_.Error("*** FAIL WRITE REQUEST " + InFileName());
        return false;
    }
    // Set only after a successful save, so they always describe a request that is on disk.
    requestAmount_ = payment.Amount;
    requestReceipt_ = CarriedReceiptReference(payment);
    return true;
}

std::int64_t TCVMasterTransaction::SendRequest(std::string_view key, const char* failText) {
    // Cleared first so that a failed write does not report the previous request as unanswered.
    requestUnanswered_ = false;
    if (attachedPayment_ == nullptr || !WriteRequestFile(*attachedPayment_)) {
        releaseAfterFailedWrite();
        return 0;
    }
    const std::int64_t answer =
        conversation_.SendCommand(CmdRequest, std::string(key) + transactionId_);
    // A request that reached the server without an answer is treated as sent: the server may run
    // it, so its status is published with the id as for an acknowledged one.
    requestUnanswered_ = conversation_.LastSendUnanswered();
    if (answer == 1 || requestUnanswered_)
        ongoing_.RequestSent();
    else
        log_.Error(failText + std::to_string(answer));
    return answer;
}

// The server was reserved by the handshake and no request will come: it is released, and the
// write failure stays the slot's error.
void TCVMasterTransaction::releaseAfterFailedWrite() {
    // The write error is kept aside; if Release logs its own error, the write error is logged
    // again so that it stays the slot's last error.
    const std::string cause = LastError();
    conversation_.Release(transactionId_);
    if (LastError() != cause)
        log_.Error(cause);
}

std::int64_t TCVMasterTransaction::SendPayment() {
    return SendRequest(protocol::PayKey, "*** FAIL SEND PAYMENT ");
}

std::int64_t TCVMasterTransaction::SendReversal() {
    return SendRequest(protocol::ReversalKey, "*** FAIL SEND REVERSAL ");
}

// Returns 1 after a settlement answered in time, CmdSettle when the command was acknowledged but
// no answer came, and 0 when the write or the send failed.
int TCVMasterTransaction::SendSettle(int solutionIndex, const std::string& account) {
    platform::ProfileText file;
    transfiles::WriteSettleRequest(file, {solutionIndex, account});
    if (!transfiles::SaveTransactionFile(file, InFileName())) {
        log_.Error("*** FAIL WRITE REQUEST " + InFileName());
        releaseAfterFailedWrite();
        return 0;
    }
    const std::int64_t answer =
        conversation_.SendCommand(CmdSettle, std::string(protocol::SettleKey) + transactionId_);
    if (answer == CmdSettle) {
        if (WaitForResult())
            return 1;
        log_.Error("*** FAIL RECIEVE SETTLE RESPONSE");
        return CmdSettle;
    }
    log_.Error("*** FAIL SEND SETTLE COMMAND 800 (" + std::to_string(answer) + ") ");
    return 0;
}

std::int64_t TCVMasterTransaction::SendInfoCommand(int command) {
    const std::int64_t answer =
        conversation_.SendCommand(command, std::string(protocol::CommandKey) + transactionId_);
    // The server acknowledges by echoing the command number; any other value is logged and still
    // returned.
    if (answer != command) {
        log_.Error("*** FAIL SEND COMMAND " + std::to_string(command) + " Result (" +
                   std::to_string(answer) + ")");
    }
    return answer;
}

// --- Results -------------------------------------------------------------------------------

bool TCVMasterTransaction::LoadMainResult() {
    log_.Info("## Load Result \"Main\" " + Describe());
    // With no attached payment nothing is read and the result is false.
    return attachedPayment_ != nullptr && LoadResultFile(*attachedPayment_);
}

bool TCVMasterTransaction::LoadResultFile(TBasePayment& payment) {
    // The read is noted before loading, so the result counts as read even when it is refused.
    ongoing_.NoteResultRead();
    const transfiles::LoadedFile file = transfiles::LoadTransactionFile(ResultFileName());
    // Only a result that could be read and answers this very request is reported.
    std::optional<std::string> refusal;
    // A missing file is not a refusal: ReadPaymentResult gets no text and decides the outcome
    // itself.
    if (!file.ok() && !file.missing()) {
        refusal = "*** RESULT FILE UNREADABLE " + file.reason;
    } else if (file.ok()) {
        if (auto mismatch = transfiles::ResultMismatch(file.text, transactionId_, requestAmount_))
            refusal = "*** RESULT NOT OF THIS TRANSACTION " + ResultFileName() + " " + *mismatch +
                      " " + Describe();
    }
    if (refusal) {
        log_.Error(*refusal);
        payment.ResponseIsSuccess = false;
        payment.StoreResultText(ResultText::ResponseMessage, *refusal);
        return false;
    }
    // Order feedback belongs to the order of this receipt only.
    TCVOrder* order =
        attachedOrder_ != nullptr && IsOrderOf(*attachedOrder_, payment) ? attachedOrder_ : nullptr;
    // Whether the object is a multi-payment is the caller's request, which decides the
    // terminal it is collected from; a result file that does not repeat it cannot change it.
    const bool multiPayment = payment.GetIsMultiPayment();
    const bool success = transfiles::ReadPaymentResult(
        file.ok() ? &file.text : nullptr, payment, order,
        [this](const std::string& line) { log_.Info(line); },
        [this](const std::string& line) { log_.Warning(line); });
    // Restores the flag the caller set, whatever ReadPaymentResult put there.
    payment.SetIsMultiPayment(multiPayment);
    return success;
}

std::optional<TMakePayment> TCVMasterTransaction::ResultOnFile() const {
    const transfiles::LoadedFile file = transfiles::LoadTransactionFile(ResultFileName());
    // A result that cannot be read or whose id or amount does not match yields nothing, and the
    // slot's on-going state is not touched.
    if (!file.ok() || transfiles::ResultMismatch(file.text, transactionId_, requestAmount_))
        return std::nullopt;
    TMakePayment result;
    // The result is read into a fresh object without an order, and its log lines are dropped.
    const auto unlogged = [](const std::string&) {};
    transfiles::ReadPaymentResult(&file.text, result, nullptr, unlogged, unlogged);
    return result;
}

bool TCVMasterTransaction::ReadInfoResult(std::string& text) {
    const transfiles::LoadedFile file = transfiles::LoadTransactionFile(ResultFileName());
    // Only an unreadable file fails here; a missing one goes on to ReadInfoResult with no text.
    if (!file.ok() && !file.missing()) {
        log_.Error("*** RESULT FILE UNREADABLE " + file.reason);
        text = log_.LastError();
        return false;
    }
    const auto result = transfiles::ReadInfoResult(file.ok() ? &file.text : nullptr);
    text = result.text;
    return result.success;
}

std::string TCVMasterTransaction::Describe() const {
    // For terminal 2 with status 9 and no id yet this gives " For Terminal 2 (9) Transaction ><",
    // followed by the payment's own status and receipt when one is attached.
    std::string text = " For Terminal " + std::to_string(TerminalIndex) + " (" +
                       std::to_string(ongoing_.Status()) + ") Transaction >" + transactionId_ + "<";
    if (attachedPayment_ != nullptr) {
        text += " (" + std::to_string(attachedPayment_->CurrentProcessStatus) +
                ") REF:" + attachedPayment_->GetReceiptReference();
    }
    return text;
}

} // namespace cv::client
