// The main road end to end: tillodesk -> CV_Master.so -> cvserver -> CV_Server.so -> a plug-in
// (the answering fixture as CV_Extern.so), each a real process or library in a temporary home.
#include "client_home.h"
#include "master_process.h"

#include "cv/platform/files.h"
#include "cv/platform/message_box.h"
#include "cv/platform/message_window.h"

#include <QProcess>
#include <QTimer>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace cv::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Every test in this file writes this as the home's settings: one master solution at index 1, the
// terminal "Kassa". The SolutionList case expects this section back as
// `1;"Kassa";"KX_1_Kassa";"Extern";15;...`, and settling solution 4, which is not in it, is
// expected to fail.
constexpr const char* OneExternSolution = "[Master]\nPaymentSolutionIndex=1\n"
                                          "StopAndShowErrorMessage=0\n"
                                          "[KX_1_Kassa]\nName=Kassa\nIndex=1\n"
                                          "PaymentSolutionIndex=15\n";

// Starts tillodesk from the home folder and returns at once without waiting. `parent` owns the
// QProcess, so the caller must keep the parent alive until it has read the till's exit code and
// output.
QProcess* startTill(const ClientHome& home, const QStringList& arguments, QObject* parent) {
    auto* till = new QProcess(parent);
    // The client's own pause after starting the server: shorter ones meet the server's
    // start-up reservation on a loaded machine.
    till->setWorkingDirectory(QString::fromStdString(home.dir()));
    till->start(QString::fromStdString(homeFile("tillodesk")), arguments);
    return till;
}

// What runTill collects from one finished till: its exit code and all of its standard output.
struct TillRun {
    int exitCode = -1;
    std::string output;
};

// Runs one till to its end with a limit of 30 seconds. A timeout only adds a test failure; the
// exit code and the output it has then are still returned. The local owner deletes the process on
// return.
TillRun runTill(const ClientHome& home, const QStringList& arguments) {
    QObject owner;
    QProcess* till = startTill(home, arguments, &owner);
    EXPECT_TRUE(till->waitForFinished(30000));
    return {till->exitCode(), till->readAllStandardOutput().toStdString()};
}

// One till command, the exit code it must end with, the lines its output must contain, and a text
// the plug-in's record of calls must contain. An empty pluginAsked matches any record, because
// every string contains the empty substring.
struct RoadCase {
    const char* name;
    QStringList arguments;
    int exitCode;
    std::vector<const char*> printed;
    const char* pluginAsked;
};

// Names a case by its name alone, so gtest's printout of a failing parameter stays short.
void PrintTo(const RoadCase& c, std::ostream* out) {
    *out << c.name;
}

class MainRoad : public ::testing::TestWithParam<RoadCase> {};

TEST_P(MainRoad, TheTillPrintsWhatThePluginWroteIntoTheRecord) {
    ClientHome home(ServerKind::RealManager);
    home.config(OneExternSolution);
    // The answering fixture copies these values into the record. The `\\r\\n` in CustReceipt is
    // written as escaped text, and the Pay case expects it printed as the two lines "KUND" and
    // "Rad 2".
    home.script("[Plugin]\nMessage=Godk\xE4nt\nCustReceipt=KUND\\r\\nRad 2\nStoreReceipt=BUTIK\n"
                "SettleText=Dagsavslut klart\nCardType=MASTERCARD\n");

    const TillRun run = runTill(home, GetParam().arguments);

    EXPECT_EQ(run.exitCode, GetParam().exitCode) << run.output;
    for (const char* line : GetParam().printed)
        EXPECT_THAT(run.output, HasSubstr(line));
    EXPECT_THAT(home.received(), HasSubstr(GetParam().pluginAsked));
}

// Each case runs under its own name. The printed amount is normalised, so "125,50" comes out as
// "125,5".
INSTANTIATE_TEST_SUITE_P(
    Kinds, MainRoad,
    ::testing::Values(
        RoadCase{"Pay",
                 {"pay", "125,50"},
                 0,
                 {"Result: APPROVED\n", "ResponseMessage: Godkänt\n", "ResponsePaidAmount: 125,5\n",
                  "ResponseCardType: MASTERCARD\n", "ResponseSolutionName: Extern\n",
                  "--- Customer receipt ---\nKUND\nRad 2\n", "--- Store receipt ---\nBUTIK\n"},
                 "MakePayment ref=Q"},
        RoadCase{"Reverse",
                 {"reverse", "40"},
                 0,
                 {"Result: APPROVED\n", "ResponsePaidAmount: 40\n"},
                 "MakePayment(reversal) ref=Q"},
        RoadCase{"Settle",
                 {"settle", "0", "Konto"},
                 0,
                 {"Result: OK\n", "Dagsavslut klart"},
                 "MakeSettle solution=1 account=Konto"},
        RoadCase{"SolutionList",
                 {"info", "200"},
                 0,
                 {"1;\"Kassa\";\"KX_1_Kassa\";\"Extern\";15;\"Closed\";\"\";\"MASTER\";"},
                 ""},
        RoadCase{"UnknownSolutionIsAnError",
                 {"settle", "4", "Konto"},
                 1,
                 {"Result: FAILED\n", "Terminalen"},
                 ""}),
    [](const ::testing::TestParamInfo<RoadCase>& info) { return std::string(info.param.name); });

// The plug-in holds MakePayment until the release file appears. Meanwhile the test talks straight
// to the server's message window, which must keep answering.
TEST(MainRoadHeld, TheServerAnswersAndForwardsWhileThePluginsDialogRuns) {
    ClientHome home(ServerKind::RealManager);
    home.config(OneExternSolution);
    home.script("[Plugin]\nHold=MakePayment\nInfoText=dold\n");
    QObject owner;
    QProcess* till = startTill(home, {"pay", "10"}, &owner);
    ASSERT_TRUE(
        pumpUntil([&] { return home.received().find("MakePayment holding") != std::string::npos; },
                  std::chrono::seconds(30)));
    // Delivers one copy-data message to the window "TF_CVServer" of the process "cvserver" and
    // returns its delivery status and the value the server answered with.
    const auto send = [](int command, const std::string& text) {
        platform::CopyData message;
        message.command = static_cast<std::uintptr_t>(command);
        message.data = text;
        return platform::sendCopyData("TF_CVServer", "cvserver", message, std::chrono::seconds(10));
    };
    // The status of the running transaction, not the idle answer 999.
    const platform::SendResult status = send(999, "CHECK SERVER STATUS");
    ASSERT_EQ(status.status, platform::SendStatus::Delivered);
    EXPECT_NE(status.value, 999);
    // Each of these commands must be echoed back as its own value, and forwarded to the plug-in as
    // RequestInfo.
    for (const int command : {8001, 8002, 8005}) {
        const platform::SendResult answer = send(command, "window");
        ASSERT_EQ(answer.status, platform::SendStatus::Delivered);
        EXPECT_EQ(answer.value, command);
    }
    // Waits until the last command has reached the plug-in, then checks that the first two arrived
    // next to each other in the order they were sent.
    EXPECT_TRUE(
        pumpUntil([&] { return home.received().find("RequestInfo 8005") != std::string::npos; }));
    EXPECT_THAT(home.received(), HasSubstr("RequestInfo 8001\nRequestInfo 8002\n"));

    // Only this file lets the fixture finish the held payment; until then the till cannot end.
    writeFile(home.file("answering_plugin.release"), "");
    ASSERT_TRUE(till->waitForFinished(30000));
    EXPECT_EQ(till->exitCode(), 0);
    EXPECT_THAT(till->readAllStandardOutput().toStdString(), HasSubstr("Result: APPROVED\n"));
}

// The till is killed while the plug-in holds the payment, so the approval arrives with no till to
// take it. A second till with the same receipt must get that saved result without a new payment.
TEST(MainRoadRepeat, ATillKilledAfterApprovalGetsTheFirstResultForTheSameReceipt) {
    ClientHome home(ServerKind::RealManager);
    home.config(OneExternSolution);
    home.script("[Plugin]\nHold=MakePayment\nMessage=Godk\xE4nt\n");
    QObject owner;
    QProcess* first = startTill(home, {"pay", "99", "KVITTO-17"}, &owner);
    ASSERT_TRUE(
        pumpUntil([&] { return home.received().find("MakePayment holding") != std::string::npos; },
                  std::chrono::seconds(30)));
    // The till dies while the terminal works; the terminal approves afterwards.
    first->kill();
    ASSERT_TRUE(first->waitForFinished(10000));
    writeFile(home.file("answering_plugin.release"), "");
    // Waits until the result is saved: Last_Result.dat names the receipt and a *_Out.dat exists in
    // TRANSDATA. A repeat started earlier could find nothing saved.
    ASSERT_TRUE(pumpUntil(
        [&] {
            return platform::fileExists(home.file("Logs/Last_Result.dat")) &&
                   readFile(home.file("Logs/Last_Result.dat")).find("KVITTO-17") !=
                       std::string::npos &&
                   !platform::listEntries(home.file("TRANSDATA"), "_Out.dat").empty();
        },
        std::chrono::seconds(30)));

    const TillRun repeat = runTill(home, {"pay", "99", "KVITTO-17"});

    EXPECT_EQ(repeat.exitCode, 0) << repeat.output;
    EXPECT_THAT(repeat.output, HasSubstr("Result: APPROVED\n"));
    EXPECT_THAT(repeat.output, HasSubstr("ResponseMessage: Godkänt\n"));
    EXPECT_THAT(repeat.output, HasSubstr("ResponsePaidAmount: 99\n"));
    // The same position from both ends means the plug-in was asked for this receipt no more than
    // once. The repeat was answered from the saved payment, which the manager log names.
    const std::string calls = home.received();
    EXPECT_EQ(calls.find("MakePayment ref=KVITTO-17"), calls.rfind("MakePayment ref=KVITTO-17"))
        << calls;
    std::string managerLog;
    for (const auto& entry : platform::listEntries(home.file("Logs"), ".log"))
        managerLog += readFile(home.file("Logs/" + entry.name));
    EXPECT_THAT(managerLog, HasSubstr("Loading saved last payment KVITTO-17"));
}

// A stop signal while the terminal works on a payment (`kill`, the system's shutdown): the till
// still gets the terminal's approval, the manager keeps its record of it, and only then does the
// server end, its message window gone with it.
TEST(MainRoadStop, AStopSignalDuringAPaymentLosesNoResult) {
    ClientHome home(ServerKind::RealManager);
    home.config(OneExternSolution);
    home.script("[Plugin]\nHold=MakePayment\nMessage=Godk\xE4nt\n");
    // Error boxes are answered No and their texts recorded, so none waits for a person. The master
    // runs in this process with fast timings.
    MessageBoxRecorder boxes(platform::MessageResult::No);
    client::TFormMasterProcess master(home.dir(), fastTimings());
    std::optional<platform::ProcessHandle> server;
    bool released = false;
    // Looks in during the payment's wait, which must go on meanwhile: the signal comes while the
    // plug-in holds the payment, and the plug-in lets go once the server has said it waits.
    QTimer look;
    // Works in two phases. First, once the plug-in holds the payment, it finds this home's server
    // by folder and sends it SIGTERM. Then, once the client log says the close-down waits, it
    // writes the release file exactly once.
    QObject::connect(&look, &QTimer::timeout, [&] {
        if (!server) {
            if (home.received().find("MakePayment holding") == std::string::npos)
                return;
            for (const auto& process : platform::findProcessesByName("cvserver"))
                if (platform::folderOf(process.path) == home.dir())
                    server = platform::ProcessHandle::open(process.pid);
            if (server)
                ::kill(server->pid(), SIGTERM);
        } else if (!released && home.clientLog().find("Close Down waits") != std::string::npos) {
            writeFile(home.file("answering_plugin.release"), "");
            released = true;
        }
    });
    // Ticks every 20 ms for as long as MakePayment below blocks.
    look.start(20);
    TMakePayment payment;
    payment.SetReceiptReference("STOP-1");
    payment.SetAmount(40);

    EXPECT_TRUE(master.MakePayment(payment)) << payment.GetResponseMessage();

    EXPECT_TRUE(released) << "the server did not say that it waits for the payment";
    EXPECT_TRUE(payment.ResponseIsSuccess);
    EXPECT_EQ(payment.GetResponseMessage(), "Godk\xE4nt");
    EXPECT_DOUBLE_EQ(payment.ResponsePaidAmount, 40);
    ASSERT_TRUE(server);
    // The server must end only after the payment was answered, and its message window path must be
    // gone with it.
    EXPECT_TRUE(server->waitForExit(std::chrono::seconds(60))) << "the server did not end";
    EXPECT_FALSE(std::filesystem::exists(platform::messageWindowPath("TF_CVServer", "cvserver")));
    EXPECT_THAT(readFile(home.file("Logs/Last_Result.dat")), HasSubstr("STOP-1"));
    EXPECT_THAT(home.clientLog(), HasSubstr("CLOSE DOWN on SIGTERM"));
    // Exactly one request shows the stop made the server resend nothing to the plug-in.
    EXPECT_EQ(countOf(home.received(), "MakePayment ref=STOP-1"), 1);
    EXPECT_THAT(boxes.texts, ::testing::IsEmpty());
}

// A FIFO where the file of receipts whose outcome is unknown belongs: the server keeps answering,
// a payment with a receipt reference is refused before the terminal with the reason, and once the
// file is a file again the receipt is paid.
TEST(MainRoadHomeFiles, AFifoAtTheUnknownOutcomesFileNeverStopsTheServer) {
    ClientHome home(ServerKind::RealManager);
    home.config(OneExternSolution);
    std::filesystem::create_directories(home.file("Logs"));
    const std::string unknownOutcomes = home.file("Logs/Unknown_Outcomes.dat");
    // A named pipe stands where the file of unknown outcomes belongs. Opening one for reading the
    // ordinary way can block until a writer appears.
    ASSERT_EQ(::mkfifo(unknownOutcomes.c_str(), 0600), 0);

    // Two receipts in a row show that the refusal repeats and that the server still answers after
    // the first one.
    for (const char* receipt : {"R-1", "R-2"}) {
        SCOPED_TRACE(receipt);
        const TillRun refused = runTill(home, {"pay", "10", receipt});
        EXPECT_EQ(refused.exitCode, 1) << refused.output;
        EXPECT_THAT(refused.output, HasSubstr("Result: NOT APPROVED\n"));
        EXPECT_THAT(refused.output, HasSubstr("ResponseMessage: The payment is not started: "));
        EXPECT_THAT(refused.output, HasSubstr("Unknown_Outcomes.dat is not a regular file"));
    }
    // A request without a receipt still succeeds, and no MakePayment ever reached the plug-in: the
    // refusal came before the terminal.
    const TillRun listed = runTill(home, {"info", "200"});
    EXPECT_EQ(listed.exitCode, 0) << listed.output;
    EXPECT_THAT(home.received(), Not(HasSubstr("MakePayment")));

    // With the pipe removed, R-1, which was refused before, is now paid exactly once.
    ASSERT_EQ(::unlink(unknownOutcomes.c_str()), 0);
    const TillRun paid = runTill(home, {"pay", "10", "R-1"});

    EXPECT_EQ(paid.exitCode, 0) << paid.output;
    EXPECT_THAT(paid.output, HasSubstr("Result: APPROVED\n"));
    EXPECT_EQ(countOf(home.received(), "MakePayment ref=R-1"), 1) << home.received();
}

} // namespace
} // namespace cv::test
