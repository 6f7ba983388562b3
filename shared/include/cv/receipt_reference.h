#pragma once

// The receipt reference is the one name of a receipt that every process shares: the client
// writes it into the request file, the payment server reads it from there and the manager
// decides by what it read. So a receipt is named by the reference as that file carries it, and
// every decision about a receipt (is it one, is it the same as another) takes that form.

#include "cv/platform/export.h"
#include "cv/records.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace cv {

// The most a record holds, and so the server's record of the request.
inline constexpr std::size_t MaxReceiptReferenceLength = sizeof(TBasePayment::ReceiptReference) - 1;

// The reference as the request file carries it: what the file's reader gives back for the text
// the client writes. Blanks and tabs at either end are not carried (" C3 " is receipt C3, and a
// reference of blanks alone is none), unless what is left begins and ends with the same quote
// character: then the whole reference is carried. Line breaks are carried as blanks. Two
// references are one receipt when their carried forms are equal; an empty form is no receipt
// reference. A carried form is carried as it stands, so taking the form of a reference that
// came through the file changes nothing.
CV_EXPORT std::string CarriedReceiptReference(std::string_view reference);
CV_EXPORT std::string CarriedReceiptReference(const TBasePayment& record);

// Whether two references name one receipt: their carried forms are equal.
CV_EXPORT bool IsSameReceipt(std::string_view reference, std::string_view other);

// Why the reference cannot go into a request as it stands, nothing when it can: longer than a
// record holds, which would keep only its first characters, or a line break, tab or other
// control character, which the file turns into a blank, drops or cannot hold on one line
// (either way two receipts could become one). Begins with the reference as it can be shown,
// control characters named.
CV_EXPORT std::optional<std::string> ReceiptReferenceRefusal(std::string_view reference);
// The same for the reference a record holds. A field filled to its last byte without an end mark
// holds the first characters of a longer text (the record's setter leaves a text it cannot hold
// so), however long the till's text was: it is refused.
CV_EXPORT std::optional<std::string> ReceiptReferenceRefusal(const TBasePayment& record);

} // namespace cv
