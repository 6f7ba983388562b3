// CV_Extern.so as the payment-solution manager uses it: loaded from the home folder, its
// exports bound by name, a terminal registered with a section of a configuration file, and
// payments answered through the offscreen dialog or the record's automatic approval.
#include "test_support.h"

#include "cv/language_binding.h"
#include "cv/platform/library.h"
#include "cv/platform/message_box.h"
#include "cv/platform/profile_file.h"
#include "cv/plugin_exports.h"
#include "cv/records.h"

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace {

using cv::TCVArticle;
using cv::TCVOrder;
using cv::TMakePayment;
using cv::TMakeRefund;

namespace exports = cv::plugin_exports;
using cv::test::pumpUntil;

// Expected texts come from the language resources, so the assertions follow whatever language is
// loaded.
std::string text(int number) {
    return cv::ResourceText(number);
}

// One section name serves both the configuration file and every registration call.
constexpr const char* kSection = "KX_1_Extern";

// Each test gets a fresh home folder, a configuration file holding one terminal section, and the
// library loaded from the home folder with its exports bound. TearDown frees the library and
// removes the variable.
class ExternPlugin : public ::testing::Test {
protected:
    void SetUp() override {
        // The plug-in writes its logs under this folder's Logs directory, which log() reads.
        setenv("HomeOfCorvane", home.path().c_str(), 1);
        cv::test::writeFile(config(), std::string("[") + kSection +
                                          "]\r\nName=Kassa\r\nPaymentSolutionIndex=15\r\n");
        auto loaded = cv::platform::loadLibrary(cv::test::homeFile("CV_Extern.so"));
        ASSERT_NE(loaded.handle, nullptr) << loaded.error;
        library = loaded.handle;
        bind(checkVersion, "CheckVersion");
        bind(makePayment, "MakePayment");
        bind(makeRefund, "MakeRefund");
        bind(makeSettle, "MakeSettle");
        bind(requestInfo, "RequestInfo");
        bind(registerTerminal, "RegisterTerminal");
        bind(unregisterTerminal, "UNRegisterTerminal");
        bind(sendOrderInfo, "SendOrderInfo");
        // No reversal export exists; reversals go through MakePayment with the record's reversal
        // flag set.
        EXPECT_EQ(cv::platform::findSymbol(library, "MakeReversal"), nullptr);
    }
    void TearDown() override {
        if (library)
            cv::platform::freeLibrary(library);
        unsetenv("HomeOfCorvane");
    }

    // The pointer type comes from the member being bound, so each export is cast to the signature
    // the exports header declares for it.
    template <typename Function> void bind(Function*& function, const char* name) {
        function = reinterpret_cast<Function*>(cv::platform::findSymbol(library, name));
        ASSERT_NE(function, nullptr) << name;
    }

    std::string config() const { return home.file("CV_Master.config"); }

    bool registerSolution(int index = 1, const char* section = kSection) {
        // The buffer is pre-filled so a test can see whether the plug-in wrote into it; a
        // successful registration leaves "unchanged".
        char error[exports::RegistrationErrorSize] = "unchanged";
        const bool registered = registerTerminal(index, config().c_str(), section, error);
        lastError = error;
        return registered;
    }

    std::pair<bool, std::string> info(int command) {
        bool success = false;
        const char* reply = requestInfo(command, &success);
        // A null reply becomes "(null)" so the comparison never builds a string from a null
        // pointer.
        return {success, reply != nullptr ? reply : "(null)"};
    }

    // Joins every file under the home folder's Logs into one text, so a search finds a line
    // whichever daily file holds it.
    std::string log() const {
        QDir logs(QString::fromStdString(home.path() + "/Logs"));
        std::string all;
        for (const QString& name : logs.entryList(QDir::Files))
            all += cv::test::readFile((logs.filePath(name)).toStdString());
        return all;
    }

    // The plug-in's visible payment dialog, or null.
    static QWidget* shownDialog() {
        // The dialog is recognised by its object name "FormDoPay" and only counts while it is
        // visible.
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (widget->objectName() == "FormDoPay" && widget->isVisible())
                return widget;
        return nullptr;
    }

    // Runs `action` with the dialog as soon as it is shown (from inside its modal run).
    static void whenShown(std::function<void(QWidget&)> action) {
        // The polling timer needs a running event loop, which the dialog's modal run supplies, so
        // whenShown must be called before the blocking export call. Polling every 5 ms, it stops
        // itself before running the action, so the action runs at most once even if it opens
        // nested loops. deleteLater frees the timer once control returns to the loop.
        auto* timer = new QTimer;
        timer->setInterval(5);
        QObject::connect(timer, &QTimer::timeout, [timer, action] {
            if (QWidget* dialog = shownDialog()) {
                timer->stop();
                timer->deleteLater();
                action(*dialog);
            }
        });
        timer->start();
    }

    static void click(QWidget& dialog, const char* button) {
        // Buttons are found by object name among the dialog's children.
        auto* control = dialog.findChild<QPushButton*>(button);
        ASSERT_NE(control, nullptr) << button;
        QTest::mouseClick(control, Qt::LeftButton);
    }

    cv::test::TempDir home;
    // Function pointers stay null until SetUp binds them; library stays null if loading failed,
    // which TearDown checks.
    void* library = nullptr;
    exports::CheckVersion* checkVersion = nullptr;
    exports::MakePayment* makePayment = nullptr;
    exports::MakeRefund* makeRefund = nullptr;
    exports::MakeSettle* makeSettle = nullptr;
    exports::RequestInfo* requestInfo = nullptr;
    exports::RegisterTerminal* registerTerminal = nullptr;
    exports::UnregisterTerminal* unregisterTerminal = nullptr;
    exports::SendOrderInfo* sendOrderInfo = nullptr;
    std::string lastError;
};

TMakePayment paymentRecord(double amount, const char* reference, bool autoApprove) {
    TMakePayment record;
    record.PaymentSolutionIndex = 1;
    record.Amount = amount;
    record.SetReceiptReference(reference);
    record.AutoApprove = autoApprove;
    // Every record built here uses terminal 1 and a MaxWithdraw of -1.
    record.MaxWithdraw = -1;
    return record;
}

// Before any registration the plug-in still answers. Command 200 reports zero terminals, the
// window command 8002 succeeds with an empty reply and a log line, and an unknown command fails.
// Settling and unregistering an unknown terminal index succeed, while a payment for it fails with
// text 110 followed by the index. Null records are refused.
TEST_F(ExternPlugin, AnswersBeforeAnyRegistration) {
    EXPECT_EQ(checkVersion(), 5);
    EXPECT_EQ(info(200), std::make_pair(true, std::string("0")));
    EXPECT_EQ(info(8002), std::make_pair(true, std::string()));
    EXPECT_NE(log().find("NO ActiveTerminal for Window command 8002"), std::string::npos);
    EXPECT_EQ(info(999), std::make_pair(false, std::string("Command not executed 999")));

    bool success = false;
    EXPECT_STREQ(makeSettle(7, "konto", &success), "");
    EXPECT_TRUE(success) << "the stand-alone terminal has nothing to settle";
    EXPECT_NE(log().find("### No MakeSettle function active -- SETTLE OF CARDS NOT SUPPORTED"),
              std::string::npos);

    char error[exports::RegistrationErrorSize] = "old text";
    // Null file and section are accepted, and the error buffer is cleared to empty.
    EXPECT_TRUE(unregisterTerminal(7, nullptr, nullptr, error));
    EXPECT_STREQ(error, "");

    TMakePayment record = paymentRecord(10, "R1", true);
    record.PaymentSolutionIndex = 7;
    EXPECT_FALSE(makePayment(&record));
    EXPECT_FALSE(record.ResponseIsSuccess);
    EXPECT_EQ(record.GetResponseMessage(), text(110) + " 7");
    EXPECT_NE(log().find(text(110) + " 7"), std::string::npos);
    EXPECT_FALSE(makePayment(nullptr));
    EXPECT_FALSE(sendOrderInfo(nullptr));
}

TEST_F(ExternPlugin, PaysRefundsReversesAndSettlesWithAutomaticApproval) {
    ASSERT_TRUE(registerSolution()) << lastError;
    EXPECT_EQ(lastError, "unchanged") << "a successful registration leaves the error alone";
    // After one registration, command 200 counts one terminal.
    EXPECT_EQ(info(200), std::make_pair(true, std::string("1")));

    TMakePayment payment = paymentRecord(125.5, "R100", true);
    EXPECT_TRUE(makePayment(&payment));
    EXPECT_TRUE(payment.ResponseIsSuccess);
    EXPECT_EQ(payment.GetResponseMessage(), "PAID");
    EXPECT_EQ(payment.GetResponseReference(), "Extern");
    EXPECT_EQ(payment.GetResponseCardType(), "Extern");
    EXPECT_EQ(payment.GetResponseAID(), "Extern-R100");
    // The amount is written with a decimal comma: 125.5 appears as "125,5".
    EXPECT_EQ(payment.GetResponseCustReceiptTxt(), "External payment \r\n Amount: 125,5");
    EXPECT_EQ(payment.GetResponseStoreReceiptTxt(), "");
    EXPECT_DOUBLE_EQ(payment.ResponsePaidAmount, 125.5);
    const cv::platform::ProfileFile file(config());
    // The default 9 makes a missing key fail the check instead of passing as 0 or 1.
    EXPECT_EQ(file.readInteger(kSection, "LastReceiptStatus", 9), 1);
    EXPECT_EQ(file.readString(kSection, "ReceiptReference"), "R100");

    TMakeRefund refund;
    refund.PaymentSolutionIndex = 1;
    refund.Amount = 40;
    refund.SetReceiptReference("R101");
    refund.AutoApprove = true;
    EXPECT_TRUE(makeRefund(&refund));
    EXPECT_EQ(refund.GetResponseMessage(), "REFUND");
    // A refund's AID is "Extern" without the reference, and its receipt has no amount line.
    EXPECT_EQ(refund.GetResponseAID(), "Extern");
    EXPECT_EQ(refund.GetResponseCustReceiptTxt(), "External payment ");
    EXPECT_DOUBLE_EQ(refund.ResponsePaidAmount, 40);

    // A reversal with automatic approval takes the same path as a payment and is answered "PAID".
    TMakePayment reversal = paymentRecord(125.5, "R100", true);
    reversal.SetResponseIsReversal(true);
    EXPECT_TRUE(makePayment(&reversal));
    EXPECT_EQ(reversal.GetResponseMessage(), "PAID");

    bool success = false;
    EXPECT_STREQ(makeSettle(1, "", &success), "");
    EXPECT_TRUE(success);

    const auto [commandDone, reply] = info(700);
    EXPECT_FALSE(commandDone);
    // An unsupported command fails, and its reply joins text 108 with the command number and "NOT
    // SUPPORTED" without a space between them.
    EXPECT_EQ(reply, text(108) + ": COMMAND 700NOT SUPPORTED");
}

TEST_F(ExternPlugin, ReceiptUsesTheTitlesOfTheSection) {
    cv::platform::ProfileFile file(config());
    // The titles are written before registration, so registration reads them. The refund below
    // still gets the default title.
    file.writeString(kSection, "ReceiptTitle", "Kortterminal");
    file.writeString(kSection, "ReceiptAmountTitle", "Belopp:");
    ASSERT_TRUE(registerSolution());
    TMakePayment payment = paymentRecord(100, "R7", true);
    ASSERT_TRUE(makePayment(&payment));
    EXPECT_EQ(payment.GetResponseCustReceiptTxt(), "Kortterminal \r\n Belopp: 100");
    TMakeRefund refund;
    refund.PaymentSolutionIndex = 1;
    refund.Amount = 5;
    refund.AutoApprove = true;
    ASSERT_TRUE(makeRefund(&refund));
    EXPECT_EQ(refund.GetResponseCustReceiptTxt(), "External payment ");
}

// With AutoApprove false, the plug-in waits for the cashier in its dialog. Confirming takes the
// edited amount, and cancelling asks one question and then fails the payment.
TEST_F(ExternPlugin, CashierConfirmsOrCancelsInTheDialog) {
    ASSERT_TRUE(registerSolution());
    TMakePayment payment = paymentRecord(80, "R2", false);
    whenShown([](QWidget& dialog) {
        auto* amount = dialog.findChild<QLineEdit*>("ed_Belopp");
        ASSERT_NE(amount, nullptr);
        EXPECT_EQ(amount->text(), "80");
        // Selecting all first makes the typed text replace the 80, and "90,25" is read back as
        // 90.25.
        amount->selectAll();
        QTest::keyClicks(amount, "90,25");
        click(dialog, "bu_Confirm");
    });
    EXPECT_TRUE(makePayment(&payment));
    EXPECT_DOUBLE_EQ(payment.ResponsePaidAmount, 90.25);
    EXPECT_EQ(payment.GetResponseCustReceiptTxt(), "External payment \r\n Amount: 90,25");

    // The recorder answers each message box with Yes and keeps its texts; only text 2 is asked on
    // cancel.
    cv::test::MessageBoxRecorder answers(cv::platform::MessageResult::Yes);
    TMakePayment cancelled = paymentRecord(80, "R3", false);
    whenShown([](QWidget& dialog) { click(dialog, "bu_Cancel"); });
    EXPECT_FALSE(makePayment(&cancelled));
    EXPECT_EQ(answers.texts, std::vector<std::string>{text(2)});
    EXPECT_EQ(cancelled.GetResponseMessage(), text(20));
    EXPECT_DOUBLE_EQ(cancelled.ResponsePaidAmount, 0);
    // After cancelling, no payment dialog is left visible.
    EXPECT_EQ(shownDialog(), nullptr);
}

TEST_F(ExternPlugin, ReversalWaitsForTheCashierUnlessItApprovesItself) {
    ASSERT_TRUE(registerSolution());
    TMakePayment reversal = paymentRecord(30, "R4", false);
    reversal.SetResponseIsReversal(true);
    bool waitedForCashier = false;
    whenShown([&](QWidget& dialog) {
        // Progress 7: shown for the cashier, not set up for automatic approval.
        waitedForCashier = reversal.CurrentProcessStatus == 7 && !reversal.ResponseIsSuccess;
        click(dialog, "bu_Confirm");
    });
    EXPECT_TRUE(makePayment(&reversal));
    EXPECT_TRUE(waitedForCashier);
    // The plug-in does not set AutoApprove on the record while it waits for the cashier.
    EXPECT_FALSE(reversal.AutoApprove);
}

// All calls inside the action run while the first payment's dialog is open. Another payment, a
// registration and command 701 are refused with "### Payment in process ###". Command 8001 hides
// the dialog and 8005 shows it again. Unregistering still succeeds and drops the count to zero,
// yet the running payment finishes "PAID" on confirm, and afterwards terminal 1 is unknown.
TEST_F(ExternPlugin, BusyTerminalRefusesFurtherCallsAndIsFreedAfterItsPayment) {
    ASSERT_TRUE(registerSolution());
    TMakePayment running = paymentRecord(50, "R5", false);
    TMakePayment second = paymentRecord(60, "R6", true);
    bool secondPaid = true;
    bool registered = true;
    // Zeroed so the string comparison has a terminated buffer even if nothing is written.
    char registerError[exports::RegistrationErrorSize] = {};
    std::pair<bool, std::string> command;
    bool hiddenAndShownAgain = false;
    std::pair<bool, std::string> countAfterUnregister;
    whenShown([&](QWidget& dialog) {
        secondPaid = makePayment(&second);
        registered = registerTerminal(1, config().c_str(), kSection, registerError);
        command = info(701);
        EXPECT_TRUE(info(8001).first);
        const bool hidden = !dialog.isVisible();
        EXPECT_TRUE(info(8005).first);
        hiddenAndShownAgain = hidden && dialog.isVisible();
        char error[exports::RegistrationErrorSize] = {};
        EXPECT_TRUE(unregisterTerminal(1, nullptr, nullptr, error));
        countAfterUnregister = info(200);
        click(dialog, "bu_Confirm"); // the running payment goes on to its end
    });
    EXPECT_TRUE(makePayment(&running));
    EXPECT_EQ(running.GetResponseMessage(), "PAID");
    EXPECT_FALSE(secondPaid);
    EXPECT_EQ(second.GetResponseMessage(), "### Payment in process ###");
    EXPECT_FALSE(registered);
    EXPECT_STREQ(registerError, "### Payment in process ###");
    EXPECT_EQ(command, std::make_pair(false, std::string("### Payment in process ###")));
    EXPECT_TRUE(hiddenAndShownAgain);
    EXPECT_EQ(countAfterUnregister, std::make_pair(true, std::string("0")));
    EXPECT_EQ(shownDialog(), nullptr);

    TMakePayment after = paymentRecord(10, "R7", true);
    EXPECT_FALSE(makePayment(&after));
    EXPECT_EQ(after.GetResponseMessage(), text(110) + " 1");
}

// An article number followed by the 0xA4 byte is removed wherever it appears, matched regardless
// of letter case: "ab1" removes "AB1" and a later "ab1". It is kept when another 0xA4 comes just
// before it, and an empty or absent number leaves the text as it was. No terminal is registered
// for this call.
TEST_F(ExternPlugin, OrderArticleTextsLoseTheirArticleNumbers) {
    struct Case {
        const char* number;
        const char* before;
        const char* after;
    };
    // The 0xA4 escapes are split from the digits after them, since a hex escape would otherwise
    // swallow "123" as well.
    const Case cases[] = {
        {"123", "123\xA4Kaffe", "Kaffe"},
        {"ab1", "AB1\xA4Te ab1\xA4 stor", "Te  stor"},
        {"123",
         "\xA4"
         "123\xA4Kaffe",
         "\xA4"
         "123\xA4Kaffe"},
        {"", "123\xA4Kaffe", "123\xA4Kaffe"},
        {"999", "123\xA4Kaffe", "123\xA4Kaffe"},
    };
    TCVOrder order;
    for (int i = 0; i < static_cast<int>(std::size(cases)); ++i) {
        // AddArticle takes i + 1, while GetArticle below reads back by position i.
        TCVArticle* article = order.AddArticle(i + 1);
        article->SetArticleNo(cases[i].number);
        article->SetArticleText(cases[i].before);
    }
    EXPECT_TRUE(sendOrderInfo(&order));
    for (int i = 0; i < static_cast<int>(std::size(cases)); ++i)
        EXPECT_EQ(order.GetArticle(i)->GetArticleText(), cases[i].after) << cases[i].before;
    TCVOrder empty;
    EXPECT_TRUE(sendOrderInfo(&empty));
}

} // namespace
