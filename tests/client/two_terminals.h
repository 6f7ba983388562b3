#pragma once

// A multi-payment on two terminals at once through the client library in this process, each
// terminal its own server with the real manager.

#include "client_home.h"
#include "master_process.h"

#include "cv/records.h"

#include <gtest/gtest.h>

#include <chrono>

namespace cv::test {

// A multi-payment request for `terminal`, approved automatically.
inline TMakePayment autoApprovedMultiPayment(int terminal, double amount, const char* receipt) {
    TMakePayment payment;
    payment.SetAmount(amount);
    payment.SetReceiptReference(receipt);
    payment.SetAutoApprove(true);
    payment.SetIsMultiPayment(true);
    payment.PaymentTerminalIndex = terminal;
    return payment;
}

// Hands both payments to their terminals, waits until both results are there and loads them
// into the payments.
inline ::testing::AssertionResult payOnTwoTerminals(client::TFormMasterProcess& master,
                                                    const ClientHome& home, TMakePayment& first,
                                                    TMakePayment& second) {
    for (TMakePayment* payment : {&first, &second})
        if (!master.MakePayment(*payment))
            return ::testing::AssertionFailure() << payment->GetResponseMessage();
    const auto loaded = [&](const TMakePayment& payment) {
        return master.OnGoingReceipt(payment.PaymentTerminalIndex, 0) == client::StatusResultLoaded;
    };
    if (!pumpUntil([&] { return loaded(first) && loaded(second); }, std::chrono::seconds(90)))
        return ::testing::AssertionFailure() << home.clientLog();
    for (TMakePayment* payment : {&second, &first})
        if (!master.LoadOnGoingReceipt(*payment))
            return ::testing::AssertionFailure() << payment->GetResponseMessage();
    return ::testing::AssertionSuccess();
}

} // namespace cv::test
