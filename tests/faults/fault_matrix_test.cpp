// The fault matrix: one payment per row, disturbed at one step (a process killed, the disk full,
// the request file replaced by a link, the manager's saved result lost), then paid again by the
// cashier under the same receipt reference, then a next payment. Every row expects the same three
// things: the manager charged the receipt at most once, the till learned the charged result (at
// once, on its repeat, from a refusal saying the receipt was approved before, or the cashier from
// the terminal's own record when the manager asked whether to charge a broken-off payment again),
// and nothing stays stuck (every till run ends in time, the next payment is approved). The
// cashier answers that question from the charges the column counts: no when the receipt was
// charged.
//
// Each row runs through the fake manager (which stops "at the terminal" at a hold point and
// answers a repeated receipt reference from its charge), through the real manager with the
// stand-alone terminal plug-in approving automatically (whose receipt-reference guard answers
// a repeat from Logs/Last_Result.dat), and through the real manager with the VIM plug-in and
// the simulated terminal approving at once, whose charges are what the terminal's journal
// says it approved. The other steps are reached by a file-operation hook (file_hook.cpp)
// preloaded into the till and the server it starts.
//
// With CV_FAULT_MATRIX_DIR set, each row also writes its line of the matrix there
// (scripts/faults prints them).
#include "client_home.h"
#include "journal.h"

#include "cv/cv_master.h"
#include "cv/platform/files.h"
#include "cv/platform/process.h"
#include "cv/platform/profile_file.h"
#include "cv/receipt_reference.h"

#include <QDateTime>
#include <QProcess>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <ostream>
#include <span>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace cv::test {
namespace {

using namespace std::chrono_literals;

enum class Manager { Fake, Extern, Vim };

const char* kindName(Manager manager) {
    switch (manager) {
    case Manager::Fake:
        return "fake";
    case Manager::Extern:
        return "extern";
    case Manager::Vim:
        break;
    }
    return "vim";
}
enum class Victim { None, Till, Server };
enum class Disturbance {
    Kill,           // the victim is killed (SIGKILL) at the hold
    DiskFull,       // the disk is full from the start of the payment
    DiskFullAtHold, // the disk fills at the hold
    LinkToFile,     // at the hold the request becomes a link to another file
    LinkToFifo,     // ... to a FIFO
    LinkToZero,     // ... to /dev/zero
    // The real manager's saved result (Logs/Last_Result.dat), after the payment was approved
    SavedResultMissing,      // removed
    SavedResultGarbled,      // bytes that are no result
    SavedResultOtherReceipt, // an approval of another receipt, as another server copy leaves it
    // The victim stops answering at the hold until the till has given up, then goes on.
    SilentPastTheTill,
    // At the hold the terminal becomes slow; once it runs the payment its connection goes.
    TerminalConnectionLost,
    // The simulated terminal, for the first run only (KX_VIM.ini, removed after it)
    TerminalUnreachable, // its connection goes at the hold
    PartialApproval,     // it approves less than the amount from the start
    // The first run pays 0 with nobody at the display: the pay dialog's own check refuses it.
    NothingToPay,
};

// Where the payment stops. "terminal" is the manager at the card terminal: the fake manager's
// own hold, or for the real one the moment its receipt-reference record says a payment runs.
struct Hold {
    const char* program; // the program that stops (or whose writes fail), "" for none
    const char* at;      // CV_HOOK_AT, or "terminal"
};

struct Row {
    const char* name;
    const char* step;
    Victim victim;
    Disturbance disturbance;
    Hold hold;
    const char* fullNames = ""; // CV_HOOK_FULL for the disk rows
    // What the first run of the till must print besides the three checks (its refusal).
    bool firstRunRefused = false;
    // A step inside the simulated terminal, which only the VIM column has.
    bool insideTerminal = false;
    // An outcome other than OK that the row is known to have, and why; the matrix prints it
    // with the reason and the row expects it, so that a change either way shows.
    const char* knownOutcome = nullptr;
    const char* knownBecause = nullptr;
    // Repeats of the receipt the cashier makes whatever the first run printed (else one repeat
    // when it printed no approval), and whether the row needs the real manager's saved result.
    int repeats = 0;
    bool savedResult = false;
    // --- Rows of the client's own faults ---
    // The first run itself must print the approval: the client asks for the outcome again.
    bool firstRunLearns = false;
    // Two tills pay at once on terminals 1 and 2 (multi-payment), their clocks standing still
    // in one millisecond; no repeat, no next payment.
    bool twoTills = false;
    // The terminal never tells the first payment's outcome, which it may have charged: the first
    // run must say that the outcome is unknown, and the repeat must ask the cashier.
    bool noTerminalResult = false;
    // What the card paid for the receipt: what the terminal charges and the till must be told.
    const char* paid = "125,5";
    // A step of the real manager's pay dialog, which the fake manager has not.
    bool inPayDialog = false;
    // The repeat is the till's own next run, which gives no receipt: it must repeat the receipt
    // it kept open, and with nobody at the manager's box it is refused as still unknown.
    bool tillRunsAgain = false;
    // The row's payment is approved, then reversed; the reversal is the disturbed request.
    bool reversal = false;
    // The same till pays another receipt after the first run and before the cashier's repeat.
    bool anotherReceiptBetween = false;
    // The receipt reference the till gives, when not one made of the row's name.
    const char* receipt = nullptr;
    // Every run of the till pays as a multi-payment on terminal 1, followed until collected.
    bool multiPayment = false;
    // --- The receipt guard's rows ---
    // The receipt is paid, then reversed with the row's disturbance, then paid again.
    bool reversalThenRepeat = false;
    // --- The reused record's row ---
    // A till that keeps one record pays another receipt, reverses it and pays the row's receipt
    // on that record.
    bool reusedRecord = false;
    // --- The approved receipts' rows ---
    // A second till, from a working folder of its own, pays a receipt before the till that was
    // disturbed runs again and repeats the receipt it kept open.
    bool secondTillBetween = false;
    // Other tills' receipts fill the unknown outcomes to their bound behind the row's receipt; a
    // receipt is approved, and a reversal under a new receipt is declined, before the repeat.
    bool declinedReversalAtTheBound = false;
};

// Transaction ids are digits; the manager's Logs/Last_Result.dat is not a transaction file.
constexpr Hold TillBeforeRequest{"tillodesk", "rename-before:[0-9]*_In.dat"};
constexpr Hold ServerReadsRequest{"cvserver", "open-before:[0-9]*_In.dat"};
constexpr Hold AtTerminal{"cvserver", "terminal"};
constexpr Hold ServerBeforeResult{"cvserver", "rename-before:[0-9]*_Result.dat"};
constexpr Hold ServerAfterResult{"cvserver", "rename-after:[0-9]*_Result.dat"};
constexpr Hold TillReadResult{"tillodesk", "open-after:[0-9]*_Result.dat"};
// The simulated terminal has approved and journalled the payment; nobody was told yet.
constexpr Hold TerminalApproved{"cvserver", "close-before:KX_VIM.journal"};
// The real manager has recorded the receipt as approved and not yet saved its result.
constexpr Hold ServerSavesResult{"cvserver", "rename-before:Last_Result.dat"};
constexpr Hold NoHold{"", ""};

const Row Rows[] = {
    {"TillKilledBeforeRequest", "before the request is written", Victim::Till, Disturbance::Kill,
     TillBeforeRequest},
    {"ServerKilledBeforeRequest", "before the request is written", Victim::Server,
     Disturbance::Kill, TillBeforeRequest},
    {"TillKilledAfterSending", "after the request was sent", Victim::Till, Disturbance::Kill,
     ServerReadsRequest},
    {"ServerKilledAfterSending", "after the request was sent", Victim::Server, Disturbance::Kill,
     ServerReadsRequest},
    {"TillKilledAtTerminal", "manager at the terminal", Victim::Till, Disturbance::Kill,
     AtTerminal},
    {"ServerKilledAtTerminal", "manager at the terminal", Victim::Server, Disturbance::Kill,
     AtTerminal},
    {"TillKilledBeforeResult", "approved, result not complete", Victim::Till, Disturbance::Kill,
     ServerBeforeResult},
    {"ServerKilledBeforeResult", "approved, result not complete", Victim::Server, Disturbance::Kill,
     ServerBeforeResult},
    {"TillKilledBeforeAnswer", "result written, no answer", Victim::Till, Disturbance::Kill,
     ServerAfterResult},
    {"ServerKilledBeforeAnswer", "result written, no answer", Victim::Server, Disturbance::Kill,
     ServerAfterResult},
    {"TillKilledAfterReading", "after the till read the result", Victim::Till, Disturbance::Kill,
     TillReadResult},
    {"ServerKilledAfterReading", "after the till read the result", Victim::Server,
     Disturbance::Kill, TillReadResult},
    {"DiskFullAtHandshake",
     "disk full: the alive answer",
     Victim::None,
     Disturbance::DiskFull,
     {"cvserver", ""},
     "[0-9]*_Out.dat",
     true},
    {"DiskFullForRequest",
     "disk full: the request file",
     Victim::None,
     Disturbance::DiskFull,
     {"tillodesk", ""},
     "[0-9]*_In.dat",
     true},
    {"DiskFullAtTerminal", "disk full: result and answer", Victim::None,
     Disturbance::DiskFullAtHold, AtTerminal, "[0-9]*_Result.dat,[0-9]*_Out.dat", true},
    // Only the result cannot be written: the server's answer says so, which leaves the outcome
    // as open as no answer does.
    {"DiskFullForResult", "disk full: the result only", Victim::None, Disturbance::DiskFullAtHold,
     AtTerminal, "[0-9]*_Result.dat", true},
    {"RequestLinkedToFile", "request: link to another file", Victim::None, Disturbance::LinkToFile,
     ServerReadsRequest, "", true},
    {"RequestLinkedToFifo", "request: link to a FIFO", Victim::None, Disturbance::LinkToFifo,
     ServerReadsRequest, "", true},
    {"RequestLinkedToDevZero", "request: link to /dev/zero", Victim::None, Disturbance::LinkToZero,
     ServerReadsRequest, "", true},
    // The terminal approved and the server died before the manager heard: the repeat asks the
    // cashier, who checks the terminal's own record, whether to charge again.
    {"ServerKilledAfterApproval", "terminal approved, nobody told", Victim::Server,
     Disturbance::Kill, TerminalApproved, "", false, true},
    // The same, headless: the client repeats the receipt itself and the manager refuses it, as
    // nobody answers its box. The till keeps the receipt open; its next run repeats it and is
    // refused again, never charged as a new receipt.
    {.name = "ServerKilledChargedNextRun",
     .step = "charged, killed, the next run",
     .victim = Victim::Server,
     .disturbance = Disturbance::Kill,
     .hold = TerminalApproved,
     .insideTerminal = true,
     .tillRunsAgain = true},
    // The same with a reference of blanks alone, which the request file carries as none: no
    // manager can tell a repeat of it from a new payment, so nothing may send it again. The till
    // is told that the outcome is unknown and to check the terminal, whose record shows the
    // charge.
    {.name = "BlankReferenceCharged",
     .step = "blank reference, killed charged",
     .victim = Victim::Server,
     .disturbance = Disturbance::Kill,
     .hold = TerminalApproved,
     .insideTerminal = true,
     .receipt = "   "},
    // An approved receipt whose saved result cannot answer its repeats.
    {"SavedResultMissing", "saved result missing", Victim::None, Disturbance::SavedResultMissing,
     NoHold, "", false, false, nullptr, nullptr, 2, true},
    {"SavedResultGarbled", "saved result garbled", Victim::None, Disturbance::SavedResultGarbled,
     NoHold, "", false, false, nullptr, nullptr, 2, true},
    {"SavedResultOtherReceipt", "saved result of another receipt", Victim::None,
     Disturbance::SavedResultOtherReceipt, NoHold, "", false, false, nullptr, nullptr, 2, true},
    {"ServerKilledBeforeSaving", "approval recorded, not saved", Victim::Server, Disturbance::Kill,
     ServerSavesResult, "", false, false, nullptr, nullptr, 2, true},
    // The terminal took the request and lost its connection before it told the outcome: the
    // till is told that the outcome is unknown, and the repeat asks the cashier, who checks the
    // terminal's own record.
    {.name = "TerminalConnectionLost",
     .step = "connection lost, request sent",
     .victim = Victim::None,
     .disturbance = Disturbance::TerminalConnectionLost,
     .hold = AtTerminal,
     .insideTerminal = true,
     .noTerminalResult = true},
    // The same, then the till pays another receipt before the cashier repeats the first: the
    // repeat still asks the cashier.
    {.name = "UnknownThenAnotherPaid",
     .step = "R1 unknown, R2 paid, R1 repeat",
     .victim = Victim::None,
     .disturbance = Disturbance::TerminalConnectionLost,
     .hold = AtTerminal,
     .insideTerminal = true,
     .noTerminalResult = true,
     .anotherReceiptBetween = true},
    // The terminal cannot be reached when the payment is to be sent: nothing is charged, the
    // till is told why at once, and the cashier's repeat pays.
    {"RequestCannotBeSent", "a request that cannot be sent", Victim::None,
     Disturbance::TerminalUnreachable, AtTerminal, "", true, true},
    // The terminal approves 100 of the 125,50: the till is told what the card paid.
    {.name = "PartialApproval",
     .step = "a partial approval",
     .victim = Victim::None,
     .disturbance = Disturbance::PartialApproval,
     .hold = NoHold,
     .insideTerminal = true,
     .paid = "100"},
    // An automatic payment of 0: nobody is there to answer the dialog's box, so the till is told
    // at once that it is not approved, with the box's text; the cashier's repeat with the amount
    // pays.
    {.name = "NothingToPayUnattended",
     .step = "amount 0, automatic",
     .victim = Victim::None,
     .disturbance = Disturbance::NothingToPay,
     .hold = NoHold,
     .firstRunRefused = true,
     .inPayDialog = true},
    // A reversal whose connection goes once the terminal runs it: the till is told that its
    // outcome is unknown, and nothing reverses it a second time.
    {.name = "ReversalConnectionLost",
     .step = "reversal, connection lost",
     .victim = Victim::None,
     .disturbance = Disturbance::TerminalConnectionLost,
     .hold = NoHold,
     .insideTerminal = true,
     .reversal = true}};

// --- Rows of the client's own faults: a till learns the outcome of its own payment ----------
const Row TillRows[] = {
    // The manager approved, the server died before its result: the client starts a server
    // again and repeats the receipt, which the manager answers from its record.
    {.name = "ServerKilledApprovedUntold",
     .step = "approved, the till not told",
     .victim = Victim::Server,
     .disturbance = Disturbance::Kill,
     .hold = ServerBeforeResult,
     .firstRunLearns = true},
    // The approval comes after the till gave up waiting: the till says the outcome is unknown,
    // and the cashier's repeat is answered from the record.
    {"ServerSilentPastTheWait", "approved, silent past the wait", Victim::Server,
     Disturbance::SilentPastTheTill, ServerBeforeResult},
    {.name = "TwoTillsOneMillisecond",
     .step = "two tills, two terminals, 1 ms",
     .victim = Victim::None,
     .disturbance = Disturbance::Kill,
     .hold = {"tillodesk", ""},
     .twoTills = true},
    // A multi-payment on the VIM terminal (a stand-alone one on terminal 2) whose server is
    // killed once the terminal has charged it: the poll tells the till at once that the outcome
    // is unknown, and the repeat asks the cashier.
    {.name = "MultiPaymentServerKilled",
     .step = "multi-payment, charged, killed",
     .victim = Victim::Server,
     .disturbance = Disturbance::Kill,
     .hold = TerminalApproved,
     .insideTerminal = true,
     .noTerminalResult = true,
     .multiPayment = true},
};

// --- Rows of the receipt guard: a server killed between two of its writes ---------------------
// Each write that ends a charged payment, each followed by another receipt and then the
// cashier's repeat: the receipt stays held as unknown (the repeat asks the cashier, who finds the
// charge in the terminal's record) or is answered from its recorded result; it is never charged
// again. The VIM column only: the terminal's journal shows what was charged.
constexpr Hold ServerRecordsApproval{"cvserver",
                                     "rename-before:CV_Master.config:LastReceiptStatus=1"};
// The receipt leaves the unknown outcomes: the file is replaced without it.
constexpr Hold ServerForgetsUnknown{"cvserver",
                                    "rename-before:Unknown_Outcomes.dat:!ReceiptReference=RGuard"};
constexpr Row killedAtGuardWrite(const char* name, const char* step, Hold hold) {
    return {.name = name,
            .step = step,
            .victim = Victim::Server,
            .disturbance = Disturbance::Kill,
            .hold = hold,
            .repeats = 1,
            .anotherReceiptBetween = true};
}
const Row GuardRows[] = {
    killedAtGuardWrite("GuardSavedResult", "charged, killed: saved result", ServerSavesResult),
    killedAtGuardWrite("GuardRecord", "charged, killed: the record", ServerRecordsApproval),
    killedAtGuardWrite("GuardUnknownOutcomes", "charged, killed: unknown file",
                       ServerForgetsUnknown),
    // The receipt is paid, then reversed with the server killed once the terminal has paid it
    // back: the reversal is told unknown, and the receipt's next payment must not be answered
    // from its approval. The cashier, asked, finds the payment and its reversal in the terminal's
    // record and charges it again.
    {.name = "GuardReversalKilled",
     .step = "reversal paid back, killed",
     .victim = Victim::Server,
     .disturbance = Disturbance::Kill,
     .hold = TerminalApproved,
     .reversalThenRepeat = true},
};
// --- end of the receipt guard's rows ----------------------------------------------------------

// --- Rows of the approved receipts --------------------------------------------------------------
// The manager keeps every approved receipt with its saved result (Approved_Receipts.dat, written
// after Last_Result.dat and before the record): a server killed before that write; a till killed
// once its approval was recorded, a second till's payment, then its next run; and a reversal
// under a new receipt, declined, with the unknown outcomes at their bound. The VIM column only.
constexpr Hold ServerKeepsApproval{"cvserver",
                                   "rename-before:Approved_Receipts.dat:ReceiptReference=RGuard"};
const Row ApprovedRows[] = {
    killedAtGuardWrite("GuardApprovedReceipts", "charged, killed: approved file",
                       ServerKeepsApproval),
    {.name = "TillKilledSecondTillPaid",
     .step = "till killed recorded, 2nd till",
     .victim = Victim::Till,
     .disturbance = Disturbance::Kill,
     .hold = TillReadResult,
     .secondTillBetween = true},
    {.name = "DeclinedReversalAtBound",
     .step = "bound, reversal declined",
     .victim = Victim::Server,
     .disturbance = Disturbance::Kill,
     .hold = TerminalApproved,
     .insideTerminal = true,
     .declinedReversalAtTheBound = true},
};
// --- end of the approved receipts' rows ---------------------------------------------------------

// The multi-payment set-up of the two-till row: terminal 1 and 2 on their own solutions.
constexpr const char* TwoTerminalMaster =
    "[Master]\nISMULTIPAYMENT=1\nStopAndShowErrorMessage=0\n"
    "[MP_1]\nPaymentSolutionIndex=1\n[MP_2]\nPaymentSolutionIndex=2\n"
    "[KX_1_Kassa]\nName=Kassa\nIndex=1\nPaymentSolution=Extern\nPaymentSolutionIndex=15\n"
    "ReceiptTitle=Kassa\nReceiptAmountTitle=Summa:\n"
    "[KX_2_Disk]\nName=Disk\nIndex=2\nPaymentSolution=Extern\nPaymentSolutionIndex=15\n"
    "ReceiptTitle=Disk\nReceiptAmountTitle=Belopp:\n";
// --- end of the client's rows ------------------------------------------------------------------

// --- The taken-up row: a multi-payment taken up after a restart goes to its own receipt ----
// The till is killed once the terminal has charged its multi-payment; restarted, it starts a
// new receipt and pays another receipt on the same terminal, which must be refused without a
// charge and without the first payment's result; the first receipt's repeat collects its
// approval.
const Row TakenUpRows[] = {
    {.name = "TakenUpOtherReceipt",
     .step = "till killed, new receipt paid",
     .victim = Victim::Till,
     .disturbance = Disturbance::Kill,
     .hold = TerminalApproved,
     .insideTerminal = true,
     .multiPayment = true},
};

bool isTakenUpRow(const Row& row) {
    return &row >= std::begin(TakenUpRows) && &row < std::end(TakenUpRows);
}
// --- end of the taken-up row -------------------------------------------------------------

// --- The reused record's row: a payment after a reversal on the same record ---------------
// The till keeps one record for its calls: it pays receipt A, reverses it, then pays the row's
// receipt on that record, and the server is killed once the terminal has charged it, before the
// manager saved its result. The terminal must have charged the receipt once, as a payment, and
// paid nothing back for it; the till learns it (its outcome told unknown, the cashier's repeat
// finds the charge in the terminal's record); the next payment is paid.
const Row ReusedRecordRows[] = {
    {.name = "ReusedRecordPayment",
     .step = "reused record: charged, killed",
     .victim = Victim::Server,
     .disturbance = Disturbance::Kill,
     .hold = {"cvserver", "rename-before:Last_Result.dat:ReceiptReference=RReusedRecord"},
     .reusedRecord = true},
};
// --- end of the reused record's row -------------------------------------------------------

constexpr const char* TillSettings = "[Till]\nCashier=Kassa 1\nReceiptPrefix=Q\nAutoApprove=1\n";

// The dialog checks the connection of a terminal that has been silent for Timeout seconds.
std::string vimMaster(int timeoutSeconds) {
    return "[Master]\nPaymentSolutionIndex=1\nStopAndShowErrorMessage=0\n"
           "[KX_1_VIM]\nName=VIM\nIndex=1\nPaymentSolution=VIM\nPaymentSolutionIndex=19\n"
           "Full Amount=1\nTimeout=" +
           std::to_string(timeoutSeconds) + "\n";
}

// The reversal row's slow terminal is slow from its registration on, which must not time out.
int timeoutSeconds(const Row& row) {
    if (row.disturbance != Disturbance::TerminalConnectionLost)
        return 30;
    return row.reversal ? 10 : 5;
}

// A terminal slow enough to lose its connection while it runs a payment.
constexpr const char* SlowTerminal = "[Scenario]\nDelayMs=6000\n";
constexpr const char* TerminalRunsThePayment = "Insert, swipe or tap card";

constexpr const char* Amount = "125,50";
constexpr const char* PrintedAmount = "ResponsePaidAmount: 125,5\n";
constexpr const char* NextAmount = "7,25";
constexpr const char* PrintedNextAmount = "ResponsePaidAmount: 7,25\n";
// A till run that takes longer waits for something that will not come: a till whose server
// stays silent gives up after a few replies it waited for in vain (each the system's own wait of
// 5 s). The till's request wait is longer still, so a till that waits for all of it shows here.
constexpr auto TillBound = 60s;
constexpr auto TillRequestWait = 2 * TillBound;
constexpr auto HoldBound = 60s;
constexpr auto ServerCloseBound = 10s;
// A server that reads without end grows; it is stopped long before it hurts the machine.
constexpr long ServerMemoryBoundKiB = 1024L * 1024;

struct TillRun {
    bool ended = false;
    bool killed = false;
    std::string output;
    // The manager asked whether to charge a broken-off payment again; the cashier, who had
    // checked the terminal's own record, saw the charge there and said no.
    bool cashierAsked = false;
    bool cashierSawCharge = false;
    bool approved() const { return output.find("Result: APPROVED\n") != std::string::npos; }
    bool approvedWith(const char* printedAmount) const {
        return output.find("Result: APPROVED\n") != std::string::npos &&
               output.find(printedAmount) != std::string::npos;
    }
    // Refused, with the till told that the receipt was approved before.
    bool toldApproved() const {
        return output.find("Result: NOT APPROVED\n") != std::string::npos &&
               output.find(" was already approved ") != std::string::npos;
    }
    // Told to look at the terminal's record before paying again: a repeat would be a new payment.
    bool toldToCheckBeforeTryingAgain() const {
        return output.find(" - CHECK THE TERMINAL BEFORE TRYING AGAIN") != std::string::npos;
    }
    // Refused, with the till told to look at the terminal's own record of the receipt: the
    // manager knows that it was approved, or that its last payment broke off.
    bool toldToCheckTheTerminal() const {
        return output.find("Result: NOT APPROVED\n") != std::string::npos &&
               output.find("Check the terminal's own record") != std::string::npos;
    }
    // In the shared text and with the flag.
    bool toldOutcomeUnknown() const {
        return output.find(std::string("ResponseMessage: ") + OutcomeUnknownText) !=
                   std::string::npos &&
               output.find("ResponseOutcomeUnknown: 1\n") != std::string::npos;
    }
    bool repeated(const std::string& receipt) const {
        return output.find("Repeating open receipt " + receipt + "\n") != std::string::npos;
    }
    bool refusedWithAReason() const {
        const auto at = output.find("ResponseMessage: ");
        return output.find("Result: NOT APPROVED\n") != std::string::npos &&
               at != std::string::npos && output[at + 17] != '\n';
    }
};

// One payment the manager charged: its receipt reference and amount.
struct Charge {
    std::string receipt;
    std::string amount;
};

class PaymentUnderFault {
public:
    PaymentUnderFault(Manager manager, const Row& row)
        : manager_(manager), row_(row),
          home_(manager == Manager::Fake ? ServerKind::Real : ServerKind::RealManager),
          hookDir_(home_.file("hook")) {
        platform::makeFolders(hookDir_, 0700);
        if (manager == Manager::Fake) {
            std::string script = "[Fake]\nGuardReceipts=1\n";
            if (std::string(row.hold.at) == "terminal")
                script += "HoldFolder=" + hookDir_ + "\n";
            home_.script(script);
        } else if (manager == Manager::Extern) {
            home_.useRealExternPlugin();
            home_.config(ExternMaster);
        } else {
            // No scenario: the terminal approves at once. A lost connection is found soon
            // enough for the till's bound.
            home_.useRealVimPlugin();
            if (row.multiPayment) {
                home_.useRealExternPlugin();
                home_.config(VimAndStandAloneMaster);
            } else {
                home_.config(vimMaster(timeoutSeconds(row)));
            }
        }
        writeFile(home_.file("quenby.ini"), TillSettings);
    }

    // Runs the row; answers the matrix line's outcome and what was seen.
    std::pair<std::string, std::string> run() {
        if (row_.twoTills)
            return runTwoTills();
        if (row_.reversal)
            return runReversal();
        if (isTakenUpRow(row_))
            return runTakenUp();
        if (row_.reversalThenRepeat)
            return runReversalThenRepeat();
        if (row_.reusedRecord)
            return runReusedRecord();
        if (row_.secondTillBetween)
            return runSecondTillBetween();
        if (row_.declinedReversalAtTheBound)
            return runDeclinedReversalAtTheBound();
        const std::string named = "R" + std::string(row_.name).substr(0, 12);
        const std::string given = row_.receipt != nullptr ? row_.receipt : named;
        // The receipt as every process names it, and as the charges are counted.
        const std::string receipt = CarriedReceiptReference(given);
        const std::string printedPaid = "ResponsePaidAmount: " + std::string(row_.paid) + "\n";
        const char* const printed = printedPaid.c_str();
        if (row_.disturbance == Disturbance::DiskFull)
            writeFile(hookDir_ + "/full", "");
        if (row_.disturbance == Disturbance::PartialApproval)
            writeFile(home_.file("KX_VIM.ini"), "[Scenario]\nTip=-25,5\n");
        const bool nothingToPay = row_.disturbance == Disturbance::NothingToPay;
        const TillRun first = pay(nothingToPay ? "0" : Amount, given, true);
        // The client's own check: what the first run's payment charged, before any repeat.
        const long chargedByFirstRun = chargesOf(receipt);
        platform::removeFile(hookDir_ + "/full");
        platform::removeFile(home_.file("KX_VIM.ini"));
        disturbSavedResult();
        if (row_.disturbance == Disturbance::TerminalConnectionLost)
            writeFile(home_.file("KX_VIM.ini"), "[Scenario]\n"); // the connection is back
        if (manager_ == Manager::Extern)
            noteApprovalKilledBeforeItsLog(receipt);
        const std::string receiptBetween = "M" + named.substr(1);
        if (row_.anotherReceiptBetween &&
            !pay(NextAmount, receiptBetween, false).approvedWith(PrintedNextAmount))
            notes_.push_back("the receipt paid in between was not approved");
        // The cashier repeats what was not approved, also after a till that hung was ended; told
        // to check the terminal before trying again, only what the terminal did not charge.
        std::vector<TillRun> repeats;
        const bool chargeSeenAtTheTerminal =
            first.toldToCheckBeforeTryingAgain() && chargedByFirstRun > 0;
        const int repeatCount =
            row_.repeats > 0 ? row_.repeats
                             : (first.approvedWith(printed) || chargeSeenAtTheTerminal ? 0 : 1);
        for (int i = 0; i < repeatCount; ++i)
            repeats.push_back(row_.tillRunsAgain ? pay(Amount, "", false) : repeatPayment(given));
        const std::string nextReceipt = "N" + named.substr(1);
        const TillRun next = pay(NextAmount, nextReceipt, false);

        // The VIM column counts what the terminal charged; its manager's log must agree.
        const std::string charger = manager_ == Manager::Vim ? "the terminal" : "the manager";
        const std::vector<Charge> charged = charges();
        int count = 0;
        std::vector<std::string> lost;
        for (const Charge& charge : charged) {
            // A till's run without a receipt pays this sale: a new receipt charges it again.
            const bool thisSale =
                charge.receipt == receipt || (row_.tillRunsAgain && charge.receipt != nextReceipt);
            if (thisSale) {
                ++count;
                if (charge.amount != row_.paid)
                    lost.push_back(charger + " charged " + charge.amount + " for 125,50 (" +
                                   row_.paid + " expected)");
            } else if (charge.receipt != nextReceipt &&
                       !(row_.anotherReceiptBetween && charge.receipt == receiptBetween)) {
                lost.push_back(charger + " charged " + charge.amount + " for the receipt \"" +
                               charge.receipt + "\"");
            }
        }
        if (manager_ == Manager::Vim) {
            // A server killed during a payment never logs it; it must never log more.
            const bool serverKilled = row_.victim == Victim::Server &&
                                      row_.disturbance == Disturbance::Kill && hold_ == "held";
            const std::vector<Charge> logged = managerLogCharges();
            for (const std::string& which : {receipt, nextReceipt}) {
                const auto of = [&](const std::vector<Charge>& charges) {
                    return std::count_if(charges.begin(), charges.end(),
                                         [&](const Charge& c) { return c.receipt == which; });
                };
                if (of(logged) > of(charged) ||
                    (of(logged) < of(charged) && !(serverKilled && which == receipt)))
                    lost.push_back("payments of \"" + which + "\": " + std::to_string(of(charged)) +
                                   " charged by the terminal, " + std::to_string(of(logged)) +
                                   " in the manager's log");
            }
        }
        // The till learns the charge from an approval it prints, from a refusal that says the
        // receipt was approved before, or the cashier from the terminal's own record when asked.
        // A first run that repeated the receipt itself after its server died may end told to
        // check the terminal, which shows the charge.
        bool learned = first.approvedWith(printed) || first.toldApproved() ||
                       (count > 0 && first.toldToCheckTheTerminal());
        bool silent = row_.firstRunRefused && first.ended &&
                      (!first.refusedWithAReason() ||
                       (nothingToPay && first.output.find("ResponseMessage: Avbruten ( Felaktigt "
                                                          "belopp 0 )\n") == std::string::npos));
        for (const TillRun& repeat : repeats) {
            learned = learned || repeat.approvedWith(printed) || repeat.toldApproved() ||
                      repeat.cashierSawCharge;
            if (row_.repeats > 0 && repeat.ended && !repeat.approved() &&
                !repeat.refusedWithAReason())
                silent = true;
        }
        for (const TillRun* run : {&first, &next}) {
            if (run->approved() && !run->approvedWith(run == &next ? PrintedNextAmount : printed))
                lost.push_back("the till printed an approval of another amount");
        }
        for (const TillRun& repeat : repeats) {
            if (repeat.approved() && !repeat.approvedWith(printed))
                lost.push_back("the till printed an approval of another amount");
        }
        if (count > 0 && !learned)
            lost.push_back(charger + " charged, the till never learned it");
        if (learned && count == 0)
            lost.push_back("the till printed an approval nobody charged");
        // --- The client's own checks ---
        // A charged payment is never told as declined: a refusal of the first run says that
        // the outcome is unknown.
        if (chargedByFirstRun > 0 && first.ended && !first.killed && !first.approvedWith(printed) &&
            !first.toldOutcomeUnknown() && !first.toldToCheckTheTerminal())
            lost.push_back("the first run was told a decline of a charged payment");
        if (row_.firstRunLearns && !first.approvedWith(printed))
            lost.push_back("the first run was not told the approval");
        // --- end of the client's checks ---
        if (row_.noTerminalResult) {
            if (first.ended && !first.toldOutcomeUnknown())
                lost.push_back("the first run was told a decline of a payment nobody knows the "
                               "outcome of");
            for (const TillRun& repeat : repeats) {
                if (!repeat.cashierAsked)
                    lost.push_back("the repeat went to the terminal without asking the cashier");
            }
        }

        // A payment without a receipt reference is never repeated by itself: its till is told
        // that the outcome is unknown and to check the terminal.
        if (receipt.empty() && first.ended &&
            !(first.toldOutcomeUnknown() && first.toldToCheckBeforeTryingAgain()))
            lost.push_back("the first run of a payment without a reference was not told to check "
                           "the terminal");

        if (row_.tillRunsAgain) {
            if (first.ended && !first.toldOutcomeUnknown())
                lost.push_back("the first run's refused repeat was not told as unknown");
            for (const TillRun& repeat : repeats) {
                if (!repeat.repeated(receipt))
                    lost.push_back("the till's next run did not repeat the open receipt");
                else if (!repeat.toldOutcomeUnknown())
                    lost.push_back("the till's next run was not told that the outcome is unknown");
            }
        }

        if (!next.approvedWith(PrintedNextAmount))
            notes_.push_back("the next payment was not approved");

        std::string detail =
            hold_ + ", charged " + std::to_string(count) + ", first run " + summary(first);
        for (const TillRun& repeat : repeats)
            detail += ", repeat " + summary(repeat);
        detail += ", next " + summary(next);
        for (const auto& text : lost)
            detail += "; " + text;
        for (const auto& text : notes_)
            detail += "; " + text;
        if (silent)
            detail += "; a run was refused without a reason";
        if (count > 1)
            return {"DOUBLED", detail};
        if (!lost.empty())
            return {"LOST", detail};
        if (stuck_ || !notes_.empty())
            return {"STUCK", detail};
        if (silent)
            return {"SILENT", detail};
        return {"OK", detail};
    }

private:
    static std::string summary(const TillRun& run) {
        const std::string asked = !run.cashierAsked      ? ""
                                  : run.cashierSawCharge ? " (asked: no)"
                                                         : " (asked: yes)";
        if (run.killed)
            return "killed";
        if (!run.ended)
            return "did not end";
        if (run.approved())
            return "approved" + asked;
        const auto at = run.output.find("ResponseMessage: ");
        if (at == std::string::npos)
            return "no result";
        // The first line of the message; its lines end in CR LF.
        const auto end = run.output.find_first_of("\r\n", at);
        return "refused \"" + run.output.substr(at + 17, end - at - 17) + "\"" + asked;
    }

    // The row's outcome and what was seen: `detail`, what was lost and the notes.
    std::pair<std::string, std::string> verdict(bool doubled, const std::vector<std::string>& lost,
                                                std::string detail) const {
        for (const auto& text : lost)
            detail += "; " + text;
        for (const auto& text : notes_)
            detail += "; " + text;
        if (doubled)
            return {"DOUBLED", detail};
        if (!lost.empty())
            return {"LOST", detail};
        if (stuck_ || !notes_.empty())
            return {"STUCK", detail};
        return {"OK", detail};
    }

    std::string answersFile() const { return hookDir_ + "/answers"; }

    // The cashier repeats the receipt. Asked by the manager whether to charge a broken-off
    // payment again, the cashier answers from the terminal's own record: no when it shows the
    // charge.
    TillRun repeatPayment(const std::string& receipt) {
        const std::vector<Charge> sofar = charges();
        const bool charged = std::any_of(sofar.begin(), sofar.end(), [&](const Charge& c) {
            return c.receipt == CarriedReceiptReference(receipt);
        });
        writeFile(answersFile(), charged ? "7\n" : "6\n");
        TillRun run = pay(Amount, receipt, false);
        run.cashierAsked = readFile(answersFile()).empty();
        run.cashierSawCharge = run.cashierAsked && charged;
        platform::removeFile(answersFile());
        return run;
    }

    // Each manager's own count of its charges.
    std::vector<Charge> charges() const {
        if (manager_ == Manager::Fake)
            return fakeManagerCharges();
        if (manager_ == Manager::Vim)
            return terminalCharges();
        std::vector<Charge> charges = managerLogCharges();
        if (approvalKilledBeforeItsLog_)
            charges.push_back(*approvalKilledBeforeItsLog_);
        return charges;
    }

    // The stand-alone terminal keeps no record of its own: a payment whose approval the manager
    // recorded, killed before it logged the payment, is charged all the same.
    void noteApprovalKilledBeforeItsLog(const std::string& receipt) {
        const platform::ProfileFile config(home_.file("CV_Master.config"));
        const std::vector<Charge> logged = managerLogCharges();
        if (config.readString("ReceiptReference", "ReceiptReference") == receipt &&
            config.readInteger("ReceiptReference", "LastReceiptStatus", -1) >= 1 &&
            std::none_of(logged.begin(), logged.end(),
                         [&](const Charge& c) { return c.receipt == receipt; }))
            approvalKilledBeforeItsLog_ = Charge{receipt, "125,5"};
    }

    // The saved-result rows change the manager's Last_Result.dat after the payment.
    void disturbSavedResult() {
        const std::string saved = home_.file("Logs/Last_Result.dat");
        switch (row_.disturbance) {
        case Disturbance::SavedResultMissing:
            if (!platform::removeFile(saved))
                notes_.push_back("no saved result to remove");
            break;
        case Disturbance::SavedResultGarbled: {
            constexpr char garbled[] = "\x01\xfe[DATA\0ResponseIsSuccess\x03=1\n\xff";
            writeFile(saved, std::string(garbled, sizeof garbled - 1));
            break;
        }
        case Disturbance::SavedResultOtherReceipt:
            writeFile(saved, "[DATA]\r\nResponseIsSuccess=1\r\nAmount=99,9\r\n"
                             "ReceiptReference=OTHER\r\nResponsePaidAmount=99,9\r\n");
            break;
        default:
            break;
        }
    }

    QProcessEnvironment environment() const {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("CV_CLIENT_START_PAUSE_MS", "300");
        environment.insert("CV_CLIENT_REQUEST_WAIT_S", QString::number(TillRequestWait.count()));
        environment.insert("CV_CLIENT_STATUS_INTERVAL_MS", "1000");
        // The hook comes before the sanitizer's runtime, which must not object to that. Leaks
        // are the other tests' concern: a leak check at each of the many exits here would
        // only slow the matrix down.
        environment.insert("ASAN_OPTIONS", environment.value("ASAN_OPTIONS") +
                                               ":verify_asan_link_order=0:detect_leaks=0");
        // Beside the tests' own hook that answers the boxes, which the test program preloads.
        const QString preloaded = environment.value("LD_PRELOAD");
        environment.insert("LD_PRELOAD", QString::fromStdString(fixtureFile("file_hook.so")) +
                                             (preloaded.isEmpty() ? "" : ":" + preloaded));
        environment.insert("CV_HOOK_DIR", QString::fromStdString(hookDir_));
        environment.insert("CV_HOOK_PROGRAM", row_.hold.program);
        if (std::string(row_.hold.at) != "terminal") {
            environment.insert("CV_HOOK_AT", row_.hold.at);
        } else if (manager_ != Manager::Fake) {
            // The real manager notes a running payment in its record just before the terminal.
            environment.insert("CV_HOOK_AT", "rename-before:CV_Master.config:LastReceiptStatus=-1");
        }
        environment.insert("CV_HOOK_FULL", row_.fullNames);
        environment.insert("CV_TEST_UI_ANSWERS", QString::fromStdString(answersFile()));
        return environment;
    }

    std::vector<pid_t> servers() const {
        std::vector<pid_t> pids;
        for (const auto& process : platform::findProcessesByName("cvserver")) {
            if (platform::folderOf(process.path) == home_.dir())
                pids.push_back(process.pid);
        }
        return pids;
    }

    static void kill(pid_t pid) {
        auto handle = platform::ProcessHandle::open(pid);
        ::kill(pid, SIGKILL);
        if (handle)
            handle->waitForExit(10s);
    }

    // A server that keeps growing is stopped: it would never answer again.
    bool serverRunsAway() {
        for (const pid_t pid : servers()) {
            std::ifstream status("/proc/" + std::to_string(pid) + "/status");
            for (std::string line; std::getline(status, line);) {
                if (line.rfind("VmRSS:", 0) == 0 &&
                    std::atol(line.c_str() + 6) > ServerMemoryBoundKiB) {
                    kill(pid);
                    notes_.push_back("the server grew without end");
                    return true;
                }
            }
        }
        return false;
    }

    void disturb(QProcess& till) {
        const std::string request = [&] {
            for (const auto& entry : platform::listEntries(home_.file("TRANSDATA"), "_In.dat"))
                return home_.file("TRANSDATA/" + entry.name);
            return std::string();
        }();
        const auto linkRequestTo = [&](const std::string& target) {
            platform::removeFile(request);
            if (::symlink(target.c_str(), request.c_str()) != 0)
                notes_.push_back("cannot link the request");
        };
        switch (row_.disturbance) {
        case Disturbance::Kill:
            if (row_.victim == Victim::Till) {
                till.kill();
                till.waitForFinished(10000);
            } else {
                for (const pid_t pid : servers())
                    kill(pid);
            }
            break;
        case Disturbance::DiskFull:
            break;
        case Disturbance::DiskFullAtHold:
            writeFile(hookDir_ + "/full", "");
            break;
        case Disturbance::LinkToFile:
            linkRequestTo(home_.file("quenby.ini"));
            break;
        case Disturbance::LinkToFifo: {
            const std::string fifo = home_.file("fifo");
            if (::mkfifo(fifo.c_str(), 0600) != 0)
                notes_.push_back("cannot make the FIFO");
            linkRequestTo(fifo);
            break;
        }
        case Disturbance::LinkToZero:
            linkRequestTo("/dev/zero");
            break;
        case Disturbance::SavedResultMissing:
        case Disturbance::SavedResultGarbled:
        case Disturbance::SavedResultOtherReceipt:
            break; // after the payment
        case Disturbance::SilentPastTheTill:
            // Held without answering until the till's run has ended; then it goes on.
            pumpUntil([&] { return till.state() == QProcess::NotRunning; }, TillBound);
            break;
        case Disturbance::TerminalConnectionLost:
            writeFile(home_.file("KX_VIM.ini"), SlowTerminal);
            break;
        case Disturbance::TerminalUnreachable:
            writeFile(home_.file("KX_VIM.ini"), "[Scenario]\nConnectionLost=1\n");
            break;
        case Disturbance::PartialApproval:
        case Disturbance::NothingToPay:
            break; // from the start
        }
    }

    // How often the terminal has shown that it runs a request.
    std::size_t timesTheTerminalRan() const {
        std::size_t times = 0;
        for (const auto& entry : platform::listEntries(home_.file("Logs"), ".log")) {
            const std::string log = readFile(home_.file("Logs/" + entry.name));
            for (auto at = log.find(TerminalRunsThePayment); at != std::string::npos;
                 at = log.find(TerminalRunsThePayment, at + 1))
                ++times;
        }
        return times;
    }

    // Once the terminal shows that it runs the till's request, its connection goes.
    void loseTerminalConnection(const QProcess& till, std::size_t ranBefore) {
        const auto running = [&] { return timesTheTerminalRan() > ranBefore; };
        if (!pumpUntil([&] { return running() || till.state() == QProcess::NotRunning; },
                       HoldBound) ||
            !running()) {
            notes_.push_back("the terminal never ran the payment");
            return;
        }
        writeFile(home_.file("KX_VIM.ini"), std::string(SlowTerminal) + "ConnectionLost=1\n");
    }

    // A till that ends asks its server to close down, and the server goes a moment later. The
    // cashier's next till comes after that, as it would: one started while the server is still
    // closing finds no window and is refused. A server that refuses to close stays.
    void waitForClosingServers() const {
        pumpUntil([&] { return servers().empty(); }, ServerCloseBound);
    }

    // Without a receipt the till repeats the one it kept open, else pays a new one.
    TillRun pay(const char* amount, const std::string& receipt, bool disturbed) {
        QStringList arguments =
            row_.multiPayment ? QStringList{"multi", "1", amount} : QStringList{"pay", amount};
        if (!receipt.empty())
            arguments << QString::fromStdString(receipt);
        return runTill(arguments, disturbed);
    }

    // From the home, or from the working folder `folder` of another till; the home's till, or
    // `program`.
    TillRun runTill(const QStringList& arguments, bool disturbed, const std::string& folder = {},
                    const std::string& program = homeFile("tillodesk")) {
        if (closeAsked_)
            waitForClosingServers();
        const std::size_t terminalRanBefore = timesTheTerminalRan();
        QProcess till;
        till.setWorkingDirectory(QString::fromStdString(folder.empty() ? home_.dir() : folder));
        till.setProcessEnvironment(environment());
        till.start(QString::fromStdString(program), arguments);
        TillRun run;
        if (disturbed && row_.hold.at[0] != '\0') {
            const std::string held = hookDir_ + "/held";
            const bool reached = pumpUntil(
                [&] { return platform::fileExists(held) || till.state() == QProcess::NotRunning; },
                HoldBound);
            if (reached && platform::fileExists(held)) {
                hold_ = "held";
                disturb(till);
                run.killed = row_.victim == Victim::Till && row_.disturbance == Disturbance::Kill;
            } else {
                hold_ = "the hold was never reached";
                stuck_ = true;
            }
            writeFile(hookDir_ + "/go", "");
        } else if (disturbed) {
            hold_ = "no hold";
        }
        if (disturbed && row_.disturbance == Disturbance::TerminalConnectionLost &&
            hold_ != "the hold was never reached")
            loseTerminalConnection(till, terminalRanBefore);
        run.ended = pumpUntil(
            [&] { return till.state() == QProcess::NotRunning || serverRunsAway(); }, TillBound);
        run.ended = run.ended && till.state() == QProcess::NotRunning;
        if (!run.ended) {
            stuck_ = true;
            notes_.push_back("the till's " + arguments.join(' ').toStdString() +
                             " did not end in time");
            till.kill();
            till.waitForFinished(10000);
        }
        run.output = till.readAllStandardOutput().toStdString();
        closeAsked_ = run.ended;
        return run;
    }

    // --- The reversal row -------------------------------------------------------------------

    // The receipt is paid, then reversed on a slow terminal whose connection goes once it runs
    // the reversal. The till must be told that the reversal's outcome is unknown (the shared
    // text and the flag), not a failure to retry; the terminal reverses at most once, as nothing
    // sends the reversal again by itself; the next payment is approved.
    std::pair<std::string, std::string> runReversal() {
        const std::string receipt = "R" + std::string(row_.name).substr(0, 12);
        const std::string nextReceipt = "N" + receipt.substr(1);
        const TillRun payment = pay(Amount, receipt, false);
        writeFile(home_.file("KX_VIM.ini"), SlowTerminal);
        const TillRun reversal = runTill({"reverse", Amount}, true);
        writeFile(home_.file("KX_VIM.ini"), "[Scenario]\n"); // the connection is back
        const TillRun next = pay(NextAmount, nextReceipt, false);

        int purchases = 0;
        int reversals = 0;
        for (const auto& entry :
             vim_terminal::readJournal(home_.file(vim_terminal::JournalFileName))) {
            purchases += entry.kind == "PURCHASE" && entry.receiptReference == receipt ? 1 : 0;
            reversals += entry.kind == "REVERSAL" ? 1 : 0;
        }
        std::vector<std::string> lost;
        if (!payment.approvedWith(PrintedAmount))
            notes_.push_back("the payment to reverse was not approved");
        if (reversal.ended && !reversal.toldOutcomeUnknown())
            lost.push_back("the reversal was not told as an outcome nobody knows");
        else if (reversal.ended && reversal.output.find(std::string(OutcomeUnknownText) +
                                                        ": REVERSAL") == std::string::npos)
            lost.push_back("the reversal's message does not name the reversal");
        if (!next.approvedWith(PrintedNextAmount))
            notes_.push_back("the next payment was not approved");

        return verdict(purchases > 1 || reversals > 1, lost,
                       hold_ + ", purchases " + std::to_string(purchases) + ", reversals " +
                           std::to_string(reversals) + ", payment " + summary(payment) +
                           ", reversal " + summary(reversal) + ", next " + summary(next));
    }

    // --- The receipt guard's reversal row ------------------------------------------------------

    // What the terminal holds for the receipt: its payments less the reversals after them (a
    // reversal names a receipt of its own and pays back the terminal's last approval).
    long netCharges(const std::string& receipt) const {
        long net = 0;
        for (const auto& entry :
             vim_terminal::readJournal(home_.file(vim_terminal::JournalFileName))) {
            if (entry.kind == "PURCHASE" && entry.receiptReference == receipt)
                ++net;
            else if (entry.kind == "REVERSAL" && net > 0)
                --net;
        }
        return net;
    }

    // The receipt paid, then reversed with the server killed at the hold, then the cashier's
    // repeat, then a next payment. The hold waits for the reversal: released until then.
    std::pair<std::string, std::string> runReversalThenRepeat() {
        const std::string receipt = "R" + std::string(row_.name).substr(0, 12);
        const std::string nextReceipt = "N" + receipt.substr(1);
        writeFile(hookDir_ + "/go", "");
        const TillRun payment = pay(Amount, receipt, false);
        platform::removeFile(hookDir_ + "/go");
        const TillRun reversal = runTill({"reverse", Amount}, true);
        // The cashier answers the manager's question from the terminal's record.
        writeFile(answersFile(), netCharges(receipt) > 0 ? "7\n" : "6\n");
        TillRun repeat = pay(Amount, receipt, false);
        repeat.cashierAsked = readFile(answersFile()).empty();
        platform::removeFile(answersFile());
        const TillRun next = pay(NextAmount, nextReceipt, false);

        const long net = netCharges(receipt);
        std::vector<std::string> lost;
        if (!payment.approvedWith(PrintedAmount))
            notes_.push_back("the payment to reverse was not approved");
        if (reversal.ended && !reversal.toldOutcomeUnknown())
            lost.push_back("the reversal was not told as an outcome nobody knows");
        if (repeat.approved() && net != 1)
            lost.push_back("the repeat was told approved, the terminal holds " +
                           std::to_string(net) + " payments of the receipt");
        if (!repeat.approved() && net == 1)
            lost.push_back("the terminal holds the receipt paid, the repeat was not told so");
        if (!next.approvedWith(PrintedNextAmount))
            notes_.push_back("the next payment was not approved");
        return verdict(net > 1, lost,
                       hold_ + ", charged " + std::to_string(net) + " net, payment " +
                           summary(payment) + ", reversal " + summary(reversal) + ", repeat " +
                           summary(repeat) + ", next " + summary(next));
    }

    // --- The reused record's row -----------------------------------------------------------

    // What the terminal's journal holds of `kind` for the receipt.
    long journalled(const std::string& receipt, const std::string& kind) const {
        const auto entries = vim_terminal::readJournal(home_.file(vim_terminal::JournalFileName));
        return std::count_if(entries.begin(), entries.end(), [&](const auto& entry) {
            return entry.receiptReference == receipt && entry.kind == kind;
        });
    }

    std::pair<std::string, std::string> runReusedRecord() {
        const std::string name = std::string(row_.name).substr(0, 12);
        const std::string first = "A" + name;
        const std::string receipt = "R" + name;
        const std::string nextReceipt = "N" + name;
        // The reusing till prints a line a call: "<export> <receipt>: <answer> paid <amount> ...".
        const TillRun till = runTill({QString::fromStdString(homeFile("CV_Master.so")), "pay",
                                      Amount, QString::fromStdString(first), "reverse", "pay",
                                      Amount, QString::fromStdString(receipt)},
                                     true, {}, fixtureFile("reusing_till"));
        const auto told = [&](const std::string& call) {
            const auto at = till.output.find(call);
            return at == std::string::npos
                       ? std::string()
                       : till.output.substr(at, till.output.find('\n', at) - at);
        };
        const std::string paid = told("MakePayment " + receipt + ": ");
        const bool approved = paid.find(": 1 paid 125,5 ") != std::string::npos;
        const bool toldUnknown = paid.find(" unknown 1 ") != std::string::npos;
        std::optional<TillRun> repeat;
        if (!approved) {
            // The cashier answers the manager's question from the terminal's record.
            writeFile(answersFile(), journalled(receipt, "PURCHASE") > 0 ? "7\n" : "6\n");
            repeat = pay(Amount, receipt, false);
            repeat->cashierAsked = readFile(answersFile()).empty();
            repeat->cashierSawCharge = repeat->cashierAsked && journalled(receipt, "PURCHASE") > 0;
            platform::removeFile(answersFile());
        }
        const TillRun next = pay(NextAmount, nextReceipt, false);

        const long purchases = journalled(receipt, "PURCHASE");
        const long reversals = journalled(receipt, "REVERSAL");
        std::vector<std::string> lost;
        if (told("MakeReversal " + first + ": ").find(": 1 paid -125,5 ") == std::string::npos ||
            journalled(first, "PURCHASE") != 1 || journalled(first, "REVERSAL") != 1)
            notes_.push_back("the first receipt was not paid and reversed");
        if (reversals > 0)
            lost.push_back(receipt + ", a payment, was paid back by the terminal " +
                           std::to_string(reversals) + " times");
        if (purchases == 0)
            lost.push_back("the terminal never charged " + receipt);
        if (purchases > 0 && till.ended && !approved && !toldUnknown)
            lost.push_back("the till was told a decline of a charged payment");
        if (purchases > 0 && !approved &&
            !(repeat && (repeat->approvedWith(PrintedAmount) || repeat->toldApproved() ||
                         repeat->cashierSawCharge)))
            lost.push_back("the terminal charged " + receipt + ", the till never learned it");
        if (!paid.empty() && paid.find(": 1 ") != std::string::npos && !approved)
            lost.push_back("the till was told another amount: " + paid);
        if (!next.approvedWith(PrintedNextAmount))
            notes_.push_back("the next payment was not approved");
        std::string detail = hold_ + ", purchases " + std::to_string(purchases) + ", reversals " +
                             std::to_string(reversals) + ", till " +
                             (till.ended ? (paid.empty() ? "no result" : paid) : "did not end");
        if (repeat)
            detail += ", repeat " + summary(*repeat);
        return verdict(purchases > 1, lost, detail + ", next " + summary(next));
    }

    // --- The approved receipts' rows ----------------------------------------------------------

    // The receipt paid with the till stopped at the hold and killed there; a second till pays a
    // receipt of its own from its own working folder; the till's next run repeats the receipt it
    // kept open, which must be answered, never charged again; then a next payment.
    std::pair<std::string, std::string> runSecondTillBetween() {
        const std::string receipt = "A" + std::string(row_.name).substr(0, 12);
        const std::string other = "B" + receipt.substr(1);
        const std::string nextReceipt = "N" + receipt.substr(1);
        const TillRun first = pay(Amount, receipt, true);
        const TillRun between = runTill({"pay", NextAmount, QString::fromStdString(other)}, false,
                                        home_.tillFolder("second-till", TillSettings));
        const TillRun repeat = pay(Amount, "", false);
        const TillRun next = pay(NextAmount, nextReceipt, false);

        const long charged = journalled(receipt, "PURCHASE");
        std::vector<std::string> lost;
        if (!between.approvedWith(PrintedNextAmount))
            notes_.push_back("the second till's payment was not approved");
        if (!repeat.repeated(receipt))
            lost.push_back("the till's next run did not repeat the open receipt");
        if (charged > 0 && !repeat.approvedWith(PrintedAmount) && !repeat.toldApproved())
            lost.push_back("the terminal charged " + receipt + ", its repeat was not told it");
        if (charged == 0 && repeat.approved())
            lost.push_back("the till printed an approval nobody charged");
        if (!next.approvedWith(PrintedNextAmount))
            notes_.push_back("the next payment was not approved");
        return verdict(charged > 1, lost,
                       hold_ + ", charged " + std::to_string(charged) + ", first run " +
                           summary(first) + ", second till " + summary(between) + ", next run " +
                           summary(repeat) + ", next " + summary(next));
    }

    // The receipt charged and its server killed before anybody heard (its outcome unknown);
    // other tills' receipts fill the unknown outcomes to their bound behind it; another receipt
    // is approved, and a reversal under a new receipt declined by the terminal. The cashier's
    // repeat must still ask, and the cashier finds the charge in the terminal's record.
    std::pair<std::string, std::string> runDeclinedReversalAtTheBound() {
        const std::string receipt = "U" + std::string(row_.name).substr(0, 12);
        const std::string approved = "S" + receipt.substr(1);
        const std::string nextReceipt = "N" + receipt.substr(1);
        const TillRun first = pay(Amount, receipt, true);
        platform::ProfileFile unknown(home_.file("Logs/Unknown_Outcomes.dat"));
        unknown.change([](platform::ProfileText& text) {
            for (int other = 1; text.sections().size() < 100; ++other) {
                // Appended: for a literal plus a number GCC 12 warns of an overlapping copy.
                std::string section = "Receipt";
                section += std::to_string(1'000'000 + other);
                std::string reference = "OTHER";
                text.writeString(section, "ReceiptReference", reference += std::to_string(other));
                text.writeString(section, "Amount", "10");
            }
            return true;
        });
        const TillRun paid = pay(NextAmount, approved, false);
        writeFile(home_.file("KX_VIM.ini"), "[Scenario]\nOutcome=decline\n");
        const TillRun reversal = runTill({"reverse", NextAmount}, false);
        platform::removeFile(home_.file("KX_VIM.ini"));
        const TillRun repeat = repeatPayment(receipt);
        const TillRun next = pay(NextAmount, nextReceipt, false);

        const long charged = journalled(receipt, "PURCHASE");
        std::vector<std::string> lost;
        if (!paid.approvedWith(PrintedNextAmount))
            notes_.push_back("the receipt to reverse was not approved");
        if (reversal.approved())
            notes_.push_back("the terminal did not decline the reversal");
        if (!repeat.cashierAsked)
            lost.push_back("the repeat went to the terminal without asking the cashier");
        if (charged > 0 && !repeat.cashierSawCharge)
            lost.push_back("the terminal charged, the till never learned it");
        if (!next.approvedWith(PrintedNextAmount))
            notes_.push_back("the next payment was not approved");
        return verdict(charged > 1, lost,
                       hold_ + ", charged " + std::to_string(charged) + ", first run " +
                           summary(first) + ", " + approved + " " + summary(paid) + ", reversal " +
                           summary(reversal) + ", repeat " + summary(repeat) + ", next " +
                           summary(next));
    }

    // --- end of the approved receipts' rows ----------------------------------------------------

    // --- The client's rows ------------------------------------------------------------------

    // How often the receipt has been charged so far.
    long chargesOf(const std::string& receipt) const {
        const std::vector<Charge> charged = manager_ == Manager::Fake     ? fakeManagerCharges()
                                            : manager_ == Manager::Extern ? managerLogCharges()
                                                                          : terminalCharges();
        return std::count_if(charged.begin(), charged.end(),
                             [&](const Charge& charge) { return charge.receipt == receipt; });
    }

    // Two tills on terminals 1 and 2 start together, each wall clock standing still in the
    // same millisecond; each must be told its own approved payment, each receipt charged once.
    std::pair<std::string, std::string> runTwoTills() {
        home_.config(TwoTerminalMaster);
        struct Till {
            const char* terminal;
            const char* amount;
            const char* printedAmount;
            const char* chargedAmount;
            std::string receipt;
            std::unique_ptr<QProcess> process = std::make_unique<QProcess>();
            TillRun run{};
        };
        Till tills[] = {
            {"1", Amount, PrintedAmount, "125,5", "A" + std::string(row_.name).substr(0, 12)},
            {"2", NextAmount, PrintedNextAmount, "7,25",
             "B" + std::string(row_.name).substr(0, 12)}};
        QProcessEnvironment environment = this->environment();
        environment.insert("CV_HOOK_CLOCK",
                           QString::number(QDateTime::currentMSecsSinceEpoch() + 5000));
        for (Till& till : tills) {
            till.process->setWorkingDirectory(QString::fromStdString(home_.dir()));
            till.process->setProcessEnvironment(environment);
        }
        for (Till& till : tills)
            till.process->start(
                QString::fromStdString(homeFile("tillodesk")),
                {"multi", till.terminal, till.amount, QString::fromStdString(till.receipt)});
        hold_ = "no hold";
        pumpUntil(
            [&] {
                return std::all_of(std::begin(tills), std::end(tills), [](const Till& till) {
                    return till.process->state() == QProcess::NotRunning;
                });
            },
            TillBound);
        std::vector<std::string> lost;
        std::string detail;
        for (Till& till : tills) {
            till.run.ended = till.process->state() == QProcess::NotRunning;
            if (!till.run.ended) {
                stuck_ = true;
                notes_.push_back("the till on terminal " + std::string(till.terminal) +
                                 " did not end in time");
                till.process->kill();
                till.process->waitForFinished(10000);
            }
            till.run.output = till.process->readAllStandardOutput().toStdString();
            detail += std::string(detail.empty() ? "" : ", ") + "terminal " + till.terminal + " " +
                      summary(till.run);
            if (till.run.ended && !till.run.approvedWith(till.printedAmount))
                lost.push_back("the till on terminal " + std::string(till.terminal) +
                               " was not told its own approval");
        }
        const std::string charger = manager_ == Manager::Vim ? "the terminal" : "the manager";
        const std::vector<Charge> charged =
            manager_ == Manager::Fake ? fakeManagerCharges() : managerLogCharges();
        int doubled = 0;
        for (const Till& till : tills) {
            int count = 0;
            for (const Charge& charge : charged) {
                if (charge.receipt != till.receipt)
                    continue;
                ++count;
                if (charge.amount != till.chargedAmount)
                    lost.push_back(charger + " charged " + charge.amount + " for " + till.amount);
            }
            detail += ", " + till.receipt + " charged " + std::to_string(count);
            if (count == 0)
                lost.push_back(charger + " never charged " + till.receipt);
            doubled += count > 1 ? 1 : 0;
        }
        for (const auto& text : lost)
            detail += "; " + text;
        for (const auto& text : notes_)
            detail += "; " + text;
        if (doubled > 0)
            return {"DOUBLED", detail};
        if (!lost.empty())
            return {"LOST", detail};
        if (stuck_)
            return {"STUCK", detail};
        return {"OK", detail};
    }
    // --- end of the two-till row -----------------------------------------------------------

    // --- The taken-up row ---------------------------------------------------------------

    // Receipt A's multi-payment, its till killed at the hold, then the restarted till's new
    // receipt B, A's repeat and a next receipt. B must be refused with a reason that names A
    // and be charged nothing; A charged once and its repeat told the approval; the next one paid.
    std::pair<std::string, std::string> runTakenUp() {
        const std::string receipt = "A" + std::string(row_.name).substr(0, 12);
        const std::string other = "B" + receipt.substr(1);
        const std::string nextReceipt = "N" + receipt.substr(1);
        const TillRun first = pay(Amount, receipt, true);
        if (!runTill({"new"}, false).ended)
            notes_.push_back("the till's new receipt did not end");
        const TillRun refused = pay(NextAmount, other, false);
        const TillRun repeat = pay(Amount, receipt, false);
        const TillRun next = pay(NextAmount, nextReceipt, false);

        std::vector<std::string> lost;
        const long charged = chargesOf(receipt);
        if (chargesOf(other) > 0)
            lost.push_back("the terminal charged " + other + " while " + receipt + " was on-going");
        if (refused.approved() || !refused.refusedWithAReason() ||
            refused.output.find("*** PAYMENT OF RECEIPT " + receipt + " ON TERMINAL 1 ") ==
                std::string::npos)
            lost.push_back(other + " was not refused naming " + receipt);
        if (refused.output.find(PrintedAmount) != std::string::npos || refused.toldOutcomeUnknown())
            lost.push_back(other + " was told the outcome of " + receipt);
        if (charged > 0 && !repeat.approvedWith(PrintedAmount))
            lost.push_back("the terminal charged " + receipt + ", its repeat was not told it");
        if (charged == 0 && repeat.approved())
            lost.push_back("the till printed an approval nobody charged");
        if (!next.approvedWith(PrintedNextAmount))
            notes_.push_back("the next payment was not approved");

        return verdict(charged > 1, lost,
                       hold_ + ", charged " + std::to_string(charged) + ", first run " +
                           summary(first) + ", " + other + " " + summary(refused) + ", repeat " +
                           summary(repeat) + ", next " + summary(next));
    }
    // --- end of the taken-up row -----------------------------------------------------------

    std::vector<Charge> fakeManagerCharges() const {
        std::vector<Charge> charges;
        std::istringstream log(home_.received());
        const std::string charged = "charged ref=";
        for (std::string line; std::getline(log, line);) {
            const auto amount = line.find(" amount=");
            if (line.rfind(charged, 0) == 0 && amount != std::string::npos)
                charges.push_back({line.substr(charged.size(), amount - charged.size()),
                                   line.substr(amount + 8)});
        }
        return charges;
    }

    std::vector<Charge> terminalCharges() const {
        std::vector<Charge> charges;
        for (const auto& entry :
             vim_terminal::readJournal(home_.file(vim_terminal::JournalFileName)))
            charges.push_back({entry.receiptReference, entry.amount});
        return charges;
    }

    std::vector<Charge> managerLogCharges() const {
        std::vector<Charge> charges;
        // The real manager logs each payment it ends: "...|<reference>|<cashier>|<account>|
        // <amount>|...". One it answered from its saved result is announced by a line before
        // it; its "Same Reference" line is no payment.
        const std::string cashier = "|Kassa 1|";
        std::string answeredFromSaved = "\n";
        for (const auto& entry : platform::listEntries(home_.file("Logs"), ".log")) {
            std::istringstream log(readFile(home_.file("Logs/" + entry.name)));
            for (std::string line; std::getline(log, line);) {
                constexpr std::string_view loading = "Loading saved last payment ";
                if (!line.empty() && line.back() == '\r')
                    line.pop_back();
                if (const auto at = line.find(loading); at != std::string::npos)
                    answeredFromSaved = line.substr(at + loading.size());
                const auto at = line.find(cashier);
                if (at == std::string::npos || line.find("|Same Reference|") != std::string::npos)
                    continue;
                const auto start = line.rfind('|', at - 1) + 1;
                if (start > at)
                    continue;
                const std::string receipt = line.substr(start, at - start);
                const bool repeated = receipt == answeredFromSaved;
                answeredFromSaved = "\n";
                if (repeated || line.find("SUCCESS |") == std::string::npos)
                    continue;
                const auto amountStart = line.find('|', at + cashier.size()) + 1;
                charges.push_back(
                    {receipt, line.substr(amountStart, line.find('|', amountStart) - amountStart)});
            }
        }
        return charges;
    }

    const Manager manager_;
    const Row& row_;
    ClientHome home_;
    const std::string hookDir_;
    bool stuck_ = false;
    bool closeAsked_ = false; // by the till that ran last
    std::string hold_ = "-";
    std::vector<std::string> notes_;
    std::optional<Charge> approvalKilledBeforeItsLog_;
};

struct MatrixCase {
    Manager manager;
    const Row* row;
};

void PrintTo(const MatrixCase& c, std::ostream* out) {
    *out << c.row->name;
}

// The table's rows in the manager's column.
std::vector<MatrixCase> casesFor(Manager manager) {
    std::vector<MatrixCase> cases;
    for (const Row& row : Rows) {
        if ((!row.insideTerminal || manager == Manager::Vim) &&
            (!row.savedResult || manager != Manager::Fake) &&
            (!row.inPayDialog || manager != Manager::Fake))
            cases.push_back({manager, &row});
    }
    // The VIM column's other rows are a part of their own (receiptCasesOnTheTerminal), so that
    // its two halves run side by side.
    if (manager != Manager::Vim)
        for (const Row& row : TillRows)
            if (!row.insideTerminal)
                cases.push_back({manager, &row});
    return cases;
}

// The VIM column's rows beyond the table: the client's, the guard's, the approved receipts', the
// taken-up row and the reused record's, whose truth is the simulated terminal's journal.
std::vector<MatrixCase> receiptCasesOnTheTerminal() {
    std::vector<MatrixCase> cases;
    // The simulated terminal plays one terminal: the two-till row runs on the other two.
    for (const Row& row : TillRows)
        if (!row.twoTills)
            cases.push_back({Manager::Vim, &row});
    for (const auto& rows :
         {std::span<const Row>(GuardRows), std::span<const Row>(ApprovedRows),
          std::span<const Row>(TakenUpRows), std::span<const Row>(ReusedRecordRows)})
        for (const Row& row : rows)
            cases.push_back({Manager::Vim, &row});
    return cases;
}

// Where a row's line of the matrix sorts: the table's rows, then the client's, then the
// guard's, then the taken-up row, then the reused record's, then the approved receipts'.
int lineNumber(const Row* row) {
    if (row >= std::begin(ApprovedRows) && row < std::end(ApprovedRows))
        return 700 + static_cast<int>(row - ApprovedRows);
    if (row >= std::begin(ReusedRecordRows) && row < std::end(ReusedRecordRows))
        return 600 + static_cast<int>(row - ReusedRecordRows);
    if (row >= std::begin(GuardRows) && row < std::end(GuardRows))
        return 400 + static_cast<int>(row - GuardRows);
    if (row >= std::begin(TillRows) && row < std::end(TillRows))
        return 300 + static_cast<int>(row - TillRows);
    if (isTakenUpRow(*row))
        return 500 + static_cast<int>(row - TakenUpRows);
    return 100 + static_cast<int>(row - Rows);
}

class FaultMatrix : public ::testing::TestWithParam<MatrixCase> {};

TEST_P(FaultMatrix, NoPaymentLostOrDoubledAndNothingStuck) {
    const MatrixCase& c = GetParam();
    const char* kind = kindName(c.manager);
    const auto [outcome, seen] = PaymentUnderFault(c.manager, *c.row).run();
    const char* expected = c.row->knownOutcome != nullptr ? c.row->knownOutcome : "OK";
    std::string detail = seen;
    if (c.row->knownOutcome != nullptr)
        detail = (outcome == expected ? "known: " : "known to be " + std::string(expected) + ": ") +
                 c.row->knownBecause + "; " + seen;
    char line[512];
    std::snprintf(line, sizeof line, "%-7s %-26s %-31s %-7s", kind, c.row->name, c.row->step,
                  outcome.c_str());
    const std::string matrixLine = std::string(line) + " " + detail + "\n";
    std::fputs(matrixLine.c_str(), stdout);
    if (const char* folder = std::getenv("CV_FAULT_MATRIX_DIR"))
        writeFile(std::string(folder) + "/" + kind + "-" + std::to_string(lineNumber(c.row)),
                  matrixLine);
    EXPECT_EQ(outcome, expected) << detail;
}

INSTANTIATE_TEST_SUITE_P(Fake, FaultMatrix, ::testing::ValuesIn(casesFor(Manager::Fake)),
                         [](const auto& info) { return std::string(info.param.row->name); });
INSTANTIATE_TEST_SUITE_P(Extern, FaultMatrix, ::testing::ValuesIn(casesFor(Manager::Extern)),
                         [](const auto& info) { return std::string(info.param.row->name); });
INSTANTIATE_TEST_SUITE_P(Vim, FaultMatrix, ::testing::ValuesIn(casesFor(Manager::Vim)),
                         [](const auto& info) { return std::string(info.param.row->name); });
INSTANTIATE_TEST_SUITE_P(VimReceipts, FaultMatrix, ::testing::ValuesIn(receiptCasesOnTheTerminal()),
                         [](const auto& info) { return std::string(info.param.row->name); });

} // namespace
} // namespace cv::test
