#pragma once

// One report of the terminal component, copied whole while the report function runs, so that
// nothing refers to the component's memory once the function has returned.

#include "cv/vim/vim_component.h"
#include "cv/vim/vim_result_block.h"

#include <QDateTime>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace cv::vim {

class TPayResponseMessage {
public:
    TPayResponseMessage(const VimReport& report, std::int32_t sequence);

    // The sequence number, the creation time " yyMMdd HH:mm:ss.zzz " and " CMD " with the
    // Command.
    std::string LogLine() const;

    bool HasData = false; // a result block of exactly VimResultBlockSize bytes was copied
    std::int32_t Command = 0;
    std::int32_t OptionKind = 0;
    std::vector<std::uint8_t> Data; // the block when HasData, else empty
    std::string OptionText;         // Windows-1252
    std::string Text;               // Windows-1252, settlement wording rewritten
    std::int32_t Sequence = 0;
    QDateTime Created;
    // How many reports the queue had accepted with this one; unlike Sequence it never wraps,
    // so a dialog tells the reports that came before its request from those after.
    std::uint64_t Arrival = 0;
};

// A day-end settlement reads as a card settlement: a text holding "dagsavslut" (any case) has
// it replaced by "kortavslut" and is lower-cased whole; any other text is returned unchanged.
std::string NormalizeSettleText(std::string_view text);

// The report's text, or empty when the record carries none (no address or a length not above 0).
std::string ReportText(const VimReport& report);

} // namespace cv::vim
