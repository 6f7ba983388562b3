/*
 * Reads and writes the fixed-size result block that carries a VimResult across the component
 * boundary. Integers and the double sit little-endian at the vim_block offsets. Texts sit in fixed
 * areas as UTF-16 units, converted to and from Windows-1252 through vim_text.
 */
#include "cv/vim/vim_result_block.h"

#include "vim_text.h"

#include <algorithm>
#include <bit>

namespace cv::vim {

namespace {

using Block = std::span<const std::uint8_t, VimResultBlockSize>;
using MutableBlock = std::span<std::uint8_t, VimResultBlockSize>;

std::uint64_t readLittleEndian(Block block, std::size_t offset, std::size_t bytes) {
    std::uint64_t value = 0;
    // Walks from the highest byte down, shifting left each time, so the first byte ends lowest:
    // bytes 0x34, 0x12 read as 0x1234.
    for (std::size_t i = bytes; i-- > 0;)
        value = (value << 8) | block[offset + i];
    return value;
}

void writeLittleEndian(MutableBlock block, std::size_t offset, std::size_t bytes,
                       std::uint64_t value) {
    // Stores the lowest byte first and shifts the value right each step, so only the low `bytes`
    // bytes of the value are kept.
    for (std::size_t i = 0; i < bytes; ++i, value >>= 8)
        block[offset + i] = static_cast<std::uint8_t>(value & 0xFF);
}

std::int32_t readInt32(Block block, std::size_t offset) {
    // The 32-bit pattern is taken as signed: bytes FF FF FF FF read as -1.
    return static_cast<std::int32_t>(
        static_cast<std::uint32_t>(readLittleEndian(block, offset, 4)));
}

double readDouble(Block block, std::size_t offset) {
    // The eight bytes are taken as the double's bit pattern, with no numeric conversion.
    return std::bit_cast<double>(readLittleEndian(block, offset, 8));
}

// Up to the first zero unit, never beyond the area.
std::string readText(Block block, VimTextArea area) {
    std::u16string text;
    // A unit is read only when both its bytes lie in the area. For a 5-byte area at offset 10,
    // units at 10 and 12 are read, and 14 is not, since 15 < 15 fails.
    for (std::size_t at = area.offset; at + 1 < area.offset + area.bytes; at += 2) {
        const auto unit = static_cast<char16_t>(readLittleEndian(block, at, 2));
        if (unit == u'\0')
            break;
        text += unit;
    }
    return ansiFromUtf16(text);
}

void writeText(MutableBlock block, VimTextArea area, const std::string& ansi) {
    const std::u16string text = utf16FromAnsi(ansi);
    // A text with more units than the area holds is cut to area.bytes / 2 units. A full area then
    // has no zero unit, and the reader stops at the area's end.
    const std::size_t units = std::min(text.size(), area.bytes / 2);
    for (std::size_t i = 0; i < units; ++i)
        writeLittleEndian(block, area.offset + 2 * i, 2, text[i]);
}

} // namespace

VimResult ReadVimResultBlock(Block block) {
    VimResult result;
    result.ResultCode = readInt32(block, vim_block::ResultCode);
    result.MessageText = readText(block, vim_block::MessageText);
    result.TotalAmount = readDouble(block, vim_block::TotalAmount);
    result.ReferenceText = readText(block, vim_block::ReferenceText);
    result.CustomerReceiptText = readText(block, vim_block::CustomerReceiptText);
    result.StoreReceiptText = readText(block, vim_block::StoreReceiptText);
    result.CardTypeText = readText(block, vim_block::CardTypeText);
    result.AidText = readText(block, vim_block::AidText);
    result.VerifySignature = readInt32(block, vim_block::VerifySignature);
    return result;
}

void WriteVimResultBlock(const VimResult& result, MutableBlock block) {
    // Zero-filling first ends every shorter text with a zero unit and leaves unused bytes zero.
    std::fill(block.begin(), block.end(), std::uint8_t{0});
    writeLittleEndian(block, vim_block::ResultCode, 4,
                      static_cast<std::uint32_t>(result.ResultCode));
    writeText(block, vim_block::MessageText, result.MessageText);
    writeLittleEndian(block, vim_block::TotalAmount, 8,
                      std::bit_cast<std::uint64_t>(result.TotalAmount));
    writeText(block, vim_block::ReferenceText, result.ReferenceText);
    writeText(block, vim_block::CustomerReceiptText, result.CustomerReceiptText);
    writeText(block, vim_block::StoreReceiptText, result.StoreReceiptText);
    writeText(block, vim_block::CardTypeText, result.CardTypeText);
    writeText(block, vim_block::AidText, result.AidText);
    writeLittleEndian(block, vim_block::VerifySignature, 4,
                      static_cast<std::uint32_t>(result.VerifySignature));
}

} // namespace cv::vim
