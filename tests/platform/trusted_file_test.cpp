#include "cv/platform/trusted_file.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

namespace cv::platform {
namespace {

using cv::test::TempDir;

// What a program must be beyond the rule libraries follow: a regular file that may be run.
TEST(TrustedCode, ProgramIsARegularFileWithAnExecuteBit) {
    const struct {
        const char* name;
        std::function<std::string(const TempDir&)> candidate;
        const char* reasonPart; // empty: may be started
    } cases[] = {
        {"program",
         [](const TempDir& dir) {
             cv::test::writeFile(dir.file("cvserver"), "#!/bin/sh\n");
             chmod(dir.file("cvserver").c_str(), 0755);
             return dir.file("cvserver");
         },
         ""},
        {"file without an execute bit",
         [](const TempDir& dir) {
             cv::test::writeFile(dir.file("cvserver"), "#!/bin/sh\n");
             chmod(dir.file("cvserver").c_str(), 0644);
             return dir.file("cvserver");
         },
         "not executable"},
        {"folder named like the program",
         [](const TempDir& dir) {
             std::filesystem::create_directory(dir.file("cvserver"));
             return dir.file("cvserver");
         },
         "not a regular file"},
        {"link to a folder",
         [](const TempDir& dir) {
             std::filesystem::create_directory(dir.file("elsewhere"));
             std::filesystem::create_symlink(dir.file("elsewhere"), dir.file("cvserver"));
             return dir.file("cvserver");
         },
         "not a regular file"},
        {"missing program", [](const TempDir& dir) { return dir.file("cvserver"); },
         "cannot reach"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        const std::string reason = untrustedCodeReason(c.candidate(dir), CodeKind::Program);
        if (*c.reasonPart == '\0')
            EXPECT_EQ(reason, "") << c.name;
        else
            EXPECT_NE(reason.find(c.reasonPart), std::string::npos) << c.name << ": " << reason;
    }
}

} // namespace
} // namespace cv::platform
