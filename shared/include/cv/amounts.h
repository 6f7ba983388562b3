#pragma once

// What the system takes as an amount of money. One limit for every process: the till's request,
// the amount a cashier types, the terminal's total and the amounts an answer file carries.

#include "cv/platform/export.h"

#include <cmath>
#include <cstdint>
#include <optional>

namespace cv {

// Every amount is below it in size. An answer file carries such an amount to the cent, and the
// cents of two of them, added or subtracted, stay far inside 64 bits.
inline constexpr double AmountLimit = 1e9;

// A finite number below AmountLimit in size.
inline bool IsAmount(double value) {
    return std::isfinite(value) && std::fabs(value) < AmountLimit;
}

// The whole cents of an amount. A number that is no amount has none: it is never rounded.
inline std::optional<std::int64_t> CentsOf(double value) {
    if (!IsAmount(value))
        return std::nullopt;
    return std::llround(value * 100.0);
}

// The amount as the request file carries it: what the payment server reads for the number the
// client writes, at most 15 significant digits (1.2249999999999999 is carried as 1.225). The
// server, the terminal and the result take this amount, so a result is compared with its request,
// and a request with the limit, in this form. A number the file cannot carry as one (not finite)
// is carried as no number (NaN).
CV_EXPORT double CarriedAmount(double amount);

} // namespace cv
