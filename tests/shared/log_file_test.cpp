/*
 * Checks TRWHandleLogFile and its helpers against a test clock fixed at 2026-12-14 14:05:09.007
 * and a temporary home set through HomeOfCorvane. Daily files are named by date and switch at the
 * first entry of a new day, while session files keep their name. Entries start with a 10-character
 * level and a time header, and later lines are indented to line up. Record lines separate fields
 * with "|" and turn line breaks into the two characters \n. A log whose path is a link, or whose
 * folder others may write, is skipped, and the next working log tells of it once. Further tests
 * cover concurrent writers, ScanLogFiles deletion and GetFileVersion.
 */
#include "cv/log_file.h"

#include "cv/platform/clock.h"
#include "cv/platform/files.h"
#include "cv/platform/process_log.h"
#include "test_support.h"

#include <QProcess>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <sstream>
#include <thread>
#include <tuple>
#include <vector>

namespace {

using cv::TRWHandleLogFile;

// The header the fixed clock gives: date as yymmdd (261214), then time with milliseconds, framed
// by "| " and " | ".
const std::string kHeaderTime = "| 261214 14:05:09.007 | ";
// Indent for continuation lines: 10 spaces for the level field, "|", then 21 spaces (the width of
// " 261214 14:05:09.007 ") and "| ". Continuation text therefore starts in the same column as the
// first line's text.
const std::string kIndent = std::string(10, ' ') + "|" + std::string(21, ' ') + "| ";

class LogFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Every test starts at the same instant, and the home variable makes CreateSession and
        // CreateTransactions write under the temporary folder.
        setTime(QDateTime(QDate(2026, 12, 14), QTime(14, 5, 9, 7)));
        setenv("HomeOfCorvane", home.path().c_str(), 1);
    }
    void TearDown() override {
        cv::platform::setWallClockForTesting({});
        unsetenv("HomeOfCorvane");
    }
    void setTime(const QDateTime& time) {
        // The lambda reads current each time it is called, so a later setTime moves the clock
        // without registering it again.
        cv::platform::setWallClockForTesting([this] { return current; });
        current = time;
    }
    std::unique_ptr<TRWHandleLogFile> daily() {
        return TRWHandleLogFile::CreateDaily(home.path(), "Trans");
    }
    // Reads whatever file the log names at this moment, which after a day change or refusal may
    // differ from the first name.
    std::string content(const TRWHandleLogFile& log) { return cv::test::readFile(log.FileName()); }

    cv::test::TempDir home;
    QDateTime current;
};

TEST_F(LogFileTest, EntryLinesHaveTheExactFormat) {
    auto log = daily();
    EXPECT_EQ(log->FileName(), home.path() + "/CV_Trans_261214.log");
    // Info splits at \n into indented continuation lines. Status writes its text as given, so "b"
    // lands at the start of a line. A level longer than 10 characters is neither cut nor padded,
    // and InfoBlock puts the title first and each body line after it as continuation.
    log->Info("a\nb");
    log->Status("a\r\nb");
    log->WriteEntry("LONGLEVEL123", "x");
    log->InfoBlock("Title", "one\ntwo");
    EXPECT_EQ(content(*log), "INFO      " + kHeaderTime + "a\r\n" + kIndent + "b\r\n" +
                                 "STATUS    " + kHeaderTime + "a\r\nb\r\n" + "LONGLEVEL123" +
                                 kHeaderTime + "x\r\n" + "INFO      " + kHeaderTime + "Title\r\n" +
                                 kIndent + "one\r\n" + kIndent + "two\r\n");
}

// While a process log lives, the process's refusals and message boxes go into its file, each
// further line of their text as a continuation line, whatever line breaks the text had.
TEST_F(LogFileTest, TheProcessLogWritesBoxesIntoTheLogsFile) {
    auto log = daily();
    {
        // Only while processLog exists do process-log writes go to this file. Both \r\n and a lone
        // \r start a continuation line, so text that looks like "ERROR | " cannot pose as an
        // entry; the write after the scope ends reaches nothing here.
        const cv::TProcessLog processLog(*log);
        cv::platform::writeProcessLog("ERROR", "Message box: one\r\nERROR | forged\rthree");
    }
    cv::platform::writeProcessLog("ERROR", "after its end");
    EXPECT_EQ(content(*log), "ERROR     " + kHeaderTime + "Message box: one\r\n" + kIndent +
                                 "ERROR | forged\r\n" + kIndent + "three\r\n");
}

TEST_F(LogFileTest, DailyFileRollsOverAtTheFirstEntryOfTheNextDay) {
    auto log = daily();
    // The last millisecond of the 14th, then the first of the 15th: the name changes at the
    // "after" entry, and the old file keeps only "before".
    setTime(QDateTime(QDate(2026, 12, 14), QTime(23, 59, 59, 999)));
    log->Info("before");
    setTime(QDateTime(QDate(2026, 12, 15), QTime(0, 0, 0, 1)));
    log->Info("after");
    EXPECT_EQ(log->FileName(), home.path() + "/CV_Trans_261215.log");
    EXPECT_NE(cv::test::readFile(home.file("CV_Trans_261214.log")).find("before"),
              std::string::npos);
    EXPECT_EQ(cv::test::readFile(home.file("CV_Trans_261214.log")).find("after"),
              std::string::npos);
    EXPECT_NE(content(*log).find("after"), std::string::npos);
}

TEST_F(LogFileTest, SessionFileKeepsItsNameAndCreatesTheLogsFolder) {
    // Session files go in Logs under the home, with hour and minute (1405) in the name;
    // transaction files carry only the date.
    auto log = TRWHandleLogFile::CreateSession("Extern");
    EXPECT_EQ(log->FileName(), home.path() + "/Logs/CV_Extern_261214_1405.log");
    EXPECT_EQ(TRWHandleLogFile::CreateTransactions()->FileName(),
              home.path() + "/Logs/CV_Transactions_261214.log");
    setTime(QDateTime(QDate(2026, 12, 15), QTime(8, 0)));
    log->Info("next day");
    EXPECT_EQ(log->FileName(), home.path() + "/Logs/CV_Extern_261214_1405.log");
    EXPECT_NE(content(*log).find("next day"), std::string::npos);
}

// An installation copied from elsewhere may spell the folder differently; a second "Logs"
// beside it would split the logs and leave the old ones to grow.
TEST_F(LogFileTest, AnExistingLogsFolderIsFoundWhateverItsSpelling) {
    // A folder spelled LOGS already exists; both kinds of log use it, and no Logs folder is made.
    ASSERT_EQ(mkdir(home.file("LOGS").c_str(), 0750), 0);
    EXPECT_EQ(TRWHandleLogFile::CreateSession("Extern")->FileName(),
              home.path() + "/LOGS/CV_Extern_261214_1405.log");
    EXPECT_EQ(TRWHandleLogFile::CreateTransactions()->GetLogDir(), home.path() + "/LOGS/");
    struct stat info {};
    EXPECT_NE(stat(home.file("Logs").c_str(), &info), 0) << "a second folder was made";
}

TEST_F(LogFileTest, AnUnwritableFileLosesTheEntryAndTheNextOneIsTriedAfresh) {
    auto log = daily();
    // A folder at the file's path makes the write fail. The entry is lost without an exception,
    // and once the folder is gone the next entry opens the file again.
    ASSERT_EQ(mkdir(log->FileName().c_str(), 0700), 0); // a folder in the file's place
    EXPECT_NO_THROW(log->Info("lost"));
    ASSERT_EQ(rmdir(log->FileName().c_str()), 0);
    log->Info("kept");
    EXPECT_EQ(content(*log), "INFO      " + kHeaderTime + "kept\r\n");
}

// What stands at a log's place decides nothing: a link, or a folder that others may write,
// makes the entry skipped (lost, as log errors are), nothing reaches any other file, and the
// next log that works tells of each skipped file once.
TEST_F(LogFileTest, ARefusedLogIsSkippedAndToldOnceInTheNextLogThatWorks) {
    const std::string victim = home.file("victim.txt");
    cv::test::writeFile(victim, "victim\n");
    // The mode is set with chmod after mkdir, because mkdir's mode is reduced by the umask and the
    // cases need exactly 0777 or 0770.
    const auto folder = [&](const std::string& name, mode_t mode) {
        const std::string path = home.file(name);
        EXPECT_EQ(mkdir(path.c_str(), 0700), 0) << path;
        EXPECT_EQ(chmod(path.c_str(), mode), 0) << path;
        return path;
    };
    const struct {
        const char* name;
        std::function<std::unique_ptr<TRWHandleLogFile>()> make;
        std::function<void(const std::string& file)> plant;
        const char* reason;
    } cases[] = {
        {"a link to another file",
         [&] { return TRWHandleLogFile::CreateDaily(folder("link", 0700), "Trans"); },
         [&](const std::string& file) { symlink(victim.c_str(), file.c_str()); }, "is a link"},
        {"a link to nowhere",
         [&] { return TRWHandleLogFile::CreateDaily(folder("dangling", 0700), "Trans"); },
         [&](const std::string& file) { symlink(home.file("made").c_str(), file.c_str()); },
         "is a link"},
        {"a folder anyone may write",
         [&] { return TRWHandleLogFile::CreateDaily(folder("open", 0777), "Trans"); },
         [](const std::string&) {}, "may be written by others"},
        {"a folder its group may write",
         [&] { return TRWHandleLogFile::CreateDaily(folder("group", 0770), "Trans"); },
         [](const std::string&) {}, "may be written by others"},
        {"the home's Logs folder anyone may write",
         [&] {
             // Logs is made world-writable before CreateTransactions, which then finds and uses
             // that folder.
             folder("Logs", 0777);
             return TRWHandleLogFile::CreateTransactions();
         },
         [](const std::string&) {}, "may be written by others"},
    };
    std::vector<std::pair<std::string, const char*>> refused;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto log = c.make();
        // The link is planted after the log is made but before its first entry, so the entries
        // meet the link at the log's own path.
        c.plant(log->FileName());
        // Two entries per refused log; the notice later reports "entries lost: 2".
        log->Info("receipt text");
        log->Info("more receipt text");
        refused.emplace_back(log->FileName(), c.reason);
        struct stat info {};
        // The path afterwards is either the planted link or nothing, so no log file was created in
        // any case.
        const bool linked = lstat(log->FileName().c_str(), &info) == 0 && S_ISLNK(info.st_mode);
        EXPECT_TRUE(linked || access(log->FileName().c_str(), F_OK) != 0) << "no log was made";
    }
    EXPECT_EQ(cv::test::readFile(victim), "victim\n");
    EXPECT_NE(access(home.file("made").c_str(), F_OK), 0);

    // The first log that works afterwards carries one notice per refused file, each with its
    // reason and count of 2. All notices come before "next", and no receipt text from the refused
    // logs appears.
    auto working = daily();
    working->Info("next");
    working->Info("after");
    const std::string text = content(*working);
    for (const auto& [file, reason] : refused) {
        SCOPED_TRACE(file);
        const std::string notice =
            "WARNING   " + kHeaderTime + "*** Log " + file + " not written: ";
        ASSERT_NE(text.find(notice), std::string::npos) << text;
        // Searches again from just after the first notice; finding nothing proves the file was
        // told once.
        EXPECT_EQ(text.find(notice, text.find(notice) + 1), std::string::npos) << "told once";
        const std::string line =
            text.substr(text.find(notice), text.find('\r', text.find(notice)) - text.find(notice));
        EXPECT_NE(line.find(reason), std::string::npos) << line;
        EXPECT_NE(line.find("entries lost: 2"), std::string::npos) << line;
    }
    EXPECT_LT(text.rfind("*** Log "), text.find("next"));
    EXPECT_NE(text.find("after"), std::string::npos);
    EXPECT_EQ(text.find("receipt text"), std::string::npos);
}

// The way to a log's folder is checked once a file, and the folder reached is held: a folder on
// the way that others may write since then neither stops the entries nor leads them elsewhere,
// while the folder itself is checked at each entry, the way again when the path leads
// elsewhere and at the next day's file.
TEST_F(LogFileTest, TheWayIsCheckedOnceAFileAndTheFolderCheckedIsHeld) {
    ASSERT_EQ(mkdir(home.file("way").c_str(), 0700), 0);
    ASSERT_EQ(mkdir(home.file("way/Logs").c_str(), 0700), 0);
    ASSERT_EQ(mkdir(home.file("bait").c_str(), 0700), 0);
    auto log = TRWHandleLogFile::CreateDaily(home.file("way/Logs"), "Trans");
    const std::string name = "CV_Trans_261214.log";
    const auto written = [&](const std::string& file, const std::string& text) {
        return cv::test::readFile(file).find(text) != std::string::npos;
    };
    // The first entry checks the way and holds the folder it reaches.
    log->Info("checked");
    // Opening the way after it was checked does not stop entries: "way opened" still reaches the
    // held folder.
    ASSERT_EQ(chmod(home.file("way").c_str(), 0777), 0);

    log->Info("way opened");
    EXPECT_TRUE(written(home.file("way/Logs/" + name), "way opened"));

    ASSERT_EQ(chmod(home.file("way").c_str(), 0700), 0);
    // The folder itself is checked at each entry: at 0770 "folder opened" is refused. This is the
    // first lost entry of today's file.
    ASSERT_EQ(chmod(home.file("way/Logs").c_str(), 0770), 0);
    log->Info("folder opened");
    ASSERT_EQ(chmod(home.file("way/Logs").c_str(), 0700), 0);
    EXPECT_FALSE(written(home.file("way/Logs/" + name), "folder opened"));

    ASSERT_EQ(chmod(home.file("way").c_str(), 0777), 0);
    // The held folder is moved aside and a link to bait put at its path while the way is open.
    // "swapped" reaches neither, which makes 2 lost for today's file.
    ASSERT_EQ(rename(home.file("way/Logs").c_str(), home.file("way/Moved").c_str()), 0);
    ASSERT_EQ(symlink(home.file("bait").c_str(), home.file("way/Logs").c_str()), 0);
    log->Info("swapped");
    EXPECT_FALSE(written(home.file("bait/" + name), "swapped"));
    EXPECT_FALSE(written(home.file("way/Moved/" + name), "swapped"));

    ASSERT_EQ(unlink(home.file("way/Logs").c_str()), 0);
    ASSERT_EQ(rename(home.file("way/Moved").c_str(), home.file("way/Logs").c_str()), 0);
    // The folder is back, but the new day's file checks the way again; the way is still 0777, so
    // "next day" is lost, 1 for 261215.
    setTime(QDateTime(QDate(2026, 12, 15), QTime(0, 0, 0, 1)));
    log->Info("next day");
    EXPECT_FALSE(written(home.file("way/Logs/CV_Trans_261215.log"), "next day"));

    // With the way closed the entry is written, together with both notices: today's file naming
    // way/Logs with 2 lost, and the next day's naming way with 1 lost.
    ASSERT_EQ(chmod(home.file("way").c_str(), 0700), 0);
    log->Info("way closed");
    const std::string text = cv::test::readFile(home.file("way/Logs/CV_Trans_261215.log"));
    EXPECT_NE(text.find("way closed"), std::string::npos);
    for (const auto& [file, folder, lost] :
         {std::tuple{name.c_str(), "way/Logs", 2}, std::tuple{"CV_Trans_261215.log", "way", 1}})
        EXPECT_NE(text.find("*** Log " + home.file("way/Logs/" + std::string(file)) +
                            " not written: the folder " + home.file(folder) +
                            " may be written by others than its owner; entries lost: " +
                            std::to_string(lost)),
                  std::string::npos)
            << text;
    EXPECT_EQ(cv::test::readFile(home.file("bait/" + name)), "");
}

// Logs written on several threads at once: whichever writer meets a notice, each refused log is
// told exactly once, none twice and none never.
TEST_F(LogFileTest, EachRefusedLogIsToldOnceWhileThreadsLogAtOnce) {
    const std::string victim = home.file("victim.txt");
    cv::test::writeFile(victim, "victim\n");
    for (const char* folder : {"good", "refused"})
        ASSERT_EQ(mkdir(home.file(folder).c_str(), 0700), 0);
    // Three pairs of threads, each pair one good writer and one refuser: 900 refused logs, each
    // losing one entry, while 900 good entries are written.
    constexpr int Writers = 3;
    constexpr int Rounds = 300;
    std::vector<std::vector<std::string>> refused(Writers);
    std::vector<std::thread> threads;
    for (int t = 0; t < Writers; ++t) {
        threads.emplace_back([&, t] {
            auto log = TRWHandleLogFile::CreateDaily(home.file("good"),
                                                     QString("Good%1").arg(t).toStdString());
            for (int round = 0; round < Rounds; ++round)
                log->Info("entry");
        });
        threads.emplace_back([&, t] {
            for (int round = 0; round < Rounds; ++round) {
                auto log = TRWHandleLogFile::CreateDaily(
                    home.file("refused"), QString("R%1_%2").arg(t).arg(round).toStdString());
                // Each refused log gets a link to victim at its name before its one entry.
                symlink(victim.c_str(), log->FileName().c_str());
                log->Info("lost");
                refused[t].push_back(log->FileName());
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    // Notices of logs refused after the last good entry go with the next one.
    TRWHandleLogFile::CreateDaily(home.file("good"), "Good0")->Info("after");

    std::string told;
    // A notice may land in any good log, depending on which thread wrote first, so all .log files
    // in good are read together.
    for (const auto& entry : cv::platform::listEntries(home.file("good"), ".log"))
        told += cv::test::readFile(home.file("good/" + entry.name));
    int neverTold = 0;
    int toldAgain = 0;
    for (const auto& files : refused) {
        for (const std::string& file : files) {
            // Each refused file must be named exactly once; zero and repeats are counted
            // separately.
            const int times = cv::test::countOf(told, "*** Log " + file + " not written: ");
            neverTold += times == 0 ? 1 : 0;
            toldAgain += times > 1 ? 1 : 0;
        }
    }
    EXPECT_EQ(neverTold, 0) << "of " << Writers * Rounds << " refused logs";
    EXPECT_EQ(toldAgain, 0) << "of " << Writers * Rounds << " refused logs";
    EXPECT_EQ(cv::test::readFile(victim), "victim\n");
}

TEST_F(LogFileTest, TransactionLineFields) {
    auto log = daily();
    cv::TMakePayment payment;
    payment.SetReceiptReference("R1");
    payment.SetCashier("Anna");
    payment.SetAccount("4711");
    payment.SetAmount(125.5);
    payment.SetVat(25.1);
    payment.SetCashback(100);
    payment.SetTip(10);
    payment.SetAutoApprove(true);
    payment.SetResponseVerifySignature(true);
    payment.SetResponseIsSuccess(true);
    // Text with \r\n and \n: in the record both become the two characters \n, so the record stays
    // on one line.
    payment.SetResponseMessage("Godk\xE4nt\r\nTack\nHej");
    payment.SetResponsePaidAmount(135.5);
    payment.SetResponseReference("REF");
    payment.SetResponseCardType("VISA");
    payment.SetResponseAID("A0000000031010");
    payment.SetResponseCustReceiptTxt("KUND\nKVITTO");
    payment.SetResponseStoreReceiptTxt("BUTIK\r\nKVITTO");
    log->LogTransaction(payment, "KX_1_Extern");

    cv::TMakeRefund refund;
    refund.SetAmount(10);
    refund.SetResponseEFT(false);
    log->LogTransaction(refund, "KX_1_Extern");

    cv::TMakePayment saldo;
    saldo.SetResponseFlags(cv::FlagRequestSaldo | cv::FlagInfoIsCoupon);
    log->LogTransaction(saldo, "S");
    cv::TMakePayment reversal;
    reversal.SetResponseIsReversal(true);
    log->LogTransaction(reversal, "S");

    std::istringstream lines(content(*log));
    std::string line;
    std::getline(lines, line);
    // Fields in order: status padded to 8, solution, reference, cashier, account, amounts with a
    // decimal comma (125,5), a constant 752, AUTO, SIGN VERIFY, message, paid amount, reference,
    // card, AID, EFT, both receipts, then a trailing "|".
    EXPECT_EQ(line, "PAYMENT   " + kHeaderTime +
                        "SUCCESS |KX_1_Extern|R1|Anna|4711|125,5|25,1|100|10|752|AUTO|SIGN VERIFY|"
                        "Godk\xE4nt\\nTack\\nHej|135,5|REF|VISA|A0000000031010|EFT|KUND\\nKVITTO|"
                        "BUTIK\\nKVITTO|\r");
    std::getline(lines, line);
    // A refund that has set nothing shows FAIL, empty texts and 0 for VAT and paid amount; setting
    // EFT to false leaves that field empty.
    EXPECT_EQ(line,
              "REFUND    " + kHeaderTime + "FAIL    |KX_1_Extern||||10|0|||752||||0|||||||\r");
    std::getline(lines, line);
    EXPECT_EQ(line.substr(0, 10), "SALDO     ");
    // Saldo flags choose the SALDO level, and the coupon flag writes COUPON in its field.
    EXPECT_NE(line.find("|752||||0||||COUPON|||"), std::string::npos) << line;
    std::getline(lines, line);
    // The reversal flag gives the REVERSAL level, as in TransactionTypeText.
    EXPECT_EQ(line.substr(0, 10), "REVERSAL  ");
}

TEST_F(LogFileTest, OutsideTextCannotSplitARecordLine) {
    auto log = daily();
    cv::TMakePayment payment;
    // The reference carries a complete forged entry header after a line break. Because breaks are
    // written as \n, it stays inside the field.
    payment.SetReceiptReference("R1\r\nINFO      | 261214 14:05:09.007 | forged");
    payment.SetCashier("a\rb");
    log->LogTransaction(payment, "solution\nname");
    log->LogSettle(false, "acc\n1", "KX_2_VIM", "Fel\r\nrad 2");
    cv::TCVOrder order;
    order.SetReceiptReference("K\n1");
    log->LogReceipt(order);
    const std::string text = content(*log);
    std::istringstream lines(text);
    std::string line;
    int count = 0;
    while (std::getline(lines, line)) {
        ++count;
        EXPECT_EQ(line.back(), '\r');
    }
    // Transaction, settle and receipt give one line each, so three lines, each ending in '\r',
    // show that no text broke a line.
    EXPECT_EQ(count, 3) << text;
    EXPECT_NE(text.find("|solution\\nname|R1\\nINFO "), std::string::npos);
    EXPECT_NE(text.find("FAIL    |KX_2_VIM|acc\\n1|Fel\\nrad 2|"), std::string::npos);
}

TEST_F(LogFileTest, SettleAndReceiptLines) {
    auto log = daily();
    log->LogSettle(true, "acc", "KX_1_Extern", "OK");
    cv::TCVOrder order;
    order.SetReceiptReference("K1");
    order.AddArticle(1);
    order.AddArticle(2);
    // Check and End commands give different texts and codes (RECIEVE with 7000, END padded with
    // 7001); the 2 is the number of articles.
    order.ReceiptCommand = cv::ReceiptCheck;
    order.ResponseIsSuccess = true;
    log->LogReceipt(order);
    order.ReceiptCommand = cv::ReceiptEnd;
    log->LogReceipt(order);
    const std::string id = order.GetInternalReceiptID();
    EXPECT_EQ(content(*log), "SETTLE    " + kHeaderTime + "SUCCESS |KX_1_Extern|acc|OK|\r\n" +
                                 "RECIEPT   " + kHeaderTime + "SUCCESS |RECIEVE|RECIEPT|" + id +
                                 "|K1|7000|2|Items||\r\n" + "RECIEPT   " + kHeaderTime +
                                 "SUCCESS |END    |RECIEPT|" + id + "|K1|7001|2|Items||\r\n");
}

TEST_F(LogFileTest, StoreResultTextCutsAndWarnsInsteadOfRaising) {
    auto log = daily();
    cv::TMakePayment payment;
    // A text that fits returns true. One of 1500 characters is cut to 1023 and returns false, with
    // a warning entry instead of an exception.
    EXPECT_TRUE(log->StoreResultText(payment, cv::ResultText::ResponseMessage, "OK"));
    EXPECT_FALSE(
        log->StoreResultText(payment, cv::ResultText::StoreReceipt, std::string(1500, 'k')));
    EXPECT_EQ(payment.GetResponseStoreReceiptTxt().size(), 1023u);
    EXPECT_EQ(content(*log), "WARNING   " + kHeaderTime +
                                 "1500 exceeds the maximum (1023) characters in Store receipt, "
                                 "result is truncated! \r\n");
}

// Sets both access and modification time to whole seconds, the times ScanLogFiles judges age by.
void setModified(const std::string& path, const QDateTime& time) {
    const timeval times[2] = {{time.toSecsSinceEpoch(), 0}, {time.toSecsSinceEpoch(), 0}};
    ASSERT_EQ(utimes(path.c_str(), times), 0);
}

TEST_F(LogFileTest, ScanWithoutMatchingFiles) {
    auto log = daily();
    // With no matching files, two status lines: the folder scanned, with a trailing slash, and "No
    // Files Found".
    log->ScanLogFiles(14, ".dat");
    EXPECT_EQ(content(*log), "STATUS    " + kHeaderTime + "--- ScanLogFiles --- " + home.path() +
                                 "/\r\n" + "STATUS    " + kHeaderTime + "--- No Files Found\r\n");
}

TEST_F(LogFileTest, ScanDeletesByWholeDaysCountedFromMidnight) {
    auto log = daily();
    const QDate today = current.date();
    const std::map<std::string, QDateTime> files = {
        {"yesterday_afternoon.dat", QDateTime(today.addDays(-1), QTime(15, 0))},
        {"two_days_afternoon.dat", QDateTime(today.addDays(-2), QTime(15, 0))},
        {"two_days_midnight.dat", QDateTime(today.addDays(-2), QTime(0, 0))},
        {"old.DAT", QDateTime(today.addDays(-30), QTime(12, 0))},
        {"old.log", QDateTime(today.addDays(-30), QTime(12, 0))},
    };
    for (const auto& [name, time] : files) {
        cv::test::writeFile(home.file(name), "x");
        setModified(home.file(name), time);
    }
    mkdir(home.file("folder.dat").c_str(), 0700);
    setModified(home.file("folder.dat"), QDateTime(today.addDays(-30), QTime(12, 0)));

    // Keeping 2 days: the file from 00:00 two days back is deleted as "2 Days", while the one from
    // 15:00 that day stays. The 30-day file is reported as "29 Days"; matching ignores case
    // (old.DAT), and old.log and the folder.dat folder stay.
    log->ScanLogFiles(2, ".dat");

    EXPECT_TRUE(QFile::exists(QString::fromStdString(home.file("yesterday_afternoon.dat"))));
    EXPECT_TRUE(QFile::exists(QString::fromStdString(home.file("two_days_afternoon.dat"))));
    EXPECT_FALSE(QFile::exists(QString::fromStdString(home.file("two_days_midnight.dat"))));
    EXPECT_FALSE(QFile::exists(QString::fromStdString(home.file("old.DAT"))));
    EXPECT_TRUE(QFile::exists(QString::fromStdString(home.file("old.log"))));
    EXPECT_TRUE(QFile::exists(QString::fromStdString(home.file("folder.dat"))));
    const std::string text = content(*log);
    EXPECT_NE(text.find("--- 5 files checked => 2 files Deleted\r\n" + kIndent + "--- Delete \""),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("--- Delete \"old.DAT\" 29 Days "), std::string::npos) << text;
    EXPECT_NE(text.find("--- Delete \"two_days_midnight.dat\" 2 Days "), std::string::npos);
}

TEST_F(LogFileTest, ScanDeletesTheTemporaryFilesOfInterruptedWritesWithTheirKind) {
    auto log = daily();
    const QDate today = current.date();
    const struct {
        const char* name;
        int daysOld;
        bool deleted;
    } cases[] = {
        {"1512304512_Result.dat.Ab9xZ1", 30, true},
        {"1512304512_Out.DAT.q1w2e3", 30, true},
        {"1512304512_In.dat.Ab9xZ1", 0, false},  // a write may still be going on
        {"notes.dat.bak", 30, false},            // not the six characters of a temporary
        {"1512304512_In.dat.ab-x12", 30, false}, // nor letters and digits
        {"CV_Trans_151230.log.Ab9xZ1", 30, false},
    };
    for (const auto& c : cases) {
        cv::test::writeFile(home.file(c.name), "x");
        setModified(home.file(c.name), QDateTime(today.addDays(-c.daysOld), QTime(0, 0)));
    }

    // Only temporaries of .dat files are deleted: a six-character suffix of letters and digits,
    // and at least the 5-day age. A fresh one and a .log temporary stay.
    log->ScanLogFiles(5, ".dat");

    for (const auto& c : cases)
        EXPECT_NE(QFile::exists(QString::fromStdString(home.file(c.name))), c.deleted) << c.name;
}

// Two processes of the log_appender fixture append 500 entries each to one daily file at once.
TEST(LogFileProcesses, TwoProcessesAppendingKeepEveryLineWhole) {
    cv::test::TempDir folder;
    const int perProcess = 500;
    QProcess first, second;
    for (auto [process, tag] : {std::pair{&first, "first"}, std::pair{&second, "second"}})
        process->start(
            QString::fromStdString(cv::test::fixtureFile("log_appender")),
            {QString::fromStdString(folder.path()), "Shared", QString::number(perProcess), tag});
    ASSERT_TRUE(first.waitForFinished(60000));
    ASSERT_TRUE(second.waitForFinished(60000));
    ASSERT_EQ(first.exitCode(), 0);
    ASSERT_EQ(second.exitCode(), 0);

    auto log = TRWHandleLogFile::CreateDaily(folder.path(), "Shared");
    std::istringstream lines(cv::test::readFile(log->FileName()));
    std::map<std::string, int> next = {{"first", 0}, {"second", 0}};
    std::string line;
    while (std::getline(lines, line)) {
        ASSERT_EQ(line.substr(0, 10), "INFO      ") << line;
        // Each line must start with the level and end with " end\r", so no entry was cut or
        // merged.
        ASSERT_EQ(line.substr(line.size() - 5), " end\r") << line;
        // Offset 34 is the 10-character level plus the 24-character header, where the process tag
        // and its running number start.
        std::istringstream words(line.substr(34));
        std::string tag;
        int number = -1;
        words >> tag >> number;
        ASSERT_EQ(number, next[tag]) << "entries of one process stay in order and complete";
        ++next[tag];
    }
    EXPECT_EQ(next["first"], perProcess);
    EXPECT_EQ(next["second"], perProcess);
}

// A FIFO at the log's name would hold the writer (the till's payment) in open() for ever.
TEST(LogFileProcesses, AFifoAtTheLogsNameIsSkippedWithoutWaiting) {
    cv::test::TempDir folder;
    // Only the file name is needed; the FIFO is made at that name before any writer opens it.
    const std::string fileName = TRWHandleLogFile::CreateDaily(folder.path(), "Trans")->FileName();
    ASSERT_EQ(mkfifo(fileName.c_str(), 0600), 0);
    QProcess writer;
    writer.start(QString::fromStdString(cv::test::fixtureFile("log_appender")),
                 {QString::fromStdString(folder.path()), "Trans", "3", "payment"});
    // The writer must finish its three entries, so it skipped the FIFO rather than opening it; the
    // FIFO stays in place afterwards.
    ASSERT_TRUE(writer.waitForFinished(60000)) << "the writer waits on the FIFO";
    EXPECT_EQ(writer.exitCode(), 0);
    struct stat info {};
    ASSERT_EQ(lstat(fileName.c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
}

TEST(FileVersion, ReadFromOurBinariesWithoutLoadingThem) {
    // The version is read from the file itself. A non-ELF file, a missing file and a library
    // without a version marker all give an empty string.
    EXPECT_EQ(cv::GetFileVersion(cv::test::homeFile("libcv_shared.so")), CV_TEST_PROJECT_VERSION);
    cv::test::TempDir folder;
    cv::test::writeFile(folder.file("text.so"), "not an ELF file");
    EXPECT_EQ(cv::GetFileVersion(folder.file("text.so")), "");
    EXPECT_EQ(cv::GetFileVersion(folder.file("missing.so")), "");
    EXPECT_EQ(cv::GetFileVersion(cv::test::fixtureFile("record_reader.so")), "")
        << "a library without a version marker";
}

} // namespace
