#pragma once

#include "cv/platform/export.h"
#include "cv/records.h"

#include <array>
#include <string>

namespace cv {

// The home directory of the installation, always with a trailing '/': the folder of the
// loaded CV_Server.so, else of the loaded CV_Master.so, else HomeOfCorvaneSetting(), else the
// folder of the running program. Nothing is loaded to find out.
CV_EXPORT std::string GetCorvaneHome();

// Where Set Home publishes the home folder, where Windows keeps the values its environment
// is built from: the user's key, then the machine's (registry store).
inline constexpr const char* HomeOfCorvaneName = "HomeOfCorvane";
inline constexpr const char* UserEnvironmentKey = "Environment";
inline constexpr const char* MachineEnvironmentKey =
    "System\\CurrentControlSet\\Control\\Session Manager\\Environment";

// HomeOfCorvane as a program started now sees it: the environment variable when it is set and
// not empty, else the value Set Home wrote for the user, else the one for the machine; empty
// when there is none.
CV_EXPORT std::string HomeOfCorvaneSetting();

// Display and type names of the payment-solution kinds 0 to 20; kind 0 has none.
inline constexpr std::array<const char*, 21> SolutionTypeNames = {
    "",           "Babs Paylink", "Point API",    "PayZone",    "Nets",    "Bambora",  "WestInt",
    "Point BPTI", "SEQR",         "Samport v1.x", "Room Debit", "ClearOn", "Retain24", "Swish",
    "Qliro",      "Extern",       "Coupons",      "Resurs",     "Norvale", "VIM",      "Westpay"};

// "REVERSAL", "PAYMENT" or "REFUND", asked through the object's own IsPayment.
CV_EXPORT std::string TransactionTypeText(const TBasePayment& payment);

} // namespace cv
