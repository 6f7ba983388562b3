/*
 * Checks how command-line arguments are told apart. Something beginning with '/' that reads as an
 * absolute path is a file, while "-opt/x" is still a switch. A lone "/" or "-" is neither.
 * switchBeginsWith accepts any prefix of the name, as "/silent" shows, while switchIs needs the
 * whole name, which "/codebases" fails.
 */
#include "cv/platform/command_line.h"

#include <gtest/gtest.h>

namespace cv::platform {
namespace {

TEST(CommandLine, TellsSwitchesFromAbsolutePaths) {
    const struct {
        const char* argument;
        bool isSwitch;
        bool beginsWithS; // switchBeginsWith(argument, "s")
        bool isCodebase;  // switchIs(argument, "codebase")
    } cases[] = {
        {"/S", true, true, false},
        {"/silent", true, true, false},
        {"-s", true, true, false},
        {"/codebase", true, false, true},
        {"/CodeBase", true, false, true},
        {"/codebases", true, false, false},
        {"-opt/x", true, false, false},
        {"/srv/cv/KX_VIM.so", false, false, false},
        {"/usr/lib/KX_VIM.so", false, false, false},
        {"/", false, false, false},
        {"-", false, false, false},
        {"KX_VIM.so", false, false, false},
        {"", false, false, false},
    };
    // Each argument goes through all three functions, and the argument is streamed so a failing
    // row names itself.
    for (const auto& c : cases) {
        EXPECT_EQ(isSwitchArgument(c.argument), c.isSwitch) << c.argument;
        EXPECT_EQ(switchBeginsWith(c.argument, "s"), c.beginsWithS) << c.argument;
        EXPECT_EQ(switchIs(c.argument, "codebase"), c.isCodebase) << c.argument;
    }
}

} // namespace
} // namespace cv::platform
