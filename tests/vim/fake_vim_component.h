/*
 * Implements IVimComponent in memory. Each method appends its name, with the argument where there
 * is one, to calls, stores what it was passed, runs an optional hook and returns an answer field
 * that the test set. Reports reach the plug-in through the reportFunction and reportContext
 * captured by VimRegisterTerminal: report() sends free-form ones, and result() sends Result
 * reports built by registered(), approved() or declined(). The hooks let a test send reports while
 * the plug-in is still inside its own call.
 */
#pragma once

// A terminal component inside the test: it records what the plug-in calls, answers as the
// test says and sends reports through the report function it was given, also from inside a
// call.

#include "cv/vim/vim_component.h"
#include "cv/vim/vim_report_sender.h"
#include "cv/vim/vim_result_block.h"
#include "vim_text.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace cv::test {

// Records one VimPaymentRequest call's arguments, with its strings converted to ANSI so that tests
// compare them as std::string.
struct PaymentRequest {
    double amount = 0;
    double vat = 0;
    double cashback = 0;
    std::int32_t reserved = -1;
    std::int32_t currency = 0;
    std::string reference;
    std::string cashier;
    cv::vim::VimTransactionKind kind = cv::vim::VimTransactionKind::KindPayment;
    std::string account;
};

class FakeVimComponent final : public cv::vim::IVimComponent {
public:
    // Clearing inFlight means a later deliverInFlight sends nothing, and clearing reportFunction
    // cuts the plug-in's report channel.
    std::int32_t VimCloseTerminal() override {
        calls.push_back("VimCloseTerminal");
        reportFunction = nullptr;
        inFlight.reset();
        return 1;
    }
    std::int32_t VimGetInterfaceVersion() override {
        calls.push_back("VimGetInterfaceVersion");
        // Only this method checks connectionLost, and the call is recorded in calls before the
        // throw.
        if (connectionLost)
            throw cv::vim::VimComponentError("Connection to the card terminal lost");
        return version;
    }
    std::int32_t VimSettle(const std::u16string& account) override {
        calls.push_back("VimSettle " + cv::vim::ansiFromUtf16(account));
        // onSettle runs before the answer returns, so whatever it reports arrives while the
        // plug-in is still inside VimSettle.
        if (onSettle)
            onSettle();
        return settleAnswer;
    }
    std::int32_t VimRegisterTerminal(const std::u16string& text, std::int32_t value,
                                     cv::vim::VimReportFunction function, void* context,
                                     const std::u16string& registration) override {
        calls.push_back("VimRegisterTerminal");
        registerText = cv::vim::ansiFromUtf16(text);
        registerValue = value;
        reportFunction = function;
        reportContext = context;
        registrationText = cv::vim::ansiFromUtf16(registration);
        // The fields are stored first so that the Result sent here already reaches the new
        // function inside the registration call; when registerAnswer is not 1, neither the Result
        // nor the hook happens.
        if (registerAnswer == 1 && registersAtOnce)
            result(registered());
        if (registerAnswer == 1 && onRegistered)
            onRegistered();
        return registerAnswer;
    }
    std::int32_t VimPaymentRequest(double amount, double vat, double cashback,
                                   std::int32_t reserved, std::int32_t currencyCode,
                                   const std::u16string& receiptReference,
                                   const std::u16string& cashier, cv::vim::VimTransactionKind kind,
                                   const std::u16string& account) override {
        calls.push_back("VimPaymentRequest");
        // A failing payment appears in calls but never in payments, because the throw comes before
        // the push_back.
        if (paymentFails)
            throw cv::vim::VimComponentError("terminal gone");
        payments.push_back({amount, vat, cashback, reserved, currencyCode,
                            cv::vim::ansiFromUtf16(receiptReference),
                            cv::vim::ansiFromUtf16(cashier), kind,
                            cv::vim::ansiFromUtf16(account)});
        if (onPayment)
            onPayment();
        return paymentAnswer;
    }
    std::int32_t VimSendCancelRequest() override {
        calls.push_back("VimSendCancelRequest");
        if (onCancel)
            onCancel();
        return cancelAnswer;
    }
    std::int32_t VimAbort() override {
        calls.push_back("VimAbort");
        return 1;
    }
    // Answers go to responses and not to calls, so calls lists only operations and queries.
    std::int32_t VimSendResponse(const std::u16string& answer) override {
        responses.push_back(cv::vim::ansiFromUtf16(answer));
        if (onResponse)
            onResponse();
        return 1;
    }
    std::int32_t VimQueryState(std::int32_t code) override {
        calls.push_back("VimQueryState " + std::to_string(code));
        // Only code 888 answers 1, and only while testMode is set; every other code answers 0.
        return code == 888 && testMode ? 1 : 0;
    }
    std::u16string VimGetErrorText(std::int32_t code) override {
        return cv::vim::utf16FromAnsi("component text " + std::to_string(code));
    }

    // Reports, as the component sends them; the answer of the report function.
    std::int32_t report(cv::vim::VimReportKind kind, const std::string& text,
                        std::int32_t optionKind = 0, const std::string& options = {}) {
        const std::u16string said = cv::vim::utf16FromAnsi(text);
        const std::u16string offered = cv::vim::utf16FromAnsi(options);
        return cv::vim::SendVimReport(reportFunction, reportContext,
                                      {kind, said, optionKind, offered, nullptr});
    }
    // The Result of an operation the terminal still plays, told now: it was not dropped by
    // closing the terminal.
    void deliverInFlight() {
        // std::exchange empties inFlight before the Result is sent, so it is delivered once even
        // if a handler calls deliverInFlight again.
        if (inFlight)
            result(*std::exchange(inFlight, std::nullopt));
    }
    // Sends the fields as the report's result block; the answer is whatever the report function
    // returns.
    std::int32_t result(const cv::vim::VimResult& fields) {
        return cv::vim::SendVimReport(
            reportFunction, reportContext,
            {cv::vim::VimReportKind::ReportResult, u"RESULT", 0, {}, &fields});
    }

    // A successful registration's Result has code 1 along with a reference and an AID text.
    static cv::vim::VimResult registered() {
        cv::vim::VimResult fields;
        fields.ResultCode = 1;
        fields.ReferenceText = "VX 820";
        fields.AidText = "2.1";
        return fields;
    }
    // TotalAmount is the given total. For example, approved(120) after a payment of 100 carries 20
    // beyond the amount, as in the TipWithinTheAmount row of the approved totals.
    static cv::vim::VimResult approved(double total) {
        cv::vim::VimResult fields;
        fields.ResultCode = 1;
        fields.MessageText = "Godk\xe4nt";
        fields.TotalAmount = total;
        fields.ReferenceText = "REF-1";
        fields.CustomerReceiptText = "KUND";
        fields.StoreReceiptText = "BUTIK";
        fields.CardTypeText = "VISA";
        fields.AidText = "A0000000031010";
        return fields;
    }
    // Has code 2 and leaves TotalAmount at its default.
    static cv::vim::VimResult declined() {
        cv::vim::VimResult fields;
        fields.ResultCode = 2;
        fields.MessageText = "Nekad";
        fields.CustomerReceiptText = "KUND NEKAD";
        return fields;
    }

    // Each method returns its matching answer field; all of them default to 1, which the fake also
    // treats as success for registration.
    std::int32_t version = 1;
    std::int32_t registerAnswer = 1;
    bool registersAtOnce = true;
    bool testMode = false;
    bool connectionLost = false; // VimGetInterfaceVersion raises
    std::int32_t paymentAnswer = 1;
    bool paymentFails = false;
    std::int32_t settleAnswer = 1;
    std::int32_t cancelAnswer = 1;
    // The Result of an operation the terminal still plays; closing the terminal drops it, as
    // the terminal maker's component does with whatever it has in flight.
    std::optional<cv::vim::VimResult> inFlight;
    // Each hook runs inside its call after the call is recorded, and an unset hook is skipped.
    std::function<void()> onRegistered;
    std::function<void()> onPayment;
    std::function<void()> onSettle;
    std::function<void()> onCancel;
    std::function<void()> onResponse;

    // What the test inspects afterwards; registerText starts as "unset" and registerValue as -1 so
    // that a missing registration shows.
    std::vector<std::string> calls;
    std::vector<PaymentRequest> payments;
    std::vector<std::string> responses;
    std::string registerText = "unset";
    std::int32_t registerValue = -1;
    std::string registrationText;
    cv::vim::VimReportFunction reportFunction = nullptr;
    void* reportContext = nullptr;
};

} // namespace cv::test
