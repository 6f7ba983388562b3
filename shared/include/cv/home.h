#pragma once

#include "cv/platform/export.h"
#include "cv/records.h"

#include <array>
#include <string>

namespace cv {

// The home directory of the installation, always with a trailing '/': the folder of the
// loaded CV_Server.so, else of the loaded CV_Master.so, else $HomeOfCorvane, else the folder
// of the running program. Nothing is loaded to find out.
CV_EXPORT std::string GetCorvaneHome();

// Display and type names of the payment-solution kinds 0 to 20; kind 0 has none.
inline constexpr std::array<const char*, 21> SolutionTypeNames = {
    "",           "Babs Paylink", "Point API",    "PayZone",    "Nets",    "Bambora",  "WestInt",
    "Point BPTI", "SEQR",         "Samport v1.x", "Room Debit", "ClearOn", "Retain24", "Swish",
    "Qliro",      "Extern",       "Coupons",      "Resurs",     "Norvale", "VIM",      "Westpay"};

// "REVERSAL", "PAYMENT" or "REFUND", asked through the object's own IsPayment.
CV_EXPORT std::string TransactionTypeText(const TBasePayment& payment);

} // namespace cv
