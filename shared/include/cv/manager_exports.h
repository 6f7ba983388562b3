#pragma once

// The exports of the payment-solution manager CV_Server.so, as the server binds them by name.
// Objects are the caller's and are filled in place; a returned text belongs to the manager and
// stays valid until its next call; a null text is an empty one.

#include "cv/records.h"

#include <cstdint>

namespace cv::manager_exports {

inline constexpr int ExpectedVersion = 5;

using CheckVersion = std::int32_t();
using MakePayment = bool(TMakePayment* payment);
using MakeReversal = bool(TMakePayment* payment);
using MakeRefund = bool(TMakeRefund* refund);
using MakeSettle = const char*(std::int32_t solutionIndex, const char* account, bool* success);
using RequestInfo = const char*(std::int32_t command, bool* success);
using SendOrderInfo = bool(TCVOrder* order);

} // namespace cv::manager_exports
