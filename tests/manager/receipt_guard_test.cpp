#include "receipt_guard.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

namespace {

using cv::manager::ReceiptGuard;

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

    enum class Kind { Payment, AddValue, Balance };
    struct Outcome {
        bool pluginCalled = false;
        bool success = false;
        std::string message;
        double paid = 0;
    };

    static void setKind(cv::TMakePayment& payment, Kind kind) {
        std::uint8_t flags = 0;
        if (kind == Kind::Balance)
            flags = cv::FlagRequestSaldo;
        if (kind == Kind::AddValue)
            flags = cv::FlagRequestLoadAmountToCard;
        payment.SetResponseFlags(flags);
    }

    // A payment as the dispatcher runs it: the guard, then the plug-in, then the recording.
    Outcome pay(const std::string& reference, bool approve, Kind kind = Kind::Payment,
                double amount = 100) {
        cv::TMakePayment payment;
        payment.SetReceiptReference(reference);
        payment.SetAmount(amount);
        setKind(payment, kind);
        Outcome outcome;
        bool answered = false;
        if (guard_->ClearForPlugin(payment, answered)) {
            outcome.pluginCalled = true;
            payment.SetResponseIsSuccess(approve);
            payment.SetResponsePaidAmount(approve ? amount : 0);
            payment.SetResponseMessage(approve ? "Godk\xE4nt" : "Nekad");
            payment.SetResponseCustReceiptTxt("KVITTO " + reference + "\r\n");
        }
        guard_->Record(payment, false);
        outcome.success = payment.ResponseIsSuccess;
        outcome.message = payment.GetResponseMessage();
        outcome.paid = payment.ResponsePaidAmount;
        return outcome;
    }

    // A payment refused before it reached the plug-in (busy, unsupported, no solution).
    void refuse(const std::string& reference) {
        cv::TMakePayment payment;
        payment.SetReceiptReference(reference);
        payment.SetResponseMessage("### Payment already in process ###");
        guard_->Record(payment, true);
    }

    cv::test::TempDir home_;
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
        bool refusalBefore; // a refusal of the repeated reference right before it
        Step repeat;
        bool pluginCalled;
        bool success;
        std::string message;
    } cases[] = {
        {"same reference after success",
         {{"R1", true, Kind::Payment}},
         false,
         {"R1", false, Kind::Payment},
         false,
         true,
         "Godk\xE4nt"},
        {"same reference after failure",
         {{"R1", false, Kind::Payment}},
         false,
         {"R1", true, Kind::Payment},
         true,
         true,
         "Godk\xE4nt"},
        {"another reference",
         {{"R1", true, Kind::Payment}},
         false,
         {"R2", false, Kind::Payment},
         true,
         false,
         "Nekad"},
        {"references differ in case",
         {{"R1", true, Kind::Payment}},
         false,
         {"r1", false, Kind::Payment},
         true,
         false,
         "Nekad"},
        {"another kind of request",
         {{"R1", true, Kind::Payment}},
         false,
         {"R1", true, Kind::AddValue},
         false,
         false,
         "Missing Last Result"},
        {"a refusal after a success",
         {{"R1", true, Kind::Payment}},
         true,
         {"R1", false, Kind::Payment},
         false,
         true,
         "Godk\xE4nt"},
        {"a balance request between",
         {{"R1", true, Kind::Payment}, {"R1", false, Kind::Balance}},
         false,
         {"R1", false, Kind::Payment},
         false,
         true,
         "Godk\xE4nt"},
        {"empty references",
         {{"", true, Kind::Payment}},
         false,
         {"", false, Kind::Payment},
         false,
         true,
         "Godk\xE4nt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        config_.eraseSection("ReceiptReference");
        std::remove(lastResult().c_str());
        guard_ = std::make_unique<ReceiptGuard>(config_, lastResult(), *log_);
        guard_->Load();
        for (const Step& step : c.before)
            pay(step.reference, step.approve, step.kind);
        if (c.refusalBefore)
            refuse(c.repeat.reference);
        const Outcome outcome = pay(c.repeat.reference, c.repeat.approve, c.repeat.kind);
        EXPECT_EQ(outcome.pluginCalled, c.pluginCalled);
        EXPECT_EQ(outcome.success, c.success);
        EXPECT_EQ(outcome.message, c.message);
    }
}

TEST_F(GuardHome, AnsweredRepeatCarriesTheFirstResultAndLogsIt) {
    pay("R7", true, Kind::Payment, 135.5);
    const Outcome repeat = pay("R7", false, Kind::Payment, 999);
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

TEST_F(GuardHome, AFileThatAnotherServerCopyOverwroteIsNotTakenForThisReceipt) {
    pay("R1", true);
    {
        // The copy of terminal 2 pays another receipt; both share Last_Result.dat.
        ReceiptGuard copy(config_, lastResult(), *log_);
        copy.Load();
        cv::TMakePayment other;
        other.SetReceiptReference("R2");
        other.SetResponseIsSuccess(true);
        other.SetResponsePaidAmount(5);
        copy.Record(other, false);
    }
    const Outcome repeat = pay("R1", true);
    EXPECT_FALSE(repeat.pluginCalled);
    EXPECT_FALSE(repeat.success);
    EXPECT_EQ(repeat.message, "Missing Last Result");
    EXPECT_EQ(repeat.paid, 0);
    // The failure is recorded: the next attempt reaches the terminal.
    EXPECT_TRUE(pay("R1", true).pluginCalled);
}

TEST_F(GuardHome, AStoppedProcessLeavesABrokenRecordThatTheNextRunRetries) {
    cv::TMakePayment payment;
    payment.SetReceiptReference("R9");
    bool answered = false;
    ASSERT_TRUE(guard_->ClearForPlugin(payment, answered));
    // The process stops inside the plug-in: the next run reads -1.
    ReceiptGuard nextRun(config_, lastResult(), *log_);
    nextRun.Load();
    EXPECT_EQ(nextRun.LastReceiptReference(), "R9");
    EXPECT_EQ(nextRun.LastReceiptStatus(), -1);
    EXPECT_TRUE(nextRun.ClearForPlugin(payment, answered));
    log_->Flush();
    EXPECT_NE(cv::test::readFile(log_->FileName())
                  .find("*** Last transaction was broken need to check cardterminal R9"),
              std::string::npos);
}

TEST_F(GuardHome, ARefusalDuringThePaymentOfItsReceiptKeepsTheRunningRecord) {
    cv::TMakePayment payment;
    payment.SetReceiptReference("R8");
    bool answered = false;
    ASSERT_TRUE(guard_->ClearForPlugin(payment, answered));
    refuse("R8"); // a second payment of the same receipt, refused as busy
    ReceiptGuard nextRun(config_, lastResult(), *log_);
    nextRun.Load();
    EXPECT_EQ(nextRun.LastReceiptStatus(), -1);
    // A refusal of another receipt is recorded as a failure of that one.
    refuse("R9");
    EXPECT_EQ(guard_->LastReceiptReference(), "R9");
    EXPECT_EQ(guard_->LastReceiptStatus(), 0);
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

    cv::TMakePayment loaded;
    loaded.SetReceiptReference("R3");
    EXPECT_TRUE(guard_->LoadLastResult(loaded));
    // A receipt ending with a line break comes back without it.
    EXPECT_EQ(loaded.GetResponseStoreReceiptTxt(), "BUTIK\r\nRad 2");
}

TEST_F(GuardHome, ALoadedReceiptTooLongForTheRecordIsCutWithoutRaising) {
    std::string lines;
    for (int i = 0; i < 60; ++i)
        lines += std::to_string(i) + "=" + std::string(30, 'k') + "\n";
    cv::test::writeFile(lastResult(), "[DATA]\nResponseIsSuccess=1\nReceiptReference=R4\n"
                                      "[ResponseCustReceiptTxt]\n" +
                                          lines);
    cv::TMakePayment payment;
    payment.SetReceiptReference("R4");
    EXPECT_NO_THROW(EXPECT_TRUE(guard_->LoadLastResult(payment)));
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

} // namespace
