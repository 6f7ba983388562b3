#pragma once

// The terminal's journal: what it approved, one line a transaction, appended to KX_VIM.journal
// in the home folder and flushed to the disk before the Result is told. It is the terminal's own
// account of what it charged, whatever became of the Result afterwards, so a test can hold the
// payment chain to it.
//
// A line: receipt reference, kind ("PURCHASE", "REFUND", ...), amount (decimal comma) and the
// terminal's reference, separated by tabs.

#include <string>
#include <vector>

namespace cv::vim_terminal {

inline constexpr const char* JournalFileName = "KX_VIM.journal";

struct JournalEntry {
    std::string receiptReference;
    std::string kind;
    std::string amount;
    std::string terminalReference;
    bool operator==(const JournalEntry&) const = default;
};

// Appends the entry's line in one write and flushes it; false when the file cannot be opened,
// written or flushed. Tabs and line breaks inside a field become spaces.
bool appendToJournal(const std::string& path, const JournalEntry& entry);

// The entries of the journal at `path`, in their order; none for a missing file. A line without
// its end or its four fields (a write cut short) is no entry.
std::vector<JournalEntry> readJournal(const std::string& path);

// KX_VIM.journal in the home folder.
std::string journalFilePath();

} // namespace cv::vim_terminal
