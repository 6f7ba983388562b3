/*
 * Takes the first answer off a line-based queue file that several processes may share. The file is
 * opened read-write and locked exclusively, read whole, and scanned line by line until a line
 * yields an answer. It is then rewritten in place with only the lines after that one. The lock
 * lasts until the descriptor is closed.
 */
#include "answer_queue.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdlib>
#include <string>
#include <string_view>

namespace cv::test {

namespace {

constexpr int kFirstResult = 1;
constexpr int kLastResult = 10;

std::string_view trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos)
        return {};
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

// Blank lines give nothing, so the scan goes on. A line that is not wholly a number from 1 to 10
// gives 0, e.g. "3x", where from_chars stops before the end, or "12".
std::optional<int> parseAnswerLine(std::string_view line) {
    const std::string_view text = trimmed(line);
    if (text.empty())
        return std::nullopt;
    int answer = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), answer);
    const bool isResult = error == std::errc() && end == text.data() + text.size() &&
                          answer >= kFirstResult && answer <= kLastResult;
    return isResult ? answer : 0;
}

// Stops at end of file or at the first failed read, and returns what was read so far.
std::string readWhole(int descriptor) {
    std::string content;
    std::array<char, 4096> chunk{};
    for (;;) {
        const ssize_t count = ::read(descriptor, chunk.data(), chunk.size());
        if (count <= 0)
            return content;
        content.append(chunk.data(), static_cast<std::size_t>(count));
    }
}

void replaceContent(int descriptor, std::string_view content) {
    if (::ftruncate(descriptor, 0) != 0)
        return;
    std::size_t written = 0;
    while (written < content.size()) {
        // Explicit offsets write from the start of the file, even though the read left the file
        // offset at the end and ftruncate does not move it.
        const ssize_t count = ::pwrite(descriptor, content.data() + written,
                                       content.size() - written, static_cast<off_t>(written));
        if (count <= 0)
            return;
        written += static_cast<std::size_t>(count);
    }
}

} // namespace

std::optional<int> takeQueuedAnswer() {
    const char* queuePath = std::getenv("CV_TEST_UI_ANSWERS");
    if (queuePath == nullptr || *queuePath == '\0')
        return std::nullopt;
    const int descriptor = ::open(queuePath, O_RDWR | O_CLOEXEC);
    if (descriptor < 0)
        return std::nullopt;
    std::optional<int> answer;
    if (::flock(descriptor, LOCK_EX) == 0) {
        const std::string content = readWhole(descriptor);
        std::size_t position = 0;
        // E.g. "\n3\n5\n": the blank line is skipped, 3 is taken with position 3, and the file
        // becomes "5\n". If no line gives an answer, position passes the end and the file is
        // emptied.
        while (!answer && position < content.size()) {
            std::size_t lineEnd = content.find('\n', position);
            if (lineEnd == std::string::npos)
                lineEnd = content.size();
            answer =
                parseAnswerLine(std::string_view(content).substr(position, lineEnd - position));
            position = lineEnd + 1;
        }
        if (position > 0)
            replaceContent(descriptor,
                           std::string_view(content).substr(std::min(position, content.size())));
    }
    ::close(descriptor);
    return answer;
}

} // namespace cv::test
