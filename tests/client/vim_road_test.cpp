// The main road with the real VIM plug-in and the simulated terminal: tillodesk -> CV_Master.so
// -> cvserver -> CV_Server.so -> CV_VIM.so -> KX_VIM.so, each case with its own scenario of the
// terminal, approved automatically as the till asks when no cashier is at the screen; and a
// multi-payment on a VIM terminal and a stand-alone one at once.
#include "client_home.h"
#include "master_process.h"
#include "two_terminals.h"

#include "cv/platform/message_box.h"
#include "cv/records.h"

#include <QProcess>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace cv::test {
namespace {

using ::testing::HasSubstr;

constexpr const char* VimMaster = "[Master]\nPaymentSolutionIndex=1\n"
                                  "StopAndShowErrorMessage=0\n"
                                  "[KX_1_VIM]\nName=VIM\nIndex=1\nPaymentSolution=VIM\n"
                                  "PaymentSolutionIndex=19\nFull Amount=1\nTimeout=30\n";

struct VimCase {
    const char* name;
    const char* scenario; // keys of [Scenario] in KX_VIM.ini
    QStringList arguments;
    int exitCode;
    std::vector<const char*> printed;
};

void PrintTo(const VimCase& c, std::ostream* out) {
    *out << c.name;
}

class VimRoad : public ::testing::TestWithParam<VimCase> {};

TEST_P(VimRoad, TheTillPrintsTheSimulatedTerminalsResult) {
    ClientHome home(ServerKind::RealManager);
    home.useRealVimPlugin();
    home.config(VimMaster);
    writeFile(home.file("KX_VIM.ini"), std::string("[Scenario]\n") + GetParam().scenario);
    writeFile(home.file("quenby.ini"), "[Till]\nCashier=Kassa 1\nReceiptPrefix=Q\nAutoApprove=1\n");

    QProcess till;
    till.setWorkingDirectory(QString::fromStdString(home.dir()));
    till.start(QString::fromStdString(homeFile("tillodesk")), GetParam().arguments);
    ASSERT_TRUE(till.waitForFinished(90000));
    const std::string output = till.readAllStandardOutput().toStdString();

    EXPECT_EQ(till.exitCode(), GetParam().exitCode) << output;
    for (const char* line : GetParam().printed)
        EXPECT_THAT(output, HasSubstr(line));
}

INSTANTIATE_TEST_SUITE_P(
    Scenarios, VimRoad,
    ::testing::Values(
        VimCase{"Pay",
                "Tip=5\nCardType=MASTERCARD\n",
                {"pay", "125,50"},
                0,
                {"Result: APPROVED\n", "ResponsePaidAmount: 125,5\n",
                 "ResponseCardType: MASTERCARD\n", "ResponseSolutionName: VIM\n",
                 "ResponseReference: SIM"}},
        VimCase{"Decline",
                "Outcome=decline\nDeclineCode=5\nDeclineText=Kortet sp\xE4rrat\n",
                {"pay", "80"},
                1,
                {"Result: NOT APPROVED\n", "ResponseMessage: Kortet sp\xC3\xA4rrat",
                 "ResponsePaidAmount: 0\n"}},
        VimCase{"Reverse",
                "",
                {"reverse", "40"},
                0,
                {"Result: APPROVED\n", "ResponsePaidAmount: -40\n"}},
        // The manager takes balance and add-value requests only for the kinds that have
        // them, which the VIM kind is not; the plug-in itself would send them.
        VimCase{"Balance",
                "Balance=300\n",
                {"balance"},
                1,
                {"Result: NOT APPROVED\n", "ResponseMessage: Saldo Request not supported\n"}},
        VimCase{"Load",
                "",
                {"load", "50"},
                1,
                {"Result: NOT APPROVED\n", "ResponseMessage: Add value request not supported!!\n"}},
        VimCase{"Settle",
                "SettleText=Dagsavslut klar\n",
                {"settle", "0"},
                0,
                {"Result: OK\n", "kortavslut klar"}},
        VimCase{"SettleFails",
                "SettleResult=0\nSettleMessage=Ingen kontakt\n",
                {"settle", "0"},
                1,
                {"Result: FAILED\n", "Ingen kontakt"}},
        VimCase{
            "ConnectionLost", "ConnectionLost=1\n", {"pay", "10"}, 1, {"Result: NOT APPROVED\n"}}),
    [](const ::testing::TestParamInfo<VimCase>& info) { return std::string(info.param.name); });

// Two terminals, each its own server with the manager: one VIM with the simulated terminal, one
// stand-alone; each payment is collected with what its own terminal answered.
TEST(VimMultiPayment, AVimAndAStandAloneTerminalPayAtOnce) {
    ClientHome home(ServerKind::RealManager);
    home.useRealExternPlugin();
    home.useRealVimPlugin();
    home.config("[Master]\nISMULTIPAYMENT=1\nStopAndShowErrorMessage=0\n"
                "[MP_1]\nPaymentSolutionIndex=1\n[MP_2]\nPaymentSolutionIndex=2\n"
                "[KX_1_VIM]\nName=VIM\nIndex=1\nPaymentSolution=VIM\nPaymentSolutionIndex=19\n"
                "Timeout=30\n"
                "[KX_2_Disk]\nName=Disk\nIndex=2\nPaymentSolution=Extern\n"
                "PaymentSolutionIndex=15\nReceiptTitle=Disk\nReceiptAmountTitle=Belopp:\n");
    writeFile(home.file("KX_VIM.ini"), "[Scenario]\nTip=2\nCardType=MAESTRO\n");
    MessageBoxRecorder boxes(platform::MessageResult::No);
    client::TFormMasterProcess master(home.dir(), fastTimings());
    ASSERT_TRUE(master.IsMultiPayment);
    TMakePayment vim = autoApprovedMultiPayment(1, 30, "V-1");
    TMakePayment standAlone = autoApprovedMultiPayment(2, 22, "V-2");
    ASSERT_TRUE(payOnTwoTerminals(master, home, vim, standAlone));

    EXPECT_TRUE(vim.ResponseIsSuccess);
    EXPECT_DOUBLE_EQ(vim.ResponsePaidAmount, 30);
    EXPECT_DOUBLE_EQ(vim.Tip, 2);
    EXPECT_EQ(vim.GetResponseCardType(), "MAESTRO");
    EXPECT_EQ(vim.GetResponseReference().rfind("SIM", 0), 0u) << vim.GetResponseReference();
    EXPECT_EQ(vim.PaymentSolutionIndex, 1);
    EXPECT_TRUE(standAlone.ResponseIsSuccess);
    EXPECT_DOUBLE_EQ(standAlone.ResponsePaidAmount, 22);
    EXPECT_EQ(standAlone.GetResponseCardType(), "Extern");
    EXPECT_EQ(standAlone.GetResponseCustReceiptTxt(), "Disk\r\nBelopp: 22");
    EXPECT_EQ(standAlone.PaymentSolutionIndex, 2);
    EXPECT_THAT(boxes.texts, ::testing::IsEmpty());
}

} // namespace
} // namespace cv::test
