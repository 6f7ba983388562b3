// The main road with the real stand-alone terminal plug-in: tillodesk -> CV_Master.so ->
// cvserver -> CV_Server.so -> CV_Extern.so, approved automatically as the till asks when no
// cashier is at the screen.
#include "client_home.h"

#include <QProcess>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace cv::test {
namespace {

using ::testing::HasSubstr;

struct ExternCase {
    const char* name;
    QStringList arguments;
    std::vector<const char*> printed;
};

void PrintTo(const ExternCase& c, std::ostream* out) {
    *out << c.name;
}

class ExternRoad : public ::testing::TestWithParam<ExternCase> {};

TEST_P(ExternRoad, TheTillPrintsTheStandAloneTerminalsResult) {
    ClientHome home(ServerKind::RealManager);
    home.useRealExternPlugin();
    home.config(ExternMaster);
    writeFile(home.file("quenby.ini"), "[Till]\nCashier=Kassa 1\nReceiptPrefix=Q\nAutoApprove=1\n");

    QProcess till;
    till.setWorkingDirectory(QString::fromStdString(home.dir()));
    till.start(QString::fromStdString(homeFile("tillodesk")), GetParam().arguments);
    ASSERT_TRUE(till.waitForFinished(60000));
    const std::string output = till.readAllStandardOutput().toStdString();

    EXPECT_EQ(till.exitCode(), 0) << output;
    for (const char* line : GetParam().printed)
        EXPECT_THAT(output, HasSubstr(line));
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, ExternRoad,
    ::testing::Values(ExternCase{"Pay",
                                 {"pay", "125,50"},
                                 {"Result: APPROVED\n", "ResponsePaidAmount: 125,5\n",
                                  "ResponseSolutionName: Extern\n",
                                  "--- Customer receipt ---\nExternal payment\n"}},
                      ExternCase{"Reverse", {"reverse", "40"}, {"Result: APPROVED\n"}},
                      ExternCase{"Settle", {"settle", "0", "Konto"}, {"Result: OK\n"}}),
    [](const ::testing::TestParamInfo<ExternCase>& info) { return std::string(info.param.name); });

} // namespace
} // namespace cv::test
