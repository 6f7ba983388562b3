// The reservation against clients that die or give up and against files that cannot be
// written: the running server, driven through its message window from this process and from
// short-lived sender processes.
#include "server_home.h"

#include <QProcess>

#include <signal.h>

#include <filesystem>

namespace cv::test {
namespace {

using protocol::CmdRelease;
using protocol::FilesNotWrittenStatus;
using protocol::StatusNumberOf;

// Each test gets a fresh server whose fake manager approves payments and, while the file "hold"
// exists in the home, keeps a payment at its terminal; tests create that file to catch the server
// inside a step and remove it to let the step finish.
class ReservationTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The script is written before start(), so the manager's file is already in place when the
        // server first runs.
        server.script("Success=1\nMessage=Approved\nHoldFile=hold\n");
        server.start();
    }
    void TearDown() override { server.stop(); }

    // Sends one message from a process of its own, which has ended when this returns; the
    // sender's printed outcome.
    static std::string sendFromAnotherProcess(int command, const std::string& text,
                                              int replyTimeoutMs = 10000) {
        // The copydata_sender fixture sends one message with the given reply timeout and prints
        // its outcome, "delivered N" or "no reply" in these tests; since waitForFinished waits for
        // it, the sending process is gone when this returns, which is what the server must notice.
        QProcess sender;
        sender.start(QString::fromStdString(fixtureFile("copydata_sender")),
                     {QString::fromStdString(ServerClass), "cvserver", QString::number(command),
                      QString::fromStdString(text), QString::number(replyTimeoutMs)});
        EXPECT_TRUE(sender.waitForFinished(30000));
        return sender.readAllStandardOutput().trimmed().toStdString();
    }

    std::string serverLog() const {
        std::string text;
        // Every .log file in the transaction folder is joined in directory order; the tests only
        // search it for substrings, so that order does not matter.
        for (const auto& entry : std::filesystem::directory_iterator(server.transData()))
            if (entry.path().extension() == ".log")
                text += readFile(entry.path());
        return text;
    }

    // Reserves the server for `id` and starts its payment with this process as the client.
    void startPayment(const std::string& id) {
        TMakePayment payment;
        payment.SetReceiptReference("R" + id);
        payment.SetAmount(12.5);
        server.writePaymentRequest(id, payment);
        ASSERT_EQ(server.send(CmdRequest, "alive=" + id), 1);
        ASSERT_EQ(ServerHome::waitForFile(server.outFile(id)), "OK\r\nOK\r\n");
        // waitForFile returns as soon as the file exists, so the handshake answer is removed here;
        // otherwise a later wait for the payment's answer would read "OK\r\nOK\r\n" at once.
        std::filesystem::remove(server.outFile(id));
        ASSERT_EQ(server.send(CmdRequest, "pay=" + id), 1);
    }

    // Waits until the fake manager is inside the payment of `reference`.
    bool managerIsPaying(const std::string& reference) const {
        // Polls the fake manager's log for up to 30 s; false on timeout, so the caller's
        // ASSERT_TRUE ends the test instead of removing "hold" too early.
        return waitUntil(
            [&] {
                return server.managerLog().find("MakePayment ref=" + reference) !=
                       std::string::npos;
            },
            std::chrono::seconds(30));
    }

    // Returns the last status seen rather than a bool, so a failing EXPECT_EQ prints the number
    // the server actually had.
    std::int64_t waitForStatus(std::int64_t expected) const {
        std::int64_t status = server.status();
        waitUntil(
            [&] {
                status = server.status();
                return status == expected;
            },
            std::chrono::seconds(30));
        return status;
    }

    // Removing "hold" first keeps the next payment from being held; a fresh "OK" handshake for
    // 3030303030 proves the earlier reservation is gone, and this one stays reserved for the
    // caller to release.
    void expectFreeForTheNextPayment() {
        std::filesystem::remove(server.path("hold"));
        EXPECT_EQ(server.send(CmdRequest, "alive=3030303030"), 1);
        EXPECT_EQ(ServerHome::waitForFile(server.outFile("3030303030")), "OK\r\nOK\r\n");
    }

    ServerHome server;
};

TEST_F(ReservationTest, AReservationWhoseClientEndedIsFreedAndLogged) {
    EXPECT_EQ(sendFromAnotherProcess(CmdRequest, "alive=1010101010"), "delivered 1");
    ASSERT_EQ(ServerHome::waitForFile(server.outFile("1010101010")), "OK\r\nOK\r\n");

    // The till that reserved the server is gone: nothing keeps the next one out.
    EXPECT_EQ(server.status(), CmdStatus);
    EXPECT_EQ(server.send(CmdRequest, "alive=2020202020"), 1);
    EXPECT_EQ(ServerHome::waitForFile(server.outFile("2020202020")), "OK\r\nOK\r\n");
    EXPECT_NE(serverLog().find("WARNING"), std::string::npos);
    EXPECT_NE(serverLog().find("Transaction (1010101010) freed: its client process has ended"),
              std::string::npos)
        << serverLog();
}

// A message waits while the server cannot take it (here: stopped); its sender may have given
// up and ended before it is handled. The reservation it makes keeps nobody out.
TEST_F(ReservationTest, AReservationOfASenderThatEndedBeforeItWasHandledKeepsNobodyOut) {
    // SIGSTOP leaves the message waiting; the sender gives up after 300 ms, prints "no reply" and
    // exits, and only then does SIGCONT let the server handle it and write its answer.
    ASSERT_EQ(::kill(server.pid(), SIGSTOP), 0);
    const std::string sent = sendFromAnotherProcess(CmdRequest, "alive=1010101010", 300);
    ASSERT_EQ(::kill(server.pid(), SIGCONT), 0);
    ASSERT_EQ(sent, "no reply");
    ASSERT_EQ(ServerHome::waitForFile(server.outFile("1010101010")), "OK\r\nOK\r\n");

    EXPECT_EQ(server.send(CmdRequest, "alive=2020202020"), 1);
    EXPECT_EQ(ServerHome::waitForFile(server.outFile("2020202020")), "OK\r\nOK\r\n");
    EXPECT_NE(serverLog().find("Transaction (1010101010) freed: its client process has ended"),
              std::string::npos)
        << serverLog();
}

TEST_F(ReservationTest, ARunningStepOfAClientThatEndedIsNeverCut) {
    // "hold" exists before the payment starts, so the manager is still inside it when both sender
    // processes have already ended.
    writeFile(server.path("hold"), "");
    TMakePayment payment;
    payment.SetReceiptReference("R1");
    payment.SetAmount(12.5);
    server.writePaymentRequest("1010101010", payment);
    EXPECT_EQ(sendFromAnotherProcess(CmdRequest, "alive=1010101010"), "delivered 1");
    ASSERT_EQ(ServerHome::waitForFile(server.outFile("1010101010")), "OK\r\nOK\r\n");
    std::filesystem::remove(server.outFile("1010101010"));
    EXPECT_EQ(sendFromAnotherProcess(CmdRequest, "pay=1010101010"), "delivered 1");
    ASSERT_TRUE(managerIsPaying("R1"));

    // Still reserved: by the status rule of the protocol tests, "1010101010" gives 10101010 (the
    // characters from the third on).
    EXPECT_EQ(server.status(), StatusNumberOf("1010101010"));
    EXPECT_EQ(server.send(CmdRequest, "alive=2020202020"), 1);
    EXPECT_NE(ServerHome::waitForFile(server.outFile("2020202020")).find("already running"),
              std::string::npos);
    std::filesystem::remove(server.path("hold"));
    // Only after the step ends is the answer written and the reservation dropped.
    EXPECT_EQ(ServerHome::waitForFile(server.outFile("1010101010")), "OK\r\nPayment Done\r\n");
    EXPECT_EQ(server.status(), CmdStatus);
}

TEST_F(ReservationTest, OnlyTheReservingProcessReleasesTheServer) {
    ASSERT_EQ(server.send(CmdRequest, "alive=1010101010"), 1);
    ASSERT_EQ(ServerHome::waitForFile(server.outFile("1010101010")), "OK\r\nOK\r\n");

    // The release comes from a process other than the one that reserved, so it is answered with
    // ReleaseRefused and the status stays that of 1010101010.
    EXPECT_EQ(sendFromAnotherProcess(CmdRelease, "release=1010101010"),
              "delivered " + std::to_string(protocol::ReleaseRefused));
    EXPECT_EQ(server.status(), StatusNumberOf("1010101010"));
    EXPECT_EQ(server.send(CmdRelease, "release=2020202020"), CmdRelease) << "not reserved for it";
    EXPECT_EQ(server.status(), StatusNumberOf("1010101010"));

    // This test process made the reservation, so its release is taken and the server becomes free.
    EXPECT_EQ(server.send(CmdRelease, "release=1010101010"), CmdRelease);
    EXPECT_EQ(server.status(), CmdStatus);
    EXPECT_NE(serverLog().find("Transaction (1010101010) released by its client"),
              std::string::npos);
}

TEST_F(ReservationTest, AHandshakeAnswerThatCannotBeWrittenEndsTheReservation) {
    // A folder in the answer file's place makes its rename fail, for root as well.
    std::filesystem::create_directory(server.outFile("1010101010"));

    EXPECT_EQ(server.send(CmdRequest, "alive=1010101010"), 1);

    // The failed write leaves its own status number, which the next reservation replaces.
    EXPECT_EQ(server.status(), FilesNotWrittenStatus("1010101010"));
    EXPECT_NE(serverLog().find("ERROR"), std::string::npos);
    EXPECT_NE(serverLog().find("**** Cannot write " + server.outFile("1010101010")),
              std::string::npos);
    expectFreeForTheNextPayment();
    EXPECT_EQ(server.status(), StatusNumberOf("3030303030")) << "the old failure is forgotten";
}

TEST_F(ReservationTest, StepFilesThatCannotBeWrittenAreReportedAndEndTheTransaction) {
    struct Case {
        const char* name;
        bool resultBlocked;
        bool answerBlocked;
        const char* answer; // the answer file, when it can be written
    };
    const Case cases[] = {
        {"result", true, false, "CANCEL\r\n*** RESULT NOT WRITTEN \r\n"},
        {"answer", false, true, nullptr},
        {"both", true, true, nullptr},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Ids 4040404041 to 4040404043: each case has its own files, so the folders left blocking
        // earlier cases cannot affect later ones.
        const std::string id = "404040404" + std::to_string(++n);
        writeFile(server.path("hold"), "");
        startPayment(id);
        ASSERT_TRUE(managerIsPaying("R" + id));
        // The disk fills while the manager is at the terminal.
        if (c.resultBlocked)
            std::filesystem::create_directory(server.resultFile(id));
        if (c.answerBlocked)
            std::filesystem::create_directory(server.outFile(id));
        std::filesystem::remove(server.path("hold"));

        // Waits because the files are written only after "hold" goes and the manager finishes.
        EXPECT_EQ(waitForStatus(FilesNotWrittenStatus(id)), FilesNotWrittenStatus(id));
        if (c.answer != nullptr) {
            // With only the result blocked, the answer is CANCEL followed by the result file's
            // path.
            EXPECT_EQ(ServerHome::waitForFile(server.outFile(id)),
                      c.answer + server.resultFile(id) + "\r\n");
        }
        // When both are blocked, the log is expected to name the result file.
        const std::string blocked = c.resultBlocked ? server.resultFile(id) : server.outFile(id);
        EXPECT_NE(serverLog().find("ERROR"), std::string::npos);
        EXPECT_NE(serverLog().find("**** Cannot write " + blocked), std::string::npos);
        expectFreeForTheNextPayment();
        // The handshake answer is removed and 3030303030 released, so the next case can reserve
        // and wait for fresh files.
        std::filesystem::remove(server.outFile("3030303030"));
        ASSERT_EQ(server.send(CmdRelease, "release=3030303030"), CmdRelease);
    }
    // Each payment reached the manager once.
    const std::string asked = server.managerLog();
    std::size_t payments = 0;
    // Each search starts one past the previous hit; a total of three shows no blocked case retried
    // its payment.
    for (auto at = asked.find("MakePayment"); at != std::string::npos;
         at = asked.find("MakePayment", at + 1))
        ++payments;
    EXPECT_EQ(payments, std::size(cases)) << asked;
}

} // namespace
} // namespace cv::test
