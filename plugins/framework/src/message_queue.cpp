/*
 * Turns the component's reports into queued response messages. Each report's UTF-16 texts are cut
 * at their zero or their length and converted to Windows-1252, a settle text is normalized, and
 * the result block is copied only when its size matches exactly. The buffer keeps messages oldest
 * first and numbers them with a sequence that wraps back to 1 after kLastSequence.
 */
#include "cv/plugin/message_queue.h"

#include "framework_support.h"

#include "cv/platform/clock.h"
#include "cv/platform/codec.h"

#include <QString>

#include <algorithm>
#include <cctype>
#include <cstring>

namespace cv::plugin {

namespace {

// A report text ends at its zero or at its stated length, whichever comes first: a component
// that sends no zero never makes us read past what it gave.
std::string reportText(const char16_t* text, std::int32_t length) {
    if (text == nullptr || length <= 0)
        return {};
    std::size_t size = 0;
    while (size < static_cast<std::size_t>(length) && text[size] != u'\0')
        ++size;
    return cv::platform::toCp1252(QString::fromUtf16(text, static_cast<qsizetype>(size)));
}

} // namespace

// A text without the day-end word comes back unchanged; a text with it in any case has every
// occurrence replaced, and the whole text then comes back lower-cased.
std::string NormalizeSettleText(const std::string& text) {
    static const std::string dayEnd = "dagsavslut";
    std::string lower = Lowered(text);
    if (lower.find(dayEnd) == std::string::npos)
        return text;
    // Both words have ten letters, so the replacement shifts nothing and the search can go on from
    // the same position.
    for (auto at = lower.find(dayEnd); at != std::string::npos; at = lower.find(dayEnd, at))
        lower.replace(at, dayEnd.size(), "kortavslut");
    return lower;
}

TPayResponseMessage::TPayResponseMessage(const VimReport& report, std::int32_t sequence)
    : Command(report.Command), OptionKind(report.OptionKind), Sequence(sequence),
      Created(cv::platform::now()) {
    Text = NormalizeSettleText(reportText(report.Text, report.TextLength));
    OptionText = reportText(report.OptionText, report.OptionTextLength);
    // A block of any other size, or none, leaves HasData false and Data untouched.
    HasData =
        report.Data != nullptr && report.DataSize == static_cast<std::int32_t>(kResultBlockSize);
    if (HasData)
        std::memcpy(Data.data(), report.Data, kResultBlockSize);
}

std::string TPayResponseMessage::LogLine() const {
    return std::to_string(Sequence) + " " + Created.toString("yyMMdd HH:mm:ss.zzz").toStdString() +
           "  CMD " + std::to_string(Command);
}

void TPayResponseMessageBuffer::Enqueue(const VimReport& report) {
    messages_.push_back(std::make_unique<TPayResponseMessage>(report, NextSequence));
    // After kLastSequence the next message is numbered 1 again.
    NextSequence = NextSequence >= kLastSequence ? 1 : NextSequence + 1;
}

const TPayResponseMessage* TPayResponseMessageBuffer::Oldest() const {
    return messages_.empty() ? nullptr : messages_.front().get();
}

void TPayResponseMessageBuffer::RemoveOldest() {
    if (!messages_.empty())
        messages_.pop_front();
}

} // namespace cv::plugin
