// The command-line till against a home folder with the server double.
#include "client_home.h"

#include <QProcess>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

namespace cv {
namespace {

using ::testing::HasSubstr;

struct TillRun {
    int exitCode = -1;
    std::string output;
};

TillRun runTill(const test::ClientHome& home, const QStringList& arguments) {
    QProcess till;
    // The library finds the server in the till's current folder.
    till.setWorkingDirectory(QString::fromStdString(home.dir()));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("CV_CLIENT_START_PAUSE_MS", "300");
    till.setProcessEnvironment(environment);
    till.start(QString::fromStdString(test::homeFile("tillodesk")), arguments);
    EXPECT_TRUE(till.waitForFinished(20000));
    return {till.exitCode(), till.readAllStandardOutput().toStdString()};
}

TEST(Tillodesk, PayPrintsTheResultAndBothReceipts) {
    test::ClientHome home;
    home.script("[server]\nLifetimeMs=20000\nCustReceipt=KUNDKVITTO|Belopp 125,50\n");

    const TillRun run = runTill(home, {"pay", "125,50"});

    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_THAT(run.output, HasSubstr("Result: APPROVED\n"));
    EXPECT_THAT(run.output, HasSubstr("ResponsePaidAmount: 125,5\n"));
    EXPECT_THAT(run.output, HasSubstr("ResponseReference: REF123\n"));
    EXPECT_THAT(run.output, HasSubstr("--- Customer receipt ---\nKUNDKVITTO\nBelopp 125,50\n"));
    EXPECT_THAT(run.output, HasSubstr("--- Store receipt ---\nSTORE\nSignature\n"));
}

TEST(Tillodesk, OrderLinesComeBackWithTheirDiscount) {
    test::ClientHome home;
    home.script("[server]\nLifetimeMs=20000\nDiscount=2,5\n");
    test::writeFile(home.file("order.txt"), "Kaffe;25;2\nBulle;15\n");

    const TillRun run = runTill(home, {"order", "order.txt"});

    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_THAT(run.output, HasSubstr("ResponsePaidAmount: 65\n"));
    EXPECT_THAT(run.output, HasSubstr("1 Kaffe 25 discount 2,5 RABATT\n2 Bulle 15\n"));
}

TEST(Tillodesk, DeclinedPaymentExitsWithFailure) {
    test::ClientHome home;
    home.script("[server]\nLifetimeMs=20000\nSuccess=0\nMessage=Nekad\n");

    const TillRun run = runTill(home, {"pay", "10"});

    EXPECT_EQ(run.exitCode, 1);
    EXPECT_THAT(run.output, HasSubstr("Result: NOT APPROVED\nResponseIsSuccess: 0\n"
                                      "ResponseMessage: Nekad\n"));
}

TEST(Tillodesk, RunsWithoutADisplay) {
    QProcess till;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
        environment.remove(name);
    till.setProcessEnvironment(environment);
    till.start(QString::fromStdString(test::homeFile("tillodesk")), {});
    ASSERT_TRUE(till.waitForFinished(20000));
    // Its usage text and exit code, not an abort for want of a display.
    EXPECT_EQ(till.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(till.exitCode(), 2);
    EXPECT_THAT(till.readAllStandardError().toStdString(), HasSubstr("tillodesk"));
}

} // namespace
} // namespace cv
