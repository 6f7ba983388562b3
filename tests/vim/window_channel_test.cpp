// The messages between the simulated terminal and its window program: what one side writes the
// other reads back as it was, and nothing else is taken for a screen or a decision.
#include "window_channel.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

namespace {

using cv::vim_terminal::decodeDecision;
using cv::vim_terminal::decodeScreen;
using cv::vim_terminal::encodeDecision;
using cv::vim_terminal::encodeScreen;
using cv::vim_terminal::MaxWindowMessageBytes;
using Decision = cv::vim_terminal::TerminalWindow::Decision;
using Screen = cv::vim_terminal::TerminalWindow::Screen;

TEST(WindowChannel, ScreensAndDecisionsArriveAsTheyWereSent) {
    // The screens cover no decision, a negative amount with a decision, a display with CRLF and a
    // byte above 0x7F, and every field empty.
    const Screen screens[] = {
        {"PURCHASE", "125,5", "Insert, swipe or tap card", std::nullopt, false, true},
        {"REFUND", "-25", "", Decision::Approve, true, true},
        {"REVERSAL", "10", "Rad ett\r\nK\xF6p", Decision::Decline, true, false},
        {"", "", "", std::nullopt, false, false},
    };
    for (const Screen& sent : screens) {
        const auto got = decodeScreen(encodeScreen(sent));
        ASSERT_TRUE(got) << sent.kind;
        EXPECT_EQ(got->kind, sent.kind);
        EXPECT_EQ(got->amount, sent.amount);
        EXPECT_EQ(got->display, sent.display);
        EXPECT_EQ(got->decision, sent.decision);
        EXPECT_EQ(got->awaited, sent.awaited);
        EXPECT_EQ(got->open, sent.open);
    }
    // Decision messages must round-trip on their own as well.
    for (const Decision decision : {Decision::Approve, Decision::Decline})
        EXPECT_EQ(decodeDecision(encodeDecision(decision)), decision);
}

TEST(WindowChannel, ALongDisplayIsCutToFitOneMessage) {
    // A display three times the message limit forces the encoder to cut.
    Screen screen{"PURCHASE", "1", std::string(3 * MaxWindowMessageBytes, 'x'), {}, true, true};
    const std::string message = encodeScreen(screen);
    EXPECT_LE(message.size(), MaxWindowMessageBytes);
    const auto got = decodeScreen(message);
    ASSERT_TRUE(got);
    EXPECT_TRUE(got->awaited) << "the fields after the display survive the cut";
    // Only the display is shortened, so what arrives is some run of 'x' of unspecified length.
    EXPECT_EQ(got->display, std::string(got->display.size(), 'x'));
}

TEST(WindowChannel, AnythingElseIsNoScreenAndNoDecision) {
    const Screen screen{"PURCHASE", "1", "", {}, false, true};
    // Joins the parts with one NUL between each, the layout the accepted message below confirms:
    // tag, kind, amount, display, decision, then the two flags.
    const auto fields = [](std::initializer_list<std::string> parts) {
        std::string message;
        for (const std::string& part : parts)
            message += (message.empty() ? "" : std::string(1, '\0')) + part;
        return message;
    };
    ASSERT_TRUE(decodeScreen(fields({"screen", "PURCHASE", "1", "", "approve", "0", "1"})));
    const std::string unknownDecision = fields({"screen", "PURCHASE", "1", "", "maybe", "0", "1"});
    // The last field of an encoded screen is the open flag; replacing its character gives a flag
    // that is neither 0 nor 1.
    std::string badFlag = encodeScreen(screen);
    badFlag.back() = 'x';
    // Each must be refused: empty text, a tag alone, a decision message, a trailing extra field,
    // an unknown decision and a bad flag.
    const std::string messages[] = {
        "",
        "screen",
        encodeDecision(Decision::Approve),
        encodeScreen(screen) + std::string(1, '\0') + "extra",
        unknownDecision,
        badFlag,
    };
    for (const std::string& message : messages)
        EXPECT_FALSE(decodeScreen(message)) << message;
    for (const std::string& message :
         {std::string(), std::string("decision"), std::string("decision\0yes", 12),
          std::string("decision\0approve\0", 17), encodeScreen(screen)})
        EXPECT_FALSE(decodeDecision(message)) << message;
}

} // namespace
