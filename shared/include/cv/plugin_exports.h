#pragma once

// The exports of a terminal plug-in (CV_Extern.so, CV_VIM.so, outside plug-ins), as the
// payment-solution manager binds them by name. Both sides use these types: the manager to call,
// the plug-in framework to declare its exports.
//
// Objects are the caller's and are filled in place, never freed by the plug-in. A text passed in
// is zero-terminated (null means empty). A returned text belongs to the plug-in and stays valid
// until its next MakeSettle or RequestInfo call. The registration calls report their error into
// a buffer of RegistrationErrorSize bytes that the caller provides: zero-terminated, at most
// RegistrationErrorSize - 1 characters. No exception may leave an export.

#include "cv/records.h"

#include <cstddef>
#include <cstdint>

namespace cv::plugin_exports {

inline constexpr int ExpectedVersion = 5;
inline constexpr std::size_t RegistrationErrorSize = 256;

// "CheckVersion"; the manager also looks for the name "1000" when that one is missing.
using CheckVersion = std::int32_t();
// "MakePayment": a payment, also a reversal (the record's reversal flag is set).
using MakePayment = bool(TBasePayment* payment);
// "MakeRefund".
using MakeRefund = bool(TBasePayment* refund);
// "MakeReversal": optional, bound but not called by the manager.
using MakeReversal = bool(TBasePayment* payment);
// "MakeSettle".
using MakeSettle = const char*(std::int32_t solutionIndex, const char* account, bool* success);
// "RequestInfo".
using RequestInfo = const char*(std::int32_t command, bool* success);
// "RegisterTerminal": error points to RegistrationErrorSize bytes.
using RegisterTerminal = bool(std::int32_t solutionIndex, const char* configFile,
                              const char* section, char* error);
// "UNRegisterTerminal": optional, bound but not called by the manager.
using UnregisterTerminal = bool(std::int32_t solutionIndex, const char* configFile,
                                const char* section, char* error);
// "SendOrderInfo": optional.
using SendOrderInfo = bool(TCVOrder* order);

} // namespace cv::plugin_exports
