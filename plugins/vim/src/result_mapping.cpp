#include "result_mapping.h"

#include "cv/amounts.h"
#include "cv/log_file.h"
#include "cv/platform/numbers.h"
#include "cv/records.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <exception>

namespace cv::vim {

namespace {

using platform::formatFloat;

// The fixed-size texts cut silently in the record; a cut reference would no longer match the
// terminal's, so it is told in the log.
void storeFixedText(TRWHandleLogFile& log, std::string_view field, const std::string& text,
                    std::size_t capacity, const std::function<void(std::string_view)>& store) {
    store(text);
    if (text.size() >= capacity)
        log.Warning(std::string(field) + " is cut to " + std::to_string(capacity - 1) +
                    " characters: " + text);
}

// Message, reference, card type, application identifier and both receipts of an approved
// transaction. Texts that do not fit are cut with a warning, never raised.
void storeApprovedTexts(TBasePayment& record, const VimResult& result, TRWHandleLogFile& log) {
    log.StoreResultText(record, ResultText::ResponseMessage, result.MessageText);
    storeFixedText(log, "ResponseReference", result.ReferenceText, sizeof record.ResponseReference,
                   [&](std::string_view text) { record.SetResponseReference(text); });
    storeFixedText(log, "ResponseCardType", result.CardTypeText, sizeof record.ResponseCardType,
                   [&](std::string_view text) { record.SetResponseCardType(text); });
    storeFixedText(log, "ResponseAID", result.AidText, sizeof record.ResponseAID,
                   [&](std::string_view text) { record.SetResponseAID(text); });
    log.StoreResultText(record, ResultText::CustReceipt, result.CustomerReceiptText);
    log.StoreResultText(record, ResultText::StoreReceipt, result.StoreReceiptText);
}

// A payment's confirmed amount and the terminal's total in millionths, each as the result file
// carries it (`CarriedAmount`): what the terminal charged is told to the till to its last carried
// digit, a total that differs from the amount by less than a cent included (1,226 on 1,225),
// while noise beyond the carried digits is no difference. Every amount is carried at least to
// the millionth, and in millionths stays exact in a double and far inside 64 bits.
constexpr double UnitsPerAmount = 1e6;

struct PaymentUnits {
    std::int64_t confirmed;
    std::int64_t total;
};

std::optional<std::int64_t> unitsOf(double amount) {
    const double carried = CarriedAmount(amount);
    if (!IsAmount(carried))
        return std::nullopt;
    return std::llround(carried * UnitsPerAmount);
}

double amountOf(std::int64_t units) {
    return static_cast<double>(units) / UnitsPerAmount;
}

PaymentUnits paymentUnits(double confirmed, double total) {
    const std::optional<std::int64_t> confirmedUnits = unitsOf(confirmed);
    const std::optional<std::int64_t> totalUnits = unitsOf(total);
    if (!totalUnits)
        throw PaidAmountUnknown("TotalAmount " + formatFloat(total) +
                                " is no amount: what the card paid is unknown");
    if (!confirmedUnits)
        throw PaidAmountUnknown("The confirmed amount " + formatFloat(confirmed) +
                                " is no amount: what the card paid is unknown");
    return {*confirmedUnits, *totalUnits};
}

void logPartialApproval(double paid, double confirmed, TRWHandleLogFile& log) {
    log.Warning("Partial approval: " + formatFloat(paid) + " of the confirmed " +
                formatFloat(confirmed) + " paid");
}

// The terminal's total decides what the card paid. A total below the confirmed amount is what
// was paid, so that the rest is collected otherwise and a reversal takes back what was charged.
// Money going back has no sign the terminals agree on: its size below the confirmed one is what
// went back; above it nothing is added, as it is no tip.
void mapPaidTotal(TMakePayment& payment, const PaymentUnits& units, double total,
                  TRWHandleLogFile& log) {
    const double confirmed = payment.ResponsePaidAmount;
    if (units.confirmed == 0)
        return;
    if (payment.GetResponseIsReversal() || units.confirmed < 0) {
        const std::int64_t back = std::llabs(units.total);
        if (back < std::llabs(units.confirmed)) {
            payment.SetResponsePaidAmount(std::copysign(amountOf(back), confirmed));
            logPartialApproval(payment.ResponsePaidAmount, confirmed, log);
        } else if (back > std::llabs(units.confirmed)) {
            log.Warning("TotalAmount " + formatFloat(total) + " is more than the confirmed " +
                        formatFloat(confirmed) + " going back: the confirmed amount is told");
        }
    } else if (units.total > units.confirmed) {
        payment.SetTip(amountOf(units.total - units.confirmed));
        log.Info("## Dricks " + formatFloat(payment.Tip) + " Betalt " + formatFloat(confirmed) +
                 " Totalt " + formatFloat(total));
    } else if (units.total < units.confirmed) {
        payment.SetResponsePaidAmount(amountOf(units.total));
        logPartialApproval(payment.ResponsePaidAmount, confirmed, log);
    }
}

void mapApprovedPayment(TMakePayment& payment, const VimResult& result, TRWHandleLogFile& log) {
    // What the card paid is known before anything of the approval is written.
    std::optional<PaymentUnits> units;
    if (!payment.GetRequestSaldo())
        units = paymentUnits(payment.ResponsePaidAmount, result.TotalAmount);
    payment.SetResponseIsSuccess(true);
    storeApprovedTexts(payment, result, log);
    payment.SetResponseVerifySignature(result.VerifySignature == 1);
    if (units)
        mapPaidTotal(payment, *units, result.TotalAmount, log);
    if (payment.GetResponseIsReversal())
        payment.SetResponsePaidAmount(-payment.ResponsePaidAmount);
    if (payment.GetRequestSaldo()) {
        // Nothing of a balance request may reach the receipt: the texts go to the log only.
        payment.SetResponseIsSuccess(true);
        payment.SetResponseMessage("");
        log.Status("SALDO REQUEST DO NOT ADD TEXT TO RECIEPT - " + result.StoreReceiptText +
                   " \r\n --------- Customer :  \r\n" + result.CustomerReceiptText);
        payment.SetResponseStoreReceiptTxt("");
        payment.SetResponseCustReceiptTxt("");
    }
}

std::string declineText(const VimResult& result, const ResultContext& context,
                        TRWHandleLogFile& log) {
    std::string componentText;
    try {
        if (context.componentErrorText)
            componentText = context.componentErrorText(1);
    } catch (const std::exception& error) {
        // The transaction is declined all the same; the failure stands in for the text.
        log.Warning(std::string("VimGetErrorText ") + error.what());
        componentText = error.what();
    }
    return result.MessageText + "\n" + componentText;
}

void mapDeclined(TBasePayment& record, const VimResult& result, const std::string& errorText,
                 TRWHandleLogFile& log) {
    record.SetResponseIsSuccess(false);
    log.StoreResultText(record, ResultText::ResponseMessage, errorText);
    record.SetResponseReference("");
    record.SetResponsePaidAmount(0);
    log.StoreResultText(record, ResultText::CustReceipt, result.CustomerReceiptText);
}

std::string failureText(const VimResult& result, const char* what) {
    if (!result.MessageText.empty())
        return result.MessageText;
    // Never an empty error text: an empty one would read as success.
    return std::string(what) + " failed, result code " + std::to_string(result.ResultCode);
}

} // namespace

ResultEffects MapTransactionResult(const VimResult& result, const ResultContext& context,
                                   TRWHandleLogFile& log) {
    ResultEffects effects;
    effects.clearExtraStatus = true;
    TBasePayment* record = context.record;
    if (result.ResultCode == 1) {
        effects.statusText = "PAID";
        if (record && record->IsPayment())
            mapApprovedPayment(static_cast<TMakePayment&>(*record), result, log);
        else if (record) {
            record->SetResponseIsSuccess(true);
            storeApprovedTexts(*record, result, log);
        }
        return effects;
    }
    effects.errorText = declineText(result, context, log);
    if (record)
        mapDeclined(*record, result, *effects.errorText, log);
    return effects;
}

void LogResultWithoutTransaction(const VimResult& result, TRWHandleLogFile& log) {
    log.Error("*** RESULT WITHOUT TRANSACTION - Result " + std::to_string(result.ResultCode) +
              " Reference " + result.ReferenceText + " Total " + formatFloat(result.TotalAmount) +
              " CardType " + result.CardTypeText + " Message : " + result.MessageText);
}

ResultEffects HandleResult(const VimResult& result, const ResultContext& context,
                           TRWHandleLogFile& log) {
    switch (context.processState) {
    case StatePayment: {
        ResultEffects effects = MapTransactionResult(result, context, log);
        effects.closeWithOk = true;
        return effects;
    }
    case StateRegistering: {
        ResultEffects effects;
        effects.terminalRegistered = result.ResultCode == 1;
        if (result.ResultCode == 1) {
            effects.logoHint = "Ver " + result.AidText;
            effects.statusText = "Terminal " + result.ReferenceText;
            log.Info(*effects.logoHint);
        } else {
            effects.errorText = failureText(result, "Registration");
        }
        return effects;
    }
    case StateSettlement: {
        ResultEffects effects;
        if (result.ResultCode != 1) {
            effects.errorText = failureText(result, "Settlement");
            return effects;
        }
        // A text a ResultText report set wins, then the customer receipt, then the message.
        std::string resultText = context.resultText;
        if (resultText.empty())
            resultText = result.CustomerReceiptText;
        if (resultText.empty())
            resultText = result.MessageText + " ";
        effects.statusText = result.MessageText;
        effects.resultText = resultText;
        return effects;
    }
    default: {
        // Nothing is waiting for this result (a cancel or time-out ended the transaction), so
        // it is kept in the log for reconciliation.
        LogResultWithoutTransaction(result, log);
        ResultEffects effects;
        effects.errorText = "*** UNKNOWN MODE (TEST?) " + std::to_string(context.processState) +
                            " Result " + std::to_string(result.ResultCode) +
                            " Message : " + result.MessageText;
        return effects;
    }
    }
}

} // namespace cv::vim
