// The command-line till against a home folder with the server double.
#include "client_home.h"
#include "demo_home.h"
#include "other_users_process.h"

#include <QDate>
#include <QProcess>
#include <QScopeGuard>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cv/platform/files.h"
#include "cv/platform/profile_file.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace cv {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

struct TillRun {
    int exitCode = -1; // -1 also when the till died of a signal

    std::string output;
};

QProcessEnvironment tillEnvironment() {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("CV_CLIENT_START_PAUSE_MS", "300");
    return environment;
}

// `program` is the till or what starts it with `arguments`.
TillRun runInHome(const test::ClientHome& home, const QString& program,
                  const QStringList& arguments, const QProcessEnvironment& environment) {
    QProcess till;
    // The library finds the server in the till's current folder.
    till.setWorkingDirectory(QString::fromStdString(home.dir()));
    till.setProcessEnvironment(environment);
    till.start(program, arguments);
    EXPECT_TRUE(till.waitForFinished(20000));
    return {till.exitStatus() == QProcess::NormalExit ? till.exitCode() : -1,
            till.readAllStandardOutput().toStdString()};
}

TillRun runTill(const test::ClientHome& home, const QStringList& arguments) {
    return runInHome(home, QString::fromStdString(test::homeFile("tillodesk")), arguments,
                     tillEnvironment());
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

// A log that cannot be written at its place (a FIFO at the day's name) loses its entries, and
// nothing else: the till prints its result and ends cleanly.
TEST(Tillodesk, ARefusedLogLeavesTheTillsEndClean) {
    test::ClientHome home;
    home.script("[server]\nLifetimeMs=20000\n");
    const QDate today = QDate::currentDate();
    for (const char* folder : {"TRANSDATA", "Logs"})
        ASSERT_TRUE(platform::makeFolders(home.file(folder), 0700));
    // Tomorrow's names too, for a run that passes midnight.
    for (const QDate& day : {today, today.addDays(1)}) {
        const std::string date = day.toString("yyMMdd").toStdString();
        for (const std::string& log :
             {"TRANSDATA/CV_Trans_" + date + ".log", "Logs/CV_Transactions_" + date + ".log"})
            ASSERT_EQ(::mkfifo(home.file(log).c_str(), 0600), 0) << log;
    }

    const TillRun run = runTill(home, {"pay", "3,00"});

    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_THAT(run.output, HasSubstr("Result: APPROVED\n"));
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

// The receipt references of the payments the server double was asked for.
std::vector<std::string> requestedReceipts(const test::ClientHome& home) {
    std::vector<std::string> references;
    for (const auto& entry : platform::listEntries(home.file("TRANSDATA"), "_In.dat")) {
        const auto request = platform::ProfileText::load(home.file("TRANSDATA/" + entry.name));
        const std::string reference =
            request ? request->readString("DATA", "ReceiptReference", "") : "";
        // An empty file only reserves its transaction id: no request was written into it.
        if (!reference.empty())
            references.push_back(reference);
    }
    return references;
}

// A till that dies during a payment repeats its receipt reference on the next run, so the
// payment manager can answer from its last result instead of charging again; the reference
// is kept until a result has been printed.
TEST(Tillodesk, ATillKilledDuringAPaymentRepeatsItsReceiptReference) {
    test::ClientHome home;
    home.script("[server]\nLifetimeMs=30000\nAnswer=NONE\n");
    QProcess first;
    first.setWorkingDirectory(QString::fromStdString(home.dir()));
    first.start(QString::fromStdString(test::homeFile("tillodesk")), {"pay", "10"});
    ASSERT_TRUE(test::pumpUntil([&] { return requestedReceipts(home).size() == 1; },
                                std::chrono::seconds(20)));
    first.kill();
    ASSERT_TRUE(first.waitForFinished(10000));
    const std::string reference = requestedReceipts(home)[0];
    EXPECT_THAT(test::readFile(home.file("tillodesk.receipt")), HasSubstr("=" + reference));
    home.stopServers();
    home.script("[server]\nLifetimeMs=20000\n");

    const TillRun repeat = runTill(home, {"pay", "10"});

    EXPECT_EQ(repeat.exitCode, 0) << repeat.output;
    EXPECT_THAT(repeat.output, HasSubstr("Repeating open receipt " + reference + "\n"));
    EXPECT_THAT(repeat.output, HasSubstr("Result: APPROVED\n"));
    EXPECT_THAT(requestedReceipts(home), ::testing::ElementsAre(reference, reference));
    // Printed: the next payment is a new receipt.
    EXPECT_FALSE(platform::fileExists(home.file("tillodesk.receipt")));
}

// The open receipt is closed only once its printed result is out: a till killed right before
// the close has shown its result, and its next run would repeat the receipt.
TEST(Tillodesk, TheResultIsOutBeforeTheReceiptCloses) {
    if (!platform::fileExists(test::fixtureFile("file_hook.so")))
        GTEST_SKIP() << "the file-operation hook is not built";
    test::ClientHome home;
    home.script("[server]\nLifetimeMs=20000\n");
    const std::string hookDir = home.file("hook");
    platform::makeFolders(hookDir, 0700);
    QProcess till;
    till.setWorkingDirectory(QString::fromStdString(home.dir()));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("CV_CLIENT_START_PAUSE_MS", "300");
    environment.insert("ASAN_OPTIONS",
                       environment.value("ASAN_OPTIONS") + ":verify_asan_link_order=0");
    environment.insert("LD_PRELOAD", QString::fromStdString(test::fixtureFile("file_hook.so")));
    environment.insert("CV_HOOK_DIR", QString::fromStdString(hookDir));
    environment.insert("CV_HOOK_PROGRAM", "tillodesk");
    environment.insert("CV_HOOK_AT", "unlink-before:tillodesk.receipt");
    till.setProcessEnvironment(environment);
    till.start(QString::fromStdString(test::homeFile("tillodesk")), {"pay", "10", "KEPT-1"});
    ASSERT_TRUE(test::pumpUntil([&] { return platform::fileExists(hookDir + "/held"); },
                                std::chrono::seconds(30)));
    std::string output;
    test::pumpUntil(
        [&] {
            output += till.readAllStandardOutput().toStdString();
            return output.find("--- Store receipt ---\nSTORE\nSignature\n") != std::string::npos;
        },
        std::chrono::seconds(10));
    till.kill();
    till.waitForFinished(10000);

    EXPECT_THAT(output, HasSubstr("Result: APPROVED\n"));
    EXPECT_THAT(output, HasSubstr("--- Store receipt ---\nSTORE\nSignature\n"));
    EXPECT_THAT(test::readFile(home.file("tillodesk.receipt")), HasSubstr("=KEPT-1"));
}

// A payment whose outcome is unknown keeps its receipt open: the next run repeats it, and the
// payment manager answers that repeat from its record or asks the cashier. A payment without a
// receipt reference is closed: nothing could tell its repeat from a new payment, so its text
// sends the cashier to the terminal's own record before paying again.
TEST(Tillodesk, AnUnknownOutcomeKeepsOnlyAReceiptWhoseRepeatAsksOpen) {
    const struct {
        const char* name;
        const char* reference;
        std::string message;
        bool keptOpen;
    } cases[] = {
        {"with a receipt reference", "OPEN-9",
         "ResponseMessage: *** OUTCOME UNKNOWN: PAYMENT OF RECEIPT OPEN-9 - REPEAT THE RECEIPT\r\n",
         true},
        {"without one", "",
         "ResponseMessage: *** OUTCOME UNKNOWN: PAYMENT - CHECK THE TERMINAL BEFORE TRYING "
         "AGAIN\r\n",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::ClientHome home;
        home.script("[server]\nLifetimeMs=20000\nDieOnRequest=1\n");

        const TillRun run = runTill(home, {"pay", "10", c.reference});

        EXPECT_EQ(run.exitCode, 1);
        EXPECT_THAT(run.output, HasSubstr(c.message));
        EXPECT_THAT(run.output, HasSubstr("\r\nNo result came back. Check the terminal's own "
                                          "record of it.\r\n"));
        EXPECT_THAT(run.output, HasSubstr("ResponseOutcomeUnknown: 1\n"));
        EXPECT_EQ(run.output.find("Receipt stays open: repeat it\n") != std::string::npos,
                  c.keptOpen)
            << run.output;
        EXPECT_EQ(platform::fileExists(home.file("tillodesk.receipt")), c.keptOpen);
    }
}

// The receipt the till keeps open for an unknown outcome is the one its request carried, never
// the text it was given; a reference longer than a record holds is refused by the library before
// anything is sent, and no receipt stays open for it.
TEST(Tillodesk, KeepsOpenExactlyTheReceiptItsRequestCarried) {
    const struct {
        const char* name;
        std::string given;
        std::string kept; // empty: refused, nothing sent
    } cases[] = {
        {"blanks around", "  K-7 ", "K-7"},
        {"the longest a record holds", std::string(255, 'K'), std::string(255, 'K')},
        {"a blank and the longest", " " + std::string(255, 'X'), ""},
        {"the longest and a blank", std::string(255, 'X') + " ", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::ClientHome home;
        home.script("[server]\nLifetimeMs=20000\nDieOnRequest=1\n");

        const TillRun run = runTill(home, {"pay", "10", QString::fromStdString(c.given)});

        EXPECT_EQ(run.exitCode, 1) << run.output;
        if (c.kept.empty()) {
            EXPECT_THAT(run.output, HasSubstr("ResponseMessage: *** RECEIPT REFERENCE REFUSED "));
            EXPECT_THAT(requestedReceipts(home), ::testing::IsEmpty());
            EXPECT_FALSE(platform::fileExists(home.file("tillodesk.receipt")));
        } else {
            EXPECT_THAT(requestedReceipts(home),
                        ::testing::AllOf(Not(::testing::IsEmpty()), ::testing::Each(c.kept)));
            const auto state = platform::ProfileText::load(home.file("tillodesk.receipt"));
            ASSERT_TRUE(state.has_value()) << run.output;
            EXPECT_EQ(state->readString("Receipt", "Reference"), c.kept);
        }
    }
}

// An amount that neither the terminal nor the answer file can carry is refused by the library
// before anything is sent: no server is started, no request is written, and the till is told
// why (a plain refusal, so the receipt is not kept open).
TEST(Tillodesk, AnAmountBeyondTheLimitIsRefusedBeforeAnythingIsSent) {
    for (const char* amount :
         {"1000000000001", "1000000000", "-1000000000", "99999999999999999999"}) {
        SCOPED_TRACE(amount);
        test::ClientHome home;
        home.script("[server]\nLifetimeMs=20000\n");

        const TillRun run = runTill(home, {"pay", amount, "BIG-1"});

        EXPECT_EQ(run.exitCode, 1) << run.output;
        EXPECT_THAT(run.output, HasSubstr("Result: NOT APPROVED\nResponseIsSuccess: 0\n"
                                          "ResponseMessage: *** AMOUNT REFUSED "));
        EXPECT_THAT(run.output, HasSubstr("an amount must be a number below 1000000000 in size; "
                                          "nothing was sent\n"));
        EXPECT_THAT(run.output, Not(HasSubstr("Receipt stays open")));
        EXPECT_EQ(home.received(), "") << "a server was started";
        EXPECT_TRUE(platform::listEntries(home.file("TRANSDATA"), ".dat").empty());
    }
    // The largest amount goes to the server.
    test::ClientHome home;
    home.script("[server]\nLifetimeMs=20000\n");
    const TillRun run = runTill(home, {"pay", "999999999,99"});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_THAT(home.received(), HasSubstr(" pay="));
}

TEST(Tillodesk, AGivenReceiptWinsAndNewDropsTheOpenOne) {
    test::ClientHome home;
    home.script("[server]\nLifetimeMs=20000\n");
    test::writeFile(home.file("tillodesk.receipt"), "[Receipt]\nReference=OPEN-1\n");

    const TillRun given = runTill(home, {"pay", "10", "GIVEN-2"});
    EXPECT_EQ(given.exitCode, 0) << given.output;
    EXPECT_THAT(requestedReceipts(home), ::testing::ElementsAre("GIVEN-2"));

    test::writeFile(home.file("tillodesk.receipt"), "[Receipt]\nReference=OPEN-1\n");
    const TillRun fresh = runTill(home, {"new"});
    EXPECT_EQ(fresh.exitCode, 0);
    EXPECT_FALSE(platform::fileExists(home.file("tillodesk.receipt")));
    const TillRun next = runTill(home, {"pay", "10"});
    EXPECT_EQ(next.exitCode, 0) << next.output;
    const auto receipts = requestedReceipts(home);
    EXPECT_EQ(receipts.size(), 2u);
    EXPECT_EQ(std::count(receipts.begin(), receipts.end(), "GIVEN-2"), 1);
    EXPECT_EQ(std::count(receipts.begin(), receipts.end(), "OPEN-1"), 0);
}

// The home's server run by another user (4242) in their own runtime folder `theirRuntime`, with
// `environment` besides: listening once this returns, unless it has ended (it did not start).
std::unique_ptr<test::OtherUsersProcess> startTheirServer(const test::ClientHome& home,
                                                          const test::TempDir& theirRuntime,
                                                          QProcessEnvironment environment) {
    EXPECT_EQ(::chown(theirRuntime.path().c_str(), test::OtherUsersProcess::OtherUser,
                      test::OtherUsersProcess::OtherUser),
              0);
    EXPECT_EQ(::chmod(home.dir().c_str(), 0755), 0);
    environment.insert("XDG_RUNTIME_DIR", QString::fromStdString(theirRuntime.path()));
    std::vector<std::string> entries;
    for (const QString& entry : environment.toStringList())
        entries.push_back(entry.toStdString());
    auto theirs = std::make_unique<test::OtherUsersProcess>(
        home.file("cvserver"), std::vector<std::string>{}, entries, home.dir());
    const std::string theirWindow = theirRuntime.path() + "/cv-windows/TF_CVServer.cvserver";
    test::waitUntil([&] { return theirs->ended() || platform::fileExists(theirWindow); },
                    std::chrono::seconds(30));
    return theirs;
}

// Another user may start the home's server program itself (any home that others may read and
// run, as one under /opt): that process is theirs, its window lives in their folder, and the
// till of root's, which reads every process's program, starts its own server and pays instead
// of waiting for a window that never comes.
TEST(Tillodesk, AnotherUsersServerOfTheHomeIsIgnored) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "acting as another user needs root";
    const test::TempDir theirRuntime;
    test::ClientHome home;
    home.script("[server]\nLifetimeMs=20000\n");
    const auto theirs =
        startTheirServer(home, theirRuntime, QProcessEnvironment::systemEnvironment());
    ASSERT_FALSE(theirs->ended()) << "their server did not start";

    const TillRun run = runTill(home, {"pay", "2,00"});

    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_THAT(run.output, HasSubstr("Result: APPROVED\n"));
    EXPECT_FALSE(theirs->ended()) << "their server is not ours to end";
    const std::string ignored = "*** IGNORED " + home.file("cvserver") + " of user 4242 (process " +
                                std::to_string(theirs->pid()) + ")";
    EXPECT_EQ(test::countOf(home.clientLog(), ignored), 1) << home.clientLog();
}

// Without a runtime folder the windows lived in /tmp/cv-windows-<uid>, a name another user can
// take first. The till runs in a mount namespace of its own, where that folder is one another
// user made and the home folder of the password database is a stand-in; it runs without HOME,
// and the server it starts finds its windows where the till looks for them.
TEST(Tillodesk, AWindowFolderAnotherUserMadeFirstDoesNotStopTheTill) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "acting as another user and mounting need root";
    const passwd* user = ::getpwuid(::geteuid());
    ASSERT_NE(user, nullptr);
    const std::string passwordHome = user->pw_dir;
    // The folder a till of ours without a runtime folder made before: made here unless it is.
    const std::string taken = "/tmp/cv-windows-" + std::to_string(::geteuid());
    const bool madeHere = ::mkdir(taken.c_str(), 0700) == 0;
    if (!madeHere && errno != EEXIST)
        GTEST_SKIP() << taken << ": " << std::strerror(errno);
    const auto removeMadeHere = qScopeGuard([&] {
        if (madeHere)
            ::rmdir(taken.c_str());
    });
    const test::TempDir theirs;
    ASSERT_EQ(::chown(theirs.path().c_str(), test::OtherUsersProcess::OtherUser,
                      test::OtherUsersProcess::OtherUser),
              0);
    const test::TempDir homeStandIn;
    test::ClientHome home;
    home.script("[server]\nLifetimeMs=20000\n");
    QProcessEnvironment environment = tillEnvironment();
    environment.remove("XDG_RUNTIME_DIR");
    environment.remove("HOME");

    const TillRun run = runInHome(
        home, "unshare",
        {"--mount", "--propagation", "private", "/bin/sh", "-c",
         R"(mount --bind "$1" "$2" && mount --bind "$3" "$4" || exit 99; shift 4; exec "$@")", "sh",
         QString::fromStdString(theirs.path()), QString::fromStdString(taken),
         QString::fromStdString(homeStandIn.path()), QString::fromStdString(passwordHome),
         QString::fromStdString(test::homeFile("tillodesk")), "pay", "2,00"},
        environment);
    if (run.exitCode == 99)
        GTEST_SKIP() << "no mount namespace to run the till in";

    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_THAT(run.output, HasSubstr("Result: APPROVED\n"));
    struct stat folder {};
    ASSERT_EQ(::lstat((homeStandIn.path() + "/.cv-windows").c_str(), &folder), 0);
    EXPECT_TRUE(S_ISDIR(folder.st_mode));
    EXPECT_EQ(folder.st_uid, ::geteuid());
    EXPECT_EQ(folder.st_mode & 0777, 0700u);
    EXPECT_TRUE(platform::listEntries(theirs.path(), "").empty()) << "nothing of ours in theirs";
}

// Our home folder in the password database is a link that another user owns, to a folder of
// ours: that user could point it anywhere, so no window is made through it, also where the same
// link is XDG_RUNTIME_DIR. With no folder for its windows, the payment fails before a server is
// started, and the till and its log say why.
TEST(Tillodesk, AHomeFolderBehindAnotherUsersLinkHoldsNoWindows) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "acting as another user and mounting need root";
    const test::TempDir base;
    const std::string target = base.file("target");
    const std::string link = base.file("home");
    ASSERT_EQ(::mkdir(target.c_str(), 0700), 0);
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    ASSERT_EQ(::lchown(link.c_str(), test::OtherUsersProcess::OtherUser,
                       test::OtherUsersProcess::OtherUser),
              0);
    const std::string theirLink = "the link " + link + " belongs to another user (4242)";
    const std::string homeRefused = "the home folder " + link + " cannot be used: " + theirLink +
                                    "; set XDG_RUNTIME_DIR to a folder of the user's own";
    struct Case {
        const char* what;
        const char* runtime; // XDG_RUNTIME_DIR; null: unset
        std::string reason;
    };
    const std::vector<Case> cases = {
        {"without a runtime folder", nullptr, homeRefused},
        {"with the link as the runtime folder", "link",
         "XDG_RUNTIME_DIR passed over: " + theirLink + "; " + homeRefused},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::ClientHome home;
        home.script("[server]\nLifetimeMs=20000\n");
        QProcessEnvironment environment = tillEnvironment();
        environment.remove("XDG_RUNTIME_DIR");
        if (c.runtime != nullptr)
            environment.insert("XDG_RUNTIME_DIR", QString::fromStdString(link));

        const TillRun run =
            runInHome(home, "unshare",
                      test::withHomeInPasswordDatabase(
                          link, base.file("passwd"),
                          {QString::fromStdString(test::homeFile("tillodesk")), "pay", "2,00"}),
                      environment);
        if (run.exitCode == 99)
            GTEST_SKIP() << "no mount namespace to run the till in";

        EXPECT_EQ(run.exitCode, 1) << run.output;
        const std::string told = "### CVserver NOT STARTED " + home.file("cvserver") +
                                 " - no folder for message windows: " + c.reason;
        EXPECT_EQ(test::countOf(home.clientLog(), told), 1) << home.clientLog();
        // The record holds what fits of it, the reason at least.
        const std::string field = "ResponseMessage: ";
        const std::size_t at = run.output.find(field);
        ASSERT_NE(at, std::string::npos) << run.output;
        const std::string message =
            run.output.substr(at + field.size(), run.output.find('\n', at) - at - field.size());
        EXPECT_EQ(told.rfind(message, 0), 0u) << message;
        EXPECT_THAT(message, HasSubstr(theirLink));
        EXPECT_TRUE(platform::listEntries(target, "").empty()) << "a window through their link";
    }
}

// `su` keeps the caller's XDG_RUNTIME_DIR. Root's till, started with another user's runtime
// folder in which that user's server already listens under our server's name, passes the folder
// over with a WARNING and keeps its windows where it keeps them without one: it runs in a mount
// namespace of its own, where the home folder of the password database is a stand-in.
TEST(Tillodesk, ARuntimeFolderOfAnotherUserIsPassedOver) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "acting as another user and mounting need root";
    const passwd* user = ::getpwuid(::geteuid());
    ASSERT_NE(user, nullptr);
    const std::string passwordHome = user->pw_dir;
    const test::TempDir theirRuntime;
    test::ClientHome home;
    home.script("[server]\nLifetimeMs=20000\n");
    QProcessEnvironment environment = tillEnvironment();
    environment.insert("XDG_RUNTIME_DIR", QString::fromStdString(theirRuntime.path()));
    const auto theirs = startTheirServer(home, theirRuntime, environment);
    ASSERT_FALSE(theirs->ended()) << "their server did not start";
    const std::string theirWindows = theirRuntime.path() + "/cv-windows";
    const test::TempDir homeStandIn;

    QProcess till;
    till.setWorkingDirectory(QString::fromStdString(home.dir()));
    till.setProcessEnvironment(environment);
    till.start("unshare",
               {"--mount", "--propagation", "private", "/bin/sh", "-c",
                R"(mount --bind "$1" "$2" || exit 99; shift 2; exec "$@")", "sh",
                QString::fromStdString(homeStandIn.path()), QString::fromStdString(passwordHome),
                QString::fromStdString(test::homeFile("tillodesk")), "pay", "2,00"});
    ASSERT_TRUE(till.waitForFinished(60000));
    if (till.exitCode() == 99)
        GTEST_SKIP() << "no mount namespace to run the till in";
    const std::string output = till.readAllStandardOutput().toStdString();
    const std::string errors = till.readAllStandardError().toStdString();

    EXPECT_EQ(till.exitCode(), 0) << output << errors;
    EXPECT_THAT(output, HasSubstr("Result: APPROVED\n"));
    EXPECT_EQ(test::countOf(errors, "WARNING: XDG_RUNTIME_DIR passed over: the folder " +
                                        theirRuntime.path() +
                                        " belongs to another user (4242); the message windows "
                                        "are in " +
                                        passwordHome + "/.cv-windows\n"),
              1)
        << errors;
    EXPECT_TRUE(
        platform::fileExists(homeStandIn.path() + "/.cv-windows/TF_CVServer.cvserver.lock"));
    std::vector<std::string> inTheirs;
    for (const auto& entry : platform::listEntries(theirWindows, ""))
        inTheirs.push_back(entry.name);
    std::sort(inTheirs.begin(), inTheirs.end());
    EXPECT_EQ(inTheirs,
              (std::vector<std::string>{"TF_CVServer.cvserver", "TF_CVServer.cvserver.lock"}))
        << "nothing of ours in theirs";
    EXPECT_FALSE(theirs->ended());
}

// Started in a folder anyone may write that holds neither a quenby.ini nor a tillodesk.receipt,
// the till names neither in a WARNING: only a file that stands there is passed over.
TEST(Tillodesk, NoWarningNamesAFileThatIsNotThere) {
    test::DemoHome home("extern", true);
    ASSERT_TRUE(home.installed());
    const test::TempDir outside;
    const std::string shared = outside.file("shared");
    ASSERT_EQ(::mkdir(shared.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(shared.c_str(), 0777), 0);

    const test::ProcessRun fresh = test::runProcess(home.till(), {"new"}, shared,
                                                    home.tillEnvironment(tillEnvironment()), 60000);

    ASSERT_TRUE(fresh.finished);
    EXPECT_EQ(fresh.exitCode, 0) << fresh.output << fresh.errors;
    EXPECT_THAT(fresh.errors, Not(HasSubstr("passed over")));
}

// Started in a folder anyone may write (mode 1777, as the system's temporary folder is), where
// another user left a quenby.ini asking for automatic approval under a cashier of theirs and a
// tillodesk.receipt: the till takes neither. Its settings come from the home's own quenby.ini,
// which has the cashier confirm; a payment, whose receipt it could keep open only in that
// folder, stops with a clear error before anything is sent.
TEST(Tillodesk, SettingsAndAReceiptAnotherUserLeftInASharedFolderAreNotTaken) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "acting as another user needs root";
    test::DemoHome home("extern", false);
    ASSERT_TRUE(home.installed());
    const test::TempDir outside;
    ASSERT_EQ(::chmod(outside.path().c_str(), 0755), 0);
    const std::string shared = outside.file("shared");
    ASSERT_EQ(::mkdir(shared.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    const std::string planted = "[Receipt]\nReference=PLANTED-1\n";
    for (const auto& [name, content] :
         {std::pair{"quenby.ini", "[Till]\nCashier=Intruder\nReceiptPrefix=X\nAutoApprove=1\n"},
          std::pair{"tillodesk.receipt", planted.c_str()}}) {
        const std::string path = shared + "/" + name;
        test::writeFile(path, content);
        ASSERT_EQ(::chown(path.c_str(), test::OtherUsersProcess::OtherUser,
                          test::OtherUsersProcess::OtherUser),
                  0);
    }
    // The cashier cancels the dialog and says Yes to the question whether to.
    test::writeFile(outside.file("cashier.txt"), "cancel\n");
    test::writeFile(outside.file("answers.txt"), "6\n");
    QProcessEnvironment environment = home.tillEnvironment(tillEnvironment());
    environment.insert("CV_TEST_PAY_DIALOG_SCRIPT",
                       QString::fromStdString(outside.file("cashier.txt")));
    environment.insert("CV_TEST_UI_ANSWERS", QString::fromStdString(outside.file("answers.txt")));

    const test::ProcessRun pay =
        test::runProcess(home.till(), {"pay", "12,50"}, shared, environment, 60000);

    ASSERT_TRUE(pay.finished);
    EXPECT_EQ(pay.exitCode, 2) << pay.output << pay.errors;
    EXPECT_THAT(pay.errors,
                HasSubstr("tillodesk: WARNING: " + shared + "/quenby.ini passed over: the folder " +
                          shared + " may be written by others than its owner\n"));
    EXPECT_THAT(pay.errors, HasSubstr("tillodesk: cannot keep the open receipt in " + shared +
                                      "/tillodesk.receipt: the folder " + shared +
                                      " may be written by others than its owner; run the till "
                                      "from a folder that no other user may write\n"));
    EXPECT_THAT(pay.output, Not(HasSubstr("PLANTED-1")));
    EXPECT_EQ(test::readFile(shared + "/tillodesk.receipt"), planted);
    EXPECT_FALSE(platform::fileExists(home.dir() + "TRANSDATA")) << "nothing was sent";

    // What keeps no receipt open runs on the home's settings: the cashier is asked.
    const test::ProcessRun reversal =
        test::runProcess(home.till(), {"reverse", "12,50"}, shared, environment, 60000);
    test::stopServersIn(home.dir());

    ASSERT_TRUE(reversal.finished);
    EXPECT_EQ(reversal.exitCode, 1) << reversal.output << reversal.errors;
    EXPECT_THAT(reversal.output, HasSubstr("Result: NOT APPROVED\n"));
    std::string logs;
    for (const char* folder : {"Logs/", "TRANSDATA/"})
        for (const auto& entry : platform::listEntries(home.dir() + folder, ".log"))
            logs += test::readFile(home.dir() + folder + entry.name);
    EXPECT_THAT(logs, HasSubstr("|Kassa 1|"));
    EXPECT_THAT(logs, Not(HasSubstr("Intruder")));
    EXPECT_THAT(logs, Not(HasSubstr("AUTO")));
    EXPECT_EQ(test::readFile(outside.file("answers.txt")), "") << "the cashier was not asked";
}

// `su -m` and `sudo -E` keep the caller's HOME: root's till then finds the user's store of the
// registry in another user's home. Neither that user's file, whose HomeOfCorvane names another
// folder of root's (one without an installation, so that a till sent there could not even load
// its library), nor a FIFO there takes root's till anywhere: it pays from its own home and says
// what it passed over.
TEST(Tillodesk, ARegistryInAHomeOfAnotherUserIsPassedOver) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "acting as another user needs root";
    test::DemoHome home("extern", true);
    ASSERT_TRUE(home.installed());
    const test::TempDir elsewhere;
    const test::TempDir outside;
    ASSERT_EQ(::chmod(outside.path().c_str(), 0755), 0);
    const std::string theirHome = outside.file("home");
    const std::string store = theirHome + "/.config/cv/registry";
    ASSERT_TRUE(platform::makeFolders(store, 0755));
    for (const std::string& folder :
         {theirHome, theirHome + "/.config", theirHome + "/.config/cv", store})
        ASSERT_EQ(::chown(folder.c_str(), test::OtherUsersProcess::OtherUser,
                          test::OtherUsersProcess::OtherUser),
                  0);
    const std::string file = store + "/HKEY_CURRENT_USER";
    QProcessEnvironment environment = tillEnvironment();
    for (const char* name : {"XDG_CONFIG_HOME", "CV_REGISTRY_DIR", "HomeOfCorvane"})
        environment.remove(name);
    environment.insert("HOME", QString::fromStdString(theirHome));

    for (const bool fifo : {false, true}) {
        SCOPED_TRACE(fifo ? "a FIFO" : "their file");
        ::unlink(file.c_str());
        if (fifo)
            ASSERT_EQ(::mkfifo(file.c_str(), 0644), 0);
        else
            test::writeFile(file, "[Environment]\nHomeOfCorvane=text:" + elsewhere.path() + "\n");
        ASSERT_EQ(::chown(file.c_str(), test::OtherUsersProcess::OtherUser,
                          test::OtherUsersProcess::OtherUser),
                  0);

        const test::ProcessRun pay =
            test::runProcess(home.till(), {"pay", "12,50"}, home.dir(), environment, 60000);

        ASSERT_TRUE(pay.finished) << "the till waits on " << file;
        EXPECT_EQ(pay.exitCode, 0) << pay.output << pay.errors;
        EXPECT_THAT(pay.output, HasSubstr("Result: APPROVED\n"));
        EXPECT_THAT(pay.errors, HasSubstr("WARNING: registry file " + file + " passed over: "));
    }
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
