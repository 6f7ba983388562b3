#pragma once

// The functions of CV_Master.so, the library a point-of-sale program loads to take payments.
// Every function runs on the caller's user-interface thread and returns when its answer is
// there; meanwhile the caller's event loop keeps running. None of them lets an exception out:
// a fault shows an error box and gives false, -1 or an empty text.
//
// Payment and order objects belong to the caller; the library fills their fields in place.
// A returned text belongs to the library and stays valid until its next call.

#include "cv/platform/export.h"
#include "cv/records.h" // the records and OutcomeUnknownText

extern "C" {

// Always 5.
CV_EXPORT int CheckVersion();

// A payment; a card top-up or a balance request when the object's request flags say so. For a
// multi-payment, true means that the terminal's server took the request: follow it with
// OnGoingReceipt and collect it with LoadOnGoingReceipt. A request of any kind (a reversal too)
// whose outcome is unknown gives false with bit FlagResponseOutcomeUnknown set and a message that
// begins with OutcomeUnknownText (cv/outcome_unknown.h).
CV_EXPORT bool MakePayment(cv::TBasePayment* payment);
CV_EXPORT bool MakeAddValue(cv::TBasePayment* payment);
CV_EXPORT bool MakeSaldoRequest(cv::TBasePayment* payment);
// Refunds are not offered through this library: always false, with the reason in the object.
CV_EXPORT bool MakeRefund(cv::TBasePayment* payment);
CV_EXPORT bool MakeReversal(cv::TBasePayment* payment);

// Settles a payment solution (0 = the master solution); in multi-payment mode every
// configured terminal. `ok` tells success; the text is the answer or the error.
CV_EXPORT const char* MakeSettle(int solutionIndex, const char* account, bool* ok);
// Information command 100 or 200 to 799 run by the server; 301 answers in `ok` whether
// multi-payment is on.
CV_EXPORT const char* RequestInfo(int command, bool* ok);

// Receipt commands: 7002 a receipt starts, 7000 its lines (they go with the next payment of
// the same receipt reference), 7001 it ends.
CV_EXPORT bool SendOrderInfo(cv::TCVOrder* order);

// Status of terminal 1 to 4's on-going multi-payment: 0, 2 to 7 in progress, 9 result at the
// server, 10 result read, 20 collected; 1 while a payment conversation runs, -1 no such
// terminal, -2 terminal not configured, -10 closing down. Commands: 0 status, 8001 hide,
// 8002 show, 8005 toggle the terminal dialog, 8004 drop the payment.
CV_EXPORT int OnGoingReceipt(int terminal, int command);
// Collects a multi-payment's result into the object and frees its terminal.
CV_EXPORT bool LoadOnGoingReceipt(cv::TBasePayment* payment);

} // extern "C"
