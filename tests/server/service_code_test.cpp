// The running server and its service codes: written in clear by an administrator, kept as
// hashes, given on the command line.
#include "server_home.h"

#include "cv/config/service_code.h"
#include "cv/platform/profile_file.h"

#include <sys/stat.h>

namespace cv::test {
namespace {

std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

TEST(ServerServiceCodeTest, ACodeInClearIsHashedAtStartAndStillOpensServiceModeAWrongOneDoesNot) {
    ServerHome server;
    const std::string config = server.path("CV_Master.config");
    writeFile(config, "[Master]\r\nServiceCode1=qwerty\r\nCloseDownMinutes=90\r\n");
    ASSERT_EQ(::chmod(config.c_str(), 0600), 0);
    const std::string opened = "++++ Service Code Start In Service Mode";

    // Once free, the server has run its start-up steps, the command-line check among them.
    server.start(true, {"QWERTY"});
    // The code is not left where every local user can read it.
    const std::string commandLine =
        readFile("/proc/" + std::to_string(server.pid()) + "/cmdline");
    EXPECT_NE(commandLine.find("cvserver"), std::string::npos) << commandLine;
    EXPECT_EQ(commandLine.find("QWERTY"), std::string::npos) << commandLine;
    const std::string stored = platform::ProfileFile(config).readString("Master", "ServiceCode1");
    EXPECT_TRUE(config::ServiceCodeHash::parse(stored)) << stored;
    EXPECT_EQ(occurrences(server.serverLog(), opened), 1u);
    EXPECT_EQ(
        occurrences(server.serverLog(), "Service code 1 stored in clear was replaced by its hash"),
        1u);
    server.stop();

    server.start(true, {"QWERTZ"});
    EXPECT_EQ(platform::ProfileFile(config).readString("Master", "ServiceCode1"), stored);
    EXPECT_EQ(occurrences(server.serverLog(), opened), 1u);
    server.stop();

    const std::string log = server.serverLog();
    for (const char* code : {"qwerty", "QWERTY", "QWERTZ"}) {
        EXPECT_EQ(log.find(code), std::string::npos) << code;
        EXPECT_EQ(readFile(config).find(code), std::string::npos) << code;
    }
}

} // namespace
} // namespace cv::test
