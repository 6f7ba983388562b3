// The client library against the real payment server cvserver, started from a temporary home
// folder with the fake manager as CV_Server.so.
#include "client_home.h"
#include "master_process.h"

#include "cv/cv_master.h"
#include "cv/platform/clock.h"
#include "cv/platform/files.h"
#include "cv/platform/message_box.h"
#include "cv/platform/message_window.h"
#include "cv/platform/process.h"
#include "cv/protocol.h"
#include "cv/records.h"

#include <QEventLoop>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTimer>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace cv::client {
namespace {

using cv::test::countOf;
using cv::test::pumpUntil;

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// --- Through tillodesk, which loads CV_Master.so ---------------------------------------------

struct TillCase {
    const char* name;
    QStringList arguments;
    int exitCode;
    std::vector<const char*> printed;
    const char* managerAsked; // a line of the fake manager's log, or "" for none at all
};

void PrintTo(const TillCase& c, std::ostream* out) {
    *out << c.name;
}

class TillAgainstServer : public ::testing::TestWithParam<TillCase> {};

TEST_P(TillAgainstServer, PrintsWhatTheManagerAnswered) {
    test::ClientHome home(test::ServerKind::Real);
    // The manager's texts are Windows-1252; the till prints UTF-8.
    home.script("[Fake]\nMessage=Godk\xE4nt\nCustReceipt=KUND\\r\\nRad 2\nStoreReceipt=BUTIK\n"
                "InfoText=Info svar\nSettleText=Dagsavslut klart\n");
    test::writeFile(home.file("order.txt"), "Kaffe;25;2\nBulle;15\n");
    QProcess till;
    till.setWorkingDirectory(QString::fromStdString(home.dir()));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("CV_CLIENT_START_PAUSE_MS", "500");
    till.setProcessEnvironment(environment);
    till.start(QString::fromStdString(test::homeFile("tillodesk")), GetParam().arguments);
    ASSERT_TRUE(till.waitForFinished(20000));
    const std::string output = till.readAllStandardOutput().toStdString();

    EXPECT_EQ(till.exitCode(), GetParam().exitCode) << output;
    for (const char* line : GetParam().printed)
        EXPECT_THAT(output, HasSubstr(line));
    if (*GetParam().managerAsked == '\0')
        EXPECT_THAT(home.received(), Not(HasSubstr("Make")));
    else
        EXPECT_THAT(home.received(), HasSubstr(GetParam().managerAsked));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TillAgainstServer,
    ::testing::Values(
        TillCase{"Pay",
                 {"pay", "125,50"},
                 0,
                 {"Result: APPROVED\n", "ResponseMessage: Godkänt\n", "ResponsePaidAmount: 125,5\n",
                  "ResponseReference: REFQ", "ResponseCardType: VISA\n",
                  "--- Customer receipt ---\nKUND\nRad 2\n--- Store receipt ---\nBUTIK\n"},
                 "MakePayment ref=Q"},
        TillCase{"Reverse",
                 {"reverse", "10", "REFQ1"},
                 0,
                 {"Result: APPROVED\n", "ResponsePaidAmount: 10\n"},
                 "MakeReversal"},
        TillCase{"Refund",
                 {"refund", "10"},
                 1,
                 {"ResponseMessage: REFUNFD NOT SUPPORTED IN THIS CALL \"MakeRefund\"\n"},
                 ""},
        TillCase{"Balance", {"balance"}, 0, {"Result: APPROVED\n"}, "flags=8"},
        TillCase{"Load", {"load", "50"}, 0, {"ResponsePaidAmount: 50\n"}, "flags=16"},
        TillCase{"Settle",
                 {"settle", "0", "K1"},
                 0,
                 {"Result: OK\n--- Answer ---\nDagsavslut klart\n"},
                 "MakeSettle solution=0 account=K1"},
        TillCase{"Info",
                 {"info", "200"},
                 0,
                 {"Result: OK\n--- Answer ---\nInfo svar\n"},
                 "RequestInfo 200"},
        TillCase{"Order",
                 {"order", "order.txt"},
                 0,
                 {"ResponsePaidAmount: 65\n", "1 Kaffe 25\n2 Bulle 15\n"},
                 "SendOrderInfo ref=Q"}),
    [](const auto& info) { return std::string(info.param.name); });

// --- In-process, the controller against the real server ------------------------------------

class AgainstServer : public ::testing::Test {
protected:
    void SetUp() override { timings.serverStartPause = 500ms; }
    void TearDown() override { form.reset(); }
    TFormMasterProcess& start(const std::string& managerScript = {}) {
        home.script("[Fake]\n" + managerScript);
        form = std::make_unique<TFormMasterProcess>(home.dir(), timings);
        return *form;
    }
    static TMakePayment payment(double amount, const char* reference = "R1") {
        TMakePayment p;
        p.SetAmount(amount);
        p.SetReceiptReference(reference);
        return p;
    }

    test::ClientHome home{test::ServerKind::Real};
    ClientTimings timings = test::fastTimings();
    std::unique_ptr<TFormMasterProcess> form;
    test::MessageBoxRecorder boxRecorder{platform::MessageResult::No};
    std::vector<std::string>& boxes = boxRecorder.texts;
    int& boxAnswer = boxRecorder.answer;
};

TEST_F(AgainstServer, LongPaymentIsExtendedWhileTheServerReportsIt) {
    // Not shorter than a reply may take: a status answer that comes late ends no wait.
    timings.requestWait = timings.replyTimeout;
    auto& master = start("ModalMs=7500\n");
    TMakePayment p = payment(10);

    EXPECT_TRUE(master.MakePayment(p)) << p.GetResponseMessage();

    EXPECT_THAT(home.clientLog(), HasSubstr("MORE TIME NEEDED"));
    EXPECT_DOUBLE_EQ(p.ResponsePaidAmount, 10);
}

// The server dies while its manager is at the terminal: the client starts a new one and asks
// again with the same receipt, which the manager charges once.
TEST_F(AgainstServer, ServerThatDiesDuringThePaymentIsAskedAgain) {
    auto& master = start("ModalMs=8000\nGuardReceipts=1\n");
    TMakePayment p = payment(10);
    // The server dies once the payment has reached its manager.
    QTimer killer;
    QObject::connect(&killer, &QTimer::timeout, [&] {
        if (home.received().find("MakePayment") == std::string::npos)
            return;
        killer.stop();
        for (const auto& process : platform::findProcessesByName("cvserver")) {
            if (platform::folderOf(process.path) == home.dir())
                if (auto handle = platform::ProcessHandle::open(process.pid))
                    handle->terminate();
        }
    });
    killer.start(50);

    EXPECT_TRUE(master.MakePayment(p)) << p.GetResponseMessage();

    EXPECT_THAT(home.clientLog(), HasSubstr("PROCESS TERMINATED"));
    EXPECT_THAT(home.clientLog(), HasSubstr(" - RECEIPT R1 IS ASKED AGAIN"));
    const std::string received = home.received();
    EXPECT_EQ(countOf(received, "MakePayment ref=R1 "), 2) << received;
    EXPECT_EQ(countOf(received, "charged ref=R1 "), 1) << received;
    EXPECT_TRUE(boxes.empty());
}

TEST_F(AgainstServer, MissingServerFails) {
    ::unlink(home.file("cvserver").c_str());
    auto& master = start();
    TMakePayment p = payment(10);

    EXPECT_FALSE(master.MakePayment(p));
    EXPECT_THAT(p.GetResponseMessage(), HasSubstr("### CVserver NOT FOUND "));
}

TEST_F(AgainstServer, RestartThatTheBusyServerRefusesIsToldToTheCashier) {
    timings.requestWait = 1s;
    timings.statusInterval = 30s; // no status check, so no extension: the wait runs out
    boxAnswer = platform::MessageResult::Yes;
    // The manager stays at the terminal until the payment has returned.
    test::writeFile(home.file("hold"), "");
    auto& master = start("HoldFile=hold\n");
    TMakePayment p = payment(10);

    EXPECT_FALSE(master.MakePayment(p));

    // The server still runs the first request and refuses the repeat: the outcome is unknown.
    EXPECT_THAT(p.GetResponseMessage(), StartsWith(OutcomeUnknownText));
    ASSERT_GE(boxes.size(), 2u) << (boxes.empty() ? "" : boxes[0]);
    EXPECT_THAT(boxes[boxes.size() - 2], HasSubstr("Communication Problem Restart CV"));
    EXPECT_THAT(boxes.back(), HasSubstr("CVServer REFUSE TO CLOSING DOWN"));
}

// Transaction ids come from the wall clock: a test that sets it knows the next id, and can put
// a folder where the server or the client will want to write that id's file, which makes the
// write fail (for root as well).
class AgainstServerWithClock : public AgainstServer {
protected:
    void SetUp() override {
        AgainstServer::SetUp();
        nextIdAt(0);
        platform::setWallClockForTesting([this] { return clock; });
        std::filesystem::create_directories(home.file("TRANSDATA"));
    }
    void TearDown() override {
        AgainstServer::TearDown();
        platform::setWallClockForTesting({});
    }
    // The id of the next transaction, made at `minute` past twelve on the 15th.
    std::string nextIdAt(int minute) {
        clock = QDateTime(QDate(2026, 12, 15), QTime(12, minute, 30, 250));
        return TimeStampId();
    }
    std::string transFile(const std::string& id, const char* kind) const {
        return home.file("TRANSDATA/") + id + kind;
    }
    void expectTheNextPaymentWorks(TFormMasterProcess& master) {
        nextIdAt(59);
        TMakePayment next = payment(5);
        EXPECT_TRUE(master.MakePayment(next)) << next.GetResponseMessage() << home.clientLog();
    }

    QDateTime clock;
};

// An id whose request file is in the way is not taken: the payment goes under the next
// millisecond's id. (A request that cannot be written after the handshake, which releases the
// server, is a row of the fault matrix: the disk fills for the request file.)
TEST_F(AgainstServerWithClock, AnIdWhoseRequestFileIsInTheWayIsNotTaken) {
    auto& master = start();
    TMakePayment first = payment(10);
    ASSERT_TRUE(master.MakePayment(first)) << first.GetResponseMessage(); // the server runs
    const std::string id = nextIdAt(10);
    std::filesystem::create_directory(transFile(id, "_In.dat"));
    TMakePayment p = payment(10);

    EXPECT_TRUE(master.MakePayment(p)) << p.GetResponseMessage();

    clock = clock.addMSecs(1);
    const std::string next = TimeStampId();
    EXPECT_THAT(test::readFile(transFile(next, "_In.dat")), HasSubstr("ReceiptReference=R1"));
    EXPECT_TRUE(std::filesystem::exists(transFile(next, "_Result.dat")));
    EXPECT_TRUE(std::filesystem::is_directory(transFile(id, "_In.dat")));
    expectTheNextPaymentWorks(master);
}

TEST_F(AgainstServerWithClock, AHandshakeTheServerCannotAnswerNamesTheCause) {
    auto& master = start();
    TMakePayment first = payment(10);
    ASSERT_TRUE(master.MakePayment(first)) << first.GetResponseMessage();
    const std::string id = nextIdAt(20);
    std::filesystem::create_directory(transFile(id, "_Out.dat"));
    TMakePayment p = payment(10);

    EXPECT_FALSE(master.MakePayment(p));

    EXPECT_EQ(p.GetResponseMessage(), "*** CVserver CANNOT WRITE " + transFile(id, "_Out.dat"));
    ASSERT_FALSE(boxes.empty());
    EXPECT_THAT(boxes.back(), HasSubstr("CANNOT WRITE"));
    expectTheNextPaymentWorks(master);
}

TEST_F(AgainstServerWithClock, AResultTheServerCannotWriteEndsTheWaitAtTheNextStatusCheck) {
    timings.requestWait = 120s;
    auto& master = start("HoldFile=hold\nGuardReceipts=1\n");
    TMakePayment first = payment(10, "R0");
    ASSERT_TRUE(master.MakePayment(first)) << first.GetResponseMessage();
    const std::string id = nextIdAt(30);
    test::writeFile(home.file("hold"), "");
    // The disk fills while the manager is at the terminal.
    QTimer diskFills;
    QObject::connect(&diskFills, &QTimer::timeout, [&] {
        if (home.received().find("MakePayment ref=R1 amount=7") == std::string::npos)
            return;
        diskFills.stop();
        std::filesystem::create_directory(transFile(id, "_Result.dat"));
        std::filesystem::create_directory(transFile(id, "_Out.dat"));
        std::filesystem::remove(home.file("hold"));
    });
    diskFills.start(10);
    TMakePayment p = payment(7);
    const auto started = std::chrono::steady_clock::now();

    // The client asks again with the same receipt; the manager answers it from its charge.
    EXPECT_TRUE(master.MakePayment(p)) << p.GetResponseMessage();

    EXPECT_LT(std::chrono::steady_clock::now() - started, 60s) << "not the whole request wait";
    EXPECT_THAT(home.clientLog(), HasSubstr("CVserver CANNOT WRITE THE RESULT OF " + id));
    EXPECT_THAT(home.clientLog(), HasSubstr("*** NO OUTCOME OF " + id));
    EXPECT_EQ(countOf(home.received(), "charged ref=R1 "), 1) << home.received();
    EXPECT_EQ(countOf(home.received(), "repeat ref=R1"), 1) << home.received();
    // The till repeats the payment under the same receipt reference; a manager that keeps its
    // last result answers it from there.
    nextIdAt(40);
    TMakePayment repeat = payment(7);
    EXPECT_TRUE(master.MakePayment(repeat)) << repeat.GetResponseMessage();
}

TEST_F(AgainstServerWithClock, AnOnGoingPaymentWhoseResultCannotBeWrittenEndsWithTheCause) {
    home.config("[Master]\nISMULTIPAYMENT=1\n[MP_1]\nPaymentSolutionIndex=3\n"
                "[MP_2]\nPaymentSolutionIndex=13\n[KX_3_Nets]\nName=Nets\nIndex=3\n"
                "[KX_13_Swish]\nName=Swish\nIndex=13\n");
    auto& master = start("HoldFile=hold\n");
    const std::string id = nextIdAt(30);
    test::writeFile(home.file("hold"), "");
    TMakePayment p = payment(7);
    p.SetIsMultiPayment(true);
    p.PaymentTerminalIndex = 1;
    ASSERT_TRUE(master.MakePayment(p)) << p.GetResponseMessage();
    ASSERT_TRUE(
        pumpUntil([&] { return home.received().find("MakePayment") != std::string::npos; }, 30s));
    std::filesystem::create_directory(transFile(id, "_Result.dat"));
    std::filesystem::create_directory(transFile(id, "_Out.dat"));
    std::filesystem::remove(home.file("hold"));

    ASSERT_TRUE(pumpUntil([&] { return master.OnGoingReceipt(1, 0) == StatusResultLoaded; }, 30s))
        << home.clientLog();
    EXPECT_FALSE(master.LoadOnGoingReceipt(p));
    EXPECT_THAT(p.GetResponseMessage(), HasSubstr("CVserver CANNOT WRITE THE RESULT OF " + id));
}

TEST_F(AgainstServer, MultiPaymentOnTwoTerminalsAtOnce) {
    home.config("[Master]\nISMULTIPAYMENT=1\n[MP_1]\nPaymentSolutionIndex=3\n"
                "[MP_2]\nPaymentSolutionIndex=13\n[KX_3_Nets]\nName=Nets\nIndex=3\n"
                "[KX_13_Swish]\nName=Swish\nIndex=13\n");
    auto& master = start("ModalMs=800\n");
    ASSERT_TRUE(master.IsMultiPayment);
    TMakePayment first = payment(11);
    first.SetIsMultiPayment(true);
    first.PaymentTerminalIndex = 1;
    TMakePayment second = payment(22);
    second.SetIsMultiPayment(true);
    second.PaymentTerminalIndex = 2;

    ASSERT_TRUE(master.MakePayment(first)) << first.GetResponseMessage();
    ASSERT_TRUE(master.MakePayment(second)) << second.GetResponseMessage();
    ASSERT_TRUE(pumpUntil([&] {
        return master.OnGoingReceipt(1, 0) == StatusResultLoaded &&
               master.OnGoingReceipt(2, 0) == StatusResultLoaded;
    })) << home.clientLog();

    EXPECT_TRUE(master.LoadOnGoingReceipt(first));
    EXPECT_TRUE(master.LoadOnGoingReceipt(second));
    EXPECT_DOUBLE_EQ(first.ResponsePaidAmount, 11);
    EXPECT_DOUBLE_EQ(second.ResponsePaidAmount, 22);
    EXPECT_EQ(first.PaymentSolutionIndex, 3);
    EXPECT_EQ(second.PaymentSolutionIndex, 13);
    EXPECT_EQ(master.OnGoingReceipt(2, 0), StatusHandedOver);
}

// --- Beside another installation -----------------------------------------------------------

// Two installations of one user: message windows are per user, not per home, so the servers of
// both homes want the same window name (this test program's window folder serves both).
class BesideAnotherInstallation : public AgainstServer {
protected:
    void TearDown() override {
        watch.stop();
        AgainstServer::TearDown();
        for (const char* name : {"LD_PRELOAD", "CV_HOOK_DIR", "CV_HOOK_PROGRAM", "CV_HOOK_AT"})
            restore(name);
        if (otherServer.state() != QProcess::NotRunning) {
            otherServer.kill();
            otherServer.waitForFinished();
        }
    }

    // Starts the other home's server as its till would, with the environment the test program
    // started with, and waits until it holds the window name.
    void startOtherServer() {
        other.script("[Fake]\n");
        otherServer.setProcessEnvironment(startEnvironment);
        otherServer.setWorkingDirectory(QString::fromStdString(other.dir()));
        otherServer.start(QString::fromStdString(other.file("cvserver")), QStringList());
        ASSERT_TRUE(pumpUntil([&] { return otherHoldsTheName(); }, 60s))
            << otherServer.readAllStandardError().toStdString();
    }

    bool otherHoldsTheName() const {
        const auto pid = platform::windowProcessId(std::string(protocol::WindowClass), "CVserver");
        const auto process = platform::ProcessHandle::open(pid.value_or(0));
        return process && process->programPath() == other.file("cvserver");
    }

    // The other server starts only once this home's first server has come just before opening
    // its window, where it stops until the other holds the name; with `releaseOurs` it then
    // goes on (and meets the name taken), else it stays there, a server without its window.
    void otherTakesTheNameWhileOursStarts(bool releaseOurs) {
        const std::string hold = home.file("hook");
        platform::makeFolders(hold, 0700);
        const QByteArray preloaded = qgetenv("LD_PRELOAD");
        qputenv("LD_PRELOAD", QByteArray::fromStdString(test::fixtureFile("file_hook.so")) +
                                  (preloaded.isEmpty() ? "" : ":" + preloaded));
        qputenv("CV_HOOK_DIR", QByteArray::fromStdString(hold));
        qputenv("CV_HOOK_PROGRAM", "cvserver");
        qputenv("CV_HOOK_AT", "open-before:TF_CVServer.cvserver.lock");
        QObject::connect(&watch, &QTimer::timeout, [this, hold, releaseOurs] {
            if (otherStarted || !platform::fileExists(hold + "/held"))
                return;
            otherStarted = true;
            startOtherServer();
            if (releaseOurs)
                test::writeFile(hold + "/go", "");
        });
        watch.start(50);
    }

    // Once this home's client waits for the other server to let the name go, the other till
    // ends and asks its server to close down, as a till does when it ends.
    void closeOtherServerOnceWaitedFor() {
        QObject::connect(&watch, &QTimer::timeout, [this] {
            if (otherClosing ||
                home.clientLog().find(WaitedFor + other.file("cvserver")) == std::string::npos ||
                !otherHoldsTheName())
                return;
            const auto answer =
                platform::sendCopyData(std::string(protocol::WindowClass), "CVserver",
                                       {0, protocol::CmdCloseDown, "Please close down"}, 2s);
            // Refused while it still holds its start-up reservation: asked again.
            otherClosing = answer.status == platform::SendStatus::Delivered &&
                           answer.value == protocol::CmdCloseDown;
        });
        watch.start(50);
    }

    // Nothing of this home's payments reached the other home's server.
    void expectNothingReachedTheOtherServer() {
        EXPECT_THAT(other.clientLog(), Not(HasSubstr("alive=")));
        EXPECT_THAT(other.clientLog(), Not(HasSubstr("pay=")));
        EXPECT_TRUE(platform::listEntries(other.file("TRANSDATA"), ".dat").empty());
        EXPECT_THAT(other.received(), Not(HasSubstr("MakePayment")));
    }

    bool hookBuilt() const { return platform::fileExists(test::fixtureFile("file_hook.so")); }

    static constexpr const char* WaitedFor = "IS HELD BY ANOTHER INSTALLATION'S SERVER ";

    test::ClientHome other{test::ServerKind::Real};
    const QProcessEnvironment startEnvironment = QProcessEnvironment::systemEnvironment();
    QProcess otherServer;
    QTimer watch;
    bool otherStarted = false;
    bool otherClosing = false;

private:
    void restore(const char* name) const {
        if (startEnvironment.contains(name))
            qputenv(name, startEnvironment.value(name).toLocal8Bit());
        else
            qunsetenv(name);
    }
};

// When the other installation's server takes the window name.
enum class OtherServerStart { BeforeOurs, WhileOursStarts };

struct OtherServerCase {
    const char* name;
    OtherServerStart start;
};

void PrintTo(const OtherServerCase& c, std::ostream* out) {
    *out << c.name;
}

class OtherInstallationsServer : public BesideAnotherInstallation,
                                 public ::testing::WithParamInterface<OtherServerCase> {};

// The other installation's server holds the window name and ends a moment later: this home's
// payment waits until the name is free, and its own server, started then, takes the payment.
TEST_P(OtherInstallationsServer, ThePaymentGoesToThisHomesServerOnceTheNameIsFree) {
    const bool whileOursStarts = GetParam().start == OtherServerStart::WhileOursStarts;
    if (whileOursStarts && !hookBuilt())
        GTEST_SKIP() << "the file-operation hook is not built";
    // Generous: the other server closes down a second after it is asked to, and this home's
    // first server waits for the other one to start.
    timings.serverProcessWait = 60s;
    timings.serverWindowWait = 60s;
    if (whileOursStarts)
        otherTakesTheNameWhileOursStarts(true);
    else
        startOtherServer();
    closeOtherServerOnceWaitedFor();
    auto& master = start();
    TMakePayment p = payment(10);

    EXPECT_TRUE(master.MakePayment(p)) << p.GetResponseMessage() << home.clientLog();

    EXPECT_EQ(p.GetResponseReference(), "REFR1");
    EXPECT_THAT(home.received(), HasSubstr("MakePayment ref=R1"));
    EXPECT_EQ(countOf(home.clientLog(), "Open CVserver "), whileOursStarts ? 2 : 1);
    expectNothingReachedTheOtherServer();
}

// The other installation's server stays: the payment fails after the waits for a server, the
// till learns whose server holds the name, and this home's messages never reach that server,
// also while this home's own server runs without its window.
TEST_P(OtherInstallationsServer, APaymentWhileItStaysNamesItAndSendsItNothing) {
    const bool whileOursStarts = GetParam().start == OtherServerStart::WhileOursStarts;
    if (whileOursStarts && !hookBuilt())
        GTEST_SKIP() << "the file-operation hook is not built";
    timings.serverWindowWait = 3s;
    if (whileOursStarts)
        otherTakesTheNameWhileOursStarts(false);
    else
        startOtherServer();
    auto& master = start();
    TMakePayment p = payment(10);

    EXPECT_FALSE(master.MakePayment(p));

    // It says how to free the name.
    EXPECT_EQ(p.GetResponseMessage(),
              "### CVserver NOT STARTED " + home.file("cvserver") + " - THE WINDOW NAME CVserver " +
                  WaitedFor + other.file("cvserver") + " - TO FREE IT, STOP THAT SERVER: kill " +
                  std::to_string(otherServer.processId()));
    // The next payment meets the same, also where this home's server still runs.
    TMakePayment next = payment(10, "R2");
    EXPECT_FALSE(master.MakePayment(next));
    EXPECT_THAT(next.GetResponseMessage(), HasSubstr(WaitedFor + other.file("cvserver")));
    EXPECT_TRUE(otherHoldsTheName());
    expectNothingReachedTheOtherServer();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OtherInstallationsServer,
    ::testing::Values(OtherServerCase{"BeforeOursStarts", OtherServerStart::BeforeOurs},
                      OtherServerCase{"WhileOursStarts", OtherServerStart::WhileOursStarts}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace cv::client
