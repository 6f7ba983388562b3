// CV_VIM.so as the payment-solution manager loads it: the framework's exports are there, the
// handler is the VIM one, and a terminal whose component is not installed stays unregistered
// with the reason.
#include "test_support.h"

#include "cv/platform/library.h"
#include "cv/plugin_exports.h"
#include "cv/records.h"

#include <QDir>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

namespace exports = cv::plugin_exports;

TEST(VimExports, TerminalWithoutItsComponentIsNotRegistered) {
    cv::test::TempDir home;
    setenv("HomeOfCorvane", home.path().c_str(), 1);
    cv::test::writeFile(home.file("CV_Master.config"),
                        "[KX_2_VIM]\r\nName=Vim\r\nPaymentSolutionIndex=19\r\nTimeout=5\r\n");
    auto loaded = cv::platform::loadLibrary(cv::test::homeFile("CV_VIM.so"));
    ASSERT_NE(loaded.handle, nullptr) << loaded.error;
    const auto bind = [&](const char* name) {
        void* symbol = cv::platform::findSymbol(loaded.handle, name);
        EXPECT_NE(symbol, nullptr) << name;
        return symbol;
    };
    auto* checkVersion = reinterpret_cast<exports::CheckVersion*>(bind("CheckVersion"));
    auto* registerTerminal = reinterpret_cast<exports::RegisterTerminal*>(bind("RegisterTerminal"));
    auto* makePayment = reinterpret_cast<exports::MakePayment*>(bind("MakePayment"));
    ASSERT_TRUE(checkVersion && registerTerminal && makePayment);
    EXPECT_EQ(checkVersion(), 5);

    char error[exports::RegistrationErrorSize] = "unchanged";
    EXPECT_FALSE(registerTerminal(2, home.file("CV_Master.config").c_str(), "KX_2_VIM", error));
    EXPECT_NE(std::string(error).find("The VIM component cannot be created"), std::string::npos)
        << error;

    cv::TMakePayment record;
    record.PaymentSolutionIndex = 2;
    record.Amount = 10;
    record.AutoApprove = true;
    EXPECT_FALSE(makePayment(&record));
    EXPECT_FALSE(record.ResponseIsSuccess);

    cv::platform::freeLibrary(loaded.handle);
    std::string logged;
    const QDir logs(QString::fromStdString(home.path() + "/Logs"));
    for (const QString& name : logs.entryList(QDir::Files))
        logged += cv::test::readFile(logs.filePath(name).toStdString());
    EXPECT_NE(logged.find("Open Session VIM"), std::string::npos);
    EXPECT_NE(logged.find("Test VIM Connection The VIM component cannot be created"),
              std::string::npos);
    unsetenv("HomeOfCorvane");
}

} // namespace
