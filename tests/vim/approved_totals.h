#pragma once

// Totals the terminal's approval of the running payment may carry, and what the till's record
// must hold after it: one table for the VIM dialog's test and for the road through the whole
// chain with the simulated terminal.

#include <limits>
#include <ostream>

namespace cv::test {

struct ApprovedTotal {
    const char* name;
    double amount;   // confirmed and sent to the terminal
    double cashback; // sent with it
    double total;    // the approval's TotalAmount
    double paid;     // ResponsePaidAmount afterwards
    double tip;      // Tip afterwards
    // The total is no amount: nobody knows what the card paid, so the payment ends as one of
    // unknown outcome, never as approved.
    bool outcomeUnknown;
    // The simulated terminal can give it (a total of its own amount and tip), so the chain
    // pays it too.
    bool throughTheChain;
};

inline constexpr ApprovedTotal kApprovedTotals[] = {
    {"TipWithinTheAmount", 100, 0, 120, 100, 20, false, false},
    {"TipAboveTheAmount", 100, 0, 210, 100, 110, false, true},
    {"TipOfMoreThanTheAmount", 30, 0, 75, 30, 45, false, true},
    {"TipInCents", 125.5, 0, 130.25, 125.5, 4.75, false, false},
    {"TheAmountItself", 100, 0, 100, 100, 0, false, false},
    // The terminal charges what it was sent, also below a cent, and its total to the last digit.
    {"TipBelowACent", 1.225, 0, 1.226, 1.225, 0.001, false, true},
    {"PartialApprovalBelowACent", 0.2, 0, 0.195, 0.195, 0, false, true},
    {"PartialApproval", 100, 0, 90, 90, 0, false, true},
    {"TotalOfNothingPaysNothing", 100, 0, 0, 0, 0, false, true},
    {"TotalBelowNothingIsWhatWasPaid", 100, 0, -50, -50, 0, false, true},
    {"CashBackInTheTotal", 10, 50, 60, 10, 50, false, false},
    {"TotalJustBelowABillion", 100, 0, 999999999.99, 100, 999999899.99, false, false},
    {"TotalOfABillionIsNoAmount", 100, 0, 1e9, 0, 0, true, true},
    {"TotalFarAboveAnyAmount", 1, 0, 2000000001, 0, 0, true, true},
    {"TotalThatIsNotFinite", 100, 0, std::numeric_limits<double>::infinity(), 0, 0, true, false},
    {"TotalThatIsNoNumber", 100, 0, std::numeric_limits<double>::quiet_NaN(), 0, 0, true, false},
};

// Test names say what a row is.
inline void PrintTo(const ApprovedTotal& total, std::ostream* out) {
    *out << total.name;
}

} // namespace cv::test
