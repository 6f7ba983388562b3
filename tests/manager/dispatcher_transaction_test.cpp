// Transactions through the dispatcher and the answering plug-in fixture, in-process.
#include "manager_home.h"

#include "scripted_dialogs.h"
#include "selection_dialog.h"

#include "cv/platform/profile_file.h"

#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gmock/gmock.h>

#include <filesystem>
#include <optional>
#include <sstream>
#include <vector>

namespace cv::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

class Dispatch : public ManagerHome {
protected:
    void SetUp() override { installTwoSolutions(); }

    // A server started on a home whose receipt records and plug-in log are empty.
    void startAfresh() {
        restart();
        config(TwoSolutions);
        std::filesystem::remove(file("Logs/Unknown_Outcomes.dat"));
        std::filesystem::remove(file("Logs/Approved_Receipts.dat"));
        std::filesystem::remove(file("Logs/Last_Result.dat"));
        writeFile(file("answering_plugin.log"), "");
    }

    TMakePayment pay(const std::string& reference, double amount) {
        TMakePayment payment;
        payment.SetReceiptReference(reference);
        payment.SetAmount(amount);
        handler().MakePayment(payment);
        return payment;
    }
};

// Answers the selection dialog as a cashier would, once it is shown.
void answerSelectionDialog(int row, bool select) {
    QTimer::singleShot(0, [row, select] {
        auto* dialog = qobject_cast<manager::TFormSelectActivePaymentSolution*>(
            QApplication::activeModalWidget());
        if (!dialog)
            return;
        dialog->lb_Solution->setCurrentRow(row);
        QTest::mouseClick(select ? dialog->bu_OK : dialog->bu_CNL, Qt::LeftButton);
    });
}

TEST_F(Dispatch, SolutionIndexTable) {
    const struct {
        const char* name;
        int requested;
        int dialogRow; // -1: not shown; else the row picked
        bool dialogSelects;
        bool success;
        int stamped;
        std::string message;
        bool errorBox;
    } cases[] = {
        {"0 is the master", 0, -1, false, true, 2, "", false},
        {"a configured Index", 5, -1, false, true, 5, "", false},
        {"negative asks the cashier", -1, 1, true, true, 5, "", false},
        {"a cancelled selection", -1, 1, false, false, -1, "No payment solution selected", false},
        {"an unknown Index", 7, -1, false, false, 7, "Terminalen \xE4r inte registrerad 7", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        boxes.texts.clear();
        std::optional<PersonAtTheDisplay> cashier;
        if (c.dialogRow >= 0) {
            cashier.emplace();
            answerSelectionDialog(c.dialogRow, c.dialogSelects);
        }
        TMakePayment payment;
        payment.SetReceiptReference(std::string("R-") + c.name);
        payment.SetAmount(10);
        payment.SetPaymentSolutionIndex(c.requested);
        EXPECT_EQ(handler().MakePayment(payment), c.success);
        EXPECT_EQ(payment.ResponseIsSuccess, c.success);
        EXPECT_EQ(payment.PaymentSolutionIndex, c.stamped);
        if (!c.success) {
            EXPECT_EQ(payment.GetResponseMessage(), c.message);
        }
        EXPECT_EQ(boxes.texts.size(), c.errorBox ? 1u : 0u);
    }
    // The dialog listed the solutions by name with the master preselected before the pick.
    ASSERT_NE(handler().SelectionDialog(), nullptr);
    EXPECT_EQ(handler().SelectionDialog()->lb_Solution->count(), 2);
    EXPECT_EQ(handler().SelectionDialog()->lb_Solution->item(0)->text(), "Extern");
}

// Nobody could answer the selection: every kind of request that asks for it ends at once,
// saying why, before any plug-in is asked, and the receipt records stay as they were. Should the
// dialog open all the same, a watchdog closes it so that the test ends with its verdict.
TEST_F(Dispatch, WithoutADisplayANegativeIndexEndsAtOnceAndChangesNoRecord) {
    ASSERT_TRUE(pay("K1", 10).ResponseIsSuccess);
    const std::string savedResult = readFile(file("Logs/Last_Result.dat"));
    QTimer watchdog;
    QObject::connect(&watchdog, &QTimer::timeout, [this] {
        if (handler().SelectionDialog())
            handler().SelectionDialog()->reject();
    });
    watchdog.start(10000);
    const std::string refusal =
        "No payment solution selected - the choice of payment solution needs a display";

    TMakePayment payment;
    payment.SetReceiptReference("K2");
    payment.SetAmount(20);
    payment.SetPaymentSolutionIndex(-1);
    EXPECT_FALSE(handler().MakePayment(payment));
    EXPECT_FALSE(payment.ResponseIsSuccess);
    EXPECT_EQ(payment.GetResponseMessage(), refusal);
    EXPECT_EQ(payment.PaymentSolutionIndex, -1);

    TMakePayment reversal;
    reversal.SetReceiptReference("K1");
    reversal.SetAmount(10);
    reversal.SetPaymentSolutionIndex(-1);
    EXPECT_FALSE(handler().MakeReversal(reversal));
    EXPECT_EQ(reversal.GetResponseMessage(), refusal);

    bool settled = true;
    EXPECT_EQ(handler().MakeSettle(-1, "", settled), refusal);
    EXPECT_FALSE(settled);

    EXPECT_EQ(handler().SelectionDialog(), nullptr);
    EXPECT_TRUE(boxes.texts.empty());
    std::istringstream log(managerLog());
    int warnings = 0;
    for (std::string line; std::getline(log, line);)
        warnings += line.rfind("WARNING", 0) == 0 && line.find(refusal) != std::string::npos;
    EXPECT_EQ(warnings, 3) << managerLog();
    EXPECT_THAT(pluginLog(), Not(HasSubstr("ref=K2")));
    EXPECT_THAT(pluginLog(), Not(HasSubstr("(reversal)")));
    EXPECT_THAT(pluginLog(), Not(HasSubstr("MakeSettle")));
    EXPECT_EQ(handler().Receipts().LastReceiptReference(), "K1");
    EXPECT_EQ(handler().Receipts().LastReceiptStatus(), 1);
    EXPECT_EQ(readFile(file("Logs/Last_Result.dat")), savedResult);
    // The dispatcher goes on: the next payment is paid.
    EXPECT_TRUE(pay("K3", 30).ResponseIsSuccess);
}

TEST_F(Dispatch, PaymentStampsTheSolutionAndTheResultArrivesInTheCallersObject) {
    script("CustReceipt=KUND\\r\\nRad 2\nStoreReceipt=BUTIK\nTip=5\nMessage=Godk\xE4nt\n");
    TMakePayment payment;
    payment.SetReceiptReference("K1");
    payment.SetAmount(125.5);
    payment.SetResponseVerifySignature(true);
    payment.CurrentProcessStatus = 7;
    EXPECT_TRUE(handler().MakePayment(payment));
    EXPECT_TRUE(payment.ResponseIsSuccess);
    EXPECT_EQ(payment.ResponsePaidAmount, 125.5);
    EXPECT_EQ(payment.Tip, 5);
    EXPECT_EQ(payment.GetResponseCustReceiptTxt(), "KUND\r\nRad 2");
    EXPECT_EQ(payment.GetResponseMessage(), "Godk\xE4nt");
    EXPECT_EQ(payment.GetResponseSolutionName(), "Extern");
    EXPECT_TRUE(payment.ResponseEFT);
    EXPECT_FALSE(payment.GetResponseVerifySignature());
    EXPECT_FALSE(payment.GetResponseDoNotAddAsCardPayment());
    const std::string calls = pluginLog();
    EXPECT_THAT(calls,
                HasSubstr("RegisterTerminal 2 " + file("CV_Master.config") + " KX_2_Extern\n"));
    EXPECT_THAT(calls,
                HasSubstr("MakePayment ref=K1 amount=125,5 solution=2 flags=0 name=Extern\n"));
    EXPECT_THAT(managerLog(), HasSubstr("Extern|Extern"));
    // Recorded for the receipt-reference rule.
    EXPECT_EQ(handler().Receipts().LastReceiptReference(), "K1");
    EXPECT_EQ(handler().Receipts().LastReceiptStatus(), 1);
}

TEST_F(Dispatch, ANonCardKindIsStampedAsSuch) {
    TMakePayment payment;
    payment.SetPaymentSolutionIndex(5);
    EXPECT_TRUE(handler().MakePayment(payment));
    EXPECT_EQ(payment.GetResponseSolutionName(), "SEQR");
    EXPECT_FALSE(payment.ResponseEFT);
    EXPECT_TRUE(payment.GetResponseDoNotAddAsCardPayment());
}

TEST_F(Dispatch, UnsupportedRequestsAreRefusedWithOneBoxAtMost) {
    std::string boxesOn = TwoSolutions;
    boxesOn.replace(boxesOn.find("StopAndShowErrorMessage=0"), 25, "StopAndShowErrorMessage=1");
    config(boxesOn);
    const struct {
        std::uint8_t flags;
        std::string message;
        std::size_t boxes;
    } cases[] = {{FlagRequestSaldo, "Saldo Request not supported", 1},
                 {FlagRequestLoadAmountToCard, "Add value request not supported!!", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        boxes.texts.clear();
        TMakePayment payment;
        payment.SetReceiptReference("U1");
        payment.SetResponseFlags(c.flags);
        EXPECT_FALSE(handler().MakePayment(payment));
        EXPECT_EQ(payment.GetResponseMessage(), c.message);
        EXPECT_EQ(boxes.texts.size(), c.boxes);
    }
    EXPECT_THAT(pluginLog(), Not(HasSubstr("MakePayment")));
}

TEST_F(Dispatch, ReversalRefundAndSettlementReachThePlugin) {
    TMakePayment reversal;
    reversal.SetAmount(100);
    reversal.SetResponsePaidAmount(80);
    reversal.SetReceiptReference("V1");
    EXPECT_TRUE(handler().MakeReversal(reversal));
    EXPECT_TRUE(reversal.GetResponseIsReversal());

    TMakeRefund refund;
    refund.SetAmount(30);
    refund.SetReceiptReference("F1");
    refund.SetPaymentSolutionIndex(5);
    EXPECT_TRUE(handler().MakeRefund(refund));
    EXPECT_EQ(refund.ResponsePaidAmount, 30);

    script("SettleText=Dagsavslut OK\n");
    bool settled = false;
    EXPECT_EQ(handler().MakeSettle(0, "Konto", settled), "Dagsavslut OK");
    EXPECT_TRUE(settled);

    const std::string calls = pluginLog();
    // The reversal goes through MakePayment with the paid amount as its amount.
    EXPECT_THAT(calls, HasSubstr("MakePayment(reversal) ref=V1 amount=80 solution=2 flags=2"));
    EXPECT_THAT(calls, HasSubstr("MakeRefund ref=F1 amount=30 solution=5"));
    // Index 0 settles the master with its own Index.
    EXPECT_THAT(calls, HasSubstr("MakeSettle solution=2 account=Konto"));
    // Neither a reversal nor a refund touches the receipt-reference record.
    EXPECT_EQ(handler().Receipts().LastReceiptReference(), "");
    EXPECT_THAT(managerLog(), HasSubstr("--- Make Settle started"));
}

// A till keeps one record for its calls: each call asks the plug-in for what its name says,
// whatever the call before left in the record (its bits, its tip).
TEST_F(Dispatch, EachCallAsksThePluginForWhatItsNameSaysOfARecordUsedAgain) {
    enum class Call { Payment, Reversal, Refund };
    const struct {
        const char* name;
        Call call;
        std::uint8_t flagsLeft;
        std::string asked;
    } cases[] = {
        {"a payment after a reversal", Call::Payment,
         FlagResponseIsReversal | FlagResponseVerifySignature, "MakePayment ref=C1 amount=20 "},
        {"a payment after a reversal whose outcome is unknown", Call::Payment,
         FlagResponseIsReversal | FlagResponseOutcomeUnknown, "MakePayment ref=C2 amount=20 "},
        // A terminal takes a balance request or a card load before a reversal.
        {"a reversal after a card load", Call::Reversal, FlagRequestLoadAmountToCard,
         "MakePayment(reversal) ref=C3 amount=20 "},
        {"a reversal after a balance request", Call::Reversal, FlagRequestSaldo,
         "MakePayment(reversal) ref=C4 amount=20 "},
        {"a refund after a reversal", Call::Refund, FlagResponseIsReversal,
         "MakeRefund ref=C5 amount=20 "},
        {"a payment after a coupon's answer", Call::Payment,
         FlagInfoIsCoupon | FlagInfoIsDiscountCoupon | FlagResponseDoNotAddAsCardPayment,
         "MakePayment ref=C6 amount=20 "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t logBefore = pluginLog().size();
        TMakePayment payment;
        TMakeRefund refund;
        TBasePayment& record = c.call == Call::Refund ? static_cast<TBasePayment&>(refund)
                                                      : static_cast<TBasePayment&>(payment);
        record.SetResponseFlags(c.flagsLeft);
        std::string receipt = "C";
        receipt += std::to_string(&c - cases + 1);
        record.SetReceiptReference(receipt);
        record.SetAmount(20);
        payment.SetTip(5); // a tip an earlier answer told
        const bool answer = c.call == Call::Payment    ? handler().MakePayment(payment)
                            : c.call == Call::Reversal ? handler().MakeReversal(payment)
                                                       : handler().MakeRefund(refund);
        EXPECT_TRUE(answer) << record.GetResponseMessage();
        const int flagsAsked = c.call == Call::Reversal ? FlagResponseIsReversal : 0;
        EXPECT_THAT(pluginLog().substr(logBefore),
                    HasSubstr(c.asked + "solution=2 flags=" + std::to_string(flagsAsked) + " "));
        EXPECT_FALSE(record.GetResponseOutcomeUnknown());
        EXPECT_EQ(payment.Tip, c.call == Call::Refund ? 5 : 0) << "the terminal told no tip";
    }
}

// The payment a reused record asks for after a reversal is recorded as the payment it is: the
// saved result, the record and the guard hold an approval of 20, which answers the receipt's
// repeat on a record of its own.
TEST_F(Dispatch, APaymentOnTheRecordAReversalLeftIsRecordedAndAnsweredAsAPayment) {
    TMakePayment record;
    record.SetReceiptReference("P1");
    record.SetAmount(10);
    ASSERT_TRUE(handler().MakePayment(record));
    ASSERT_TRUE(handler().MakeReversal(record));
    ASSERT_TRUE(record.GetResponseIsReversal());
    record.SetReceiptReference("P2");
    record.SetAmount(20);

    EXPECT_TRUE(handler().MakePayment(record));
    EXPECT_EQ(record.ResponsePaidAmount, 20);
    EXPECT_FALSE(record.GetResponseIsReversal());
    const auto saved = platform::ProfileText::load(file("Logs/Last_Result.dat"));
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->readString("DATA", "ReceiptReference"), "P2");
    EXPECT_EQ(saved->readInteger("DATA", "ResponseFlags", -1) & FlagResponseIsReversal, 0);
    EXPECT_FALSE(saved->readBool("DATA", "ResponseIsReversal", true));
    EXPECT_EQ(saved->readFloat("DATA", "ResponsePaidAmount", 0), 20);
    EXPECT_EQ(handler().Receipts().LastReceiptReference(), "P2");
    EXPECT_EQ(handler().Receipts().LastReceiptStatus(), manager::ReceiptGuard::StatusApproved);
    const TMakePayment repeat = pay("P2", 20);
    EXPECT_TRUE(repeat.ResponseIsSuccess);
    EXPECT_EQ(repeat.ResponsePaidAmount, 20);
    const std::string calls = pluginLog();
    EXPECT_EQ(countOf(calls, "MakePayment ref=P2 "), 1) << calls;
    EXPECT_EQ(countOf(calls, "MakePayment(reversal) ref=P2 "), 0) << calls;
    EXPECT_EQ(countOf(calls, "MakePayment(reversal) ref=P1 "), 1) << calls;
}

TEST_F(Dispatch, SettlementThatCannotSelectRepliesWithTheError) {
    bool settled = true;
    EXPECT_EQ(handler().MakeSettle(9, "Konto", settled), "Terminalen \xE4r inte registrerad 9");
    EXPECT_FALSE(settled);
}

TEST_F(Dispatch, InformationCommandsTable) {
    config(std::string(TwoSolutions) + "[KX_11_ClearOn]\nName=ClearOn\nIndex=11\n"
                                       "PaymentSolutionIndex=11\n");
    const struct {
        int command;
        bool success;
        std::string reply;
    } cases[] = {
        {201, true, "11"},
        {300, false, "Closed"},
        {8001, true, ""},
        {700, false, "Command not executed 700"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        bool success = !c.success;
        EXPECT_EQ(handler().RequestInfo(c.command, success), c.reply);
        EXPECT_EQ(success, c.success);
    }
    EXPECT_THAT(managerLog(), HasSubstr("Active Reciept Solution 11"));
    EXPECT_THAT(managerLog(), HasSubstr("NO ActiveSolution for command8001"));
    bool success = false;
    EXPECT_THAT(handler().RequestInfo(200, success), HasSubstr("\"MASTER\";\r\n"));
    EXPECT_TRUE(success);
}

TEST_F(Dispatch, MasterStateIsConnectedOnceRegistered) {
    TMakePayment payment;
    ASSERT_TRUE(handler().MakePayment(payment));
    bool success = false;
    EXPECT_EQ(handler().RequestInfo(300, success), "Connected");
    EXPECT_TRUE(success);
}

TEST_F(Dispatch, ARefusedRegistrationFailsWithThePluginsTextAndItsLineBreaksStayOffTheList) {
    script("Register=0\nRegisterError=Terminal offline\\r\\nCheck cable\n");
    TMakePayment payment;
    EXPECT_FALSE(handler().MakePayment(payment));
    EXPECT_EQ(payment.GetResponseMessage(), "Extern;Terminal offline\r\nCheck cable");
    EXPECT_EQ(boxes.texts.size(), 1u);
    bool success = false;
    EXPECT_THAT(handler().RequestInfo(200, success),
                HasSubstr("\"Terminal offline Check cable\";\"MASTER\";\r\n"));
}

TEST_F(Dispatch, ARegistrationRefusedWithoutATextSaysSoAndNamesTheSolution) {
    handler().AddError("SEQR;an older error of another solution");
    script("Register=0\n");
    TMakePayment payment;
    payment.SetReceiptReference("G1");
    EXPECT_FALSE(handler().MakePayment(payment));
    const std::string refused =
        "Extern;*** ERROR RegisterTerminal refused the terminal without giving a reason";
    EXPECT_EQ(payment.GetResponseMessage(), refused);
    ASSERT_EQ(boxes.texts.size(), 1u);
    EXPECT_EQ(boxes.texts[0], refused);
    bool success = false;
    EXPECT_THAT(handler().RequestInfo(200, success),
                HasSubstr("\"KX_2_Extern\";\"Extern\";15;\"ERROR\";"));
    const std::string log = managerLog();
    EXPECT_THAT(log, HasSubstr("Extern|Extern"));
    EXPECT_THAT(log, Not(HasSubstr("#??#")));
}

// How many payments of the receipt reached the plug-in (reversals not counted).
int chargesOf(const std::string& pluginLog, const std::string& reference) {
    int count = 0;
    const std::string call = "MakePayment ref=" + reference + " ";
    for (auto at = pluginLog.find(call); at != std::string::npos; at = pluginLog.find(call, at + 1))
        ++count;
    return count;
}

// Answers the boxes from now on with `answer`, recording each; none: nobody is at the display.
void answerBoxes(std::optional<int> answer, std::vector<platform::MessageBoxRequest>& asked) {
    if (!answer) {
        platform::setMessageBoxAnswerer({});
        return;
    }
    platform::setMessageBoxAnswerer(
        [&asked, answer = *answer](const platform::MessageBoxRequest& request) {
            asked.push_back(request);
            return answer;
        });
}

TEST_F(Dispatch, AnApprovedReceiptIsChargedAgainOnlyAfterItsReversal) {
    const auto pay = [&](double amount) {
        TMakePayment payment;
        payment.SetReceiptReference("RX");
        payment.SetAmount(amount);
        const bool result = handler().MakePayment(payment);
        EXPECT_EQ(result, payment.ResponseIsSuccess);
        return payment;
    };
    EXPECT_TRUE(pay(10).ResponseIsSuccess);
    const TMakePayment other = pay(25);
    EXPECT_FALSE(other.ResponseIsSuccess);
    EXPECT_EQ(other.ResponsePaidAmount, 0);
    EXPECT_EQ(other.GetResponseMessage(), "Receipt RX was already approved for 10; a payment of "
                                          "25 under the same receipt is refused.");
    EXPECT_EQ(pay(10).ResponsePaidAmount, 10);
    EXPECT_EQ(chargesOf(pluginLog(), "RX"), 1);

    TMakePayment reversal;
    reversal.SetReceiptReference("RX");
    reversal.SetAmount(10);
    ASSERT_TRUE(handler().MakeReversal(reversal));
    EXPECT_TRUE(pay(10).ResponseIsSuccess);
    EXPECT_EQ(chargesOf(pluginLog(), "RX"), 2);
}

TEST_F(Dispatch, AnUnwritableRecordRefusesThePaymentBeforeThePlugin) {
    // Registered first: the refusal is the record's, not the registration's.
    TMakePayment first;
    first.SetReceiptReference("RY");
    ASSERT_TRUE(handler().MakePayment(first));
    std::filesystem::permissions(file("CV_Master.config"), std::filesystem::perms::owner_read);
    for (int attempt = 1; attempt <= 2; ++attempt) {
        TMakePayment payment;
        payment.SetReceiptReference("RZ");
        EXPECT_FALSE(handler().MakePayment(payment));
        EXPECT_EQ(payment.GetResponseMessage(),
                  "The payment is not started: the receipt reference record cannot be written "
                  "to " +
                      file("CV_Master.config"));
    }
    EXPECT_EQ(chargesOf(pluginLog(), "RZ"), 0);
}

TEST_F(Dispatch, ABrokenReceiptGoesToTheTerminalAgainOnlyWhenTheCashierSaysSo) {
    const struct {
        const char* name;
        std::optional<int> answer; // none: nobody at the display
        int charges;
    } cases[] = {
        {"no", platform::MessageResult::No, 0},
        {"nobody", std::nullopt, 0},
        {"yes", platform::MessageResult::Yes, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        restart();
        writeFile(file("answering_plugin.log"), "");
        config(std::string(TwoSolutions) +
               "[ReceiptReference]\nReceiptReference=B1\nLastReceiptStatus=-1\n");
        std::vector<platform::MessageBoxRequest> asked;
        answerBoxes(c.answer, asked);
        TMakePayment payment;
        payment.SetReceiptReference("B1");
        payment.SetAmount(40);
        EXPECT_EQ(handler().MakePayment(payment), c.charges == 1);
        platform::setMessageBoxAnswerer({});
        EXPECT_EQ(chargesOf(pluginLog(), "B1"), c.charges);
        if (c.charges == 0) {
            EXPECT_THAT(payment.GetResponseMessage(),
                        HasSubstr("its last payment was broken off and charging it again was "
                                  "not confirmed"));
            EXPECT_EQ(handler().Receipts().LastReceiptStatus(), -1);
        }
        if (c.answer) {
            ASSERT_EQ(asked.size(), 1u);
            EXPECT_EQ(asked[0].dialogType, platform::MessageDialogType::Confirmation);
            EXPECT_EQ(asked[0].buttons, platform::MessageButton::Yes | platform::MessageButton::No);
            EXPECT_THAT(asked[0].textCp1252, HasSubstr("receipt B1 was broken off"));
        }
    }
}

// A payment the plug-in ended without its terminal's result (it set the outcome-unknown flag)
// may have been charged: the till is told that its outcome is unknown and to check the
// terminal, and its repeat asks the cashier. A decline, also of a record the caller handed over
// with the flag set, stays a decline whose repeat is charged; an approval stays an approval.
TEST_F(Dispatch, APaymentWithoutTheTerminalsResultIsUnknownAndItsRepeatAsksTheCashier) {
    const std::string unknown = "*** OUTCOME UNKNOWN: PAYMENT OF RECEIPT U1 - REPEAT THE RECEIPT"
                                "\r\nNo result came back. Check the terminal's own record of it."
                                "\r\nAvbruten ( Connection lost )";
    const struct {
        const char* name;
        const char* script;
        bool callersFlag;
        bool success;
        std::string message;
        bool flagged;
        int status;
        bool repeatAsks;
    } cases[] = {
        {"no result", "Success=0\nOutcomeUnknown=1\nMessage=Avbruten ( Connection lost )\n", false,
         false, unknown, true, -1, true},
        {"declined", "Success=0\nMessage=Nekad\n", false, false, "Nekad", false, 0, false},
        {"declined, the caller's flag set", "Success=0\nMessage=Nekad\n", true, false, "Nekad",
         false, 0, false},
        {"approved with the flag", "Success=1\nOutcomeUnknown=1\nMessage=Godk\xE4nt\n", false, true,
         "Godk\xE4nt", false, 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        restart();
        config(TwoSolutions);
        std::filesystem::remove(file("Logs/Unknown_Outcomes.dat"));
        std::filesystem::remove(file("Logs/Approved_Receipts.dat"));
        writeFile(file("answering_plugin.log"), "");
        script(c.script);
        TMakePayment payment;
        payment.SetReceiptReference("U1");
        payment.SetAmount(30);
        payment.SetResponseOutcomeUnknown(c.callersFlag);
        EXPECT_EQ(handler().MakePayment(payment), c.success);
        EXPECT_EQ(payment.ResponseIsSuccess, c.success);
        EXPECT_EQ(payment.GetResponseMessage(), c.message);
        EXPECT_EQ(payment.GetResponseOutcomeUnknown(), c.flagged);
        EXPECT_THAT(pluginLog(), HasSubstr("MakePayment ref=U1 amount=30 solution=2 flags=0 "));
        // As a restarted server reads the record.
        restart();
        EXPECT_EQ(handler().Receipts().LastReceiptStatus(), c.status);
        EXPECT_EQ(handler().Receipts().LastReceiptReference(), "U1");
        if (c.success)
            continue;

        // The cashier, asked, has found the charge in the terminal's own record.
        std::vector<std::string> asked;
        platform::setMessageBoxAnswerer([&](const platform::MessageBoxRequest& request) {
            asked.push_back(request.textCp1252);
            return platform::MessageResult::No;
        });
        script("Success=1\n");
        TMakePayment repeat;
        repeat.SetReceiptReference("U1");
        repeat.SetAmount(30);
        EXPECT_EQ(handler().MakePayment(repeat), !c.repeatAsks);
        platform::setMessageBoxAnswerer({});
        EXPECT_EQ(asked.size(), c.repeatAsks ? 1u : 0u);
        EXPECT_EQ(chargesOf(pluginLog(), "U1"), c.repeatAsks ? 1 : 2);
    }
}

// Whatever the kind, a request the plug-in ended without its terminal's result is told in the
// shared words that name the kind, with the flag: the terminal may have paid back or charged,
// so neither a till nor a cashier may take it for a failure to retry. Only a payment whose
// repeat asks the cashier is told to be repeated.
TEST_F(Dispatch, EveryKindWithoutTheTerminalsResultIsToldUnknownNamingTheKind) {
    script("Success=0\nOutcomeUnknown=1\nMessage=Avbruten ( Connection lost )\n");
    const std::string why = "\r\nNo result came back. Check the terminal's own record of it."
                            "\r\nAvbruten ( Connection lost )";
    enum class Call { Reversal, Refund, Payment };
    const struct {
        const char* name;
        Call call;
        const char* reference;
        double amount;
        std::string headline;
        const char* pluginCall;
    } cases[] = {
        {"reversal", Call::Reversal, "V1", 10,
         "*** OUTCOME UNKNOWN: REVERSAL OF RECEIPT V1 - CHECK THE TERMINAL BEFORE TRYING AGAIN",
         "MakePayment(reversal) ref=V1 "},
        {"refund", Call::Refund, "F1", 10,
         "*** OUTCOME UNKNOWN: REFUND OF RECEIPT F1 - CHECK THE TERMINAL BEFORE TRYING AGAIN",
         "MakeRefund ref=F1 "},
        {"refund as a negative payment", Call::Payment, "F2", -10,
         "*** OUTCOME UNKNOWN: REFUND OF RECEIPT F2 - REPEAT THE RECEIPT", "MakePayment ref=F2 "},
        // Nothing can tell its repeat from a new payment: it is not to be repeated.
        {"payment without a receipt reference", Call::Payment, "", 10,
         "*** OUTCOME UNKNOWN: PAYMENT - CHECK THE TERMINAL BEFORE TRYING AGAIN",
         "MakePayment ref= "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(file("answering_plugin.log"), "");
        TMakePayment payment;
        TMakeRefund refund;
        TBasePayment& record =
            c.call == Call::Refund ? static_cast<TBasePayment&>(refund) : payment;
        record.SetReceiptReference(c.reference);
        record.SetAmount(c.amount);
        const bool success = c.call == Call::Reversal ? handler().MakeReversal(payment)
                             : c.call == Call::Refund ? handler().MakeRefund(refund)
                                                      : handler().MakePayment(payment);

        EXPECT_FALSE(success);
        EXPECT_FALSE(record.ResponseIsSuccess);
        EXPECT_EQ(record.GetResponseMessage(), c.headline + why);
        EXPECT_TRUE(record.GetResponseOutcomeUnknown());
        // Sent once: nothing sends it again by itself.
        EXPECT_EQ(countOf(pluginLog(), c.pluginCall), 1) << pluginLog();
    }
}

// A receipt whose outcome is unknown, another receipt paid, then the first one repeated: the
// cashier is asked whatever was paid in between, and whatever a person, another tool or damage
// left in the file of unknown outcomes beforehand. Refused, it never reaches the plug-in and stays
// remembered; confirmed, it is charged and, once answered, forgotten. What the file held stays.
TEST_F(Dispatch, AReceiptUnknownThenAnotherPaidThenTheFirstRepeatedAsksTheCashier) {
    const struct {
        const char* name;
        std::string before;
    } files[] = {
        {"no file", ""},
        {"a section name in capitals", "[RECEIPT1]\r\nReceiptReference=OLD\r\nAmount=5\r\n"},
        {"the highest number",
         "[Receipt18446744073709551615]\r\nReceiptReference=OLD\r\nAmount=5\r\n"},
        {"a section twice", "[Receipt1]\r\nReceiptReference=OLD\r\nAmount=5\r\n"
                            "[Receipt1]\r\nReceiptReference=HIDDEN\r\nAmount=5\r\n"},
    };
    const struct {
        const char* name;
        std::optional<int> answer; // none: nobody at the display
        int charges;
    } cases[] = {
        {"no", platform::MessageResult::No, 1},
        {"nobody", std::nullopt, 1},
        {"yes", platform::MessageResult::Yes, 2},
    };
    const std::string unknownOutcomes = file("Logs/Unknown_Outcomes.dat");
    for (const auto& f : files) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(f.name) + ", " + c.name);
            restart();
            config(TwoSolutions);
            std::filesystem::remove(unknownOutcomes);
            std::filesystem::remove(file("Logs/Approved_Receipts.dat"));
            if (!f.before.empty()) {
                std::filesystem::create_directories(file("Logs"));
                writeFile(unknownOutcomes, f.before);
            }
            writeFile(file("answering_plugin.log"), "");
            script("Success=0\nOutcomeUnknown=1\nMessage=Avbruten ( Connection lost )\n");
            ASSERT_TRUE(pay("R1", 30).GetResponseOutcomeUnknown());
            script("Success=1\n");
            ASSERT_TRUE(pay("R2", 20).ResponseIsSuccess);
            std::vector<platform::MessageBoxRequest> asked;
            answerBoxes(c.answer, asked);
            const TMakePayment repeat = pay("R1", 30);
            platform::setMessageBoxAnswerer({});
            EXPECT_EQ(repeat.ResponseIsSuccess, c.charges == 2);
            EXPECT_EQ(repeat.GetResponseOutcomeUnknown(), c.charges == 1);
            EXPECT_EQ(chargesOf(pluginLog(), "R1"), c.charges);
            EXPECT_EQ(chargesOf(pluginLog(), "R2"), 1);
            if (c.answer) {
                ASSERT_EQ(asked.size(), 1u);
                EXPECT_THAT(asked[0].textCp1252, HasSubstr("Charge receipt R1 again?"));
            }
            const std::string remembered =
                std::filesystem::exists(unknownOutcomes) ? readFile(unknownOutcomes) : "";
            EXPECT_EQ(remembered.substr(0, f.before.size()), f.before);
            EXPECT_EQ(remembered.find("ReceiptReference=R1") != std::string::npos, c.charges == 1);
        }
    }
}

// A successful reversal of a receipt whose outcome is unknown answers it: its next payment is
// charged without asking, also when another receipt was paid in between.
TEST_F(Dispatch, AReversalAnswersAReceiptWhoseOutcomeIsUnknown) {
    for (const bool anotherPaid : {false, true}) {
        SCOPED_TRACE(anotherPaid ? "another receipt paid in between" : "nothing in between");
        startAfresh();
        script("Success=0\nOutcomeUnknown=1\nMessage=Avbruten ( Connection lost )\n");
        ASSERT_FALSE(pay("R1", 30).ResponseIsSuccess);
        script("Success=1\n");
        if (anotherPaid) {
            ASSERT_TRUE(pay("R2", 100).ResponseIsSuccess);
        }
        TMakePayment reversal;
        reversal.SetReceiptReference("R1");
        reversal.SetAmount(30);
        ASSERT_TRUE(handler().MakeReversal(reversal));
        std::vector<platform::MessageBoxRequest> asked;
        answerBoxes(platform::MessageResult::No, asked);
        TMakePayment repeat;
        repeat.SetReceiptReference("R1");
        repeat.SetAmount(30);
        EXPECT_TRUE(handler().MakePayment(repeat));
        platform::setMessageBoxAnswerer({});
        EXPECT_TRUE(asked.empty());
        EXPECT_EQ(chargesOf(pluginLog(), "R1"), 2);
    }
}

// A request refused before it reached the plug-in (a card load the solution does not support, a
// terminal that is not configured, one whose registration is refused) says nothing about any
// card: the record of the last receipt and its saved result stay as they were, so an approved
// receipt is still answered from its approval and a broken-off one still asks.
TEST_F(Dispatch, ARequestRefusedBeforeThePluginLeavesTheRecordOfTheLastReceipt) {
    const struct {
        const char* name;
        const char* reference;
        std::uint8_t flags;
        int solution;
        const char* script; // the plug-ins' answers for the refused request
        std::string message;
    } refusals[] = {
        {"a card load of another receipt", "S", FlagRequestLoadAmountToCard, 2, "",
         "Add value request not supported!!"},
        {"a card load of the same receipt", "R", FlagRequestLoadAmountToCard, 2, "",
         "Add value request not supported!!"},
        {"a terminal that is not configured", "S", 0, 7, "", "Terminalen \xE4r inte registrerad 7"},
        {"a registration refused", "S", 0, 5, "Register=0\nRegisterError=Offline\n",
         "SEQR;Offline"},
    };
    const struct {
        const char* name;
        const char* script; // the first payment of R
        int charges;        // of R, after its repeat
        bool repeatApproved;
    } befores[] = {
        {"approved", "Success=1\n", 1, true},
        {"its outcome unknown", "Success=0\nOutcomeUnknown=1\n", 1, false},
    };
    for (const auto& before : befores) {
        for (const auto& refusal : refusals) {
            SCOPED_TRACE(std::string(before.name) + ", " + refusal.name);
            startAfresh();
            script(before.script);
            pay("R", 100);
            const std::string lastResult = readFile(file("Logs/Last_Result.dat"));

            script(refusal.script);
            TMakePayment refused;
            refused.SetReceiptReference(refusal.reference);
            refused.SetAmount(100);
            refused.SetResponseFlags(refusal.flags);
            refused.SetPaymentSolutionIndex(refusal.solution);
            EXPECT_FALSE(handler().MakePayment(refused));
            EXPECT_EQ(refused.GetResponseMessage(), refusal.message);
            EXPECT_EQ(readFile(file("Logs/Last_Result.dat")), lastResult);

            // Nobody at the display: a broken-off receipt is told unknown, not charged.
            script("Success=1\n");
            const TMakePayment repeat = pay("R", 100);
            EXPECT_EQ(repeat.ResponseIsSuccess, before.repeatApproved);
            EXPECT_EQ(repeat.GetResponseOutcomeUnknown(), !before.repeatApproved);
            EXPECT_EQ(repeat.ResponsePaidAmount, before.repeatApproved ? 100 : 0);
            EXPECT_EQ(chargesOf(pluginLog(), "R"), before.charges);
            restart();
            EXPECT_EQ(handler().Receipts().LastReceiptReference(), "R");
        }
    }
}

// A reversal or refund whose outcome is unknown may have paid the receipt back: the receipt is
// answered from its saved approval no more. Its next payment asks the cashier; nobody or no
// leaves it unknown and uncharged, yes charges it. A declined one leaves the approval answering.
TEST_F(Dispatch, AReturnWhoseOutcomeIsUnknownLeavesNoReceiptApproved) {
    enum class Call { Reversal, Refund };
    const struct {
        const char* name;
        Call call;
        const char* script;
        std::optional<int> answer; // none: nobody at the display
        int charges;
        bool asked;
        bool approved; // the repeat: charged, or answered from the approval
    } cases[] = {
        {"reversal unknown, nobody", Call::Reversal, "Success=0\nOutcomeUnknown=1\n", std::nullopt,
         1, false, false},
        {"reversal unknown, no", Call::Reversal, "Success=0\nOutcomeUnknown=1\n",
         platform::MessageResult::No, 1, true, false},
        {"reversal unknown, yes", Call::Reversal, "Success=0\nOutcomeUnknown=1\n",
         platform::MessageResult::Yes, 2, true, true},
        {"refund unknown, nobody", Call::Refund, "Success=0\nOutcomeUnknown=1\n", std::nullopt, 1,
         false, false},
        {"reversal declined", Call::Reversal, "Success=0\nMessage=Nekad\n",
         platform::MessageResult::Yes, 1, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        startAfresh();
        script("Success=1\n");
        ASSERT_TRUE(pay("R", 100).ResponseIsSuccess);
        script(c.script);
        TMakePayment reversal;
        TMakeRefund refund;
        TBasePayment& returned =
            c.call == Call::Refund ? static_cast<TBasePayment&>(refund) : reversal;
        returned.SetReceiptReference("R");
        returned.SetAmount(100);
        EXPECT_FALSE(c.call == Call::Refund ? handler().MakeRefund(refund)
                                            : handler().MakeReversal(reversal));
        // As a server started for the till's next request reads it.
        restart();
        script("Success=1\n");
        std::vector<platform::MessageBoxRequest> asked;
        answerBoxes(c.answer, asked);
        const TMakePayment repeat = pay("R", 100);
        platform::setMessageBoxAnswerer({});
        EXPECT_EQ(repeat.ResponseIsSuccess, c.approved);
        EXPECT_EQ(repeat.ResponsePaidAmount, c.approved ? 100 : 0);
        EXPECT_EQ(repeat.GetResponseOutcomeUnknown(), !c.approved);
        EXPECT_EQ(asked.size(), c.asked ? 1u : 0u);
        EXPECT_EQ(chargesOf(pluginLog(), "R"), c.charges);
    }
}

TEST_F(Dispatch, APendingOrderGoesToThePluginWithItsOwnPaymentOnly) {
    TCVOrder order;
    order.SetReceiptReference("O1");
    order.ReceiptCommand = ReceiptCheck;
    order.AddArticle(1);
    EXPECT_TRUE(handler().SendOrderInfo(order));

    TMakePayment other;
    other.SetReceiptReference("O2");
    ASSERT_TRUE(handler().MakePayment(other));
    // Dropped by the payment that reached the plug-in, whatever its reference.
    TMakePayment own;
    own.SetReceiptReference("O1");
    ASSERT_TRUE(handler().MakePayment(own));
    EXPECT_THAT(pluginLog(), Not(HasSubstr("SendOrderInfo")));

    EXPECT_TRUE(handler().SendOrderInfo(order));
    TMakePayment again;
    again.SetReceiptReference("O1-again");
    order.SetReceiptReference("O1-again");
    ASSERT_TRUE(handler().MakePayment(again));
    EXPECT_THAT(pluginLog(), HasSubstr("SendOrderInfo ref=O1-again lines=1\n"));

    // A receipt's start clears it.
    order.ReceiptCommand = ReceiptStart;
    EXPECT_TRUE(handler().SendOrderInfo(order));
    EXPECT_TRUE(order.ResponseIsSuccess);
}

} // namespace
} // namespace cv::test
