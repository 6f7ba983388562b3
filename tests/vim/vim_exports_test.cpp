// CV_VIM.so as the payment-solution manager loads it: the framework's exports with the VIM
// handler, the component reached through its registration, reports paced by the dialog's own
// timer on the event loop.
#include "test_support.h"

#include "cv/platform/component.h"
#include "cv/platform/library.h"
#include "cv/plugin_exports.h"
#include "cv/records.h"
#include "cv/vim/vim_component.h"

#include <QDir>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

namespace exports = cv::plugin_exports;

constexpr const char* kSection = "KX_2_VIM";

class VimExports : public ::testing::Test {
protected:
    void SetUp() override {
        // Points the plug-in's home at the per-test temporary directory, overwriting any inherited
        // value; TearDown unsets it so no later test sees a removed directory.
        setenv("HomeOfCorvane", home.path().c_str(), 1);
        // The config uses CRLF line endings and holds a single section named by kSection; the
        // calls below use terminal index 2, not the PaymentSolutionIndex of 19 written here.
        cv::test::writeFile(config(), std::string("[") + kSection +
                                          "]\r\nName=Vim\r\nPaymentSolutionIndex=19\r\n"
                                          "Timeout=20\r\n");
        auto loaded = cv::platform::loadLibrary(cv::test::homeFile("CV_VIM.so"));
        // A failed load stops SetUp and prints the loader's error text, so no test body runs
        // against a null handle.
        ASSERT_NE(loaded.handle, nullptr) << loaded.error;
        library = loaded.handle;
        // Each export is looked up by its exact exported name, including the mixed case of
        // UNRegisterTerminal.
        bind(checkVersion, "CheckVersion");
        bind(registerTerminal, "RegisterTerminal");
        bind(unregisterTerminal, "UNRegisterTerminal");
        bind(makePayment, "MakePayment");
        bind(makeRefund, "MakeRefund");
        bind(makeSettle, "MakeSettle");
        bind(makeReversal, "MakeReversal");
    }
    // Classes are unregistered even in tests that never registered them, and after the library is
    // freed.
    void TearDown() override {
        if (library)
            cv::platform::freeLibrary(library);
        cv::platform::unregisterAssembly(classes());
        unsetenv("HomeOfCorvane");
    }

    // A failed ASSERT here returns only from this helper, but it marks the test failed and names
    // the missing export.
    template <typename Function> void bind(Function*& function, const char* name) {
        function = reinterpret_cast<Function*>(cv::platform::findSymbol(library, name));
        ASSERT_NE(function, nullptr) << name;
    }
    // One component class, its id and name taken from the VIM component's constants, with a null
    // third field.
    static std::vector<cv::platform::ComponentClass> classes() {
        return {{cv::vim::kVimComponentClassId.data(), cv::vim::kVimComponentClassName.data(),
                 nullptr}};
    }
    // A private copy of the fixture library is placed in the home as KX_VIM.so and registered
    // under the same class list that TearDown removes.
    void installComponent() {
        const std::string path = cv::test::privateCopy(
            cv::test::fixtureFile("vim_terminal_fixture.so"), home.file("KX_VIM.so"));
        ASSERT_TRUE(cv::platform::registerAssembly(path, classes(), true));
    }
    std::string config() const { return home.file("CV_Master.config"); }
    bool registerSolution() {
        // The buffer is pre-filled so that, if the export writes nothing, lastError shows
        // "unchanged" rather than an empty string.
        char error[exports::RegistrationErrorSize] = "unchanged";
        const bool registered = registerTerminal(2, config().c_str(), kSection, error);
        lastError = error;
        return registered;
    }
    // Joins the contents of every file in the home's Logs folder, so a search finds a line
    // whichever log file it went to.
    std::string log() const {
        std::string all;
        const QDir logs(QString::fromStdString(home.path() + "/Logs"));
        for (const QString& name : logs.entryList(QDir::Files))
            all += cv::test::readFile(logs.filePath(name).toStdString());
        return all;
    }
    // MaxWithdraw of -1 and AutoApprove true are the defaults for every request built here;
    // callers change fields afterwards, as the balance request does.
    static cv::TMakePayment payment(double amount, const char* reference) {
        cv::TMakePayment record;
        record.PaymentSolutionIndex = 2;
        record.Amount = amount;
        record.MaxWithdraw = -1;
        record.AutoApprove = true;
        record.SetReceiptReference(reference);
        return record;
    }

    cv::test::TempDir home;
    void* library = nullptr;
    exports::CheckVersion* checkVersion = nullptr;
    exports::RegisterTerminal* registerTerminal = nullptr;
    exports::UnregisterTerminal* unregisterTerminal = nullptr;
    exports::MakePayment* makePayment = nullptr;
    exports::MakeRefund* makeRefund = nullptr;
    exports::MakeSettle* makeSettle = nullptr;
    exports::MakeReversal* makeReversal = nullptr;
    std::string lastError;
};

// With no component registered, registration fails, a later payment fails as well, and both the
// session open and the failed connection test are logged.
TEST_F(VimExports, TerminalWithoutItsComponentIsNotRegistered) {
    EXPECT_EQ(checkVersion(), 5);
    EXPECT_FALSE(registerSolution());
    EXPECT_NE(lastError.find("The VIM component cannot be created"), std::string::npos)
        << lastError;

    cv::TMakePayment record = payment(10, "R1");
    EXPECT_FALSE(makePayment(&record));
    EXPECT_FALSE(record.ResponseIsSuccess);
    const std::string logged = log();
    EXPECT_NE(logged.find("Open Session VIM"), std::string::npos);
    EXPECT_NE(logged.find("Test VIM Connection The VIM component cannot be created"),
              std::string::npos);
}

// The simulated terminal raises while the terminal is opened; the error it raised must not
// outlive its library, which closing the failed terminal unloads.
TEST_F(VimExports, AComponentThatRaisesWhileOpeningIsReportedAndUnloaded) {
    // This copies the simulated terminal from the home rather than the fixture, and its ini turns
    // on a lost connection while the terminal opens.
    const std::string path =
        cv::test::privateCopy(cv::test::homeFile("KX_VIM.so"), home.file("KX_VIM.so"));
    ASSERT_TRUE(cv::platform::registerAssembly(path, classes(), true));
    cv::test::writeFile(home.file("KX_VIM.ini"), "[Scenario]\r\nConnectionLost=1\r\n");

    // The second attempt must report the same error, which shows the first failed terminal left
    // nothing behind.
    for (int attempt = 1; attempt <= 2; ++attempt) {
        EXPECT_FALSE(registerSolution()) << attempt;
        EXPECT_NE(lastError.find("Connection to the card terminal lost"), std::string::npos)
            << lastError;
    }
    cv::TMakePayment record = payment(10, "R1");
    EXPECT_FALSE(makePayment(&record));
    EXPECT_FALSE(record.ResponseIsSuccess);
}

TEST_F(VimExports, PaysRefundsReversesChecksABalanceAndSettlesThroughTheComponent) {
    installComponent();
    ASSERT_TRUE(registerSolution()) << lastError;

    cv::TMakePayment paid = payment(125.5, "R100");
    EXPECT_TRUE(makePayment(&paid));
    EXPECT_TRUE(paid.ResponseIsSuccess);
    // The simulated terminal echoes reference/kind/amount, with the amount in six-decimal form:
    // kind 0 is a sale, here "R100/0/125.500000".
    EXPECT_EQ(paid.GetResponseReference(), "R100/0/125.500000");
    EXPECT_EQ(paid.GetResponseCardType(), "VISA");
    EXPECT_EQ(paid.GetResponseCustReceiptTxt(), "KUND");
    EXPECT_DOUBLE_EQ(paid.ResponsePaidAmount, 125.5);

    cv::TMakeRefund refund;
    refund.PaymentSolutionIndex = 2;
    refund.Amount = 40;
    refund.AutoApprove = true;
    refund.SetReceiptReference("R101");
    EXPECT_TRUE(makeRefund(&refund));
    // A refund is echoed with a negative amount, -40, while ResponsePaidAmount stays positive at
    // 40.
    EXPECT_EQ(refund.GetResponseReference(), "R101/0/-40.000000");
    EXPECT_DOUBLE_EQ(refund.ResponsePaidAmount, 40);

    cv::TMakePayment reversal = payment(125.5, "R100");
    reversal.SetResponseIsReversal(true);
    EXPECT_TRUE(makePayment(&reversal));
    // A reversal is kind 1 and turns the paid amount negative: 125.5 becomes -125.5.
    EXPECT_EQ(reversal.GetResponseReference(), "R100/1/125.500000");
    EXPECT_DOUBLE_EQ(reversal.ResponsePaidAmount, -125.5);

    // A caller that binds the plug-in itself reverses through its own export.
    cv::TMakePayment exported = payment(30, "R103");
    exported.SetResponseIsReversal(true);
    EXPECT_TRUE(makeReversal(&exported));
    EXPECT_EQ(exported.GetResponseReference(), "R103/1/30.000000");
    EXPECT_DOUBLE_EQ(exported.ResponsePaidAmount, -30);
    // The log marker shows the call went through the MakeReversal export and not through
    // MakePayment.
    EXPECT_NE(log().find("### Start MakeReversal"), std::string::npos);

    cv::TMakePayment balance = payment(0, "R102");
    balance.AutoApprove = false; // a balance request approves itself
    balance.SetResponseFlags(cv::FlagRequestSaldo);
    EXPECT_TRUE(makePayment(&balance));
    // The balance request is kind 2 with amount 0 and prints no customer receipt text.
    EXPECT_EQ(balance.GetResponseReference(), "R102/2/0.000000");
    EXPECT_EQ(balance.GetResponseCustReceiptTxt(), "");

    bool success = false;
    // Settlement reports through its returned text and the success flag together.
    EXPECT_STREQ(makeSettle(2, "", &success), "AVSLUT OK");
    EXPECT_TRUE(success);

    char error[exports::RegistrationErrorSize] = "";
    // Unregistering passes null for the config and section arguments and must still close the
    // terminal, as the log line confirms.
    EXPECT_TRUE(unregisterTerminal(2, nullptr, nullptr, error));
    EXPECT_NE(log().find("--- Close Terminal ---"), std::string::npos);
}

} // namespace
