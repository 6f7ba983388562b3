#pragma once

#include <QDateTime>

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>

namespace cv::plugin {

// The report record a terminal component hands to its plug-in's report function. The x86-64
// form of the 32-byte record: each address is 8 bytes wide, every other field keeps its order.
struct VimReport {
    std::int32_t Command;
    const char16_t* Text; // zero-terminated UTF-16
    std::int32_t TextLength;
    const void* Data;
    std::int32_t DataSize;
    std::int32_t OptionKind;
    const char16_t* OptionText; // zero-terminated UTF-16
    std::int32_t OptionTextLength;
};
static_assert(sizeof(VimReport) == 56);

// Size of the result block that a Result report carries.
inline constexpr std::size_t kResultBlockSize = 5528;

// One report, copied whole: it no longer refers to the component's memory.
class TPayResponseMessage {
public:
    TPayResponseMessage(const VimReport& report, std::int32_t sequence);

    // Sequence, " yyMMdd HH:mm:ss.zzz ", " CMD " and the command.
    std::string LogLine() const;

    bool HasData = false;
    std::int32_t Command = 0;
    std::int32_t OptionKind = 0;
    std::array<unsigned char, kResultBlockSize> Data{};
    std::string OptionText; // Windows-1252
    std::string Text;       // Windows-1252, settlement wording rewritten
    std::int32_t Sequence = 0;
    QDateTime Created;
};

// "dagsavslut" (any case) becomes "kortavslut" and the whole text lower case; any other text
// is returned unchanged.
std::string NormalizeSettleText(const std::string& text);

// The reports waiting for the dialog, oldest first, numbered 1 to 10000 and round again.
class TPayResponseMessageBuffer {
public:
    static constexpr std::int32_t kLastSequence = 10000;

    void Enqueue(const VimReport& report);
    std::size_t Count() const { return messages_.size(); }
    const TPayResponseMessage* Oldest() const;
    void RemoveOldest();

    std::int32_t NextSequence = 1;

private:
    std::deque<std::unique_ptr<TPayResponseMessage>> messages_;
};

} // namespace cv::plugin
