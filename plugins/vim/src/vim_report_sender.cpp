/*
 * Builds one VimReport from a report's content and hands it, with its command, to the plug-in's
 * report function and context, returning what that function returns. Texts go as zero-terminated
 * UTF-16 with their lengths. A result goes as a filled result block.
 */
#include "cv/vim/vim_report_sender.h"

#include <array>
#include <string>

namespace cv::vim {

std::int32_t SendVimReport(VimReportFunction function, void* context,
                           const VimReportContent& content) {
    // With no report function nothing is sent and zero is returned.
    if (!function)
        return 0;
    // Zero-terminated copies: the plug-in may read a text up to its zero.
    const std::u16string text(content.text);
    const std::u16string optionText(content.optionText);
    // The copies and this block live until the call returns, so the pointers the record holds stay
    // valid throughout the call.
    std::array<std::uint8_t, VimResultBlockSize> block{};
    VimReport record;
    record.Command = static_cast<std::int32_t>(content.kind);
    record.Text = text.c_str();
    record.TextLength = static_cast<std::int32_t>(text.size());
    record.OptionKind = content.optionKind;
    // An empty option text leaves OptionText and its length as VimReport sets them.
    if (!optionText.empty()) {
        record.OptionText = optionText.c_str();
        record.OptionTextLength = static_cast<std::int32_t>(optionText.size());
    }
    // Only a report that carries a result gets Data and DataSize. Otherwise the record keeps
    // VimReport's own values for them.
    if (content.result) {
        WriteVimResultBlock(*content.result, block);
        record.Data = block.data();
        record.DataSize = static_cast<std::int32_t>(block.size());
    }
    return function(context, record.Command, &record, static_cast<std::int32_t>(sizeof record));
}

} // namespace cv::vim
