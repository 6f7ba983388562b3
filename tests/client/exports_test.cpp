// CV_Master.so as a point-of-sale program sees it: loaded by path, called through its exports.
#include "client_home.h"

#include "cv/cv_master.h"
#include "cv/platform/library.h"
#include "cv/platform/message_box.h"

#include <QProcess>
#include <QProcessEnvironment>

#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace cv {
namespace {

using ::testing::HasSubstr;

template <typename Function> Function* symbol(void* library, const char* name) {
    void* address = platform::findSymbol(library, name);
    EXPECT_NE(address, nullptr) << name;
    return reinterpret_cast<Function*>(address);
}

// One library instance per process, so the whole conversation is one test.
TEST(Exports, PointOfSaleConversation) {
    test::ClientHome home;
    home.script("[server]\nLifetimeMs=20000\n");
    std::vector<std::string> boxes;
    platform::setMessageBoxAnswerer([&](const platform::MessageBoxRequest& request) {
        boxes.push_back(request.textCp1252);
        return platform::MessageResult::Abort;
    });
    setenv("CV_CLIENT_START_PAUSE_MS", "300", 1);
    // The library finds its home in the current folder, as a till started there.
    ASSERT_EQ(::chdir(home.dir().c_str()), 0);
    const auto library = platform::loadLibrary(test::homeFile("CV_Master.so"));
    ASSERT_NE(library.handle, nullptr) << library.error;

    EXPECT_EQ(symbol<decltype(::CheckVersion)>(library.handle, "CheckVersion")(), 5);

    TMakePayment payment;
    payment.SetAmount(125.5);
    payment.SetReceiptReference("R1");
    EXPECT_TRUE(symbol<decltype(::MakePayment)>(library.handle, "MakePayment")(&payment))
        << payment.GetResponseMessage();
    EXPECT_DOUBLE_EQ(payment.ResponsePaidAmount, 125.5);
    EXPECT_EQ(payment.GetResponseCustReceiptTxt(), "CUSTOMER\r\nThank you");
    // After every call the host's current folder is its program's folder again, and the log's
    // WARNING names both folders in its one line.
    EXPECT_EQ(platform::withTrailingSlash(platform::currentFolder()),
              platform::folderOf(platform::programPath()));
    EXPECT_THAT(home.clientLog(),
                HasSubstr("| -- *** Adjusting Current Directory From " + home.dir() + " To   " +
                          platform::folderOf(platform::programPath()) + "\r\n"));

    TMakePayment refund;
    refund.ResponseIsSuccess = true;
    EXPECT_FALSE(symbol<decltype(::MakeRefund)>(library.handle, "MakeRefund")(&refund));
    EXPECT_FALSE(refund.ResponseIsSuccess);
    EXPECT_EQ(refund.GetResponseMessage(), "REFUNFD NOT SUPPORTED IN THIS CALL \"MakeRefund\"");

    bool ok = false;
    const char* text = symbol<decltype(::RequestInfo)>(library.handle, "RequestInfo")(200, &ok);
    EXPECT_TRUE(ok);
    EXPECT_STREQ(text, "INFO 200\r\nLine 2");
    text = symbol<decltype(::MakeSettle)>(library.handle, "MakeSettle")(0, nullptr, &ok);
    EXPECT_TRUE(ok);
    EXPECT_STREQ(text, "SETTLED 0\r\nLine 2");
    EXPECT_EQ(symbol<decltype(::OnGoingReceipt)>(library.handle, "OnGoingReceipt")(9, 0), -1);

    // Faults stay inside: an error box naming the export, then the failure result.
    EXPECT_TRUE(boxes.empty());
    EXPECT_FALSE(symbol<decltype(::MakeReversal)>(library.handle, "MakeReversal")(nullptr));
    text = symbol<decltype(::RequestInfo)>(library.handle, "RequestInfo")(200, nullptr);
    EXPECT_STREQ(text, "");
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_THAT(boxes[0], HasSubstr("** FAIL CV_MASTER *** \r\nMakeReversal Exception "));
    EXPECT_THAT(boxes[1], HasSubstr("RequestInfo Exception "));

    platform::freeLibrary(library.handle);
    platform::setMessageBoxAnswerer({});
    ASSERT_EQ(::chdir(home.dir().c_str()), 0);
}

// A till may call the library from its own close-down, after its application has ended: the
// library is closing then, and no call builds another controller anywhere.
TEST(Exports, CallsAfterTheApplicationEndedAnswerClosing) {
    test::ClientHome home;
    test::TempDir elsewhere;
    QProcess host;
    host.setWorkingDirectory(QString::fromStdString(home.dir()));
    host.start(QString::fromStdString(test::fixtureFile("closing_host")),
               {QString::fromStdString(test::homeFile("CV_Master.so")),
                QString::fromStdString(elsewhere.path())});
    ASSERT_TRUE(host.waitForFinished(30000));

    EXPECT_EQ(host.readAllStandardOutput().toStdString(), "-2\n-10\n0\n[] 0\n")
        << host.readAllStandardError().toStdString();
    EXPECT_EQ(host.exitCode(), 0);
    EXPECT_TRUE(platform::listEntries(elsewhere.path(), {}).empty());
    const std::string log = home.clientLog();
    EXPECT_EQ(log.find("Client session started"), log.rfind("Client session started"));
    EXPECT_THAT(log, HasSubstr("Client session ended"));
}

// A till that follows its multi-payment by asking for the status every 500 ms and sleeps in
// between, never running an event loop, sees the payment end and collects its result.
TEST(Exports, ATillWithoutAnEventLoopSeesItsMultiPaymentEndAndCollectsIt) {
    test::ClientHome home;
    home.config("[Master]\nISMULTIPAYMENT=1\n[MP_1]\nPaymentSolutionIndex=3\n"
                "[MP_2]\nPaymentSolutionIndex=13\n[KX_3_Nets]\nName=Nets\n"
                "[KX_13_Swish]\nName=Swish\n");
    home.script("[server]\nLifetimeMs=60000\nDelay=1000\n");
    QProcess till;
    // The library finds the server in the till's current folder.
    till.setWorkingDirectory(QString::fromStdString(home.dir()));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("CV_CLIENT_START_PAUSE_MS", "300");
    till.setProcessEnvironment(environment);
    // The till gives up after a minute; it needs a few seconds.
    till.start(QString::fromStdString(test::fixtureFile("polling_till")),
               {QString::fromStdString(test::homeFile("CV_Master.so")), "1", "11", "R1", "60"});
    ASSERT_TRUE(till.waitForFinished(120000));
    const std::string output = till.readAllStandardOutput().toStdString();

    EXPECT_EQ(till.exitCode(), 0) << till.readAllStandardError().toStdString();
    EXPECT_THAT(output, HasSubstr("MakePayment: 1\n"));
    EXPECT_THAT(output, HasSubstr("OnGoingReceipt: 10\n")) << output;
    EXPECT_THAT(output, HasSubstr("LoadOnGoingReceipt: 1\nResponsePaidAmount: 11.00\n"
                                  "ResponseOutcomeUnknown: 0\n"))
        << output << home.clientLog();
}

// A till that keeps one record for all its calls: each export asks for what its name says,
// whatever an earlier call left in the record. The server double answers with the request's
// own flags, so each line shows what was asked; a call refused before anything is sent is no
// outcome nobody knows.
TEST(Exports, EachExportAsksWhatItsNameSaysOfARecordUsedAgain) {
    test::ClientHome home;
    home.script("[server]\nLifetimeMs=60000\n");
    QProcess till;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("CV_CLIENT_START_PAUSE_MS", "300");
    till.setProcessEnvironment(environment);
    till.setWorkingDirectory(QString::fromStdString(home.dir()));
    till.start(QString::fromStdString(test::fixtureFile("reusing_till")),
               {QString::fromStdString(test::homeFile("CV_Master.so")), "pay", "10", "P1",
                "reverse", "pay", "20", "P2", "balance", "load", "30", "L1", "reverse", "pay", "40",
                "P3"});
    ASSERT_TRUE(till.waitForFinished(60000));
    const std::string output = till.readAllStandardOutput().toStdString();

    const struct {
        const char* call;
        int flags;
    } calls[] = {
        {"MakePayment P1: 1 ", 0},
        {"MakeReversal P1: 1 ", FlagResponseIsReversal},
        {"MakePayment P2: 1 ", 0},
        {"MakeSaldoRequest P2: 1 ", FlagRequestSaldo},
        {"MakeAddValue L1: 1 ", FlagRequestLoadAmountToCard},
        {"MakeReversal L1: 1 ", FlagResponseIsReversal},
        {"MakePayment P3: 1 ", 0},
    };
    std::size_t at = 0;
    for (const auto& c : calls) {
        SCOPED_TRACE(c.call);
        at = output.find(c.call, at);
        ASSERT_NE(at, std::string::npos) << output;
        const std::string line = output.substr(at, output.find('\n', at) - at);
        EXPECT_THAT(line, HasSubstr(" flags " + std::to_string(c.flags) + " unknown 0 "));
    }
    const std::string received = home.received();
    EXPECT_EQ(test::countOf(received, " 1 pay="), 5) << received;
    EXPECT_EQ(test::countOf(received, " 1 reversal="), 2) << received;
}

} // namespace
} // namespace cv
