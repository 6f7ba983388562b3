#pragma once

// The transaction files that carry a request from the client library to the payment server
// and its result back, in the folder TRANSDATA of the home folder:
//   <id>_In.dat      request (INI), written by the client, read by the server
//   <id>_Result.dat  result (INI), written by the server, read by the client
//   <id>_Out.dat     answer lines ("OK" or "CANCEL", then the message), written by the server
// Both sides use these functions, so writer and reader of each file follow the same rules.
// Files are written in one piece (a temporary file renamed into place), readable by the owner
// only; a file that exists is therefore complete.

#include "cv/platform/export.h"
#include "cv/platform/file_bytes.h"
#include "cv/platform/profile_file.h"
#include "cv/records.h"

#include <QDateTime>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace cv::transfiles {

using platform::ProfileText;

// Receives the INFO lines that reading and writing produce (the caller logs them).
using LogLine = std::function<void(const std::string&)>;

inline constexpr std::string_view DataSection = "DATA";
inline constexpr std::string_view ReceiptItemsSection = "ReceiptItems";
inline constexpr std::string_view CustReceiptSection = "ResponseCustReceiptTxt";
inline constexpr std::string_view StoreReceiptSection = "ResponseStoreReceiptTxt";
inline constexpr std::string_view ResponseInfoSection = "ResponseInfo";
inline constexpr std::string_view NoResultText = "CV server No Result";
inline constexpr int MaxOrderLines = 10000;

// --- Names ---------------------------------------------------------------------------------

// home + "TRANSDATA/" (home ends with '/').
CV_EXPORT std::string TransactionFolder(const std::string& home);
// An id becomes part of a file name only when it is 1 to MaxTransactionIdLength ASCII letters
// and digits: with "_Result.dat" behind it, the name stays within the 255 bytes of a file name.
inline constexpr std::size_t MaxTransactionIdLength = 244;
CV_EXPORT bool IsSafeTransactionId(std::string_view id);
CV_EXPORT std::string RequestFileName(const std::string& folder, std::string_view id);
CV_EXPORT std::string ResultFileName(const std::string& folder, std::string_view id);
CV_EXPORT std::string AnswerFileName(const std::string& folder, std::string_view id);

// The id of a transaction that starts at `time`: day, hour, minute, second and milliseconds,
// "ddhhnnssszz" (10 or 11 digits).
CV_EXPORT std::string TransactionIdAt(const QDateTime& time);

// A reserved transaction id and the empty request file that holds it, known by its place on the
// disk and the moment it was made (a file made later at the name may get the same place).
struct ReservedTransactionId {
    std::string id;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t madeNs = 0;
};

// Reserves the id of a new transaction in `folder`, unique among every till and terminal that
// shares the folder: the id of `time`, else of the first later millisecond that no transaction
// has used. The request file, created empty and exclusively, is the reservation; an id with
// any of its files present is never taken. Nothing when the folder cannot be written (`error`
// then says why).
CV_EXPORT std::optional<ReservedTransactionId> ReserveTransactionId(const std::string& folder,
                                                                    const QDateTime& time,
                                                                    std::string* error = nullptr);

// Gives up a reserved id whose request was never written: its empty file goes with it. Only the
// very file the reservation made, still empty, is removed; a request written since (in one
// piece, so a file of its own) or any other file at that name stays. True when the file went.
CV_EXPORT bool GiveUpTransactionId(const std::string& folder,
                                   const ReservedTransactionId& reservation);

// --- Building blocks -----------------------------------------------------------------------

// Every line of the text as one key "0", "1", ... of the section; nothing for an empty text.
// The text is split at CR LF, CR or LF.
CV_EXPORT void WriteSectionLines(ProfileText& file, std::string_view section,
                                 std::string_view text);
// The values of all keys of the section in file order, joined with CR LF.
CV_EXPORT std::string ReadSectionLines(const ProfileText& file, std::string_view section);

// The response message in its single-line form: line breaks (CR LF, LF, a lone CR) as BEL; a
// text of 255 or more characters loses them (blanks) and is cut to 255, which `onTooLong` is
// told with the length.
CV_EXPORT void WriteResponseMessage(ProfileText& file, std::string_view message,
                                    const LogLine& onTooLong);
// BEL back to CR LF; a text of 255 or more characters loses its line breaks and is cut to 255.
CV_EXPORT std::string ReadResponseMessage(const ProfileText& file, const LogLine& info);

// The order part: [DATA] identifiers and [ReceiptItems] lines. The client and the server write
// the [DATA] keys in different orders; readers do not care.
enum class OrderWriter { Client, Server };
CV_EXPORT void WriteOrderPart(ProfileText& file, const TCVOrder& order, OrderWriter writer);

// The server's reading of the order part into its own order, created on demand. Returns false
// only when the order could not be created. At most MaxOrderLines lines are read.
CV_EXPORT bool ReadOrderPart(const ProfileText& file, const std::string& receiptReference,
                             std::unique_ptr<TCVOrder>& order, const LogLine& info);

// --- Requests (client writes, server reads) ------------------------------------------------

struct RequestTerminal {
    bool multiPayment = false;
    int terminalSlot = 0; // 1 to 4 for a multi-payment
};

// [DATA] of a payment, reversal or refund request; the caller adds the order part.
CV_EXPORT void WritePaymentRequest(ProfileText& file, const TBasePayment& payment,
                                   std::string_view transactionId, RequestTerminal terminal);

// Resets the response fields of `payment` and reads the request into it. Returns the terminal
// slot of the request (default 1) and whether its flags say multi-payment.
CV_EXPORT RequestTerminal ReadPaymentRequest(const ProfileText& file, TBasePayment& payment);

struct SettleRequest {
    int solutionIndex = 0;
    std::string account;
};
CV_EXPORT void WriteSettleRequest(ProfileText& file, const SettleRequest& request);
CV_EXPORT SettleRequest ReadSettleRequest(const ProfileText& file);

// --- Results (server writes, client reads) -------------------------------------------------

// [DATA] result of a payment, reversal or refund, the two receipt sections and, when `order`
// is given, the order part as the server holds it. Besides the transaction id it names the
// amount of the request (key Amount), so the client can tell the result of its own request.
CV_EXPORT void WritePaymentResult(ProfileText& file, const TBasePayment& payment,
                                  std::string_view transactionId, double requestAmount,
                                  RequestTerminal terminal, const TCVOrder* order,
                                  const LogLine& onTooLong);

// Whether a payment result answers the request of `transactionId` for `requestAmount` (compared
// in whole cents); nothing when it does, else the reason.
CV_EXPORT std::optional<std::string>
ResultMismatch(const ProfileText& file, std::string_view transactionId, double requestAmount);
// Whether a result names `requestAmount` as the amount of its request (in whole cents); nothing
// when it does, else the reason.
CV_EXPORT std::optional<std::string> AmountMismatch(const ProfileText& file, double requestAmount);

// The payment manager's Last_Result.dat: the [DATA] keys and receipt sections of a result, without
// transaction id or order part, with the amount of the request (key Amount); the multi-payment
// keys follow the record's own flag and terminal.
// ReadPaymentResult reads it back.
CV_EXPORT void WriteLastResult(ProfileText& file, const TBasePayment& payment,
                               const LogLine& onTooLong);

// Reads a result into the caller's object without raising; a missing file (nullptr) gives
// failure and NoResultText. Texts that do not fit are cut and told to `warn`. When the
// result is coupon information, the order feedback goes into `slotOrder` (may be null).
// Returns ResponseIsSuccess.
CV_EXPORT bool ReadPaymentResult(const ProfileText* file, TBasePayment& payment,
                                 TCVOrder* slotOrder, const LogLine& info, const LogLine& warn);

struct InfoResult {
    bool success = false;
    std::string text;
};
// Result of a settlement or an information command: [DATA] success and [ResponseInfo] lines.
CV_EXPORT void WriteInfoResult(ProfileText& file, const InfoResult& result);
CV_EXPORT InfoResult ReadInfoResult(const ProfileText* file);

// Result of a receipt-information request: the order's success and message and its order part.
CV_EXPORT void WriteReceiptResult(ProfileText& file, const TCVOrder& order,
                                  const LogLine& onTooLong);

// --- Answer file ---------------------------------------------------------------------------

// "OK" or "CANCEL", then the message lines, each ended by CR LF; written under a temporary
// name and renamed, so the answer never appears before it is complete.
CV_EXPORT std::string AnswerContent(bool ok, std::string_view message);
CV_EXPORT bool WriteAnswerFile(const std::string& path, bool ok, std::string_view message);
// The message of the refusal that a server reserved for another id answers with.
CV_EXPORT std::string RefusalMessage(std::string_view requestedId, std::string_view reservedId);
// The message of a server that ran a request but could not write its result file `resultFile`:
// the request's outcome is in no file the client reads.
CV_EXPORT std::string ResultNotWrittenMessage(std::string_view resultFile);

struct AnswerFile {
    std::string firstLine; // "***** CANCEL BY EMPTY FILE *****" for an empty file
    std::string content;
    bool ok() const { return firstLine == "OK"; }
    // The reserved id a refusal names; nothing for any other answer.
    CV_EXPORT std::optional<std::string> RefusingReservation() const;
    // The server ran the request and could not write its result (ResultNotWrittenMessage): the
    // answer does not tell the outcome.
    CV_EXPORT bool SaysResultNotWritten() const;
};
// Nothing while the file does not exist. A file that may not be read (see LoadTransactionFile)
// is an answer that is not OK, its first line naming the reason.
CV_EXPORT std::optional<AnswerFile> ReadAnswerFile(const std::string& path);

// --- Reading any transaction file ----------------------------------------------------------

// No transaction file is larger; a bigger one is refused rather than read.
inline constexpr std::size_t MaxTransactionFileBytes = 1024 * 1024;

// A request or result file as it was read: only a regular file of at most
// MaxTransactionFileBytes, never through a link, never waiting on a FIFO or device.
struct LoadedFile {
    ProfileText text;
    platform::ReadRefusal refusal = platform::ReadRefusal::None;
    bool ok() const { return refusal == platform::ReadRefusal::None; }
    bool missing() const { return refusal == platform::ReadRefusal::Missing; }
    // "<path> is a link" and the like, for log lines and answers.
    std::string reason;
};
CV_EXPORT LoadedFile LoadTransactionFile(const std::string& path);

// Writes a request or result file in one piece (the old one replaced), owner-only.
CV_EXPORT bool SaveTransactionFile(const ProfileText& file, const std::string& path);

} // namespace cv::transfiles
