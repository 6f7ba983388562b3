#include "cv/log_file.h"

#include "cv/home.h"
#include "cv/platform/ascii.h"
#include "cv/platform/clock.h"
#include "cv/platform/file_bytes.h"
#include "cv/platform/files.h"
#include "cv/platform/numbers.h"
#include "cv/platform/process_log.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <set>
#include <utility>

namespace cv {

namespace {

const std::string kContinuation = "\r\n" + std::string(10, ' ') + "|" + std::string(21, ' ') + "| ";

// A text with bare line feeds continues on indented lines; one that already holds a CR LF pair
// is written as it stands.
std::string withContinuationLines(std::string_view text) {
    if (text.find("\r\n") != std::string_view::npos)
        return std::string(text);
    std::string result;
    result.reserve(text.size());
    for (char c : text) {
        if (c == '\n')
            result += kContinuation;
        else
            result += c;
    }
    return result;
}

std::string field(std::string_view text) {
    return EscapeLineBreaks(text) + "|";
}
std::string field(double value) {
    return platform::formatFloat(value) + "|";
}
std::string field(std::int32_t value) {
    return std::to_string(value) + "|";
}

// The folder is one the system names itself, so an existing one is found ignoring case.
std::string logsFolder() {
    const std::string home = GetCorvaneHome();
    return platform::findEntryIgnoringCase(home, "Logs").value_or(home + "Logs");
}

} // namespace

// Log files that this process did not write into because of what stood there (a link or a FIFO
// at the file's name, a folder that others may write) and has not told of yet. Each is told once,
// by the first entry that a log of the process then writes; its own entries are lost, as log errors
// are. Logs on several threads flush at once: a writer claims the notices it writes, so no other
// writer tells them too, and gives back those that did not reach its file.
class SkippedLogs {
public:
    void note(const std::string& file, const std::string& reason, std::size_t entries) {
        const std::lock_guard lock(mutex_);
        if (told_.contains(file))
            return;
        for (Skipped& skipped : pending_) {
            if (skipped.file == file) {
                skipped.entries += entries;
                return;
            }
        }
        pending_.push_back({file, reason, entries, NoClaim});
    }

    // The WARNING entries of the notices that no writer holds, held by this claim until it is
    // told or, when it ends untold, given back.
    class Claim {
    public:
        explicit Claim(SkippedLogs& logs) : logs_(logs), id_(logs.claim(lines_)) {}
        ~Claim() {
            if (!told_)
                logs_.giveBack(id_);
        }
        Claim(const Claim&) = delete;
        Claim& operator=(const Claim&) = delete;

        const std::vector<std::string>& lines() const { return lines_; }
        // The lines reached a log.
        void told() {
            logs_.told(id_);
            told_ = true;
        }

    private:
        SkippedLogs& logs_;
        std::vector<std::string> lines_;
        const std::uint64_t id_;
        bool told_ = false;
    };

private:
    static constexpr std::uint64_t NoClaim = 0;

    struct Skipped {
        std::string file;
        std::string reason;
        std::size_t entries;
        std::uint64_t claim;
    };

    std::uint64_t claim(std::vector<std::string>& lines) {
        const std::lock_guard lock(mutex_);
        const std::uint64_t id = ++lastClaim_;
        for (Skipped& skipped : pending_) {
            if (skipped.claim != NoClaim)
                continue;
            lines.push_back(TRWHandleLogFile::EntryHeader("WARNING") + "*** Log " + skipped.file +
                            " not written: " + skipped.reason +
                            "; entries lost: " + std::to_string(skipped.entries));
            skipped.claim = id;
        }
        return id;
    }

    void told(std::uint64_t claim) {
        const std::lock_guard lock(mutex_);
        for (const Skipped& skipped : pending_)
            if (skipped.claim == claim)
                told_.insert(skipped.file);
        std::erase_if(pending_, [claim](const Skipped& skipped) { return skipped.claim == claim; });
    }

    void giveBack(std::uint64_t claim) noexcept {
        const std::lock_guard lock(mutex_);
        for (Skipped& skipped : pending_)
            if (skipped.claim == claim)
                skipped.claim = NoClaim;
    }

    std::mutex mutex_;
    std::vector<Skipped> pending_;
    std::set<std::string> told_;
    std::uint64_t lastClaim_ = NoClaim;
};

namespace {

// Set once the process's list is destroyed. It has no destructor of its own, so it can be read
// at any moment of the process's end.
constinit std::atomic<bool> sharedSkippedLogsEnded{false};

// One list for all logs of the process. Every log shares it, so it lasts as long as the last log
// that may still flush, whatever order the process ends its objects in (a till's holder of the
// client library may end after this library's own objects). A log made after its end keeps a list
// of its own.
std::shared_ptr<SkippedLogs> sharedSkippedLogs() {
    struct Holder {
        std::shared_ptr<SkippedLogs> logs = std::make_shared<SkippedLogs>();
        ~Holder() { sharedSkippedLogsEnded = true; }
    };
    if (sharedSkippedLogsEnded)
        return std::make_shared<SkippedLogs>();
    static Holder holder;
    return holder.logs;
}

} // namespace

std::string EscapeLineBreaks(std::string_view text) {
    std::string result;
    result.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            result += "\\n";
            ++i;
        } else if (text[i] == '\n' || text[i] == '\r') {
            result += "\\n";
        } else {
            result += text[i];
        }
    }
    return result;
}

std::string WithLineFeeds(std::string_view text) {
    std::string result;
    result.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            continue;
        result += text[i] == '\r' ? '\n' : text[i];
    }
    return result;
}

TRWHandleLogFile::TRWHandleLogFile(std::string folder, std::string logName, bool daily)
    : skipped_(sharedSkippedLogs()), logName_(std::move(logName)), logDir_(std::move(folder)),
      daily_(daily) {
    while (logDir_.size() > 1 && logDir_.back() == '/')
        logDir_.pop_back();
    SetLogDate(platform::now());
}

std::unique_ptr<TRWHandleLogFile> TRWHandleLogFile::CreateSession(const std::string& name) {
    const std::string folder = logsFolder();
    platform::makeFolders(folder, 0750);
    return std::unique_ptr<TRWHandleLogFile>(new TRWHandleLogFile(folder, "CV_" + name, false));
}

std::unique_ptr<TRWHandleLogFile> TRWHandleLogFile::CreateTransactions() {
    const std::string folder = logsFolder();
    platform::makeFolders(folder, 0750);
    return std::unique_ptr<TRWHandleLogFile>(new TRWHandleLogFile(folder, "CV_Transactions", true));
}

std::unique_ptr<TRWHandleLogFile> TRWHandleLogFile::CreateDaily(const std::string& folder,
                                                                const std::string& name) {
    return std::unique_ptr<TRWHandleLogFile>(new TRWHandleLogFile(folder, "CV_" + name, true));
}

std::unique_ptr<TRWHandleLogFile> TRWHandleLogFile::SameFile() const {
    auto log = std::unique_ptr<TRWHandleLogFile>(new TRWHandleLogFile(logDir_, logName_, daily_));
    log->SetLogDate(logDate_);
    return log;
}

TRWHandleLogFile::~TRWHandleLogFile() {
    if (!buffer_.empty())
        Flush();
}

void TRWHandleLogFile::SetLogDate(const QDateTime& date) {
    logDate_ = date;
    const QString stamp = date.toString(daily_ ? "yyMMdd" : "yyMMdd_HHmm");
    fileName_ = logDir_ + "/" + logName_ + "_" + stamp.toStdString() + ".log";
    folder_ = std::make_unique<platform::AppendFolder>(logDir_);
}

std::string TRWHandleLogFile::GetLogDir() const {
    return platform::folderOf(fileName_);
}

std::string TRWHandleLogFile::EntryHeader(std::string_view level) {
    std::string header(level);
    if (header.size() < 10)
        header.resize(10, ' ');
    header += "|";
    header += platform::now().toString(" yyMMdd HH:mm:ss.zzz ").toStdString();
    header += "| ";
    return header;
}

std::string TRWHandleLogFile::ResultHeader(bool success, std::string_view level,
                                           std::string_view text) {
    return EntryHeader(level) + (success ? "SUCCESS " : "FAIL    ") + "|" + std::string(text) + "|";
}

void TRWHandleLogFile::WriteEntry(std::string_view level, std::string_view text) {
    buffer_.push_back(EntryHeader(level) + withContinuationLines(text));
    Flush();
}

void TRWHandleLogFile::Info(std::string_view text) {
    WriteEntry("INFO", text);
}
void TRWHandleLogFile::Status(std::string_view text) {
    WriteEntry("STATUS", text);
}
void TRWHandleLogFile::Warning(std::string_view text) {
    WriteEntry("WARNING", text);
}
void TRWHandleLogFile::Error(std::string_view text) {
    WriteEntry("ERROR", text);
}

void TRWHandleLogFile::InfoBlock(std::string_view title, std::string_view text) {
    WriteEntry("INFO", std::string(title) + "\n" + std::string(text));
}

void TRWHandleLogFile::Flush() {
    // A lost entry makes nobody fail: logging must never stop a transaction, and nothing may
    // leave the destructor.
    try {
        if (daily_ && platform::now().date() != logDate_.date())
            SetLogDate(platform::now());
        SkippedLogs::Claim notices(*skipped_);
        std::string bytes;
        for (const std::vector<std::string>* lines : {&notices.lines(), &std::as_const(buffer_)}) {
            for (const std::string& line : *lines) {
                bytes += line;
                bytes += "\r\n";
            }
        }
        std::string refusal;
        if (folder_->append(fileName_.substr(fileName_.rfind('/') + 1), bytes, 0640, false,
                            &refusal))
            notices.told();
        else if (!refusal.empty())
            skipped_->note(fileName_, refusal, buffer_.size());
    } catch (...) {
    }
    buffer_.clear();
}

void TRWHandleLogFile::LogTransaction(const TBasePayment& payment, std::string_view text) {
    std::string level = TransactionTypeText(payment);
    if (payment.GetRequestSaldo())
        level = "SALDO";
    else if (payment.GetInfoIsCoupon())
        level = "COUPON";
    else if (payment.GetInfoIsDiscountCoupon())
        level = "DISCOUNT";
    else if (payment.GetRequestLoadAmountToCard())
        level = "ADDvalue";

    const auto* asPayment =
        payment.IsPayment() ? static_cast<const TMakePayment*>(&payment) : nullptr;
    std::string kind;
    if (payment.GetInfoIsCoupon())
        kind = "COUPON";
    else if (payment.GetInfoIsDiscountCoupon())
        kind = "DISCOUNT";
    else if (payment.ResponseEFT)
        kind = "EFT";

    std::string line = ResultHeader(payment.ResponseIsSuccess, level, EscapeLineBreaks(text));
    line += field(payment.GetReceiptReference());
    line += field(payment.GetCashier());
    line += field(payment.GetAccount());
    line += field(payment.Amount);
    line += field(payment.Vat);
    line += asPayment ? field(asPayment->Cashback) : "|";
    line += asPayment ? field(asPayment->Tip) : "|";
    line += field(payment.CurrencyCode);
    line += field(payment.AutoApprove ? "AUTO" : "");
    line += field(payment.GetResponseVerifySignature() ? "SIGN VERIFY" : "");
    line += field(payment.GetResponseMessage());
    line += field(payment.ResponsePaidAmount);
    line += field(payment.GetResponseReference());
    line += field(payment.GetResponseCardType());
    line += field(payment.GetResponseAID());
    line += field(kind);
    line += field(payment.GetResponseCustReceiptTxt());
    line += field(payment.GetResponseStoreReceiptTxt());
    buffer_.push_back(std::move(line));
    Flush();
}

void TRWHandleLogFile::LogSettle(bool success, std::string_view settleText,
                                 std::string_view solutionText, std::string_view resultText) {
    buffer_.push_back(ResultHeader(success, "SETTLE", EscapeLineBreaks(solutionText)) +
                      field(settleText) + field(resultText));
    Flush();
}

void TRWHandleLogFile::LogReceipt(const TCVOrder& order) {
    const char* command = order.ReceiptCommand == ReceiptStart ? "START  "
                          : order.ReceiptCommand == ReceiptEnd ? "END    "
                                                               : "RECIEVE";
    std::string line = ResultHeader(order.ResponseIsSuccess, "RECIEPT", command);
    line += field("RECIEPT");
    line += field(order.GetInternalReceiptID());
    line += field(order.GetReceiptReference());
    line += field(order.ReceiptCommand);
    line += field(order.ArticleCount());
    line += field("Items");
    line += field(order.GetResponseMessage());
    buffer_.push_back(std::move(line));
    Flush();
}

bool TRWHandleLogFile::StoreResultText(TBasePayment& payment, ResultText which,
                                       std::string_view text) {
    const std::string report = payment.StoreResultText(which, text);
    if (!report.empty())
        Warning(report);
    return report.empty();
}

TProcessLog::TProcessLog(const TRWHandleLogFile& log)
    : log_(log.SameFile()), writer_(std::make_unique<platform::ProcessLogWriterScope>(
                                [this](std::string_view level, std::string_view text) {
                                    // Each further line of another module's text is written
                                    // as a continuation line: none starts a line of the log.
                                    log_->WriteEntry(level, WithLineFeeds(text));
                                })) {}

TProcessLog::~TProcessLog() = default;

qint64 WholeDaysOld(const QDateTime& modified) {
    // Both ends as wall-clock readings, whatever the daylight-saving shifts in between.
    const QDateTime today(platform::now().date(), QTime(0, 0), Qt::UTC);
    const QDateTime wall(modified.date(), modified.time(), Qt::UTC);
    return std::llabs(wall.secsTo(today)) / 86400;
}

void TRWHandleLogFile::ScanLogFiles(int days, const std::string& extension) {
    const std::string dir = GetLogDir();
    Status("--- ScanLogFiles --- " + dir);
    // Temporary files of writes that were cut off go with the files they were meant to become.
    auto entries = platform::listEntries(dir, "");
    std::erase_if(entries, [&](const platform::FolderEntry& entry) {
        return !platform::asciiEndsWithNoCase(entry.name, extension) &&
               !platform::isLeftoverTemporary(entry.name, extension);
    });
    if (entries.empty()) {
        Status("--- No Files Found");
        return;
    }
    std::string summary;
    int found = 0;
    int deleted = 0;
    for (const auto& entry : entries) {
        ++found;
        if (entry.isDirectory)
            continue; // a folder has no file age and is never deleted
        const auto modified = platform::modificationTime(dir + entry.name);
        if (!modified)
            continue;
        const qint64 age = WholeDaysOld(*modified);
        if (age < days)
            continue;
        ++deleted;
        summary += "\n--- Delete \"" + entry.name + "\" " + std::to_string(age) + " Days ";
        if (!platform::removeFile(dir + entry.name))
            summary += "*** Error not able to delete ***";
    }
    Status("--- " + std::to_string(found) + " files checked => " + std::to_string(deleted) +
           " files Deleted" + summary);
}

} // namespace cv
