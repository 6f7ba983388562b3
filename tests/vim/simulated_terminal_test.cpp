// The simulated terminal KX_VIM.so, loaded as the registered VIM component class: the reports
// and result blocks of each scenario, the threads reports come from, the active-object rule and
// a lost connection.
#include "cv/log_file.h"
#include "cv/platform/component.h"
#include "cv/platform/process.h"
#include "cv/vim/vim_component.h"
#include "cv/vim/vim_result_block.h"
#include "journal.h"
#include "report_queue.h"
#include "report_recorder.h"
#include "scenario.h"
#include "test_support.h"
#include "vim_text.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace cv::vim;
using Kind = VimReportKind;

// The registration every fixture test passes to VimRegisterTerminal. Its TerminalId and
// TerminalName come back in the first report ("Register terminal Pos 7 TLX0042") and in the
// Result's ReferenceText ("Simulated terminal TLX0042 (Pos 7)"). Its Verify Signature=1 lets a
// scenario's Signature=1 reach the Result; a registration with Verify Signature=0 suppresses it,
// as ASignatureIsAskedForOnlyWhenTheRegistrationAllowsIt shows.
const std::u16string kRegistration = u"LOGPATH=/var/log/cv/;TerminalId=Pos 7;TerminalName=TLX0042;"
                                     u"Printer=;Verify Signature=1;Sprak=SE";

// Each test gets a fresh temporary home, the VIM component class registered against KX_VIM.so, and
// a ReportRecorder that the terminal's report function fills. Tests write a scenario, then call
// open() or openRegistered(), then pay() or another request, and wait on the recorder for the
// reports and Results that follow.
class SimulatedTerminal : public ::testing::Test {
protected:
    SimulatedTerminal() {
        // Set before the class is registered and any object created. The KX_VIM.ini and
        // KX_VIM.journal the tests put in home are the ones the terminal then acts on. The 1
        // replaces any value already in the environment.
        setenv("HomeOfCorvane", home.path().c_str(), 1);
        const cv::platform::ComponentClass terminalClass{kVimComponentClassId.data(),
                                                         kVimComponentClassName.data(), nullptr};
        // EXPECT rather than ASSERT, because a constructor cannot return early. If this fails,
        // createComponent in create() finds no class and reports its error there.
        EXPECT_TRUE(cv::platform::registerAssembly(library, {terminalClass}, true));
    }
    ~SimulatedTerminal() override {
        // Close a terminal still open so its running transaction and its active-object slot end
        // with the test. TheRegisteredTerminalStaysActiveUntilItIsClosed shows that closing clears
        // activeObject for the class.
        if (terminal)
            terminal->VimCloseTerminal();
        // Unset only after closing, so the terminal keeps its home for as long as it can still
        // act.
        unsetenv("HomeOfCorvane");
    }

    void scenario(const std::string& lines) {
        // Rewrites the whole file, so settings from an earlier scenario do not carry over. Several
        // tests change the scenario after registering, and the new settings govern the next
        // request without reopening. An empty argument leaves only the section header, which gives
        // the default approved run.
        cv::test::writeFile(home.file("KX_VIM.ini"), "[Scenario]\r\n" + lines);
    }
    std::shared_ptr<cv::platform::ComponentObject> create() {
        // On failure the object is null and instance.error says why. The EXPECT lets create()
        // return that null, so a caller dereferencing it fails at once.
        auto instance = cv::platform::createComponent(kVimComponentClassId);
        EXPECT_NE(instance.object, nullptr) << instance.error;
        return instance.object;
    }
    IVimComponent* open() {
        // Replaces any earlier object. Loops that reopen per case close the previous terminal
        // first with VimCloseTerminal.
        object = create();
        // A raw pointer borrowed from object's interface. After object is dropped, the registered
        // terminal can still be reached through activeObject.
        terminal = cv::platform::interfaceOf<IVimComponent>(*object);
        EXPECT_NE(terminal, nullptr);
        return terminal;
    }
    // Opens and registers the terminal, as the plug-in does, up to the registration's Result.
    std::optional<VimResult> openRegistered() {
        open();
        // The call only returns 1 for accepted. The registration's Result arrives later through
        // ReportRecorder::receive, which gets &recorder back as its context. awaitResult hands
        // back that Result, or an empty optional that callers ASSERT on.
        EXPECT_EQ(terminal->VimRegisterTerminal(u"", 0, &ReportRecorder::receive, &recorder,
                                                kRegistration),
                  1);
        return recorder.awaitResult();
    }
    std::int32_t pay(double amount, VimTransactionKind kind = VimTransactionKind::KindPayment) {
        // Only the amount and kind vary; the remaining arguments are fixed for every test. The
        // order reference R-1001 reappears as "Receipt R-1001" on the customer receipt and as the
        // first field of journal entries. The return is 1 when the request is taken and 0 when it
        // is refused; the outcome itself comes later as a ReportResult.
        return terminal->VimPaymentRequest(amount, 25, 0, 0, 752, u"R-1001", u"Anna", kind, u"1");
    }

    // The scenario file's folder; the library stays beside the libraries it needs.
    cv::test::TempDir home;
    // Resolved with homeFile rather than inside home, so the library loads beside its
    // dependencies. The installer test compares registeredComponentLibrary against this exact
    // string.
    const std::string library = cv::test::homeFile("KX_VIM.so");
    // Shared by every case of a looped test, so loops call recorder.clear() before each case.
    ReportRecorder recorder;
    std::shared_ptr<cv::platform::ComponentObject> object;
    // Null until open(); the destructor checks it before closing.
    IVimComponent* terminal = nullptr;
};

TEST_F(SimulatedTerminal, RegistrationReportsFromInsideTheCallAndThenFromItsOwnThread) {
    scenario("TestMode=1\r\n");
    const auto registered = openRegistered();
    ASSERT_TRUE(registered);
    EXPECT_EQ(registered->ResultCode, 1);
    EXPECT_EQ(registered->ReferenceText, "Simulated terminal TLX0042 (Pos 7)");
    EXPECT_EQ(registered->AidText, "1.0");
    EXPECT_EQ(terminal->VimGetInterfaceVersion(), 1);
    // 888 reads 1 from a registered terminal. The installer test reads 0 from a terminal that was
    // opened but never registered.
    EXPECT_EQ(terminal->VimQueryState(888), 1);

    const auto reports = recorder.reports();
    ASSERT_GE(reports.size(), 2u);
    EXPECT_EQ(reports[0].kind, Kind::ReportLogStatus);
    EXPECT_EQ(reports[0].text, "Register terminal Pos 7 TLX0042");
    // The first report comes synchronously inside VimRegisterTerminal, on the test's thread. All
    // later ones come from the terminal's own thread.
    EXPECT_EQ(reports[0].thread, std::this_thread::get_id());
    for (std::size_t i = 1; i < reports.size(); ++i)
        EXPECT_NE(reports[i].thread, std::this_thread::get_id()) << reports[i].text;
    // Exactly four reports, in this order; the Result is the last one.
    EXPECT_EQ(recorder.kinds(), (std::vector<Kind>{Kind::ReportLogStatus, Kind::ReportStatus,
                                                   Kind::ReportInfo, Kind::ReportResult}));
    EXPECT_EQ(recorder.malformed(), 0);
}

TEST_F(SimulatedTerminal, ARefusedRegistrationTellsItsCodeAndText) {
    const struct {
        const char* name;
        std::string lines;
        std::string message;
        std::string errorText;
    } cases[] = {
        {"with a message", "RegisterResult=7\r\nRegisterMessage=Unknown terminal\r\n",
         "Unknown terminal", "Unknown terminal"},
        {"without a message", "RegisterResult=0\r\nRegisterMessage=\r\n", "",
         "Registration refused"},
    };
    // Each case opens a new object and closes it at its end, so one refusal cannot affect the next
    // case.
    for (const auto& c : cases) {
        scenario(c.lines);
        recorder.clear();
        const auto result = openRegistered();
        ASSERT_TRUE(result) << c.name;
        // Any code but 1 is a refusal: the first case returns 7, the second 0.
        EXPECT_NE(result->ResultCode, 1) << c.name;
        EXPECT_EQ(result->MessageText, c.message) << c.name;
        // Worked from the second case: RegisterMessage is empty, so MessageText is "", yet the
        // error text falls back to "Registration refused". The tests read error text 5 after
        // registration and settlement and 1 after a payment; 2 throws.
        EXPECT_EQ(ansiFromUtf16(terminal->VimGetErrorText(5)), c.errorText) << c.name;
        // A refusal is also logged as an error report.
        EXPECT_EQ(recorder.await(Kind::ReportLogError).has_value(), true) << c.name;
        // Closing succeeds even on a terminal whose registration was refused.
        EXPECT_EQ(terminal->VimCloseTerminal(), 1);
    }
}

TEST_F(SimulatedTerminal, EachTransactionScenarioEndsWithItsResultBlock) {
    const struct {
        const char* name;
        std::string lines;
        double amount;
        VimTransactionKind kind;
        std::int32_t code;
        std::string message;
        // From the cases: a 100 payment with Tip=20 totals 120. The refund of -25 totals -25 and
        // keeps VerifySignature 0, although its scenario also has Tip=20 and Signature=1. The
        // balance request's Balance=512,5 reads as 512.5. Every decline totals 0.
        double total;
        std::int32_t verifySignature;
        std::string errorText; // VimGetErrorText(1) after the transaction
        std::string inReceipt; // of the store
    } cases[] = {
        {"approved payment with tip", "Tip=20\r\nCardType=MASTERCARD\r\n", 100,
         VimTransactionKind::KindPayment, 1, "Approved", 120, 0, "", "PURCHASE"},
        {"declined with code and text",
         "Outcome=decline\r\nDeclineCode=51\r\nDeclineText=Insufficient funds\r\n", 100,
         VimTransactionKind::KindPayment, 51, "Insufficient funds", 0, 0, "Terminal result code 51",
         "DECLINED 51"},
        {"signature to check", "Signature=1\r\n", 100, VimTransactionKind::KindPayment, 1,
         "Approved", 100, 1, "", "Signature"},
        {"refund", "Signature=1\r\nTip=20\r\n", -25, VimTransactionKind::KindPayment, 1, "Approved",
         -25, 0, "", "REFUND"},
        {"reversal", "", 100, VimTransactionKind::KindReversal, 1, "Approved", 100, 0, "",
         "REVERSAL"},
        {"balance request", "Balance=512,5\r\n", 0, VimTransactionKind::KindBalanceRequest, 1,
         "Approved", 512.5, 0, "", "Balance 512,5"},
        {"card load", "", 50, VimTransactionKind::KindLoadCard, 1, "Approved", 50, 0, "",
         "LOAD CARD"},
        {"outcome the terminal does not know", "Outcome=maybe\r\n", 100,
         VimTransactionKind::KindPayment, 2, "Unknown scenario outcome maybe", 0, 0,
         "Terminal result code 2", "DECLINED 2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        scenario(c.lines);
        recorder.clear();
        ASSERT_TRUE(openRegistered());
        // Returns as soon as the request is taken. The registration's Result is already recorded,
        // so awaitResult(2) asks for the second Result, the transaction's.
        ASSERT_EQ(pay(c.amount, c.kind), 1);
        const auto result = recorder.awaitResult(2);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->ResultCode, c.code);
        EXPECT_EQ(result->MessageText, c.message);
        EXPECT_DOUBLE_EQ(result->TotalAmount, c.total);
        EXPECT_EQ(result->VerifySignature, c.verifySignature);
        // A Result carries a terminal reference exactly when it approves (code 1). Declines,
        // including the unknown-outcome code 2, carry none.
        EXPECT_EQ(result->ReferenceText.empty(), c.code != 1);
        EXPECT_NE(result->StoreReceiptText.find(c.inReceipt), std::string::npos)
            << result->StoreReceiptText;
        EXPECT_NE(result->CustomerReceiptText.find("Receipt R-1001"), std::string::npos);
        // Empty after an approval. After a decline the text gives only the code ("Terminal result
        // code 51"), even when DeclineText set MessageText.
        EXPECT_EQ(ansiFromUtf16(terminal->VimGetErrorText(1)), c.errorText);
        // The request is acknowledged from inside the call; the card, the authorisation and
        // the outcome come from the terminal's thread.
        const auto reports = recorder.reports();
        // The acknowledgement is found by its "Request " prefix rather than by position, since the
        // number of reports before it is not pinned here.
        const auto request = std::find_if(reports.begin(), reports.end(), [](const auto& r) {
            return r.text.starts_with("Request ");
        });
        ASSERT_NE(request, reports.end());
        EXPECT_EQ(request->thread, std::this_thread::get_id());
        EXPECT_NE(reports.back().thread, std::this_thread::get_id());
        // The final report's text is "Approved" or "Declined", chosen by the same code-1 test as
        // ReferenceText.
        EXPECT_EQ(reports.back().text, c.code == 1 ? "Approved" : "Declined");
        EXPECT_EQ(terminal->VimCloseTerminal(), 1);
    }
    // Checked once, after every case has run.
    EXPECT_EQ(recorder.malformed(), 0);
}

TEST_F(SimulatedTerminal, WhatItApprovedIsOnItsJournalBeforeItsResultIsTold) {
    using cv::vim_terminal::JournalEntry;
    // The terminal's journal inside home, where approvals it makes are written.
    const std::string journal = home.file("KX_VIM.journal");
    std::vector<std::size_t> journalledAtResult;
    // Runs as each report is received, on the terminal's thread. When that report is the Result,
    // it records how many entries the journal holds at that moment.
    recorder.witness = [&](const Received& report) {
        if (report.kind == Kind::ReportResult)
            journalledAtResult.push_back(cv::vim_terminal::readJournal(journal).size());
    };
    const struct {
        const char* name;
        std::string lines;
        double amount;
        VimTransactionKind kind;
        std::optional<JournalEntry> entry; // the reference is the Result's
    } cases[] = {
        {"payment with tip", "Tip=20\r\n", 100, VimTransactionKind::KindPayment,
         JournalEntry{"R-1001", "PURCHASE", "120", ""}},
        {"refund", "", -25.5, VimTransactionKind::KindPayment,
         JournalEntry{"R-1001", "REFUND", "-25,5", ""}},
        {"reversal", "", 40, VimTransactionKind::KindReversal,
         JournalEntry{"R-1001", "REVERSAL", "40", ""}},
        {"declined", "Outcome=decline\r\n", 100, VimTransactionKind::KindPayment, std::nullopt},
    };
    // One registration serves all cases. Each rewritten scenario governs the next payment only.
    ASSERT_TRUE(openRegistered());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        scenario(c.lines);
        // The count before this payment; earlier cases have already added entries.
        const auto before = cv::vim_terminal::readJournal(journal);
        journalledAtResult.clear();
        recorder.clear();
        ASSERT_EQ(pay(c.amount, c.kind), 1);
        const auto result = recorder.awaitResult();
        ASSERT_TRUE(result);
        auto after = cv::vim_terminal::readJournal(journal);
        // Exactly one Result came, and the journal had already reached its final size when it was
        // told. An approval's entry is therefore written before its Result is reported.
        ASSERT_EQ(journalledAtResult, std::vector<std::size_t>{after.size()});
        // A decline adds no entry.
        if (!c.entry) {
            EXPECT_EQ(after.size(), before.size());
            continue;
        }
        ASSERT_EQ(after.size(), before.size() + 1);
        JournalEntry expected = *c.entry;
        // The terminal reference cannot be known in advance, so it is taken from the Result; the
        // entry must carry the same one. The amounts show a comma decimal ("-25,5") and include
        // the tip ("120").
        expected.terminalReference = result->ReferenceText;
        EXPECT_EQ(after.back(), expected);
    }
}

// The journal as earlier processes of the terminal left it: each approval is journalled on a
// line of its own under the reference after the highest one at the journal's end, and a line a
// write cut short or anything else there is no entry. When the end holds no reference although
// more precedes it, or the last reference there is, the next one cannot be known: nothing is
// written.
TEST(TerminalJournal, EachApprovalTakesTheReferenceAfterTheLastOneOnTheJournal) {
    using cv::vim_terminal::JournalTailBytes;
    // An entry whose reference SIM000041 makes SIM000042 the next. Several cases prefix it so the
    // expected next reference stays fixed.
    const std::string line41 = "R1\tPURCHASE\t10\tSIM000041\n";
    std::string longJournal;
    // Grows past three times JournalTailBytes, so only the end of the file is read. Entries are
    // numbered from SIM100001 upward, one per line.
    for (int n = 1; longJournal.size() <= 3 * JournalTailBytes; ++n)
        longJournal += "R\tPURCHASE\t1\tSIM" + std::to_string(100000 + n) + "\n";
    // One past the number on the last line, found by counting lines. With 3 lines it would be
    // SIM100004.
    const std::string longJournalsNext =
        "SIM" +
        std::to_string(100000 + std::count(longJournal.begin(), longJournal.end(), '\n') + 1);
    const struct {
        const char* name;
        std::optional<std::string> before; // none: no journal yet
        std::optional<std::string> reference;
    } cases[] = {
        {"no journal yet", std::nullopt, "SIM000001"},
        {"an empty journal", "", "SIM000001"},
        {"an earlier process's approvals", "R0\tREVERSAL\t5\tSIM000040\n" + line41, "SIM000042"},
        {"the highest reference not last", line41 + "R0\tPURCHASE\t5\tSIM000007\n", "SIM000042"},
        {"a line a write cut short", line41 + "R2\tPURCHASE\t1", "SIM000042"},
        {"a line cut short in its reference", line41 + "R2\tPURCHASE\t1\tSIM000099", "SIM000042"},
        {"lines that are no entry", line41 + "\x01\xfe\xff\n\n\tSIM000077\nA\tB\tC\tD\tSIM000078\n",
         "SIM000042"},
        {"references not the terminal's",
         line41 + "R3\tPURCHASE\t1\tREF99\nR4\tPURCHASE\t1\tSIM12x\nR5\tPURCHASE\t1\tSIM\n",
         "SIM000042"},
        {"a reference of more than six digits", "R1\tPURCHASE\t1\tSIM1234567\n", "SIM1234568"},
        {"the end of a journal larger than what is read", longJournal, longJournalsNext},
        {"an end without a reference after more",
         line41 + std::string(JournalTailBytes, 'x') + "\n", std::nullopt},
        {"the last reference there is", "R1\tPURCHASE\t1\tSIM9999999999999999999\n", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder per case, so each case starts from its own journal or from none.
        cv::test::TempDir folder;
        const std::string journal = folder.file("KX_VIM.journal");
        if (c.before)
            cv::test::writeFile(journal, *c.before);
        // Read before the approval, to check afterwards that earlier entries stay untouched.
        const auto entriesBefore = cv::vim_terminal::readJournal(journal);
        std::string why;

        // The order reference carries a tab and CR LF, and the last field "X" stands where the
        // terminal reference goes. The check below expects "R 9  " stored with each of those three
        // characters turned into a space, and "X" replaced by the reference just taken. An entry
        // thus stays one line of four tab-separated fields.
        const auto reference =
            cv::vim_terminal::journalApproval(journal, {"R\t9\r\n", "PURCHASE", "125,5", "X"}, why);

        EXPECT_EQ(reference, c.reference) << why;
        const auto entries = cv::vim_terminal::readJournal(journal);
        // A refusal must give a reason and leave the file byte for byte as it was.
        if (!c.reference) {
            EXPECT_FALSE(why.empty());
            EXPECT_EQ(cv::test::readFile(journal), *c.before);
            continue;
        }
        ASSERT_EQ(entries.size(), entriesBefore.size() + 1);
        // The new entry goes after the earlier ones; nothing before it is rewritten.
        EXPECT_TRUE(std::equal(entriesBefore.begin(), entriesBefore.end(), entries.begin()));
        EXPECT_EQ(entries.back(),
                  (cv::vim_terminal::JournalEntry{"R 9  ", "PURCHASE", "125,5", *c.reference}));
        // A second approval on the same journal takes the next reference. substr(3) drops "SIM",
        // so SIM000042 followed by SIM000043 compares 42 with 43. The same holds past six digits:
        // SIM1234568 is followed by SIM1234569.
        const auto next =
            cv::vim_terminal::journalApproval(journal, {"R10", "REFUND", "-3", ""}, why);
        ASSERT_TRUE(next) << why;
        EXPECT_EQ(std::stoull(next->substr(3)), std::stoull(c.reference->substr(3)) + 1) << *next;
    }
}

// A journal that cannot be used takes no approval, at once: a FIFO (which nobody writes to), a
// link, a folder, a folder that is missing.
TEST(TerminalJournal, AJournalThatCannotBeUsedTakesNothingAtOnce) {
    // The link's target, holding an entry. The final check shows it is neither appended to nor
    // truncated through the link.
    cv::test::TempDir folder;
    const std::string elsewhere = folder.file("elsewhere");
    cv::test::writeFile(elsewhere, "R1\tPURCHASE\t10\tSIM000041\n");
    const struct {
        const char* name;
        std::function<std::string()> make; // the journal's path
    } cases[] = {
        {"a FIFO",
         [&] {
             const std::string path = folder.file("fifo/KX_VIM.journal");
             std::filesystem::create_directories(folder.file("fifo"));
             ::mkfifo(path.c_str(), 0600);
             return path;
         }},
        {"a link",
         [&] {
             const std::string path = folder.file("link/KX_VIM.journal");
             std::filesystem::create_directories(folder.file("link"));
             std::filesystem::create_symlink(elsewhere, path);
             return path;
         }},
        {"a folder",
         [&] {
             const std::string path = folder.file("folder/KX_VIM.journal");
             // The journal's own path is a folder.
             std::filesystem::create_directories(path);
             return path;
         }},
        {"a missing folder", [&] { return folder.file("missing/KX_VIM.journal"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string why;
        // Each kind must be refused with no reference, and with a reason in why.
        EXPECT_EQ(cv::vim_terminal::journalApproval(c.make(), {"R2", "PURCHASE", "1", ""}, why),
                  std::nullopt);
        EXPECT_FALSE(why.empty());
    }
    EXPECT_EQ(cv::test::readFile(elsewhere), "R1\tPURCHASE\t10\tSIM000041\n");
}

// Terminals of several processes share one journal: each approval takes a reference of its
// own, also when they come at once.
TEST(TerminalJournal, ApprovalsAtOnceTakeReferencesOfTheirOwn) {
    cv::test::TempDir folder;
    const std::string journal = folder.file("KX_VIM.journal");
    // Threads here stand in for the terminals of separate processes, all on one journal path.
    constexpr int Terminals = 4;
    constexpr int Approvals = 25;
    std::vector<std::thread> terminals;
    for (int t = 0; t < Terminals; ++t)
        terminals.emplace_back([&journal] {
            for (int n = 0; n < Approvals; ++n) {
                std::string why;
                // Every one of the 25 approvals per thread must be journalled.
                EXPECT_TRUE(
                    cv::vim_terminal::journalApproval(journal, {"R", "PURCHASE", "1", ""}, why))
                    << why;
            }
        });
    for (std::thread& terminal : terminals)
        terminal.join();
    std::vector<std::string> references;
    for (const auto& entry : cv::vim_terminal::readJournal(journal))
        references.push_back(entry.terminalReference);
    // 4 threads times 25 approvals gives 100 entries; none may be lost to an interleaved write.
    ASSERT_EQ(references.size(), static_cast<std::size_t>(Terminals * Approvals));
    // Sorting lets adjacent_find detect duplicates. With the first at SIM000001 and the last at
    // SIM000100, 100 distinct references are exactly 1 to 100.
    std::sort(references.begin(), references.end());
    EXPECT_EQ(references.front(), "SIM000001");
    EXPECT_EQ(references.back(), "SIM000100");
    EXPECT_EQ(std::adjacent_find(references.begin(), references.end()), references.end());
}

// A terminal started again continues its references from the journal its earlier run left;
// an approval it cannot put on its journal ends declined, with nothing charged.
TEST_F(SimulatedTerminal, ItsReferencesContinueFromItsJournalAndItApprovesNothingItCannotJournal) {
    const std::string journal = home.file("KX_VIM.journal");
    // As an earlier run left it, ending at SIM000041, so this run's first approval must be
    // SIM000042.
    cv::test::writeFile(journal, "R-1000\tPURCHASE\t10\tSIM000041\n");
    ASSERT_TRUE(openRegistered());
    recorder.clear();
    ASSERT_EQ(pay(100), 1);
    const auto approved = recorder.awaitResult();
    ASSERT_TRUE(approved);
    EXPECT_EQ(approved->ResultCode, 1);
    EXPECT_EQ(approved->ReferenceText, "SIM000042");
    // The reference is printed on the receipt right before APPROVED.
    EXPECT_NE(approved->CustomerReceiptText.find("Ref SIM000042\r\nAPPROVED"), std::string::npos);

    // Swapping the journal file for a folder makes the next write fail while the terminal stays
    // registered.
    std::filesystem::remove(journal);
    std::filesystem::create_directories(journal);
    recorder.clear();
    ASSERT_EQ(pay(100), 1);
    const auto refused = recorder.awaitResult();
    ASSERT_TRUE(refused);
    // Not approved, with nothing charged: no reference and a total of 0. The decline is printed on
    // the receipt.
    EXPECT_EQ(refused->ResultCode, cv::vim_terminal::ResultNotJournalled);
    EXPECT_EQ(refused->MessageText,
              "Not approved: the terminal cannot write its journal KX_VIM.journal");
    EXPECT_EQ(refused->ReferenceText, "");
    EXPECT_EQ(refused->TotalAmount, 0);
    EXPECT_NE(refused->CustomerReceiptText.find("DECLINED 6"), std::string::npos);
    const auto reports = recorder.reports();
    // The write failure is also reported as an error log whose text names the journal.
    EXPECT_TRUE(std::any_of(reports.begin(), reports.end(), [](const auto& report) {
        return report.kind == Kind::ReportLogError &&
               report.text.starts_with("Cannot write the journal KX_VIM.journal: ");
    }));
}

TEST_F(SimulatedTerminal, ASignatureIsAskedForOnlyWhenTheRegistrationAllowsIt) {
    scenario("Signature=1\r\n");
    open();
    // Verify Signature=0 here overrides the scenario's Signature=1.
    ASSERT_EQ(terminal->VimRegisterTerminal(
                  u"", 0, &ReportRecorder::receive, &recorder,
                  u"LOGPATH=/tmp/;TerminalId=Pos 1;TerminalName=T1;Printer=;Verify Signature=0"),
              1);
    ASSERT_TRUE(recorder.awaitResult());
    ASSERT_EQ(pay(100), 1);
    const auto result = recorder.awaitResult(2);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->ResultCode, 1);
    EXPECT_EQ(result->VerifySignature, 0);
    // Neither the Result's flag nor the store receipt asks for a signature.
    EXPECT_EQ(result->StoreReceiptText.find("Signature"), std::string::npos);
}

TEST_F(SimulatedTerminal, TheReportsOfAPaymentComeInTheTerminalsOrder) {
    ASSERT_TRUE(openRegistered());
    recorder.clear();
    ASSERT_EQ(pay(100), 1);
    ASSERT_TRUE(recorder.awaitResult());
    // A payment's seven reports in this order; the Result is the seventh, at index 6.
    EXPECT_EQ(recorder.kinds(),
              (std::vector<Kind>{Kind::ReportStatus, Kind::ReportStatus, Kind::ReportDisplay,
                                 Kind::ReportInfo, Kind::ReportLogStatus, Kind::ReportDisplay,
                                 Kind::ReportResult}));
    // A second payment gets a reference of its own.
    ASSERT_EQ(pay(100), 1);
    const auto second = recorder.awaitResult(2);
    ASSERT_TRUE(second);
    // reports()[6] is the first payment's Result, since the recorder was cleared before it. The
    // second payment must not reuse its reference.
    EXPECT_NE(second->ReferenceText, recorder.reports()[6].result->ReferenceText);
}

TEST_F(SimulatedTerminal, TheTerminalAsksTheCashierAndActsOnTheAnswer) {
    // The terminal asks a kind-3 question with the prompt and the choices string shown.
    scenario("OptionKind=3\r\nOptionPrompt=Kontokort?\r\nOptionChoices=Ja=1;Nej=2\r\n"
             "OptionContinue=1\r\n");
    const struct {
        std::u16string answer;
        std::int32_t code;
        std::string message;
    } cases[] = {{u"1", 1, "Approved"}, {u"2", 2, "Declined by the answer 2"}};
    ASSERT_TRUE(openRegistered());
    // An answer while no question is open is refused with 0.
    EXPECT_EQ(terminal->VimSendResponse(u"1"), 0) << "nothing asked yet";
    for (const auto& c : cases) {
        recorder.clear();
        ASSERT_EQ(pay(100), 1);
        // Waits for the first report that carries a question; any report with a non-zero
        // optionKind counts.
        const auto question =
            recorder.await([](const Received& report) { return report.optionKind != 0; });
        ASSERT_TRUE(question);
        EXPECT_EQ(question->kind, Kind::ReportDisplay);
        EXPECT_EQ(question->text, "Kontokort?");
        EXPECT_EQ(question->optionKind, 3);
        EXPECT_EQ(question->optionText, "Ja=1;Nej=2");
        // Answer "1" leads on to an approval. Answer "2" ends the payment declined with code 2,
        // naming the answer in the message.
        EXPECT_EQ(terminal->VimSendResponse(c.answer), 1);
        const auto result = recorder.awaitResult();
        ASSERT_TRUE(result);
        EXPECT_EQ(result->ResultCode, c.code);
        EXPECT_EQ(result->MessageText, c.message);
        // A question takes one answer only; repeating it is refused.
        EXPECT_EQ(terminal->VimSendResponse(c.answer), 0) << "answered already";
    }
}

TEST_F(SimulatedTerminal, CancelAndAbortEndTheRunningTransaction) {
    const struct {
        const char* name;
        std::function<std::int32_t(IVimComponent&)> interrupt;
        std::int32_t code;
        Kind logged;
    } cases[] = {
        {"cancel", [](IVimComponent& t) { return t.VimSendCancelRequest(); }, 3,
         Kind::ReportLogWarning},
        {"abort", [](IVimComponent& t) { return t.VimAbort(); }, 4, Kind::ReportLogError},
    };
    ASSERT_TRUE(openRegistered());
    // From now on a terminal that takes a minute for each step.
    scenario("DelayMs=60000\r\n");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        recorder.clear();
        ASSERT_EQ(pay(100), 1);
        // The first Display shows the transaction is running before it is interrupted.
        ASSERT_TRUE(recorder.await(Kind::ReportDisplay));
        EXPECT_EQ(c.interrupt(*terminal), 1);
        const auto result = recorder.awaitResult();
        ASSERT_TRUE(result);
        // A cancel ends with code 3 and a warning log; an abort ends with code 4 and an error log.
        EXPECT_EQ(result->ResultCode, c.code);
        EXPECT_TRUE(recorder.await(c.logged));
        // Once the transaction has ended, a second interrupt finds nothing and returns 0.
        EXPECT_EQ(c.interrupt(*terminal), 0) << "nothing runs any more";
    }
}

TEST_F(SimulatedTerminal, ACancelTooLateIsRefusedAndTheTransactionGoesOn) {
    ASSERT_TRUE(openRegistered());
    // The question holds the transaction until the cashier answers.
    scenario("CancelTooLate=1\r\nOptionKind=1\r\nOptionPrompt=OK?\r\nOptionChoices=OK\r\n");
    recorder.clear();
    ASSERT_EQ(pay(100), 1);
    // Waits until the question is on screen, so the transaction is held while the cancel is tried.
    ASSERT_TRUE(recorder.await([](const Received& report) { return report.optionKind == 1; }));
    // The cancel is refused with 0, and its warning is reported synchronously from the caller's
    // thread.
    EXPECT_EQ(terminal->VimSendCancelRequest(), 0);
    const auto warning = recorder.await(Kind::ReportLogWarning);
    ASSERT_TRUE(warning);
    EXPECT_EQ(warning->thread, std::this_thread::get_id());
    // Answering the question lets the held transaction finish, approved.
    EXPECT_EQ(terminal->VimSendResponse(u"0"), 1);
    const auto result = recorder.awaitResult();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->ResultCode, 1);
}

TEST_F(SimulatedTerminal, SettlementReportsItsTextOrItsFailure) {
    const struct {
        const char* name;
        std::string lines;
        std::int32_t code;
        std::string message;
        std::string receipt;
        std::optional<std::string> resultText;
        std::string errorText;
    } cases[] = {
        {"done", "SettleText=Kortavslut 14 dec\r\n", 1, "Settlement done", "Kortavslut 14 dec",
         "Kortavslut 14 dec", ""},
        {"failed without a message", "SettleResult=9\r\nSettleMessage=\r\n", 9, "", "",
         std::nullopt, "Settlement refused"},
    };
    ASSERT_TRUE(openRegistered());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        scenario(c.lines);
        recorder.clear();
        // Returns 1 as soon as the settlement is taken; its Result arrives later on the recorder.
        ASSERT_EQ(terminal->VimSettle(u"0"), 1);
        const auto result = recorder.awaitResult();
        ASSERT_TRUE(result);
        EXPECT_EQ(result->ResultCode, c.code);
        EXPECT_EQ(result->MessageText, c.message);
        EXPECT_EQ(result->CustomerReceiptText, c.receipt);
        const auto reports = recorder.reports();
        const auto resultText = std::find_if(reports.begin(), reports.end(), [](const auto& r) {
            return r.kind == Kind::ReportResultText;
        });
        // A successful settlement reports its text both as a ReportResultText and on the customer
        // receipt. A failed one sends no ResultText report.
        if (c.resultText) {
            ASSERT_NE(resultText, reports.end());
            EXPECT_EQ(resultText->text, *c.resultText);
        } else {
            EXPECT_EQ(resultText, reports.end());
        }
        // Error text 5 is empty after success. After the failure it is "Settlement refused", even
        // though SettleMessage left MessageText empty.
        EXPECT_EQ(ansiFromUtf16(terminal->VimGetErrorText(5)), c.errorText);
    }
}

TEST_F(SimulatedTerminal, RequestsItCannotTakeAreRefusedWithAReason) {
    open();
    // Opened but not registered: payments are refused with 0, and settlement likewise.
    EXPECT_EQ(pay(100), 0);
    EXPECT_EQ(ansiFromUtf16(terminal->VimGetErrorText(1)), "Terminal not registered");
    EXPECT_EQ(terminal->VimSettle(u"0"), 0);
    // Registering without a report function is refused, and the reason is kept under error text 5.
    EXPECT_EQ(terminal->VimRegisterTerminal(u"", 0, nullptr, nullptr, kRegistration), 0);
    EXPECT_EQ(ansiFromUtf16(terminal->VimGetErrorText(5)), "No report function given");
    // These arguments make the calls throw VimComponentError instead of returning a value.
    EXPECT_THROW(terminal->VimQueryState(1), VimComponentError);
    EXPECT_THROW(terminal->VimGetErrorText(2), VimComponentError);

    // A fresh object, registered properly, for the busy checks that follow.
    ASSERT_TRUE(openRegistered());
    scenario("DelayMs=60000\r\n");
    ASSERT_EQ(pay(100), 1);
    // While the first payment runs, both a second payment and a settlement are refused as busy.
    EXPECT_EQ(pay(100), 0);
    EXPECT_EQ(ansiFromUtf16(terminal->VimGetErrorText(1)), "Terminal busy");
    EXPECT_EQ(terminal->VimSettle(u"0"), 0);
    // Cancelling ends the slow payment. awaitResult(2) then receives its Result, after the
    // registration's.
    EXPECT_EQ(terminal->VimSendCancelRequest(), 1);
    ASSERT_TRUE(recorder.awaitResult(2));
    // A kind with no matching enumerator is refused up front, and its number appears in the error
    // text.
    EXPECT_EQ(terminal->VimPaymentRequest(1, 0, 0, 0, 752, u"", u"", VimTransactionKind{7}, u""),
              0);
    EXPECT_EQ(ansiFromUtf16(terminal->VimGetErrorText(1)), "Unknown transaction kind 7");
}

TEST_F(SimulatedTerminal, ClosingEndsARunningTransactionWithoutAnotherReport) {
    ASSERT_TRUE(openRegistered());
    // Ten minutes per step, so the payment is surely still running when the terminal is closed.
    scenario("DelayMs=600000\r\n");
    ASSERT_EQ(pay(100), 1);
    ASSERT_TRUE(recorder.await(Kind::ReportDisplay));
    EXPECT_EQ(terminal->VimCloseTerminal(), 1);
    // The report count right after closing. Nothing may be added afterwards, not even a Result for
    // the ended payment.
    const std::size_t told = recorder.reports().size();
    // After closing, a request is refused, and it reports nothing either.
    EXPECT_EQ(pay(100), 0) << "closed: no report function any more";
    EXPECT_EQ(recorder.reports().size(), told);
    EXPECT_EQ(recorder.kinds().back(), Kind::ReportDisplay);
}

TEST_F(SimulatedTerminal, ALostConnectionMakesEveryOperationButClosingFail) {
    ASSERT_TRUE(openRegistered());
    // Set after registration. The loss then applies to every call that follows, including a new
    // registration.
    scenario("ConnectionLost=1\r\n");
    const std::function<void(IVimComponent&)> operations[] = {
        [](IVimComponent& t) { t.VimGetInterfaceVersion(); },
        [](IVimComponent& t) { t.VimSettle(u"0"); },
        [](IVimComponent& t) {
            // Even this registration, with a null context, must throw rather than be refused with
            // 0.
            t.VimRegisterTerminal(u"", 0, &ReportRecorder::receive, nullptr, kRegistration);
        },
        [](IVimComponent& t) {
            t.VimPaymentRequest(1, 0, 0, 0, 752, u"", u"", VimTransactionKind::KindPayment, u"");
        },
        [](IVimComponent& t) { t.VimSendCancelRequest(); },
        [](IVimComponent& t) { t.VimAbort(); },
        [](IVimComponent& t) { t.VimSendResponse(u"1"); },
        [](IVimComponent& t) { t.VimQueryState(888); },
        [](IVimComponent& t) { t.VimGetErrorText(1); },
    };
    // Every operation must throw VimComponentError with the same text. One that returns normally
    // is recorded as a failure, and the loop goes on to the rest.
    for (std::size_t i = 0; i < std::size(operations); ++i) {
        try {
            operations[i](*terminal);
            ADD_FAILURE() << "operation " << i << " did not fail";
        } catch (const VimComponentError& error) {
            EXPECT_STREQ(error.what(), "Connection to the card terminal lost");
        }
    }
    // Closing still succeeds while disconnected and releases the active object.
    EXPECT_EQ(terminal->VimCloseTerminal(), 1);
    EXPECT_EQ(cv::platform::activeObject(kVimComponentClassId), nullptr);
}

TEST_F(SimulatedTerminal, AConnectionLostDuringATransactionLeavesItWithoutAResult) {
    ASSERT_TRUE(openRegistered());
    // Two seconds per step, so the payment is still running when the connection is lost.
    scenario("DelayMs=2000\r\n");
    ASSERT_EQ(pay(100), 1);
    ASSERT_TRUE(recorder.await(Kind::ReportDisplay));
    scenario("ConnectionLost=1\r\nDelayMs=2000\r\n");
    // Abort throws instead of ending the transaction. The loss is reported from the terminal's
    // side as an error log with the same text.
    EXPECT_THROW(terminal->VimAbort(), VimComponentError);
    const auto lost = recorder.await(Kind::ReportLogError);
    ASSERT_TRUE(lost);
    EXPECT_EQ(lost->text, "Connection to the card terminal lost");
    // Back again, the terminal takes the next request once the lost transaction has ended.
    scenario("");
    // Settlement is refused as busy until the lost transaction ends on its own, so it is retried
    // until taken or kBound runs out.
    cv::test::waitUntil([&] { return terminal->VimSettle(u"0") == 1; }, kBound);
    // The second Result after registration is the settlement's; the lost payment never got one.
    const auto result = recorder.awaitResult(2);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->MessageText, "Settlement done");
    const auto reports = recorder.reports();
    // No report ever said the lost payment was approved.
    EXPECT_EQ(std::count_if(reports.begin(), reports.end(),
                            [](const Received& r) { return r.text == "Approved"; }),
              0);
}

TEST_F(SimulatedTerminal, TheRegisteredTerminalStaysActiveUntilItIsClosed) {
    open();
    // Creating an object alone does not make it the active one; registering does.
    EXPECT_EQ(cv::platform::activeObject(kVimComponentClassId), nullptr);
    ASSERT_TRUE(openRegistered());
    IVimComponent* const registered = terminal;
    // The plug-in's wrapper disconnects: its reference goes, the terminal lives on.
    object.reset();
    terminal = nullptr;
    auto active = cv::platform::activeObject(kVimComponentClassId);
    ASSERT_NE(active, nullptr);
    auto* again = cv::platform::interfaceOf<IVimComponent>(*active);
    // activeObject hands back the same terminal, with its interface at the same address.
    EXPECT_EQ(again, registered);
    // Still registered, still reporting to the same function.
    ASSERT_EQ(again->VimPaymentRequest(10, 0, 0, 0, 752, u"R-2", u"",
                                       VimTransactionKind::KindPayment, u""),
              1);
    // The payment's Result still reaches the recorder given at registration, as the second Result
    // after the registration's.
    const auto result = recorder.awaitResult(2);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->ResultCode, 1);

    EXPECT_EQ(again->VimCloseTerminal(), 1);
    // Closing ends the active object. The next createComponent then makes a new terminal rather
    // than returning the old one.
    EXPECT_EQ(cv::platform::activeObject(kVimComponentClassId), nullptr);
    // A new connection makes a new terminal.
    auto fresh = create();
    EXPECT_NE(cv::platform::interfaceOf<IVimComponent>(*fresh), again);
}

TEST_F(SimulatedTerminal, TheInstallerRegistersItThroughRegAsmLikeTheTerminalMakersComponent) {
    const cv::platform::ComponentClass terminalClass{kVimComponentClassId.data(),
                                                     kVimComponentClassName.data(), nullptr};
    // Unregistered first, so the failing createComponent proves that the installer is what
    // registers the class.
    ASSERT_TRUE(cv::platform::unregisterAssembly({terminalClass}));
    EXPECT_EQ(cv::platform::createComponent(kVimComponentClassId).object, nullptr);
    // As the manager starts the installer for a catalogue's assembly class.
    ASSERT_EQ(cv::platform::runAndWait(cv::test::homeFile("CV_Installer"),
                                       {"/ASM", library, "/codebase"}, home.path()),
              0);
    // The registration points at the same library path the fixture used.
    EXPECT_EQ(cv::platform::registeredComponentLibrary(kVimComponentClassId), library);
    ASSERT_TRUE(cv::platform::unregisterAssembly({terminalClass}));
    // And by RegAsm itself.
    ASSERT_EQ(
        cv::platform::runAndWait(cv::test::homeFile("RegAsm"), {library, "/codebase"}, home.path()),
        0);
    EXPECT_EQ(cv::platform::registeredComponentLibrary(kVimComponentClassId), library);
    open();
    EXPECT_EQ(terminal->VimGetInterfaceVersion(), 1);
    // This terminal was opened but never registered, so the state query reads 0 where a registered
    // one reads 1.
    EXPECT_EQ(terminal->VimQueryState(888), 0);
}

TEST_F(SimulatedTerminal, ItsReportsReachTheDialogsThreadInTheTerminalsOrder) {
    // The plug-in's side: the report function, the router and a queue paced by a real timer.
    cv::test::TempDir logFolder;
    // A daily log in a folder of its own; the queue is given it.
    auto log = cv::TRWHandleLogFile::CreateDaily(logFolder.path(), "VIM");
    VimReportRouter router;
    std::vector<std::string> errors;
    struct Handled {
        std::int32_t sequence;
        Kind kind;
        std::string text;
        std::optional<VimResult> result;
        std::thread::id thread;
    };
    std::vector<Handled> handled;
    // The queue takes the router, the log, and two handlers: one collects error texts, the other
    // records each message. Where a message carries data, the result block is decoded into a
    // VimResult. makeQtQueueTimer paces delivery, so messages are handled only while the event
    // loop runs.
    VimReportQueue queue(
        router, *log,
        {[&](const std::string& text) { errors.push_back(text); },
         [&](const TPayResponseMessage& message) {
             std::optional<VimResult> result;
             if (message.HasData)
                 result = ReadVimResultBlock(std::span<const std::uint8_t, VimResultBlockSize>(
                     message.Data.data(), VimResultBlockSize));
             handled.push_back({message.Sequence, static_cast<Kind>(message.Command), message.Text,
                                result, std::this_thread::get_id()});
         }},
        makeQtQueueTimer());
    // VimCallback, given &router as its context, passes each report on to the queue set here.
    router.SetCurrent(&queue);
    queue.Start();
    const auto resultsHandled = [&] {
        return std::count_if(handled.begin(), handled.end(),
                             [](const Handled& h) { return h.kind == Kind::ReportResult; });
    };

    open();
    // The plug-in's own callback replaces the recorder.
    ASSERT_EQ(terminal->VimRegisterTerminal(u"", 0, &VimCallback, &router, kRegistration), 1);
    // pumpUntil runs the event loop on this thread, which is why every handled message is expected
    // on the test's thread.
    ASSERT_TRUE(cv::test::pumpUntil([&] { return resultsHandled() == 1; }, kBound));
    ASSERT_EQ(pay(100), 1);
    ASSERT_TRUE(cv::test::pumpUntil([&] { return resultsHandled() == 2; }, kBound));
    ASSERT_EQ(terminal->VimSettle(u"0"), 1);
    ASSERT_TRUE(cv::test::pumpUntil([&] { return resultsHandled() == 3; }, kBound));
    EXPECT_EQ(terminal->VimCloseTerminal(), 1);
    // The queue is detached only after the terminal is closed.
    router.Release(&queue);

    // Sixteen reports. The registration's four and the payment's seven match the orders the
    // recorder sees in the other tests, now followed by the settlement's five.
    const std::vector<Kind> expected = {
        // registration
        Kind::ReportLogStatus, Kind::ReportStatus, Kind::ReportInfo, Kind::ReportResult,
        // payment
        Kind::ReportStatus, Kind::ReportStatus, Kind::ReportDisplay, Kind::ReportInfo,
        Kind::ReportLogStatus, Kind::ReportDisplay, Kind::ReportResult,
        // settlement
        Kind::ReportStatus, Kind::ReportDisplay, Kind::ReportLogStatus, Kind::ReportResultText,
        Kind::ReportResult};
    ASSERT_EQ(handled.size(), expected.size());
    for (std::size_t i = 0; i < handled.size(); ++i) {
        EXPECT_EQ(handled[i].kind, expected[i]) << i << " " << handled[i].text;
        // Sequence numbers start at 1 and run on without a gap across all three operations.
        EXPECT_EQ(handled[i].sequence, static_cast<std::int32_t>(i + 1));
        EXPECT_EQ(handled[i].thread, std::this_thread::get_id());
    }
    EXPECT_TRUE(errors.empty());
    // Index 10 is the payment's Result: four registration reports come first, then its seventh.
    // Index 14 is the settlement's ResultText.
    ASSERT_TRUE(handled[10].result);
    EXPECT_EQ(handled[10].result->ResultCode, 1);
    EXPECT_DOUBLE_EQ(handled[10].result->TotalAmount, 100);
    // The day-end wording of the settlement reads as a card settlement on the plug-in's side.
    EXPECT_EQ(handled[14].text, "kortavslut klar");
}

} // namespace
