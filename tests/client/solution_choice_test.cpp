// A payment whose till leaves the choice of the payment solution to the cashier (a negative
// solution index), end to end through the client library in this process, the server and the
// real manager: on a display the cashier chooses in the selection dialog by keyboard; without
// one the payment ends at once and says why.
#include "client_home.h"
#include "master_process.h"
#include "x_display.h"

#include "cv/platform/message_box.h"
#include "cv/records.h"

#include <QTimer>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace cv::test {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// Two stand-alone terminals (the answering plug-in); the first is the master.
constexpr const char* TwoTerminals = "[Master]\nPaymentSolutionIndex=1\n"
                                     "StopAndShowErrorMessage=0\n"
                                     "[KX_1_Kassa]\nName=Kassa\nIndex=1\nPaymentSolutionIndex=15\n"
                                     "[KX_2_Disk]\nName=Disk\nIndex=2\nPaymentSolutionIndex=15\n";

TMakePayment paymentOn(int solutionIndex, const char* receipt) {
    TMakePayment payment;
    payment.SetReceiptReference(receipt);
    payment.SetAmount(15);
    payment.SetPaymentSolutionIndex(solutionIndex);
    return payment;
}

TEST(SolutionChoice, WithoutADisplayThePaymentEndsAtOnceAndTheNextIsPaid) {
    ClientHome home(ServerKind::RealManager);
    home.config(TwoTerminals);
    MessageBoxRecorder boxes(platform::MessageResult::No);
    client::TFormMasterProcess master(home.dir(), fastTimings());
    // Should the dialog wait for nobody all the same, its server is ended, so that the test ends
    // with its verdict.
    bool waitedForNobody = false;
    QTimer watchdog;
    QObject::connect(&watchdog, &QTimer::timeout, [&] {
        waitedForNobody = true;
        home.stopServers();
    });
    watchdog.start(60000);

    TMakePayment choice = paymentOn(-1, "C-1");
    EXPECT_FALSE(master.MakePayment(choice));

    EXPECT_FALSE(waitedForNobody) << "the payment waited for a dialog nobody sees";
    EXPECT_FALSE(choice.ResponseIsSuccess);
    EXPECT_FALSE(choice.GetResponseOutcomeUnknown());
    EXPECT_EQ(choice.GetResponseMessage(),
              "No payment solution selected - the choice of payment solution needs a display");
    EXPECT_THAT(home.received(), Not(HasSubstr("MakePayment")));
    EXPECT_THAT(home.logs(), HasSubstr("the choice of payment solution needs a display"));

    // The same server answers the next payment, which names its solution.
    TMakePayment next = paymentOn(2, "C-2");
    EXPECT_TRUE(master.MakePayment(next)) << next.GetResponseMessage();
    EXPECT_FALSE(waitedForNobody);
    EXPECT_THAT(home.received(), HasSubstr("MakePayment ref=C-2 amount=15 solution=2 "));
    EXPECT_THAT(readFile(home.file("Logs/Last_Result.dat")), Not(HasSubstr("C-1")));
    EXPECT_THAT(boxes.texts, IsEmpty());
}

// Sets an environment variable of this process (which the server it starts inherits) for the
// object's life.
class ScopedVariable {
public:
    ScopedVariable(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name))
            saved_ = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedVariable() {
        if (saved_)
            ::setenv(name_, saved_->c_str(), 1);
        else
            ::unsetenv(name_);
    }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    const char* name_;
    std::optional<std::string> saved_;
};

// With the server on a display the cashier answers the selection dialog by keyboard: Down and
// Enter choose the terminal below the master, Escape chooses none.
TEST(SolutionChoice, OnADisplayTheCashierChoosesByKeyboard) {
    XDisplay screen;
    ClientHome home(ServerKind::RealManager);
    home.config(TwoTerminals);
    MessageBoxRecorder boxes(platform::MessageResult::No);
    const ScopedVariable display("DISPLAY", screen.name());
    const ScopedVariable platform("QT_QPA_PLATFORM", "xcb");
    client::TFormMasterProcess master(home.dir(), fastTimings());
    const struct {
        std::vector<const char*> keys;
        bool paid;
        const char* message;
    } cases[] = {
        {{"Down", "Return"}, true, ""},
        {{"Escape"}, false, "No payment solution selected"},
    };
    int receipt = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keys.front());
        const std::string reference = "D-" + std::to_string(++receipt);
        // The cashier, while the payment waits: once the dialog shows, gives it the focus and
        // presses the keys.
        bool answered = false;
        QTimer cashier;
        QObject::connect(&cashier, &QTimer::timeout, [&] {
            if (answered)
                return;
            // Nothing may leave a timer's handler; what fails is the test's failure.
            try {
                const std::vector<std::string> dialogs =
                    screen.windows("^Select Active Payment Solution$");
                if (dialogs.empty())
                    return;
                if (screen.focusedWindow() != dialogs.front()) {
                    screen.focus(dialogs.front());
                    return;
                }
                for (const char* key : c.keys)
                    screen.key(key);
                answered = true;
            } catch (const std::exception& error) {
                ADD_FAILURE() << error.what();
                answered = true;
            }
        });
        cashier.start(100);
        TMakePayment payment = paymentOn(-1, reference.c_str());

        EXPECT_EQ(master.MakePayment(payment), c.paid) << payment.GetResponseMessage();

        EXPECT_TRUE(answered);
        if (c.paid) {
            EXPECT_THAT(home.received(),
                        HasSubstr("MakePayment ref=" + reference + " amount=15 solution=2 "));
        } else {
            EXPECT_EQ(payment.GetResponseMessage(), c.message);
            EXPECT_THAT(home.received(), Not(HasSubstr("ref=" + reference)));
        }
        EXPECT_TRUE(screen.waitForWindowGone("Select Active Payment Solution"));
    }
    EXPECT_THAT(boxes.texts, IsEmpty());
}

} // namespace
} // namespace cv::test
