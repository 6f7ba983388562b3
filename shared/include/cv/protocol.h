#pragma once

// The conversation between the client library and a payment server: both sides take every
// number, name and rule of it from here.

#include "cv/platform/ascii.h"

#include <string>
#include <string_view>

namespace cv::protocol {

// The class of the server's window; its title is the server program's base name.
inline constexpr std::string_view WindowClass = "TF_CVServer";

// The title (and program name) of the server of terminal slot 1 to 4: slot 1 runs "CVserver"
// itself, every other slot its own copy "CVS_<n>".
inline std::string ServerTitle(int slot) {
    return slot <= 1 ? std::string("CVserver") : "CVS_" + std::to_string(slot);
}

// Command numbers (the message's dwData).
inline constexpr int CmdRequest = 1;
inline constexpr int CmdSettle = 800;
inline constexpr int CmdStatus = 999;
inline constexpr int CmdHideWindow = 8001;
inline constexpr int CmdShowWindow = 8002;
inline constexpr int CmdToggleWindow = 8005;
inline constexpr int CmdCloseDown = 9999;

// The requests of command 1 and of the information commands: a key and the transaction id
// ("pay=" + id). The client sends the keys as the system always has, a settlement's in capitals;
// the server takes the key before the first '=' and compares it ignoring case.
inline constexpr std::string_view AliveKey = "alive=";
inline constexpr std::string_view PayKey = "pay=";
inline constexpr std::string_view ReversalKey = "reversal=";
inline constexpr std::string_view RefundKey = "refund=";
inline constexpr std::string_view ReceiptKey = "reciept=";
inline constexpr std::string_view CommandKey = "cmd=";
inline constexpr std::string_view SettleKey = "CMD=";

// Whether `word`, the part of a request before its '=', names the request of `key`.
constexpr bool IsRequest(std::string_view word, std::string_view key) {
    return platform::asciiEqualNoCase(word, key.substr(0, key.size() - 1));
}

// Gives a reservation back: "release=" + id, sent by the client that reserved the server when
// it cannot go on (its request file could not be written). The server answers CmdRelease when
// it no longer holds the id, ReleaseRefused while the id's step is scheduled or running or when
// the sender is not the process that reserved it.
inline constexpr int CmdRelease = 9998;
inline constexpr std::string_view ReleaseKey = "release=";
inline constexpr int ReleaseRefused = 1;

// The information commands a server carries out through its manager ("cmd=" + id).
constexpr bool IsInformationCommand(int command) {
    return command == 100 || (command >= 200 && command <= 799);
}

// The id a server is reserved for while it starts; its status number is 999.
inline constexpr std::string_view StartUpId = "99999";

// The status number of a transaction id: its characters from the third on, at most nine, as
// a decimal number; 99 when they are not all digits. Nine digits always fit 32 bits, and every
// id the client makes (10 or 11 digits) gives the same number on both sides.
inline constexpr int StatusNotANumber = 99;
constexpr int StatusNumberOf(std::string_view id) {
    constexpr std::size_t first = 2;
    constexpr std::size_t maxDigits = 9;
    if (id.size() <= first)
        return StatusNotANumber;
    const std::string_view digits = id.substr(first, maxDigits);
    int value = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9')
            return StatusNotANumber;
        value = value * 10 + (c - '0');
    }
    return value;
}

// The status answer of a server that could not write the answer or result file of its last
// transaction (a full or failing disk) and has therefore ended it: this base plus the status
// number of that id. Status numbers have at most nine digits, so the sum stays below 2^31 and
// never meets a status number; a waiting client that finds its own number here stops at once.
inline constexpr int StatusFilesNotWritten = 1'000'000'000;
constexpr int FilesNotWrittenStatus(std::string_view id) {
    return StatusFilesNotWritten + StatusNumberOf(id);
}
// The status number whose files were not written, when `answer` says so.
constexpr int StatusNumberWithoutFiles(long long answer) {
    return answer >= StatusFilesNotWritten ? static_cast<int>(answer - StatusFilesNotWritten) : -1;
}

// Process status of a terminal slot and of its payment ([MP_n] CurrentProcessStatus).
inline constexpr int StatusNone = 0;
inline constexpr int StatusResultWaiting = 9;
inline constexpr int StatusResultLoaded = 10;
inline constexpr int StatusHandedOver = 20;

// Keys of a slot's section [MP_n] that the client and the server share (the slot's solution
// Index is the configuration file's PaymentSolutionIndex).
namespace slot_keys {
inline constexpr std::string_view PaymentTerminalIndex = "PaymentTerminalIndex";
inline constexpr std::string_view CurrentProcessStatus = "CurrentProcessStatus";
inline constexpr std::string_view TransactionProcessID = "TransactionProcessID";
} // namespace slot_keys

} // namespace cv::protocol
