#pragma once

#include "cv/platform/export.h"
#include "cv/records.h"

#include <QDateTime>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace cv {

namespace platform {
class AppendFolder;
class ProcessLogWriterScope;
} // namespace platform
class SkippedLogs;

// The age of a file in whole days: from its modification time to the start of today, in
// wall-clock days as the calendar shows them (a daylight-saving shift moves nothing). The log
// pruning and the server's scan of the plug-in logs count alike.
CV_EXPORT qint64 WholeDaysOld(const QDateTime& modified);

// The log file of every module: one line format, so that the logs of the client, the server,
// the manager and the plug-ins read side by side. Each entry is appended at once with its own
// open and close, so processes sharing a file interleave whole entries. Log errors are
// swallowed: logging never makes a transaction fail.
class CV_EXPORT TRWHandleLogFile {
public:
    // One file per run in <home>/Logs: "CV_<name>_yyMMdd_HHmm.log".
    static std::unique_ptr<TRWHandleLogFile> CreateSession(const std::string& name);
    // The manager's daily "CV_Transactions_yyMMdd.log" in <home>/Logs.
    static std::unique_ptr<TRWHandleLogFile> CreateTransactions();
    // A daily "CV_<name>_yyMMdd.log" in a folder that the caller makes sure exists.
    static std::unique_ptr<TRWHandleLogFile> CreateDaily(const std::string& folder,
                                                         const std::string& name);

    TRWHandleLogFile(const TRWHandleLogFile&) = delete;
    TRWHandleLogFile& operator=(const TRWHandleLogFile&) = delete;
    ~TRWHandleLogFile();

    void Info(std::string_view text);
    void Status(std::string_view text);
    void Warning(std::string_view text);
    void Error(std::string_view text);
    void InfoBlock(std::string_view title, std::string_view text);
    void WriteEntry(std::string_view level, std::string_view text);

    // Record lines of payments, settlements and orders. Their text fields have their line
    // breaks written as "\n", so no outside text splits or forges a line.
    void LogTransaction(const TBasePayment& payment, std::string_view text);
    void LogSettle(bool success, std::string_view settleText, std::string_view solutionText,
                   std::string_view resultText);
    void LogReceipt(const TCVOrder& order);

    // Stores a result text without raising: a text that does not fit is cut and the cut is
    // logged as a WARNING. Returns whether the text fitted.
    bool StoreResultText(TBasePayment& payment, ResultText which, std::string_view text);

    // The level word padded to 10 characters, "|", " yyMMdd HH:mm:ss.zzz ", "|", " ".
    static std::string EntryHeader(std::string_view level);
    static std::string ResultHeader(bool success, std::string_view level, std::string_view text);

    void SetLogDate(const QDateTime& date);
    std::string GetLogDir() const; // with its trailing '/'
    // Writes the buffered entries; no failure leaves it (the entries are then lost).
    void Flush();
    // Another log that writes into the same file.
    std::unique_ptr<TRWHandleLogFile> SameFile() const;
    // Deletes files of the log folder ending with `extension` that are `days` or more whole
    // days old, and logs what it did.
    void ScanLogFiles(int days, const std::string& extension);

    const std::string& FileName() const { return fileName_; }
    const std::string& LogName() const { return logName_; }
    bool Daily() const { return daily_; }

private:
    TRWHandleLogFile(std::string folder, std::string logName, bool daily);

    std::vector<std::string> buffer_;
    // The process's list of logs it could not write, shared so that it lasts as long as this log.
    std::shared_ptr<SkippedLogs> skipped_;
    std::string fileName_;
    std::string logName_;
    std::string logDir_; // without a trailing '/'
    // Checked again when the file changes with the day.
    std::unique_ptr<platform::AppendFolder> folder_;
    bool daily_;
    QDateTime logDate_;
};

// While it lives, the process's log (platform/process_log.h) is the file of `log`: what a module
// of the process refuses by the rule of trusted code and the text of every message box go
// there too, written through a log of its own (the process's log is written under its own
// lock, from any thread).
class CV_EXPORT TProcessLog {
public:
    explicit TProcessLog(const TRWHandleLogFile& log);
    ~TProcessLog();
    TProcessLog(const TProcessLog&) = delete;
    TProcessLog& operator=(const TProcessLog&) = delete;

private:
    std::unique_ptr<TRWHandleLogFile> log_;
    std::unique_ptr<platform::ProcessLogWriterScope> writer_;
};

// Line breaks (CR LF, LF, and a lone CR) as a line feed: a log entry writes each further line as
// a continuation line.
CV_EXPORT std::string WithLineFeeds(std::string_view text);

// Line breaks (CR LF, LF, and a lone CR) as the two characters "\n".
CV_EXPORT std::string EscapeLineBreaks(std::string_view text);

// The version text that our binaries carry (at most 30 characters), read from the file
// without loading it; empty for a file without one.
CV_EXPORT std::string GetFileVersion(const std::string& fileName);

} // namespace cv
