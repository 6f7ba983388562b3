// The stand-alone terminal's dialog on a clock of the test's own.
#include "dialog_fixture.h"
#include "test_support.h"

#include "extern_dialog.h"

#include "cv/language_binding.h"
#include "cv/log_file.h"
#include "cv/platform/modal_form.h"
#include "cv/platform/profile_file.h"

#include <gtest/gtest.h>

namespace {

using cv::TCVArticle;
using cv::TCVOrder;
using cv::TMakePayment;
using cv::TMakeRefund;

using cv::plugin::external::TFormExtern;
using cv::test::FakeWindow;
using cv::test::ManualClock;

// Members are built in the order declared, so the temporary home exists before the constructor
// body writes the configuration into it, and the clock exists before the dialog takes its timer
// factory. They are destroyed in reverse, so the window detaches itself from the dialog before the
// dialog goes.
struct ExternFixture {
    ExternFixture() : dialog(clock.timers()), window(dialog, clock) {
        cv::test::writeFile(config(), "[KX_2_Extern]\r\nName=Disk\r\n");
    }
    std::string config() const { return home.file("CV_Master.config"); }
    // The "missing" default lets a test tell a key the dialog never wrote from one it wrote empty.
    std::string section(const char* key) const {
        return cv::platform::ProfileFile(config()).readString("KX_2_Extern", key, "missing");
    }

    cv::test::TempDir home;
    ManualClock clock;
    TFormExtern dialog;
    FakeWindow window;
};

// The same reversal record is attached twice. It waits when AutoApprove is false, and closes with
// Ok on its own when it is true.
TEST(ExternDialog, ReversalWaitsForTheCashierUnlessTheRecordApprovesItself) {
    ExternFixture f;
    ASSERT_TRUE(f.dialog.LoadConfiguration(f.config(), "KX_2_Extern"));
    TMakePayment reversal;
    reversal.Amount = 20;
    reversal.MaxWithdraw = -1;
    reversal.SetResponseIsReversal(true);
    f.dialog.SetPaymentRecord(&reversal);
    EXPECT_FALSE(reversal.AutoApprove);
    EXPECT_EQ(reversal.CurrentProcessStatus, 7);
    // fireNext only fires a running timer, so false here means none was started and the record
    // stays at progress 7.
    EXPECT_FALSE(f.clock.fireNext()) << "no timer may approve it";
    f.dialog.SetPaymentRecord(nullptr);

    reversal.AutoApprove = true;
    f.dialog.SetPaymentRecord(&reversal);
    // No cashier step is queued, so the modal run can only reach Ok through the dialog itself or
    // the timers the window fires.
    EXPECT_EQ(f.dialog.ShowModalInFront(), cv::platform::ModalResult::Ok);
    EXPECT_TRUE(reversal.ResponseIsSuccess);
    EXPECT_EQ(reversal.GetResponseMessage(), "PAID");
}

// The cashier carries out a reversal by hand on the terminal: the dialog says that it is one,
// in its caption and over the amount, so it is not charged as a payment. The receipt stays a
// payment's; the next payment, also on a multi-payment terminal, looks like one again.
TEST(ExternDialog, AReversalSaysSoWhereAPaymentWouldNot) {
    ExternFixture f;
    ASSERT_TRUE(f.dialog.LoadConfiguration(f.config(), "KX_2_Extern"));
    // The reversal word follows the loaded language, so the test passes in English and in the
    // other language.
    const bool english = cv::ResourceText(cv::kLanguageCodeText) == "EN";
    const std::string word = english ? "REVERSAL" : "MAKULERING";
    // Taken before any record is attached, this is the plain payment caption every case builds on.
    const std::string paymentCaption = f.dialog.Screen().caption;
    struct Case {
        bool reversal;
        bool multiPayment;
        std::string caption;
    };
    // Order matters: the last case is a reversal without multi-payment, yet it expects "MP 2"
    // because the case before it left the caption with its MP part.
    const Case cases[] = {
        {true, false, paymentCaption + " - " + word},      {false, false, paymentCaption},
        {true, true, paymentCaption + " MP 2 - " + word},  {false, true, paymentCaption + " MP 2"},
        {true, false, paymentCaption + " MP 2 - " + word}, // the caption keeps its MP, as before
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.caption);
        TMakePayment record;
        record.Amount = 20;
        record.MaxWithdraw = -1;
        // Terminal index 2 is what puts " MP 2" into a multi-payment caption.
        record.PaymentTerminalIndex = 2;
        record.SetResponseIsReversal(c.reversal);
        record.SetIsMultiPayment(c.multiPayment);
        f.dialog.SetPaymentRecord(&record);
        EXPECT_EQ(f.dialog.Screen().caption, c.caption);
        const std::string line = f.dialog.Screen().confirmAmountCaption;
        EXPECT_EQ(line.find(word) != std::string::npos, c.reversal) << line;
        // The amount line is resource text 3 exactly for a payment, and for a reversal it is a
        // different text that contains the word.
        EXPECT_EQ(line == cv::ResourceText(3), !c.reversal) << line;
        EXPECT_EQ(f.dialog.GetStatusText(), line);
        // The window's modal run takes this single step, so the dialog closes only through its
        // confirm button.
        f.window.cashier = {[&] { f.dialog.ConfirmClick(); }};
        EXPECT_EQ(f.dialog.ShowModalInFront(), cv::platform::ModalResult::Ok);
        EXPECT_EQ(record.GetResponseCustReceiptTxt(), "External payment \r\n Amount: 20");
        f.dialog.SetPaymentRecord(nullptr);
        // Detaching must clear the reversal word, or the next case would start from a reversal
        // caption.
        EXPECT_EQ(f.dialog.Screen().caption.find(word), std::string::npos)
            << "a detached reversal leaves no mark";
    }
}

TEST(ExternDialog, ReceiptReferenceRecordFollowsTheTransaction) {
    ExternFixture f;
    cv::test::TempDir logs;
    // The dialog writes to a daily log file in a second temporary folder, which is read back
    // below.
    auto log = cv::TRWHandleLogFile::CreateDaily(logs.path(), "TEST");
    f.dialog.SetLog(log.get());
    ASSERT_TRUE(f.dialog.LoadConfiguration(f.config(), "KX_2_Extern"));

    // A run that stopped between start and completion left -1 behind.
    f.dialog.LastReceiptReference = "K-1";
    f.dialog.StoreLastReceiptStatus(-1);
    TMakePayment payment;
    payment.Amount = 100;
    payment.MaxWithdraw = -1;
    // The new payment carries the same reference, so the dialog logs that it cannot check the
    // terminal, with the reference glued to the end of the text.
    payment.SetReceiptReference("K-1");
    f.dialog.SetPaymentRecord(&payment);
    f.window.cashier = {[&] { f.dialog.ConfirmClick(); }};
    EXPECT_EQ(f.dialog.ShowModalInFront(), cv::platform::ModalResult::Ok);
    EXPECT_EQ(payment.GetResponseAID(), "Extern-K-1");
    // After completion the section holds status 1 and the finished reference.
    EXPECT_EQ(f.section("LastReceiptStatus"), "1");
    EXPECT_EQ(f.section("ReceiptReference"), "K-1");
    // Flushed first so the file holds the line before it is read.
    log->Flush();
    const std::string written = cv::test::readFile(log->FileName());
    EXPECT_NE(written.find("Sorry not supported to check the terminal for last transactionK-1"),
              std::string::npos)
        << written;

    // A cancel sent while a transaction runs records 0.
    f.dialog.SetPaymentRecord(nullptr);
    // With no record attached, SendCancel still writes status 0 to the section.
    f.dialog.SendCancel();
    EXPECT_EQ(f.section("LastReceiptStatus"), "0");
}

// DoSettle empties the reply it is given, and the dialog stays Idle, so nothing runs.
TEST(ExternDialog, SettlementIsAnsweredAtOnce) {
    ExternFixture f;
    ASSERT_TRUE(f.dialog.LoadConfiguration(f.config(), "KX_2_Extern"));
    std::string reply = "x";
    EXPECT_TRUE(f.dialog.DoSettle(reply, ""));
    EXPECT_EQ(reply, "");
    EXPECT_EQ(f.dialog.ProcessState, cv::plugin::ProcessStates::Idle);
}

} // namespace
