// Transactions through the dispatcher and the answering plug-in fixture, in-process.
#include "manager_home.h"

#include "selection_dialog.h"

#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gmock/gmock.h>

namespace cv::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

class Dispatch : public ManagerHome {
protected:
    void SetUp() override { installTwoSolutions(); }
};

// Answers the selection dialog as a cashier would, once it is shown.
void answerSelectionDialog(int row, bool select) {
    QTimer::singleShot(0, [row, select] {
        auto* dialog = qobject_cast<manager::TFormSelectActivePaymentSolution*>(
            QApplication::activeModalWidget());
        if (!dialog)
            return;
        dialog->lb_Solution->setCurrentRow(row);
        QTest::mouseClick(select ? dialog->bu_OK : dialog->bu_CNL, Qt::LeftButton);
    });
}

TEST_F(Dispatch, SolutionIndexTable) {
    const struct {
        const char* name;
        int requested;
        int dialogRow; // -1: not shown; else the row picked
        bool dialogSelects;
        bool success;
        int stamped;
        std::string message;
        bool errorBox;
    } cases[] = {
        {"0 is the master", 0, -1, false, true, 2, "", false},
        {"a configured Index", 5, -1, false, true, 5, "", false},
        {"negative asks the cashier", -1, 1, true, true, 5, "", false},
        {"a cancelled selection", -1, 1, false, false, -1, "No payment solution selected", false},
        {"an unknown Index", 7, -1, false, false, 7, "Terminalen \xE4r inte registrerad 7", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        boxes.texts.clear();
        if (c.dialogRow >= 0)
            answerSelectionDialog(c.dialogRow, c.dialogSelects);
        TMakePayment payment;
        payment.SetReceiptReference(std::string("R-") + c.name);
        payment.SetAmount(10);
        payment.SetPaymentSolutionIndex(c.requested);
        EXPECT_EQ(handler().MakePayment(payment), c.success);
        EXPECT_EQ(payment.ResponseIsSuccess, c.success);
        EXPECT_EQ(payment.PaymentSolutionIndex, c.stamped);
        if (!c.success) {
            EXPECT_EQ(payment.GetResponseMessage(), c.message);
        }
        EXPECT_EQ(boxes.texts.size(), c.errorBox ? 1u : 0u);
    }
    // The dialog listed the solutions by name with the master preselected before the pick.
    ASSERT_NE(handler().SelectionDialog(), nullptr);
    EXPECT_EQ(handler().SelectionDialog()->lb_Solution->count(), 2);
    EXPECT_EQ(handler().SelectionDialog()->lb_Solution->item(0)->text(), "Extern");
}

TEST_F(Dispatch, PaymentStampsTheSolutionAndTheResultArrivesInTheCallersObject) {
    script("CustReceipt=KUND\\r\\nRad 2\nStoreReceipt=BUTIK\nTip=5\nMessage=Godk\xE4nt\n");
    TMakePayment payment;
    payment.SetReceiptReference("K1");
    payment.SetAmount(125.5);
    payment.SetResponseVerifySignature(true);
    payment.CurrentProcessStatus = 7;
    EXPECT_TRUE(handler().MakePayment(payment));
    EXPECT_TRUE(payment.ResponseIsSuccess);
    EXPECT_EQ(payment.ResponsePaidAmount, 125.5);
    EXPECT_EQ(payment.Tip, 5);
    EXPECT_EQ(payment.GetResponseCustReceiptTxt(), "KUND\r\nRad 2");
    EXPECT_EQ(payment.GetResponseMessage(), "Godk\xE4nt");
    EXPECT_EQ(payment.GetResponseSolutionName(), "Extern");
    EXPECT_TRUE(payment.ResponseEFT);
    EXPECT_FALSE(payment.GetResponseVerifySignature());
    EXPECT_FALSE(payment.GetResponseDoNotAddAsCardPayment());
    const std::string calls = pluginLog();
    EXPECT_THAT(calls,
                HasSubstr("RegisterTerminal 2 " + file("CV_Master.config") + " KX_2_Extern\n"));
    EXPECT_THAT(calls,
                HasSubstr("MakePayment ref=K1 amount=125,5 solution=2 flags=0 name=Extern\n"));
    EXPECT_THAT(managerLog(), HasSubstr("Extern|Extern"));
    // Recorded for the receipt-reference rule.
    EXPECT_EQ(handler().Receipts().LastReceiptReference(), "K1");
    EXPECT_EQ(handler().Receipts().LastReceiptStatus(), 1);
}

TEST_F(Dispatch, ANonCardKindIsStampedAsSuch) {
    TMakePayment payment;
    payment.SetPaymentSolutionIndex(5);
    EXPECT_TRUE(handler().MakePayment(payment));
    EXPECT_EQ(payment.GetResponseSolutionName(), "SEQR");
    EXPECT_FALSE(payment.ResponseEFT);
    EXPECT_TRUE(payment.GetResponseDoNotAddAsCardPayment());
}

TEST_F(Dispatch, UnsupportedRequestsAreRefusedWithOneBoxAtMost) {
    std::string boxesOn = TwoSolutions;
    boxesOn.replace(boxesOn.find("StopAndShowErrorMessage=0"), 25, "StopAndShowErrorMessage=1");
    config(boxesOn);
    const struct {
        std::uint8_t flags;
        std::string message;
        std::size_t boxes;
    } cases[] = {{FlagRequestSaldo, "Saldo Request not supported", 1},
                 {FlagRequestLoadAmountToCard, "Add value request not supported!!", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        boxes.texts.clear();
        TMakePayment payment;
        payment.SetReceiptReference("U1");
        payment.SetResponseFlags(c.flags);
        EXPECT_FALSE(handler().MakePayment(payment));
        EXPECT_EQ(payment.GetResponseMessage(), c.message);
        EXPECT_EQ(boxes.texts.size(), c.boxes);
    }
    EXPECT_THAT(pluginLog(), Not(HasSubstr("MakePayment")));
}

TEST_F(Dispatch, ReversalRefundAndSettlementReachThePlugin) {
    TMakePayment reversal;
    reversal.SetAmount(100);
    reversal.SetResponsePaidAmount(80);
    reversal.SetReceiptReference("V1");
    EXPECT_TRUE(handler().MakeReversal(reversal));
    EXPECT_TRUE(reversal.GetResponseIsReversal());

    TMakeRefund refund;
    refund.SetAmount(30);
    refund.SetReceiptReference("F1");
    refund.SetPaymentSolutionIndex(5);
    EXPECT_TRUE(handler().MakeRefund(refund));
    EXPECT_EQ(refund.ResponsePaidAmount, 30);

    script("SettleText=Dagsavslut OK\n");
    bool settled = false;
    EXPECT_EQ(handler().MakeSettle(0, "Konto", settled), "Dagsavslut OK");
    EXPECT_TRUE(settled);

    const std::string calls = pluginLog();
    // The reversal goes through MakePayment with the paid amount as its amount.
    EXPECT_THAT(calls, HasSubstr("MakePayment(reversal) ref=V1 amount=80 solution=2 flags=2"));
    EXPECT_THAT(calls, HasSubstr("MakeRefund ref=F1 amount=30 solution=5"));
    // Index 0 settles the master with its own Index.
    EXPECT_THAT(calls, HasSubstr("MakeSettle solution=2 account=Konto"));
    // Neither a reversal nor a refund touches the receipt-reference record.
    EXPECT_EQ(handler().Receipts().LastReceiptReference(), "");
    EXPECT_THAT(managerLog(), HasSubstr("--- Make Settle started"));
}

TEST_F(Dispatch, SettlementThatCannotSelectRepliesWithTheError) {
    bool settled = true;
    EXPECT_EQ(handler().MakeSettle(9, "Konto", settled), "Terminalen \xE4r inte registrerad 9");
    EXPECT_FALSE(settled);
}

TEST_F(Dispatch, InformationCommandsTable) {
    config(std::string(TwoSolutions) + "[KX_11_ClearOn]\nName=ClearOn\nIndex=11\n"
                                       "PaymentSolutionIndex=11\n");
    const struct {
        int command;
        bool success;
        std::string reply;
    } cases[] = {
        {201, true, "11"},
        {300, false, "Closed"},
        {8001, true, ""},
        {700, false, "Command not executed 700"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        bool success = !c.success;
        EXPECT_EQ(handler().RequestInfo(c.command, success), c.reply);
        EXPECT_EQ(success, c.success);
    }
    EXPECT_THAT(managerLog(), HasSubstr("Active Reciept Solution 11"));
    EXPECT_THAT(managerLog(), HasSubstr("NO ActiveSolution for command8001"));
    bool success = false;
    EXPECT_THAT(handler().RequestInfo(200, success), HasSubstr("\"MASTER\";\r\n"));
    EXPECT_TRUE(success);
}

TEST_F(Dispatch, MasterStateIsConnectedOnceRegistered) {
    TMakePayment payment;
    ASSERT_TRUE(handler().MakePayment(payment));
    bool success = false;
    EXPECT_EQ(handler().RequestInfo(300, success), "Connected");
    EXPECT_TRUE(success);
}

TEST_F(Dispatch, ARefusedRegistrationFailsWithThePluginsTextAndItsLineBreaksStayOffTheList) {
    script("Register=0\nRegisterError=Terminal offline\\r\\nCheck cable\n");
    TMakePayment payment;
    EXPECT_FALSE(handler().MakePayment(payment));
    EXPECT_EQ(payment.GetResponseMessage(), "Extern;Terminal offline\r\nCheck cable");
    EXPECT_EQ(boxes.texts.size(), 1u);
    bool success = false;
    EXPECT_THAT(handler().RequestInfo(200, success),
                HasSubstr("\"Terminal offline Check cable\";\"MASTER\";\r\n"));
}

TEST_F(Dispatch, APendingOrderGoesToThePluginWithItsOwnPaymentOnly) {
    TCVOrder order;
    order.SetReceiptReference("O1");
    order.ReceiptCommand = ReceiptCheck;
    order.AddArticle(1);
    EXPECT_TRUE(handler().SendOrderInfo(order));

    TMakePayment other;
    other.SetReceiptReference("O2");
    ASSERT_TRUE(handler().MakePayment(other));
    // Dropped by the payment that reached the plug-in, whatever its reference.
    TMakePayment own;
    own.SetReceiptReference("O1");
    ASSERT_TRUE(handler().MakePayment(own));
    EXPECT_THAT(pluginLog(), Not(HasSubstr("SendOrderInfo")));

    EXPECT_TRUE(handler().SendOrderInfo(order));
    TMakePayment again;
    again.SetReceiptReference("O1-again");
    order.SetReceiptReference("O1-again");
    ASSERT_TRUE(handler().MakePayment(again));
    EXPECT_THAT(pluginLog(), HasSubstr("SendOrderInfo ref=O1-again lines=1\n"));

    // A receipt's start clears it.
    order.ReceiptCommand = ReceiptStart;
    EXPECT_TRUE(handler().SendOrderInfo(order));
    EXPECT_TRUE(order.ResponseIsSuccess);
}

} // namespace
} // namespace cv::test
