#pragma once

// The 5528-byte result block that travels with a Result report: the component writes it, the
// plug-in reads it. Numbers are little-endian; texts are UTF-16LE in fixed areas, ending at
// their first zero or at the end of the area.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace cv::vim {

inline constexpr std::size_t VimResultBlockSize = 5528;

struct VimTextArea {
    std::size_t offset;
    std::size_t bytes;
};

// Where each field lies in the block.
namespace vim_block {
inline constexpr std::size_t ResultCode = 0;
inline constexpr VimTextArea MessageText{4, 512};
inline constexpr std::size_t TotalAmount = 516;
inline constexpr VimTextArea ReferenceText{524, 512};
inline constexpr VimTextArea CustomerReceiptText{1036, 2048};
inline constexpr VimTextArea StoreReceiptText{3084, 2048};
inline constexpr VimTextArea CardTypeText{5132, 128};
inline constexpr VimTextArea AidText{5260, 264};
inline constexpr std::size_t VerifySignature = 5524;
} // namespace vim_block

// The fields of a block; texts in Windows-1252, as the records hold them.
struct VimResult {
    std::int32_t ResultCode = 0;
    std::string MessageText;
    double TotalAmount = 0;
    std::string ReferenceText;
    std::string CustomerReceiptText;
    std::string StoreReceiptText;
    std::string CardTypeText;
    std::string AidText;
    std::int32_t VerifySignature = 0;
};

// Characters Windows-1252 cannot hold become '?'.
VimResult ReadVimResultBlock(std::span<const std::uint8_t, VimResultBlockSize> block);

// Fills the whole block: every byte outside the fields is zero. A text longer than its area
// fills the area without a terminating zero.
void WriteVimResultBlock(const VimResult& result,
                         std::span<std::uint8_t, VimResultBlockSize> block);

} // namespace cv::vim
