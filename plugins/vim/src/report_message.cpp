/*
 * Copies one terminal report into owned Windows-1252 strings and bytes while the report function
 * runs, and rewrites day-end settlement wording. The constructor reads each text through
 * optionalText, which stops at the stated length or an earlier zero. It copies the result block
 * only when its size is exactly the block size. LogLine gives the prefix used when a message's
 * handling is logged.
 */
#include "report_message.h"

#include "cv/platform/clock.h"
#include "cv/platform/codec.h"
#include "vim_text.h"

namespace cv::vim {

namespace {

// Up to the zero or the stated length, whichever comes first.
std::string optionalText(const char16_t* text, std::int32_t length) {
    if (!text || length <= 0)
        return {};
    return ansiFromUtf16(boundedUtf16(text, static_cast<std::size_t>(length)));
}

} // namespace

TPayResponseMessage::TPayResponseMessage(const VimReport& report, std::int32_t sequence)
    : Command(report.Command), OptionKind(report.OptionKind),
      OptionText(optionalText(report.OptionText, report.OptionTextLength)),
      Text(NormalizeSettleText(ReportText(report))), Sequence(sequence), Created(platform::now()) {
    // A block of any other size is dropped, not cut short: HasData stays false and Data stays
    // empty.
    HasData = report.Data && report.DataSize == static_cast<std::int32_t>(VimResultBlockSize);
    if (HasData)
        Data.assign(report.Data, report.Data + VimResultBlockSize);
}

std::string TPayResponseMessage::LogLine() const {
    return std::to_string(Sequence) +
           Created.toString(QStringLiteral(" yyMMdd HH:mm:ss.zzz ")).toStdString() + " CMD " +
           std::to_string(Command);
}

std::string NormalizeSettleText(std::string_view text) {
    // Decoded first, so the search and the lower-casing work on characters rather than
    // Windows-1252 bytes; a text without the word comes back as its original bytes.
    QString wording = platform::fromCp1252(text);
    if (!wording.contains(QLatin1String("dagsavslut"), Qt::CaseInsensitive))
        return std::string(text);
    wording.replace(QLatin1String("dagsavslut"), QLatin1String("kortavslut"), Qt::CaseInsensitive);
    return platform::toCp1252(wording.toLower());
}

std::string ReportText(const VimReport& report) {
    return optionalText(report.Text, report.TextLength);
}

} // namespace cv::vim
