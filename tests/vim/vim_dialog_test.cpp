// The VIM terminal's dialog on a clock of the test's own, with a terminal component inside the
// test: opening, each request kind, the terminal's questions to the cashier, cancel and
// time-out, and which dialog receives the reports when two terminals share the library.
#include "../plugins/dialog_fixture.h"
#include "approved_totals.h"
#include "fake_vim_component.h"
#include "test_support.h"

#include "vim_dialog.h"

#include "cv/language_binding.h"
#include "cv/log_file.h"
#include "cv/platform/modal_form.h"
#include "cv/records.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

using cv::TMakePayment;
using cv::TMakeRefund;
using cv::platform::ModalResult::Cancel;
using cv::platform::ModalResult::Ok;
namespace ModalResult = cv::platform::ModalResult;
using cv::test::FakeVimComponent;
using cv::test::FakeWindow;
using cv::test::ManualClock;
using cv::vim::TFormVIM;
using cv::vim::VimReportKind;
using cv::vim::VimReportRouter;
using cv::vim::VimTransactionKind;

std::string text(int number) {
    return cv::ResourceText(number);
}

bool contains(const std::vector<std::string>& list, const std::string& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

constexpr const char* kSection = "KX_3_VIM";

// One VIM terminal: its dialog, its window and the component it reaches.
struct VimTerminal {
    VimTerminal(ManualClock& clock, VimReportRouter& router, cv::TRWHandleLogFile& log,
                const std::string& programFolder)
        : dialog(cv::vim::VimDialogServices{
              log, router,
              [this] {
                  ++connects;
                  if (connectFailures > 0) {
                      --connectFailures;
                      throw cv::vim::VimComponentError("no component");
                  }
                  return std::shared_ptr<cv::vim::IVimComponent>(component);
              },
              programFolder, clock.timers()}),
          window(dialog, clock) {}

    // Pays with the record through the dialog's modal run; the cashier confirms the amount
    // unless the record approves itself.
    int pay(cv::TBasePayment& record, bool refund = false) {
        if (refund)
            dialog.SetRefundRecord(&record);
        else
            dialog.SetPaymentRecord(&record);
        if (!record.AutoApprove)
            window.cashier.push_front([this] { dialog.ConfirmClick(); });
        const int result = dialog.ShowModalInFront();
        if (refund)
            dialog.SetRefundRecord(nullptr);
        else
            dialog.SetPaymentRecord(nullptr);
        return result;
    }

    std::shared_ptr<FakeVimComponent> component = std::make_shared<FakeVimComponent>();
    int connects = 0;
    int connectFailures = 0;
    TFormVIM dialog;
    FakeWindow window;
};

class VimDialog : public ::testing::Test {
protected:
    void SetUp() override {
        cv::test::writeFile(config(), std::string("[") + kSection +
                                          "]\r\nName=Vim\r\nPaymentSolutionIndex=19\r\n"
                                          "Timeout=5\r\nTerminalId=Kassa;2\r\n"
                                          "Verify Signature=0\r\n"
                                          "[Master]\r\nKVITTOSKRIVARE=Bon\r\n");
    }

    std::string config() const { return home.file("CV_Master.config"); }
    std::string logged() {
        log->Flush();
        return cv::test::readFile(log->FileName());
    }
    bool open(VimTerminal& terminal) {
        return terminal.dialog.LoadConfiguration(config(), kSection);
    }
    static TMakePayment payment(double amount) {
        TMakePayment record;
        record.Amount = amount;
        record.MaxWithdraw = -1;
        return record;
    }
    // Opens the terminal and pays 100, which the cashier cancels and the terminal never ends:
    // the dialog aborts it, and the terminal owes its Result.
    void openAndAbortAPayment(VimTerminal& t) {
        ASSERT_TRUE(open(t));
        t.component->cancelAnswer = 0;
        TMakePayment aborted = payment(100);
        t.window.cashier = {[&t] { t.dialog.CancelClick(); }};
        ASSERT_EQ(t.pay(aborted), Cancel);
        ASSERT_TRUE(contains(t.component->calls, "VimAbort"));
        ASSERT_TRUE(aborted.GetResponseOutcomeUnknown());
    }

    cv::test::TempDir home;
    cv::test::TempDir program;
    cv::test::TempDir logs;
    ManualClock clock;
    std::unique_ptr<cv::TRWHandleLogFile> log =
        cv::TRWHandleLogFile::CreateDaily(logs.path(), "VIM");
    VimReportRouter router;
    VimTerminal terminal{clock, router, *log, program.path()};
    FakeVimComponent& component = *terminal.component;
    TFormVIM& dialog = terminal.dialog;
};

TEST_F(VimDialog, OpeningRegistersTheTerminalWithItsSettings) {
    cv::test::writeFile(program.file("sprak.no"), "");
    ASSERT_TRUE(open(terminal)) << dialog.ErrorText;

    EXPECT_TRUE(dialog.TerminalActive);
    EXPECT_TRUE(dialog.TerminalRegistered);
    EXPECT_EQ(dialog.ProcessState, 0);
    EXPECT_TRUE(dialog.IsCurrentVimDialog());
    EXPECT_EQ(component.calls,
              (std::vector<std::string>{"VimGetInterfaceVersion", "VimRegisterTerminal",
                                        "VimQueryState 888"}));
    EXPECT_EQ(component.registerText, "");
    EXPECT_EQ(component.registerValue, 0);
    // A ';' in a value would have made a pair of its own.
    EXPECT_EQ(component.registrationText,
              "LOGPATH=" + log->GetLogDir() +
                  ";TerminalId=Kassa,2;TerminalName=TLX0001;Printer=Bon;Verify Signature=0;"
                  "Sprak=NO");
    EXPECT_EQ(dialog.Screen().logoHint, "Ver 2.1");
    EXPECT_EQ(terminal.connects, 2) << "the connection test, then the terminal's own";
    EXPECT_TRUE(terminal.window.messages.empty());
    const std::string written = logged();
    EXPECT_NE(written.find("#1 - " + std::to_string(component.registrationText.size())),
              std::string::npos);
    EXPECT_NE(written.find("#2 - LOGPATH="), std::string::npos);
}

TEST_F(VimDialog, LanguageCodeIsTheFirstLettersOnlyExtensionBesideTheProgram) {
    struct Case {
        std::vector<std::string> files;
        std::string language;
    };
    const std::vector<Case> cases = {
        {{}, "SE"},
        {{"SPRAK.dk"}, "DK"},
        {{"SPRAK.;x="}, "SE"}, // not a language: it would add a pair to the registration
        {{"SPRAK"}, "SE"},
    };
    for (const Case& c : cases) {
        cv::test::TempDir folder;
        for (const std::string& file : c.files)
            cv::test::writeFile(folder.file(file), "");
        VimTerminal other(clock, router, *log, folder.path());
        other.dialog.GetLanguage();
        EXPECT_EQ(other.dialog.Language, c.language) << (c.files.empty() ? "" : c.files[0]);
    }
}

TEST_F(VimDialog, ConnectionIsTriedTwiceAndOnceMoreByTheFirstCall) {
    struct Case {
        int failures;
        bool opened;
        std::vector<std::string> warnings;
    };
    const std::vector<Case> cases = {
        {0, true, {}},
        {2, true, {"PT.Connect Once More 2 - no component"}},
        {3,
         true,
         {"PT.Connect Once More 2 - no component", "PT.Connect Once More 3 - no component"}},
        {4,
         false,
         {"PT.Connect Once More 2 - no component", "PT.Connect Once More 3 - no component"}},
    };
    for (const Case& c : cases) {
        cv::test::TempDir folder;
        auto caseLog = cv::TRWHandleLogFile::CreateDaily(folder.path(), "VIM");
        VimTerminal other(clock, router, *caseLog, program.path());
        other.connectFailures = c.failures;
        EXPECT_EQ(other.dialog.LoadConfiguration(config(), kSection), c.opened) << c.failures;
        EXPECT_EQ(other.dialog.ProcessState, 0);
        caseLog->Flush();
        const std::string written = cv::test::readFile(caseLog->FileName());
        for (const std::string& warning : c.warnings)
            EXPECT_NE(written.find(warning), std::string::npos) << c.failures << warning;
        EXPECT_EQ(written.find("Once More 4"), std::string::npos);
        EXPECT_EQ(written.find("Test VIM Connection no component") != std::string::npos,
                  c.failures > 0);
        if (!c.opened) {
            EXPECT_EQ(other.dialog.ErrorText, "no component");
            EXPECT_FALSE(other.dialog.IsCurrentVimDialog());
        }
    }
}

TEST_F(VimDialog, FailedOpeningLeavesTheTerminalClosedAndIdleForTheNextRegistration) {
    struct Case {
        const char* name;
        std::function<void(FakeVimComponent&)> fault;
        std::string errorText;
    };
    const std::vector<Case> cases = {
        {"version 2", [](FakeVimComponent& c) { c.version = 2; }, "Wrong Interface Version (1) 2"},
        {"refused", [](FakeVimComponent& c) { c.registerAnswer = 0; },
         "Error RegisterTerminal 0 component text 5"},
        {"no answer", [](FakeVimComponent& c) { c.registersAtOnce = false; },
         text(106) + ": 1 Com Test"},
        {"declined",
         [](FakeVimComponent& c) {
             c.registersAtOnce = false;
             c.onRegistered = [&c] { c.result(cv::vim::VimResult{}); };
         },
         "Registration failed, result code 0"},
    };
    for (const Case& c : cases) {
        VimTerminal other(clock, router, *log, program.path());
        c.fault(*other.component);
        EXPECT_FALSE(other.dialog.LoadConfiguration(config(), kSection)) << c.name;
        EXPECT_EQ(other.dialog.ErrorText, c.errorText) << c.name;
        EXPECT_FALSE(other.dialog.TerminalActive) << c.name;
        EXPECT_EQ(other.dialog.ProcessState, 0) << c.name;
        EXPECT_FALSE(other.dialog.IsCurrentVimDialog()) << c.name;
        EXPECT_FALSE(other.dialog.HasComponent()) << c.name;
        EXPECT_TRUE(contains(other.component->calls, "VimCloseTerminal")) << c.name;
        if (std::string(c.name) == "no answer") {
            EXPECT_TRUE(contains(other.component->calls, "VimAbort"));
        }

        *other.component = FakeVimComponent{};
        EXPECT_TRUE(other.dialog.LoadConfiguration(config(), kSection)) << c.name;
    }
}

TEST_F(VimDialog, TerminalInTestModeIsUsedAfterAWarning) {
    component.testMode = true;
    ASSERT_TRUE(open(terminal));
    EXPECT_EQ(terminal.window.messages,
              std::vector<std::string>{"*** CARD TERMINAL IN TESTMODE ***\r\nNO MONEY FROM CARD"});
    EXPECT_TRUE(dialog.TerminalActive);
}

TEST_F(VimDialog, PaymentSendsTheRecordAndEndsWithItsResult) {
    ASSERT_TRUE(open(terminal));
    TMakePayment record = payment(100);
    record.Vat = 20;
    record.Cashback = 50;
    record.CurrencyCode = 578;
    record.SetReceiptReference("K-17");
    record.SetCashier("Anna");
    record.SetAccount("7001");
    // The terminal answers from inside the request: a display line, then the result.
    component.onPayment = [&] {
        component.report(VimReportKind::ReportDisplay, "Ange PIN");
        component.result(FakeVimComponent::approved(120));
    };
    EXPECT_EQ(terminal.pay(record), Ok);

    ASSERT_EQ(component.payments.size(), 1u);
    const cv::test::PaymentRequest& sent = component.payments[0];
    EXPECT_EQ(sent.amount, 100);
    EXPECT_EQ(sent.vat, 20);
    EXPECT_EQ(sent.cashback, 50);
    EXPECT_EQ(sent.reserved, 0);
    EXPECT_EQ(sent.currency, 578);
    EXPECT_EQ(sent.reference, "K-17");
    EXPECT_EQ(sent.cashier, "Anna");
    EXPECT_EQ(sent.account, "7001");
    EXPECT_EQ(sent.kind, VimTransactionKind::KindPayment);
    EXPECT_TRUE(record.ResponseIsSuccess);
    EXPECT_EQ(record.ResponsePaidAmount, 100);
    EXPECT_EQ(record.Tip, 20);
    EXPECT_EQ(record.GetResponseReference(), "REF-1");
    EXPECT_EQ(dialog.ProcessState, 0);
    EXPECT_EQ(dialog.DisplayText, "Ange PIN");
}

TEST_F(VimDialog, EachRequestKindIsSentWithItsAmountAndExtraStatus) {
    struct Case {
        const char* name;
        bool refund;
        double amount;
        std::uint8_t flags;
        bool reversal;
        VimTransactionKind kind;
        double sentAmount;
        std::string extraStatus;
        double paidAfter;
    };
    constexpr std::uint8_t saldo = cv::FlagRequestSaldo;
    constexpr std::uint8_t load = cv::FlagRequestLoadAmountToCard;
    const std::vector<Case> cases = {
        {"payment", false, 100, 0, false, VimTransactionKind::KindPayment, 100, "", 100},
        {"reversal", false, 100, 0, true, VimTransactionKind::KindReversal, 100, "", -100},
        {"balance", false, 0, saldo, false, VimTransactionKind::KindBalanceRequest, 0,
         "SALDO REQUEST ", 0},
        {"card load", false, 50, load, false, VimTransactionKind::KindLoadCard, 50,
         "LADDA KORT MED 50 ", 50},
        {"balance before load and reversal", false, 30, saldo | load, true,
         VimTransactionKind::KindBalanceRequest, 0, "SALDO REQUEST ", -30},
        {"load before reversal", false, 40, load, true, VimTransactionKind::KindLoadCard, 40,
         "LADDA KORT MED 40 ", -40},
        {"refund 25", true, 25, 0, false, VimTransactionKind::KindPayment, -25, "", 25},
        {"refund -25", true, -25, 0, false, VimTransactionKind::KindPayment, -25, "", -25},
    };
    ASSERT_TRUE(open(terminal));
    for (const Case& c : cases) {
        std::string extraStatusSent = "unset";
        component.payments.clear();
        component.onPayment = [&] {
            extraStatusSent = dialog.Screen().extraStatus;
            component.result(FakeVimComponent::approved(std::abs(c.amount)));
        };
        TMakePayment paymentRecord = payment(c.amount);
        TMakeRefund refundRecord;
        refundRecord.Amount = c.amount;
        refundRecord.SetAccount("R-9");
        cv::TBasePayment& record =
            c.refund ? static_cast<cv::TBasePayment&>(refundRecord) : paymentRecord;
        record.SetResponseFlags(c.flags);
        record.SetResponseIsReversal(c.reversal);
        paymentRecord.Cashback = 5;

        EXPECT_EQ(terminal.pay(record, c.refund), Ok) << c.name;
        ASSERT_EQ(component.payments.size(), 1u) << c.name;
        EXPECT_EQ(component.payments[0].kind, c.kind) << c.name;
        EXPECT_EQ(component.payments[0].amount, c.sentAmount) << c.name;
        EXPECT_EQ(component.payments[0].cashback, c.refund ? 0 : 5) << c.name;
        if (c.refund) {
            EXPECT_EQ(component.payments[0].account, "R-9");
        }
        EXPECT_EQ(extraStatusSent, c.extraStatus) << c.name;
        EXPECT_EQ(dialog.Screen().extraStatusVisible, false) << c.name << ": hidden by the result";
        EXPECT_TRUE(record.ResponseIsSuccess) << c.name;
        EXPECT_EQ(record.ResponsePaidAmount, c.paidAfter) << c.name;
    }
}

// An amount of 0 goes to the terminal only when a cashier confirms it, also after one did: in
// automatic approval nobody is there, so the payment ends at once as not approved with the
// text of the box a cashier would see, and nothing is sent.
TEST_F(VimDialog, AnAutomaticPaymentOfNothingEndsAtOnceAndACashiersIsSent) {
    ASSERT_TRUE(open(terminal));
    component.onPayment = [&] { component.result(FakeVimComponent::declined()); };
    for (const bool automatic : {false, true}) {
        SCOPED_TRACE(automatic);
        component.payments.clear();
        terminal.window.messages.clear();
        TMakePayment record = payment(0);
        record.AutoApprove = automatic;
        const std::int64_t startedAt = clock.now();

        const int result = terminal.pay(record);

        EXPECT_TRUE(terminal.window.messages.empty());
        EXPECT_FALSE(record.ResponseIsSuccess);
        EXPECT_FALSE(record.GetResponseOutcomeUnknown());
        if (automatic) {
            EXPECT_EQ(result, Cancel);
            EXPECT_LE(clock.now() - startedAt, 200);
            EXPECT_TRUE(component.payments.empty());
            EXPECT_EQ(record.GetResponseMessage(), text(20) + " ( " + text(30) + " 0 )");
        } else {
            EXPECT_EQ(result, Ok);
            ASSERT_EQ(component.payments.size(), 1u);
            EXPECT_EQ(component.payments[0].amount, 0);
        }
    }
}

// A question of the terminal that nobody answers within the section's Timeout (5 s) ends an
// automatic payment the way the cashier's Cancel does: the terminal is asked to stop, and its
// answer is the result; without one within the close-down time the outcome is unknown. A
// question answered in time, or one with a cashier at the display, waits for its answer.
TEST_F(VimDialog, AQuestionNobodyAnswersEndsAnAutomaticPaymentAsACancelDoes) {
    const struct {
        const char* name;
        bool automatic;
        int answeredAfterMs; // -1: never
        bool cancelAnswered;
        int result;
        bool cancelled;
        bool unknown;
    } cases[] = {
        {"answered in time", true, 3000, true, Ok, false, false},
        {"a cashier at the display", false, 60000, true, Ok, false, false},
        {"nobody answers", true, -1, true, Ok, true, false},
        // Last: the aborted payment owes its result to the next request.
        {"nobody answers, nor the cancel", true, -1, false, Cancel, true, true},
    };
    ASSERT_TRUE(open(terminal));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        component.calls.clear();
        component.responses.clear();
        component.cancelAnswer = c.cancelAnswered ? 1 : 0;
        std::int64_t askedAt = -1;
        std::int64_t cancelledAt = -1;
        component.onPayment = [&] {
            component.report(VimReportKind::ReportDisplay, "Signatur OK?", 2, "Signatur OK?");
        };
        component.onCancel = [&] {
            cancelledAt = clock.now();
            if (!c.cancelAnswered)
                return;
            cv::vim::VimResult cancelled = FakeVimComponent::declined();
            cancelled.MessageText = "Avbruten";
            component.result(cancelled);
        };
        TMakePayment record = payment(100);
        record.AutoApprove = c.automatic;
        terminal.window.cashier = {[&] {
                                       while (!dialog.Screen().option0.visible &&
                                              clock.fireNext()) {
                                       }
                                       askedAt = clock.now();
                                       if (c.answeredAfterMs < 0)
                                           return;
                                       clock.advance(c.answeredAfterMs);
                                       dialog.OnSendResponseOption(0);
                                       // The terminal takes its time before it approves.
                                       clock.advance(10000);
                                       component.result(FakeVimComponent::approved(100));
                                   },
                                   [&] {
                                       // A payment still running two minutes on is cancelled by
                                       // hand.
                                       while (clock.now() - askedAt < 120000 &&
                                              terminal.window.modalResult() == ModalResult::None)
                                           clock.fireNext();
                                   },
                                   [&] {
                                       if (dialog.Waiting)
                                           dialog.CancelClick();
                                   }};

        EXPECT_EQ(terminal.pay(record), c.result);
        terminal.window.cashier.clear();

        ASSERT_GE(askedAt, 0) << "the question was shown";
        EXPECT_EQ(cancelledAt >= 0, c.cancelled);
        if (c.cancelled) {
            EXPECT_EQ(cancelledAt - askedAt, 5000);
            EXPECT_FALSE(record.ResponseIsSuccess);
        } else {
            EXPECT_EQ(component.responses, std::vector<std::string>{"0"});
            EXPECT_TRUE(record.ResponseIsSuccess);
        }
        EXPECT_EQ(record.GetResponseOutcomeUnknown(), c.unknown);
        EXPECT_EQ(contains(component.calls, "VimAbort"), c.unknown);
    }
}

// A request the terminal refuses or that cannot reach it sent nothing: the cashier sees why on
// the amount panel, a refusal in the terminal's own words; in automatic approval, with nobody at
// the display, the payment ends at once as not approved with the reason in its message.
TEST_F(VimDialog, PaymentThatCannotBeSentEndsWithoutWaiting) {
    struct Case {
        const char* name;
        std::function<void(FakeVimComponent&)> fault;
        std::string errorText;
    };
    const std::vector<Case> cases = {
        {"refused", [](FakeVimComponent& c) { c.paymentAnswer = 0; },
         text(105) + " Error: 0 component text 1"},
        {"raised", [](FakeVimComponent& c) { c.paymentFails = true; },
         text(105) + " Error: terminal gone"},
    };
    ASSERT_TRUE(open(terminal));
    for (const bool automatic : {false, true}) {
        for (const Case& c : cases) {
            const std::string name = std::string(c.name) + (automatic ? ", automatic" : "");
            *terminal.component = FakeVimComponent{};
            c.fault(component);
            TMakePayment record = payment(100);
            record.AutoApprove = automatic;
            std::string errorSeen;
            bool waitingAfter = true;
            const std::int64_t startedAt = clock.now();
            if (automatic) {
                // Nobody at the display: a payment still open a minute later is closed by hand.
                terminal.window.cashier = {[&] {
                                               while (clock.now() - startedAt < 60000 &&
                                                      terminal.window.modalResult() ==
                                                          ModalResult::None)
                                                   clock.fireNext();
                                           },
                                           [&] { dialog.CancelClick(); }};
            } else {
                terminal.window.cashier = {[&] {
                    errorSeen = dialog.ErrorText;
                    waitingAfter = dialog.Waiting;
                    dialog.CancelClick();
                }};
            }
            terminal.window.messages.clear();
            EXPECT_EQ(terminal.pay(record), Cancel) << name;
            terminal.window.cashier.clear();
            if (automatic) {
                EXPECT_LT(clock.now() - startedAt, 1000) << name;
                EXPECT_TRUE(terminal.window.messages.empty()) << name << ": nobody was asked";
                EXPECT_EQ(record.GetResponseMessage(), text(20) + " ( " + c.errorText + " )")
                    << name;
            } else {
                EXPECT_EQ(errorSeen, c.errorText) << name;
                EXPECT_FALSE(waitingAfter) << name;
            }
            EXPECT_FALSE(record.ResponseIsSuccess) << name;
            EXPECT_EQ(record.ResponsePaidAmount, 0) << name;
            EXPECT_FALSE(contains(component.calls, "VimAbort")) << name << ": nothing to abort";
            EXPECT_EQ(dialog.ProcessState, 0) << name;
        }
    }
}

// The terminal's approval of the running payment ends it, whatever its total: a tip above the
// amount, a partial approval (down to a total of nothing or below), cash-back in the total. A
// total that is no amount says nothing of what the card paid: that payment ends as one of
// unknown outcome, never as approved. A cashier who still sees the payment waiting a second
// later cancels it.
TEST_F(VimDialog, AnApprovalOfTheRunningPaymentIsMappedWhateverItsTotal) {
    ASSERT_TRUE(open(terminal));
    int unknownOutcomes = 0;
    for (const cv::test::ApprovedTotal& c : cv::test::kApprovedTotals) {
        unknownOutcomes += c.outcomeUnknown ? 1 : 0;
        TMakePayment record = payment(c.amount);
        record.Cashback = c.cashback;
        component.onPayment = [&] { component.result(FakeVimComponent::approved(c.total)); };
        terminal.window.cashier = {[&] { clock.advance(1000); },
                                   [&] {
                                       if (dialog.Waiting)
                                           dialog.CancelClick();
                                   }};
        EXPECT_EQ(terminal.pay(record), c.outcomeUnknown ? Cancel : Ok) << c.name;
        terminal.window.cashier.clear();
        ASSERT_FALSE(component.payments.empty());
        EXPECT_EQ(component.payments.back().amount, c.amount) << c.name;
        EXPECT_EQ(component.payments.back().cashback, c.cashback) << c.name;
        EXPECT_EQ(record.ResponseIsSuccess, !c.outcomeUnknown) << c.name;
        EXPECT_EQ(record.GetResponseOutcomeUnknown(), c.outcomeUnknown) << c.name;
        EXPECT_EQ(record.GetResponseReference(), c.outcomeUnknown ? "" : "REF-1") << c.name;
        EXPECT_DOUBLE_EQ(record.ResponsePaidAmount, c.paid) << c.name;
        EXPECT_DOUBLE_EQ(record.Tip, c.tip) << c.name;
        EXPECT_EQ(dialog.ProcessState, 0) << c.name;
    }
    const std::string written = logged();
    EXPECT_EQ(written.find("RESULT WITHOUT TRANSACTION"), std::string::npos);
    EXPECT_EQ(cv::test::countOf(written, "*** RESULT NOT MAPPED"), unknownOutcomes);
    EXPECT_EQ(cv::test::countOf(written, "Partial approval: "), 4);
}

TEST_F(VimDialog, CancelIsSentAndTheTerminalsResultEndsThePayment) {
    ASSERT_TRUE(open(terminal));
    component.onPayment = [&] {
        component.report(VimReportKind::ReportDisplay, "S\xe4tt in kort");
    };
    component.onCancel = [&] {
        cv::vim::VimResult cancelled = FakeVimComponent::declined();
        cancelled.MessageText = "Avbruten";
        component.result(cancelled);
    };
    TMakePayment record = payment(100);
    terminal.window.cashier = {[&] { dialog.CancelClick(); }};
    EXPECT_EQ(terminal.pay(record), Ok);
    EXPECT_TRUE(contains(component.calls, "VimSendCancelRequest"));
    EXPECT_FALSE(contains(component.calls, "VimAbort"));
    EXPECT_FALSE(record.ResponseIsSuccess);
    EXPECT_EQ(record.GetResponseMessage(), "Avbruten\ncomponent text 1");
    EXPECT_EQ(record.ResponsePaidAmount, 0);
}

TEST_F(VimDialog, UnansweredCancelTimesOutAndALateResultIsLoggedForReconciliation) {
    ASSERT_TRUE(open(terminal));
    component.cancelAnswer = 0;
    TMakePayment record = payment(100);
    terminal.window.cashier = {[&] { dialog.CancelClick(); }};
    const std::int64_t cancelledAt = clock.now();
    EXPECT_EQ(terminal.pay(record), Cancel);
    EXPECT_GE(clock.now() - cancelledAt, 25000) << "the card insertion time-out";
    EXPECT_TRUE(contains(component.calls, "VimAbort"));
    EXPECT_FALSE(record.ResponseIsSuccess);
    EXPECT_EQ(dialog.ProcessState, 0);

    cv::vim::VimResult late = FakeVimComponent::approved(100);
    late.ReferenceText = "REF-LATE";
    EXPECT_EQ(component.result(late), 1);
    clock.advance(100);
    EXPECT_EQ(dialog.ErrorText.rfind("*** UNKNOWN MODE (TEST?) 0 Result 1", 0), 0u)
        << dialog.ErrorText;
    const std::string written = logged();
    EXPECT_NE(written.find("*** FAIL SendCancelRequest0"), std::string::npos);
    EXPECT_NE(written.find("RESULT WITHOUT TRANSACTION - Result 1 Reference REF-LATE Total 100"),
              std::string::npos);
    EXPECT_FALSE(record.ResponseIsSuccess) << "a detached record is never written";
}

TEST_F(VimDialog, ReportsRestartTheRunningTimeOut) {
    ASSERT_TRUE(open(terminal));
    component.cancelAnswer = 0;
    TMakePayment record = payment(100);
    // The terminal keeps talking for 40 s after the cancel; the 25 s time-out runs from the last
    // report.
    terminal.window.cashier = {[&] {
        dialog.CancelClick();
        for (int second = 0; second < 40; ++second) {
            clock.advance(1000);
            component.report(VimReportKind::ReportInfo, "V\xe4nta");
        }
    }};
    const std::int64_t cancelledAt = clock.now();
    EXPECT_EQ(terminal.pay(record), Cancel);
    EXPECT_GE(clock.now() - cancelledAt, 40000 + 25000 - 1000);
}

// A terminal that goes silent while a payment runs: after the section's Timeout (5 s) without
// a report the connection is checked; a lost one ends the payment as failed with the reason,
// a live one lets it run on.
TEST_F(VimDialog, ALostConnectionEndsTheRunningPaymentWithTheReason) {
    ASSERT_TRUE(open(terminal));
    TMakePayment lost = payment(100);
    terminal.window.cashier = {[&] { component.connectionLost = true; }};
    const std::int64_t startedAt = clock.now();
    EXPECT_EQ(terminal.pay(lost), Cancel);
    EXPECT_LE(clock.now() - startedAt, 6000);
    EXPECT_FALSE(lost.ResponseIsSuccess);
    EXPECT_NE(lost.GetResponseMessage().find("Connection to the card terminal lost"),
              std::string::npos)
        << lost.GetResponseMessage();
    EXPECT_EQ(lost.ResponsePaidAmount, 0);
    EXPECT_TRUE(contains(component.calls, "VimAbort"));
    EXPECT_EQ(dialog.ProcessState, 0);

    // Silent for 20 s after the request but still there: the payment waits for its result.
    component.connectionLost = false;
    TMakePayment silent = payment(50);
    component.onPayment = [&] {
        terminal.window.cashier.push_back([&] {
            clock.advance(20000);
            component.result(FakeVimComponent::approved(50));
        });
    };
    EXPECT_EQ(terminal.pay(silent), Ok);
    EXPECT_TRUE(silent.ResponseIsSuccess);
}

// A record of another module that cannot take its result: asked what it is once the request
// was sent, it raises.
class RecordThatCannotTakeItsResult final : public cv::TBasePayment {
public:
    bool IsPayment() const override {
        if (requestSent)
            throw std::runtime_error("record unreadable");
        return false;
    }
    bool requestSent = false;
};

// A payment the terminal ends without a result the plug-in can take (the connection lost, a
// cancel never answered, a result that cannot be mapped) may have been charged: the record is
// marked as an outcome nobody knows, never as a decline. A decline and a cancel the terminal
// answered are not marked.
TEST_F(VimDialog, APaymentEndedWithoutTheTerminalsResultIsNoDecline) {
    const struct {
        const char* name;
        std::function<void(cv::TBasePayment&)> terminal; // once the request is sent
        bool cancel;                                     // the cashier cancels at once
        int modalResult;
        bool marked;
        std::string message; // a part of it
    } cases[] = {
        {"the connection is lost", [&](cv::TBasePayment&) { component.connectionLost = true; },
         false, Cancel, true, "Connection to the card terminal lost"},
        {"a cancel the terminal never answers",
         [&](cv::TBasePayment&) { component.cancelAnswer = 0; }, true, Cancel, true,
         text(106) + " " + text(1)},
        {"a result that cannot be mapped",
         [&](cv::TBasePayment& record) {
             static_cast<RecordThatCannotTakeItsResult&>(record).requestSent = true;
             component.result(FakeVimComponent::approved(100));
         },
         false, Cancel, true, "record unreadable"},
        {"declined", [&](cv::TBasePayment&) { component.result(FakeVimComponent::declined()); },
         false, Ok, false, "Nekad"},
        {"a cancel the terminal answered",
         [&](cv::TBasePayment&) {
             component.onCancel = [&] { component.result(FakeVimComponent::declined()); };
         },
         true, Ok, false, "Nekad"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case on a terminal opened anew: one that still owes an earlier payment's result
        // would first wait for it.
        dialog.SetTerminalActive(false);
        *terminal.component = FakeVimComponent{};
        ASSERT_TRUE(open(terminal));
        RecordThatCannotTakeItsResult record;
        record.Amount = 100;
        record.MaxWithdraw = -1;
        component.onPayment = [&] { c.terminal(record); };
        if (c.cancel)
            terminal.window.cashier = {[&] { dialog.CancelClick(); }};
        EXPECT_EQ(terminal.pay(record), c.modalResult);
        record.requestSent = false;
        EXPECT_FALSE(record.ResponseIsSuccess);
        EXPECT_EQ(record.ResponsePaidAmount, 0);
        EXPECT_EQ(record.GetResponseOutcomeUnknown(), c.marked);
        EXPECT_NE(record.GetResponseMessage().find(c.message), std::string::npos)
            << record.GetResponseMessage();
        EXPECT_EQ(dialog.ProcessState, 0);
    }
}

// A result that comes before the running request was sent answers an earlier one (here a
// payment the time-out aborted): it is logged, never mapped onto the running payment.
TEST_F(VimDialog, AnEarlierRequestsResultIsNotTakenForTheRunningOne) {
    ASSERT_TRUE(open(terminal));
    component.cancelAnswer = 0;
    TMakePayment aborted = payment(100);
    terminal.window.cashier = {[&] { dialog.CancelClick(); }};
    EXPECT_EQ(terminal.pay(aborted), Cancel);

    // The aborted payment's approval reaches the queue just before the next request.
    cv::vim::VimResult late = FakeVimComponent::approved(100);
    late.ReferenceText = "REF-LATE";
    component.onPayment = [&] { component.onPayment = nullptr; };
    TMakePayment next = payment(7);
    next.AutoApprove = true;
    dialog.SetPaymentRecord(&next);
    // Queued behind other reports, it is handled once the next request has been sent.
    for (int report = 0; report < 10; ++report)
        component.report(VimReportKind::ReportInfo, "Terminal klar");
    component.result(late);
    terminal.window.cashier = {[&] {
        while (component.payments.size() < 1)
            ASSERT_TRUE(clock.fireNext());
        clock.advance(500); // the late block is handled meanwhile
        EXPECT_EQ(dialog.ProcessState, 2) << "still waiting for its own result";
        cv::vim::VimResult own = FakeVimComponent::approved(7);
        own.ReferenceText = "REF-7";
        component.result(own);
    }};
    EXPECT_EQ(dialog.ShowModalInFront(), Ok);
    dialog.SetPaymentRecord(nullptr);
    EXPECT_TRUE(next.ResponseIsSuccess);
    EXPECT_EQ(next.GetResponseReference(), "REF-7");
    EXPECT_EQ(next.Tip, 0);
    EXPECT_NE(logged().find("RESULT WITHOUT TRANSACTION - Result 1 Reference REF-LATE"),
              std::string::npos);
}

// After a payment that ended without its result (the cancel's time-out aborted it), the
// terminal still owes that result: the next request goes only once it has come, so that a
// result after the request is the request's own. A terminal that never tells it is taken as
// opened again after the section's Timeout (5 s); a cancel while the request waits sends the
// terminal one cancel call and no request.
TEST_F(VimDialog, TheNextRequestWaitsForTheResultAnAbortedPaymentOwes) {
    struct Case {
        const char* name;
        bool settlement; // the next request is a settlement, else a payment of 7
        std::function<void(VimTerminal&)> whileItWaits;
        bool sent;
        std::int64_t waitAtLeast;
        std::int64_t waitBelow;
        // What reaches the component from the wait on, checks of its connection aside.
        std::vector<std::string> callsFromTheWait;
    };
    const auto lateApproval = [](VimTerminal& t) {
        cv::vim::VimResult late = FakeVimComponent::approved(100);
        late.ReferenceText = "REF-LATE";
        t.component->result(late);
    };
    const std::vector<Case> cases = {
        {"its late approval comes", false, lateApproval, true, 0, 1000, {"VimPaymentRequest"}},
        {"no result comes: the terminal is opened again",
         false,
         [](VimTerminal&) {},
         true,
         5000,
         6000,
         {"VimCloseTerminal", "VimRegisterTerminal", "VimPaymentRequest"}},
        {"the cashier cancels: one cancel call, no request",
         false,
         [](VimTerminal& t) {
             t.dialog.CancelClick();
             // Back on the amount panel, the cashier closes the dialog.
             t.window.cashier.push_back([&t] { t.dialog.CancelClick(); });
         },
         false,
         0,
         0,
         {"VimSendCancelRequest"}},
        {"a settlement waits too", true, lateApproval, true, 0, 1000, {"VimSettle 0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VimTerminal t(clock, router, *log, program.path());
        ASSERT_NO_FATAL_FAILURE(openAndAbortAPayment(t));
        FakeVimComponent& fake = *t.component;

        std::int64_t waitingSince = -1;
        std::int64_t sentAt = -1;
        fake.onPayment = [&] {
            sentAt = clock.now();
            cv::vim::VimResult own = FakeVimComponent::approved(7);
            own.ReferenceText = "REF-7";
            fake.result(own);
        };
        fake.onSettle = [&] {
            sentAt = clock.now();
            cv::vim::VimResult done;
            done.ResultCode = 1;
            done.MessageText = "Done";
            fake.result(done);
        };
        std::size_t callsBefore = 0;
        t.window.cashier = {[&] {
            // Taken while the confirmed request waits: nothing has gone to the terminal.
            waitingSince = clock.now();
            callsBefore = fake.calls.size();
            EXPECT_EQ(sentAt, -1) << c.name;
            c.whileItWaits(t);
        }};
        TMakePayment next = payment(7);
        std::string reply;
        if (c.settlement) {
            EXPECT_TRUE(t.dialog.DoSettle(reply, "")) << c.name;
            EXPECT_EQ(reply, "Done ") << c.name;
        } else {
            EXPECT_EQ(t.pay(next), c.sent ? Ok : Cancel) << c.name;
            EXPECT_EQ(next.ResponseIsSuccess, c.sent) << c.name;
        }
        ASSERT_GE(waitingSince, 0) << c.name << ": the request did not wait";
        EXPECT_EQ(sentAt >= 0, c.sent) << c.name;
        std::vector<std::string> calls(fake.calls.begin() + callsBefore, fake.calls.end());
        std::erase(calls, "VimGetInterfaceVersion");
        EXPECT_EQ(calls, c.callsFromTheWait) << c.name;
        if (c.sent) {
            EXPECT_GE(sentAt - waitingSince, c.waitAtLeast) << c.name;
            EXPECT_LT(sentAt - waitingSince, c.waitBelow) << c.name;
        }
        if (c.sent && !c.settlement) {
            EXPECT_EQ(next.GetResponseReference(), "REF-7") << c.name;
            EXPECT_DOUBLE_EQ(next.ResponsePaidAmount, 7) << c.name;
            EXPECT_DOUBLE_EQ(next.Tip, 0) << c.name;
        }
        EXPECT_EQ(t.dialog.ProcessState, 0) << c.name;
    }
    const std::string written = logged();
    EXPECT_EQ(
        cv::test::countOf(written, "RESULT WITHOUT TRANSACTION - Result 1 Reference REF-LATE"), 2);
    EXPECT_EQ(cv::test::countOf(written, "No Result of the previous operation within 5 s"), 1);
}

// The order that matters: the Result an aborted payment owes has not come within the bound
// (5 s) and reaches the plug-in only after the next request went out. The next request goes on
// a terminal closed and opened again, which drops what was in flight, so that the next payment
// gets its own result; a terminal that cannot be opened again gets no request at all.
TEST_F(VimDialog, AResultOwedPastTheWaitAndDeliveredAfterTheNextRequestIsNeverItsResult) {
    struct Case {
        const char* name;
        bool reopens;
    };
    for (const Case& c : {Case{"opened again", true}, Case{"cannot be opened again", false}}) {
        SCOPED_TRACE(c.name);
        VimTerminal t(clock, router, *log, program.path());
        ASSERT_NO_FATAL_FAILURE(openAndAbortAPayment(t));
        FakeVimComponent& fake = *t.component;

        // The terminal still plays the aborted payment: its approval of 100 comes late.
        fake.inFlight = FakeVimComponent::approved(100);
        fake.inFlight->ReferenceText = "REF-LATE";
        if (!c.reopens)
            fake.registerAnswer = 0;
        const std::size_t callsBefore = fake.calls.size();
        fake.onPayment = [&] {
            fake.deliverInFlight();
            cv::vim::VimResult own = FakeVimComponent::approved(7);
            own.ReferenceText = "REF-7";
            fake.result(own);
        };
        TMakePayment next = payment(7);
        next.AutoApprove = true;
        EXPECT_EQ(t.pay(next), c.reopens ? Ok : Cancel) << c.name;

        const std::vector<std::string> calls(fake.calls.begin() + callsBefore, fake.calls.end());
        EXPECT_EQ(calls.front(), "VimCloseTerminal") << c.name;
        EXPECT_EQ(contains(calls, "VimPaymentRequest"), c.reopens) << c.name;
        EXPECT_EQ(next.ResponseIsSuccess, c.reopens) << c.name;
        EXPECT_FALSE(next.GetResponseOutcomeUnknown()) << c.name << ": its own outcome is known";
        if (c.reopens) {
            EXPECT_EQ(next.GetResponseReference(), "REF-7") << c.name;
            EXPECT_DOUBLE_EQ(next.ResponsePaidAmount, 7) << c.name;
            EXPECT_DOUBLE_EQ(next.Tip, 0) << c.name;
            EXPECT_TRUE(t.dialog.TerminalActive) << c.name;
        } else {
            EXPECT_EQ(next.ResponsePaidAmount, 0) << c.name;
            EXPECT_EQ(next.GetResponseMessage(),
                      text(20) + " ( Error RegisterTerminal 0 component text 5 )")
                << c.name;
            EXPECT_FALSE(t.dialog.TerminalActive) << c.name << ": the next payment opens it";
        }
        EXPECT_EQ(t.dialog.ProcessState, 0) << c.name;
    }
    const std::string written = logged();
    EXPECT_EQ(cv::test::countOf(written, "s: the terminal connection is closed and opened again"),
              2);
    EXPECT_EQ(written.find("REF-LATE"), std::string::npos);
}

// While the next payment waits for the Result an aborted one owes, the terminal still tells
// that operation's texts; the next payment's display starts empty and shows only its own.
TEST_F(VimDialog, TheTextsOfAnEarlierOperationAreNotShownOnTheNextPayment) {
    ASSERT_NO_FATAL_FAILURE(openAndAbortAPayment(terminal));

    std::vector<std::string> memoWhileWaiting;
    std::string statusWhileWaiting;
    std::string displayWhileWaiting;
    std::vector<std::string> memoOfItsOwn;
    component.onPayment = [&] {
        component.report(VimReportKind::ReportDisplay, "Insert card");
        cv::vim::VimResult own = FakeVimComponent::approved(7);
        own.ReferenceText = "REF-7";
        component.result(own);
    };
    terminal.window.cashier = {[&] {
        component.report(VimReportKind::ReportDisplay, "Card read");
        component.report(VimReportKind::ReportInfo, "Card read: VISA");
        component.report(VimReportKind::ReportStatus, "Authorising PURCHASE 100");
        component.report(VimReportKind::ReportDisplay, "PIN OK", 1, "OK");
        clock.advance(500); // handled meanwhile
        memoWhileWaiting = dialog.Screen().memo;
        statusWhileWaiting = dialog.Screen().statusText;
        displayWhileWaiting = dialog.DisplayText;
        component.result(FakeVimComponent::declined()); // the aborted payment's own end
    }};
    TMakePayment next = payment(7);
    EXPECT_EQ(terminal.pay(next), Ok);
    EXPECT_TRUE(memoWhileWaiting.empty()) << memoWhileWaiting.front();
    EXPECT_EQ(statusWhileWaiting, "");
    EXPECT_EQ(displayWhileWaiting, "");
    EXPECT_EQ(dialog.Screen().memo, std::vector<std::string>{"Insert card"});
    EXPECT_FALSE(dialog.Screen().option0.visible) << "the earlier operation's question";
    EXPECT_EQ(next.GetResponseReference(), "REF-7");
    const std::string written = logged();
    EXPECT_NE(written.find("Card read: VISA"), std::string::npos) << "logged all the same";
}

// Reports left in the queue when the terminal is opened are not taken as its registration.
TEST_F(VimDialog, ReportsFromBeforeTheOpeningAreNotTheRegistration) {
    ASSERT_TRUE(open(terminal));
    dialog.SetTerminalActive(false);
    router.SetCurrent(&const_cast<cv::vim::VimReportQueue&>(dialog.ReportQueue()));
    component.reportFunction = &cv::vim::VimCallback;
    component.reportContext = &router;
    component.result(FakeVimComponent::registered()); // queued before the opening
    component.registersAtOnce = false;                // the terminal itself never confirms
    EXPECT_FALSE(open(terminal));
    EXPECT_FALSE(dialog.TerminalRegistered);
    EXPECT_NE(logged().find("came before the terminal was opened"), std::string::npos);
}

TEST_F(VimDialog, TerminalQuestionsAreShownAndAnswered) {
    struct Case {
        int kind;
        std::string options;
        std::string button0;
        std::string button1;                              // empty: hidden
        std::vector<std::string> choices;                 // the choice list, when shown
        std::vector<std::pair<int, std::string>> answers; // control tag, answer sent
    };
    const std::vector<Case> cases = {
        {3, "Ja=1;Nej=2", "Ja", "Nej", {}, {{0, "1"}, {1, "2"}, {5, "5"}}},
        {3, "A;B;C", text(37), "", {"A", "B", "C"}, {{0, "0"}, {2, "2"}}},
        {3, "X;Y", "X", "Y", {}, {{0, "0"}, {1, "1"}}},
        {3, "A;B;", "A", "B", {}, {{1, "1"}}},
        {3, "Kvitto=K", "Kvitto", "", {}, {{0, "K"}}},
        {1, "Forts\xe4tt", "Forts\xe4tt", "", {}, {{0, "0"}}},
        {2, "Signatur OK?", text(35), text(34), {}, {{0, "0"}, {1, "1"}}},
    };
    ASSERT_TRUE(open(terminal));
    dialog.SetProcessState(2);
    for (const Case& c : cases) {
        component.report(VimReportKind::ReportDisplay, "Fr\xe5ga", c.kind, c.options);
        clock.advance(60);
        const cv::plugin::PayDialogScreen& screen = dialog.Screen();
        EXPECT_TRUE(screen.option0.visible) << c.options;
        EXPECT_EQ(screen.option0.caption, c.button0) << c.options;
        EXPECT_EQ(screen.option1.visible, !c.button1.empty()) << c.options;
        if (!c.button1.empty()) {
            EXPECT_EQ(screen.option1.caption, c.button1) << c.options;
        }
        EXPECT_EQ(screen.choiceVisible, !c.choices.empty()) << c.options;
        if (!c.choices.empty()) {
            EXPECT_EQ(screen.choices, c.choices) << c.options;
        }
        for (const auto& [tag, answer] : c.answers) {
            dialog.SendResponseOption(tag);
            EXPECT_EQ(component.responses.back(), answer) << c.options << " tag " << tag;
        }
    }
}

TEST_F(VimDialog, TypedAnswerIsSentNeverEmptyAndCut) {
    ASSERT_TRUE(open(terminal));
    dialog.SetProcessState(2);
    component.report(VimReportKind::ReportDisplay, "Kod", 4, "Personnummer");
    clock.advance(60);
    EXPECT_TRUE(dialog.Screen().answerVisible);
    EXPECT_EQ(dialog.Screen().option0.tag, -1);
    EXPECT_EQ(dialog.Screen().statusText, text(38) + " Personnummer");

    dialog.SetAnswerText("");
    dialog.SendResponseOption(-1);
    EXPECT_EQ(component.responses.back(), " ");
    dialog.SetAnswerText(std::string(300, '7'));
    dialog.SendResponseOption(-1);
    EXPECT_EQ(component.responses.back(), std::string(254, '7'));

    // A display line without a question takes the answer controls away.
    component.report(VimReportKind::ReportDisplay, "Tack");
    clock.advance(60);
    EXPECT_FALSE(dialog.Screen().answerVisible);
    EXPECT_FALSE(dialog.Screen().option0.visible);
    EXPECT_EQ(dialog.DisplayText, "Tack");
}

TEST_F(VimDialog, ReportsWhileIdleAreOnlyLogged) {
    ASSERT_TRUE(open(terminal));
    const std::string status = dialog.Screen().statusText;
    component.report(VimReportKind::ReportInfo, "Terminal uppdaterad");
    component.report(VimReportKind::ReportLogWarning, "Papper slut");
    clock.advance(200);
    EXPECT_EQ(dialog.Screen().statusText, status);
    const std::string written = logged();
    EXPECT_NE(written.find("Offline Info"), std::string::npos);
    EXPECT_NE(written.find("Terminal uppdaterad"), std::string::npos);
    EXPECT_NE(written.find("Papper slut"), std::string::npos);

    component.report(VimReportKind::ReportStatus, "Uppkopplad");
    clock.advance(60);
    EXPECT_EQ(dialog.Screen().statusText, "Uppkopplad");
    EXPECT_NE(logged().find("Offline Status"), std::string::npos);
}

TEST_F(VimDialog, SettlementSendsItsAccountAndTakesTheTerminalsText) {
    ASSERT_TRUE(open(terminal));
    component.onSettle = [&] {
        component.report(VimReportKind::ReportResultText, "DAGSAVSLUT klart");
        cv::vim::VimResult done;
        done.ResultCode = 1;
        done.MessageText = "Done";
        component.result(done);
    };
    std::string reply;
    EXPECT_TRUE(dialog.DoSettle(reply, ""));
    EXPECT_TRUE(contains(component.calls, "VimSettle 0"));
    EXPECT_EQ(reply, "kortavslut klart");
    EXPECT_EQ(dialog.ProcessState, 0);

    component.onSettle = nullptr;
    component.settleAnswer = 0;
    EXPECT_FALSE(dialog.DoSettle(reply, "44"));
    EXPECT_TRUE(contains(component.calls, "VimSettle 44"));
    EXPECT_EQ(reply, text(109) + ": 0 component text 5");
    EXPECT_EQ(dialog.ProcessState, 0);
}

TEST_F(VimDialog, ReportsFollowTheDialogThatSentTheLastRequest) {
    VimTerminal second(clock, router, *log, program.path());
    ASSERT_TRUE(open(terminal));
    ASSERT_TRUE(second.dialog.LoadConfiguration(config(), kSection));
    EXPECT_TRUE(second.dialog.IsCurrentVimDialog());
    EXPECT_FALSE(dialog.IsCurrentVimDialog());

    // The first terminal pays; meanwhile the second one is closed, which must not take the
    // running payment's reports away.
    std::int32_t resultAnswer = 0;
    component.onPayment = [&] { component.report(VimReportKind::ReportDisplay, "Kort"); };
    terminal.window.cashier = {[&] {
                                   EXPECT_TRUE(dialog.IsCurrentVimDialog());
                                   second.dialog.SetTerminalActive(false);
                               },
                               [&] {
                                   resultAnswer = component.result(FakeVimComponent::approved(100));
                                   if (resultAnswer != 1)
                                       dialog.CancelClick(); // ends the run by its time-out
                               }};
    TMakePayment record = payment(100);
    EXPECT_EQ(terminal.pay(record), Ok);
    EXPECT_EQ(resultAnswer, 1);
    EXPECT_TRUE(record.ResponseIsSuccess);
    EXPECT_TRUE(dialog.IsCurrentVimDialog());

    // Taking the reports from a dialog that is running is told in the log.
    dialog.SetProcessState(2);
    second.dialog.TakeOwnership();
    const std::string written = logged();
    EXPECT_NE(written.find("##### - Change Owner For "), std::string::npos);
    EXPECT_NE(written.find("##### - Reports of the running dialog"), std::string::npos);
    dialog.SetProcessState(0);
}

TEST_F(VimDialog, ClosingReleasesTheComponentAndItsReports) {
    ASSERT_TRUE(open(terminal));
    dialog.SetTerminalActive(false);
    EXPECT_FALSE(dialog.TerminalActive);
    EXPECT_FALSE(dialog.HasComponent());
    EXPECT_FALSE(dialog.IsCurrentVimDialog());
    EXPECT_TRUE(contains(component.calls, "VimCloseTerminal"));
    EXPECT_EQ(router.Current(), nullptr);
}

} // namespace
