/*
 * Builds and records the text shown when a terminal request ended with no result. RequestKindName
 * picks a label for the record. OutcomeUnknownHeadline adds the carried receipt reference and
 * advice chosen by RepeatAsksForOutcome. OutcomeUnknownMessage appends a fixed explanation and an
 * optional detail line. MarkOutcomeUnknown marks the record unsuccessful with an unknown outcome
 * and stores that message as its response message.
 */
#include "cv/outcome_unknown.h"

#include "cv/receipt_reference.h"

namespace cv {

std::string RequestKindName(const TBasePayment& record) {
    // The order in which a terminal request takes the kind of a record that asks for several.
    if (record.GetRequestSaldo())
        return "BALANCE REQUEST";
    if (record.GetRequestLoadAmountToCard())
        return "CARD LOAD";
    if (record.GetResponseIsReversal())
        return "REVERSAL";
    // A non-payment record, or a payment with a negative amount such as -50, is labelled a refund.
    if (!record.IsPayment() || record.Amount < 0)
        return "REFUND";
    return "PAYMENT";
}

bool RepeatAsksForOutcome(const TBasePayment& record) {
    // True only for a payment record that is not a reversal or balance request and whose carried
    // reference is non-empty; a card load can still qualify.
    return record.IsPayment() && !record.GetResponseIsReversal() && !record.GetRequestSaldo() &&
           !CarriedReceiptReference(record).empty();
}

std::string OutcomeUnknownHeadline(const TBasePayment& record) {
    std::string headline = std::string(OutcomeUnknownText) + ": " + RequestKindName(record);
    const std::string reference = CarriedReceiptReference(record);
    if (!reference.empty())
        headline += " OF RECEIPT " + reference;
    headline += RepeatAsksForOutcome(record) ? " - REPEAT THE RECEIPT"
                                             : " - CHECK THE TERMINAL BEFORE TRYING AGAIN";
    return headline;
}

std::string OutcomeUnknownMessage(const TBasePayment& record, std::string_view detail) {
    std::string message = OutcomeUnknownHeadline(record) +
                          "\r\nNo result came back. Check the terminal's own record of it.";
    if (!detail.empty())
        message.append("\r\n").append(detail);
    return message;
}

std::string MarkOutcomeUnknown(TBasePayment& record, std::string_view detail) {
    const std::string message = OutcomeUnknownMessage(record, detail);
    record.SetResponseIsSuccess(false);
    record.SetResponseOutcomeUnknown(true);
    // Returns the overflow report of the store, empty when the message fit. Unlike
    // SetResponseMessage, it does not throw.
    return record.StoreResultText(ResultText::ResponseMessage, message);
}

} // namespace cv
