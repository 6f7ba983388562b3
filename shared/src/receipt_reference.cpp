/*
 * Normalises and checks receipt references. CarriedReceiptReference gives a reference as a
 * profile-file read would return it, so IsSameReceipt compares two references in that read-back
 * form. ReceiptReferenceRefusal returns a readable reason when a reference is too long or holds
 * control characters, and nothing when it passes.
 */
#include "cv/receipt_reference.h"

#include "cv/platform/profile_file.h"

#include <algorithm>

namespace cv {

namespace {

bool isControlCharacter(char c) {
    const auto code = static_cast<unsigned char>(c);
    // ASCII controls 0 to 31 and DEL count; bytes 128 and up do not, so non-ASCII text passes.
    return code < 0x20 || code == 0x7F;
}

// The reference on one line of a log or a message, its control characters named.
std::string shown(std::string_view reference) {
    std::string text;
    for (const char c : reference) {
        if (!isControlCharacter(c))
            text += c;
        else if (c == '\r')
            text += "<CR>";
        else if (c == '\n')
            text += "<LF>";
        else if (c == '\t')
            text += "<TAB>";
        else
            text.append("<").append(std::to_string(static_cast<unsigned char>(c))).append(">");
    }
    return text;
}

std::string tooLong(std::string_view reference, const std::string& length) {
    // Only the first 20 characters are shown, followed by the length, so a reference of 300
    // characters gives its start, "... of 300 characters" and the limit.
    return shown(reference.substr(0, 20)) + "... of " + length +
           " characters - a receipt reference has at most " +
           std::to_string(MaxReceiptReferenceLength);
}

} // namespace

std::string CarriedReceiptReference(std::string_view reference) {
    // The request file is a profile file: its writer and reader decide the form.
    return platform::ProfileText::valueAsRead(reference);
}

std::string CarriedReceiptReference(const TBasePayment& record) {
    return CarriedReceiptReference(record.GetReceiptReference());
}

bool IsSameReceipt(std::string_view reference, std::string_view other) {
    return CarriedReceiptReference(reference) == CarriedReceiptReference(other);
}

std::optional<std::string> ReceiptReferenceRefusal(std::string_view reference) {
    // Length is checked first, so an overlong reference is reported as too long even if it also
    // holds control characters.
    if (reference.size() > MaxReceiptReferenceLength)
        return tooLong(reference, std::to_string(reference.size()));
    if (std::none_of(reference.begin(), reference.end(), isControlCharacter))
        return std::nullopt;
    return shown(reference) +
           " - a receipt reference can hold no line break, tab or other control character";
}

std::optional<std::string> ReceiptReferenceRefusal(const TBasePayment& record) {
    // The field reads back at most its own size when it has no end mark, so the true length is
    // unknown and the message says "more than" the limit instead of a count.
    const std::string reference = record.GetReceiptReference();
    if (reference.size() > MaxReceiptReferenceLength)
        return tooLong(reference, "more than " + std::to_string(MaxReceiptReferenceLength));
    return ReceiptReferenceRefusal(reference);
}

} // namespace cv
