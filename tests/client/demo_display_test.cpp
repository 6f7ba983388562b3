// The demo's roads on a display of the test's own, used as a person uses them: the payment
// dialog and the simulated terminal's window are found by their titles and answered by
// keyboard and mouse.
#include "demo_home.h"
#include "x_display.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>

namespace cv::test {
namespace {

using ::testing::HasSubstr;

constexpr int tillLimitMs = 90000;

// A till started from the demo's home on the test's display; killed if the test ends first.
class TillOnDisplay {
public:
    TillOnDisplay(const DemoHome& home, const XDisplay& display, const QStringList& arguments) {
        process_.setWorkingDirectory(QString::fromStdString(home.dir()));
        process_.setProcessEnvironment(home.tillEnvironment(display.environment()));
        process_.start(home.till(), arguments);
    }
    ~TillOnDisplay() {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished();
        }
    }
    // The till's output once it has ended, or nothing when it does not end in time.
    std::optional<std::string> output() {
        if (!process_.waitForFinished(tillLimitMs))
            return std::nullopt;
        return process_.readAllStandardOutput().toStdString();
    }

private:
    QProcess process_;
};

// Gives `window` the focus, as a person clicking into it would.
void focusWindow(const XDisplay& display, const std::string& window) {
    display.focus(window);
    ASSERT_TRUE(
        waitUntil([&] { return display.focusedWindow() == window; }, std::chrono::seconds(30)));
}

// The cashier types the amount into the stand-alone terminal's dialog and confirms it with two
// Enters: the first moves to Confirm, the second presses it. A reversal's dialog says what it
// is in its title.
TEST(DemoOnDisplay, StandAloneTerminalPaymentConfirmedByKeyboard) {
    XDisplay display;
    DemoHome home("extern", false);
    ASSERT_TRUE(home.installed());
    {
        TillOnDisplay till(home, display, {"pay", "125,50"});
        const auto dialog = display.waitForWindow("Betalning 1.0 - Extern");
        ASSERT_TRUE(dialog) << "no payment dialog";
        focusWindow(display, *dialog);
        display.key("ctrl+a");
        display.type("99,5");
        display.key("Return");
        display.key("Return");
        const auto output = till.output();
        ASSERT_TRUE(output) << "the second Enter did not confirm the payment";
        EXPECT_THAT(*output, HasSubstr("Result: APPROVED\n"));
        EXPECT_THAT(*output, HasSubstr("ResponsePaidAmount: 99,5\n"));
    }
    // The next till comes once this one's server has closed down.
    stopServersIn(home.dir());
    {
        TillOnDisplay till(home, display, {"reverse", "99,5"});
        const auto dialog = display.waitForWindow("Betalning 1.0 - Extern - MAKULERING");
        ASSERT_TRUE(dialog) << "the reversal's dialog does not say that it is one";
        EXPECT_TRUE(display.windows("^Betalning 1.0 - Extern$").empty());
        focusWindow(display, *dialog);
        display.key("Return");
        display.key("Return");
        const auto output = till.output();
        ASSERT_TRUE(output);
        EXPECT_THAT(*output, HasSubstr("Result: APPROVED\n"));
    }
}

// `scripts/demo --vim` with a person at the screen: the amount is confirmed in the payment
// dialog, then the simulated terminal's window, while that dialog still waits, takes the
// answer: Approve clicked, Decline by keyboard; or the dialog's Cancel ends the payment and
// takes the terminal's window away.
TEST(DemoOnDisplay, VimPaymentAnsweredOnTheTerminalsWindow) {
    XDisplay display;
    DemoHome home("vim", false);
    ASSERT_TRUE(home.installed());
    enum class Answer { ApproveByMouse, DeclineByKeyboard, CancelInTheDialog };
    const struct {
        Answer answer;
        const char* result;
        const char* message;
    } cases[] = {
        {Answer::ApproveByMouse, "Result: APPROVED\n", "ResponseCardType: VISA\n"},
        {Answer::DeclineByKeyboard, "Result: NOT APPROVED\n", "Declined by the card issuer"},
        {Answer::CancelInTheDialog, "Result: NOT APPROVED\n", "ResponseIsSuccess: 0\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        TillOnDisplay till(home, display, {"pay", "125,50"});
        const auto dialog = display.waitForWindow("Betalning 1.0 - VIM");
        ASSERT_TRUE(dialog) << "no payment dialog";
        if (c.answer == Answer::ApproveByMouse) {
            display.click(*dialog, 108 + 134 / 2, 196 + 37 / 2); // Confirm
        } else {
            focusWindow(display, *dialog);
            display.key("Return");
            display.key("Return");
        }
        const auto terminal = display.waitForWindow("Simulated VIM terminal");
        ASSERT_TRUE(terminal) << "no terminal window";
        EXPECT_FALSE(display.windows("^Betalning 1.0 - VIM$").empty()) << "the dialog waits";
        // Approve and Decline share the foot of the window, Approve on the left.
        const auto [x, y, width, height] = display.geometry(*terminal);
        switch (c.answer) {
        case Answer::ApproveByMouse:
            display.click(*terminal, width / 4, height - 26);
            break;
        case Answer::DeclineByKeyboard:
            focusWindow(display, *terminal);
            display.key("alt+d");
            break;
        case Answer::CancelInTheDialog:
            focusWindow(display, *dialog);
            display.key("Escape");
            break;
        }
        const auto output = till.output();
        ASSERT_TRUE(output) << "the till did not end";
        EXPECT_THAT(*output, HasSubstr(c.result));
        EXPECT_THAT(*output, HasSubstr(c.message));
        EXPECT_TRUE(display.waitForWindowGone("Simulated VIM terminal"));
        // The next till comes once this one's server has closed down.
        stopServersIn(home.dir());
    }
}

} // namespace
} // namespace cv::test
