#pragma once

// The component's side of a report: the record, with the result block of a Result report,
// built for the length of one call of the report function.

#include "cv/vim/vim_component.h"
#include "cv/vim/vim_result_block.h"

#include <cstdint>
#include <string_view>

namespace cv::vim {

struct VimReportContent {
    VimReportKind kind = VimReportKind::ReportInfo;
    std::u16string_view text;
    std::int32_t optionKind = 0;
    std::u16string_view optionText;    // none when empty
    const VimResult* result = nullptr; // the block of a Result report
};

// Calls `function` with the report; its answer, or 0 when there is no function.
std::int32_t SendVimReport(VimReportFunction function, void* context,
                           const VimReportContent& content);

} // namespace cv::vim
