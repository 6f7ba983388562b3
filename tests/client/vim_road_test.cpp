// The main road with the real VIM plug-in and the simulated terminal: tillodesk -> CV_Master.so
// -> cvserver -> CV_Server.so -> CV_VIM.so -> KX_VIM.so, each case with its own scenario of the
// terminal, approved automatically as the till asks when no cashier is at the screen; where the
// terminal asks the cashier something or the cashier cancels, the pay dialog's cashier script
// takes the cashier's steps. Also a multi-payment on a VIM terminal and a stand-alone one at once.
#include "../vim/approved_totals.h"
#include "client_home.h"
#include "master_process.h"
#include "two_terminals.h"

#include "cv/amounts.h"
#include "cv/platform/files.h"
#include "cv/platform/message_box.h"
#include "cv/platform/numbers.h"
#include "cv/platform/process.h"
#include "cv/records.h"

#include <QProcess>
#include <QProcessEnvironment>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace cv::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

std::string vimMaster(int timeoutSeconds, int closeDownSeconds) {
    return "[Master]\nPaymentSolutionIndex=1\nStopAndShowErrorMessage=0\n"
           "[KX_1_VIM]\nName=VIM\nIndex=1\nPaymentSolution=VIM\nPaymentSolutionIndex=19\n"
           "Full Amount=1\nTimeout=" +
           std::to_string(timeoutSeconds) +
           "\nCardInsertionTimeout=" + std::to_string(closeDownSeconds) + "\n";
}

struct VimCase {
    const char* name;
    const char* scenario; // keys of [Scenario] in KX_VIM.ini
    QStringList arguments;
    int exitCode;
    std::vector<std::string> printed;
    // The cashier's steps on the pay dialog; none: nobody is at the screen.
    const char* cashier = "";
    std::vector<const char*> logged{}; // in the logs of the home
    int timeoutSeconds = 30;
    int messageBoxes = 0;      // shown by any process of the chain
    int closeDownSeconds = 25; // the dialog's wait for the terminal after a cancel
};

constexpr int QueuedAnswers = 3;

void writeTill(const ClientHome& home) {
    writeFile(home.file("quenby.ini"), "[Till]\nCashier=Kassa 1\nReceiptPrefix=Q\nAutoApprove=1\n");
}

// The till's exit code and what it printed; run from the home unless `folder` names its own.
std::pair<int, std::string> runTill(const ClientHome& home, const QProcessEnvironment& environment,
                                    const QStringList& arguments, const std::string& folder = {}) {
    QProcess till;
    till.setWorkingDirectory(QString::fromStdString(folder.empty() ? home.dir() : folder));
    till.setProcessEnvironment(environment);
    till.start(QString::fromStdString(homeFile("tillodesk")), arguments);
    EXPECT_TRUE(till.waitForFinished(90000));
    return {till.exitCode(), till.readAllStandardOutput().toStdString()};
}

void PrintTo(const VimCase& c, std::ostream* out) {
    *out << c.name;
}

class VimRoad : public ::testing::TestWithParam<VimCase> {};

TEST_P(VimRoad, TheTillPrintsTheSimulatedTerminalsResult) {
    ClientHome home(ServerKind::RealManager);
    home.useRealVimPlugin();
    home.config(vimMaster(GetParam().timeoutSeconds, GetParam().closeDownSeconds));
    writeFile(home.file("KX_VIM.ini"), std::string("[Scenario]\n") + GetParam().scenario);
    writeTill(home);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Each box takes one "OK" off the queue, whichever process shows it.
    std::string answers;
    for (int answer = 0; answer < QueuedAnswers; ++answer)
        answers += "1\n";
    writeFile(home.file("answers.txt"), answers);
    environment.insert("CV_TEST_UI_ANSWERS", QString::fromStdString(home.file("answers.txt")));
    if (*GetParam().cashier) {
        writeFile(home.file("cashier.txt"), GetParam().cashier);
        environment.insert("CV_TEST_PAY_DIALOG_SCRIPT",
                           QString::fromStdString(home.file("cashier.txt")));
    }

    const auto [exitCode, output] = runTill(home, environment, GetParam().arguments);

    EXPECT_EQ(exitCode, GetParam().exitCode) << output;
    for (const std::string& line : GetParam().printed)
        EXPECT_THAT(output, HasSubstr(line));
    const std::string answersLeft = readFile(home.file("answers.txt"));
    EXPECT_EQ(QueuedAnswers - std::count(answersLeft.begin(), answersLeft.end(), '1'),
              GetParam().messageBoxes);
    // A report that comes after the till's answer (a result the dialog no longer waits for)
    // is written a moment later.
    for (const char* entry : GetParam().logged)
        EXPECT_TRUE(pumpUntil([&] { return home.logs().find(entry) != std::string::npos; },
                              std::chrono::seconds(30)))
            << entry << "\n"
            << home.logs();
}

INSTANTIATE_TEST_SUITE_P(
    Scenarios, VimRoad,
    ::testing::Values(
        VimCase{"Pay",
                "Tip=5\nCardType=MASTERCARD\n",
                {"pay", "125,50"},
                0,
                {"Result: APPROVED\n", "ResponseMessage: Approved\n", "ResponsePaidAmount: 125,5\n",
                 "Tip: 5\n", "ResponseCardType: MASTERCARD\n", "ResponseAID: A0000000031010\n",
                 "ResponseSolutionName: VIM\n", "ResponseReference: SIM",
                 "ResponseVerifySignature: 0\n", "PURCHASE\nMASTERCARD\nAmount 130,5 (752)\n",
                 "APPROVED\n--- Store receipt ---\n"}},
        VimCase{"Decline",
                "Outcome=decline\nDeclineCode=5\nDeclineText=Kortet sp\xE4rrat\n",
                {"pay", "80"},
                1,
                {"Result: NOT APPROVED\n",
                 "ResponseMessage: Kortet sp\xC3\xA4rrat\r\nTerminal result code 5\n",
                 "ResponsePaidAmount: 0\n", "ResponseReference: \n", "DECLINED 5\n"}},
        // A refund is a payment of a negative amount: the library itself refuses its refund
        // export, so this is how a till refunds on a card.
        VimCase{"Refund",
                "Tip=5\n",
                {"pay", "-50"},
                0,
                {"Result: APPROVED\n", "ResponsePaidAmount: -50\n", "Tip: 0\n",
                 "ResponseCardType: VISA\n", "ResponseReference: SIM", "REFUND\nVISA\nAmount -50 ",
                 "ResponseVerifySignature: 0\n"}},
        VimCase{"Reverse",
                "",
                {"reverse", "40"},
                0,
                {"Result: APPROVED\n", "ResponsePaidAmount: -40\n", "ResponseReference: SIM",
                 "REVERSAL\n"}},
        VimCase{"Signature",
                "Signature=1\n",
                {"pay", "60"},
                0,
                {"Result: APPROVED\n", "ResponsePaidAmount: 60\n", "ResponseVerifySignature: 1\n",
                 "STORE COPY\nSignature ____"}},
        // The registration warns of the test mode in a box; once it is closed, the payment goes
        // on.
        VimCase{.name = "TestMode",
                .scenario = "TestMode=1\n",
                .arguments = {"pay", "15"},
                .exitCode = 0,
                .printed = {"Result: APPROVED\n", "ResponseMessage: Approved\n",
                            "ResponsePaidAmount: 15\n", "ResponseReference: SIM"},
                .messageBoxes = 1},
        // The manager takes balance and add-value requests only for the kinds that have
        // them, which the VIM kind is not; the plug-in itself would send them.
        VimCase{"Balance",
                "Balance=300\n",
                {"balance"},
                1,
                {"Result: NOT APPROVED\n", "ResponseMessage: Saldo Request not supported\n"}},
        VimCase{"Load",
                "",
                {"load", "50"},
                1,
                {"Result: NOT APPROVED\n", "ResponseMessage: Add value request not supported!!\n"}},
        VimCase{"Settle",
                "SettleText=Dagsavslut klar\n",
                {"settle", "0"},
                0,
                {"Result: OK\n", "kortavslut klar"}},
        VimCase{"SettleFails",
                "SettleResult=0\nSettleMessage=Ingen kontakt\n",
                {"settle", "0"},
                1,
                {"Result: FAILED\n", "Ingen kontakt"}},
        // The terminal cannot be registered: the manager shows why in a box and refuses.
        VimCase{.name = "ConnectionLost",
                .scenario = "ConnectionLost=1\n",
                .arguments = {"pay", "10"},
                .exitCode = 1,
                .printed = {"Result: NOT APPROVED\n", "ResponseMessage: VIM;*** RegisterTerminal ",
                            "ResponsePaidAmount: 0\n", "ResponseReference: \n"},
                .messageBoxes = 1},
        // The terminal asks a yes/no question before it authorises; "Ja" answers 0.
        VimCase{.name = "OptionAnsweredToGoOn",
                .scenario = "OptionKind=2\nOptionPrompt=Kvitto med moms?\nOptionContinue=0\n",
                .arguments = {"pay", "70"},
                .exitCode = 0,
                .printed = {"Result: APPROVED\n", "ResponseMessage: Approved\n",
                            "ResponsePaidAmount: 70\n", "ResponseCardType: VISA\n",
                            "ResponseReference: SIM", "Amount 70 (752)\n"},
                .cashier = "wait Kvitto med moms?\noption0\n",
                .logged = {"Answer received: 0"}},
        VimCase{
            .name = "OptionAnsweredToDecline",
            .scenario =
                "OptionKind=2\nOptionPrompt=Kvitto med moms?\nOptionContinue=0\nDeclineCode=7\n",
            .arguments = {"pay", "70"},
            .exitCode = 1,
            .printed = {"Result: NOT APPROVED\n",
                        "ResponseMessage: Declined by the answer 1\r\nTerminal result code 7\n",
                        "ResponsePaidAmount: 0\n", "ResponseReference: \n", "DECLINED 7\n"},
            .cashier = "wait Kvitto med moms?\noption1\n",
            .logged = {"Answer received: 1"}},
        // A choice of two: each button sends the answer its item names.
        VimCase{.name = "OptionChoiceAnswersItsItem",
                .scenario = "OptionKind=3\nOptionPrompt=Konto\nOptionChoices=Debit=D;Kredit=K\n"
                            "OptionContinue=K\n",
                .arguments = {"pay", "33"},
                .exitCode = 0,
                .printed = {"Result: APPROVED\n", "ResponseMessage: Approved\n",
                            "ResponsePaidAmount: 33\n", "ResponseReference: SIM"},
                .cashier = "wait Konto\noption1\n",
                .logged = {"Answer received: K"}},
        VimCase{.name = "OptionTextEntered",
                .scenario = "OptionKind=4\nOptionPrompt=Ange kod\nOptionContinue=4711\n",
                .arguments = {"pay", "12"},
                .exitCode = 0,
                .printed = {"Result: APPROVED\n", "ResponseMessage: Approved\n",
                            "ResponsePaidAmount: 12\n", "ResponseReference: SIM"},
                .cashier = "answer 4711\n",
                .logged = {"Answer received: 4711"}},
        // The terminal waits for the answer; the cashier cancels instead.
        VimCase{.name = "CancelHonoured",
                .scenario = "OptionKind=2\nOptionPrompt=Kvitto med moms?\n",
                .arguments = {"pay", "90"},
                .exitCode = 1,
                .printed = {"Result: NOT APPROVED\n", "ResponseMessage: Cancelled\r\nCancelled\n",
                            "ResponsePaidAmount: 0\n", "ResponseReference: \n"},
                .cashier = "wait Kvitto med moms?\ncancel\n",
                .logged = {"Operation cancelled by the cashier"}},
        // The card is authorised before the cancel reaches the terminal: the payment stands
        // and the till learns it.
        VimCase{.name = "CancelTooLate",
                .scenario = "DelayMs=3000\nCancelTooLate=1\nCardType=MAESTRO\n",
                .arguments = {"pay", "45"},
                .exitCode = 0,
                .printed = {"Result: APPROVED\n", "ResponseMessage: Approved\n",
                            "ResponsePaidAmount: 45\n", "ResponseCardType: MAESTRO\n",
                            "ResponseReference: SIM", "Amount 45 (752)\n"},
                .cashier = "wait Insert, swipe or tap card\ncancel\n",
                .logged = {"Cancel refused: the card is already authorised"}},
        // Nobody is at the display (the till asks for automatic approval): an amount of 0,
        // which only a cashier may send, ends at once with the text of the box a cashier would
        // see; nothing reaches the terminal.
        VimCase{.name = "NothingToPayUnattended",
                .scenario = "",
                .arguments = {"pay", "0"},
                .exitCode = 1,
                .printed = {"Result: NOT APPROVED\n",
                            "ResponseMessage: Avbruten ( Felaktigt belopp 0 )\n",
                            "ResponsePaidAmount: 0\n", "ResponseReference: \n"},
                .logged = {"*** Automatic payment not started: Felaktigt belopp 0"}},
        // Nobody answers the terminal's question within the section's Timeout: the payment is
        // cancelled as by the cashier, and the terminal's answer is the till's.
        VimCase{.name = "QuestionNobodyAnswers",
                .scenario = "OptionKind=2\nOptionPrompt=Signatur OK?\n",
                .arguments = {"pay", "90"},
                .exitCode = 1,
                .printed = {"Result: NOT APPROVED\n", "ResponseMessage: Cancelled\r\nCancelled\n",
                            "ResponsePaidAmount: 0\n", "ResponseReference: \n"},
                .logged = {"Nobody answered the terminal's question within 5 s",
                           "Operation cancelled by the cashier"},
                .timeoutSeconds = 5},
        VimCase{"SlowTerminal",
                "DelayMs=1500\n",
                {"pay", "20"},
                0,
                {"Result: APPROVED\n", "ResponseMessage: Approved\n", "ResponsePaidAmount: 20\n",
                 "ResponseReference: SIM"}},
        // Slower than the configured time-out: the terminal is never registered, so nothing
        // is paid; the till is told why, and so is the cashier in the manager's box.
        VimCase{.name = "SlowerThanTheTimeout",
                .scenario = "DelayMs=6000\n",
                .arguments = {"pay", "20"},
                .exitCode = 1,
                .printed = {"Result: NOT APPROVED\n", "ResponseMessage: VIM;*** RegisterTerminal ",
                            ": 1 Com Test\n", "ResponsePaidAmount: 0\n", "ResponseReference: \n"},
                .timeoutSeconds = 2,
                .messageBoxes = 1},
        // A cancel the terminal refuses and a terminal slower than the dialog's wait after
        // it: the dialog aborts the payment, which the terminal may have charged all the same;
        // the till is told that its outcome is unknown.
        VimCase{.name = "SlowerThanTheWaitAfterACancel",
                .scenario = "DelayMs=14000\nCancelTooLate=1\n",
                .arguments = {"pay", "25"},
                .exitCode = 1,
                .printed = {"Result: NOT APPROVED\n",
                            std::string("ResponseMessage: ") + OutcomeUnknownText,
                            "Check the terminal's own record of it.", " ( Tidsgr",
                            "ResponsePaidAmount: 0\n", "ResponseReference: \n"},
                .cashier = "wait Insert, swipe or tap card\ncancel\n",
                .logged = {"Cancel refused: the card is already authorised",
                           "Operation aborted by the point of sale",
                           "*** RESULT WITHOUT TRANSACTION - Result 4"},
                .closeDownSeconds = 10}),
    [](const ::testing::TestParamInfo<VimCase>& info) { return std::string(info.param.name); });

// A VIM home whose terminal takes 6 s a step (time to take its connection away while it works),
// and a till whose message boxes are answered from a queue that starts empty.
struct LostConnectionHome {
    static constexpr const char* Slow = "[Scenario]\nDelayMs=6000\n";

    LostConnectionHome() {
        home.useRealVimPlugin();
        home.config(vimMaster(10, 25));
        writeFile(home.file("KX_VIM.ini"), Slow);
        writeTill(home);
        writeFile(home.file("answers.txt"), "");
        environment.insert("CV_TEST_UI_ANSWERS", QString::fromStdString(home.file("answers.txt")));
    }

    // Pays while the terminal's connection goes once it runs the payment; the till's exit code
    // and what it printed.
    std::pair<int, std::string> payLosingTheConnection(const QStringList& arguments) const {
        QProcess till;
        till.setWorkingDirectory(QString::fromStdString(home.dir()));
        till.setProcessEnvironment(environment);
        till.start(QString::fromStdString(homeFile("tillodesk")), arguments);
        EXPECT_TRUE(pumpUntil(
            [&] { return home.logs().find("Insert, swipe or tap card") != std::string::npos; },
            std::chrono::seconds(60)))
            << home.logs();
        writeFile(home.file("KX_VIM.ini"), std::string(Slow) + "ConnectionLost=1\n");
        EXPECT_TRUE(till.waitForFinished(90000));
        return {till.exitCode(), till.readAllStandardOutput().toStdString()};
    }

    ClientHome home{ServerKind::RealManager};
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
};

// The terminal's connection goes while it runs a payment whose request it took. Nobody knows
// whether it charged: the till is told that the outcome is unknown and to check the terminal,
// not a decline, and its repeat of the receipt asks the cashier before it is charged again.
TEST(VimRoadOutcomeUnknown, ALostConnectionIsNoDeclineAndTheRepeatAsksTheCashier) {
    const LostConnectionHome lost;
    const ClientHome& home = lost.home;
    const QProcessEnvironment& environment = lost.environment;
    const auto [firstExit, first] = lost.payLosingTheConnection({"pay", "30", "U-1"});

    EXPECT_EQ(firstExit, 1) << first;
    EXPECT_THAT(first, HasSubstr("Result: NOT APPROVED\n"));
    EXPECT_THAT(first, HasSubstr("ResponseMessage: *** OUTCOME UNKNOWN: PAYMENT OF RECEIPT U-1 - "
                                 "REPEAT THE RECEIPT\r\nNo result came back. Check the "
                                 "terminal's own record of it.\r\n"));
    EXPECT_THAT(first, HasSubstr("ResponseOutcomeUnknown: 1\n"));
    EXPECT_THAT(first, HasSubstr("Connection to the card terminal lost"));
    EXPECT_THAT(first, HasSubstr("ResponsePaidAmount: 0\n"));
    EXPECT_THAT(readFile(home.file("CV_Master.config")), HasSubstr("LastReceiptStatus=-1"));

    // The connection is back. Asked, the cashier finds no charge in the terminal's record.
    writeFile(home.file("KX_VIM.ini"), "[Scenario]\n");
    writeFile(home.file("answers.txt"), std::to_string(platform::MessageResult::Yes) + "\n");
    const auto [exitCode, repeat] = runTill(home, environment, {"pay", "30", "U-1"});

    EXPECT_EQ(exitCode, 0) << repeat;
    EXPECT_THAT(repeat, HasSubstr("Result: APPROVED\n"));
    EXPECT_EQ(readFile(home.file("answers.txt")), "") << "the cashier was asked";
    EXPECT_THAT(home.logs(),
                HasSubstr("*** Last transaction was broken need to check cardterminal U-1"));
    const std::string journal = readFile(home.file("KX_VIM.journal"));
    EXPECT_EQ(countOf(journal, "U-1\tPURCHASE"), 1) << journal;
}

// The same for a reversal: the terminal may have paid back, so the till is told that the
// reversal's outcome is unknown and to check the terminal before reversing again, with the flag;
// nothing sends the reversal a second time.
TEST(VimRoadOutcomeUnknown, AReversalWhoseConnectionIsLostIsToldUnknown) {
    const LostConnectionHome lost;
    const ClientHome& home = lost.home;
    const auto [exitCode, output] = lost.payLosingTheConnection({"reverse", "10"});

    EXPECT_EQ(exitCode, 1) << output;
    EXPECT_THAT(output, HasSubstr("Result: NOT APPROVED\n"));
    EXPECT_THAT(output, HasSubstr("ResponseMessage: *** OUTCOME UNKNOWN: REVERSAL OF RECEIPT Q"));
    EXPECT_THAT(output, HasSubstr(" - CHECK THE TERMINAL BEFORE TRYING AGAIN\r\nNo result came "
                                  "back. Check the terminal's own record of it.\r\n"));
    EXPECT_THAT(output, HasSubstr("Connection to the card terminal lost"));
    EXPECT_THAT(output, HasSubstr("ResponseOutcomeUnknown: 1\n"));
    EXPECT_LE(countOf(readFile(home.file("KX_VIM.journal")), "\tREVERSAL\t"), 1);
}

// A receipt whose outcome is unknown, then another receipt paid at the same till: the first
// one's repeat, with nobody at the display, is refused and never reaches the terminal.
TEST(VimRoadOutcomeUnknown, AReceiptUnknownThenAnotherPaidThenTheFirstRepeatedIsNotChargedAgain) {
    const LostConnectionHome lost;
    const ClientHome& home = lost.home;
    const std::string first = lost.payLosingTheConnection({"pay", "30", "R-1"}).second;
    ASSERT_THAT(first, HasSubstr(std::string("ResponseMessage: ") + OutcomeUnknownText)) << first;
    writeFile(home.file("KX_VIM.ini"), "[Scenario]\n");
    const auto [paidExit, paid] = runTill(home, lost.environment, {"pay", "20", "R-2"});
    ASSERT_EQ(paidExit, 0) << paid;
    ASSERT_THAT(paid, HasSubstr("Result: APPROVED\n"));

    const std::string repeat = runTill(home, lost.environment, {"pay", "30", "R-1"}).second;
    EXPECT_THAT(repeat, HasSubstr("Result: NOT APPROVED\n"));
    EXPECT_THAT(repeat, HasSubstr("ResponsePaidAmount: 0\n"));
    EXPECT_THAT(home.logs(),
                HasSubstr("*** Last transaction was broken need to check cardterminal R-1"));
    const std::string journal = readFile(home.file("KX_VIM.journal"));
    EXPECT_EQ(countOf(journal, "R-1\tPURCHASE"), 0) << journal;
    EXPECT_EQ(countOf(journal, "R-2\tPURCHASE"), 1) << journal;
    EXPECT_THAT(readFile(home.file("Logs/Unknown_Outcomes.dat")),
                HasSubstr("ReceiptReference=R-1"));
}

// The real VIM plug-in with a simulated terminal that approves, and a till that asks for
// automatic approval.
void useApprovingVimTerminal(const ClientHome& home) {
    home.useRealVimPlugin();
    home.config(vimMaster(15, 25));
    writeFile(home.file("KX_VIM.ini"), "[Scenario]\n");
    writeTill(home);
}

// Two receipts whose references the request file would carry alike stay two: the first is paid,
// the second, holding a control character, is refused before anything is sent, never answered
// with the first one's payment.
TEST(VimRoadReceiptReferences, AReferenceTheFileCannotCarryIsRefusedBeforeAnythingIsSent) {
    ClientHome home(ServerKind::RealManager);
    useApprovingVimTerminal(home);
    const QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    const struct {
        const char* paid;
        const char* refused;
        const char* shown;
    } cases[] = {{"P  Q", "P\r\nQ", "P<CR><LF>Q"}, {"T1", "T1\t", "T1<TAB>"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.paid);
        const auto [paidExit, paid] = runTill(home, environment, {"pay", "10", c.paid});
        ASSERT_EQ(paidExit, 0) << paid;
        const std::string requestsBefore = home.clientLog();

        const auto [exitCode, output] = runTill(home, environment, {"pay", "10", c.refused});

        EXPECT_EQ(exitCode, 1) << output;
        EXPECT_THAT(output, HasSubstr("Result: NOT APPROVED\n"));
        EXPECT_THAT(output, HasSubstr("ResponseMessage: *** RECEIPT REFERENCE REFUSED " +
                                      std::string(c.shown) + " - "));
        EXPECT_THAT(output, HasSubstr("; nothing was sent\n"));
        EXPECT_THAT(output, HasSubstr("ResponseOutcomeUnknown: 0\n"));
        EXPECT_THAT(output, HasSubstr("ResponseReference: \n"));
        EXPECT_EQ(countOf(home.clientLog(), "SEND Transaction"),
                  countOf(requestsBefore, "SEND Transaction"));
        EXPECT_EQ(countOf(readFile(home.file("KX_VIM.journal")), "\tPURCHASE\t10\t"),
                  &c == cases ? 1 : 2);
        EXPECT_FALSE(platform::fileExists(home.file("tillodesk.receipt")));
    }
}

// A reference longer than the 255 characters a record holds is refused before anything is sent,
// as the till sets it through the record's setter: 255 C is paid; 255 C and a 1 or a 2 (cut to
// the record, the first receipt again), 300 C and a blank and 255 X are not sent, nothing is
// charged, and the till keeps no receipt open for them.
TEST(VimRoadReceiptReferences, AReferenceLongerThanTheRecordHoldsIsRefusedBeforeAnythingIsSent) {
    ClientHome home(ServerKind::RealManager);
    useApprovingVimTerminal(home);
    const QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    const std::string longest(255, 'C');
    const auto [paidExit, paid] =
        runTill(home, environment, {"pay", "10", QString::fromStdString(longest)});
    ASSERT_EQ(paidExit, 0) << paid;
    ASSERT_THAT(paid, HasSubstr("Result: APPROVED\n"));

    for (const std::string& refused :
         {longest + "1", longest + "2", std::string(300, 'C'), " " + std::string(255, 'X')}) {
        SCOPED_TRACE(refused.substr(0, 1) + "... of " + std::to_string(refused.size()));
        const std::string requestsBefore = home.clientLog();

        const auto [exitCode, output] =
            runTill(home, environment, {"pay", "10", QString::fromStdString(refused)});

        EXPECT_EQ(exitCode, 1) << output;
        EXPECT_THAT(output, HasSubstr("Result: NOT APPROVED\n"));
        EXPECT_THAT(output, HasSubstr("ResponseMessage: *** RECEIPT REFERENCE REFUSED " +
                                      refused.substr(0, 20) +
                                      "... of more than 255 characters - a receipt reference has "
                                      "at most 255; nothing was sent\n"));
        EXPECT_THAT(output, HasSubstr("ResponseOutcomeUnknown: 0\n"));
        EXPECT_EQ(countOf(home.clientLog(), "SEND Transaction"),
                  countOf(requestsBefore, "SEND Transaction"));
        EXPECT_EQ(countOf(readFile(home.file("KX_VIM.journal")), "\tPURCHASE\t10\t"), 1);
        EXPECT_FALSE(platform::fileExists(home.file("tillodesk.receipt")));
    }
}

// A till that computes its amount in binary arithmetic hands over a hair below a half cent
// (0.175 x 7 is 1.2249999999999999, which tillodesk reads from its argument as that double). The
// request file carries it as 1,225, which the terminal charges: the till is told approved for
// that, and a reversal of the same amount is told carried out.
TEST(VimRoadAmounts, AnAmountAHairBelowAHalfCentIsToldAsTheTerminalChargedIt) {
    ASSERT_EQ(platform::parseFloat("1,2249999999999999"), 0.175 * 7);
    ASSERT_NE(CentsOf(0.175 * 7), CentsOf(1.225));
    ClientHome home(ServerKind::RealManager);
    useApprovingVimTerminal(home);
    const QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    const struct {
        const char* amount;
        std::string charged;
    } cases[] = {{"1,2249999999999999", "1,225"}, {"0,52499999999999991", "0,525"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.amount);
        const std::string receipt = std::string("H-") + c.charged;
        const auto [paidExit, paid] =
            runTill(home, environment, {"pay", c.amount, QString::fromStdString(receipt)});
        const auto [reversedExit, reversed] = runTill(home, environment, {"reverse", c.amount});

        EXPECT_EQ(paidExit, 0) << paid;
        EXPECT_THAT(paid, HasSubstr("Result: APPROVED\n"));
        EXPECT_THAT(paid, HasSubstr("ResponsePaidAmount: " + c.charged + "\n"));
        EXPECT_THAT(paid, HasSubstr("ResponseOutcomeUnknown: 0\n"));
        EXPECT_EQ(reversedExit, 0) << reversed;
        EXPECT_THAT(reversed, HasSubstr("Result: APPROVED\n"));
        EXPECT_THAT(reversed, HasSubstr("ResponsePaidAmount: -" + c.charged + "\n"));
        const std::string journal = readFile(home.file("KX_VIM.journal"));
        EXPECT_EQ(countOf(journal, receipt + "\tPURCHASE\t" + c.charged + "\t"), 1) << journal;
        EXPECT_EQ(countOf(journal, "\tREVERSAL\t"), &c == cases ? 1 : 2) << journal;
    }
    EXPECT_THAT(home.clientLog(), Not(HasSubstr("RESULT NOT OF THIS TRANSACTION")));
}

// A card load the VIM terminal does not support is refused before anything reaches it: the
// receipt paid before is still the manager's last, so its repeat is answered from its approval
// and the terminal charges it once.
TEST(VimRoadReceiptGuard, ARequestRefusedBeforeTheTerminalLeavesTheLastReceiptAnswered) {
    ClientHome home(ServerKind::RealManager);
    useApprovingVimTerminal(home);
    const QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    const auto [paidExit, paid] = runTill(home, environment, {"pay", "100", "G-1"});
    ASSERT_EQ(paidExit, 0) << paid;

    const auto [loadExit, load] = runTill(home, environment, {"load", "10"});
    EXPECT_EQ(loadExit, 1) << load;
    EXPECT_THAT(load, HasSubstr("ResponseMessage: Add value request not supported!!\n"));

    const auto [repeatExit, repeat] = runTill(home, environment, {"pay", "100", "G-1"});
    EXPECT_EQ(repeatExit, 0) << repeat;
    EXPECT_THAT(repeat, HasSubstr("Result: APPROVED\n"));
    EXPECT_THAT(repeat, HasSubstr("ResponsePaidAmount: 100\n"));
    EXPECT_EQ(countOf(readFile(home.file("KX_VIM.journal")), "G-1\tPURCHASE\t100\t"), 1);
}

// A till of its own that keeps one record for all its calls (tests/fixtures/programs/
// reusing_till.cpp), run in the home; what it printed, a line a call.
std::string runReusingTill(const ClientHome& home, const QStringList& calls) {
    QProcess till;
    till.setWorkingDirectory(QString::fromStdString(home.dir()));
    till.start(QString::fromStdString(fixtureFile("reusing_till")),
               QStringList{QString::fromStdString(homeFile("CV_Master.so"))} + calls);
    EXPECT_TRUE(till.waitForFinished(90000));
    EXPECT_EQ(till.exitCode(), 0);
    return till.readAllStandardOutput().toStdString();
}

// A till pays P1 10 and reverses it with MakeReversal, then sets amount 20 and receipt P2 in the
// same record and calls MakePayment: the terminal charges P2 20 and pays nothing back for it,
// the till is told +20, and a repeat of P2 on a record of its own is answered from that
// approval. Every transaction on the terminal's journal has a reference of its own, also when
// another server run (an earlier till's) approved before.
TEST(VimRoadReusedRecord, APaymentAfterAReversalOnTheSameRecordIsAPayment) {
    ClientHome home(ServerKind::RealManager);
    useApprovingVimTerminal(home);
    const QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    const auto [earlierExit, earlier] = runTill(home, environment, {"pay", "5", "X1"});
    ASSERT_EQ(earlierExit, 0) << earlier;
    // The earlier till's server closes as that till ended; the next run starts its own.
    EXPECT_TRUE(pumpUntil(
        [&] {
            const auto servers = platform::findProcessesByName("cvserver");
            return std::none_of(servers.begin(), servers.end(), [&](const auto& server) {
                return platform::folderOf(server.path) == home.dir();
            });
        },
        std::chrono::seconds(30)));

    const std::string calls =
        runReusingTill(home, {"pay", "10", "P1", "reverse", "pay", "20", "P2"});

    EXPECT_THAT(calls, HasSubstr("MakePayment P1: 1 paid 10 "));
    EXPECT_THAT(calls, HasSubstr("MakeReversal P1: 1 paid -10 "));
    EXPECT_THAT(calls, HasSubstr("MakePayment P2: 1 paid 20 ")) << calls;
    const auto [repeatExit, repeat] = runTill(home, environment, {"pay", "20", "P2"});
    EXPECT_EQ(repeatExit, 0) << repeat;
    EXPECT_THAT(repeat, HasSubstr("Result: APPROVED\n"));
    EXPECT_THAT(repeat, HasSubstr("ResponsePaidAmount: 20\n"));
    EXPECT_THAT(home.logs(), HasSubstr("Loading saved last payment P2"));
    // A journal line: receipt, kind, amount and the terminal's reference, separated by tabs.
    const std::string journal = readFile(home.file("KX_VIM.journal"));
    std::vector<std::string> entries;
    std::vector<std::string> references;
    for (std::size_t start = 0, end; (end = journal.find('\n', start)) != std::string::npos;
         start = end + 1) {
        const std::string line = journal.substr(start, end - start);
        const std::size_t last = line.rfind('\t');
        entries.push_back(line.substr(0, last));
        references.push_back(line.substr(last + 1));
    }
    EXPECT_EQ(entries, (std::vector<std::string>{"X1\tPURCHASE\t5", "P1\tPURCHASE\t10",
                                                 "P1\tREVERSAL\t10", "P2\tPURCHASE\t20"}));
    std::sort(references.begin(), references.end());
    EXPECT_EQ(std::adjacent_find(references.begin(), references.end()), references.end())
        << journal;
}

std::vector<ApprovedTotal> totalsThroughTheChain() {
    std::vector<ApprovedTotal> totals;
    for (const ApprovedTotal& total : kApprovedTotals)
        if (total.throughTheChain)
            totals.push_back(total);
    return totals;
}

class VimRoadTotals : public ::testing::TestWithParam<ApprovedTotal> {};

// The terminal approves the running payment with a total of its own (the amount and the
// scenario's tip, a negative one for a partial approval, down to nothing and below): the till
// is told that approval, with the amount the card paid and its tip, which is what the
// terminal's journal holds. A total that is no amount says nothing of what was paid: the till
// is told that the outcome is unknown, and keeps the receipt open for its repeat.
TEST_P(VimRoadTotals, TheTillIsToldWhatTheTerminalsTotalSays) {
    const ApprovedTotal& c = GetParam();
    ClientHome home(ServerKind::RealManager);
    home.useRealVimPlugin();
    home.config(vimMaster(15, 25));
    writeFile(home.file("KX_VIM.ini"),
              "[Scenario]\nTip=" + platform::formatFloat(c.total - c.amount) + "\n");
    writeTill(home);

    const auto [exitCode, output] =
        runTill(home, QProcessEnvironment::systemEnvironment(),
                {"pay", QString::fromStdString(platform::formatFloat(c.amount)), "T-1"});

    const std::string journal = readFile(home.file("KX_VIM.journal"));
    EXPECT_EQ(countOf(journal, "T-1\tPURCHASE\t" + platform::formatFloat(c.total) + "\t"), 1)
        << journal;
    EXPECT_THAT(output, HasSubstr("ResponsePaidAmount: " + platform::formatFloat(c.paid) + "\n"));
    EXPECT_THAT(output, HasSubstr("Tip: " + platform::formatFloat(c.tip) + "\n"));
    const std::string logs = home.logs();
    EXPECT_THAT(logs, Not(HasSubstr("RESULT WITHOUT TRANSACTION")));
    if (c.outcomeUnknown) {
        EXPECT_EQ(exitCode, 1) << output;
        EXPECT_THAT(output, HasSubstr("Result: NOT APPROVED\n"));
        EXPECT_THAT(output, HasSubstr(std::string("ResponseMessage: ") + OutcomeUnknownText +
                                      ": PAYMENT OF RECEIPT T-1 - REPEAT THE RECEIPT\r\n"));
        EXPECT_THAT(output, HasSubstr("is no amount: what the card paid is unknown"));
        EXPECT_THAT(readFile(home.file("CV_Master.config")), HasSubstr("LastReceiptStatus=-1"));
    } else {
        EXPECT_EQ(exitCode, 0) << output;
        EXPECT_THAT(output, HasSubstr("Result: APPROVED\n"));
        // What the terminal charged, on its receipt.
        EXPECT_THAT(output, HasSubstr("Amount " + platform::formatFloat(c.total) + " (752)\n"));
        EXPECT_EQ(logs.find("Partial approval: ") != std::string::npos, c.paid != c.amount);
    }
}

INSTANTIATE_TEST_SUITE_P(Totals, VimRoadTotals, ::testing::ValuesIn(totalsThroughTheChain()),
                         [](const ::testing::TestParamInfo<ApprovedTotal>& info) {
                             return std::string(info.param.name);
                         });

// What a till run printed, and whether its server stopped at the hold and the till ended.
struct HeldTillRun {
    bool held = false;
    bool ended = false;
    int exitCode = -1;
    std::string output;
};

// Where a run stops: the program (the till or its server) and the file-operation hook's
// CV_HOOK_AT; and the till's working folder (the home when empty).
struct HoldAt {
    const char* program;
    const char* at;
    std::string folder;
};

// Runs the till with `arguments` while `hold` stops it or its server: `whileHeld` runs once it
// has stopped, then it goes on, and the till is given `bound` to end (it is killed after that).
HeldTillRun runTillHeld(const ClientHome& home, const QStringList& arguments, const HoldAt& hold,
                        const std::function<void(QProcess& till)>& whileHeld,
                        std::chrono::seconds bound) {
    const std::string hookDir = home.file("hook");
    platform::removeFile(hookDir + "/held");
    platform::removeFile(hookDir + "/go");
    platform::makeFolders(hookDir, 0700);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("ASAN_OPTIONS",
                       environment.value("ASAN_OPTIONS") + ":verify_asan_link_order=0");
    const QString preloaded = environment.value("LD_PRELOAD");
    environment.insert("LD_PRELOAD", QString::fromStdString(fixtureFile("file_hook.so")) +
                                         (preloaded.isEmpty() ? "" : ":" + preloaded));
    environment.insert("CV_HOOK_DIR", QString::fromStdString(hookDir));
    environment.insert("CV_HOOK_PROGRAM", hold.program);
    environment.insert("CV_HOOK_AT", hold.at);
    QProcess till;
    till.setWorkingDirectory(
        QString::fromStdString(hold.folder.empty() ? home.dir() : hold.folder));
    till.setProcessEnvironment(environment);
    till.start(QString::fromStdString(homeFile("tillodesk")), arguments);
    HeldTillRun run;
    run.held = pumpUntil([&] { return platform::fileExists(hookDir + "/held"); },
                         std::chrono::seconds(60));
    if (run.held)
        whileHeld(till);
    writeFile(hookDir + "/go", "");
    run.ended = pumpUntil([&] { return till.state() == QProcess::NotRunning; }, bound);
    if (!run.ended) {
        till.kill();
        till.waitForFinished(10000);
    }
    run.exitCode = till.exitCode();
    run.output = till.readAllStandardOutput().toStdString();
    return run;
}

// Runs the till with `arguments` while its server stops at `at`.
HeldTillRun runTillHoldingTheServer(const ClientHome& home, const QStringList& arguments,
                                    const char* at, const std::function<void()>& whileHeld,
                                    std::chrono::seconds bound) {
    return runTillHeld(
        home, arguments, {"cvserver", at, {}}, [&](QProcess&) { whileHeld(); }, bound);
}

// Kills the home's server (cvserver) and waits until it has gone.
void killServersOf(const ClientHome& home) {
    for (const auto& process : platform::findProcessesByName("cvserver"))
        if (platform::folderOf(process.path) == home.dir())
            if (auto handle = platform::ProcessHandle::open(process.pid)) {
                handle->terminate();
                handle->waitForExit(std::chrono::seconds(10));
            }
}

// The connection to the terminal goes just before the payment is sent, with nobody at the
// display (the till asks for automatic approval): the payment ends at once as not approved,
// with the reason, and the server is free for the next one.
TEST(VimRoadUnattended, APaymentThatCannotBeSentEndsAtOnce) {
    if (!platform::fileExists(fixtureFile("file_hook.so")))
        GTEST_SKIP() << "the file-operation hook is not built";
    ClientHome home(ServerKind::RealManager);
    home.useRealVimPlugin();
    home.config(vimMaster(15, 25));
    writeFile(home.file("KX_VIM.ini"), "[Scenario]\nDelayMs=2000\n");
    writeTill(home);
    // The manager notes the running payment just before it hands it to the plug-in, with the
    // terminal registered; then the terminal's connection goes.
    const HeldTillRun run = runTillHoldingTheServer(
        home, {"pay", "100,00", "LOST-1"}, "rename-before:CV_Master.config:LastReceiptStatus=-1",
        [&] { writeFile(home.file("KX_VIM.ini"), "[Scenario]\nDelayMs=2000\nConnectionLost=1\n"); },
        std::chrono::seconds(30));
    const std::string& output = run.output;
    ASSERT_TRUE(run.held);
    EXPECT_TRUE(run.ended) << output;
    EXPECT_EQ(run.exitCode, 1) << output;
    EXPECT_THAT(output, HasSubstr("Result: NOT APPROVED\n"));
    EXPECT_THAT(output, HasSubstr("ResponseMessage: Avbruten ( Betalningen kunde inte skickas till "
                                  "terminalen Error: Connection to the card terminal lost )\n"));
    EXPECT_THAT(output, HasSubstr("ResponsePaidAmount: 0\n"));

    // The terminal is back: the next payment is paid.
    writeFile(home.file("KX_VIM.ini"), "[Scenario]\n");
    const auto [exitCode, next] =
        runTill(home, QProcessEnvironment::systemEnvironment(), {"pay", "30", "NEXT-1"});
    EXPECT_EQ(exitCode, 0) << next;
    EXPECT_THAT(next, HasSubstr("Result: APPROVED\n"));
}

// The system as installed runs without the tests' hook: a queue of answers and a cashier's
// script named in its environment change nothing. The test mode's box closes unanswered and the
// payment goes on, although the script would have cancelled it.
TEST(VimRoadWithoutTheHook, TheTestsVariablesChangeNothing) {
    ClientHome home(ServerKind::RealManager);
    home.useRealVimPlugin();
    home.config(vimMaster(30, 25));
    writeFile(home.file("KX_VIM.ini"), "[Scenario]\nTestMode=1\nDelayMs=1500\n");
    writeTill(home);
    writeFile(home.file("answers.txt"), "1\n1\n1\n");
    writeFile(home.file("cashier.txt"), "wait Insert, swipe or tap card\ncancel\n");
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove("LD_PRELOAD");
    environment.insert("CV_TEST_UI_ANSWERS", QString::fromStdString(home.file("answers.txt")));
    environment.insert("CV_TEST_PAY_DIALOG_SCRIPT",
                       QString::fromStdString(home.file("cashier.txt")));

    const auto [exitCode, output] = runTill(home, environment, {"pay", "15"});

    EXPECT_EQ(exitCode, 0) << output;
    EXPECT_THAT(output, HasSubstr("Result: APPROVED\n"));
    EXPECT_EQ(readFile(home.file("answers.txt")), "1\n1\n1\n");
    EXPECT_THAT(home.logs(), Not(HasSubstr("Operation cancelled by the cashier")));
}

// Two terminals, each its own server with the manager: one VIM with the simulated terminal, one
// stand-alone; each payment is collected with what its own terminal answered.
TEST(VimMultiPayment, AVimAndAStandAloneTerminalPayAtOnce) {
    ClientHome home(ServerKind::RealManager);
    home.useRealExternPlugin();
    home.useRealVimPlugin();
    home.config(VimAndStandAloneMaster);
    writeFile(home.file("KX_VIM.ini"), "[Scenario]\nTip=2\nCardType=MAESTRO\n");
    MessageBoxRecorder boxes(platform::MessageResult::No);
    client::TFormMasterProcess master(home.dir(), fastTimings());
    ASSERT_TRUE(master.IsMultiPayment);
    TMakePayment vim = autoApprovedMultiPayment(1, 30, "V-1");
    TMakePayment standAlone = autoApprovedMultiPayment(2, 22, "V-2");
    ASSERT_TRUE(payOnTwoTerminals(master, home, vim, standAlone));

    EXPECT_TRUE(vim.ResponseIsSuccess);
    EXPECT_DOUBLE_EQ(vim.ResponsePaidAmount, 30);
    EXPECT_DOUBLE_EQ(vim.Tip, 2);
    EXPECT_EQ(vim.GetResponseCardType(), "MAESTRO");
    EXPECT_EQ(vim.GetResponseReference().rfind("SIM", 0), 0u) << vim.GetResponseReference();
    EXPECT_EQ(vim.PaymentSolutionIndex, 1);
    EXPECT_TRUE(standAlone.ResponseIsSuccess);
    EXPECT_DOUBLE_EQ(standAlone.ResponsePaidAmount, 22);
    EXPECT_EQ(standAlone.GetResponseCardType(), "Extern");
    EXPECT_EQ(standAlone.GetResponseCustReceiptTxt(), "Disk\r\nBelopp: 22");
    EXPECT_EQ(standAlone.PaymentSolutionIndex, 2);
    EXPECT_THAT(boxes.texts, ::testing::IsEmpty());
}

// Multi-payments on a slow VIM terminal (terminal 1, a stand-alone one on terminal 2), each
// till run of its own, in the home as its working folder.
struct SlowVimMultiPaymentHome {
    SlowVimMultiPaymentHome() {
        home.useRealExternPlugin();
        home.useRealVimPlugin();
        home.config(VimAndStandAloneMaster);
        writeFile(home.file("KX_VIM.ini"), "[Scenario]\nDelayMs=3000\n");
        writeTill(home);
        till.setWorkingDirectory(QString::fromStdString(home.dir()));
    }

    // Starts the till with `arguments` and waits until the terminal runs its payment.
    bool startTillUntilTheTerminalRuns(const QStringList& arguments) {
        till.start(QString::fromStdString(homeFile("tillodesk")), arguments);
        return pumpUntil(
            [&] { return home.logs().find("Insert, swipe or tap card") != std::string::npos; },
            std::chrono::seconds(60));
    }

    // What the terminal charged for `receipt`.
    int purchasesOf(const std::string& receipt) const {
        return countOf(readFile(home.file("KX_VIM.journal")), receipt + "\tPURCHASE\t");
    }

    ClientHome home{ServerKind::RealManager};
    QProcess till;
};

// What a request of RB is told while RA's payment is on-going: RA and how it stands, then this.
constexpr const char* RefusedForRb = "ResponseMessage: *** PAYMENT OF RECEIPT RA ON TERMINAL 1 ";
constexpr const char* NothingSentForRb = " - COLLECT IT WITH ITS OWN RECEIPT FIRST; NOTHING "
                                         "WAS SENT FOR THE PAYMENT OF RECEIPT RB\n";

// The till crashes during the multi-payment of RA; restarted, it starts a new receipt and pays
// RB on the same terminal. RB is refused, told what became of RA and nothing of RA's result,
// and never sent; RA's own receipt then collects RA's approval. The terminal charged RA once.
TEST(VimMultiPaymentTakenUp, APaymentTakenUpAfterARestartGoesOnlyToItsOwnReceipt) {
    SlowVimMultiPaymentHome slow;
    const ClientHome& home = slow.home;
    const QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    ASSERT_TRUE(slow.startTillUntilTheTerminalRuns({"multi", "1", "100", "RA"})) << home.logs();
    slow.till.kill();
    ASSERT_TRUE(slow.till.waitForFinished(10000));
    ASSERT_EQ(runTill(home, environment, {"new"}).first, 0);

    const auto [exitCode, output] = runTill(home, environment, {"multi", "1", "50", "RB"});

    EXPECT_EQ(exitCode, 1) << output;
    EXPECT_THAT(output, HasSubstr("Result: NOT APPROVED\n"));
    EXPECT_THAT(output, HasSubstr(RefusedForRb));
    EXPECT_THAT(output, HasSubstr(NothingSentForRb));
    EXPECT_THAT(output, HasSubstr("ResponsePaidAmount: 0\n"));
    EXPECT_THAT(output, HasSubstr("ResponseReference: \n"));
    EXPECT_THAT(output, HasSubstr("ResponseOutcomeUnknown: 0\n"));
    EXPECT_THAT(output, HasSubstr("--- Customer receipt ---\n--- Store receipt ---\n"));

    const auto [collectedExit, collected] = runTill(home, environment, {"multi", "1", "100", "RA"});
    EXPECT_EQ(collectedExit, 0) << collected;
    EXPECT_THAT(collected, HasSubstr("Result: APPROVED\n"));
    EXPECT_THAT(collected, HasSubstr("ResponsePaidAmount: 100\n"));
    EXPECT_THAT(collected, HasSubstr("ResponseReference: SIM"));
    EXPECT_THAT(collected, HasSubstr("PURCHASE\nVISA\nAmount 100 (752)\nReceipt RA\n"));
    EXPECT_EQ(slow.purchasesOf("RA"), 1) << readFile(home.file("KX_VIM.journal"));
    EXPECT_EQ(slow.purchasesOf("RB"), 0);
    EXPECT_THAT(home.clientLog(), HasSubstr("*** PAYMENT OF RECEIPT RA ON TERMINAL 1 "));
}

// A second till on the same home pays RB on terminal 1 while the first till's multi-payment of
// RA runs there: RB is refused and never sent, and is told no outcome of RA's as its own; the
// first till is told its approval.
TEST(VimMultiPaymentTakenUp, ASecondTillIsToldNothingOfTheFirstTillsPayment) {
    SlowVimMultiPaymentHome slow;
    const ClientHome& home = slow.home;
    ASSERT_TRUE(slow.startTillUntilTheTerminalRuns({"multi", "1", "100", "RA"})) << home.logs();

    const auto [exitCode, output] =
        runTill(home, QProcessEnvironment::systemEnvironment(), {"multi", "1", "50", "RB"});

    EXPECT_EQ(exitCode, 1) << output;
    EXPECT_THAT(output, HasSubstr("Result: NOT APPROVED\n"));
    EXPECT_THAT(output, HasSubstr(RefusedForRb));
    EXPECT_THAT(output, HasSubstr(NothingSentForRb));
    EXPECT_THAT(output, HasSubstr("ResponseOutcomeUnknown: 0\n"));
    EXPECT_THAT(output, Not(HasSubstr("OUTCOME UNKNOWN: PAYMENT OF RECEIPT RB")));
    ASSERT_TRUE(pumpUntil([&] { return slow.till.state() == QProcess::NotRunning; },
                          std::chrono::seconds(90)));
    const std::string first = slow.till.readAllStandardOutput().toStdString();
    EXPECT_EQ(slow.till.exitCode(), 0) << first;
    EXPECT_THAT(first, HasSubstr("Result: APPROVED\n"));
    EXPECT_THAT(first, HasSubstr("ResponsePaidAmount: 100\n"));
    EXPECT_EQ(slow.purchasesOf("RA"), 1) << readFile(home.file("KX_VIM.journal"));
    EXPECT_EQ(slow.purchasesOf("RB"), 0);
}

struct KilledAfterTheTerminalCase {
    const char* name;
    bool multiPayment;
    QStringList arguments;
    // The message the till is told: what it was (the till names a reversal's receipt itself),
    // and what to do.
    const char* what;
    const char* advice;
    const char* journalled; // the terminal's journal entry of the request
};

void PrintTo(const KilledAfterTheTerminalCase& c, std::ostream* out) {
    *out << c.name;
}

class KilledAfterTheTerminal : public ::testing::TestWithParam<KilledAfterTheTerminalCase> {};

// The simulated terminal has carried the request out and put it on its journal, and the server
// is killed before anybody was told: the till is told at once that the outcome is unknown, with
// the flag, and nothing sends the request again; its next run repeats only a receipt whose
// repeat asks. A multi-payment ends through the poll, not
// through the till giving up on it, and its client says once that the server is gone.
TEST_P(KilledAfterTheTerminal, TheTillIsToldAtOnceThatTheOutcomeIsUnknown) {
    const KilledAfterTheTerminalCase& c = GetParam();
    if (!platform::fileExists(fixtureFile("file_hook.so")))
        GTEST_SKIP() << "the file-operation hook is not built";
    ClientHome home(ServerKind::RealManager);
    home.useRealVimPlugin();
    if (c.multiPayment) {
        home.useRealExternPlugin();
        home.config(VimAndStandAloneMaster);
    } else {
        home.config(vimMaster(30, 25));
    }
    writeTill(home);
    // The terminal has written the request's entry and not yet closed its journal: the server
    // is killed. The till is given far less than its own five minutes of following a
    // multi-payment.
    const HeldTillRun run = runTillHoldingTheServer(
        home, c.arguments, "close-before:KX_VIM.journal", [&] { killServersOf(home); },
        std::chrono::seconds(120));
    const std::string& output = run.output;
    ASSERT_TRUE(run.held);
    ASSERT_TRUE(run.ended) << output;
    EXPECT_EQ(run.exitCode, 1) << output;
    EXPECT_THAT(output, HasSubstr("Result: NOT APPROVED\n"));
    EXPECT_THAT(output,
                HasSubstr(std::string("ResponseMessage: ") + OutcomeUnknownText + ": " + c.what));
    EXPECT_THAT(output, HasSubstr(std::string(c.advice) +
                                  "\r\nNo result came back. Check the terminal's own record "
                                  "of it.\r\n"));
    EXPECT_THAT(output, HasSubstr("ResponseOutcomeUnknown: 1\n"));
    const std::string journal = readFile(home.file("KX_VIM.journal"));
    EXPECT_EQ(countOf(journal, c.journalled), 1) << journal;
    // Only a receipt whose repeat asks for its outcome stays open for the till's next run.
    const bool repeatAsks = std::string(c.advice) == " - REPEAT THE RECEIPT";
    EXPECT_EQ(output.find("Receipt stays open") != std::string::npos, repeatAsks) << output;
    EXPECT_EQ(platform::fileExists(home.file("tillodesk.receipt")), repeatAsks);
    if (c.multiPayment) {
        const std::string clientLog = home.clientLog();
        EXPECT_EQ(
            countOf(clientLog, "PROCESS TERMINATED") - countOf(clientLog, "PROCESS TERMINATED?"), 1)
            << clientLog;
        // The till saw the payment end; it did not collect one still in progress.
        EXPECT_THAT(output, HasSubstr("OnGoingReceipt: 10\n"));
        EXPECT_THAT(clientLog, Not(HasSubstr("*** PAYMENT RESULT NOT RECEIVED"))) << clientLog;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Requests, KilledAfterTheTerminal,
    ::testing::Values(KilledAfterTheTerminalCase{"MultiPayment",
                                                 true,
                                                 {"multi", "1", "100", "K-1"},
                                                 "PAYMENT OF RECEIPT K-1",
                                                 " - REPEAT THE RECEIPT",
                                                 "K-1\tPURCHASE\t100\t"},
                      // A reference of blanks alone reaches the manager
                      // as none, which cannot tell a repeat of it from a
                      // new payment: nothing may send it again, and the
                      // till keeps no receipt open to repeat.
                      KilledAfterTheTerminalCase{"ReferenceOfBlanksAlone",
                                                 false,
                                                 {"pay", "100", "   "},
                                                 "PAYMENT",
                                                 " - CHECK THE TERMINAL BEFORE TRYING AGAIN",
                                                 "\tPURCHASE\t100\t"},
                      KilledAfterTheTerminalCase{"RefundWithAReferenceOfBlanksAlone",
                                                 false,
                                                 {"pay", "-80", "   "},
                                                 "REFUND",
                                                 " - CHECK THE TERMINAL BEFORE TRYING AGAIN",
                                                 "\tREFUND\t-80\t"},
                      KilledAfterTheTerminalCase{"Reversal",
                                                 false,
                                                 {"reverse", "40"},
                                                 "REVERSAL OF RECEIPT Q",
                                                 " - CHECK THE TERMINAL BEFORE TRYING AGAIN",
                                                 "\tREVERSAL\t"}),
    [](const ::testing::TestParamInfo<KilledAfterTheTerminalCase>& info) {
        return std::string(info.param.name);
    });

// A settlement carries no record to mark: one whose server is killed after the terminal
// settled, before the result was written, is reported to the till as failed, with the client's
// text.
TEST(VimRoadServerKilled, ASettlementIsReportedFailed) {
    if (!platform::fileExists(fixtureFile("file_hook.so")))
        GTEST_SKIP() << "the file-operation hook is not built";
    ClientHome home(ServerKind::RealManager);
    home.useRealVimPlugin();
    home.config(vimMaster(30, 25));
    writeFile(home.file("KX_VIM.ini"), "[Scenario]\nSettleText=Dagsavslut klar\n");
    writeTill(home);

    const HeldTillRun run = runTillHoldingTheServer(
        home, {"settle", "0"}, "rename-before:[0-9]*_Result.dat", [&] { killServersOf(home); },
        std::chrono::seconds(120));

    ASSERT_TRUE(run.held);
    ASSERT_TRUE(run.ended) << run.output;
    EXPECT_EQ(run.exitCode, 1) << run.output;
    EXPECT_EQ(run.output, "Result: FAILED\n--- Answer ---\n*** FAIL RECIEVE SETTLE RESPONSE\n");
}

// --- The manager's receipt records through the chain ---------------------------------------

// The receipt references of the manager's file of receipts whose outcome is unknown.
std::vector<std::string> unknownReceipts(const ClientHome& home) {
    std::vector<std::string> references;
    const std::string file = readFile(home.file("Logs/Unknown_Outcomes.dat"));
    constexpr std::string_view key = "ReceiptReference=";
    for (std::size_t at = file.find(key); at != std::string::npos; at = file.find(key, at + 1))
        references.push_back(file.substr(at + key.size(), file.find('\r', at) - at - key.size()));
    return references;
}

// 100 receipts whose outcome is unknown (as payments of other tills broke off), the bound of the
// file that holds them, and an approved receipt S-1. A reversal under a new receipt, which the
// terminal declines, leaves the file holding exactly them: the repeat of the oldest, U-1, asks
// the cashier and is not charged.
TEST(VimRoadReceiptGuard, AReversalTheTerminalDeclinesPushesNoUnknownReceiptOut) {
    ClientHome home(ServerKind::RealManager);
    useApprovingVimTerminal(home);
    std::string unknown;
    for (int receipt = 1; receipt <= 100; ++receipt) {
        const std::string number = std::to_string(receipt);
        unknown += "[Receipt" + number + "]\r\nReceiptReference=U-" + number +
                   "\r\nAmount=30\r\nSince=2026-01-02 10:00:00\r\n";
    }
    ASSERT_TRUE(platform::makeFolders(home.file("Logs"), 0700));
    writeFile(home.file("Logs/Unknown_Outcomes.dat"), unknown);
    const std::vector<std::string> held = unknownReceipts(home);
    writeFile(home.file("answers.txt"), "");
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("CV_TEST_UI_ANSWERS", QString::fromStdString(home.file("answers.txt")));
    const auto [paidExit, paid] = runTill(home, environment, {"pay", "20", "S-1"});
    ASSERT_EQ(paidExit, 0) << paid;

    writeFile(home.file("KX_VIM.ini"), "[Scenario]\nOutcome=decline\n");
    const auto [reversedExit, reversed] = runTill(home, environment, {"reverse", "20"});
    EXPECT_EQ(reversedExit, 1) << reversed;
    EXPECT_THAT(reversed, HasSubstr("Result: NOT APPROVED\n"));
    EXPECT_EQ(unknownReceipts(home), held);

    // The cashier is asked, and answers no.
    writeFile(home.file("KX_VIM.ini"), "[Scenario]\n");
    writeFile(home.file("answers.txt"), std::to_string(platform::MessageResult::No) + "\n");
    const auto [repeatExit, repeat] = runTill(home, environment, {"pay", "30", "U-1"});
    EXPECT_EQ(repeatExit, 1) << repeat;
    EXPECT_THAT(repeat, HasSubstr("ResponseMessage: *** OUTCOME UNKNOWN: PAYMENT OF RECEIPT U-1"));
    EXPECT_EQ(readFile(home.file("answers.txt")), "") << "the cashier was asked";
    const std::string journal = readFile(home.file("KX_VIM.journal"));
    EXPECT_EQ(countOf(journal, "U-1\tPURCHASE"), 0) << journal;
    EXPECT_EQ(countOf(journal, "S-1\tPURCHASE"), 1) << journal;
    EXPECT_EQ(countOf(journal, "\tREVERSAL\t"), 0) << journal;
}

// Two tills on one home, each from a working folder of its own, pay on one terminal. Till A is
// killed once the terminal approved its receipt and the server recorded it, before A heard of
// it; till B then pays a receipt of its own. A's next run repeats its open receipt, which the
// manager answers from its saved result: the terminal charged it once.
TEST(VimRoadReceiptGuard, AReceiptWhoseTillDiedAfterItsApprovalIsAnsweredAfterAnotherTillPaid) {
    if (!platform::fileExists(fixtureFile("file_hook.so")))
        GTEST_SKIP() << "the file-operation hook is not built";
    ClientHome home(ServerKind::RealManager);
    useApprovingVimTerminal(home);
    const std::string settings = "[Till]\nCashier=Kassa 1\nReceiptPrefix=Q\nAutoApprove=1\n";
    const std::string tillA = home.tillFolder("till-a", settings);
    const std::string tillB = home.tillFolder("till-b", settings);
    const HeldTillRun killed = runTillHeld(
        home, {"pay", "40", "A-1"}, {"tillodesk", "open-after:[0-9]*_Result.dat", tillA},
        [](QProcess& till) {
            till.kill();
            till.waitForFinished(10000);
        },
        std::chrono::seconds(60));
    ASSERT_TRUE(killed.held);
    ASSERT_THAT(readFile(tillA + "tillodesk.receipt"), HasSubstr("=A-1"));
    const QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    const auto [paidExit, paid] = runTill(home, environment, {"pay", "15", "B-1"}, tillB);
    ASSERT_EQ(paidExit, 0) << paid;

    const auto [repeatExit, repeat] = runTill(home, environment, {"pay", "40"}, tillA);

    EXPECT_THAT(repeat, HasSubstr("Repeating open receipt A-1\n"));
    EXPECT_EQ(repeatExit, 0) << repeat;
    EXPECT_THAT(repeat, HasSubstr("Result: APPROVED\n"));
    EXPECT_THAT(repeat, HasSubstr("ResponsePaidAmount: 40\n"));
    EXPECT_THAT(repeat, HasSubstr("Receipt A-1\n"));
    const std::string journal = readFile(home.file("KX_VIM.journal"));
    EXPECT_EQ(countOf(journal, "A-1\tPURCHASE"), 1) << journal;
    EXPECT_EQ(countOf(journal, "B-1\tPURCHASE"), 1) << journal;
    EXPECT_FALSE(platform::fileExists(tillA + "tillodesk.receipt"));
}

} // namespace
} // namespace cv::test
