/*
 * Takes payments on a stand-alone terminal without contacting it: starting a payment or refund at
 * once fills the attached record as approved, using two receipt titles read from configuration,
 * and returns the dialog to idle. Settlement is answered only with a status text.
 * LastReceiptStatus tracks each receipt: -1 when started, 1 when filled, 0 after a cancel. The
 * handler builds every terminal with this dialog.
 */
#include "extern_dialog.h"

#include "cv/log_file.h"
#include "cv/platform/numbers.h"
#include "cv/platform/profile_file.h"

namespace cv::plugin::external {

namespace {

constexpr const char* kCardType = "Extern";

} // namespace

TFormExtern::TFormExtern(DialogTimerFactory timers) : TFormDoPay(std::move(timers)) {
    // Each title defaults to its current value, so a section without the key keeps the default
    // from the header.
    SetOnLoadConfiguration(
        [this](const cv::platform::ProfileText& ini, const std::string& section) {
            ReceiptTitle = ini.readString(section, "ReceiptTitle", ReceiptTitle);
            ReceiptAmountTitle = ini.readString(section, "ReceiptAmountTitle", ReceiptAmountTitle);
        });
}

// There is no connection to open or close.
void TFormExtern::SetTerminalActive(bool active) {
    TFormDoPay::SetTerminalActive(active);
}

void TFormExtern::SendCancel() {
    TFormDoPay::SendCancel();
    StoreLastReceiptStatus(0);
}

bool TFormExtern::StartSettle(const std::string& account) {
    // The base step runs first; its status is then overwritten and the state reset to idle, and
    // true is returned although nothing was settled.
    TFormDoPay::StartSettle(account);
    SetStatusText("KORT AVSLUT SUPPORTERAS INTE");
    SetProcessState(ProcessStates::Idle);
    return true;
}

bool TFormExtern::StartPayment() {
    const bool started = TFormDoPay::StartPayment();
    AddDisplayText("DRA ETT KORT");
    SetStatusText("Approve Payment");
    const TBasePayment* record = Payment ? Payment : Refund;
    const std::string reference = record ? record->GetReceiptReference() : std::string();
    // A start whose reference equals the previous one is flagged; a status still below zero means
    // that earlier receipt was started but never filled.
    if (reference == LastReceiptReference) {
        SetStatusText("Same Receipt Reference " + LastReceiptReference);
        if (LastReceiptStatus < 0)
            LogStatus("Sorry not supported to check the terminal for last transaction" +
                      LastReceiptReference);
    }
    LastReceiptReference = reference;
    // Marks this receipt as started; the fill below sets it to 1.
    StoreLastReceiptStatus(-1);
    CompleteExternalTransaction();
    return started;
}

void TFormExtern::CompleteExternalTransaction() {
    SetStatusText("PAID");
    const auto fill = [this](TBasePayment& record, const char* message, const std::string& aid,
                             const std::string& customerReceipt) {
        record.ResponseIsSuccess = true;
        // With a log attached, texts are stored through it; otherwise straight on the record.
        if (Log) {
            Log->StoreResultText(record, ResultText::ResponseMessage, message);
        } else {
            record.StoreResultText(ResultText::ResponseMessage, message);
        }
        record.SetResponseReference(kCardType);
        record.SetResponseCardType(kCardType);
        record.SetResponseAID(aid);
        if (Log) {
            Log->StoreResultText(record, ResultText::CustReceipt, customerReceipt);
            Log->StoreResultText(record, ResultText::StoreReceipt, "");
        } else {
            record.StoreResultText(ResultText::CustReceipt, customerReceipt);
            record.StoreResultText(ResultText::StoreReceipt, "");
        }
        StoreLastReceiptStatus(1);
    };
    if (Payment) {
        // For reference "K-1001" the AID is "Extern-K-1001" and the customer receipt is the title,
        // a line break, then "Amount: " with the formatted paid amount.
        fill(*Payment, "PAID", std::string(kCardType) + "-" + Payment->GetReceiptReference(),
             ReceiptTitle + " \r\n " + ReceiptAmountTitle + " " +
                 cv::platform::formatFloat(Payment->ResponsePaidAmount));
    } else if (Refund) {
        fill(*Refund, "REFUND", kCardType, "External payment ");
    }
    SetProcessState(ProcessStates::Idle);
}

TCV_ExternPortalHandler::TCV_ExternPortalHandler() : TTollgateHandler("EXTERN") {
    SettleNotSupported = true; // the stand-alone terminal has nothing to settle
}

std::unique_ptr<TPayTerminal> TCV_ExternPortalHandler::CreateTerminal(std::int32_t index) {
    return std::make_unique<TPayTerminal>(index, std::make_unique<TFormExtern>());
}

} // namespace cv::plugin::external
