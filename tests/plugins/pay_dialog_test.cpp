// The payment dialog's logic on a clock of the test's own: states, timers, checks on the
// amount, cancel, time-outs, automatic approval and the progress it publishes.
#include "dialog_fixture.h"
#include "test_support.h"

#include "cv/language_binding.h"
#include "cv/log_file.h"
#include "cv/platform/message_box.h"
#include "cv/platform/modal_form.h"
#include "cv/platform/profile_file.h"
#include "cv/plugin/pay_dialog.h"

#include <QFile>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using cv::TCVArticle;
using cv::TCVOrder;
using cv::TMakePayment;
using cv::TMakeRefund;

using cv::plugin::TFormDoPay;
using cv::plugin::ProcessStates::Command;
using cv::plugin::ProcessStates::Idle;
using cv::plugin::ProcessStates::Payment;
using cv::plugin::ProcessStates::Registering;
using cv::test::FakeWindow;
using cv::test::ManualClock;
namespace ModalResult = cv::platform::ModalResult;
namespace Answers = cv::platform::MessageResult;

// Expected texts are taken from the loaded resources, so the checks follow the language in use
// instead of fixed strings.
std::string text(int number) {
    return cv::ResourceText(number);
}

// A terminal that never answers: a cancel only starts the close-down.
class SilentTerminal final : public TFormDoPay {
public:
    using TFormDoPay::TFormDoPay;
    // With no cancel sent on, the payment stays in Payment and only the dialog's own timers can
    // end it.
    void SendCancel() override {}
};

// A terminal that cannot be reached when the payment is to be sent.
class UnreachableTerminal final : public TFormDoPay {
public:
    using TFormDoPay::TFormDoPay;
    // The base start runs for its side effects; the error text and the false result then stand for
    // a terminal that dropped away, which shows as resource text 104 followed by the error.
    bool StartPayment() override {
        TFormDoPay::StartPayment();
        SetErrorText("Connection lost");
        return false;
    }
};

// Declaration order matters: the clock must exist before the dialog takes its timers, and the
// window is built on both. Every timer the dialog arms runs on this manual clock, so time passes
// only when a test advances or fires it.
template <typename Dialog = TFormDoPay> struct DialogFixture {
    DialogFixture() : dialog(clock.timers()), window(dialog, clock) {
        dialog.ConfigDir = home.path() + "/";
        // Each status error the dialog reports is collected, so a test can check exactly what was
        // published.
        dialog.SetStatusCallback([this](const std::string& error) { errors.push_back(error); });
    }
    // The configuration file lives in the fixture's temporary directory, which ConfigDir also
    // points at with a trailing slash.
    std::string config() const { return home.file("CV_Master.config"); }

    cv::test::TempDir home;
    ManualClock clock;
    Dialog dialog;
    FakeWindow window;
    std::vector<std::string> errors;
};

// A MaxWithdraw of -1 means no withdrawal limit, so every test starts from an amount the cashier
// may change freely.
TMakePayment payment(double amount) {
    TMakePayment record;
    record.Amount = amount;
    record.SetReceiptReference("R-1");
    record.MaxWithdraw = -1;
    return record;
}

TEST(PayDialog, AttachedPaymentWaitsForTheCashierWithTheAmountShown) {
    DialogFixture f;
    TMakePayment record = payment(125.5);
    f.dialog.SetPaymentRecord(&record);
    EXPECT_EQ(f.dialog.ProcessState, Idle);
    EXPECT_FALSE(f.dialog.Waiting);
    EXPECT_EQ(f.dialog.Screen().amountText, "125,5");
    EXPECT_TRUE(f.dialog.Screen().amountEnabled);
    EXPECT_TRUE(f.dialog.Screen().confirmVisible);
    EXPECT_FALSE(f.dialog.Screen().waitPanelVisible);
    // Progress code 7 marks a payment that waits for the cashier; confirming moves it to 3, as
    // checked below.
    EXPECT_EQ(record.CurrentProcessStatus, 7);
    // No timer is armed: without automatic approval nothing fires however long the clock runs.
    EXPECT_FALSE(f.clock.fireNext()) << "nothing is confirmed without the cashier";

    f.dialog.ConfirmClick();
    EXPECT_EQ(f.dialog.ProcessState, Payment);
    EXPECT_TRUE(f.dialog.Waiting);
    EXPECT_TRUE(f.dialog.Screen().waitPanelVisible);
    EXPECT_FALSE(f.dialog.Screen().amountVisible);
    // The paid amount is taken from the amount field at confirm time, here the untouched 125,5.
    EXPECT_DOUBLE_EQ(record.ResponsePaidAmount, 125.5);
    EXPECT_EQ(record.CurrentProcessStatus, 3);
}

TEST(PayDialog, RefundAmountCannotBeEdited) {
    DialogFixture f;
    TMakeRefund record;
    record.Amount = 40;
    f.dialog.SetRefundRecord(&record);
    EXPECT_FALSE(f.dialog.Screen().amountEnabled);
    // A refund's amount is fixed, so neither the field nor the keypad accepts input, and
    // confirming pays the record's 40 as it stands.
    EXPECT_FALSE(f.dialog.Screen().keypadEnabled);
    f.dialog.ConfirmClick();
    EXPECT_DOUBLE_EQ(record.ResponsePaidAmount, 40);
    EXPECT_EQ(record.CurrentProcessStatus, 0) << "a refund gets no progress codes";
}

TEST(PayDialog, AutomaticApprovalWaits200MsTheFirstTimeAnd50MsLater) {
    DialogFixture f;
    ASSERT_EQ(TFormDoPay::AutoApproveDelay(), 200);
    // The same dialog takes two automatic payments in turn: the first waits 200 ms, the next 50
    // ms. Advancing to one millisecond short of each delay, then by the last millisecond, pins the
    // boundary exactly.
    for (const int delay : {200, 50}) {
        TMakePayment record = payment(10);
        record.AutoApprove = true;
        f.dialog.SetPaymentRecord(&record);
        f.clock.advance(delay - 1);
        EXPECT_EQ(f.dialog.ProcessState, Idle) << delay;
        f.clock.advance(1);
        EXPECT_EQ(f.dialog.ProcessState, Payment) << delay;
        EXPECT_DOUBLE_EQ(record.ResponsePaidAmount, 10);
        EXPECT_NE(record.CurrentProcessStatus, 7) << "nobody waits for the cashier";
        // Detaching and going back to Idle readies the dialog for the next record while keeping
        // its shortened delay.
        f.dialog.SetPaymentRecord(nullptr);
        f.dialog.SetProcessState(Idle);
    }
}

TEST(PayDialog, ReversalIsConfirmedAutomatically) {
    DialogFixture f;
    TMakePayment record = payment(10);
    // Marking the record as a reversal switches on AutoApprove when it is attached, so the
    // reversal goes to Payment at 200 ms like any automatic approval.
    record.SetResponseIsReversal(true);
    f.dialog.SetPaymentRecord(&record);
    EXPECT_TRUE(record.AutoApprove);
    f.clock.advance(200);
    EXPECT_EQ(f.dialog.ProcessState, Payment);
}

TEST(PayDialog, DetachingTheRecordStopsTheAutomaticApproval) {
    DialogFixture f;
    TMakePayment record = payment(10);
    record.AutoApprove = true;
    f.dialog.SetPaymentRecord(&record);
    // Detaching the record before its delay ends stops the approval; 1000 ms is well past the 200
    // ms wait, and nothing was shown, started or paid.
    f.dialog.SetPaymentRecord(nullptr);
    f.clock.advance(1000);
    EXPECT_EQ(f.dialog.ProcessState, Idle);
    EXPECT_TRUE(f.window.messages.empty());
    EXPECT_DOUBLE_EQ(record.ResponsePaidAmount, 0);
}

TEST(PayDialog, AutomaticPaymentHasNoCancelWhenAutoModeCancelIsOff) {
    for (const bool allowed : {true, false}) {
        DialogFixture f;
        f.dialog.AllowAutoModeCancel = allowed;
        TMakePayment record = payment(10);
        record.AutoApprove = true;
        // The delay is read rather than fixed, so the clock is advanced by exactly the wait this
        // approval uses.
        const int delay = TFormDoPay::AutoApproveDelay();
        f.dialog.SetPaymentRecord(&record);
        f.clock.advance(delay);
        ASSERT_EQ(f.dialog.ProcessState, Payment);
        // In an automatic payment the Cancel button is shown only when AllowAutoModeCancel is on.
        EXPECT_EQ(f.dialog.Screen().cancelVisible, allowed);
    }
}

// Amounts the cashier types, and what becomes of them.
struct AmountCase {
    const char* name;
    double recordAmount;
    // A MaxWithdraw of -1 means no limit, and 0 allows nothing above the record's amount.
    int maxWithdraw;
    // Only a card payment is checked against the withdrawal limit; in the last case 900 passes
    // with a limit of 0.
    bool eft;
    const char* typed;
    bool accepted;
    // A refused amount puts the record's amount back into the field, so the cashier sees the
    // amount it started from.
    const char* amountAfter;
};

// The ceiling is the record's amount plus MaxWithdraw, compared in whole cents: 100 + 500 lets 600
// through but not 600,01; 100,10 + 500 gives exactly 600,10. Comparing cents keeps 0,70 against
// "0,7" from failing on floating-point error.
TEST(PayDialog, WithdrawalLimitIsComparedInWholeCents) {
    const AmountCase cases[] = {
        {"above the limit", 100, 500, true, "700", false, "100"},
        {"at the limit", 100, 500, true, "600", true, "600"},
        {"one cent above", 100, 500, true, "600,01", false, "100"},
        {"at the limit with cents", 100.10, 500, true, "600,10", true, "600,10"},
        {"at the limit, odd cents", 0.70, 0, true, "0,7", true, "0,7"},
        {"no withdrawal allowed", 100, 0, true, "100,01", false, "100"},
        {"no limit", 100, -1, true, "100000", true, "100000"},
        {"not a card payment", 100, 0, false, "900", true, "900"},
    };
    for (const AmountCase& c : cases) {
        // A fresh fixture per case keeps each case's messages and state apart.
        DialogFixture f;
        TMakePayment record = payment(c.recordAmount);
        record.MaxWithdraw = c.maxWithdraw;
        record.ResponseEFT = c.eft;
        record.SetMaxWithdrawErrorMsg("Max uttag 500");
        f.dialog.SetPaymentRecord(&record);
        f.dialog.SetAmountText(c.typed);
        f.dialog.ConfirmClick();
        EXPECT_EQ(f.dialog.ProcessState == Payment, c.accepted) << c.name;
        EXPECT_EQ(f.dialog.Screen().amountText, c.amountAfter) << c.name;
        if (c.accepted) {
            EXPECT_TRUE(f.window.messages.empty()) << c.name;
        } else {
            // The refusal shows the record's own withdrawal message, and nothing is paid.
            EXPECT_EQ(f.window.messages, std::vector<std::string>{"Max uttag 500"}) << c.name;
            EXPECT_DOUBLE_EQ(record.ResponsePaidAmount, 0) << c.name;
        }
    }
}

TEST(PayDialog, AmountThatIsNoNumberOrZeroIsRefused) {
    // Only a comma is a decimal sign, so "12.50" is no number. Zero and amounts below a cent, such
    // as 0,004, are numbers but no amount; their message adds a carriage return and the typed
    // text.
    const std::pair<const char*, std::string> cases[] = {
        {"abc", text(30)},
        {"12.50", text(30)},
        {"0", text(30) + "\r0"},
        {"0,004", text(30) + "\r0,004"},
    };
    for (const auto& [typed, message] : cases) {
        DialogFixture f;
        TMakePayment record = payment(10);
        f.dialog.SetPaymentRecord(&record);
        f.dialog.SetAmountText(typed);
        f.dialog.ConfirmClick();
        EXPECT_EQ(f.dialog.ProcessState, Idle) << typed;
        EXPECT_EQ(f.window.messages, std::vector<std::string>{message}) << typed;
        // After any refusal the focus goes back to the amount, so the cashier can retype at once.
        EXPECT_EQ(f.dialog.Screen().focus, cv::plugin::DialogFocus::Amount) << typed;
    }
}

// The field takes any number of digits: a number from the limit of amounts on, or one that is
// not finite, is no amount and is refused as one that is not a number, never rounded to cents.
TEST(PayDialog, AnAmountBeyondTheLimitIsNotANumber) {
    // Each entry is typed over a record of the given amount; every one must be refused with the
    // plain not-a-number text, without the typed value after it.
    const struct {
        const char* typed;
        double recordAmount;
    } refused[] = {
        {"1000000000", 10}, {"-1000000000", 10}, {"99999999999999999999", 10}, {"1e300", 10},
        {"inf", 10},        {"nan", 10},         {"1000000000", -10}, // a refund payment makes it
                                                                      // negative: refused all the
                                                                      // same
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.typed);
        DialogFixture f;
        TMakePayment record = payment(c.recordAmount);
        f.dialog.SetPaymentRecord(&record);
        f.dialog.SetAmountText(c.typed);
        f.dialog.ConfirmClick();
        EXPECT_EQ(f.dialog.ProcessState, Idle);
        EXPECT_EQ(f.window.messages, std::vector<std::string>{text(30)});
        EXPECT_EQ(f.dialog.Screen().focus, cv::plugin::DialogFocus::Amount);
        EXPECT_DOUBLE_EQ(record.ResponsePaidAmount, 0);
    }
    // The largest amount is one, and its cents are compared with the withdrawal limit.
    for (const bool withdrawalLimit : {false, true}) {
        DialogFixture f;
        TMakePayment record = payment(100);
        record.ResponseEFT = withdrawalLimit;
        record.MaxWithdraw = withdrawalLimit ? 500 : -1;
        record.SetMaxWithdrawErrorMsg("Max uttag 500");
        f.dialog.SetPaymentRecord(&record);
        f.dialog.SetAmountText("999999999,99");
        f.dialog.ConfirmClick();
        EXPECT_EQ(f.dialog.ProcessState == Payment, !withdrawalLimit);
        EXPECT_DOUBLE_EQ(record.ResponsePaidAmount, withdrawalLimit ? 0 : 999999999.99);
        EXPECT_EQ(f.window.messages, withdrawalLimit ? std::vector<std::string>{"Max uttag 500"}
                                                     : std::vector<std::string>{});
    }
}

// The record of -100 is a refund payment: a typed 100 is shown as -100, keeping the record's sign,
// and the cashier is asked first with texts 31 and 32 joined by a carriage return.
TEST(PayDialog, NegativeAmountAsksFirstAndARefundPaymentStaysNegative) {
    DialogFixture f;
    TMakePayment record = payment(-100);
    f.dialog.SetPaymentRecord(&record);
    f.dialog.SetAmountText("100");
    // One No is queued for the question, so the first confirm leaves the dialog Idle.
    f.window.answers = {Answers::No};
    f.dialog.ConfirmClick();
    EXPECT_EQ(f.dialog.Screen().amountText, "-100");
    EXPECT_EQ(f.window.messages, std::vector<std::string>{text(31) + "\r" + text(32)});
    EXPECT_EQ(f.dialog.ProcessState, Idle) << "No keeps the dialog open";

    f.dialog.ConfirmClick(); // answered Yes
    EXPECT_EQ(f.dialog.ProcessState, Payment);
    EXPECT_DOUBLE_EQ(record.ResponsePaidAmount, -100);
}

// The old reference and paid amount are set only to show that a cancel clears them.
TEST(PayDialog, CancelOnTheAmountPanelAsksAndMarksTheRecord) {
    DialogFixture f;
    TMakePayment record = payment(10);
    record.SetResponseReference("old");
    record.ResponsePaidAmount = 3;
    f.dialog.SetPaymentRecord(&record);
    f.window.answers = {Answers::No};
    // Each cashier step is a cancel: the first is answered No and the dialog stays open; the
    // second is asked again and ends the modal run with Cancel, so the cancel question appears
    // twice.
    f.window.cashier = {[&] { f.dialog.CancelClick(); }, [&] { f.dialog.CancelClick(); }};
    EXPECT_EQ(f.dialog.ShowModalInFront(), ModalResult::Cancel);
    EXPECT_EQ(f.window.messages, (std::vector<std::string>{text(2), text(2)}));
    EXPECT_FALSE(record.ResponseIsSuccess);
    // A cancelled record carries text 20 as its message, an empty reference and nothing paid.
    EXPECT_EQ(record.GetResponseMessage(), text(20));
    EXPECT_EQ(record.GetResponseReference(), "");
    EXPECT_DOUBLE_EQ(record.ResponsePaidAmount, 0);
}

TEST(PayDialog, CancelledRecordCarriesTheErrorText) {
    DialogFixture f;
    TMakePayment record = payment(10);
    f.dialog.SetPaymentRecord(&record);
    f.dialog.SetErrorText("kort saknas");
    // CanClose with Cancel while nothing is under way agrees to close and writes the error text
    // into the record's message in parentheses; the status callback receives the same error with
    // its own prefix.
    EXPECT_TRUE(f.dialog.CanClose(ModalResult::Cancel));
    EXPECT_EQ(record.GetResponseMessage(), text(20) + " ( kort saknas )");
    EXPECT_EQ(f.errors, std::vector<std::string>{"VELMOR ; kort saknas"});
}

// A start that failed sent nothing: the cashier sees why on the amount panel and may try
// again; in automatic approval nobody is there, so the payment ends at once as not approved,
// the reason in its message.
TEST(PayDialog, AStartThatFailedWaitsForTheCashierOrEndsAnAutomaticPayment) {
    // Each pass builds a fresh terminal that fails to start: by the cashier's confirm in the first
    // pass, by the automatic delay in the second.
    for (const bool automatic : {false, true}) {
        DialogFixture<UnreachableTerminal> f;
        TMakePayment record = payment(50);
        record.AutoApprove = automatic;
        const int delay = TFormDoPay::AutoApproveDelay();
        f.dialog.SetPaymentRecord(&record);
        if (automatic)
            f.clock.advance(delay);
        else
            f.dialog.ConfirmClick();
        EXPECT_EQ(f.dialog.ProcessState, Idle) << automatic;
        EXPECT_EQ(f.dialog.DisplayText, text(104) + " Connection lost") << automatic;
        // Only the automatic run ends the modal run with Cancel; the cashier's run stays open with
        // amount and Confirm shown for another try.
        EXPECT_EQ(f.window.modalResult(), automatic ? ModalResult::Cancel : ModalResult::None)
            << automatic;
        if (automatic) {
            EXPECT_TRUE(f.dialog.CanClose(ModalResult::Cancel));
            EXPECT_FALSE(record.ResponseIsSuccess);
            EXPECT_EQ(record.GetResponseMessage(), text(20) + " ( Connection lost )");
            EXPECT_DOUBLE_EQ(record.ResponsePaidAmount, 0);
        } else {
            EXPECT_TRUE(f.dialog.Screen().amountVisible);
            EXPECT_TRUE(f.dialog.Screen().confirmVisible);
        }
        EXPECT_TRUE(f.window.messages.empty()) << automatic;
        // The record is declared after the fixture and destroyed before it, so it is detached here
        // so the dialog never points at it.
        f.dialog.SetPaymentRecord(nullptr);
    }
}

// A terminal that counts the payments it was asked to start, and that may not open.
class CountingTerminal final : public TFormDoPay {
public:
    using TFormDoPay::TFormDoPay;
    // When marked unreachable, activation records the error and returns before the base runs, so
    // the terminal never comes up and its error becomes the reason.
    void SetTerminalActive(bool active) override {
        if (active && unreachable) {
            SetErrorText("Ingen terminal");
            return;
        }
        TFormDoPay::SetTerminalActive(active);
    }
    bool StartPayment() override {
        // Each start is counted before the base runs, so a start that is never attempted shows as
        // zero.
        ++started;
        return TFormDoPay::StartPayment();
    }
    bool unreachable = false;
    int started = 0;
};

// In automatic approval nobody is at the display: a check that would show the cashier a box, or
// leave the amount panel waiting, ends the payment at once as not approved with the box's text.
// Nothing reached the terminal, so the outcome is known; the next payment goes through.
TEST(PayDialog, AnAutomaticPaymentEndsAtOnceWhereACashierWouldBeAsked) {
    const struct {
        const char* name;
        double amount;
        const char* typed; // over the amount before the approval; null: none
        bool eft;
        bool unreachable;
        // The text expected inside the parentheses of the record's message.
        std::string reason;
    } cases[] = {
        {"amount 0", 0, nullptr, false, false, text(30) + " 0"},
        {"below a cent", 0.004, nullptr, false, false, text(30) + " 0,004"},
        {"no number", 10, "1O", false, false, text(30)},
        {"above the withdrawal limit", 100, "150", true, false, "Max uttag 0"},
        {"a terminal that does not open", 10, nullptr, false, true, "Ingen terminal"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DialogFixture<CountingTerminal> f;
        f.dialog.unreachable = c.unreachable;
        TMakePayment record = payment(c.amount);
        record.AutoApprove = true;
        record.ResponseEFT = c.eft;
        // For the card case the limit is 0, so the typed 150 over the record's 100 is above it;
        // other cases have no limit.
        record.MaxWithdraw = c.eft ? 0 : -1;
        record.SetMaxWithdrawErrorMsg("Max uttag 0");
        const int delay = TFormDoPay::AutoApproveDelay();
        f.dialog.SetPaymentRecord(&record);
        if (c.typed)
            f.dialog.SetAmountText(c.typed);

        // The modal run ends with Cancel exactly at the approval delay: the checks run when the
        // approval fires, no box is shown, and no payment is started.
        EXPECT_EQ(f.dialog.ShowModalInFront(), ModalResult::Cancel);
        EXPECT_EQ(f.clock.now(), delay);
        EXPECT_TRUE(f.window.messages.empty()) << "nobody is asked";
        EXPECT_EQ(f.dialog.started, 0);
        EXPECT_FALSE(record.ResponseIsSuccess);
        EXPECT_EQ(record.GetResponseMessage(), text(20) + " ( " + c.reason + " )");
        EXPECT_DOUBLE_EQ(record.ResponsePaidAmount, 0);
        // Nothing reached the terminal, so the outcome counts as known.
        EXPECT_FALSE(record.GetResponseOutcomeUnknown());
        f.dialog.SetPaymentRecord(nullptr);

        // The same dialog then takes a reachable automatic payment; the delay is read again
        // because the one before may have changed it, and exactly one start shows the failed case
        // left nothing behind.
        f.dialog.unreachable = false;
        TMakePayment next = payment(10);
        next.AutoApprove = true;
        f.dialog.SetPaymentRecord(&next);
        f.clock.advance(TFormDoPay::AutoApproveDelay());
        EXPECT_EQ(f.dialog.ProcessState, Payment);
        EXPECT_EQ(f.dialog.started, 1);
        EXPECT_DOUBLE_EQ(next.ResponsePaidAmount, 10);
        f.dialog.SetPaymentRecord(nullptr);
    }
}

TEST(PayDialog, ClosingWhileWaitingIsRefused) {
    DialogFixture f;
    TMakePayment record = payment(10);
    f.dialog.SetPaymentRecord(&record);
    f.dialog.ConfirmClick();
    EXPECT_FALSE(f.dialog.CanClose(ModalResult::Cancel));
    // The refusal is shown in the status bar, and the record's message stays empty because the
    // payment is not closed.
    EXPECT_EQ(f.dialog.GetStatusText(), "-- PAYMENT IN PROGRESS --");
    EXPECT_EQ(record.GetResponseMessage(), "");
}

TEST(PayDialog, BaseCancelCompletesOneSecondLaterAndASecondCancelIsRefused) {
    DialogFixture f;
    TMakePayment record = payment(10);
    f.dialog.SetPaymentRecord(&record);
    f.dialog.ConfirmClick();
    // The first cancel is sent and the display shows text 102; the second is refused with the
    // status text, and the Cancel button is hidden.
    f.dialog.CancelClick();
    EXPECT_TRUE(f.dialog.CancelSent);
    EXPECT_EQ(f.dialog.DisplayText, text(102));
    f.dialog.CancelClick();
    EXPECT_EQ(f.dialog.GetStatusText(), "*** CANCEL IS SENT");
    EXPECT_FALSE(f.dialog.Screen().cancelVisible);

    // Nothing answers the cancel, so the dialog closes it down itself exactly 1000 ms later: 999
    // ms leaves it in Payment, the next millisecond makes it Idle.
    f.clock.advance(999);
    EXPECT_EQ(f.dialog.ProcessState, Payment);
    f.clock.advance(1);
    EXPECT_EQ(f.dialog.ProcessState, Idle);
    EXPECT_EQ(f.dialog.ErrorText, text(20) + " : 2");
}

TEST(PayDialog, SilentTerminalAfterCancelIsClosedDownAfterCardInsertionTimeout) {
    // A configured card-insertion time-out of 5 still gives a 10-second close-down, while 15 gives
    // 15 seconds.
    for (const auto& [configured, seconds] : {std::pair{5, 10}, std::pair{15, 15}}) {
        DialogFixture<SilentTerminal> f;
        f.dialog.CardInsertionTimeout = configured;
        TMakePayment record = payment(10);
        f.dialog.SetPaymentRecord(&record);
        f.window.cashier = {[&] { f.dialog.ConfirmClick(); }, [&] { f.dialog.CancelClick(); }};
        std::vector<std::string> countdown;
        int result = -1;
        // After the confirm and the cancel only the timers run: each fired timer adds the status
        // text until the modal run ends or no timer is left.
        f.window.cashier.push_back([&] {
            // From here on only the timers run; watch the status bar count down.
            while (f.window.modalResult() == ModalResult::None && f.clock.fireNext())
                countdown.push_back(f.dialog.GetStatusText());
        });
        result = f.dialog.ShowModalInFront();
        EXPECT_EQ(result, ModalResult::Cancel) << configured;
        // The run ends at exactly the close-down length on the manual clock; with 10 seconds the
        // first status recorded reads 8.
        EXPECT_EQ(f.clock.now(), seconds * 1000) << configured;
        ASSERT_GE(countdown.size(), 2u);
        EXPECT_EQ(countdown.front(), "Internal Close Down " + std::to_string(seconds - 2));
        EXPECT_EQ(record.GetResponseMessage(), text(20) + " ( " + text(106) + " " + text(1) + " )")
            << configured;
        EXPECT_FALSE(record.ResponseIsSuccess);
    }
}

// A payment whose request went to the terminal and that ends without the terminal's result (a
// cancel it never answers, Cancel once the terminal is gone) may have been charged: its record is
// marked as an outcome nobody knows. One the cashier cancels before anything is sent, or whose
// end the terminal tells, is not; nor is the dialog's next payment.
TEST(PayDialog, APaymentEndedWithoutTheTerminalsResultIsMarkedAsOfUnknownOutcome) {
    using Fixture = DialogFixture<SilentTerminal>;
    const struct {
        const char* name;
        bool refund;
        // Queues the steps the window runs during the modal run.
        std::function<void(Fixture&)> cashier;
        bool marked;
    } cases[] = {
        {"a cancel the terminal never answers", false,
         [](Fixture& f) {
             f.window.cashier = {[&] { f.dialog.ConfirmClick(); }, [&] { f.dialog.CancelClick(); }};
         },
         true},
        {"a refund whose cancel the terminal never answers", true,
         [](Fixture& f) {
             f.window.cashier = {[&] { f.dialog.ConfirmClick(); }, [&] { f.dialog.CancelClick(); }};
         },
         true},
        {"Cancel once the terminal is gone", false,
         [](Fixture& f) {
             f.window.cashier = {[&] { f.dialog.ConfirmClick(); },
                                 [&] { f.dialog.SetTerminalActive(false); },
                                 [&] { f.dialog.CancelClick(); }};
         },
         true},
        {"cancelled on the amount panel", false,
         [](Fixture& f) { f.window.cashier = {[&] { f.dialog.CancelClick(); }}; }, false},
        {"the terminal told the cancelled payment's end", false,
         [](Fixture& f) {
             f.window.cashier = {[&] { f.dialog.ConfirmClick(); }, [&] { f.dialog.CancelClick(); },
                                 [&] {
                                     // Going Idle with the Cancel result stands for the terminal
                                     // reporting the end of the cancelled payment.
                                     f.dialog.SetProcessState(Idle);
                                     f.window.setModalResult(ModalResult::Cancel);
                                 }};
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        // The terminal starts active so the third case has one to switch off.
        f.dialog.TerminalActive = true;
        TMakePayment paymentRecord = payment(10);
        TMakeRefund refundRecord;
        refundRecord.Amount = 10;
        cv::TBasePayment& record =
            c.refund ? static_cast<cv::TBasePayment&>(refundRecord) : paymentRecord;
        if (c.refund)
            f.dialog.SetRefundRecord(&record);
        else
            f.dialog.SetPaymentRecord(&record);
        c.cashier(f);
        EXPECT_EQ(f.dialog.ShowModalInFront(), ModalResult::Cancel);
        // Both records are detached before the checks, so only what the run itself wrote is
        // judged.
        f.dialog.SetPaymentRecord(nullptr);
        f.dialog.SetRefundRecord(nullptr);
        EXPECT_FALSE(record.ResponseIsSuccess);
        EXPECT_EQ(record.GetResponseOutcomeUnknown(), c.marked);

        // The next payment, cancelled on its amount panel, must not inherit the mark of the one
        // before.
        TMakePayment next = payment(20);
        f.dialog.SetPaymentRecord(&next);
        f.window.cashier = {[&] { f.dialog.CancelClick(); }};
        EXPECT_EQ(f.dialog.ShowModalInFront(), ModalResult::Cancel);
        f.dialog.SetPaymentRecord(nullptr);
        EXPECT_FALSE(next.GetResponseOutcomeUnknown());
    }
}

// The time-out a cancel arms belongs to the cancelled payment: whether that payment ends by
// the terminal's answer or its record is detached, the next payment runs as long as its
// terminal needs.
TEST(PayDialog, TheTimeOutOfACancelEndsWithItsPayment) {
    for (const bool answered : {true, false}) {
        DialogFixture<SilentTerminal> f;
        TMakePayment cancelled = payment(10);
        f.dialog.SetPaymentRecord(&cancelled);
        // The cashier confirms, cancels, and 2 seconds later the payment ends while the close-down
        // time-out is still running: by the terminal's answer with Ok, or by Cancel followed by
        // detaching the record.
        f.window.cashier = {[&] { f.dialog.ConfirmClick(); }, [&] { f.dialog.CancelClick(); },
                            [&] {
                                f.clock.advance(2000);
                                if (answered) {
                                    // The terminal tells the cancelled payment's end.
                                    f.dialog.SetProcessState(Idle);
                                    f.window.setModalResult(ModalResult::Ok);
                                } else {
                                    f.dialog.SetProcessState(Idle);
                                    f.window.setModalResult(ModalResult::Cancel);
                                }
                            }};
        f.dialog.ShowModalInFront();
        f.dialog.SetPaymentRecord(nullptr);

        // The next payment: the terminal shows two texts, then works silently and approves at
        // 40 s.
        TMakePayment next = payment(20);
        next.AutoApprove = true;
        f.dialog.SetPaymentRecord(&next);
        const std::int64_t startedAt = f.clock.now();
        f.window.cashier = {[&] {
            // Timers are fired until the automatic approval starts the payment; if none is left
            // the step stops with a failure.
            while (f.dialog.ProcessState != Payment)
                ASSERT_TRUE(f.clock.fireNext());
            // The next payment then runs 40 seconds, with display texts at the first two seconds
            // and silence after, and is approved if still in Payment; a time-out left over from
            // the cancel would end it before then.
            for (int second = 0; second < 40 && f.dialog.ProcessState == Payment; ++second) {
                f.clock.advance(1000);
                if (second < 2)
                    f.dialog.AddDisplayText("Ange PIN");
            }
            if (f.dialog.ProcessState == Payment) {
                next.ResponseIsSuccess = true;
                f.dialog.SetProcessState(Idle);
                f.window.setModalResult(ModalResult::Ok);
            }
        }};
        EXPECT_EQ(f.dialog.ShowModalInFront(), ModalResult::Ok) << answered;
        EXPECT_TRUE(next.ResponseIsSuccess) << answered;
        // At least 40 seconds passed, and no time-out is left armed afterwards.
        EXPECT_GE(f.clock.now() - startedAt, 40000) << answered;
        EXPECT_FALSE(f.dialog.IsTimeoutEnabled()) << answered;
        f.dialog.SetPaymentRecord(nullptr);
    }
}

TEST(PayDialog, WaitForTheTerminalTimesOutAfterTimeoutSeconds) {
    DialogFixture f;
    f.dialog.SetProcessState(Registering);
    // Registering shows text 12 in the status bar.
    EXPECT_EQ(f.dialog.GetStatusText(), text(12));
    // No answer comes, so the wait ends after 3 seconds of clock with the dialog Idle and text 106
    // followed by ": 1" as its error.
    EXPECT_FALSE(f.dialog.WaitForStateChange(3));
    EXPECT_EQ(f.clock.now(), 3000);
    EXPECT_EQ(f.dialog.ProcessState, Idle);
    EXPECT_EQ(f.dialog.ErrorText, text(106) + ": 1");

    // A terminal that answers in time ends the wait with its state.
    f.dialog.SetProcessState(Command);
    // The window runs this step during the wait, so the state change arrives in time, the wait
    // returns true and its time-out is switched off.
    f.window.cashier = {[&] { f.dialog.SetProcessState(Idle); }};
    EXPECT_TRUE(f.dialog.WaitForStateChange(3));
    EXPECT_FALSE(f.dialog.IsTimeoutEnabled());
}

TEST(PayDialog, CommandsAndSettlementRefusedAtTheirStartLeaveTheDialogIdle) {
    DialogFixture f;
    std::string reply;
    // Command 700 is refused at its start, and the reply is matched character for character.
    EXPECT_FALSE(f.dialog.DoCommand(reply, 700));
    EXPECT_EQ(reply, text(108) + ": COMMAND 700NOT SUPPORTED");
    EXPECT_EQ(f.dialog.ProcessState, Idle);
    EXPECT_FALSE(f.dialog.Waiting);

    // Settlement refused at its start leaves an empty detail after text 109 and the dialog not
    // busy.
    EXPECT_FALSE(f.dialog.DoSettle(reply, "1"));
    EXPECT_EQ(reply, text(109) + ": ");
    EXPECT_EQ(f.dialog.ProcessState, Idle);
    EXPECT_FALSE(f.dialog.IsBusy());
}

TEST(PayDialog, DisplayTextsRestartTheTimeoutAndKeepTheirLineBreaks) {
    DialogFixture f;
    f.dialog.SetProcessState(Registering);
    f.dialog.SetTimeoutEnabled(true); // 1000 ms
    // The first 900 ms pass, then the texts arrive; another 900 ms makes 1800 ms since the
    // time-out was armed, past its 1000 ms, yet it is still on because each text restarted it.
    f.clock.advance(900);
    f.dialog.AddDisplayText("rad 1\nrad 2");
    f.dialog.AddDisplayText("rad 3\r\nrad 4");
    f.clock.advance(900);
    EXPECT_TRUE(f.dialog.IsTimeoutEnabled()) << "a display text gives the full time again";
    const auto& memo = f.dialog.Screen().memo;
    ASSERT_EQ(memo.size(), 2u);
    // A bare line feed is turned into carriage return plus line feed, and a text that already has
    // the pair keeps it unchanged.
    EXPECT_EQ(memo[0], "rad 1\r\nrad 2");
    EXPECT_EQ(memo[1], "rad 3\r\nrad 4");
    EXPECT_EQ(f.dialog.GetStatusText(), "rad 3\r\nrad 4");
}

TEST(PayDialog, ProgressOfAMultiPaymentIsWrittenIntoItsSlotInOrder) {
    DialogFixture f;
    TMakePayment record = payment(10);
    record.SetIsMultiPayment(true);
    // A multi-payment with terminal index 3 writes its progress into section MP_3 of the
    // configuration.
    record.PaymentTerminalIndex = 3;
    const cv::platform::ProfileFile config(f.config());
    std::vector<int> written;
    // Each step runs one action and then reads the file, so every code written is caught in order
    // and compared with the record's own.
    const auto step = [&](const std::function<void()>& action) {
        action();
        written.push_back(config.readInteger("MP_3", "CurrentProcessStatus", -1));
        EXPECT_EQ(written.back(), record.CurrentProcessStatus);
    };
    step([&] { f.dialog.SetPaymentRecord(&record); });
    step([&] { f.dialog.ConfirmClick(); });
    step([&] { f.dialog.AddDisplayText("TOTALBELOPP 10,00"); });
    step([&] { f.dialog.AddDisplayText("Ange pin"); });
    step([&] { f.dialog.AddDisplayText("Ange PIN igen"); });
    step([&] { f.dialog.AddDisplayText("Authorizing..."); });
    step([&] { f.dialog.ShowOption(0, true, "Ja", 1); });
    // Traced: attaching gives 7, confirming 3, the total-amount text 2, both PIN texts 4, whatever
    // their case, authorizing 5, and a shown option 7 again.
    EXPECT_EQ(written, (std::vector<int>{7, 3, 2, 4, 4, 5, 7}));
    // Only the slot of the record's own index is written.
    EXPECT_FALSE(config.sectionExists("MP_1"));
}

TEST(PayDialog, SinglePaymentProgressStaysInTheRecord) {
    DialogFixture f;
    TMakePayment record = payment(10);
    f.dialog.SetPaymentRecord(&record);
    f.dialog.AddDisplayText("PIN");
    EXPECT_EQ(record.CurrentProcessStatus, 4);
    // A single payment keeps progress code 4 in the record only; no configuration file is created.
    EXPECT_FALSE(QFile::exists(QString::fromStdString(f.config())));
}

// Settings of the solution section.
struct ConfigurationCase {
    const char* name;
    const char* keys;
    int timeout;
    int cardInsertion;
    int logLevel;
    bool autoModeCancel;
    const char* solutionName;
};

// An empty section gives the defaults: 45 s time-out, 25 s card insertion, log level 3,
// automatic-mode cancel allowed, and the section name as solution name. A card-insertion time-out
// of 30 over a time-out of 20 is not taken and 25 stays; 5 is kept; a time-out of 0 falls back to
// 45.
TEST(PayDialog, ConfigurationOfTheSolutionSection) {
    const ConfigurationCase cases[] = {
        {"no keys", "", 45, 25, 3, true, "KX_1_Kassa"},
        {"close-down longer than the wait", "Timeout=20\r\nCardInsertionTimeout=30\r\n", 20, 25, 3,
         true, "KX_1_Kassa"},
        {"short close-down kept", "CardInsertionTimeout=5\r\n", 45, 5, 3, true, "KX_1_Kassa"},
        {"time-out below a second", "Timeout=0\r\n", 45, 25, 3, true, "KX_1_Kassa"},
        {"all keys",
         "Name=Disk 2\r\nIndex=7\r\nTimeout=60\r\nLoglevel=1\r\nCardInsertionTimeout=40\r\n"
         "AllowAutoModeCancel=0\r\n",
         60, 40, 1, false, "Disk 2"},
    };
    for (const ConfigurationCase& c : cases) {
        DialogFixture f;
        // Each case writes its own file, keys below the section header with carriage-return line
        // endings.
        cv::test::writeFile(f.config(), std::string("[KX_1_Kassa]\r\n") + c.keys);
        EXPECT_TRUE(f.dialog.LoadConfiguration(f.config(), "KX_1_Kassa")) << c.name;
        EXPECT_EQ(f.dialog.TimeoutSeconds, c.timeout) << c.name;
        EXPECT_EQ(f.dialog.CardInsertionTimeout, c.cardInsertion) << c.name;
        EXPECT_EQ(f.dialog.LogLevel, c.logLevel) << c.name;
        EXPECT_EQ(f.dialog.AllowAutoModeCancel, c.autoModeCancel) << c.name;
        EXPECT_EQ(f.dialog.SolutionName, c.solutionName) << c.name;
        // The caption is resource text 1, " 1.0 - ", then the solution name.
        EXPECT_EQ(f.dialog.Screen().caption, text(1) + " 1.0 - " + c.solutionName) << c.name;
        EXPECT_EQ(f.dialog.LastReceiptReference, "") << c.name;
        EXPECT_EQ(f.dialog.LastReceiptStatus, 0) << c.name;
        EXPECT_TRUE(f.dialog.TerminalActive) << c.name;
        EXPECT_EQ(f.dialog.Screen().terminalPanel, "On") << c.name;
    }
}

TEST(PayDialog, ReceiptReferenceRecordIsStoredWithoutLineBreaksAndCheckedOnPayment) {
    DialogFixture f;
    cv::test::writeFile(f.config(), "[KX_1_Kassa]\r\nName=Kassa\r\n");
    ASSERT_TRUE(f.dialog.LoadConfiguration(f.config(), "KX_1_Kassa"));
    f.dialog.LastReceiptReference = "R-9\r\n[Master]\r\nISMULTIPAYMENT=1";
    // The stored reference loses its line breaks, so the "[Master]" inside it stays part of the
    // value and does not become a section of its own.
    f.dialog.StoreLastReceiptStatus(-1);
    const cv::platform::ProfileFile config(f.config());
    EXPECT_EQ(config.readString("KX_1_Kassa", "ReceiptReference"), "R-9[Master]ISMULTIPAYMENT=1");
    EXPECT_EQ(config.readInteger("KX_1_Kassa", "LastReceiptStatus", 0), -1);
    EXPECT_EQ(config.sections(), std::vector<std::string>{"KX_1_Kassa"});

    // After a restart the stored record is read back and a repeated reference is noticed.
    cv::test::TempDir logs;
    // The log is declared before the second fixture, so it outlives the dialog that writes to it.
    auto log = cv::TRWHandleLogFile::CreateDaily(logs.path(), "TEST");
    DialogFixture g;
    g.dialog.SetLog(log.get());
    // The second fixture copies the first one's file and sets the reference back to plain R-9, as
    // after a restart.
    cv::test::writeFile(g.config(), cv::test::readFile(f.config()));
    cv::platform::ProfileFile(g.config()).writeString("KX_1_Kassa", "ReceiptReference", "R-9");
    ASSERT_TRUE(g.dialog.LoadConfiguration(g.config(), "KX_1_Kassa"));
    EXPECT_EQ(g.dialog.LastReceiptReference, "R-9");
    EXPECT_EQ(g.dialog.LastReceiptStatus, -1);
    TMakePayment record = payment(10);
    record.SetReceiptReference("R-9");
    // Attaching a payment with the stored reference while the last status is -1 writes both
    // warnings to the log, flushed below before the file is read.
    g.dialog.SetPaymentRecord(&record);
    log->Flush();
    const std::string written = cv::test::readFile(log->FileName());
    EXPECT_NE(written.find("Same Receipt Reference R-9"), std::string::npos) << written;
    EXPECT_NE(written.find("*** Last transaction was broken need to check cardterminal R-9"),
              std::string::npos)
        << written;
    EXPECT_EQ(g.dialog.ProcessState, Idle) << "the payment goes on";
}

} // namespace
