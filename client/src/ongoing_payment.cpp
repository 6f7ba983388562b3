// The on-going multi-payment steps of a terminal slot: its published status, the poll that
// reads the answer when it arrives, the hand-over to the point-of-sale program and the ends.
#include "master_transaction.h"

#include "cv/platform/numbers.h"

#include <QCoreApplication>

namespace cv::client {

void TCVMasterTransaction::RefreshProcessStatus() {
    status_ = config::MasterConfig::inFolder(HomeDir).slotProcessStatus(TerminalIndex, status_);
    if (status_ < StatusResultLoaded || attachedPayment_ == nullptr ||
        attachedPayment_->CurrentProcessStatus >= StatusResultLoaded)
        return;
    log_.Info("## Adjust to TransactionToBeLoaded " + Describe() + " => 9");
    if (!resultLoaded_) {
        status_ = StatusResultWaiting;
        return;
    }
    log_.Info("## ALREADY LOADED  <=> " + std::to_string(status_) + "\n" + ResponseSummary());
    if (attachedPayment_->GetResponseReference().empty()) {
        LoadResult();
        log_.Info("## RELOAD RESPONSE \n" + ResponseSummary());
    }
    attachedPayment_->CurrentProcessStatus = status_;
}

int TCVMasterTransaction::ProcessStatus() {
    if (IsInProcess())
        RefreshProcessStatus();
    return status_;
}

int TCVMasterTransaction::SendWindowCommand(int command) {
    std::int64_t answer = command;
    if (IsInProcess()) {
        RefreshProcessStatus();
        answer = conversation_.SendCommand(command, "SEND WINDOW COMMAND ONGOING PROCESS");
    } else if (IsServerRunning()) {
        RefreshProcessStatus();
        answer = conversation_.SendCommand(command, "SEND WINDOW COMMAND TO SERVER");
    }
    if (answer != command) {
        log_.Info("SendWindowCommand  NO PROCESS RESPONSE -- (" + std::to_string(answer) + ") " +
                  Describe());
    }
    return status_;
}

bool TCVMasterTransaction::CheckIfPaymentRecivied() {
    if (!IsConfigured() || !IsInProcess() || attachedPayment_ == nullptr || answerTaken_ ||
        IsForeground())
        return false;
    if (!conversation_.IsAnswerReady(transactionId_)) {
        QCoreApplication::processEvents();
        // The host may have collected or ended the payment meanwhile.
        if (!IsInProcess() || attachedPayment_ == nullptr || answerTaken_)
            return false;
        if (!conversation_.IsAnswerReady(transactionId_)) {
            if (!IsServerRunning())
                return takeResultOfEndedServer();
            if (pollServerStatus())
                RefreshProcessStatus();
            else
                log_.Warning("1 NO RESPONSE CheckIfPaymentRecivied -- PROCESS TERMINATED? ( " +
                             std::to_string(lastServerStatus_) + " )");
            return false;
        }
    }
    RefreshProcessStatus();
    std::string refusal;
    const bool ok = conversation_.TakeAnswer(transactionId_, &refusal);
    answerTaken_ = true;
    if (ok) {
        LoadResult();
    } else {
        status_ = StatusResultLoaded;
        attachedPayment_->CurrentProcessStatus = StatusResultLoaded;
        attachedPayment_->ResponseIsSuccess = false;
        attachedPayment_->StoreResultText(ResultText::ResponseMessage, refusal);
    }
    SaveProcessStatus(false);
    return ok;
}

bool TCVMasterTransaction::takeResultOfEndedServer() {
    switch (resultOfEndedServer()) {
    case EndedServerResult::None:
        log_.Warning("PROCESS TERMINATED");
        return false;
    case EndedServerResult::Complete:
        answerTaken_ = true;
        LoadResult();
        SaveProcessStatus(false);
        return attachedPayment_->ResponseIsSuccess;
    case EndedServerResult::Unreadable:
        break;
    }
    // Reported once: the payment fails with the reason, and the poll leaves the slot alone.
    answerTaken_ = true;
    status_ = StatusResultLoaded;
    attachedPayment_->CurrentProcessStatus = StatusResultLoaded;
    attachedPayment_->ResponseIsSuccess = false;
    attachedPayment_->StoreResultText(ResultText::ResponseMessage, log_.LastError());
    SaveProcessStatus(false);
    return false;
}

void TCVMasterTransaction::LoadResult() {
    log_.Info("## Load Result " + Describe());
    const bool success = LoadResultFile(*attachedPayment_);
    status_ = StatusResultLoaded;
    attachedPayment_->CurrentProcessStatus = StatusResultLoaded;
    attachedPayment_->ResponseIsSuccess = success;
}

bool TCVMasterTransaction::TakeOnGoingResult() {
    if (attachedPayment_ == nullptr)
        return false;
    const bool success = attachedPayment_->ResponseIsSuccess;
    if (attachedPayment_->CurrentProcessStatus != status_)
        attachedPayment_->CurrentProcessStatus = status_;
    status_ = StatusHandedOver;
    SetInProcess(false);
    AttachPayment(nullptr);
    log_.Info("** REMOVED - Transaction **");
    // The section no longer names the payment, so a restart does not take it up again.
    SaveProcessStatus(true);
    return success;
}

bool TCVMasterTransaction::HandOverAgain(TBasePayment& payment) {
    const bool success = payment.ResponseIsSuccess;
    AttachPayment(&payment);
    status_ = StatusHandedOver;
    TakeOnGoingResult();
    payment.ResponseIsSuccess = success;
    return success;
}

int TCVMasterTransaction::EndOnGoingPayment() {
    log_.Info("## End On Going Payment " + Describe());
    SetInProcess(false);
    AttachPayment(nullptr);
    status_ = StatusNone;
    SaveProcessStatus(true);
    return 0;
}

int TCVMasterTransaction::EndReceipt(const std::string& reference) {
    if (IsInProcess() || IsForeground()) {
        log_.Warning("## ERROR END Reciept Transaction Is In Process >" + reference + "< " +
                     Describe());
        // A running request keeps its payment; the receipt's end cannot take it away.
        if (IsForeground())
            return 0;
        if (attachedPayment_ != nullptr && attachedPayment_->GetIsMultiPayment()) {
            log_.Info("## WAIT FOR End On Going Payment  " + Describe());
            return 0;
        }
    }
    status_ = StatusNone;
    log_.Info("## END Reciept >" + reference + "< " + Describe());
    AttachPayment(nullptr);
    SaveProcessStatus(false);
    return 0;
}

std::string TCVMasterTransaction::ResponseSummary() const {
    std::string text(15, '-');
    if (attachedPayment_ == nullptr)
        return text;
    const TBasePayment& p = *attachedPayment_;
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
