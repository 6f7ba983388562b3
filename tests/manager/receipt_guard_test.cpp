#include "receipt_guard.h"
#include "unknown_outcomes.h"

#include "test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <sys/stat.h>

namespace {

using cv::manager::ReceiptGuard;
using Clearance = ReceiptGuard::Clearance;
using ::testing::HasSubstr;
using ::testing::Not;

// What the till is told when an approved receipt comes again and its saved result cannot
// answer it.
const auto AlreadyApproved = [](const std::string& reference) {
    return "Receipt " + reference +
           " was already approved and is not charged again; its saved result cannot be given. "
           "Check the terminal's own record of it.";
};

// One manager's record and Last_Result.dat in a temporary home, and a stand-in for the plug-in
// that counts its calls.
class GuardHome : public ::testing::Test {
protected:
    GuardHome()
        : config_(home_.file("CV_Master.config")),
          log_(cv::TRWHandleLogFile::CreateDaily(home_.path(), "Transactions")),
          guard_(std::make_unique<ReceiptGuard>(config_, lastResult(), *log_)) {
        guard_->Load();
    }

    std::string lastResult() const { return home_.file("Last_Result.dat"); }
    std::string unknownOutcomes() const { return home_.file("Unknown_Outcomes.dat"); }
    std::string approvedReceipts() const { return home_.file("Approved_Receipts.dat"); }
    // A home where no receipt was paid yet.
    void forgetEveryReceipt() {
        config_.eraseSection("ReceiptReference");
        std::filesystem::remove_all(unknownOutcomes());
        std::filesystem::remove_all(approvedReceipts());
    }
    // The receipts whose outcome is unknown, oldest first, as the shared file holds them.
    std::vector<std::string> remembered() const {
        std::vector<std::string> references;
        for (const auto& entry : cv::manager::UnknownOutcomes(
                                     unknownOutcomes(), ReceiptGuard::UnknownOutcomesKept, *log_)
                                     .Entries())
            references.push_back(entry.reference);
        return references;
    }

    enum class Kind { Payment, AddValue, Balance };
    struct Outcome {
        bool pluginCalled = false;
        bool success = false;
        std::string message;
        double paid = 0;
        bool outcomeUnknown = false;
    };

    static void setKind(cv::TMakePayment& payment, Kind kind) {
        std::uint8_t flags = 0;
        if (kind == Kind::Balance)
            flags = cv::FlagRequestSaldo;
        if (kind == Kind::AddValue)
            flags = cv::FlagRequestLoadAmountToCard;
        payment.SetResponseFlags(flags);
    }

    static cv::TMakePayment newPayment(const std::string& reference, Kind kind, double amount) {
        cv::TMakePayment payment;
        payment.SetReceiptReference(reference);
        payment.SetAmount(amount);
        setKind(payment, kind);
        return payment;
    }

    // A payment as the dispatcher runs it: the guard, then the plug-in and the recording when
    // the guard lets it through.
    Outcome pay(const std::string& reference, bool approve, Kind kind = Kind::Payment,
                double amount = 100) {
        cv::TMakePayment payment = newPayment(reference, kind, amount);
        Outcome outcome;
        if (guard_->ClearForPlugin(payment) == Clearance::ToTerminal) {
            outcome.pluginCalled = true;
            payment.SetResponseIsSuccess(approve);
            payment.SetResponsePaidAmount(approve ? amount : 0);
            payment.SetResponseMessage(approve ? "Godk\xE4nt" : "Nekad");
            payment.SetResponseCustReceiptTxt("KVITTO " + reference + "\r\n");
            guard_->Record(payment);
        }
        outcome.success = payment.ResponseIsSuccess;
        outcome.message = payment.GetResponseMessage();
        outcome.paid = payment.ResponsePaidAmount;
        outcome.outcomeUnknown = payment.GetResponseOutcomeUnknown();
        return outcome;
    }

    // A payment the plug-in ended without its terminal's result.
    void payUnknown(const std::string& reference, double amount = 100) {
        cv::TMakePayment payment = newPayment(reference, Kind::Payment, amount);
        ASSERT_EQ(guard_->ClearForPlugin(payment), Clearance::ToTerminal);
        payment.SetResponseMessage("Avbruten ( Connection to the card terminal lost )");
        payment.SetResponseOutcomeUnknown(true);
        guard_->Record(payment);
    }

    // The cashier's answers to the repeat box from now on, and the questions asked.
    std::vector<std::string>& answerRepeats(std::optional<bool> answer) {
        questions_.clear();
        guard_->ConfirmBrokenRepeat = nullptr;
        if (answer) {
            guard_->ConfirmBrokenRepeat = [this, yes = *answer](const std::string& question) {
                questions_.push_back(question);
                return yes;
            };
        }
        return questions_;
    }

    // How a reversal or refund at the plug-in ends.
    enum class ReturnEnd { Success, Declined, OutcomeUnknown, ProcessStopped };
    // A reversal or refund as the dispatcher runs it: marked, then the plug-in, then recorded.
    void giveBack(const std::string& reference, ReturnEnd end) {
        cv::TMakeRefund refund;
        refund.SetReceiptReference(reference);
        refund.SetAmount(100);
        ASSERT_TRUE(guard_->MarkReturn(refund, "refund"));
        if (end == ReturnEnd::ProcessStopped) {
            restart();
            return;
        }
        refund.SetResponseIsSuccess(end == ReturnEnd::Success);
        refund.SetResponseOutcomeUnknown(end == ReturnEnd::OutcomeUnknown);
        guard_->RecordReturn(refund);
    }
    void giveBack(const std::string& reference, bool success) {
        giveBack(reference, success ? ReturnEnd::Success : ReturnEnd::Declined);
    }

    // A server copy that starts now and reads the record as it stands.
    void restart() {
        guard_ = std::make_unique<ReceiptGuard>(config_, lastResult(), *log_);
        guard_->Load();
    }

    std::string log() {
        log_->Flush();
        return cv::test::readFile(log_->FileName());
    }

    cv::test::TempDir home_;
    std::vector<std::string> questions_;
    cv::platform::ProfileFile config_;
    std::unique_ptr<cv::TRWHandleLogFile> log_;
    std::unique_ptr<ReceiptGuard> guard_;
};

TEST_F(GuardHome, RepeatedReferencesTable) {
    struct Step {
        const char* reference;
        bool approve;
        Kind kind;
    };
    const struct {
        const char* name;
        std::vector<Step> before;
        Step repeat;
        bool pluginCalled;
        bool success;
        std::string message;
    } cases[] = {
        {"same reference after success",
         {{"R1", true, Kind::Payment}},
         {"R1", false, Kind::Payment},
         false,
         true,
         "Godk\xE4nt"},
        {"same reference after failure",
         {{"R1", false, Kind::Payment}},
         {"R1", true, Kind::Payment},
         true,
         true,
         "Godk\xE4nt"},
        {"another reference",
         {{"R1", true, Kind::Payment}},
         {"R2", false, Kind::Payment},
         true,
         false,
         "Nekad"},
        {"references differ in case",
         {{"R1", true, Kind::Payment}},
         {"r1", false, Kind::Payment},
         true,
         false,
         "Nekad"},
        {"another kind of request",
         {{"R1", true, Kind::Payment}},
         {"R1", true, Kind::AddValue},
         false,
         false,
         AlreadyApproved("R1")},
        {"a balance request between",
         {{"R1", true, Kind::Payment}, {"R1", false, Kind::Balance}},
         {"R1", false, Kind::Payment},
         false,
         true,
         "Godk\xE4nt"},
        {"empty references",
         {{"", true, Kind::Payment}},
         {"", false, Kind::Payment},
         true,
         false,
         "Nekad"},
        // A receipt is its reference as the request file carries it: without blanks around it.
        {"blanks around the same reference",
         {{"R1", true, Kind::Payment}},
         {" R1 ", false, Kind::Payment},
         false,
         true,
         "Godk\xE4nt"},
        {"references of blanks alone",
         {{"   ", true, Kind::Payment}},
         {"  ", false, Kind::Payment},
         true,
         false,
         "Nekad"},
        {"quotes are carried",
         {{"R1", true, Kind::Payment}},
         {"\"R1\"", false, Kind::Payment},
         true,
         false,
         "Nekad"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        forgetEveryReceipt();
        std::remove(lastResult().c_str());
        restart();
        for (const Step& step : c.before)
            pay(step.reference, step.approve, step.kind);
        const Outcome outcome = pay(c.repeat.reference, c.repeat.approve, c.repeat.kind);
        EXPECT_EQ(outcome.pluginCalled, c.pluginCalled);
        EXPECT_EQ(outcome.success, c.success);
        EXPECT_EQ(outcome.message, c.message);
    }
}

TEST_F(GuardHome, AnsweredRepeatCarriesTheFirstResultAndLogsIt) {
    pay("R7", true, Kind::Payment, 135.5);
    const Outcome repeat = pay("R7", false, Kind::Payment, 135.5);
    EXPECT_FALSE(repeat.pluginCalled);
    EXPECT_EQ(repeat.paid, 135.5);
    log_->Flush();
    const std::string log = cv::test::readFile(log_->FileName());
    EXPECT_NE(log.find("Same Receipt Reference R7"), std::string::npos);
    EXPECT_NE(log.find("Loading saved last payment R7"), std::string::npos);
    EXPECT_NE(log.find("Same Reference"), std::string::npos);
    // Still 1: a third attempt is answered too.
    EXPECT_FALSE(pay("R7", false).pluginCalled);
}

// An approved receipt whose saved result cannot answer its repeat: each disturbance of
// Last_Result.dat, with Approved_Receipts.dat lost as well, then two repeats. Neither reaches the
// terminal, both tell the till the receipt was approved, and neither changes the record or the
// file.
TEST_F(GuardHome, AnApprovedReceiptIsNeverChargedAgainWhenItsSavedResultCannotAnswer) {
    const struct {
        const char* name;
        std::function<void()> disturb; // after the approval of R1
        Kind repeatKind;
        bool disturbedBeforeApproval = false;
    } cases[] = {
        {"the file could not be written",
         [this] { std::filesystem::create_directory(lastResult()); }, Kind::Payment, true},
        {"the file is missing", [this] { std::remove(lastResult().c_str()); }, Kind::Payment},
        {"the file is garbled", [this] { cv::test::writeFile(lastResult(), "\x01\xff[DATA\n=="); },
         Kind::Payment},
        {"the process stopped between the record and the file",
         [this] {
             // The file still holds the receipt before.
             cv::TMakePayment before = newPayment("R0", Kind::Payment, 100);
             before.SetResponseIsSuccess(true);
             guard_->SaveLastResult(before);
             restart();
         },
         Kind::Payment},
        {"the file holds an approval of another kind", [] {}, Kind::AddValue},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(lastResult());
        forgetEveryReceipt();
        restart();
        if (c.disturbedBeforeApproval)
            c.disturb();
        ASSERT_TRUE(pay("R1", true).pluginCalled);
        if (!c.disturbedBeforeApproval)
            c.disturb();
        std::filesystem::remove(approvedReceipts());
        const std::string fileBefore =
            std::filesystem::is_regular_file(lastResult()) ? cv::test::readFile(lastResult()) : "";
        for (int repeat = 1; repeat <= 2; ++repeat) {
            SCOPED_TRACE(repeat);
            const Outcome outcome = pay("R1", true, c.repeatKind);
            EXPECT_FALSE(outcome.pluginCalled);
            EXPECT_FALSE(outcome.success);
            EXPECT_EQ(outcome.paid, 0);
            EXPECT_EQ(outcome.message, AlreadyApproved("R1"));
            EXPECT_EQ(guard_->LastReceiptStatus(), 1);
        }
        EXPECT_EQ(std::filesystem::is_regular_file(lastResult()) ? cv::test::readFile(lastResult())
                                                                 : "",
                  fileBefore);
        // The record on disk still says approved: a restart refuses the receipt as well.
        restart();
        EXPECT_EQ(guard_->LastReceiptReference(), "R1");
        EXPECT_EQ(guard_->LastReceiptStatus(), 1);
        EXPECT_FALSE(pay("R1", true, c.repeatKind).pluginCalled);
    }
}

// Server copies share the record, Last_Result.dat and the approved receipts: whichever copy paid
// last, a receipt approved in either is answered from its own saved result in both.
TEST_F(GuardHome, ServerCopiesSharingTheHomeAnswerEachOthersApprovedReceipts) {
    pay("R1", true, Kind::Payment, 10);
    // The copy of terminal 2 starts and pays another receipt.
    auto first = std::move(guard_);
    restart();
    ASSERT_TRUE(pay("R2", true).pluginCalled);
    auto second = std::move(guard_);
    const auto answers = [&](const char* receipt, double amount) {
        SCOPED_TRACE(receipt);
        const Outcome repeat = pay(receipt, false, Kind::Payment, amount);
        EXPECT_FALSE(repeat.pluginCalled);
        EXPECT_TRUE(repeat.success);
        EXPECT_EQ(repeat.paid, amount);
        EXPECT_EQ(repeat.message, "Godk\xE4nt");
    };
    for (auto* copy : {&first, &second}) {
        guard_ = std::move(*copy);
        answers("R1", 10);
        answers("R2", 100);
        *copy = std::move(guard_);
    }
    // The answers left Last_Result.dat to the receipt paid last.
    EXPECT_THAT(cv::test::readFile(lastResult()), HasSubstr("ReceiptReference=R2\r\n"));
}

TEST_F(GuardHome, ARepeatForAnotherAmountIsRefusedAndTheApprovedAmountStillAnswers) {
    pay("RS", true, Kind::Payment, 10);
    const Outcome other = pay("RS", true, Kind::Payment, 25);
    EXPECT_FALSE(other.pluginCalled);
    EXPECT_FALSE(other.success);
    EXPECT_EQ(other.paid, 0);
    EXPECT_EQ(other.message, "Receipt RS was already approved for 10; a payment of 25 under the "
                             "same receipt is refused.");
    // Cents count; the refusal changed nothing.
    EXPECT_FALSE(pay("RS", true, Kind::Payment, 10.01).success);
    const Outcome same = pay("RS", false, Kind::Payment, 10);
    EXPECT_FALSE(same.pluginCalled);
    EXPECT_TRUE(same.success);
    EXPECT_EQ(same.paid, 10);
}

// Last_Result.dat names the amount as the request file carries it: a repeat of a till's amount a
// hair below a half cent (0.175 x 7, carried as 1,225) is the same amount, answered from it.
TEST_F(GuardHome, ARepeatIsComparedWithItsAmountAsTheRequestFileCarriesIt) {
    const double tills = 0.175 * 7;
    ASSERT_TRUE(pay("RH", true, Kind::Payment, tills).success);
    for (const double repeated : {tills, 1.225}) {
        const Outcome repeat = pay("RH", false, Kind::Payment, repeated);
        EXPECT_FALSE(repeat.pluginCalled);
        EXPECT_TRUE(repeat.success) << repeat.message;
        EXPECT_EQ(repeat.paid, 1.225);
    }
    EXPECT_FALSE(pay("RH", true, Kind::Payment, 1.235).success);
}

// A return under the receipt's own reference makes it chargeable again; one under another
// receipt, which may have paid back the approval the record holds, keeps that receipt refused,
// also once further receipts were paid.
TEST_F(GuardHome, AReturnAfterAnApprovalDecidesTheNextPaymentOfTheReceipt) {
    const struct {
        const char* name;
        const char* returned; // the receipt of the reversal or refund
        bool success;
        bool pluginCalled;
        std::string message;
    } cases[] = {
        {"a return of the receipt", "RX", true, true, "Godk\xE4nt"},
        {"a failed return of the receipt", "RX", false, false, "Godk\xE4nt"},
        {"a return of another receipt", "RY", true, false,
         "Receipt RX was already approved and a reversal or refund followed; it is not charged "
         "again. Check the terminal's own record of it."},
    };
    for (const auto& c : cases) {
        for (const bool anotherPaid : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (anotherPaid ? ", another receipt paid" : ""));
            forgetEveryReceipt();
            restart();
            pay("RX", true);
            giveBack(c.returned, c.success);
            if (anotherPaid) {
                ASSERT_TRUE(pay("RZ", true).pluginCalled);
            }
            // What a return decided holds after a restart as well.
            restart();
            const Outcome next = pay("RX", true);
            EXPECT_EQ(next.pluginCalled, c.pluginCalled);
            EXPECT_EQ(next.message, c.message);
        }
    }
}

TEST_F(GuardHome, ABrokenPaymentIsChargedAgainOnlyWhenTheCashierConfirms) {
    const struct {
        const char* name;
        std::optional<bool> answer; // none: nobody to ask
        bool pluginCalled;
    } cases[] = {
        {"nobody to ask", std::nullopt, false},
        {"the cashier says no", false, false},
        {"the cashier says yes", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cv::TMakePayment payment = newPayment("R9", Kind::Payment, 100);
        restart();
        ASSERT_EQ(guard_->ClearForPlugin(payment), Clearance::ToTerminal);
        // The process stops inside the plug-in: the next run reads -1.
        restart();
        ASSERT_EQ(guard_->LastReceiptStatus(), -1);
        std::vector<std::string> questions;
        if (c.answer) {
            guard_->ConfirmBrokenRepeat = [&](const std::string& question) {
                questions.push_back(question);
                return *c.answer;
            };
        }
        for (int repeat = 1; repeat <= 2; ++repeat) {
            // Once charged again and approved, the next repeat is answered from that approval.
            const Outcome outcome = pay("R9", true);
            EXPECT_EQ(outcome.pluginCalled, c.pluginCalled && repeat == 1);
            EXPECT_EQ(outcome.success, c.pluginCalled);
            if (!c.pluginCalled) {
                // Still nobody knows whether the card was charged: a till keeps the receipt
                // open for a repeat, which asks again.
                EXPECT_EQ(outcome.message,
                          "*** OUTCOME UNKNOWN: PAYMENT OF RECEIPT R9 - REPEAT THE RECEIPT\r\n"
                          "No result came back. Check the terminal's own record of it.\r\n"
                          "Not charged again: its last payment was broken off and charging it "
                          "again was not confirmed.");
                EXPECT_TRUE(outcome.outcomeUnknown);
                EXPECT_EQ(guard_->LastReceiptStatus(), -1);
            }
        }
        if (c.answer) {
            ASSERT_FALSE(questions.empty());
            EXPECT_THAT(questions.front(), HasSubstr("last payment of receipt R9 was broken off"));
            EXPECT_THAT(questions.front(), HasSubstr("Check the terminal's own record"));
            EXPECT_THAT(questions.front(), HasSubstr("Charge receipt R9 again?"));
        }
        forgetEveryReceipt();
    }
    EXPECT_THAT(log(), HasSubstr("*** Last transaction was broken need to check cardterminal R9"));
}

// Payments without a receipt reference cannot be told apart, so none is a repeat: whatever the
// record holds for an empty reference (an approval, a payment broken off here or in another
// server copy) neither answers the next one nor asks the cashier about it.
TEST_F(GuardHome, APaymentWithoutAReferenceIsNeverARepeat) {
    const struct {
        const char* name;
        std::function<void()> before;
    } cases[] = {
        {"after an approval", [this] { pay("", true); }},
        {"after a decline", [this] { pay("", false); }},
        {"after a payment broken off",
         [this] {
             cv::TMakePayment running = newPayment("", Kind::Payment, 100);
             ASSERT_EQ(guard_->ClearForPlugin(running), Clearance::ToTerminal);
             restart();
         }},
        {"while another server copy pays",
         [this] {
             pay("R1", true);
             ReceiptGuard otherCopy(config_, lastResult(), *log_);
             otherCopy.Load();
             cv::TMakePayment running = newPayment("", Kind::Payment, 100);
             ASSERT_EQ(otherCopy.ClearForPlugin(running), Clearance::ToTerminal);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        forgetEveryReceipt();
        restart();
        int questions = 0;
        c.before();
        guard_->ConfirmBrokenRepeat = [&](const std::string&) {
            ++questions;
            return false;
        };
        for (const bool approve : {true, true, false}) {
            const Outcome outcome = pay("", approve);
            EXPECT_TRUE(outcome.pluginCalled);
            EXPECT_EQ(outcome.success, approve);
        }
        EXPECT_EQ(questions, 0);
    }
}

// A payment the plug-in ended without its terminal's result (the outcome-unknown flag) may have
// been charged: the record keeps it as broken off, so its repeat asks the cashier. A decline
// leaves it as failed.
TEST_F(GuardHome, APaymentWithoutTheTerminalsResultIsKeptAsBrokenOff) {
    const struct {
        const char* name;
        bool outcomeUnknown;
        int status;
        bool repeatAsks;
    } cases[] = {
        {"no result from the terminal", true, -1, true},
        {"declined", false, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        forgetEveryReceipt();
        restart();
        cv::TMakePayment payment = newPayment("RU", Kind::Payment, 100);
        ASSERT_EQ(guard_->ClearForPlugin(payment), Clearance::ToTerminal);
        payment.SetResponseMessage("Avbruten");
        payment.SetResponseOutcomeUnknown(c.outcomeUnknown);
        guard_->Record(payment);
        restart();
        EXPECT_EQ(guard_->LastReceiptReference(), "RU");
        EXPECT_EQ(guard_->LastReceiptStatus(), c.status);

        std::vector<std::string> questions;
        guard_->ConfirmBrokenRepeat = [&](const std::string& question) {
            questions.push_back(question);
            return false;
        };
        const Outcome repeat = pay("RU", true);
        EXPECT_EQ(repeat.pluginCalled, !c.repeatAsks);
        ASSERT_EQ(questions.size(), c.repeatAsks ? 1u : 0u);
        if (c.repeatAsks) {
            EXPECT_THAT(questions[0], HasSubstr("Check the terminal's own record"));
        }
    }
}

TEST_F(GuardHome, AnUnwritableRecordKeepsThePaymentFromTheTerminal) {
    pay("R0", true);
    std::filesystem::permissions(config_.path(), std::filesystem::perms::owner_read);
    for (const char* reference : {"RZ", "RZ", "R0"}) {
        SCOPED_TRACE(reference);
        const Outcome outcome = pay(reference, true);
        if (std::string(reference) == "R0") {
            // An approved receipt is still answered from its saved result.
            EXPECT_TRUE(outcome.success);
            continue;
        }
        EXPECT_FALSE(outcome.pluginCalled);
        EXPECT_FALSE(outcome.success);
        EXPECT_EQ(outcome.message,
                  "The payment is not started: the receipt reference record cannot be written "
                  "to " +
                      config_.path());
    }
    EXPECT_EQ(guard_->LastReceiptReference(), "R0");
}

TEST_F(GuardHome, LastResultFileKeysAndTexts) {
    cv::TMakePayment payment;
    payment.SetReceiptReference("R3");
    payment.SetResponseIsSuccess(true);
    payment.SetIsMultiPayment(true);
    payment.PaymentTerminalIndex = 2;
    payment.StoreResultText(cv::ResultText::ResponseMessage,
                            std::string(150, 'a') + "\r\n" + std::string(148, 'b'));
    payment.SetResponseStoreReceiptTxt("BUTIK\r\nRad 2\r\n");
    ASSERT_TRUE(guard_->SaveLastResult(payment));
    const std::string file = cv::test::readFile(lastResult());
    EXPECT_EQ(file.find("TransactionProcessID"), std::string::npos);
    EXPECT_NE(file.find("IsMultiPayment=1"), std::string::npos);
    EXPECT_NE(file.find("PaymentTerminalIndex=2"), std::string::npos);
    // 253 characters fit the record; the line break as BEL makes 252, below the limit.
    EXPECT_NE(file.find("ResponseMessage=" + std::string(150, 'a') + "\a"), std::string::npos);
    EXPECT_EQ(file.find("[ResponseCustReceiptTxt]"), std::string::npos);
    EXPECT_EQ(std::filesystem::status(lastResult()).permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    EXPECT_NE(file.find("\nAmount=0\r\n"), std::string::npos);

    cv::TMakePayment loaded;
    loaded.SetReceiptReference("R3");
    EXPECT_FALSE(guard_->LoadLastResult(loaded).has_value());
    EXPECT_TRUE(loaded.ResponseIsSuccess);
    // A receipt ending with a line break comes back without it.
    EXPECT_EQ(loaded.GetResponseStoreReceiptTxt(), "BUTIK\r\nRad 2");
}

TEST_F(GuardHome, ALoadedReceiptTooLongForTheRecordIsCutWithoutRaising) {
    std::string lines;
    for (int i = 0; i < 60; ++i)
        lines += std::to_string(i) + "=" + std::string(30, 'k') + "\n";
    cv::test::writeFile(lastResult(), "[DATA]\nResponseIsSuccess=1\nAmount=0\nReceiptReference=R4\n"
                                      "[ResponseCustReceiptTxt]\n" +
                                          lines);
    cv::TMakePayment payment;
    payment.SetReceiptReference("R4");
    EXPECT_NO_THROW(EXPECT_FALSE(guard_->LoadLastResult(payment).has_value()));
    EXPECT_EQ(payment.GetResponseCustReceiptTxt().size(), 1023u);
}

TEST_F(GuardHome, AnUnwritableLastResultIsLoggedAndThePaymentsResultStands) {
    std::filesystem::create_directory(lastResult()); // a folder where the file should be
    const Outcome outcome = pay("R5", true);
    EXPECT_TRUE(outcome.success);
    log_->Flush();
    EXPECT_NE(cv::test::readFile(log_->FileName()).find("*** Unable to write " + lastResult()),
              std::string::npos);
}

// A receipt whose outcome is unknown stays so until it is answered, whatever was paid since:
// its repeat goes to the terminal only when the cashier confirms it.
TEST_F(GuardHome, AReceiptWithAnUnknownOutcomeIsAskedAboutWhateverWasPaidSince) {
    const struct {
        const char* name;
        std::function<void()> endR1;
        bool anotherCopyRepeats; // a server copy started before R1 gets its repeat
    } ways[] = {
        {"no result from the terminal", [this] { payUnknown("R1"); }, false},
        {"the process stopped inside the payment",
         [this] {
             cv::TMakePayment running = newPayment("R1", Kind::Payment, 100);
             ASSERT_EQ(guard_->ClearForPlugin(running), Clearance::ToTerminal);
             restart();
         },
         false},
        {"repeated in another server copy", [this] { payUnknown("R1"); }, true},
    };
    const struct {
        const char* name;
        std::optional<bool> answer; // none: nobody at the display
    } answers[] = {{"nobody", std::nullopt}, {"no", false}, {"yes", true}};
    for (const auto& way : ways) {
        for (const auto& answer : answers) {
            SCOPED_TRACE(std::string(way.name) + ", " + answer.name);
            forgetEveryReceipt();
            restart();
            auto otherCopy = std::make_unique<ReceiptGuard>(config_, lastResult(), *log_);
            otherCopy->Load();
            way.endR1();
            ASSERT_TRUE(pay("R2", true).pluginCalled);
            if (way.anotherCopyRepeats)
                guard_ = std::move(otherCopy);
            std::vector<std::string>& questions = answerRepeats(answer.answer);
            for (int repeat = 1; repeat <= 2; ++repeat) {
                SCOPED_TRACE(repeat);
                // Once charged again and approved, the next repeat is answered from that approval.
                const bool charged = answer.answer.value_or(false);
                const Outcome outcome = pay("R1", true);
                EXPECT_EQ(outcome.pluginCalled, charged && repeat == 1);
                EXPECT_EQ(outcome.success, charged);
                EXPECT_EQ(remembered(),
                          charged ? std::vector<std::string>{} : std::vector<std::string>{"R1"});
            }
            EXPECT_EQ(questions.size(), answer.answer ? (*answer.answer ? 1u : 2u) : 0u);
            if (!questions.empty()) {
                EXPECT_THAT(questions[0], HasSubstr("Charge receipt R1 again?"));
            }
        }
    }
}

// The receipt is remembered whatever request comes under it next; a payment of another receipt,
// a decline, an approval and a refusal before the terminal leave the file as they found it.
TEST_F(GuardHome, OnlyAnAnswerTakesAReceiptOutOfTheUnknownOutcomes) {
    payUnknown("R1", 125.5);
    payUnknown("R3");
    pay("R2", false);
    pay("R4", true);
    EXPECT_EQ(remembered(), (std::vector<std::string>{"R1", "R3"}));
    std::vector<std::string>& questions = answerRepeats(false);
    EXPECT_FALSE(pay("R1", true, Kind::AddValue).pluginCalled);
    EXPECT_FALSE(pay("R3", true).pluginCalled);
    EXPECT_EQ(questions.size(), 2u);
    // A receipt approved after the cashier's yes is answered from its approval, even when its
    // mark comes back from elsewhere (a server copy that had it running).
    answerRepeats(true);
    ASSERT_TRUE(pay("R3", true).pluginCalled);
    cv::manager::UnknownOutcomes(unknownOutcomes(), ReceiptGuard::UnknownOutcomesKept, *log_)
        .Mark({"R3"}, 100);
    const Outcome answered = pay("R3", false);
    EXPECT_FALSE(answered.pluginCalled);
    EXPECT_TRUE(answered.success);
    const auto entries =
        cv::manager::UnknownOutcomes(unknownOutcomes(), ReceiptGuard::UnknownOutcomesKept, *log_)
            .Entries();
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries[0].reference, "R1");
    EXPECT_EQ(entries[0].amount, 125.5);
    EXPECT_FALSE(entries[0].since.empty());
    EXPECT_EQ(std::filesystem::status(unknownOutcomes()).permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST_F(GuardHome, AReturnOfAReceiptWithAnUnknownOutcomeAnswersIt) {
    const struct {
        const char* name;
        bool success;
        bool restartBeforeReturn; // the record still names the receipt as broken off
        bool repeatAsks;
    } cases[] = {
        {"a return after another receipt", true, false, false},
        {"a return in a restarted server copy", true, true, false},
        {"a failed return", false, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        forgetEveryReceipt();
        restart();
        payUnknown("R1");
        if (c.restartBeforeReturn)
            restart();
        else
            pay("R2", true);
        giveBack("R1", c.success);
        EXPECT_EQ(remembered().empty(), !c.repeatAsks);
        restart();
        std::vector<std::string>& questions = answerRepeats(false);
        const Outcome repeat = pay("R1", true);
        EXPECT_EQ(repeat.pluginCalled, !c.repeatAsks);
        EXPECT_EQ(questions.size(), c.repeatAsks ? 1u : 0u);
    }
}

// A reversal or refund the terminal may have carried out without telling it (its outcome
// unknown, or its process stopped at the terminal) makes its receipt's outcome unknown, and the
// outcome of the approved receipt the record holds, which it may have paid back whatever it
// names: that receipt is answered from its saved approval no more, and its next payment asks the
// cashier (nobody or no: told unknown, not charged; yes: charged). A declined one leaves the
// approval answering; a successful one of another receipt keeps it from being answered.
TEST_F(GuardHome, AReturnWhoseOutcomeIsUnknownMakesItsReceiptUnknown) {
    const std::string unknownR1 =
        "*** OUTCOME UNKNOWN: PAYMENT OF RECEIPT R1 - REPEAT THE RECEIPT\r\nNo result came back. "
        "Check the terminal's own record of it.\r\nNot charged again: its last payment was "
        "broken off and charging it again was not confirmed.";
    const struct {
        const char* name;
        const char* returned;
        ReturnEnd end;
        std::optional<bool> answer; // none: nobody at the display
        bool asked;
        bool pluginCalled;
        bool success;
        std::string message;
    } cases[] = {
        {"unknown, nobody", "R1", ReturnEnd::OutcomeUnknown, std::nullopt, false, false, false,
         unknownR1},
        {"unknown, no", "R1", ReturnEnd::OutcomeUnknown, false, true, false, false, unknownR1},
        {"unknown, yes", "R1", ReturnEnd::OutcomeUnknown, true, true, true, true, "Godk\xE4nt"},
        {"stopped at the terminal, nobody", "R1", ReturnEnd::ProcessStopped, std::nullopt, false,
         false, false, unknownR1},
        {"stopped at the terminal, yes", "R1", ReturnEnd::ProcessStopped, true, true, true, true,
         "Godk\xE4nt"},
        {"declined", "R1", ReturnEnd::Declined, false, false, false, true, "Godk\xE4nt"},
        // A terminal pays back its last approval whatever receipt the till names.
        {"unknown, of another receipt", "R2", ReturnEnd::OutcomeUnknown, false, true, false, false,
         unknownR1},
        {"of another receipt", "R2", ReturnEnd::Success, false, false, false, false,
         "Receipt R1 was already approved and a reversal or refund followed; it is not charged "
         "again. Check the terminal's own record of it."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        forgetEveryReceipt();
        restart();
        ASSERT_TRUE(pay("R1", true).pluginCalled);
        giveBack(c.returned, c.end);
        const bool unknown =
            c.end == ReturnEnd::OutcomeUnknown || c.end == ReturnEnd::ProcessStopped;
        std::vector<std::string> unknownReceipts;
        if (unknown) {
            unknownReceipts = {c.returned};
            if (c.returned != std::string("R1"))
                unknownReceipts.push_back("R1");
        }
        EXPECT_EQ(remembered(), unknownReceipts);
        restart();
        std::vector<std::string>& questions = answerRepeats(c.answer);
        const Outcome repeat = pay("R1", true);
        EXPECT_EQ(questions.size(), c.asked ? 1u : 0u);
        EXPECT_EQ(repeat.pluginCalled, c.pluginCalled);
        EXPECT_EQ(repeat.success, c.success);
        EXPECT_EQ(repeat.message, c.message);
        EXPECT_EQ(repeat.outcomeUnknown, c.message == unknownR1);
    }
}

// The bound counts the receipts whose outcome is unknown: a payment running beside them drops
// none of them unless they are more than the bound, and then the oldest.
TEST_F(GuardHome, BeyondTheBoundTheOldestUnknownOutcomeIsDroppedWithAWarning) {
    // Appended: for a literal plus a number GCC 12 warns of an overlapping copy.
    const auto receipt = [](std::size_t number) {
        std::string text = "U";
        return text += std::to_string(number);
    };
    for (std::size_t i = 0; i < ReceiptGuard::UnknownOutcomesKept; ++i)
        payUnknown(receipt(i), 10.25);
    ASSERT_TRUE(pay("R1", true).pluginCalled);
    EXPECT_EQ(remembered().size(), ReceiptGuard::UnknownOutcomesKept);
    EXPECT_THAT(log(), Not(HasSubstr("is no longer remembered as unknown")));

    payUnknown(receipt(ReceiptGuard::UnknownOutcomesKept), 10.25);
    ASSERT_TRUE(pay("R2", true).pluginCalled);
    const std::vector<std::string> kept = remembered();
    ASSERT_EQ(kept.size(), ReceiptGuard::UnknownOutcomesKept);
    EXPECT_EQ(kept.front(), "U1");
    EXPECT_EQ(kept.back(), receipt(ReceiptGuard::UnknownOutcomesKept));
    EXPECT_THAT(log(), HasSubstr("*** Receipt U0 (10,25, started "));
    EXPECT_THAT(log(), HasSubstr(") is no longer remembered as unknown: only the latest 100 are "
                                 "kept. Check the terminal's own record of it."));
    std::vector<std::string>& questions = answerRepeats(false);
    EXPECT_FALSE(pay("U1", true).pluginCalled);
    EXPECT_EQ(questions.size(), 1u);
}

TEST_F(GuardHome, AnUnwritableUnknownOutcomesFileKeepsThePaymentFromTheTerminal) {
    // The file can be read, so the receipt is known not to be held, but not written.
    cv::test::writeFile(unknownOutcomes(), "");
    ASSERT_EQ(::chmod(unknownOutcomes().c_str(), 0400), 0);
    const Outcome outcome = pay("R6", true);
    EXPECT_FALSE(outcome.pluginCalled);
    EXPECT_EQ(outcome.message,
              "The payment is not started: the receipt reference record cannot be written to " +
                  unknownOutcomes());
    // Without a reference nothing is remembered: the file is not needed.
    EXPECT_TRUE(pay("", true).pluginCalled);
}

// A payment whose entry would take the file beyond what its readers take (sections of others
// fill it) is refused before the terminal: the file stays as it was, readable, and the manager's
// log says why.
TEST_F(GuardHome,
       AnEntryThatWouldTakeTheUnknownOutcomesFileBeyondItsBoundKeepsThePaymentFromTheTerminal) {
    const std::string content =
        "[Kept by hand]\r\nNote=" + std::string((16 << 20) - 64, 'n') + "\r\n";
    cv::test::writeFile(unknownOutcomes(), content);
    const cv::TProcessLog processLog(*log_);

    const Outcome outcome = pay("R9", true);

    EXPECT_FALSE(outcome.pluginCalled);
    EXPECT_FALSE(outcome.success);
    EXPECT_THAT(outcome.message, HasSubstr(unknownOutcomes()));
    EXPECT_THAT(log(), HasSubstr(unknownOutcomes() + " is not written: it would hold "));
    std::string unreadable;
    const auto entries =
        cv::manager::UnknownOutcomes(unknownOutcomes(), ReceiptGuard::UnknownOutcomesKept, *log_)
            .Entries(unreadable);
    ASSERT_TRUE(entries) << unreadable;
    EXPECT_TRUE(entries->empty());
    EXPECT_EQ(std::filesystem::file_size(unknownOutcomes()), content.size());
}

// Whether the receipt's last payment was broken off cannot be told: its payment is refused before
// anything is asked, without waiting on what stands at the path, until the path is a file again.
TEST_F(GuardHome, AnUnknownOutcomesFileThatCannotBeReadKeepsThePaymentFromTheTerminal) {
    const struct {
        const char* name;
        void (*make)(const std::string& path);
        const char* receipt;
    } cases[] = {
        {"a FIFO", [](const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); },
         "R6"},
        {"a folder", [](const std::string& path) { std::filesystem::create_directory(path); },
         "R7"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.make(unknownOutcomes());
        std::vector<std::string>& questions = answerRepeats(true);
        const Outcome outcome = pay(c.receipt, true);
        EXPECT_FALSE(outcome.pluginCalled);
        EXPECT_TRUE(questions.empty());
        EXPECT_EQ(outcome.message, "The payment is not started: " + unknownOutcomes() +
                                       " is not a regular file, so the receipts whose outcome "
                                       "is unknown cannot be checked.");
        EXPECT_THAT(log(), HasSubstr("*** Refused: " + outcome.message));
        EXPECT_TRUE(pay("", true).pluginCalled);

        std::filesystem::remove(unknownOutcomes());
        EXPECT_TRUE(pay(c.receipt, true).pluginCalled);
        ASSERT_TRUE(std::filesystem::remove(unknownOutcomes()));
    }
}

// Damage that may have hidden a receipt reference (a byte before a section line, a file cut off
// in an entry, a torn line) leaves no receipt held by it charged without the question: payments
// with a reference are refused, naming the damage, until the file is whole again; then the
// receipt's repeat asks.
TEST_F(GuardHome, AnUnknownOutcomesFileDamagedWhereAReferenceStoodKeepsThePaymentFromTheTerminal) {
    const std::string whole = "[Receipt1]\r\nReceiptReference=R1\r\nAmount=10\r\n"
                              "Since=2026-12-16 06:00:00\r\n";
    const struct {
        const char* name;
        std::string damaged;
        const char* why;
    } cases[] = {
        {"a byte before the section line", std::string(1, '\0') + whole,
         "is damaged (4 lines are no section or key)"},
        {"cut off in its first key", whole.substr(0, 20),
         "is damaged (1 lines are no section or key, its last line is cut off)"},
        {"cut off in the reference", whole.substr(0, 30), "is damaged (its last line is cut off)"},
        {"a torn line", "[Receipt1]\r\n\x01\x7f~\r\nAmount=10\r\n",
         "is damaged (1 lines are no section or key)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cv::test::writeFile(unknownOutcomes(), c.damaged);
        std::vector<std::string>& questions = answerRepeats(false);
        const Outcome outcome = pay("R1", true);
        EXPECT_FALSE(outcome.pluginCalled);
        EXPECT_TRUE(questions.empty());
        EXPECT_EQ(outcome.message, "The payment is not started: " + unknownOutcomes() + " " +
                                       c.why +
                                       ", so the receipts whose outcome is unknown cannot be "
                                       "checked.");
        EXPECT_TRUE(pay("", true).pluginCalled);

        cv::test::writeFile(unknownOutcomes(), whole);
        EXPECT_FALSE(pay("R1", true).pluginCalled);
        EXPECT_EQ(questions.size(), 1u);
        ASSERT_TRUE(std::filesystem::remove(unknownOutcomes()));
    }
}

} // namespace

namespace {

// Appended: for a literal plus a number GCC 12 warns of an overlapping copy.
std::string numbered(const char* prefix, std::size_t number) {
    std::string text = prefix;
    return text += std::to_string(number);
}

// With the unknown outcomes at their bound and an approved receipt S, a reversal or refund under a
// new receipt marks two receipts (its own and S, which the terminal may pay back): the marks push
// none of the unknown ones out, and a return that ends declined or approved leaves the file
// holding exactly what it held. The oldest unknown receipt's repeat still asks.
TEST_F(GuardHome, AReturnsMarksPushNoUnknownReceiptOutAtTheBound) {
    for (const ReturnEnd end : {ReturnEnd::Declined, ReturnEnd::Success}) {
        SCOPED_TRACE(end == ReturnEnd::Declined ? "declined" : "approved");
        forgetEveryReceipt();
        restart();
        for (std::size_t i = 1; i <= ReceiptGuard::UnknownOutcomesKept; ++i)
            payUnknown(numbered("U", i));
        ASSERT_TRUE(pay("S", true).pluginCalled);
        const std::vector<std::string> before = remembered();
        ASSERT_EQ(before.size(), ReceiptGuard::UnknownOutcomesKept);

        giveBack("X", end);

        EXPECT_EQ(remembered(), before);
        EXPECT_THAT(log(), Not(HasSubstr("is no longer remembered as unknown")));
        std::vector<std::string>& questions = answerRepeats(std::nullopt);
        const Outcome repeat = pay("U1", true);
        EXPECT_FALSE(repeat.pluginCalled);
        EXPECT_TRUE(repeat.outcomeUnknown);
        questions.clear();
    }
}

// A payment or return running at another till (another server copy of the home) holds its
// marks meanwhile: a payment that ends unknown here pushes out only the oldest receipt its own
// entry makes room for, never one for the marks of the others.
TEST_F(GuardHome, MarksOfAnotherTillsRunningRequestPushNoUnknownReceiptOut) {
    const struct {
        const char* name;
        std::function<void(ReceiptGuard&)> start;
    } running[] = {
        {"payment",
         [](ReceiptGuard& other) {
             cv::TMakePayment payment = newPayment("P", Kind::Payment, 100);
             ASSERT_EQ(other.ClearForPlugin(payment), Clearance::ToTerminal);
         }},
        {"refund",
         [](ReceiptGuard& other) {
             cv::TMakeRefund refund;
             refund.SetReceiptReference("X");
             refund.SetAmount(100);
             ASSERT_TRUE(other.MarkReturn(refund, "refund"));
         }},
    };
    for (const auto& request : running) {
        SCOPED_TRACE(request.name);
        forgetEveryReceipt();
        restart();
        for (std::size_t i = 1; i <= ReceiptGuard::UnknownOutcomesKept; ++i)
            payUnknown(numbered("U", i));
        ASSERT_TRUE(pay("S", true).pluginCalled);
        ReceiptGuard otherTill(config_, lastResult(), *log_);
        otherTill.Load();
        request.start(otherTill);

        payUnknown("Q");

        std::vector<std::string> held = remembered();
        ASSERT_FALSE(held.empty());
        EXPECT_EQ(held.front(), "U2");
        EXPECT_EQ(std::count(held.begin(), held.end(), "Q"), 1);
        // A repeat of the second oldest is still asked about.
        std::vector<std::string>& questions = answerRepeats(std::nullopt);
        const Outcome repeat = pay("U2", true);
        EXPECT_FALSE(repeat.pluginCalled);
        EXPECT_TRUE(repeat.outcomeUnknown);
        questions.clear();
    }
}

// An approved receipt is answered from its saved result, or refused, whatever was paid since by
// this server, another server copy or after a restart: never charged again. Its saved result
// gives way only to the latest approvals (twice as many as are kept with one); then its repeat
// is refused as approved.
TEST_F(GuardHome, AnApprovedReceiptIsAnsweredOrRefusedWhateverWasPaidSince) {
    const std::string approvedFor10 =
        "Receipt R1 was already approved for 10; a payment of 25 under the same receipt is "
        "refused.";
    const struct {
        const char* name;
        std::function<void()> between;
        bool resultKept;
    } cases[] = {
        {"another receipt paid", [this] { pay("R2", true); }, true},
        {"another receipt declined", [this] { pay("R2", false); }, true},
        {"another server copy paid, then a restart",
         [this] {
             ReceiptGuard otherCopy(config_, lastResult(), *log_);
             otherCopy.Load();
             cv::TMakePayment other = newPayment("R2", Kind::Payment, 7);
             ASSERT_EQ(otherCopy.ClearForPlugin(other), Clearance::ToTerminal);
             other.SetResponseIsSuccess(true);
             otherCopy.Record(other);
             restart();
         },
         true},
        {"twice as many receipts paid as results are kept",
         [this] {
             for (std::size_t i = 1; i <= 2 * ReceiptGuard::ApprovedResultsKept; ++i)
                 ASSERT_TRUE(pay(numbered("P", i), true).pluginCalled);
         },
         false},
    };
    const struct {
        const char* name;
        Kind kind;
        double amount;
        bool success;
        std::string keptResult; // the message when the saved result is kept
        std::string resultGone; // when it gave way
    } repeats[] = {
        {"the same payment", Kind::Payment, 10, true, "Godk\xE4nt", AlreadyApproved("R1")},
        {"another amount", Kind::Payment, 25, false, approvedFor10, approvedFor10},
        {"another kind", Kind::AddValue, 10, false, AlreadyApproved("R1"), AlreadyApproved("R1")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        forgetEveryReceipt();
        restart();
        ASSERT_TRUE(pay("R1", true, Kind::Payment, 10).pluginCalled);
        c.between();
        for (const auto& r : repeats) {
            SCOPED_TRACE(r.name);
            const Outcome repeat = pay("R1", false, r.kind, r.amount);
            const bool answered = r.success && c.resultKept;
            EXPECT_FALSE(repeat.pluginCalled);
            EXPECT_EQ(repeat.success, answered);
            EXPECT_EQ(repeat.paid, answered ? 10 : 0);
            EXPECT_EQ(repeat.message, c.resultKept ? r.keptResult : r.resultGone);
        }
    }
}

// An approval that Approved_Receipts.dat cannot take, or a return under the receipt's reference
// that it cannot note, leaves the receipt remembered as unknown: once another receipt was paid,
// its repeat asks the cashier rather than being charged again or answered.
TEST_F(GuardHome, AnApprovedReceiptsFileThatCannotBeWrittenLeavesTheReceiptUnknown) {
    for (const bool returned : {false, true}) {
        SCOPED_TRACE(returned ? "a return under its reference" : "the approval");
        forgetEveryReceipt();
        restart();
        if (returned) {
            ASSERT_TRUE(pay("R1", true).pluginCalled);
        } else {
            cv::test::writeFile(approvedReceipts(), "");
        }
        ASSERT_EQ(::chmod(approvedReceipts().c_str(), 0400), 0);
        if (returned) {
            giveBack("R1", ReturnEnd::Success);
        } else {
            ASSERT_TRUE(pay("R1", true).pluginCalled);
            EXPECT_THAT(log(), HasSubstr("*** Unable to write " + approvedReceipts() +
                                         ": receipt R1 stays remembered as unknown"));
        }
        ASSERT_TRUE(pay("R2", true).pluginCalled);
        std::vector<std::string>& questions = answerRepeats(false);
        const Outcome repeat = pay("R1", true);
        EXPECT_FALSE(repeat.pluginCalled);
        EXPECT_TRUE(repeat.outcomeUnknown);
        EXPECT_EQ(questions.size(), 1u);
        ASSERT_EQ(::chmod(approvedReceipts().c_str(), 0600), 0);
    }
}

// Approved_Receipts.dat that cannot be read, is damaged where a receipt reference may have stood,
// or holds as many receipts as it keeps: a payment with a reference is refused before the
// terminal with a text that names the file and why, and what it refuses is not asked about; a
// payment without a reference goes on. A receipt the full file holds is still refused as
// approved, never charged.
TEST_F(GuardHome, AnApprovedReceiptsFileThatCannotTakeTheApprovalKeepsThePaymentFromTheTerminal) {
    std::string full;
    for (std::size_t i = 1; i <= ReceiptGuard::ApprovedReceiptsKept; ++i)
        full += "[Receipt" + std::to_string(i) + "]\r\nReceiptReference=" + numbered("A", i) +
                "\r\nAmount=10\r\nSince=2026-01-02 10:00:00\r\n";
    const std::string unreadable = " so the receipts approved before cannot be checked.";
    const struct {
        const char* name;
        std::function<void()> make;
        std::string why;
    } cases[] = {
        {"a FIFO", [this] { ASSERT_EQ(::mkfifo(approvedReceipts().c_str(), 0600), 0); },
         approvedReceipts() + " is not a regular file," + unreadable},
        {"damaged", [this] { cv::test::writeFile(approvedReceipts(), "[Receipt1]\r\nReceiptRef"); },
         approvedReceipts() +
             " is damaged (1 lines are no section or key, its last line is cut "
             "off)," +
             unreadable},
        {"full", [&] { cv::test::writeFile(approvedReceipts(), full); },
         approvedReceipts() + " holds 10000 approved receipts, as many as it keeps, so this "
                              "receipt's approval could not be kept. Remove the oldest entries "
                              "once no till can repeat them."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        forgetEveryReceipt();
        restart();
        c.make();
        std::vector<std::string>& questions = answerRepeats(true);
        const Outcome outcome = pay("R1", true);
        EXPECT_FALSE(outcome.pluginCalled);
        EXPECT_TRUE(questions.empty());
        EXPECT_EQ(outcome.message, "The payment is not started: " + c.why);
        EXPECT_THAT(log(), HasSubstr("*** Refused: " + outcome.message));
        EXPECT_TRUE(remembered().empty());
        EXPECT_TRUE(pay("", true).pluginCalled);
    }
    const Outcome held = pay("A1", true, Kind::Payment, 10);
    EXPECT_FALSE(held.pluginCalled);
    EXPECT_EQ(held.message, AlreadyApproved("A1"));
}

} // namespace
