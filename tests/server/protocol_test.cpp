// The command protocol of the running server: reservation, refusals, status numbers, frames and
// close-down, driven through its message window.
#include "server_home.h"

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

namespace cv::test {
namespace {

class ProtocolTest : public ::testing::Test {
protected:
    void SetUp() override { server.start(); }
    void TearDown() override { server.stop(); }

    // Frees the server from a reservation: a key it does not support ends the transaction.
    void release(const std::string& id) {
        EXPECT_EQ(server.send(CmdRequest, "NOPE=" + id), 1);
        EXPECT_EQ(ServerHome::waitForFile(server.outFile(id)),
                  "CANCEL\r\nCommand Not Supported \r\nNOPE\r\n");
    }

    ServerHome server;
};

TEST_F(ProtocolTest, AliveReservesTheServerAndRefusesOtherIds) {
    EXPECT_EQ(server.status(), CmdStatus);
    EXPECT_EQ(server.send(CmdRequest, "alive=13142530567"), 1);
    EXPECT_EQ(readFile(server.outFile("13142530567")), "OK\r\nOK\r\n");
    EXPECT_EQ(server.status(), 142530567);

    EXPECT_EQ(server.send(CmdRequest, "alive=13142530999"), 1);
    EXPECT_EQ(readFile(server.outFile("13142530999")),
              "CANCEL\r\n13142530999\r\n** ERROR **\r\nProcess 13142530567 already running!!\r\n");
    EXPECT_EQ(server.send(CmdCloseDown, "Please close down 14DEC-10:00"), 1);

    // The same id again, in upper case: accepted and answered again.
    std::filesystem::remove(server.outFile("13142530567"));
    EXPECT_EQ(server.send(CmdRequest, "ALIVE=13142530567"), 1);
    EXPECT_EQ(readFile(server.outFile("13142530567")), "OK\r\nOK\r\n");

    release("13142530567");
    EXPECT_EQ(server.status(), CmdStatus);
    EXPECT_TRUE(server.running());
}

TEST_F(ProtocolTest, StatusAnswersTheStatusNumberOfTheReservedId) {
    struct Case {
        std::string id;
        std::int64_t status;
    };
    const Case cases[] = {
        {"13142530567", 142530567},   // the client's 11 digits: day, then hhnnsszzz
        {"0110203040", 10203040},     // 10 digits
        {"1202147483647", 21474836},  // at most nine characters from the third on count
        {"0199999999999", 999999999}, // so every id gives a number that fits 32 bits
        {"12AB34", 99},               // not a number
        {"12", 99},                   // nothing from the third on
        {"99999", 999},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(server.send(CmdRequest, "alive=" + c.id), 1);
        EXPECT_EQ(server.status(), c.status);
        release(c.id);
    }
}

TEST_F(ProtocolTest, MalformedFramesAreAnsweredAndTheServerKeepsServing) {
    EXPECT_EQ(server.sendRaw(CmdRequest, std::nullopt).value, -1);
    EXPECT_EQ(server.sendRaw(CmdRequest, std::string()).value, -1);
    // No "=": ignored, no file, the result of the row.
    EXPECT_EQ(server.send(CmdRequest, "alive"), 1);
    EXPECT_EQ(server.send(250, "cmd"), 250);
    EXPECT_TRUE(std::filesystem::is_empty(server.transData()) ||
                !std::filesystem::exists(server.outFile("")));
    // Command 0 and negative numbers answer with themselves.
    EXPECT_EQ(server.send(0, "nothing"), 0);
    EXPECT_EQ(server.send(-7, "nothing"), -7);
    // A sender that counts the terminating zero: traced, and the request works.
    EXPECT_EQ(server.sendRaw(CmdRequest, std::string("alive=0101010101", 17) + '\0').value, 1);
    EXPECT_EQ(ServerHome::waitForFile(server.outFile("0101010101")), "OK\r\nOK\r\n");
    release("0101010101");
    // A frame beyond the limit is not taken; the server answers the next one.
    const auto oversized =
        server.sendRaw(CmdRequest, "alive=1" + std::string(platform::maxCopyDataSize, '1'));
    EXPECT_NE(oversized.status, platform::SendStatus::Delivered);
    EXPECT_EQ(server.status(), CmdStatus);
}

TEST_F(ProtocolTest, IdsThatCannotNameAFileGetNoFileAndNoReservation) {
    for (const std::string& id :
         std::vector<std::string>{"../etc", "12/34", "", "12 34", "12-34"}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(server.send(CmdRequest, "alive=" + id), 1);
        EXPECT_EQ(server.status(), CmdStatus);
    }
    // A long id still names its files.
    const std::string longest(240, '7');
    EXPECT_EQ(server.send(CmdRequest, "alive=" + longest), 1);
    EXPECT_EQ(ServerHome::waitForFile(server.outFile(longest)), "OK\r\nOK\r\n");
    EXPECT_FALSE(std::filesystem::exists(server.transData() + "../etc_Out.dat"));
    release(longest);
}

TEST_F(ProtocolTest, CloseDownWhileFreeEndsTheProgramAfterASecond) {
    EXPECT_EQ(server.send(CmdCloseDown, "Please close down 14DEC-10:00"), CmdCloseDown);
    EXPECT_TRUE(server.running());
    ASSERT_TRUE(server.waitForExit(5000));
    EXPECT_EQ(server.exitCode(), 0);
}

TEST_F(ProtocolTest, ARequestInTheLastSecondKeepsTheServerRunning) {
    EXPECT_EQ(server.send(CmdCloseDown, "Please close down 14DEC-10:00"), CmdCloseDown);
    EXPECT_EQ(server.send(CmdRequest, "alive=1212121212"), 1);
    EXPECT_FALSE(server.waitForExit(1600));
    EXPECT_EQ(server.status(), 12121212);
}

TEST_F(ProtocolTest, APeerOfAnotherUserIsRefused) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    const pid_t child = ::fork();
    if (child == 0) {
        // Another user: "nobody".
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(2);
        const auto result = server.sendRaw(CmdStatus, std::string("CHECK SERVER STATUS"));
        ::_exit(result.status == platform::SendStatus::Delivered ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(server.status(), CmdStatus);
}

TEST(ServerStartUp, RefusesOtherIdsWhileStarting) {
    ServerHome server;
    server.start(false);
    EXPECT_EQ(server.send(CmdRequest, "alive=1414141414"), 1);
    EXPECT_EQ(ServerHome::waitForFile(server.outFile("1414141414")),
              "CANCEL\r\n1414141414\r\n** ERROR **\r\nProcess 99999 already running!!\r\n");
    server.waitForTheEndOfTheStartUpReservation();
    EXPECT_EQ(server.send(CmdRequest, "alive=1414141414"), 1);
    EXPECT_EQ(ServerHome::waitForFile(server.outFile("1414141414")), "OK\r\nOK\r\n");
}

} // namespace
} // namespace cv::test
