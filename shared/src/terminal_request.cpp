#include "cv/terminal_request.h"

namespace cv {

TerminalRequest PaymentCallRequest(const TBasePayment& record) {
    if (record.GetRequestSaldo())
        return TerminalRequest::Balance;
    if (record.GetRequestLoadAmountToCard())
        return TerminalRequest::CardLoad;
    return TerminalRequest::Payment;
}

void StartTerminalRequest(TBasePayment& record, TerminalRequest request) {
    // Every other bit of the byte is an answer: what an earlier call was told.
    switch (request) {
    case TerminalRequest::CardLoad:
        record.SetResponseFlags(FlagRequestLoadAmountToCard);
        return;
    case TerminalRequest::Balance:
        record.SetResponseFlags(FlagRequestSaldo);
        return;
    case TerminalRequest::Reversal:
        record.SetResponseFlags(FlagResponseIsReversal);
        return;
    case TerminalRequest::Payment:
    case TerminalRequest::Refund:
        break;
    }
    record.SetResponseFlags(0);
}

} // namespace cv
