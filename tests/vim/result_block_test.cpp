#include "cv/vim/vim_result_block.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstring>

namespace {

using cv::vim::ReadVimResultBlock;
using cv::vim::VimResult;
using cv::vim::WriteVimResultBlock;

// A block put together byte by byte at the offsets the component writes, independent of the
// code under test.
struct RawBlock {
    std::array<std::uint8_t, 5528> bytes{};

    void int32At(std::size_t offset, std::int32_t value) {
        auto bits = static_cast<std::uint32_t>(value);
        for (std::size_t i = 0; i < 4; ++i, bits >>= 8)
            bytes[offset + i] = static_cast<std::uint8_t>(bits);
    }
    void doubleAt(std::size_t offset, double value) {
        auto bits = std::bit_cast<std::uint64_t>(value);
        for (std::size_t i = 0; i < 8; ++i, bits >>= 8)
            bytes[offset + i] = static_cast<std::uint8_t>(bits);
    }
    void textAt(std::size_t offset, const std::u16string& text) {
        for (std::size_t i = 0; i < text.size(); ++i) {
            bytes[offset + 2 * i] = static_cast<std::uint8_t>(text[i] & 0xFF);
            bytes[offset + 2 * i + 1] = static_cast<std::uint8_t>(text[i] >> 8);
        }
    }
    VimResult read() const { return ReadVimResultBlock(bytes); }
};

RawBlock everyField() {
    RawBlock raw;
    raw.int32At(0, 1);
    raw.textAt(4, u"Approved");
    raw.doubleAt(516, 120.5);
    raw.textAt(524, u"REF-4711");
    raw.textAt(1036, u"Customer copy\r\nTotal 120,50");
    raw.textAt(3084, u"Store copy");
    raw.textAt(5132, u"VISA");
    raw.textAt(5260, u"A0000000031010");
    raw.int32At(5524, 1);
    return raw;
}

TEST(VimResultBlock, ReadsEveryFieldAtItsOffset) {
    const VimResult result = everyField().read();
    EXPECT_EQ(result.ResultCode, 1);
    EXPECT_EQ(result.MessageText, "Approved");
    EXPECT_EQ(result.TotalAmount, 120.5);
    EXPECT_EQ(result.ReferenceText, "REF-4711");
    EXPECT_EQ(result.CustomerReceiptText, "Customer copy\r\nTotal 120,50");
    EXPECT_EQ(result.StoreReceiptText, "Store copy");
    EXPECT_EQ(result.CardTypeText, "VISA");
    EXPECT_EQ(result.AidText, "A0000000031010");
    EXPECT_EQ(result.VerifySignature, 1);
}

TEST(VimResultBlock, WriterPutsTheSameBytesAsTheComponent) {
    const RawBlock raw = everyField();
    std::array<std::uint8_t, 5528> written;
    written.fill(0xEE); // every byte outside the fields must come out zero
    WriteVimResultBlock(raw.read(), written);
    EXPECT_EQ(std::memcmp(written.data(), raw.bytes.data(), written.size()), 0);
}

TEST(VimResultBlock, NegativeNumbersAreLittleEndianTwosComplement) {
    RawBlock raw;
    raw.int32At(0, -2);
    raw.doubleAt(516, -99.75);
    raw.int32At(5524, 256); // only the value 1 asks for a signature; the reader keeps the number
    const VimResult result = raw.read();
    EXPECT_EQ(result.ResultCode, -2);
    EXPECT_EQ(result.TotalAmount, -99.75);
    EXPECT_EQ(result.VerifySignature, 256);
}

// Each area filled to its last unit, with non-zero bytes right behind it: a reader that runs
// past the area's end picks up the neighbour.
TEST(VimResultBlock, TextsFillingTheirWholeAreaEndAtTheArea) {
    RawBlock raw;
    raw.textAt(4, std::u16string(256, u'M'));
    raw.doubleAt(516, 120.5);
    raw.textAt(524, std::u16string(256, u'R'));
    raw.textAt(1036, std::u16string(1024, u'C'));
    raw.textAt(3084, std::u16string(1024, u'S'));
    raw.textAt(5132, std::u16string(64, u'T'));
    raw.textAt(5260, std::u16string(132, u'A'));
    raw.int32At(5524, 0x00410041); // would read as "AA" beyond the AID area
    const VimResult result = raw.read();
    EXPECT_EQ(result.MessageText, std::string(256, 'M'));
    EXPECT_EQ(result.ReferenceText, std::string(256, 'R'));
    EXPECT_EQ(result.CustomerReceiptText, std::string(1024, 'C'));
    EXPECT_EQ(result.StoreReceiptText, std::string(1024, 'S'));
    EXPECT_EQ(result.CardTypeText, std::string(64, 'T'));
    EXPECT_EQ(result.AidText, std::string(132, 'A'));
}

TEST(VimResultBlock, TextEndsAtItsFirstZeroWhateverFollows) {
    RawBlock raw;
    raw.textAt(4, std::u16string(u"OK\0garbage", 10));
    EXPECT_EQ(raw.read().MessageText, "OK");
}

TEST(VimResultBlock, Utf16BecomesWindows1252AndUnmappableCharactersBecomeQuestionMarks) {
    RawBlock raw;
    // Swedish letters and the euro sign exist in the code page; Omega, a lone surrogate and a
    // character outside the Basic Multilingual Plane (a surrogate pair) do not.
    raw.textAt(4, u"K\u00f6p \u00c5\u00e4 \u20ac5 \u03a9 \xd800 \U0001F600!");
    EXPECT_EQ(raw.read().MessageText, "K\xf6p \xc5\xe4 \x80"
                                      "5 ? ? ?!");
}

TEST(VimResultBlock, WriterCutsATextLongerThanItsAreaWithoutTouchingTheNextField) {
    VimResult result;
    result.CardTypeText = std::string(100, 'X');
    result.AidText = "A00001";
    std::array<std::uint8_t, 5528> block;
    WriteVimResultBlock(result, block);
    const VimResult read = ReadVimResultBlock(block);
    EXPECT_EQ(read.CardTypeText, std::string(64, 'X'));
    EXPECT_EQ(read.AidText, "A00001");
}

} // namespace
