// The main road with the real stand-alone terminal plug-in: tillodesk (or the client library
// in this process) -> cvserver -> CV_Server.so -> CV_Extern.so, approved automatically as the
// till asks when no cashier is at the screen.
#include "client_home.h"
#include "master_process.h"
#include "two_terminals.h"

#include "cv/platform/message_box.h"
#include "cv/records.h"

#include <QProcess>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace cv::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

struct ExternCase {
    const char* name;
    QStringList arguments;
    std::vector<const char*> printed;
};

void PrintTo(const ExternCase& c, std::ostream* out) {
    *out << c.name;
}

class ExternRoad : public ::testing::TestWithParam<ExternCase> {};

// The real plug-in as the master solution, and a till that asks for automatic approval.
void standAloneTill(const ClientHome& home) {
    home.useRealExternPlugin();
    home.config(ExternMaster);
    writeFile(home.file("quenby.ini"), "[Till]\nCashier=Kassa 1\nReceiptPrefix=Q\nAutoApprove=1\n");
}

TEST_P(ExternRoad, TheTillPrintsTheStandAloneTerminalsResult) {
    ClientHome home(ServerKind::RealManager);
    standAloneTill(home);

    QProcess till;
    till.setWorkingDirectory(QString::fromStdString(home.dir()));
    till.start(QString::fromStdString(homeFile("tillodesk")), GetParam().arguments);
    ASSERT_TRUE(till.waitForFinished(60000));
    const std::string output = till.readAllStandardOutput().toStdString();

    EXPECT_EQ(till.exitCode(), 0) << output;
    for (const char* line : GetParam().printed)
        EXPECT_THAT(output, HasSubstr(line));
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, ExternRoad,
    ::testing::Values(ExternCase{"Pay",
                                 {"pay", "125,50"},
                                 {"Result: APPROVED\n", "ResponsePaidAmount: 125,5\n",
                                  "ResponseSolutionName: Extern\n",
                                  "--- Customer receipt ---\nExternal payment\n"}},
                      ExternCase{"Reverse", {"reverse", "40"}, {"Result: APPROVED\n"}},
                      ExternCase{"Settle", {"settle", "0", "Konto"}, {"Result: OK\n"}}),
    [](const ::testing::TestParamInfo<ExternCase>& info) { return std::string(info.param.name); });

// `tillodesk settle | cat`: the server the till started stays after the settlement, and the
// reader of the till's output still sees its end when the till ends.
TEST(ExternRoadPipe, AReaderOfTheTillsOutputSeesItsEndWhileTheServerStays) {
    ClientHome home(ServerKind::RealManager);
    standAloneTill(home);

    QProcess pipeline;
    pipeline.setWorkingDirectory(QString::fromStdString(home.dir()));
    pipeline.start("/bin/sh", {"-c", "\"$0\" settle 0 Konto | cat",
                               QString::fromStdString(homeFile("tillodesk"))});
    const bool ended = pumpUntil([&] { return pipeline.state() == QProcess::NotRunning; },
                                 std::chrono::seconds(60));
    if (!ended) {
        pipeline.kill();
        pipeline.waitForFinished(10000);
    }
    const std::string output = pipeline.readAllStandardOutput().toStdString();

    EXPECT_TRUE(ended) << "the pipe stayed open: " << output;
    EXPECT_THAT(output, HasSubstr("Result: OK\n"));
    std::vector<std::string> servers;
    for (const auto& process : platform::findProcessesByName("cvserver"))
        if (platform::folderOf(process.path) == home.dir())
            servers.push_back(process.path);
    EXPECT_EQ(servers.size(), 1u) << "the server stays after the settlement";
}

// `pay 0` with nobody at the display (the till asks for automatic approval): the payment ends
// at once as not approved with the text of the box a cashier would see, and the server takes
// the next payment.
TEST(ExternRoadUnattended, AnAmountOf0EndsAtOnceAndTheNextPaymentIsPaid) {
    ClientHome home(ServerKind::RealManager);
    standAloneTill(home);
    const auto pay = [&](const QString& amount, const QString& receipt) {
        QProcess till;
        till.setWorkingDirectory(QString::fromStdString(home.dir()));
        till.start(QString::fromStdString(homeFile("tillodesk")), {"pay", amount, receipt});
        const bool ended = pumpUntil([&] { return till.state() == QProcess::NotRunning; },
                                     std::chrono::seconds(30));
        if (!ended) {
            till.kill();
            till.waitForFinished(10000);
        }
        EXPECT_TRUE(ended) << "paying " << amount.toStdString();
        return std::pair{till.exitCode(), till.readAllStandardOutput().toStdString()};
    };

    const auto [exitCode, output] = pay("0", "Z-1");
    EXPECT_EQ(exitCode, 1) << output;
    EXPECT_THAT(output, HasSubstr("Result: NOT APPROVED\n"));
    EXPECT_THAT(output, HasSubstr("ResponseMessage: Avbruten ( Felaktigt belopp 0 )\n"));
    EXPECT_THAT(output, HasSubstr("ResponsePaidAmount: 0\n"));

    const auto [nextExitCode, next] = pay("12,50", "Z-2");
    EXPECT_EQ(nextExitCode, 0) << next;
    EXPECT_THAT(next, HasSubstr("Result: APPROVED\n"));
    EXPECT_THAT(next, HasSubstr("ResponsePaidAmount: 12,5\n"));
}

// A plug-in its group may write is refused. Nobody is at the display to read the error box,
// which closes at once: the home's logs name the file and why, and keep the box's text.
TEST(ExternRoadUnattended, APlugInOthersMayWriteIsRefusedAndTheLogsSayWhy) {
    ClientHome home(ServerKind::RealManager);
    home.useRealExternPlugin();
    const std::string plugin = home.file("CV_Extern.so");
    ASSERT_EQ(::chmod(plugin.c_str(), 0660), 0);
    home.config(ExternMaster);
    writeFile(home.file("quenby.ini"), "[Till]\nCashier=Kassa 1\nReceiptPrefix=Q\nAutoApprove=1\n");

    QProcess till;
    till.setWorkingDirectory(QString::fromStdString(home.dir()));
    till.start(QString::fromStdString(homeFile("tillodesk")), {"pay", "12", "G-1"});
    ASSERT_TRUE(till.waitForFinished(60000));
    const std::string output = till.readAllStandardOutput().toStdString();
    home.stopServers();

    EXPECT_NE(till.exitCode(), 0) << output;
    EXPECT_THAT(output, Not(HasSubstr("Result: APPROVED")));
    const std::string logs = home.clientLog() + home.logs();
    EXPECT_THAT(logs, HasSubstr("CV_Extern.so: the file "));
    EXPECT_THAT(logs, HasSubstr("CV_Extern.so may be written by others than its owner"));
    EXPECT_THAT(logs, HasSubstr("Message box: *** Load Library FAILED (0) - "));
}

// Two terminals, each its own server with the manager and the stand-alone plug-in, pay at once;
// each payment is collected with what its own terminal answered.
TEST(ExternMultiPayment, TwoTerminalsPayAtOnceAndEachResultIsItsOwn) {
    ClientHome home(ServerKind::RealManager);
    home.useRealExternPlugin();
    home.config("[Master]\nISMULTIPAYMENT=1\nStopAndShowErrorMessage=0\n"
                "[MP_1]\nPaymentSolutionIndex=1\n[MP_2]\nPaymentSolutionIndex=2\n"
                "[KX_1_Kassa]\nName=Kassa\nIndex=1\nPaymentSolution=Extern\n"
                "PaymentSolutionIndex=15\nReceiptTitle=Kassa ett\nReceiptAmountTitle=Summa:\n"
                "[KX_2_Disk]\nName=Disk\nIndex=2\nPaymentSolution=Extern\n"
                "PaymentSolutionIndex=15\nReceiptTitle=Disk tv\xE5\nReceiptAmountTitle=Belopp:\n");
    // An error box would wait for a cashier; its text is kept instead.
    MessageBoxRecorder boxes(platform::MessageResult::No);
    client::TFormMasterProcess master(home.dir(), fastTimings());
    ASSERT_TRUE(master.IsMultiPayment);
    TMakePayment first = autoApprovedMultiPayment(1, 11.25, "M-1");
    TMakePayment second = autoApprovedMultiPayment(2, 22, "M-2");
    ASSERT_TRUE(payOnTwoTerminals(master, home, first, second));

    struct Expected {
        const TMakePayment& payment;
        int terminal;
        double paid;
        const char* aid;
        const char* customerReceipt;
    };
    for (const Expected& e : {Expected{first, 1, 11.25, "Extern-M-1", "Kassa ett\r\nSumma: 11,25"},
                              Expected{second, 2, 22, "Extern-M-2", "Disk tv\xE5\r\nBelopp: 22"}}) {
        SCOPED_TRACE(e.terminal);
        EXPECT_TRUE(e.payment.ResponseIsSuccess);
        EXPECT_EQ(e.payment.GetResponseMessage(), "PAID");
        EXPECT_DOUBLE_EQ(e.payment.ResponsePaidAmount, e.paid);
        EXPECT_EQ(e.payment.GetResponseReference(), "Extern");
        EXPECT_EQ(e.payment.GetResponseCardType(), "Extern");
        EXPECT_EQ(e.payment.GetResponseAID(), e.aid);
        EXPECT_EQ(e.payment.GetResponseCustReceiptTxt(), e.customerReceipt);
        EXPECT_EQ(e.payment.GetResponseStoreReceiptTxt(), "");
        EXPECT_EQ(e.payment.PaymentTerminalIndex, e.terminal);
        EXPECT_EQ(e.payment.PaymentSolutionIndex, e.terminal);
        EXPECT_TRUE(e.payment.GetIsMultiPayment());
        EXPECT_EQ(master.OnGoingReceipt(e.terminal, 0), client::StatusHandedOver);
    }
    EXPECT_THAT(boxes.texts, ::testing::IsEmpty());
}

} // namespace
} // namespace cv::test
