#include "ongoing_payment.h"

#include "master_transaction.h"

#include "cv/outcome_unknown.h"
#include "cv/platform/numbers.h"
#include "cv/receipt_reference.h"
#include "cv/transaction_files.h"

#include <QCoreApplication>

namespace cv::client {

OnGoingPayment::OnGoingPayment(TCVMasterTransaction& slot, ServerConversation& conversation,
                               SlotLog& log)
    : slot_(slot), conversation_(conversation), log_(log) {}

void OnGoingPayment::LoadStatus(const config::MasterConfig& config) {
    status_ = config.slotProcessStatus(slot_.TerminalIndex, status_);
}

void OnGoingPayment::Publish(bool withId) {
    // Only a terminal set up for multi-payment has a status that anybody reads: a home without
    // multi-payment gets no slot sections of the client's making.
    if (!slot_.IsConfigured())
        return;
    config::MasterConfig config = config::MasterConfig::inFolder(slot_.HomeDir);
    config.setSlotProcessStatus(slot_.TerminalIndex, status_);
    if (withId)
        config.setSlotTransactionId(slot_.TerminalIndex, slot_.TransactionProcessID());
}

void OnGoingPayment::Restart() {
    resultLoaded_ = false;
    answerTaken_ = false;
    serverGoneReported_ = false;
}

void OnGoingPayment::RequestSent() {
    status_ = StatusNone;
    if (TBasePayment* payment = slot_.Payment())
        payment->CurrentProcessStatus = StatusNone;
    Publish(true);
}

bool OnGoingPayment::ResultWaitsForTill() const {
    const TBasePayment* payment = slot_.Payment();
    return slot_.IsInProcess() && payment != nullptr && payment->GetIsMultiPayment() &&
           (resultLoaded_ || payment->CurrentProcessStatus >= StatusResultLoaded);
}

void OnGoingPayment::refresh() {
    LoadStatus(config::MasterConfig::inFolder(slot_.HomeDir));
    TBasePayment* payment = slot_.Payment();
    if (status_ < StatusResultLoaded || payment == nullptr ||
        payment->CurrentProcessStatus >= StatusResultLoaded)
        return;
    log_.Info("## Adjust to TransactionToBeLoaded " + slot_.Describe() + " => 9");
    if (!resultLoaded_) {
        status_ = StatusResultWaiting;
        return;
    }
    log_.Info("## ALREADY LOADED  <=> " + std::to_string(status_) + "\n" + responseSummary());
    if (payment->GetResponseReference().empty()) {
        loadResult();
        log_.Info("## RELOAD RESPONSE \n" + responseSummary());
    }
    payment->CurrentProcessStatus = status_;
}

int OnGoingPayment::CurrentStatus() {
    if (slot_.IsInProcess()) {
        refresh();
        if (slot_.Payment() == nullptr)
            publishEndBeforeCollection();
    }
    return status_;
}

int OnGoingPayment::SendWindowCommand(int command) {
    std::int64_t answer = command;
    if (slot_.IsInProcess()) {
        refresh();
        answer = conversation_.SendCommand(command, "SEND WINDOW COMMAND ONGOING PROCESS");
    } else if (slot_.IsServerRunning()) {
        refresh();
        answer = conversation_.SendCommand(command, "SEND WINDOW COMMAND TO SERVER");
    }
    if (answer != command) {
        log_.Info("SendWindowCommand  NO PROCESS RESPONSE -- (" + std::to_string(answer) + ") " +
                  slot_.Describe());
    }
    return status_;
}

bool OnGoingPayment::CheckIfPaymentRecivied() {
    const std::string& id = slot_.TransactionProcessID();
    if (!slot_.IsConfigured() || !slot_.IsInProcess() || slot_.Payment() == nullptr ||
        answerTaken_ || slot_.IsForeground())
        return false;
    if (!conversation_.IsAnswerReady(id)) {
        QCoreApplication::processEvents();
        // The host may have collected or ended the payment meanwhile.
        if (!slot_.IsInProcess() || slot_.Payment() == nullptr || answerTaken_)
            return false;
        if (!conversation_.IsAnswerReady(id)) {
            const auto ended = slot_.ResultOfEndedServer();
            if (ended == EndedServerResult::Running) {
                if (conversation_.PollStatusDue())
                    pollRunningServer(id);
                return false;
            }
            // An answer written just before the end is taken below, as any answer.
            if (ended != EndedServerResult::Answered)
                return takeResultOfEndedServer(ended);
        }
    }
    refresh();
    std::string refusal;
    const bool ok = conversation_.TakeAnswer(id, &refusal);
    if (ok) {
        answerTaken_ = true;
        loadResult();
        Publish(false);
    } else if (conversation_.LastAnswerLeftOutcomeOpen()) {
        takeAnswerOfUnknownOutcome(refusal);
    } else {
        takeFailedAnswer(refusal);
    }
    return ok;
}

void OnGoingPayment::pollRunningServer(const std::string& id) {
    if (!slot_.PollServerStatus()) {
        log_.Warning("1 NO RESPONSE CheckIfPaymentRecivied -- PROCESS TERMINATED? ( " +
                     std::to_string(slot_.LastServerStatus()) + " )");
    } else if (protocol::StatusNumberWithoutFiles(slot_.LastServerStatus()) ==
               protocol::StatusNumberOf(id)) {
        // No answer will come: the till learns why instead of waiting for ever.
        const std::string cause = conversation_.FilesNotWrittenText(id);
        log_.Error(cause);
        takeAnswerOfUnknownOutcome(cause);
    } else {
        refresh();
    }
}

bool OnGoingPayment::takeResultOfEndedServer(EndedServerResult ended) {
    if (ended == EndedServerResult::Complete) {
        answerTaken_ = true;
        loadResult();
        Publish(false);
        return slot_.Payment()->ResponseIsSuccess;
    }
    // Reported once: the payment ends with the reason, and the poll leaves the slot alone.
    if (ended == EndedServerResult::NothingLeft) {
        // No answer will ever come, and the terminal may have charged the payment.
        reportServerGone();
        takeAnswerOfUnknownOutcome(serverGoneText());
    } else {
        takeAnswerOfUnknownOutcome(log_.LastError());
    }
    return false;
}

// A payment taken up after a restart has no object until the till collects it. Once its server
// has ended, what it left is all there will be: the till learns from the status that the payment
// has ended, and the collection takes it (one without an answer or a result as an outcome nobody
// knows).
void OnGoingPayment::publishEndBeforeCollection() {
    if (status_ >= StatusResultLoaded)
        return;
    const EndedServerResult ended = slot_.ResultOfEndedServer();
    if (ended == EndedServerResult::Running)
        return;
    if (ended == EndedServerResult::NothingLeft)
        reportServerGone();
    status_ = StatusResultLoaded;
    Publish(false);
}

std::string OnGoingPayment::serverGoneText() const {
    return "PROCESS TERMINATED - NO ANSWER AND NO RESULT OF TRANSACTION " +
           slot_.TransactionProcessID();
}

void OnGoingPayment::reportServerGone() {
    if (!serverGoneReported_)
        log_.Error(serverGoneText());
    serverGoneReported_ = true;
}

void OnGoingPayment::takeFailedAnswer(const std::string& message) {
    TBasePayment& payment = *slot_.Payment();
    payment.ResponseIsSuccess = false;
    payment.StoreResultText(ResultText::ResponseMessage, message);
    takeEndedAnswer();
}

void OnGoingPayment::takeAnswerOfUnknownOutcome(const std::string& why) {
    TBasePayment& payment = *slot_.Payment();
    if (const std::string report = MarkOutcomeUnknown(payment, why); !report.empty())
        log_.Warning(report);
    log_.Warning(OutcomeUnknownHeadline(payment) + " (" + slot_.TransactionProcessID() + ")");
    takeEndedAnswer();
}

void OnGoingPayment::takeEndedAnswer() {
    answerTaken_ = true;
    status_ = StatusResultLoaded;
    slot_.Payment()->CurrentProcessStatus = StatusResultLoaded;
    Publish(false);
}

void OnGoingPayment::loadResult() {
    log_.Info("## Load Result " + slot_.Describe());
    TBasePayment& payment = *slot_.Payment();
    const bool success = slot_.LoadResultFile(payment);
    status_ = StatusResultLoaded;
    payment.CurrentProcessStatus = StatusResultLoaded;
    payment.ResponseIsSuccess = success;
}

bool OnGoingPayment::TakeResult() {
    TBasePayment* payment = slot_.Payment();
    if (payment == nullptr)
        return false;
    const bool success = payment->ResponseIsSuccess;
    if (payment->CurrentProcessStatus != status_)
        payment->CurrentProcessStatus = status_;
    status_ = StatusHandedOver;
    slot_.SetInProcess(false);
    slot_.AttachPayment(nullptr);
    log_.Info("** REMOVED - Transaction **");
    // The section no longer names the payment, so a restart does not take it up again.
    Publish(true);
    return success;
}

bool OnGoingPayment::HandOverAgain(TBasePayment& payment) {
    const bool success = payment.ResponseIsSuccess;
    slot_.AttachPayment(&payment);
    status_ = StatusHandedOver;
    TakeResult();
    payment.ResponseIsSuccess = success;
    return success;
}

int OnGoingPayment::End() {
    log_.Info("## End On Going Payment " + slot_.Describe());
    slot_.SetInProcess(false);
    slot_.AttachPayment(nullptr);
    status_ = StatusNone;
    Publish(true);
    return 0;
}

int OnGoingPayment::EndReceipt(const std::string& reference) {
    if (slot_.IsInProcess() || slot_.IsForeground()) {
        log_.Warning("## ERROR END Reciept Transaction Is In Process >" + reference + "< " +
                     slot_.Describe());
        // A running request keeps its payment; the receipt's end cannot take it away.
        if (slot_.IsForeground())
            return 0;
        if (slot_.Payment() != nullptr && slot_.Payment()->GetIsMultiPayment()) {
            log_.Info("## WAIT FOR End On Going Payment  " + slot_.Describe());
            return 0;
        }
    }
    status_ = StatusNone;
    log_.Info("## END Reciept >" + reference + "< " + slot_.Describe());
    slot_.AttachPayment(nullptr);
    Publish(false);
    return 0;
}

namespace {

std::string receiptName(const std::string& carried) {
    return carried.empty() ? "WITHOUT A RECEIPT REFERENCE" : "OF RECEIPT " + carried;
}

constexpr const char* EndedOutcomeUnknown = "HAS ENDED, ITS OUTCOME UNKNOWN";

std::string endText(const TBasePayment& result) {
    if (result.ResponseIsSuccess)
        return "HAS ENDED APPROVED";
    return result.GetResponseOutcomeUnknown() ? EndedOutcomeUnknown : "HAS ENDED NOT APPROVED";
}

} // namespace

std::optional<std::string> OnGoingPayment::OtherReceiptRefusal(const TBasePayment& request) {
    const std::optional<std::string>& receipt = slot_.RequestReceipt();
    // Only an on-going multi-payment is in process without a foreground operation; the object
    // of the running request itself keeps what that request gave it.
    if (!slot_.IsInProcess() || slot_.IsForeground() || !receipt || &request == slot_.Payment() ||
        IsSameReceipt(*receipt, request.GetReceiptReference()))
        return std::nullopt;
    return "*** PAYMENT " + receiptName(*receipt) + " ON TERMINAL " +
           std::to_string(slot_.TerminalIndex) + " " + progressText() +
           " - COLLECT IT WITH ITS OWN RECEIPT FIRST; NOTHING WAS SENT FOR THE PAYMENT " +
           receiptName(CarriedReceiptReference(request));
}

std::string OnGoingPayment::progressText() {
    if (answerTaken_ && slot_.Payment() != nullptr)
        return endText(*slot_.Payment());
    // Looked at without taking anything: the answer and the result stay for the payment's own
    // receipt.
    const int published = config::MasterConfig::inFolder(slot_.HomeDir)
                              .slotProcessStatus(slot_.TerminalIndex, status_);
    const auto answer = transfiles::ReadAnswerFile(slot_.OutFileName());
    if (!answer && published < StatusResultLoaded && slot_.IsServerRunning())
        return "IS STILL IN PROCESS";
    if (answer && !answer->ok() && !answer->SaysResultNotWritten())
        return "HAS ENDED NOT APPROVED";
    if (const auto result = slot_.ResultOnFile())
        return endText(*result);
    return EndedOutcomeUnknown;
}

std::string OnGoingPayment::responseSummary() const {
    std::string text(15, '-');
    const TBasePayment* payment = slot_.Payment();
    if (payment == nullptr)
        return text;
    const TBasePayment& p = *payment;
    // Appended piece by piece: g++ 12 at -O3 warns falsely on a literal in front of a string.
    text.append("\nREF: ").append(p.GetReceiptReference());
    text.append(" (").append(std::to_string(p.CurrentProcessStatus)).append(")");
    text.append(p.ResponseIsSuccess ? "\nResponse Is Success" : "\nResponse FAILED");
    text.append("\n").append(p.GetResponseMessage());
    text.append("\nAmount    ").append(platform::formatFloat(p.Amount));
    text.append("\nReference ").append(p.GetResponseReference());
    text.append("\nPaid      ").append(platform::formatFloat(p.ResponsePaidAmount));
    return text;
}

} // namespace cv::client
