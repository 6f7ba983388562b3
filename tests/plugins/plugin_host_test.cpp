// A plug-in loaded by a host other than the server: its handler belongs to the library alone,
// so the host ends cleanly, and a library freed and loaded again answers with a new handler.
#include "test_support.h"

#include <QProcess>

#include <gtest/gtest.h>

#include <string>

namespace {

struct HostCase {
    const char* plugin;
    bool reload;
};

class PluginHost : public ::testing::TestWithParam<HostCase> {};

TEST_P(PluginHost, AsksTheVersionAndEndsCleanly) {
    QProcess host;
    QStringList arguments{QString::fromStdString(cv::test::homeFile(GetParam().plugin))};
    if (GetParam().reload)
        arguments << "reload";
    host.start(QString::fromStdString(cv::test::fixtureFile("plugin_host")), arguments);
    ASSERT_TRUE(host.waitForFinished(120000));
    const std::string errors = host.readAllStandardError().toStdString();
    EXPECT_EQ(host.exitStatus(), QProcess::NormalExit) << errors;
    EXPECT_EQ(host.exitCode(), 0) << errors;
    EXPECT_EQ(host.readAllStandardOutput().toStdString(), GetParam().reload ? "5\n5\n" : "5\n");
}

INSTANTIATE_TEST_SUITE_P(Plugins, PluginHost,
                         ::testing::Values(HostCase{"CV_Extern.so", false},
                                           HostCase{"CV_Extern.so", true},
                                           HostCase{"CV_VIM.so", false},
                                           HostCase{"CV_VIM.so", true}),
                         [](const auto& info) {
                             return std::string(info.param.plugin[3] == 'E' ? "Extern" : "Vim") +
                                    (info.param.reload ? "Reloaded" : "Once");
                         });

} // namespace
