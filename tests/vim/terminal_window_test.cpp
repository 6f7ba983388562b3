// The simulated terminal's window for a person at the screen: the person's choice in place of
// the scenario's outcome, the window closed by an interrupt, and the widget following the window.
#include "cv/platform/application.h"
#include "report_recorder.h"
#include "simulated_terminal.h"
#include "terminal_window.h"
#include "terminal_window_widget.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace cv::vim;
using cv::vim_terminal::ResultAborted;
using cv::vim_terminal::ResultCancelled;
using cv::vim_terminal::SimulatedTerminal;
using cv::vim_terminal::TerminalDisplay;
using cv::vim_terminal::TerminalWindow;
using Decision = TerminalWindow::Decision;
using Screen = TerminalWindow::Screen;

// A display the test looks at in place of a person: keeps each window the terminal shows and
// every screen each one passed, so that a wait for a screen that has come and gone does not
// miss it.
class WatchedDisplay {
public:
    TerminalDisplay display() {
        return {[] { return true; },
                [this](std::shared_ptr<TerminalWindow> window) {
                    std::size_t index = 0;
                    {
                        const std::lock_guard lock(mutex_);
                        index = windows_.size();
                        windows_.push_back(window);
                        screens_.push_back({window->screen()});
                    }
                    window->follow([this, index](const Screen& screen) {
                        const std::lock_guard lock(mutex_);
                        screens_[index].push_back(screen);
                        changed_.notify_all();
                    });
                    changed_.notify_all();
                    return nullptr;
                }};
    }

    // Waits until window `index` (counted from 0) exists and one of the screens it has shown
    // satisfies `match`.
    std::shared_ptr<TerminalWindow> await(std::size_t index,
                                          const std::function<bool(const Screen&)>& match) {
        std::unique_lock lock(mutex_);
        const bool seen = changed_.wait_for(lock, kBound, [&] {
            return index < windows_.size() &&
                   std::any_of(screens_[index].begin(), screens_[index].end(), match);
        });
        return seen ? windows_[index] : nullptr;
    }
    std::size_t count() const {
        const std::lock_guard lock(mutex_);
        return windows_.size();
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::shared_ptr<TerminalWindow>> windows_;
    std::vector<std::vector<Screen>> screens_;
};

bool waitingForCard(const Screen& screen) {
    return screen.display == "Insert, swipe or tap card";
}
bool awaited(const Screen& screen) {
    return screen.awaited;
}
bool closed(const Screen& screen) {
    return !screen.open;
}

class TerminalWindowTest : public ::testing::Test {
protected:
    TerminalWindowTest() { setenv("HomeOfCorvane", home.path().c_str(), 1); }
    ~TerminalWindowTest() override {
        terminal->VimCloseTerminal();
        unsetenv("HomeOfCorvane");
    }

    void scenario(const std::string& lines) {
        cv::test::writeFile(home.file("KX_VIM.ini"), "[Scenario]\r\n" + lines);
    }
    void registerTerminal() {
        ASSERT_EQ(terminal->VimRegisterTerminal(
                      u"", 0, &ReportRecorder::receive, &recorder,
                      u"LOGPATH=/tmp/;TerminalId=Pos 7;TerminalName=TLX0042;Verify Signature=1"),
                  1);
        ASSERT_TRUE(recorder.awaitResult());
    }
    std::int32_t pay(double amount, VimTransactionKind kind = VimTransactionKind::KindPayment) {
        return terminal->VimPaymentRequest(amount, 25, 0, 0, 752, u"R-1001", u"Anna", kind, u"1");
    }

    cv::test::TempDir home;
    ReportRecorder recorder;
    WatchedDisplay display;
    std::unique_ptr<SimulatedTerminal> terminal =
        std::make_unique<SimulatedTerminal>(display.display());
};

TEST_F(TerminalWindowTest, ThePersonsChoiceTakesThePlaceOfTheOutcomeForEachTransaction) {
    // The scenario would decline every transaction; the person decides instead, while the
    // scenario's tip, signature, balance and decline code still hold.
    scenario("Outcome=decline\r\nTip=20\r\nSignature=1\r\nBalance=512,5\r\n"
             "DeclineCode=51\r\nDeclineText=Insufficient funds\r\n");
    const struct {
        const char* name;
        double amount;
        VimTransactionKind kind;
        std::string shownKind;
        std::string shownAmount;
        Decision decision;
        std::int32_t code;
        std::string message;
        double total;
        std::int32_t verifySignature;
    } cases[] = {
        {"payment approved", 125.5, VimTransactionKind::KindPayment, "PURCHASE", "125,5",
         Decision::Approve, 1, "Approved", 145.5, 1},
        {"payment declined", 100, VimTransactionKind::KindPayment, "PURCHASE", "100",
         Decision::Decline, 51, "Insufficient funds", 0, 0},
        {"refund approved", -25, VimTransactionKind::KindPayment, "REFUND", "-25",
         Decision::Approve, 1, "Approved", -25, 0},
        {"reversal declined", 100, VimTransactionKind::KindReversal, "REVERSAL", "100",
         Decision::Decline, 51, "Insufficient funds", 0, 0},
        {"balance approved", 0, VimTransactionKind::KindBalanceRequest, "BALANCE", "0",
         Decision::Approve, 1, "Approved", 512.5, 0},
        {"card load approved", 50, VimTransactionKind::KindLoadCard, "LOAD CARD", "50",
         Decision::Approve, 1, "Approved", 50, 0},
    };
    registerTerminal();
    EXPECT_EQ(display.count(), 0u) << "a registration shows no window";
    // One terminal plays the cases one after another: each transaction gets a window of its own
    // that starts undecided, whatever the one before was told.
    std::size_t played = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(pay(c.amount, c.kind), 1);
        const auto window = display.await(played, waitingForCard);
        ASSERT_TRUE(window);
        const Screen shown = window->screen();
        EXPECT_EQ(shown.kind, c.shownKind);
        EXPECT_EQ(shown.amount, c.shownAmount);
        EXPECT_FALSE(shown.decision);
        ++played;
        ASSERT_TRUE(display.await(played - 1, awaited));
        EXPECT_TRUE(recorder.reports().back().text.starts_with("Authorising "))
            << "nothing is decided before the person";

        EXPECT_TRUE(window->decide(c.decision));
        EXPECT_FALSE(window->decide(Decision::Approve)) << "only the first choice counts";
        const auto result = recorder.awaitResult(played + 1);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->ResultCode, c.code);
        EXPECT_EQ(result->MessageText, c.message);
        EXPECT_DOUBLE_EQ(result->TotalAmount, c.total);
        EXPECT_EQ(result->VerifySignature, c.verifySignature);
        EXPECT_TRUE(display.await(played - 1, closed)) << "the window goes with its transaction";
    }
    EXPECT_EQ(display.count(), played);
}

TEST_F(TerminalWindowTest, AChoiceMadeWhileTheCardIsAwaitedIsKeptAndTheQuestionStillAsked) {
    scenario("OptionKind=3\r\nOptionPrompt=Kontokort?\r\nOptionChoices=Ja=1;Nej=2\r\n");
    registerTerminal();
    ASSERT_EQ(pay(100), 1);
    const auto window = display.await(0, waitingForCard);
    ASSERT_TRUE(window);
    // The terminal may have gone on to the question already; it awaits no choice before the
    // answer comes.
    EXPECT_FALSE(window->screen().awaited);
    EXPECT_TRUE(window->decide(Decision::Decline));
    // The window shows what the terminal displays, the cashier's question too.
    ASSERT_TRUE(display.await(0, [](const Screen& s) { return s.display == "Kontokort?"; }));
    EXPECT_EQ(terminal->VimSendResponse(u"1"), 1);
    const auto result = recorder.awaitResult(2);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->ResultCode, 2);
    EXPECT_EQ(result->MessageText, "Declined by the card issuer");
}

TEST_F(TerminalWindowTest, AnInterruptClosesTheWindowAndEndsTheTransactionAsWithoutIt) {
    const struct {
        const char* name;
        std::function<std::int32_t(IVimComponent&)> interrupt;
        std::optional<std::int32_t> code; // of the Result; none after a close
    } cases[] = {
        {"cancel", [](IVimComponent& t) { return t.VimSendCancelRequest(); }, ResultCancelled},
        {"abort", [](IVimComponent& t) { return t.VimAbort(); }, ResultAborted},
        {"close", [](IVimComponent& t) { return t.VimCloseTerminal(); }, std::nullopt},
    };
    std::size_t played = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        recorder.clear();
        registerTerminal();
        ASSERT_EQ(pay(100), 1);
        const auto window = display.await(played++, awaited);
        ASSERT_TRUE(window);

        EXPECT_EQ(c.interrupt(*terminal), 1);
        EXPECT_TRUE(display.await(played - 1, closed));
        EXPECT_FALSE(window->decide(Decision::Approve)) << "a closed window takes no choice";
        if (c.code) {
            const auto result = recorder.awaitResult(2);
            ASSERT_TRUE(result);
            EXPECT_EQ(result->ResultCode, *c.code);
        } else {
            // Closing waits for the terminal's thread: whatever it told is in by now.
            for (const Received& report : recorder.reports())
                EXPECT_NE(report.text, "Approved");
        }
    }
    // The terminal is free again: the next transaction asks the person anew.
    recorder.clear();
    registerTerminal();
    ASSERT_EQ(pay(100), 1);
    const auto next = display.await(played, waitingForCard);
    ASSERT_TRUE(next);
    EXPECT_TRUE(next->decide(Decision::Approve));
    const auto result = recorder.awaitResult(2);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->ResultCode, 1);
}

TEST_F(TerminalWindowTest, WithoutADisplayTheScenarioDecidesAlone) {
    terminal = std::make_unique<SimulatedTerminal>(TerminalDisplay{[] { return false; }, {}});
    scenario("Outcome=decline\r\n");
    registerTerminal();
    ASSERT_EQ(pay(100), 1);
    const auto result = recorder.awaitResult(2);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->ResultCode, 2);
    // The tests' own platform counts as none.
    EXPECT_FALSE(cv::platform::windowsReachAPerson());
}

// The widget, made as the window program makes it, follows its window as it changes on other
// threads: what it shows, the buttons' choice, and its end when the window closes.
TEST(TerminalWindowWidget, FollowsItsWindowAndHandsBackTheClick) {
    const auto widgetOf = [] {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (widget->objectName() == cv::vim_terminal::TerminalWindowObjectName &&
                widget->isVisible())
                return QPointer<QWidget>(widget);
        return QPointer<QWidget>();
    };
    // Made on the GUI thread as the window program does; the window changes on others.
    const auto showWidget = [](std::shared_ptr<TerminalWindow> window) {
        (new cv::vim_terminal::TerminalWindowWidget(window))->show();
    };

    auto window = std::make_shared<TerminalWindow>("PURCHASE", "125,5");
    window->display("Insert, swipe or tap card");
    showWidget(window);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !widgetOf().isNull(); }, 30000));
    QPointer<QWidget> widget = widgetOf();
    EXPECT_TRUE(widget->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    const auto* display = widget->findChild<QLabel*>("display");
    ASSERT_TRUE(display);
    const QString shown = [&] {
        QStringList texts;
        for (const QLabel* label : widget->findChildren<QLabel*>())
            texts << label->text();
        return texts.join('|');
    }();
    EXPECT_TRUE(shown.contains("PURCHASE")) << shown.toStdString();
    EXPECT_TRUE(shown.contains("125,5")) << shown.toStdString();
    EXPECT_EQ(display->text(), "Insert, swipe or tap card");

    std::thread([window] { window->display("Kontokort?"); }).join();
    EXPECT_TRUE(QTest::qWaitFor([&] { return display->text() == "Kontokort?"; }, 30000));
    // The terminal's thread waits for the person; the prompt says so and a click answers it.
    const auto* prompt = widget->findChild<QLabel*>("prompt");
    ASSERT_TRUE(prompt);
    std::optional<Decision> decided;
    std::thread terminal([&] { decided = window->awaitDecision(); });
    EXPECT_TRUE(QTest::qWaitFor([&] { return prompt->isVisible(); }, 30000));
    auto* approve = widget->findChild<QPushButton*>("approve");
    QTest::mouseClick(approve, Qt::LeftButton);
    terminal.join();
    EXPECT_EQ(decided, Decision::Approve);
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return !approve->isEnabled() && !prompt->isVisible(); }, 30000));

    std::thread([window] { window->close(); }).join();
    EXPECT_TRUE(QTest::qWaitFor([&] { return widget.isNull(); }, 30000));

    // A person closing the window declines.
    auto second = std::make_shared<TerminalWindow>("REFUND", "-25");
    showWidget(second);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !widgetOf().isNull(); }, 30000));
    widget = widgetOf();
    widget->close();
    EXPECT_EQ(second->screen().decision, Decision::Decline);
    EXPECT_TRUE(QTest::qWaitFor([&] { return widget.isNull(); }, 30000));
}

} // namespace
