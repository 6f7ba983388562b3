#pragma once

// The terminal's journal: what it approved, one line a transaction, appended to KX_VIM.journal
// in the home folder and flushed to the disk before the Result is told. It is the terminal's own
// account of what it charged, whatever became of the Result afterwards, so a test can hold the
// payment chain to it.
//
// A line: receipt reference, kind ("PURCHASE", "REFUND", ...), amount (decimal comma) and the
// terminal's reference, separated by tabs.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace cv::vim_terminal {

inline constexpr const char* JournalFileName = "KX_VIM.journal";
// How much of the journal's end is read for the last reference, whatever its size: the last
// few hundred entries.
inline constexpr std::size_t JournalTailBytes = 64 * 1024;

struct JournalEntry {
    std::string receiptReference;
    std::string kind;
    std::string amount;
    std::string terminalReference;
    bool operator==(const JournalEntry&) const = default;
};

// Journals an approved transaction under the terminal's next reference, which it answers (the
// entry's own terminal reference is not used): "SIM" and at least six digits, one past the
// highest such reference on the journal's last JournalTailBytes, so that every transaction has
// a reference of its own across the terminal's restarts. The journal is locked from that read
// to the flushed line, so terminals of several processes that share it never take the same one.
// Lines a write cut short or anything else left are passed over; a cut line at the end is
// closed with more fields than an entry has, so that it stays no entry, and the new line
// follows it. Nothing, with the reason in `why`, when the journal cannot be opened, read or
// written (a link, a FIFO, a folder others may write), and when its end holds no reference
// although more precedes it: the next one cannot be known.
// Tabs and line breaks inside a field become spaces.
std::optional<std::string> journalApproval(const std::string& path, const JournalEntry& entry,
                                           std::string& why);

// The entries of the journal at `path`, in their order; none for a missing file. A line without
// its end or its four fields (a write cut short) is no entry.
std::vector<JournalEntry> readJournal(const std::string& path);

// KX_VIM.journal in the home folder.
std::string journalFilePath();

} // namespace cv::vim_terminal
