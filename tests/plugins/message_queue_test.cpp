/*
 * Tests the plug-in's message queue: the rewriting of settlement wording, the copying of a
 * component report's texts and result block into a queued message, the first-in first-out buffer
 * with sequence numbers that wrap, and the log line format. Each report is built from a command
 * and text, with every other field zero or null.
 */
#include "cv/plugin/message_queue.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using cv::plugin::NormalizeSettleText;
using cv::plugin::TPayResponseMessage;
using cv::plugin::TPayResponseMessageBuffer;
using cv::plugin::VimReport;

// Fields are given by position, so they follow the order of the VimReport members: command, text
// and length first, then null or zero for the rest.
VimReport report(std::int32_t command, const char16_t* text, std::int32_t length) {
    return VimReport{command, text, length, nullptr, 0, 0, nullptr, 0};
}

// Each "dagsavslut", in any letter case, becomes lowercase "kortavslut". Existing "Kortavslut" and
// Latin-1 bytes such as 0xE4 pass unchanged.
TEST(MessageQueue, SettlementWordingIsRewritten) {
    const std::pair<const char*, const char*> cases[] = {
        {"Dagsavslut KLART", "kortavslut klart"},
        {"DAGSAVSLUT 1, dagsAvslut 2", "kortavslut 1, kortavslut 2"},
        {"Kortavslut KLART", "Kortavslut KLART"},
        {"Godk\xE4nd", "Godk\xE4nd"},
    };
    for (const auto& [text, normalized] : cases)
        EXPECT_EQ(NormalizeSettleText(text), normalized) << text;
}

TEST(MessageQueue, TextsAreCopiedUpToTheirZeroOrTheirLengthAndConverted) {
    const char16_t text[] = u"Godk\u00e4nd kortavslut\0rest";
    // This array has no terminating zero, so only the length limits the read.
    const char16_t unterminated[] = {u'P', u'I', u'N', u'X'};
    struct Case {
        const char16_t* text;
        std::int32_t length;
        const char* copied;
    };
    const Case cases[] = {
        {text, 100, "Godk\xE4nd kortavslut"}, // the zero comes first
        {text, 4, "Godk"},                    // the length comes first
        {unterminated, 3, "PIN"},             // no zero at all
        {text, 0, ""},
        {nullptr, 5, ""},
    };
    // The UTF-16 ä comes out as the single byte 0xE4, and a null text gives an empty string
    // whatever the length.
    for (const Case& c : cases) {
        const TPayResponseMessage message(report(1, c.text, c.length), 1);
        EXPECT_EQ(message.Text, c.copied) << c.length;
    }
    VimReport withOption = report(1, nullptr, 0);
    withOption.OptionKind = 3;
    withOption.OptionText = u"Dagsavslut;Nej";
    withOption.OptionTextLength = 14;
    const TPayResponseMessage message(withOption, 1);
    EXPECT_EQ(message.OptionText, "Dagsavslut;Nej") << "option texts are not rewritten";
    EXPECT_EQ(message.OptionKind, 3);
}

TEST(MessageQueue, OnlyAResultBlockOfTheExactSizeIsCopied) {
    std::vector<unsigned char> block(cv::plugin::kResultBlockSize, 0x5A);
    VimReport result = report(6, nullptr, 0);
    result.Data = block.data();
    result.DataSize = static_cast<std::int32_t>(block.size());
    const TPayResponseMessage copied(result, 1);
    EXPECT_TRUE(copied.HasData);
    EXPECT_EQ(copied.Data.back(), 0x5A);
    // The message keeps its own copy, so zeroing the source afterwards leaves 0x5A in it.
    block.assign(block.size(), 0); // the component may reuse its block at once
    EXPECT_EQ(copied.Data.front(), 0x5A);

    // One byte short is refused, and so is the right size with no pointer.
    result.DataSize = 5527;
    EXPECT_FALSE(TPayResponseMessage(result, 2).HasData);
    result.Data = nullptr;
    result.DataSize = 5528;
    EXPECT_FALSE(TPayResponseMessage(result, 3).HasData);
}

// Starting at 9999, messages are numbered 9999, 10000 and then 1, leaving 2 as the next number
// once the queue is empty.
TEST(MessageQueue, MessagesLeaveInArrivalOrderNumberedRoundTo1After10000) {
    TPayResponseMessageBuffer queue;
    queue.NextSequence = 9999;
    for (std::int32_t command : {1, 2, 3})
        queue.Enqueue(report(command, nullptr, 0));
    std::vector<std::pair<std::int32_t, std::int32_t>> taken;
    while (const TPayResponseMessage* oldest = queue.Oldest()) {
        taken.emplace_back(oldest->Sequence, oldest->Command);
        queue.RemoveOldest();
    }
    EXPECT_EQ(taken,
              (std::vector<std::pair<std::int32_t, std::int32_t>>{{9999, 1}, {10000, 2}, {1, 3}}));
    EXPECT_EQ(queue.NextSequence, 2);
    EXPECT_EQ(queue.Count(), 0u);
}

TEST(MessageQueue, LogLineNamesSequenceTimeAndCommand) {
    const TPayResponseMessage message(report(7, nullptr, 0), 42);
    const std::string line = message.LogLine();
    // The line starts with the sequence number and a space, ends with "  CMD" and the command, and
    // has the length of a yyMMdd HH:mm:ss.zzz timestamp between them.
    EXPECT_EQ(line.rfind("42 ", 0), 0u) << line;
    EXPECT_EQ(line.substr(line.size() - 7), "  CMD 7") << line;
    EXPECT_EQ(line.size(), std::string("42 yyMMdd HH:mm:ss.zzz  CMD 7").size()) << line;
}

} // namespace
