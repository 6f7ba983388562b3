#include "journal.h"

#include "cv/home.h"
#include "cv/platform/file_bytes.h"

#include <algorithm>
#include <string_view>

namespace cv::vim_terminal {

namespace {

constexpr char Separator = '\t';

std::string field(std::string text) {
    std::replace_if(
        text.begin(), text.end(), [](char c) { return c == Separator || c == '\n' || c == '\r'; },
        ' ');
    return text;
}

} // namespace

bool appendToJournal(const std::string& path, const JournalEntry& entry) {
    const std::string line = field(entry.receiptReference) + Separator + field(entry.kind) +
                             Separator + field(entry.amount) + Separator +
                             field(entry.terminalReference) + '\n';
    return platform::appendToFile(path, line, 0600, true);
}

std::vector<JournalEntry> readJournal(const std::string& path) {
    std::vector<JournalEntry> entries;
    const auto bytes = platform::readFileBytes(path);
    if (!bytes)
        return entries;
    std::size_t start = 0;
    for (std::size_t end; (end = bytes->find('\n', start)) != std::string::npos; start = end + 1) {
        const std::string_view line(bytes->data() + start, end - start);
        std::vector<std::string> fields;
        for (std::size_t from = 0;;) {
            const std::size_t to = std::min(line.find(Separator, from), line.size());
            fields.emplace_back(line.substr(from, to - from));
            if (to == line.size())
                break;
            from = to + 1;
        }
        if (fields.size() == 4)
            entries.push_back({fields[0], fields[1], fields[2], fields[3]});
    }
    return entries;
}

std::string journalFilePath() {
    return GetCorvaneHome() + JournalFileName;
}

} // namespace cv::vim_terminal
