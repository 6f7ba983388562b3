// Calls that arrive while a payment is inside the plug-in's modal loop, as the server makes them
// from its message handler.
#include "manager_home.h"

#include <QTimer>

#include <gmock/gmock.h>

#include <functional>

namespace cv::test {
namespace {

using ::testing::HasSubstr;

class Reentry : public ManagerHome {
protected:
    void SetUp() override {
        // A receipt solution (kind 11) that command 201 makes the active one.
        config(std::string(TwoSolutions) +
               "[KX_11_ClearOn]\nName=ClearOn\nIndex=11\nPaymentSolutionIndex=11\n");
        install("CV_Extern.so");
        install("ZN_SEQR.so");
    }

    // Runs `nested` once the plug-in holds the payment, then lets the plug-in answer.
    void whileHeld(std::function<void()> nested) {
        QTimer::singleShot(0, [this, nested = std::move(nested)] {
            ASSERT_TRUE(pumpUntil(
                [this] { return pluginLog().find("MakePayment holding") != std::string::npos; }));
            nested();
            releasePlugin();
        });
    }
};

TEST_F(Reentry, TheRunningPaymentKeepsItsSolutionAndReceivesTheDialogCommands) {
    script("Hold=MakePayment\n");
    auto& manager = handler();
    manager::TPaymentSolution* extern_ = nullptr;
    struct {
        bool secondResult = true;
        std::string secondMessage;
        bool refundResult = false;
        bool runningAfterRefund = false;
        bool success8001 = false;
        std::string reply201;
    } seen;
    whileHeld([&] {
        extern_ = manager.ActiveSolution();
        manager.RequestInfo(8001, seen.success8001);
        // Nested information commands change the active solution ...
        bool success = false;
        seen.reply201 = manager.RequestInfo(201, success);
        // ... but not where the dialog commands go.
        manager.RequestInfo(8002, success);

        TMakePayment second;
        second.SetReceiptReference("N2");
        seen.secondResult = manager.MakePayment(second);
        seen.secondMessage = second.GetResponseMessage();

        TMakeRefund refund;
        refund.SetReceiptReference("N3");
        refund.SetAmount(5);
        seen.refundResult = manager.MakeRefund(refund);
        seen.runningAfterRefund = extern_ && extern_->IsTransactionRunning();
        manager.RequestInfo(8005, success);
    });

    TMakePayment payment;
    payment.SetReceiptReference("N1");
    payment.SetAmount(50);
    EXPECT_TRUE(manager.MakePayment(payment));

    EXPECT_TRUE(seen.success8001);
    EXPECT_EQ(seen.reply201, "11");
    EXPECT_FALSE(seen.secondResult);
    EXPECT_EQ(seen.secondMessage, "### Payment already in process ###");
    EXPECT_TRUE(seen.refundResult);
    EXPECT_TRUE(seen.runningAfterRefund);
    ASSERT_NE(extern_, nullptr);
    EXPECT_FALSE(extern_->IsTransactionRunning());

    const std::string calls = pluginLog();
    EXPECT_THAT(calls, HasSubstr("RequestInfo 8001\n"));
    EXPECT_THAT(calls, HasSubstr("RequestInfo 8002\n"));
    EXPECT_THAT(calls, HasSubstr("RequestInfo 8005\n"));
    EXPECT_THAT(calls, HasSubstr("MakeRefund ref=N3"));
    EXPECT_EQ(calls.find("MakePayment ref=N2"), std::string::npos);
    // The payment's record names the solution it ran on.
    EXPECT_EQ(payment.PaymentSolutionIndex, 2);
    EXPECT_EQ(payment.GetResponseSolutionName(), "Extern");
    EXPECT_EQ(handler().Receipts().LastReceiptReference(), "N1");
    EXPECT_EQ(handler().Receipts().LastReceiptStatus(), 1);
    EXPECT_THAT(managerLog(), HasSubstr("### MakePayment already in process ### - Extern"));
}

TEST_F(Reentry, DialogCommandsAfterThePaymentFindNoTransaction) {
    TMakePayment payment;
    ASSERT_TRUE(handler().MakePayment(payment));
    bool success = false;
    EXPECT_EQ(handler().RequestInfo(8001, success), "");
    EXPECT_TRUE(success);
    EXPECT_EQ(pluginLog().find("RequestInfo 8001"), std::string::npos);
}

} // namespace
} // namespace cv::test
