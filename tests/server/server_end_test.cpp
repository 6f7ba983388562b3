// The server's end. After it paid on a terminal: the manager, the plug-in with its dialog and
// the terminal component are all freed while the application still runs, so the server ends
// with status 0 and nothing for the sanitizers to report, in every build. On a stop signal: as
// on close-down, once the request it works on has been answered.
#include "server_home.h"

#include <QProcess>
#include <QProcessEnvironment>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>

namespace cv::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

TEST(ServerEnd, AServerThatPaidOnTheVimTerminalEndsCleanly) {
    ServerHome server(false);
    server.useRealVimTerminal("Tip=5\n");
    server.keepErrorOutput();
    server.start();

    const std::string id = "15101010302";
    TMakePayment request;
    request.SetReceiptReference("R-8");
    request.SetAmount(40);
    request.SetAutoApprove(true);
    request.SetPaymentSolutionIndex(1);
    server.writePaymentRequest(id, request);
    EXPECT_EQ(server.send(CmdRequest, "alive=" + id), 1);
    EXPECT_EQ(ServerHome::waitForFile(server.outFile(id)), "OK\r\nOK\r\n");
    std::filesystem::remove(server.outFile(id));
    EXPECT_EQ(server.send(CmdRequest, "pay=" + id), 1);
    EXPECT_EQ(ServerHome::waitForFile(server.outFile(id), 90000), "OK\r\nPayment Done\r\n");

    EXPECT_EQ(server.send(CmdCloseDown, "Please close down 14DEC-10:00"), CmdCloseDown);
    ASSERT_TRUE(server.waitForExit(60000));
    const std::string errors = server.errorOutput();
    EXPECT_FALSE(server.crashed()) << errors;
    EXPECT_EQ(server.exitCode(), 0) << errors;
    EXPECT_THAT(errors, Not(HasSubstr("Sanitizer")));
    EXPECT_THAT(errors, Not(HasSubstr("runtime error")));
}

std::string windowSocket() {
    return platform::messageWindowPath(ServerClass, "cvserver");
}

// `kill`, Ctrl+C or a closed terminal: without a display the only ways an operator or the
// system has to stop the server. Each is logged and ends it as the close-down command does,
// its message window taken away.
TEST(ServerStopSignal, EndsAnIdleServerAsCloseDownDoes) {
    const struct {
        int number;
        const char* name;
    } cases[] = {{SIGTERM, "SIGTERM"}, {SIGINT, "SIGINT"}, {SIGHUP, "SIGHUP"}};
    for (const auto& stop : cases) {
        SCOPED_TRACE(stop.name);
        ServerHome server;
        server.keepErrorOutput();
        server.start();
        ASSERT_TRUE(std::filesystem::exists(windowSocket()));

        ASSERT_EQ(::kill(server.pid(), stop.number), 0);

        ASSERT_TRUE(server.waitForExit(60000)) << "the server did not end";
        EXPECT_FALSE(server.crashed()) << server.errorOutput();
        EXPECT_EQ(server.exitCode(), 0) << server.errorOutput();
        EXPECT_FALSE(std::filesystem::exists(windowSocket()));
        const std::string log = server.serverLog();
        EXPECT_THAT(log, HasSubstr(std::string("CLOSE DOWN on ") + stop.name));
        // The close-down's own end: the process checker is looked for, the server says goodbye.
        EXPECT_THAT(log, HasSubstr("--- Start Ending Process"));
        EXPECT_THAT(log, HasSubstr("CVserver ended"));
    }
}

// The manager holds a payment at its terminal when SIGTERM comes, and the server has said that
// it waits for that payment.
class StopDuringAPayment : public ::testing::Test {
protected:
    void SetUp() override {
        server.script("HoldFile=hold\nMessage=Approved\n");
        writeFile(server.path("hold"), "");
        server.keepErrorOutput();
        server.start();
        TMakePayment request;
        request.SetReceiptReference("R-20");
        request.SetAmount(12);
        server.writePaymentRequest(id, request);
        EXPECT_EQ(server.send(CmdRequest, "pay=" + id), 1);
        ASSERT_TRUE(pumpUntil(
            [&] { return server.managerLog().find("MakePayment ref=R-20") != std::string::npos; },
            std::chrono::seconds(30)));
        ASSERT_EQ(::kill(server.pid(), SIGTERM), 0);
        ASSERT_TRUE(pumpUntil(
            [&] {
                return server.serverLog().find("Close Down waits for the end of transaction \"" +
                                               id) != std::string::npos;
            },
            std::chrono::seconds(30)));
    }

    ServerHome server;
    const std::string id = "14101012001";
};

// The payment is carried out to its end and answered; only then does the server end. Meanwhile
// it still answers, and refuses other requests.
TEST_F(StopDuringAPayment, TheServerEndsOnceThePaymentIsAnswered) {
    EXPECT_TRUE(server.running());
    EXPECT_EQ(server.status(), 101012001);
    EXPECT_EQ(server.send(CmdRequest, "alive=14101012002"), 1);
    EXPECT_THAT(ServerHome::waitForFile(server.outFile("14101012002")),
                HasSubstr("Process 14101012001 already running"));

    std::filesystem::remove(server.path("hold"));

    ASSERT_TRUE(server.waitForExit(60000)) << "the server did not end";
    EXPECT_EQ(server.exitCode(), 0) << server.errorOutput();
    EXPECT_EQ(readFile(server.outFile(id)), "OK\r\nPayment Done\r\n");
    EXPECT_THAT(readFile(server.resultFile(id)), HasSubstr("ResponseIsSuccess=1"));
    EXPECT_THAT(readFile(server.resultFile(id)), HasSubstr("ResponseMessage=Approved"));
    EXPECT_FALSE(std::filesystem::exists(windowSocket()));
}

// A server that waits for its payment is still ended by the process checker, which does not
// wait.
TEST_F(StopDuringAPayment, TheProcessCheckerStillEndsTheServer) {
    QProcess checker;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("CV_CHECKPROCESS_LOOK_MS", "100");
    checker.setProcessEnvironment(environment);
    checker.start(QString::fromStdString(homeFile("CV_CheckProcess")),
                  {QString::number(server.pid())});
    ASSERT_TRUE(checker.waitForFinished(60000));

    EXPECT_EQ(checker.exitStatus(), QProcess::NormalExit);
    ASSERT_TRUE(server.waitForExit(30000)) << "the checker did not end the server";
    EXPECT_TRUE(server.crashed());
}

} // namespace
} // namespace cv::test
