#pragma once

// What a Result report's block does: by the dialog's process state it registers the terminal,
// ends a settlement, or writes a transaction's outcome into the till's record. The dialog
// applies the returned effects; the record is written here.

#include "cv/vim/vim_result_block.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

namespace cv {
class TBasePayment;
class TRWHandleLogFile;
} // namespace cv

namespace cv::vim {

// The dialog's process states a block is read by.
inline constexpr int StateIdle = 0;
inline constexpr int StateRegistering = 1;
inline constexpr int StatePayment = 2;
inline constexpr int StateSettlement = 3;

// What the dialog changes after a block. Whatever the state, it is idle (state 0) afterwards.
struct ResultEffects {
    bool clearExtraStatus = false;
    bool closeWithOk = false; // the payment dialog's modal run ends with OK
    std::optional<bool> terminalRegistered;
    std::optional<std::string> logoHint;
    std::optional<std::string> statusText;
    std::optional<std::string> errorText;
    std::optional<std::string> resultText;
};

struct ResultContext {
    int processState = StateIdle;
    // The record attached to the dialog (a TMakePayment or a TMakeRefund); may be absent.
    TBasePayment* record = nullptr;
    // The result text a ResultText report set before the block.
    std::string resultText;
    // The component's text for a code (VimGetErrorText); may raise.
    std::function<std::string(std::int32_t code)> componentErrorText;
};

// In state 2 it raises PaidAmountUnknown (MapTransactionResult): the dialog ends that payment as
// one of unknown outcome.
ResultEffects HandleResult(const VimResult& result, const ResultContext& context,
                           TRWHandleLogFile& log);

// Logs a block that no running request takes, with what reconciliation needs.
void LogResultWithoutTransaction(const VimResult& result, TRWHandleLogFile& log);

// Raised for an approved payment whose TotalAmount, or whose confirmed amount, is no amount:
// what the card paid cannot be told, so the payment's outcome is unknown. Nothing of the result
// is written into the record before.
class PaidAmountUnknown : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// State 2: the outcome of a payment, refund, reversal, balance request or card load. An approved
// payment's TotalAmount decides what the card paid: one above the confirmed amount is paid with
// a tip; one below it (a partial approval, 0 and negative totals too) is what was paid. Money
// going back (a reversal, or a payment of a negative amount) compares sizes and has no tip. A
// balance's total is the card's balance, never money paid. May raise PaidAmountUnknown.
ResultEffects MapTransactionResult(const VimResult& result, const ResultContext& context,
                                   TRWHandleLogFile& log);

} // namespace cv::vim
