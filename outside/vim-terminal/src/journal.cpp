#include "journal.h"

#include "cv/home.h"
#include "cv/platform/file_bytes.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace cv::vim_terminal {

namespace {

constexpr char Separator = '\t';
constexpr std::size_t EntryFields = 4;
constexpr std::string_view ReferencePrefix = "SIM";
// A reference has at most 19 digits: all nines is the last one, as the next would need 20.
constexpr std::size_t MostReferenceDigits = 19;
constexpr std::uint64_t LastReferenceNumber = 9'999'999'999'999'999'999ULL;

std::string field(std::string text) {
    std::replace_if(
        text.begin(), text.end(), [](char c) { return c == Separator || c == '\n' || c == '\r'; },
        ' ');
    return text;
}

// The entries of the complete lines of `bytes`.
std::vector<JournalEntry> entriesIn(std::string_view bytes) {
    std::vector<JournalEntry> entries;
    std::size_t start = 0;
    for (std::size_t end; (end = bytes.find('\n', start)) != std::string_view::npos;
         start = end + 1) {
        const std::string_view line = bytes.substr(start, end - start);
        std::vector<std::string> fields;
        for (std::size_t from = 0;;) {
            const std::size_t to = std::min(line.find(Separator, from), line.size());
            fields.emplace_back(line.substr(from, to - from));
            if (to == line.size())
                break;
            from = to + 1;
        }
        if (fields.size() == EntryFields)
            entries.push_back({fields[0], fields[1], fields[2], fields[3]});
    }
    return entries;
}

// What ends the line a write cut short at the end of `bytes`, if there is one, so that it stays
// no entry: separators up to more fields than an entry has, and the line's end.
std::string endOfACutLine(std::string_view bytes) {
    const std::size_t newline = bytes.rfind('\n');
    const std::size_t lineStart = newline == std::string_view::npos ? 0 : newline + 1;
    if (lineStart == bytes.size())
        return {};
    const auto separators =
        static_cast<std::size_t>(std::count(bytes.begin() + lineStart, bytes.end(), Separator));
    return std::string(separators < EntryFields ? EntryFields - separators : 0, Separator) + '\n';
}

// The number of a reference the terminal made, if it is one.
std::optional<std::uint64_t> referenceNumber(std::string_view reference) {
    if (!reference.starts_with(ReferencePrefix))
        return std::nullopt;
    const std::string_view digits = reference.substr(ReferencePrefix.size());
    if (digits.empty() || digits.size() > MostReferenceDigits ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    std::uint64_t number = 0;
    for (const char digit : digits)
        number = number * 10 + static_cast<std::uint64_t>(digit - '0');
    return number;
}

// Holds an exclusive lock on the journal, which it opens (made when missing) without following
// a link and without waiting on a FIFO; only a regular file is taken.
class LockedJournal {
public:
    LockedJournal(const std::string& path, std::string& why)
        : fd_(::open(path.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                     0600)) {
        if (fd_ < 0) {
            why = path + ": " + std::strerror(errno);
            return;
        }
        struct stat info {};
        if (::fstat(fd_, &info) != 0 || !S_ISREG(info.st_mode)) {
            why = path + " is not a regular file";
            close();
            return;
        }
        while (::flock(fd_, LOCK_EX) != 0) {
            if (errno != EINTR) {
                why = path + " cannot be locked: " + std::strerror(errno);
                close();
                return;
            }
        }
    }
    ~LockedJournal() { close(); }
    LockedJournal(const LockedJournal&) = delete;
    LockedJournal& operator=(const LockedJournal&) = delete;

    bool held() const { return fd_ >= 0; }

    // Its last `most` bytes, and whether they are all of it; nothing when it cannot be read.
    std::optional<std::pair<std::string, bool>> tail(std::size_t most) const {
        struct stat info {};
        if (::fstat(fd_, &info) != 0)
            return std::nullopt;
        const auto size = static_cast<std::uint64_t>(info.st_size);
        const std::uint64_t from = size > most ? size - most : 0;
        std::string bytes(static_cast<std::size_t>(size - from), '\0');
        for (std::size_t got = 0; got < bytes.size();) {
            const ssize_t read = ::pread(fd_, bytes.data() + got, bytes.size() - got,
                                         static_cast<off_t>(from + got));
            if (read < 0 && errno == EINTR)
                continue;
            if (read <= 0)
                return std::nullopt;
            got += static_cast<std::size_t>(read);
        }
        return std::pair{std::move(bytes), from == 0};
    }

private:
    void close() {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }

    int fd_;
};

} // namespace

std::optional<std::string> journalApproval(const std::string& path, const JournalEntry& entry,
                                           std::string& why) {
    const LockedJournal journal(path, why);
    if (!journal.held())
        return std::nullopt;
    const auto tail = journal.tail(JournalTailBytes);
    if (!tail) {
        why = path + " cannot be read";
        return std::nullopt;
    }
    const auto& [bytes, whole] = *tail;
    std::string_view lines = bytes;
    if (!whole) {
        // The tail begins inside a line: it starts at the next one.
        const std::size_t newline = lines.find('\n');
        lines = newline == std::string_view::npos ? std::string_view() : lines.substr(newline + 1);
    }
    std::optional<std::uint64_t> last;
    for (const JournalEntry& earlier : entriesIn(lines)) {
        if (const auto number = referenceNumber(earlier.terminalReference))
            last = std::max(last.value_or(0), *number);
    }
    if (!last && !whole) {
        why = "the last " + std::to_string(JournalTailBytes) + " bytes of " + path +
              " hold no reference of the terminal";
        return std::nullopt;
    }
    if (last == LastReferenceNumber) {
        why = path + " holds the last reference there is";
        return std::nullopt;
    }
    char reference[32];
    std::snprintf(reference, sizeof reference, "%.*s%06llu",
                  static_cast<int>(ReferencePrefix.size()), ReferencePrefix.data(),
                  static_cast<unsigned long long>(last.value_or(0) + 1));
    const std::string line = endOfACutLine(bytes) + field(entry.receiptReference) + Separator +
                             field(entry.kind) + Separator + field(entry.amount) + Separator +
                             reference + '\n';
    std::string refusal;
    if (!platform::appendToFile(path, line, 0600, true, &refusal)) {
        why = path + (refusal.empty() ? " cannot be written" : " " + refusal);
        return std::nullopt;
    }
    return reference;
}

std::vector<JournalEntry> readJournal(const std::string& path) {
    const auto bytes = platform::readFileBytes(path);
    return bytes ? entriesIn(*bytes) : std::vector<JournalEntry>{};
}

std::string journalFilePath() {
    return GetCorvaneHome() + JournalFileName;
}

} // namespace cv::vim_terminal
