// The server's end after it paid on a terminal: the manager, the plug-in with its dialog and
// the terminal component are all freed while the application still runs, so the server ends
// with status 0 and nothing for the sanitizers to report, in every build.
#include "server_home.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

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

} // namespace
} // namespace cv::test
