#pragma once

// What a terminal is asked to do follows from the call that asks it, never from flag bits a
// record carries from an earlier call: a till keeps one record for many calls, and the library's
// own reversal leaves its bit set in it. The call sets the bits that choose it (ResponseIsReversal,
// RequestSaldo, RequestLoadAmountToCard), and every later step (the request file, the server,
// the manager's guard and records, the plug-in) reads that one choice from them.

#include "cv/platform/export.h"
#include "cv/records.h"

namespace cv {

enum class TerminalRequest {
    Payment,  // charge the amount; a negative amount pays it back to the card
    CardLoad, // load the amount onto a card
    Balance,  // ask for a card's balance; nothing is charged
    Reversal, // pay back the payment the record names
    Refund,   // a refund record's request
};

// The request a payment call carries: the balance request or card load its bits ask for (a
// balance first, as a terminal takes it), else a payment; never a reversal.
CV_EXPORT TerminalRequest PaymentCallRequest(const TBasePayment& record);

// Starts `request` on the record: of ResponseFlags only the bit that asks for it stays set.
// The others are answers an earlier call was told (ResponseVerifySignature,
// ResponseDoNotAddAsCardPayment, ResponseOutcomeUnknown, InfoIsCoupon, InfoIsDiscountCoupon),
// and this call has none yet. ResponseFlagsII (IsMultiPayment) is the till's and stays.
CV_EXPORT void StartTerminalRequest(TBasePayment& record, TerminalRequest request);

} // namespace cv
