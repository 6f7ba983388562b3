/*
 * Reads and writes the profile files that carry payment, settle, info and receipt requests and
 * their results, one set of files per transaction id in the TRANSDATA folder. An id is reserved by
 * exclusively creating its empty request file; GiveUpTransactionId deletes that file only while it
 * is still the same untouched file. Message and receipt texts become single profile values or
 * numbered lines, and order lines are written under numbered keys in a receipt-items section.
 * Answer files hold OK or CANCEL plus a message, and whole files are saved by atomic replacement
 * with owner-only permissions.
 */
#include "cv/transaction_files.h"

#include "cv/amounts.h"
#include "cv/platform/file_bytes.h"
#include "cv/platform/numbers.h"

#include "cv/platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

namespace cv::transfiles {

namespace {

constexpr char Bell = '\a';
// Message values are held to 255 characters in both directions.
constexpr std::size_t MessageLimit = 255;
// Read and write for the owner only; used for every file created here.
constexpr unsigned OwnerOnly = 0600;
// The article-number separator of the point-of-sale program, in Windows-1252.
constexpr char ArticleNumberMark = '\xA4';
// After the mark, at most 100 characters of the line text are kept as the article text.
constexpr std::size_t ArticleTextAfterMarkLimit = 100;

void log(const LogLine& sink, const std::string& line) {
    // A null sink drops the line, so callers may pass an empty LogLine.
    if (sink)
        sink(line);
}

std::string replaceAll(std::string_view text, std::string_view from, std::string_view to) {
    std::string result;
    result.reserve(text.size());
    std::size_t start = 0;
    // Each search restarts after the replaced part, so replaced text is never rescanned: replacing
    // "aa" in "aaa" gives one replacement and a trailing "a".
    for (auto at = text.find(from); at != std::string_view::npos; at = text.find(from, start)) {
        result.append(text.substr(start, at - start));
        result.append(to);
        start = at + from.size();
    }
    result.append(text.substr(start));
    return result;
}

// Split at CR LF, CR or LF; a final line break ends the last line rather than adding one.
std::vector<std::string_view> splitLines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r' && text[i] != '\n')
            continue;
        lines.push_back(text.substr(start, i - start));
        // CR followed by LF counts as one break: "a\r\nb" gives "a" and "b", while "a\n\nb" gives
        // "a", an empty line and "b".
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            ++i;
        start = i + 1;
    }
    // "a\n" gives only "a", and an empty text gives no lines.
    if (start < text.size())
        lines.push_back(text.substr(start));
    return lines;
}

// Keys are the line number, an underscore and the name, as in 3_Amount.
std::string lineKey(int line, std::string_view name) {
    return std::to_string(line) + "_" + std::string(name);
}

void storeText(TBasePayment& payment, ResultText which, std::string_view text,
               const LogLine& warn) {
    // A cut text is stored and only logged, never thrown, so reading a file goes on past an
    // overlong field.
    const std::string report = payment.StoreResultText(which, text);
    if (!report.empty())
        log(warn, report);
}

// While the first flag byte is 0, its bits 0 to 2 come from their Boolean keys.
void readFlagBitsFromKeys(const ProfileText& file, TBasePayment& payment) {
    // A non-zero byte from the file wins, and the Boolean keys are then ignored even if they
    // disagree with it.
    if (payment.ResponseFlags != 0)
        return;
    payment.SetResponseVerifySignature(
        file.readBool(DataSection, "ResponseVerifySignature", false));
    payment.SetResponseIsReversal(file.readBool(DataSection, "ResponseIsReversal", false));
    payment.SetResponseDoNotAddAsCardPayment(
        file.readBool(DataSection, "ResponseDoNotAddAsCardPayment", false));
}

// An empty file that nobody touched keeps the change time of its making.
std::int64_t changeTimeNs(const struct stat& info) {
    // Seconds and nanoseconds combine into one count: 2 s and 5 ns give 2000000005.
    return static_cast<std::int64_t>(info.st_ctim.tv_sec) * 1'000'000'000 + info.st_ctim.tv_nsec;
}

} // namespace

std::string TransactionFolder(const std::string& home) {
    // The folder name is appended without a separator, so home must already end in one.
    return home + "TRANSDATA/";
}

bool IsSafeTransactionId(std::string_view id) {
    // Non-empty, at most MaxTransactionIdLength, and ASCII letters and digits only, so the id adds
    // no separator or dot to the file names built from it.
    return !id.empty() && id.size() <= MaxTransactionIdLength &&
           std::all_of(id.begin(), id.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
           });
}

std::string RequestFileName(const std::string& folder, std::string_view id) {
    return folder + std::string(id) + "_In.dat";
}
std::string ResultFileName(const std::string& folder, std::string_view id) {
    return folder + std::string(id) + "_Result.dat";
}
std::string AnswerFileName(const std::string& folder, std::string_view id) {
    return folder + std::string(id) + "_Out.dat";
}

std::string TransactionIdAt(const QDateTime& time) {
    const QDate date = time.date();
    const QTime clock = time.time();
    char text[16];
    // Day, hour, minute and second take two digits each, and milliseconds at least two. Day 5 at
    // 14:02:09.123 gives 05140209123, and at .007 gives 0514020907; the longest form has 11
    // characters, which fits the 16-byte buffer.
    std::snprintf(text, sizeof text, "%02d%02d%02d%02d%02d", date.day(), clock.hour(),
                  clock.minute(), clock.second(), clock.msec());
    return text;
}

std::optional<ReservedTransactionId>
ReserveTransactionId(const std::string& folder, const QDateTime& time, std::string* error) {
    // Two tills that start in the same millisecond meet here; every one of them gets its own
    // id. A minute of taken ids means something else is wrong.
    constexpr int MaxLaterMilliseconds = 60'000;
    // Tries each millisecond from the given time up to 60 000 ms later, 60 001 ids in all, and
    // returns the first one that can be reserved.
    for (int later = 0; later <= MaxLaterMilliseconds; ++later) {
        const std::string id = TransactionIdAt(time.addMSecs(later));
        // Files left by an earlier transaction of the same id (a month ago) are not this one's.
        if (platform::fileExists(ResultFileName(folder, id)) ||
            platform::fileExists(AnswerFileName(folder, id)))
            continue;
        // O_EXCL makes creation fail with EEXIST when the request file already exists, so only one
        // caller creates each id. O_NOFOLLOW refuses a symbolic link at that name.
        const int fd = ::open(RequestFileName(folder, id).c_str(),
                              O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, OwnerOnly);
        if (fd >= 0) {
            // Unknown (all zero) only if fstat failed: then no file is ever given up for it.
            struct stat made {};
            ::fstat(fd, &made);
            ::close(fd);
            // Device, inode and change time identify this exact file, for GiveUpTransactionId to
            // check later.
            return ReservedTransactionId{id, static_cast<std::uint64_t>(made.st_dev),
                                         static_cast<std::uint64_t>(made.st_ino),
                                         changeTimeNs(made)};
        }
        // Any error other than an existing file, such as a missing folder, ends the search at once
        // instead of trying later ids.
        if (errno != EEXIST) {
            if (error != nullptr)
                *error = RequestFileName(folder, id) + ": " + std::strerror(errno);
            return std::nullopt;
        }
    }
    if (error != nullptr)
        *error = "every id of a minute from " + TransactionIdAt(time) + " is taken in " + folder;
    return std::nullopt;
}

bool GiveUpTransactionId(const std::string& folder, const ReservedTransactionId& reservation) {
    const std::string path = RequestFileName(folder, reservation.id);
    struct stat found {};
    // The file is deleted only if it is still a regular, empty file with the recorded device,
    // inode and change time. A file that was written to, replaced or made again by another
    // transaction is left in place, and lstat does not follow a link.
    if (::lstat(path.c_str(), &found) != 0 || !S_ISREG(found.st_mode) || found.st_size != 0 ||
        static_cast<std::uint64_t>(found.st_dev) != reservation.device ||
        static_cast<std::uint64_t>(found.st_ino) != reservation.inode ||
        changeTimeNs(found) != reservation.madeNs)
        return false;
    // Returns false also when the unlink itself fails.
    return ::unlink(path.c_str()) == 0;
}

void WriteSectionLines(ProfileText& file, std::string_view section, std::string_view text) {
    // Lines are keyed 0, 1, 2 and so on: "a\r\nb" writes 0=a and 1=b, and an empty text writes
    // nothing.
    int number = 0;
    for (std::string_view line : splitLines(text))
        file.writeString(section, std::to_string(number++), line);
}

std::string ReadSectionLines(const ProfileText& file, std::string_view section) {
    std::string text;
    const std::vector<std::string> lines = file.values(section);
    // Lines are joined with CR LF in the order values returns them; their keys are not checked.
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0)
            text += "\r\n";
        text += lines[i];
    }
    return text;
}

void WriteResponseMessage(ProfileText& file, std::string_view message, const LogLine& onTooLong) {
    // A lone CR is a line break too: left in place it would end the line in the file.
    std::string text =
        replaceAll(replaceAll(replaceAll(message, "\r\n", "\a"), "\n", "\a"), "\r", "\a");
    // A message of 255 characters or more is logged, its breaks turn into spaces, and it is cut to
    // its first 255 characters.
    if (text.size() >= MessageLimit) {
        log(onTooLong, "**** ResponseMessage to LONG " + std::to_string(text.size()));
        std::replace(text.begin(), text.end(), Bell, ' ');
    }
    text.resize(std::min(text.size(), MessageLimit));
    file.writeString(DataSection, "ResponseMessage", text);
}

std::string ReadResponseMessage(const ProfileText& file, const LogLine& info) {
    // BEL marks written by WriteResponseMessage become CR LF again.
    std::string text = replaceAll(file.readString(DataSection, "ResponseMessage"), "\a", "\r\n");
    // Expansion can lengthen the text: 200 characters holding 60 BELs become 260. Then every CR LF
    // is removed, leaving 140, and the cut to 255 applies only if the text is still longer.
    if (text.size() >= MessageLimit) {
        log(info, "**** LENGTH ERROR ON ResponseMessage **** " + std::to_string(text.size()));
        text = replaceAll(text, "\r\n", "");
    }
    text.resize(std::min(text.size(), MessageLimit));
    return text;
}

void WriteOrderPart(ProfileText& file, const TCVOrder& order, OrderWriter writer) {
    // An order with no article list counts as zero lines.
    const int lines = order.ArticleCount();
    file.writeString(DataSection, "InternalReceiptID", order.GetInternalReceiptID());
    file.writeInteger(DataSection, "ReceiptCommand", order.ReceiptCommand);
    // The client and server forms write ReceiptItems and ReceiptReference in opposite order; the
    // values are the same.
    if (writer == OrderWriter::Client) {
        file.writeInteger(DataSection, "ReceiptItems", lines);
        file.writeString(DataSection, "ReceiptReference", order.GetReceiptReference());
    } else {
        file.writeString(DataSection, "ReceiptReference", order.GetReceiptReference());
        file.writeInteger(DataSection, "ReceiptItems", lines);
    }
    // With zero lines, no receipt-items section is written at all.
    if (lines < 1)
        return;
    file.writeString(ReceiptItemsSection, "ReceiptReference", order.GetReceiptReference());
    // Keys start at 1 while list indexes start at 0, and i - 1 stays within ArticleCount.
    for (int i = 1; i <= lines; ++i) {
        const TCVArticle& article = *order.GetArticle(i - 1);
        file.writeFloat(ReceiptItemsSection, lineKey(i, "Amount"), article.Amount);
        file.writeFloat(ReceiptItemsSection, lineKey(i, "Quantity"), article.Quantity);
        file.writeInteger(ReceiptItemsSection, lineKey(i, "VaruGrupp"), article.VaruGrupp);
        file.writeFloat(ReceiptItemsSection, lineKey(i, "Vat"), article.Vat);
        file.writeString(ReceiptItemsSection, lineKey(i, "ArticleGroup"),
                         article.GetArticleGroup());
        file.writeString(ReceiptItemsSection, lineKey(i, "Varukod"), article.GetVarukod());
        file.writeString(ReceiptItemsSection, lineKey(i, "ArticleText"), article.GetArticleText());
        file.writeString(ReceiptItemsSection, lineKey(i, "ArticleNo"), article.GetArticleNo());
        file.writeString(ReceiptItemsSection, lineKey(i, "BarCode"), article.GetBarCode());
        file.writeInteger(ReceiptItemsSection, lineKey(i, "DiscountType"), article.DiscountType);
        file.writeFloat(ReceiptItemsSection, lineKey(i, "Discount"), article.Discount);
        file.writeString(ReceiptItemsSection, lineKey(i, "DiscountResponse"),
                         article.GetDiscountResponse());
        file.writeString(ReceiptItemsSection, lineKey(i, "Key"), article.GetKey());
        file.writeBool(ReceiptItemsSection, lineKey(i, "IsUpdated"), article.IsUpdated);
    }
}

bool ReadOrderPart(const ProfileText& file, const std::string& receiptReference,
                   std::unique_ptr<TCVOrder>& order, const LogLine& info) {
    const std::string internalId = file.readString(DataSection, "InternalReceiptID");
    const int command = file.readInteger(DataSection, "ReceiptCommand", 0);
    int lines = file.readInteger(DataSection, "ReceiptItems", 0);
    // A file with neither items nor a command leaves the order untouched, even when it is null.
    if (lines <= 0 && command <= 0)
        return true;
    if (!order)
        order = std::make_unique<TCVOrder>();
    order->SetInternalReceiptID(internalId);
    order->ReceiptCommand = command;
    // The internal id is set before the reference, so SetReceiptReference starts a new order only
    // when the file named no id. In that case, the order gets a time-based id and the command just
    // read is replaced by ReceiptStart.
    order->SetReceiptReference(receiptReference);
    // Existing articles are removed, so the file's lines replace them instead of being added to
    // them.
    order->ClearArticles();
    if (lines <= 0)
        return true;
    // A count above MaxOrderLines is logged, and only the first MaxOrderLines lines are read.
    if (lines > MaxOrderLines) {
        log(info, "ReadOrderInfo *** " + std::to_string(lines) + " Items asked, reading " +
                      std::to_string(MaxOrderLines));
        lines = MaxOrderLines;
    }
    log(info, "ReadOrderInfo >" + receiptReference + "< " + std::to_string(lines) + " Items ");
    log(info, "Check " + std::to_string(order->ArticleCount()) + " Items ");
    for (int i = 1; i <= lines; ++i) {
        // Each line is added with its 1-based number as ArticleLineNo.
        TCVArticle& article = *order->AddArticle(i);
        const auto text = [&](std::string_view name) {
            return file.readString(ReceiptItemsSection, lineKey(i, name));
        };
        const auto number = [&](std::string_view name, double fallback) {
            return file.readFloat(ReceiptItemsSection, lineKey(i, name), fallback);
        };
        article.Amount = number("Amount", 0);
        // A missing quantity reads as 1; every other missing number reads as 0.
        article.Quantity = number("Quantity", 1);
        article.VaruGrupp = file.readInteger(ReceiptItemsSection, lineKey(i, "VaruGrupp"), 0);
        article.Vat = number("Vat", 0);
        article.SetArticleGroup(text("ArticleGroup"));
        article.SetVarukod(text("Varukod"));
        article.SetArticleText(text("ArticleText"));
        article.SetArticleNo(text("ArticleNo"));
        article.SetBarCode(text("BarCode"));
        // Only the low eight bits of the integer are kept.
        article.DiscountType = static_cast<std::uint8_t>(
            file.readInteger(ReceiptItemsSection, lineKey(i, "DiscountType"), 0));
        article.Discount = number("Discount", 0);
        article.SetDiscountResponse(text("DiscountResponse"));
        article.SetKey(text("Key"));
        article.IsUpdated = file.readBool(ReceiptItemsSection, lineKey(i, "IsUpdated"), false);

        // The till may send "number¤name" as the text of a line without an article number.
        const std::string lineText = article.GetArticleText();
        const auto mark = lineText.find(ArticleNumberMark);
        // Only an empty article number is filled in: text "A123¤Milk" gives number "A123" and text
        // "Milk". A line that already has a number keeps its text whole.
        if (article.ArticleNo[0] == '\0' && mark != std::string::npos) {
            article.SetArticleNo(lineText.substr(0, mark));
            article.SetArticleText(lineText.substr(mark + 1, ArticleTextAfterMarkLimit));
        }
    }
    log(info, "Loaded " + std::to_string(order->ArticleCount()) + " Items ");
    return true;
}

void WritePaymentRequest(ProfileText& file, const TBasePayment& payment,
                         std::string_view transactionId, RequestTerminal terminal) {
    // Only multi-payment requests write these two keys. ReadPaymentRequest takes multiPayment from
    // the record's flags, not from this key.
    if (terminal.multiPayment) {
        file.writeBool(DataSection, "ISMULTIPAYMENT", true);
        file.writeInteger(DataSection, "PaymentTerminalIndex", terminal.terminalSlot);
    }
    file.writeString(DataSection, "TransactionProcessID", transactionId);
    file.writeInteger(DataSection, "PaymentSolutionIndex", payment.PaymentSolutionIndex);
    file.writeBool(DataSection, "AutoApprove", payment.AutoApprove);
    file.writeString(DataSection, "ReceiptReference", payment.GetReceiptReference());
    file.writeString(DataSection, "Cashier", payment.GetCashier());
    file.writeString(DataSection, "Account", payment.GetAccount());
    file.writeFloat(DataSection, "Amount", payment.Amount);
    file.writeFloat(DataSection, "Vat", payment.Vat);
    file.writeInteger(DataSection, "CurrencyCode", payment.CurrencyCode);
    // Both flag bytes are written whole as numbers, so every bit set in the record goes into the
    // request.
    file.writeInteger(DataSection, "ResponseFlags", payment.ResponseFlags);
    file.writeInteger(DataSection, "ResponseFlagsII", payment.ResponseFlagsII);
    file.writeString(DataSection, "ResponseReference", payment.GetResponseReference());
    file.writeString(DataSection, "ResponseAID", payment.GetResponseAID());
    file.writeInteger(DataSection, "ResponseType", payment.ResponseType);
    file.writeInteger(DataSection, "CurrentProcessStatus", payment.CurrentProcessStatus);
    file.writeInteger(DataSection, "MaxWithdraw", payment.MaxWithdraw);
    file.writeString(DataSection, "MaxWithdrawErrorMsg", payment.GetMaxWithdrawErrorMsg());
    // Only a payment record is a TMakePayment, so the cast happens only under IsPayment. Other
    // records write no cashback, tip or Boolean request keys.
    if (payment.IsPayment()) {
        const auto& withTip = static_cast<const TMakePayment&>(payment);
        file.writeFloat(DataSection, "Cashback", withTip.Cashback);
        file.writeFloat(DataSection, "Tip", withTip.Tip);
        file.writeBool(DataSection, "ResponseIsReversal", payment.GetResponseIsReversal());
        file.writeBool(DataSection, "RequestSaldo", payment.GetRequestSaldo());
        file.writeBool(DataSection, "RequestLoadAmountToCard",
                       payment.GetRequestLoadAmountToCard());
    }
}

RequestTerminal ReadPaymentRequest(const ProfileText& file, TBasePayment& payment) {
    // Every response field is cleared first, so a record reused for a new request carries no
    // answer from an earlier one.
    payment.ResponseIsSuccess = false;
    payment.SetResponseVerifySignature(false);
    payment.SetResponseIsReversal(false);
    payment.ResponsePaidAmount = 0;
    payment.SetResponseReference("");
    // Empty text always fits, so these stores report nothing.
    payment.StoreResultText(ResultText::CustReceipt, "");
    payment.StoreResultText(ResultText::StoreReceipt, "");
    payment.StoreResultText(ResultText::ResponseMessage, "");
    payment.SetResponseCardType("");
    payment.SetResponseAID("");
    payment.SetResponseSolutionName("");
    payment.ResponseEFT = false;
    payment.CurrentProcessStatus = 0;
    payment.ResponseType = 0;

    RequestTerminal terminal;
    // The same key is read twice: the terminal slot defaults to 1 when the key is missing, the
    // record's index to 0.
    terminal.terminalSlot = file.readInteger(DataSection, "PaymentTerminalIndex", 1);
    payment.PaymentTerminalIndex = file.readInteger(DataSection, "PaymentTerminalIndex", 0);
    payment.PaymentSolutionIndex = file.readInteger(DataSection, "PaymentSolutionIndex", 0);
    payment.AutoApprove = file.readBool(DataSection, "AutoApprove", false);
    payment.SetReceiptReference(file.readString(DataSection, "ReceiptReference"));
    payment.SetCashier(file.readString(DataSection, "Cashier"));
    payment.SetAccount(file.readString(DataSection, "Account"));
    payment.Amount = file.readFloat(DataSection, "Amount", 0);
    payment.Vat = file.readFloat(DataSection, "Vat", 0);
    payment.CurrencyCode = file.readInteger(DataSection, "CurrencyCode", DefaultCurrencyCode);
    // A flag byte is a byte: only the low eight bits of the number count.
    payment.ResponseFlags =
        static_cast<std::uint8_t>(file.readInteger(DataSection, "ResponseFlags", 0));
    payment.ResponseFlagsII =
        static_cast<std::uint8_t>(file.readInteger(DataSection, "ResponseFlagsII", 0));
    payment.SetResponseReference(file.readString(DataSection, "ResponseReference"));
    payment.SetResponseAID(file.readString(DataSection, "ResponseAID"));
    payment.ResponseType = file.readInteger(DataSection, "ResponseType", 0);
    payment.MaxWithdraw = file.readInteger(DataSection, "MaxWithdraw", 0);
    payment.SetMaxWithdrawErrorMsg(file.readString(DataSection, "MaxWithdrawErrorMsg"));
    if (payment.IsPayment()) {
        auto& withTip = static_cast<TMakePayment&>(payment);
        withTip.Cashback = file.readFloat(DataSection, "Cashback", 0);
        withTip.Tip = file.readFloat(DataSection, "Tip", 0);
    }
    // Runs after ResponseFlags is set, so the Boolean keys count only when that byte read as 0.
    readFlagBitsFromKeys(file, payment);
    terminal.multiPayment = payment.GetIsMultiPayment();
    return terminal;
}

void WriteSettleRequest(ProfileText& file, const SettleRequest& request) {
    file.writeInteger(DataSection, "PaymentSolutionIndex", request.solutionIndex);
    file.writeString(DataSection, "Account", request.account);
}

SettleRequest ReadSettleRequest(const ProfileText& file) {
    // Missing keys give solution 0 and an empty account.
    return {file.readInteger(DataSection, "PaymentSolutionIndex", 0),
            file.readString(DataSection, "Account")};
}

namespace {

// The result keys of a result file and of Last_Result.dat, which has no transaction id. Both
// name the amount of the request.
struct ResultIdentity {
    // Empty for Last_Result.dat, which then writes no TransactionProcessID key.
    std::optional<std::string_view> transactionId;
    double requestAmount = 0;
};

void writeResultData(ProfileText& file, const TBasePayment& payment, const ResultIdentity& identity,
                     RequestTerminal terminal, const LogLine& onTooLong) {
    file.writeBool(DataSection, "ResponseIsSuccess", payment.ResponseIsSuccess);
    WriteResponseMessage(file, payment.GetResponseMessage(), onTooLong);
    if (terminal.multiPayment) {
        file.writeBool(DataSection, "IsMultiPayment", true);
        file.writeInteger(DataSection, "PaymentTerminalIndex", terminal.terminalSlot);
    }
    if (identity.transactionId)
        file.writeString(DataSection, "TransactionProcessID", *identity.transactionId);
    // The request's amount is written, not the record's, and AmountMismatch later compares this
    // key with the amount of the request.
    file.writeFloat(DataSection, "Amount", identity.requestAmount);
    file.writeInteger(DataSection, "PaymentSolutionIndex", payment.PaymentSolutionIndex);
    file.writeString(DataSection, "ReceiptReference", payment.GetReceiptReference());
    file.writeFloat(DataSection, "ResponsePaidAmount", payment.ResponsePaidAmount);
    // Only payments carry a tip.
    if (payment.IsPayment())
        file.writeFloat(DataSection, "ResponseTip", static_cast<const TMakePayment&>(payment).Tip);
    file.writeBool(DataSection, "ResponseVerifySignature", payment.GetResponseVerifySignature());
    file.writeString(DataSection, "ResponseReference", payment.GetResponseReference());
    file.writeString(DataSection, "ResponseCardType", payment.GetResponseCardType());
    file.writeString(DataSection, "ResponseAID", payment.GetResponseAID());
    file.writeBool(DataSection, "ResponseEFT", payment.ResponseEFT);
    file.writeString(DataSection, "ResponseSolutionName", payment.GetResponseSolutionName());
    file.writeInteger(DataSection, "ResponseType", payment.ResponseType);
    file.writeInteger(DataSection, "CurrentProcessStatus", payment.CurrentProcessStatus);
    file.writeInteger(DataSection, "ResponseFlags", payment.ResponseFlags);
    file.writeInteger(DataSection, "ResponseFlagsII", payment.ResponseFlagsII);
    file.writeBool(DataSection, "ResponseIsReversal", payment.GetResponseIsReversal());
    file.writeBool(DataSection, "RequestSaldo", payment.GetRequestSaldo());
    file.writeBool(DataSection, "RequestLoadAmountToCard", payment.GetRequestLoadAmountToCard());
    file.writeBool(DataSection, "ResponseDoNotAddAsCardPayment",
                   payment.GetResponseDoNotAddAsCardPayment());
    // These two keys are written only when set, so a cleared flag leaves no key in the file.
    if (payment.GetInfoIsDiscountCoupon())
        file.writeBool(DataSection, "InfoIsDiscountCoupon", true);
    if (payment.GetInfoIsCoupon())
        file.writeBool(DataSection, "InfoIsCoupon", true);
    // Receipts go into their own sections as numbered lines, one key per line.
    WriteSectionLines(file, CustReceiptSection, payment.GetResponseCustReceiptTxt());
    WriteSectionLines(file, StoreReceiptSection, payment.GetResponseStoreReceiptTxt());
}

} // namespace

void WritePaymentResult(ProfileText& file, const TBasePayment& payment,
                        std::string_view transactionId, double requestAmount,
                        RequestTerminal terminal, const TCVOrder* order, const LogLine& onTooLong) {
    writeResultData(file, payment, ResultIdentity{transactionId, requestAmount}, terminal,
                    onTooLong);
    // When an order is given, its items follow the result data in the server's key order.
    if (order)
        WriteOrderPart(file, *order, OrderWriter::Server);
}

std::optional<std::string> ResultMismatch(const ProfileText& file, std::string_view transactionId,
                                          double requestAmount) {
    // A missing id reads as empty and so matches only an empty transactionId.
    const std::string id = file.readString(DataSection, "TransactionProcessID", "");
    if (id != transactionId)
        return "names transaction >" + id + "<";
    return AmountMismatch(file, requestAmount);
}

std::optional<std::string> AmountMismatch(const ProfileText& file, double requestAmount) {
    // Reading with NaN as the default lets a missing key be told apart from an amount of 0.
    const double amount = file.readFloat(DataSection, "Amount", std::nan(""));
    const std::optional<std::int64_t> cents = CentsOf(amount);
    if (!cents)
        return "names no amount";
    // The server took the request's amount as the request file carried it.
    if (cents != CentsOf(CarriedAmount(requestAmount)))
        return "names amount " + platform::formatFloat(amount);
    return std::nullopt;
}

void WriteLastResult(ProfileText& file, const TBasePayment& payment, const LogLine& onTooLong) {
    // Uses the record's own amount, multi-payment flag and terminal index, and writes no
    // transaction id.
    writeResultData(file, payment, ResultIdentity{std::nullopt, payment.Amount},
                    {payment.GetIsMultiPayment(), payment.PaymentTerminalIndex}, onTooLong);
}

namespace {

void readOrderFeedback(const ProfileText& file, const std::string& reference, TCVOrder* order,
                       const LogLine& info) {
    // With no order to update, the feedback is only logged.
    if (!order) {
        log(info, "LoadReciept *** FAIL NO RECIEPT DETAILS  >" + reference + "< **** ");
        return;
    }
    const int lines = file.readInteger(DataSection, "ReceiptItems", 0);
    // Feedback applies only when the file's line count equals the order's; otherwise nothing
    // changes, so lines are not matched by position against a different order.
    if (lines != order->ArticleCount()) {
        log(info, "LoadReciept *** FAIL ITEMS MISSMATCH  " + std::to_string(lines) + " (" +
                      std::to_string(order->ArticleCount()) + ") ");
        return;
    }
    if (lines < 1)
        return;
    log(info, "LoadReciept >" + reference + "< " + std::to_string(lines) + " Items");
    for (int i = 1; i <= lines; ++i) {
        TCVArticle* article = order->GetArticle(i - 1);
        // Only lines the file marks IsUpdated change. For those lines, the discount type, discount
        // and response replace the order's values, and other fields stay as they were.
        if (!article || !file.readBool(ReceiptItemsSection, lineKey(i, "IsUpdated"), false))
            continue;
        article->IsUpdated = true;
        article->DiscountType = static_cast<std::uint8_t>(
            file.readInteger(ReceiptItemsSection, lineKey(i, "DiscountType"), 0));
        article->Discount = file.readFloat(ReceiptItemsSection, lineKey(i, "Discount"), 0);
        article->SetDiscountResponse(
            file.readString(ReceiptItemsSection, lineKey(i, "DiscountResponse")));
    }
}

} // namespace

bool ReadPaymentResult(const ProfileText* file, TBasePayment& payment, TCVOrder* slotOrder,
                       const LogLine& info, const LogLine& warn) {
    // No file means no result: the record is marked failed, NoResultText becomes its message, and
    // false is returned.
    if (!file) {
        payment.ResponseIsSuccess = false;
        storeText(payment, ResultText::ResponseMessage, NoResultText, warn);
        return false;
    }
    // ResponseFlags is set before readFlagBitsFromKeys, which fills its low bits from the Boolean
    // keys only when the byte read as 0.
    payment.ResponseFlags =
        static_cast<std::uint8_t>(file->readInteger(DataSection, "ResponseFlags", 0));
    readFlagBitsFromKeys(*file, payment);
    payment.ResponseFlagsII =
        static_cast<std::uint8_t>(file->readInteger(DataSection, "ResponseFlagsII", 0));
    payment.ResponseIsSuccess = file->readBool(DataSection, "ResponseIsSuccess", false);
    storeText(payment, ResultText::ResponseMessage, ReadResponseMessage(*file, info), warn);
    payment.ResponsePaidAmount = file->readFloat(DataSection, "ResponsePaidAmount", 0);
    if (payment.IsPayment()) {
        auto& withTip = static_cast<TMakePayment&>(payment);
        // A missing ResponseTip keeps the tip the request had.
        withTip.Tip = file->readFloat(DataSection, "ResponseTip", withTip.Tip);
    }
    payment.SetResponseReference(file->readString(DataSection, "ResponseReference"));
    payment.SetResponseCardType(file->readString(DataSection, "ResponseCardType"));
    payment.SetResponseAID(file->readString(DataSection, "ResponseAID"));
    payment.ResponseEFT = file->readBool(DataSection, "ResponseEFT", false);
    payment.SetResponseSolutionName(file->readString(DataSection, "ResponseSolutionName"));
    payment.ResponseType = file->readInteger(DataSection, "ResponseType", 0);
    storeText(payment, ResultText::CustReceipt, ReadSectionLines(*file, CustReceiptSection), warn);
    storeText(payment, ResultText::StoreReceipt, ReadSectionLines(*file, StoreReceiptSection),
              warn);
    // Order feedback is read only when GetInfoIsCoupon is set, and with the flag bytes just read
    // from the file.
    if (payment.GetInfoIsCoupon())
        readOrderFeedback(*file, payment.GetReceiptReference(), slotOrder, info);
    // Returns the file's success flag, which is false when the key is missing.
    return payment.ResponseIsSuccess;
}

void WriteInfoResult(ProfileText& file, const InfoResult& result) {
    file.writeBool(DataSection, "ResponseIsSuccess", result.success);
    WriteSectionLines(file, ResponseInfoSection, result.text);
}

InfoResult ReadInfoResult(const ProfileText* file) {
    if (!file)
        return {false, std::string(NoResultText)};
    return {file->readBool(DataSection, "ResponseIsSuccess", false),
            ReadSectionLines(*file, ResponseInfoSection)};
}

void WriteReceiptResult(ProfileText& file, const TCVOrder& order, const LogLine& onTooLong) {
    file.writeBool(DataSection, "ResponseIsSuccess", order.ResponseIsSuccess);
    WriteResponseMessage(file, order.GetResponseMessage(), onTooLong);
    WriteOrderPart(file, order, OrderWriter::Server);
}

std::string AnswerContent(bool ok, std::string_view message) {
    // The first line is OK or CANCEL, followed by the message on its own line if there is one:
    // AnswerContent(false, "x") gives "CANCEL\r\nx\r\n".
    std::string content = ok ? "OK\r\n" : "CANCEL\r\n";
    if (!message.empty())
        content += std::string(message) + "\r\n";
    return content;
}

bool WriteAnswerFile(const std::string& path, bool ok, std::string_view message) {
    return platform::replaceFileAtomically(path, AnswerContent(ok, message), OwnerOnly);
}

// A refusal: the requested id, then these around the reserved one.
constexpr std::string_view RefusalBefore = "\r\n** ERROR **\r\nProcess ";
constexpr std::string_view RefusalAfter = " already running!!";

// RefusalMessage("A1", "B2") gives "A1\r\n** ERROR **\r\nProcess B2 already running!!".
std::string RefusalMessage(std::string_view requestedId, std::string_view reservedId) {
    return std::string(requestedId) + std::string(RefusalBefore) + std::string(reservedId) +
           std::string(RefusalAfter);
}

std::optional<std::string> AnswerFile::RefusingReservation() const {
    const auto start = content.find(RefusalBefore);
    // Only an answer that is not ok and holds the refusal text names a reserved id; the id is
    // whatever lies between the two fixed parts.
    if (ok() || start == std::string::npos)
        return std::nullopt;
    const auto idStart = start + RefusalBefore.size();
    const auto end = content.find(RefusalAfter, idStart);
    if (end == std::string::npos)
        return std::nullopt;
    return content.substr(idStart, end - idStart);
}

constexpr std::string_view ResultNotWrittenHead = "*** RESULT NOT WRITTEN ";

std::string ResultNotWrittenMessage(std::string_view resultFile) {
    return std::string(ResultNotWrittenHead) + "\r\n" + std::string(resultFile);
}

bool AnswerFile::SaysResultNotWritten() const {
    // Matches content that starts with CANCEL, CR LF, the head and CR LF. AnswerContent(false,
    // ResultNotWrittenMessage(file)) produces exactly that prefix, followed by the file name.
    return content.starts_with(AnswerContent(false, ResultNotWrittenHead));
}

std::optional<AnswerFile> ReadAnswerFile(const std::string& path) {
    auto read = platform::readRegularFile(path, MaxTransactionFileBytes);
    // Only a missing file gives no answer; any other refusal becomes an answer whose first line
    // states the path and reason.
    if (read.refusal == platform::ReadRefusal::Missing)
        return std::nullopt;
    AnswerFile answer;
    if (!read.ok()) {
        answer.firstLine = "***** ANSWER REFUSED: " + path + " " +
                           platform::describeRefusal(read.refusal) + " *****";
        answer.content = answer.firstLine;
        return answer;
    }
    answer.content = std::move(read.bytes);
    // An empty file is still an answer, with a first line that reads as a cancel.
    if (answer.content.empty()) {
        answer.firstLine = "***** CANCEL BY EMPTY FILE *****";
        return answer;
    }
    // The first line runs to the first CR or LF, or covers the whole content when there is none.
    const auto end = answer.content.find_first_of("\r\n");
    answer.firstLine = answer.content.substr(0, end);
    return answer;
}

LoadedFile LoadTransactionFile(const std::string& path) {
    auto read = platform::readRegularFile(path, MaxTransactionFileBytes);
    LoadedFile loaded;
    loaded.refusal = read.refusal;
    // On refusal the text stays empty, and the reason names the path and the cause.
    if (read.ok())
        loaded.text = ProfileText(std::move(read.bytes));
    else
        loaded.reason = path + " " + platform::describeRefusal(read.refusal);
    return loaded;
}

bool SaveTransactionFile(const ProfileText& file, const std::string& path) {
    // Its readers never follow a link at its name, so neither does this write: it replaces one.
    return platform::replaceFileAtomically(path, file.content(), OwnerOnly);
}

} // namespace cv::transfiles
