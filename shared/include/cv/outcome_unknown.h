#pragma once

// The one way every module tells a request whose outcome nobody knows: the record is not
// successful, bit FlagResponseOutcomeUnknown is set, and its message begins with
// OutcomeUnknownText, names the kind of request and says whether repeating the receipt asks for
// the outcome. A till takes neither for a decline or a failure to retry.

#include "cv/platform/export.h"
#include "cv/records.h"

#include <string>
#include <string_view>

namespace cv {

// What the record asks for, as the till's texts name it: "PAYMENT", "REFUND", "REVERSAL",
// "CARD LOAD" or "BALANCE REQUEST".
CV_EXPORT std::string RequestKindName(const TBasePayment& record);

// Whether repeating the record's receipt asks for its outcome: a payment record (a refund paid
// as a negative payment and a card load too) with a receipt reference, whose repeat the payment
// manager answers from its record or asks the cashier about. A reversal, a refund record, a
// balance request and a payment without a reference would only be carried out again. The
// reference counts as the request file carries it (cv/receipt_reference.h): one of blanks alone
// is none.
CV_EXPORT bool RepeatAsksForOutcome(const TBasePayment& record);

// The first line of the message, naming the receipt as the request file carries it, e.g.
// "*** OUTCOME UNKNOWN: PAYMENT OF RECEIPT R1 - REPEAT THE RECEIPT" or "*** OUTCOME UNKNOWN:
// REVERSAL OF RECEIPT R1 - CHECK THE TERMINAL BEFORE TRYING AGAIN".
CV_EXPORT std::string OutcomeUnknownHeadline(const TBasePayment& record);

// The whole message: the headline, the sentence that the terminal's own record must be checked,
// then the detail (why the outcome is unknown) last, so that a message too long for the record
// loses the detail first.
CV_EXPORT std::string OutcomeUnknownMessage(const TBasePayment& record, std::string_view detail);

// Marks the record: not successful, the bit set, OutcomeUnknownMessage as its message (cut to
// the record's limit without raising). Answers the store's report of a cut, empty when it fit.
CV_EXPORT std::string MarkOutcomeUnknown(TBasePayment& record, std::string_view detail);

} // namespace cv
