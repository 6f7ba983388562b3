// A refund through the server's own REFUND request, the real manager, CV_VIM.so and the
// simulated terminal: the only road on which a refund record (not a negative payment) reaches
// a terminal, since the client library refuses its refund export.
#include "server_home.h"

#include <QProcess>

#include <gtest/gtest.h>

#include <filesystem>

namespace cv::test {
namespace {

TEST(VimRefund, TheServersRefundRequestIsRefundedOnTheTerminal) {
    ServerHome server(false);
    server.useRealVimTerminal("Tip=5\nSignature=1\nCardType=AMEX\n");
    server.start();

    namespace fs = std::filesystem;
    const std::string id = "15101010301";
    TMakePayment request;
    request.SetReceiptReference("R-7");
    request.SetCashier("Anna");
    request.SetAmount(30);
    request.SetAutoApprove(true);
    request.SetPaymentSolutionIndex(1);
    server.writePaymentRequest(id, request);
    EXPECT_EQ(server.send(CmdRequest, "alive=" + id), 1);
    EXPECT_EQ(ServerHome::waitForFile(server.outFile(id)), "OK\r\nOK\r\n");
    fs::remove(server.outFile(id));
    EXPECT_EQ(server.send(CmdRequest, "REFUND=" + id), CmdRequest);
    EXPECT_EQ(ServerHome::waitForFile(server.outFile(id), 90000), "OK\r\nRefund Done\r\n");

    const transfiles::LoadedFile result = transfiles::LoadTransactionFile(server.resultFile(id));
    ASSERT_TRUE(result.ok()) << result.reason;
    TMakeRefund refund;
    EXPECT_TRUE(transfiles::ReadPaymentResult(&result.text, refund, nullptr, {}, {}));
    EXPECT_EQ(refund.GetResponseMessage(), "Approved");
    // The confirmed amount stays; a refund has no tip and no signature to check.
    EXPECT_DOUBLE_EQ(refund.ResponsePaidAmount, 30);
    EXPECT_FALSE(refund.GetResponseVerifySignature());
    EXPECT_EQ(refund.GetResponseCardType(), "AMEX");
    EXPECT_EQ(refund.GetResponseAID(), "A0000000031010");
    EXPECT_EQ(refund.GetResponseReference().rfind("SIM", 0), 0u) << refund.GetResponseReference();
    const std::string terminalReceipt = "SIMULATED VIM TERMINAL\r\nTLX0001 Pos 1\r\nREFUND\r\n"
                                        "AMEX\r\nAmount -30 (752)\r\nReceipt R-7\r\nRef " +
                                        refund.GetResponseReference() + "\r\nAPPROVED";
    EXPECT_EQ(refund.GetResponseCustReceiptTxt(), terminalReceipt);
    EXPECT_EQ(refund.GetResponseStoreReceiptTxt(), terminalReceipt + "\r\nSTORE COPY");
}

} // namespace
} // namespace cv::test
