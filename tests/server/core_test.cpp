// The server's logic without its window: supervision, service mode, admin actions, close rules
// and start-up settings, driven in this process.
#include "folder_swapper.h"
#include "other_users_process.h"
#include "server_core.h"
#include "test_support.h"

#include "cv/config/service_code.h"
#include "cv/home.h"
#include "cv/platform/clock.h"
#include "cv/platform/files.h"
#include "cv/platform/message_box.h"
#include "cv/platform/profile_file.h"
#include "cv/platform/registry.h"

#include <QProcess>
#include <QTest>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/time.h>

#include <algorithm>
#include <clocale>
#include <cstdlib>
#include <filesystem>

namespace cv::test {
namespace {

using server::ServerCore;
using Kind = platform::TrayIcon::BalloonKind;

// How long a test waits for what the server's timers bring about within moments: long enough
// for a loaded machine, where moments become seconds.
constexpr int EventBoundMs = 30000;

// Each test gets a fresh temporary home, and every ServerCore it makes through makeCore runs
// there; `quit` records whether the core asked to end, so a close can be checked without ending
// the test process.
class CoreTest : public ::testing::Test {
protected:
    // Tests install clock and message-box hooks that capture their own locals by reference, so
    // both hooks are reset after each test; a hook left in place would reach those locals after
    // they are gone when a later test runs.
    void TearDown() override {
        platform::setWallClockForTesting({});
        platform::setMessageBoxAnswerer({});
    }

    std::string config() const { return home.file("CV_Master.config"); }
    // Writes into the [Master] section of the home's CV_Master.config, the same section
    // configValue reads back.
    void configure(const std::string& key, const std::string& value) const {
        platform::ProfileFile(config()).writeString("Master", key, value);
    }
    // An absent key reads as the text "<missing>", which the tests compare against to tell "never
    // written" apart from an empty value.
    std::string configValue(const std::string& key) const {
        return platform::ProfileFile(config()).readString("Master", key, "<missing>");
    }

    // Only builds the core, and its constructor already runs the start-up work (settings, receipt
    // printer, staged updates), so some tests never call Start; Start is needed only where the
    // test relies on timers or the endpoint.
    std::unique_ptr<ServerCore> makeCore(std::vector<std::string> arguments = {}) {
        // A point-of-sale name of this test's own, so tills that other tests run meanwhile do
        // not count.
        auto core = std::make_unique<ServerCore>(
            server::ServerStartup{home.file("cvserver"), std::move(arguments), "till_core_test"});
        // The core reports that it wants to close through onQuit; here that only sets `quit`, so
        // the tests read the close decision as a flag.
        core->onQuit = [this] { quit = true; };
        return core;
    }

    // Joins every .log file in TRANSDATA, in directory order, so tests only search or count within
    // the text and never rely on the order of files; it throws if TRANSDATA does not exist yet.
    std::string log() const {
        std::string text;
        for (const auto& entry : std::filesystem::directory_iterator(home.file("TRANSDATA")))
            if (entry.path().extension() == ".log")
                text += readFile(entry.path());
        return text;
    }

    // A copy-data message as a client sends it: the first field is 0, the command number is the
    // second, and the text is carried as it is.
    static platform::CopyData message(int command, const std::string& text) {
        return {0, static_cast<std::uintptr_t>(command), text};
    }

    TempDir home;
    bool quit = false;
};

// The shown cases: a limit of 90 closes after 91 idle minutes but not after 89, a limit of 5
// closes at exactly 5, and the limits 4 and 300 never close, even after 100 and 400 idle minutes.
TEST_F(CoreTest, InactivityClosesOnlyWithinTheConfiguredLimits) {
    struct Case {
        std::string closeDownMinutes;
        int idleMinutes;
        bool closes;
    };
    const Case cases[] = {{"90", 91, true},
                          {"90", 89, false},
                          {"5", 5, true},
                          {"4", 100, false},
                          {"300", 400, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.closeDownMinutes + " / " + std::to_string(c.idleMinutes));
        configure("CloseDownMinutes", c.closeDownMinutes);
        // `quit` is shared by every case, so it is cleared before each core is made.
        quit = false;
        // The fake clock reads this variable through a reference, so moving `clock` forward later
        // moves the server's wall time without any wait.
        QDateTime clock = QDateTime::currentDateTime();
        platform::setWallClockForTesting([&clock] { return clock; });
        auto core = makeCore();
        ASSERT_TRUE(core->Start()) << core->LastEndpointError();
        // The start-up steps free the server; from then on the server is idle.
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return !core->Transaction().IsInTransaction(); }, EventBoundMs));
        // For example, 91 idle minutes moves the clock forward by 5460 seconds in one step.
        clock = clock.addSecs(c.idleMinutes * 60);
        // The supervision step that shows the idle minutes decides on the close in the same go.
        ASSERT_TRUE(QTest::qWaitFor([&] { return core->Screen().panels[0].ends_with(" min"); },
                                    EventBoundMs));
        // The close is decided in the same supervision step that changes the panel, so once the
        // panel ends with " min" the answer is already known.
        EXPECT_EQ(quit, c.closes);
        if (!c.closes) {
            // When there is no close, the panel shows the whole idle minutes, e.g. "89 min" for
            // the second case.
            EXPECT_EQ(core->Screen().panels[0], std::to_string(c.idleMinutes) + " min");
        }
        // Reset before `clock` goes out of scope at the end of the iteration, because the hook
        // holds a reference to it.
        platform::setWallClockForTesting({});
    }
    // The log names the idle minutes and the configured limit; only the first case, 91 against 90,
    // gives this exact line.
    EXPECT_NE(log().find("Time Out Corvane Server After 91 min inactivity (90 minutes)"),
              std::string::npos);
}

// The close-down time covers a reservation that was made and then left without requests: it is
// freed, but the server itself keeps running.
TEST_F(CoreTest, AReservationWithoutARequestIsFreedAfterTheCloseDownTime) {
    configure("CloseDownMinutes", "90");
    QDateTime clock = QDateTime::currentDateTime();
    platform::setWallClockForTesting([&clock] { return clock; });
    auto core = makeCore();
    ASSERT_TRUE(core->Start()) << core->LastEndpointError();
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return !core->Transaction().IsInTransaction(); }, EventBoundMs));
    // "alive" reserves the server for id 1234567890 and answers 1.
    ASSERT_EQ(core->WMCopyData(message(1, "alive=1234567890")), 1);

    clock = clock.addSecs(89 * 60);
    EXPECT_EQ(core->WMCopyData(message(999, "CHECK SERVER STATUS")), 34567890);
    // One more minute gives 90 minutes without a request, which equals the limit configured above.
    clock = clock.addSecs(60);
    // The supervision timer frees it; the server itself stays for the next payment.
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return !core->Transaction().IsInTransaction(); }, EventBoundMs));
    EXPECT_FALSE(quit);
    EXPECT_NE(log().find("Transaction (1234567890) freed: no request for 90 minutes"),
              std::string::npos);
}

TEST_F(CoreTest, AnAnswerThatCannotBeWrittenIsShownOnTheWindow) {
    auto core = makeCore();
    const std::string answer = home.file("TRANSDATA/1234567890_Out.dat");
    // A folder at the answer's path makes the final rename fail whatever the permissions, so the
    // error path is reached even when the tests run as root.
    std::filesystem::create_directory(answer); // its rename fails, for root as well

    // The message is still answered with 1; the failure shows only in the state checked below.
    EXPECT_EQ(core->WMCopyData(message(1, "alive=1234567890")), 1);

    // The failed answer does not leave the server reserved.
    EXPECT_FALSE(core->Transaction().IsInTransaction());
    // The same text appears in four places: the status panel, the admin page, an Error balloon,
    // and the log at ERROR level.
    const std::string shown = "**** Cannot write " + answer;
    EXPECT_EQ(core->Screen().panels[2], shown);
    EXPECT_EQ(core->Screen().adminLines.back(), shown);
    ASSERT_FALSE(core->Tray().balloons().empty());
    EXPECT_EQ(core->Tray().balloons().back().text, shown);
    EXPECT_EQ(core->Tray().balloons().back().kind, Kind::Error);
    EXPECT_NE(log().find("ERROR     "), std::string::npos);
}

// A reservation blocks settle, tollgate setup and the solutions query without even asking the
// operator; only Close asks.
TEST_F(CoreTest, AdminActionsDoNothingWhileAClientIsReserved) {
    auto core = makeCore();
    EXPECT_EQ(core->WMCopyData(message(1, "alive=1234567890")), 1);
    int boxes = 0;
    platform::setMessageBoxAnswerer([&](const platform::MessageBoxRequest&) {
        ++boxes;
        return platform::MessageResult::No;
    });
    // Each of these three returns without opening a box, which `boxes` staying 0 confirms.
    core->ActionMakeSettle();
    core->ActionConfigureTollgate();
    core->ActionGetActiveSolotions();
    EXPECT_EQ(core->Transaction().Id(), "1234567890");
    EXPECT_EQ(boxes, 0);

    // Close while reserved asks first; No keeps the server and its reservation.
    core->ActionCloseCV();
    EXPECT_EQ(boxes, 1);
    EXPECT_FALSE(quit);
    EXPECT_EQ(core->Transaction().Id(), "1234567890");
    platform::setMessageBoxAnswerer(
        [](const platform::MessageBoxRequest&) { return platform::MessageResult::Yes; });
    // Yes forces the close even though the client still holds its reservation, and the log records
    // the forced close with its id.
    core->ActionCloseCV();
    EXPECT_TRUE(quit);
    EXPECT_NE(log().find("FORCED Process 1234567890\r Is Running Forced Close Down?"),
              std::string::npos);
}

// The fake manager's settle keeps a modal loop running for 300 ms, so the 150 ms timer fires
// inside ActionMakeSettle while the settle holds the server.
TEST_F(CoreTest, AWindowSettlementIsReservedForItsOwnIdUntilItEnds) {
    std::filesystem::copy_file(fixtureFile("fake_manager.so"), home.file("CV_Server.so"));
    writeFile(home.file("fake_manager.ini"), "[Fake]\nModalMs=300\nSettleText=Settled\n");
    auto core = makeCore();
    std::int64_t statusDuringSettle = 0;
    std::int64_t requestDuringSettle = 0;
    QTimer::singleShot(150, [&] {
        // While the settle runs, the status answer is 888 instead of the 999 given when free.
        statusDuringSettle = core->WMCopyData(message(999, "CHECK SERVER STATUS"));
        // The client's "alive" still answers 1, but its answer file (checked below) cancels the
        // request, because the settle's process holds the server.
        requestDuringSettle = core->WMCopyData(message(1, "alive=1234567890"));
    });
    core->ActionMakeSettle();
    EXPECT_EQ(statusDuringSettle, 888);
    EXPECT_EQ(requestDuringSettle, 1);
    // The refusal is written as the client's answer: CANCEL, the client's id, an error marker, and
    // the running process's id padded to eight digits.
    EXPECT_EQ(readFile(home.file("TRANSDATA/1234567890_Out.dat")),
              "CANCEL\r\n1234567890\r\n** ERROR **\r\nProcess 00000888 already running!!\r\n");
    // Once the settle has returned, neither the settle nor the refused client is left reserved.
    EXPECT_FALSE(core->Transaction().IsInTransaction());
    EXPECT_EQ(core->Screen().panels[2], "- Settle is Done");
}

TEST_F(CoreTest, AClientRequestUnderAWindowCommandsIdIsRefused) {
    std::filesystem::copy_file(fixtureFile("fake_manager.so"), home.file("CV_Server.so"));
    writeFile(home.file("fake_manager.ini"), "[Fake]\nModalMs=200\nSettleText=Settled\n");
    auto core = makeCore();
    // This is the same id the window settle is seen to run under in the test above, so the client
    // claims an id it does not hold.
    const std::string id = "00000888";
    platform::ProfileText request;
    transfiles::WritePaymentRequest(request, TMakePayment(), id, {});
    ASSERT_TRUE(transfiles::SaveTransactionFile(request, home.file("TRANSDATA/" + id + "_In.dat")));
    // At 100 ms the payment arrives inside the settle's 200 ms modal loop.
    QTimer::singleShot(100, [&] { core->WMCopyData(message(1, "pay=" + id)); });
    core->ActionMakeSettle();

    // The payment is not carried out outside a reservation of its own: it is refused.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return std::filesystem::exists(home.file("TRANSDATA/" + id + "_Out.dat")); },
        EventBoundMs));
    EXPECT_EQ(readFile(home.file("TRANSDATA/" + id + "_Out.dat")),
              "CANCEL\r\n00000888\r\n** ERROR **\r\nProcess 00000888 already running!!\r\n");
    // The fake manager's log never records MakePayment, so the refused payment never reached the
    // manager.
    EXPECT_EQ(readFile(home.file("fake_manager.log")).find("MakePayment"), std::string::npos);
    // After the settle, the server is free again (999).
    EXPECT_EQ(core->WMCopyData(message(999, "CHECK SERVER STATUS")), 999);
}

// Commands 900 and 7000 are steps and not client requests, and each writes its own lines at the
// top of the Log page.
TEST_F(CoreTest, StepsThatAreNoRequestShowTheirOwnLines) {
    std::filesystem::copy_file(fixtureFile("fake_manager.so"), home.file("CV_Server.so"));
    writeFile(home.file("fake_manager.ini"), "[Fake]\nInfoText=Master ready\n");
    auto core = makeCore();
    struct Case {
        int command;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {900,
         {"START COMMAND 900", "### Execute - 801", "CV_Server.so;Master ready",
          "### Master Connected Master ready"}},
        {7000, {"START COMMAND 7000", "End Timer - 7000"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        // For example, 900 % 10 == 0 gives "1617181900", and 7000 gives the same id; this works
        // because the first step's reservation ends before the second case starts.
        const std::string id = "161718190" + std::to_string(c.command % 10);
        // Each step command is answered with its own command number.
        EXPECT_EQ(core->WMCopyData(message(c.command, "cmd=" + id)), c.command);
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return !core->Transaction().IsInTransaction(); }, EventBoundMs));
        const auto& lines = core->Screen().logLines;
        ASSERT_GE(lines.size(), c.lines.size());
        // Only the leading lines are compared, so each case's lines must be found at the start of
        // the page for that case, even after the earlier case ran.
        EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + c.lines.size()), c.lines);
    }
}

TEST_F(CoreTest, AdminSettleWithoutAManagerReservesNothing) {
    auto core = makeCore();
    // Without a manager, loading it opens an error box; answering Ok ends the settle without
    // leaving any reservation.
    platform::setMessageBoxAnswerer(
        [](const platform::MessageBoxRequest&) { return platform::MessageResult::Ok; });
    core->ActionMakeSettle();
    EXPECT_FALSE(core->Transaction().IsInTransaction());
    EXPECT_EQ(core->WMCopyData(message(999, "CHECK SERVER STATUS")), 999);
}

// One configured code, QWERTY. The steps trace how the window and the balloons react to a hidden
// window, a wrong code, an empty code and a right code in lower case.
TEST_F(CoreTest, ServiceCodesOpenServiceModeAndAreNeverLogged) {
    configure("ServiceCode1", "QWERTY");
    auto core = makeCore();
    core->SetWindowVisible(false);
    // An empty entry while the window is hidden only shows the window; it raises no balloon, as
    // the count of three balloons below shows.
    core->ActionEnterServiceCode("");
    EXPECT_TRUE(core->Screen().windowVisible); // shown, so that a code can be typed

    // A wrong code hides the window and raises an Error balloon.
    core->ActionEnterServiceCode("WRONGX");
    EXPECT_FALSE(core->Screen().serviceMode);
    EXPECT_FALSE(core->Screen().windowVisible);
    core->SetWindowVisible(true);
    // An empty entry while the window is visible hides it again and raises a Warning balloon.
    core->ActionEnterServiceCode("");
    EXPECT_FALSE(core->Screen().windowVisible);
    core->SetWindowVisible(true);
    // The lower-case code opens service mode, so the comparison ignores case.
    core->ActionEnterServiceCode("qwerty");
    EXPECT_TRUE(core->Screen().serviceMode);

    const auto& balloons = core->Tray().balloons();
    ASSERT_EQ(balloons.size(), 3u);
    EXPECT_EQ(balloons[0].title, "Service Code");
    EXPECT_EQ(balloons[0].text, "Wrong Password - try logged");
    EXPECT_EQ(balloons[0].kind, Kind::Error);
    EXPECT_EQ(balloons[1].text, "No Code Entered");
    EXPECT_EQ(balloons[1].kind, Kind::Warning);
    EXPECT_EQ(balloons[2].title, "Enter Service Mode");
    EXPECT_EQ(balloons[2].kind, Kind::Information);
    // The wrong try is logged with a "++++" marker, but neither the configured code nor the typed
    // one ever appears in the log.
    const std::string text = log();
    EXPECT_NE(text.find("++++ Service Code Wrong Password - try logged"), std::string::npos);
    EXPECT_EQ(text.find("QWERTY"), std::string::npos);
    EXPECT_EQ(text.find("WRONGX"), std::string::npos);
}

// The cases: a writable config has its clear code replaced by a hash, a read-only one keeps it in
// clear with a warning, and a malformed hash is kept but opens nothing. None of them may log a
// code.
TEST_F(CoreTest, AtStartACodeInClearIsHashedWhereItMayBeAndOpensOnlyWithItsCode) {
    struct Case {
        std::string stored;
        unsigned mode;
        std::string warning;
        std::string opensWith; // empty: nothing opens
        bool hashedAfter;
    };
    // Has the look of a stored hash but fails to parse; it is used both as a stored value and as
    // typed text.
    const std::string malformed = "pbkdf2-sha256$1$AAAA$BBBB";
    const Case cases[] = {
        {"qwerty", 0600, "Service code 2 stored in clear was replaced by its hash", "Qwerty", true},
        {"qwerty", 0400,
         "Service code 2 is stored in clear and stays so: " + config() + " cannot be written",
         "QWERTY", false},
        {malformed, 0600, "Service code 2 is not a valid hash and opens nothing", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.warning);
        ::chmod(config().c_str(), 0600);
        writeFile(config(), "[Master]\r\nServiceCode2=" + c.stored + "\r\n");
        // The mode decides whether the core may write the hash back into the file.
        ASSERT_EQ(::chmod(config().c_str(), c.mode), 0);
        auto core = makeCore();

        const std::string stored = configValue("ServiceCode2");
        // The stored value parses as a hash exactly when the case expects it to be hashed, and it
        // is left unchanged exactly when it is not.
        EXPECT_EQ(config::ServiceCodeHash::parse(stored).has_value(), c.hashedAfter) << stored;
        EXPECT_EQ(stored == c.stored, !c.hashedAfter);
        const std::string text = log();
        const auto warning = text.find(c.warning);
        ASSERT_NE(warning, std::string::npos);
        // The nearest "WARNING" before the message begins its log line, so the message is logged
        // at WARNING level.
        EXPECT_EQ(text.rfind("WARNING", warning), text.rfind('\n', warning) + 1);

        // QWERTZ differs from the code in one letter and must not open.
        core->ActionEnterServiceCode("QWERTZ");
        EXPECT_FALSE(core->Screen().serviceMode);
        // A failed entry hides the window (see the test above), so it is shown again before the
        // next try.
        core->SetWindowVisible(true);
        // Typing text shaped like a hash opens nothing, even where that very text is what is
        // stored.
        core->ActionEnterServiceCode(malformed);
        EXPECT_FALSE(core->Screen().serviceMode);
        if (!c.opensWith.empty()) {
            core->SetWindowVisible(true);
            // "Qwerty" opens a hashed "qwerty", so case is still ignored after hashing.
            core->ActionEnterServiceCode(c.opensWith);
            EXPECT_TRUE(core->Screen().serviceMode);
        }
    }
    const std::string text = log();
    // The clear code, in any case, and the near miss never reach the log, across all three cases.
    for (const char* code : {"qwerty", "QWERTY", "Qwerty", "QWERTZ"})
        EXPECT_EQ(text.find(code), std::string::npos) << code;
}

TEST_F(CoreTest, NoCodeIsAcceptedWhileNoneIsConfigured) {
    auto core = makeCore();
    // With no service code configured, every entry is refused.
    core->ActionEnterServiceCode("ABCDEF");
    EXPECT_FALSE(core->Screen().serviceMode);
}

TEST_F(CoreTest, AServiceCodeOnTheCommandLineStartsInServiceMode) {
    configure("ServiceCode2", "ZXCVBN");
    // A command-line code in lower case matches the configured ZXCVBN, and Start enters service
    // mode with the window shown.
    auto core = makeCore({"zxcvbn"});
    ASSERT_TRUE(core->Start());
    ASSERT_TRUE(QTest::qWaitFor([&] { return core->Screen().serviceMode; }, EventBoundMs));
    EXPECT_TRUE(core->Screen().windowVisible);
}

TEST_F(CoreTest, ClosingWhileThePosRunsIsRefused) {
    // The probe is copied under the point-of-sale name given in makeCore, so the core sees a
    // running point-of-sale program.
    std::filesystem::copy_file(fixtureFile("process_probe"), home.file("till_core_test"));
    QProcess pos;
    pos.start(QString::fromStdString(home.file("till_core_test")), {"sleep", "10000"});
    ASSERT_TRUE(pos.waitForStarted());
    auto core = makeCore();
    core->SetWindowVisible(false);
    EXPECT_FALSE(core->RequestClose());
    core->SetWindowVisible(true);
    // With the window visible the close is refused too, the window is hidden, and the "NO CLOSING
    // FROM HERE" balloon is raised.
    EXPECT_FALSE(core->RequestClose());
    EXPECT_FALSE(core->Screen().windowVisible);
    const auto& balloons = core->Tray().balloons();
    ASSERT_EQ(balloons.size(), 2u);
    EXPECT_EQ(balloons[0].title, "CV CLOSE???");
    EXPECT_EQ(balloons[1].title, "CV");
    EXPECT_EQ(balloons[1].text, "NO CLOSING FROM HERE");
    EXPECT_FALSE(quit);
    pos.kill();
    pos.waitForFinished();
    // With the point-of-sale program gone, the same request closes.
    EXPECT_TRUE(core->RequestClose());
    EXPECT_TRUE(quit);
}

TEST_F(CoreTest, ClosingStartsTheProcessCheckerWithTheOwnProcessId) {
    // Missing and empty read alike: "1" is written and the checker starts.
    for (const bool emptyValue : {false, true}) {
        SCOPED_TRACE(emptyValue ? "CheckProcess=" : "no CheckProcess");
        // Both the marker and the config are removed so each case starts without a CheckProcess
        // value and without the result of the previous case.
        std::filesystem::remove(home.file("checked"));
        std::filesystem::remove(config());
        if (emptyValue)
            configure("CheckProcess", "");
        // Started in the home folder. ($0 names the descriptor the script is read through.)
        writeFile(home.file("CV_CheckProcess"),
                  "#!/bin/sh\necho \"$@\" > checked.partial\nmv checked.partial checked\n");
        // owner_all sets 0700 so the script can be run.
        std::filesystem::permissions(home.file("CV_CheckProcess"),
                                     std::filesystem::perms::owner_all);
        quit = false;
        auto core = makeCore();
        // The Close action needs no rule about the point-of-sale program (another test may run
        // one).
        core->ActionCloseCV();
        EXPECT_TRUE(quit);
        // Whether missing or empty, the value is replaced by "1" before the checker starts.
        EXPECT_EQ(configValue("CheckProcess"), "1");
        ASSERT_TRUE(QTest::qWaitFor([&] { return std::filesystem::exists(home.file("checked")); },
                                    EventBoundMs));
        // The only argument the checker receives is the id of this test's process, the one that
        // hosts the core, followed by echo's newline.
        EXPECT_EQ(readFile(home.file("checked")), std::to_string(getpid()) + "\n");
    }
}

TEST_F(CoreTest, TheProcessCheckerCanBeSwitchedOff) {
    // "0" switches the checker off; the script would only touch `checked` if it ran.
    configure("CheckProcess", "0");
    writeFile(home.file("CV_CheckProcess"), "#!/bin/sh\ntouch checked\n");
    std::filesystem::permissions(home.file("CV_CheckProcess"), std::filesystem::perms::owner_all);
    auto core = makeCore();
    core->ActionCloseCV();
    EXPECT_TRUE(quit);
    // The checker is started, if at all, before the close-down returns, and logged first.
    EXPECT_EQ(log().find("Open CV_CheckProcess"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(home.file("checked")));
}

// The cases: missing values fall back to 93 and 5, a TransdataLogDaysDelete of 0 sends both back
// to 93 and 5 (even the valid 14), and 14 with 3 are kept.
TEST_F(CoreTest, StartUpWritesTheLogSettingsAndImportsTheReceiptPrinter) {
    struct Case {
        std::string logDays, transdataDays;
        std::string expectedLogDays, expectedTransdataDays;
    };
    const Case cases[] = {
        {"<missing>", "<missing>", "93", "5"},
        {"14", "0", "93", "5"},
        {"14", "3", "14", "3"},
    };
    for (const auto& c : cases) {
        // Each case starts from no config, so values left by the previous case do not carry over.
        std::filesystem::remove(config());
        if (c.logDays != "<missing>")
            configure("LogDaysDelete", c.logDays);
        if (c.transdataDays != "<missing>")
            configure("TransdataLogDaysDelete", c.transdataDays);
        auto core = makeCore();
        EXPECT_EQ(configValue("LogDaysDelete"), c.expectedLogDays);
        EXPECT_EQ(configValue("TransdataLogDaysDelete"), c.expectedTransdataDays);
        // The start-up writes the day settings but leaves StopAndShowErrorMessage unwritten.
        EXPECT_EQ(configValue("StopAndShowErrorMessage"), "<missing>");
        // The settings field on the window shows the log days that were written.
        EXPECT_EQ(core->Screen().daysField, c.expectedLogDays);
    }
    // Without any quenby.ini, the start-up logs the missing receipt printer.
    EXPECT_NE(log().find("*** TILLO NOT FOUND MISSING KVITTOSKRIVARE"), std::string::npos);

    writeFile(home.file("quenby.ini"), "[KVITTOSKRIVARE]\r\nKVITTOSKRIVARE=Epson TM\r\n");
    // The core is dropped at once; the import happens during construction, and its result stays in
    // the config.
    makeCore();
    EXPECT_EQ(configValue("KVITTOSKRIVARE"), "Epson TM");
}

// The receipt printer is taken only from a quenby.ini that no other user can have written: one
// that another user may have written is passed over with a WARNING naming it, and the look-up
// goes on to the next folder (here the current folder, holding the printer "Star").
TEST_F(CoreTest, TheReceiptPrinterIsImportedOnlyFromAQuenbyIniNoOtherUserCanHaveWritten) {
    // The message names this number as the other owner, as the expected warnings show.
    constexpr uid_t otherUser = 4242;
    // Writes a quenby.ini naming `printer`, sets its mode, and returns the path so a case can link
    // to it.
    const auto quenby = [](const std::string& path, const std::string& printer, mode_t mode) {
        writeFile(path, "[KVITTOSKRIVARE]\r\nKVITTOSKRIVARE=" + printer + "\r\n");
        EXPECT_EQ(::chmod(path.c_str(), mode), 0) << path;
        return path;
    };
    const struct {
        const char* name;
        // Plants the home's quenby.ini (or the current folder's) in `home` and `elsewhere`.
        std::function<void(const std::string& home, const TempDir& current,
                           const TempDir& elsewhere)>
            plant;
        std::string printer;
        // A part of the WARNING after the file's name, with "HOME", "CURRENT" and
        // "ELSEWHERE" for the folders; empty: none.
        std::string warning;
        // Cases with this flag are skipped unless the tests run as root.
        bool asRoot; // needs root to hand a file to another user, or to own a sticky folder
    } cases[] = {
        {"ours, in the home",
         [&](const std::string& home, const TempDir&, const TempDir&) {
             // Only the owner may write it, so its printer is taken and nothing is logged as
             // passed over.
             quenby(home + "quenby.ini", "Epson TM", 0600);
         },
         "Epson TM", "", false},
        {"another user's, in the home",
         [&](const std::string& home, const TempDir&, const TempDir&) {
             quenby(home + "quenby.ini", "Intruder", 0644);
             EXPECT_EQ(::chown((home + "quenby.ini").c_str(), otherUser, otherUser), 0);
         },
         "Star",
         "HOMEquenby.ini passed over: the file HOMEquenby.ini belongs to another user (4242)",
         true},
        {"writable by its group, in the home",
         [&](const std::string& home, const TempDir&, const TempDir&) {
             // The upper-case name is also looked up, and group write alone is enough to pass it
             // over.
             quenby(home + "QUENBY.INI", "Intruder", 0660);
         },
         "Star", "HOMEQUENBY.INI passed over: the file HOMEQUENBY.INI may be written by others",
         false},
        {"writable by others, in the home",
         [&](const std::string& home, const TempDir&, const TempDir&) {
             quenby(home + "quenby.ini", "Intruder", 0666);
         },
         "Star", "HOMEquenby.ini passed over: the file HOMEquenby.ini may be written by others",
         false},
        {"a link in the home to a file open to others",
         [&](const std::string& home, const TempDir&, const TempDir& elsewhere) {
             // The target is open to anyone, but the reason given is only that the home's file is
             // a link.
             std::filesystem::create_symlink(quenby(elsewhere.file("q.ini"), "Intruder", 0666),
                                             home + "quenby.ini");
         },
         "Star", "HOMEquenby.ini passed over: HOMEquenby.ini is a link", false},
        {"a link in the home to another user's file",
         [&](const std::string& home, const TempDir&, const TempDir& elsewhere) {
             // Here the target belongs to another user, yet the same link reason is given.
             quenby(elsewhere.file("q.ini"), "Intruder", 0644);
             EXPECT_EQ(::chown(elsewhere.file("q.ini").c_str(), otherUser, otherUser), 0);
             std::filesystem::create_symlink(elsewhere.file("q.ini"), home + "quenby.ini");
         },
         "Star", "HOMEquenby.ini passed over: HOMEquenby.ini is a link", true},
        // The current folder is the last place looked at: nothing is imported.
        {"ours, in a current folder anyone may write",
         [&](const std::string&, const TempDir& current, const TempDir&) {
             std::filesystem::remove(current.file("quenby.ini"));
             quenby(current.file("quenby.ini"), "Intruder", 0600);
             // With the folder writable by all, even a file only its owner may write is passed
             // over.
             ASSERT_EQ(::chmod(current.path().c_str(), 0777), 0);
         },
         "<missing>", "CURRENT/quenby.ini passed over: the folder CURRENT may be written by others",
         false},
        {"ours, in a current folder as shared as /tmp",
         [&](const std::string&, const TempDir& current, const TempDir&) {
             std::filesystem::remove(current.file("quenby.ini"));
             quenby(current.file("quenby.ini"), "Intruder", 0600);
             // The sticky bit (01777) does not make the folder count as safe.
             ASSERT_EQ(::chmod(current.path().c_str(), 01777), 0);
         },
         "<missing>", "CURRENT/quenby.ini passed over: the folder CURRENT may be written by others",
         true},
    };
    // The working folder is saved so it can be restored after each case changes it.
    const std::string startedIn = platform::currentFolder();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.asRoot && ::geteuid() != 0)
            continue;
        // Config, logs and both spellings of the home's file are cleared so each case sees only
        // what it plants.
        std::filesystem::remove(config());
        std::filesystem::remove_all(home.file("TRANSDATA"));
        for (const char* name : {"quenby.ini", "QUENBY.INI"})
            std::filesystem::remove(home.file(name));
        const TempDir current;
        const TempDir elsewhere;
        // Every case starts with a "Star" file that only its owner may write in the current
        // folder, the last place looked at.
        quenby(current.file("quenby.ini"), "Star", 0600);
        // The home path is given with its trailing slash, so "HOME" in a warning stands for that
        // slash and the file name follows it directly.
        c.plant(platform::withTrailingSlash(home.path()), current, elsewhere);
        // The lookup checks the process's current folder, so the process moves into the case's
        // temporary folder before the core is made.
        ASSERT_EQ(::chdir(current.path().c_str()), 0);

        makeCore();

        // The process moves back before any check, so a failed check does not leave it in a folder
        // that is deleted at the end of the iteration.
        ASSERT_EQ(::chdir(startedIn.c_str()), 0);
        EXPECT_EQ(configValue("KVITTOSKRIVARE"), c.printer);
        const std::string logged = log();
        if (c.warning.empty()) {
            EXPECT_EQ(logged.find("passed over"), std::string::npos) << logged;
        } else {
            std::string warning = c.warning;
            // Each placeholder is replaced by its real path, starting the search again from the
            // start after every replacement until none is left.
            for (const auto& [name, folder] :
                 {std::pair{"HOME", platform::withTrailingSlash(home.path())},
                  std::pair{"CURRENT", current.path()}, std::pair{"ELSEWHERE", elsewhere.path()}})
                for (auto at = warning.find(name); at != std::string::npos; at = warning.find(name))
                    warning.replace(at, std::string(name).size(), folder);
            // The warning appears exactly once, so the file is not passed over twice in the same
            // start-up.
            EXPECT_EQ(countOf(logged, warning), 1) << logged;
        }
        // The missing-printer line appears only in the cases where nothing was imported.
        EXPECT_EQ(logged.find("*** TILLO NOT FOUND MISSING KVITTOSKRIVARE") != std::string::npos,
                  c.printer == "<missing>");
    }
}

TEST_F(CoreTest, SavedSettingsFallBackForTextsThatAreNoNumbers) {
    auto core = makeCore();
    // "abc" and "12x" are not whole numbers and fall back to 93 and 90; a trailing letter is
    // enough to reject the whole text, and false is stored as "0".
    core->ActionSaveSettings(false, "abc", "12x");
    EXPECT_EQ(configValue("LogDaysDelete"), "93");
    EXPECT_EQ(configValue("CloseDownMinutes"), "90");
    EXPECT_EQ(configValue("StopAndShowErrorMessage"), "0");
    // Valid numbers are stored as typed, and true as "1".
    core->ActionSaveSettings(true, "30", "45");
    EXPECT_EQ(configValue("LogDaysDelete"), "30");
    EXPECT_EQ(configValue("CloseDownMinutes"), "45");
    EXPECT_EQ(configValue("StopAndShowErrorMessage"), "1");
}

TEST_F(CoreTest, MultiPaymentStatusIsWrittenOnlyForSlotsOneToFour) {
    // Without a manager every payment fails, and its final status is still recorded.
    configure("ISMULTIPAYMENT", "1");
    platform::setMessageBoxAnswerer(
        [](const platform::MessageBoxRequest&) { return platform::MessageResult::Ok; });
    // Slot 2 lies within one to four and slot 7 lies outside it.
    for (const int slot : {2, 7}) {
        auto core = makeCore();
        const std::string id = "150000000" + std::to_string(slot);
        std::filesystem::create_directories(home.file("TRANSDATA"));
        // A request written by hand: the slot comes from PaymentTerminalIndex, and the id ends
        // with the slot digit, e.g. "1500000002".
        writeFile(home.file("TRANSDATA/" + id + "_In.dat"),
                  "[DATA]\r\nISMULTIPAYMENT=1\r\nPaymentTerminalIndex=" + std::to_string(slot) +
                      "\r\nResponseFlagsII=1\r\nAmount=10\r\n");
        EXPECT_EQ(core->WMCopyData(message(1, "pay=" + id)), 1);
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return !core->Transaction().IsInTransaction(); }, EventBoundMs));
    }
    const platform::ProfileFile file(config());
    // Slot 2's final status is kept in its own section, MP_2, while slot 7 gets no section at all.
    EXPECT_EQ(file.readString("MP_2", "CurrentProcessStatus"), "10");
    EXPECT_FALSE(file.sectionExists("MP_7"));
}

TEST_F(CoreTest, SetHomePublishesTheChosenFolderForMachineAndUser) {
    auto core = makeCore();
    // Only the folder of the chosen file is published, with a trailing slash, and it goes both to
    // the machine's environment key and to the user's.
    core->ActionSetHomeOfCVAccept("/opt/corvane/CV_Master.so");
    const platform::Registry machine(platform::RegistryRoot::LocalMachine);
    EXPECT_EQ(machine.readString("System\\CurrentControlSet\\Control\\Session Manager\\Environment",
                                 "HomeOfCorvane"),
              "/opt/corvane/");
    EXPECT_EQ(platform::Registry(platform::RegistryRoot::CurrentUser)
                  .readString("Environment", "HomeOfCorvane"),
              "/opt/corvane/");
    const auto& lines = core->Screen().logLines;
    ASSERT_GE(lines.size(), 4u);
    // The Log page ends with the restart notice followed by the new folder.
    EXPECT_EQ(lines[lines.size() - 2], "New Location RESTART ");
    EXPECT_EQ(lines.back(), "/opt/corvane/");
}

// Run by root with a CV_REGISTRY_DIR kept from another user (su -m, sudo -E) that names a folder
// under that user's link to a folder of root's, Set Home writes no store there: the Log page
// names each store with the reason, so does the server's log, and nothing is made where the
// link leads.
TEST_F(CoreTest, SetHomeWritesNoStoreOnAnotherUsersWayAndSaysWhy) {
    // Handing a folder to another user needs root.
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to hand a folder to another user";
    const TempDir place;
    const std::string ours = place.file("ours");
    const std::string their = place.file("their");
    ASSERT_EQ(::mkdir(ours.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(their.c_str(), 0755), 0);
    // `their` belongs to the other user, and inside it `cvreg` is a link to `ours`, a folder of
    // root's.
    ASSERT_EQ(::chown(their.c_str(), OtherUsersProcess::OtherUser, OtherUsersProcess::OtherUser),
              0);
    ASSERT_EQ(::symlink(ours.c_str(), (their + "/cvreg").c_str()), 0);
    // lchown changes the link itself and not its target, so the link too belongs to the other
    // user.
    ASSERT_EQ(::lchown((their + "/cvreg").c_str(), OtherUsersProcess::OtherUser,
                       OtherUsersProcess::OtherUser),
              0);
    // The store folder is reached through the other user's link and does not exist yet.
    const std::string storeFolder = their + "/cvreg/made/by/root/";
    const std::string kept = std::getenv("CV_REGISTRY_DIR");
    ::setenv("CV_REGISTRY_DIR", storeFolder.c_str(), 1);
    auto core = makeCore();
    core->ActionSetHomeOfCVAccept("/opt/corvane/CV_Master.so");
    ::setenv("CV_REGISTRY_DIR", kept.c_str(), 1);

    const auto& lines = core->Screen().logLines;
    const std::string log = this->log();
    for (const char* store : {"HKEY_LOCAL_MACHINE", "HKEY_CURRENT_USER"}) {
        SCOPED_TRACE(store);
        // The refusal names the store's path and the first folder on the way that belongs to
        // another user, with that user's id.
        const std::string refusal = storeFolder + store + " is not written: the folder " + their +
                                    " belongs to another user (4242)";
        // Each of the two stores is refused exactly once on the Log page, with a "*** " prefix,
        // and exactly once in the log.
        EXPECT_EQ(std::count(lines.begin(), lines.end(), "*** " + refusal), 1);
        EXPECT_EQ(countOf(log, refusal), 1) << log;
    }
    ASSERT_GE(lines.size(), 2u);
    // Set Home still finishes and announces the new location even though neither store was
    // written.
    EXPECT_EQ(lines[lines.size() - 2], "New Location RESTART ");
    EXPECT_EQ(lines.back(), "/opt/corvane/");
    // Nothing is created or written in root's folder through the link.
    EXPECT_TRUE(std::filesystem::is_empty(ours)) << "made or written in root's folder";
}

TEST_F(CoreTest, ACloseDuringAStepWaitsUntilTheManagerHasReturned) {
    std::filesystem::copy_file(fixtureFile("fake_manager.so"), home.file("CV_Server.so"));
    // The manager stays in its modal loop for 800 ms, and the close is forced at 400 ms, inside
    // that loop.
    writeFile(home.file("fake_manager.ini"), "[Fake]\nModalMs=800\nMessage=Approved\n");
    auto core = makeCore();
    const std::string id = "1516171819";
    TMakePayment payment;
    payment.SetAmount(7);
    platform::ProfileText request;
    transfiles::WritePaymentRequest(request, payment, id, {});
    ASSERT_TRUE(transfiles::SaveTransactionFile(request, home.file("TRANSDATA/" + id + "_In.dat")));
    EXPECT_EQ(core->WMCopyData(message(1, "pay=" + id)), 1);

    // Inside the manager's modal loop the operator forces the close.
    platform::setMessageBoxAnswerer(
        [](const platform::MessageBoxRequest&) { return platform::MessageResult::Yes; });
    bool closedInsideTheStep = false;
    bool managerWasRunning = false;
    QTimer::singleShot(400, [&] {
        managerWasRunning =
            readFile(home.file("fake_manager.log")).find("MakePayment") != std::string::npos;
        core->ActionCloseCV();
        // Read right after ActionCloseCV returns: the close is not carried out while the manager
        // is still running.
        closedInsideTheStep = quit;
    });
    // The close comes later, once the step has returned.
    ASSERT_TRUE(QTest::qWaitFor([&] { return quit; }, EventBoundMs));
    EXPECT_TRUE(managerWasRunning);
    EXPECT_FALSE(closedInsideTheStep);
    // The payment still completes, and its answer is written before the server closes.
    EXPECT_EQ(readFile(home.file("TRANSDATA/" + id + "_Out.dat")), "OK\r\nPayment Done\r\n");
}

TEST_F(CoreTest, ARequestUnderTheStartUpIdKeepsItsReservationUntilItsStepHasAnswered) {
    std::filesystem::copy_file(fixtureFile("fake_manager.so"), home.file("CV_Server.so"));
    writeFile(home.file("fake_manager.ini"), "[Fake]\nModalMs=400\nMessage=Approved\n");
    auto core = makeCore();
    ASSERT_TRUE(core->Start()) << core->LastEndpointError();
    // The payment takes the id the start-up steps run under, and the steps end while the payment
    // is still in the manager's 400 ms loop.
    const std::string id(protocol::StartUpId);
    TMakePayment payment;
    payment.SetAmount(3);
    platform::ProfileText request;
    transfiles::WritePaymentRequest(request, payment, id, {});
    ASSERT_TRUE(transfiles::SaveTransactionFile(request, home.file("TRANSDATA/" + id + "_In.dat")));
    EXPECT_EQ(core->WMCopyData(message(1, "pay=" + id)), 1);

    // The start-up steps end while the payment is inside the manager: the payment keeps its
    // reservation, answers, and the server serves the next client.
    const std::string answer = home.file("TRANSDATA/" + id + "_Out.dat");
    ASSERT_TRUE(QTest::qWaitFor([&] { return std::filesystem::exists(answer); }, EventBoundMs));
    EXPECT_EQ(readFile(answer), "OK\r\nPayment Done\r\n");
    // After the answer the server is free, so a new client can reserve it and gets the usual
    // "OK\r\nOK\r\n" answer.
    EXPECT_FALSE(core->Transaction().IsInTransaction());
    EXPECT_EQ(core->WMCopyData(message(1, "alive=1234567890")), 1);
    EXPECT_EQ(readFile(home.file("TRANSDATA/1234567890_Out.dat")), "OK\r\nOK\r\n");
}

TEST_F(CoreTest, ACloseDownThatWaitsForTheManagerLeavesAClientThatCameMeanwhile) {
    // No manager: a window command loads it and the loader's error box stays open while the
    // close-down step fires; a client reserves the server before the box is answered.
    std::unique_ptr<ServerCore> core;
    // The box stays "open" by running events until a client holds a reservation; `core` is
    // captured by reference because it is assigned only after the hook is set, which is why it is
    // checked for null first.
    platform::setMessageBoxAnswerer([&core](const platform::MessageBoxRequest&) {
        pumpUntil([&] { return core && core->Transaction().IsInTransaction(); });
        return platform::MessageResult::Abort;
    });
    core = makeCore();
    // This message starts a close-down, which is answered with its command number.
    EXPECT_EQ(core->WMCopyData(message(9999, "Please close down 14DEC-10:00")), 9999);
    QTimer::singleShot(0,
                       [&] { core->WMCopyData(message(8002, "SEND WINDOW COMMAND TO SERVER")); });
    // After 1250 ms, while that box is still open, a client reserves the server.
    QTimer::singleShot(1250, [&] { core->WMCopyData(message(1, "alive=1234567890")); });
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return log().find("Close Down Cancelled: Transaction In Process") != std::string::npos;
        },
        EventBoundMs));
    EXPECT_FALSE(quit);
    // The cancelled close-down leaves the client that arrived meanwhile holding its reservation.
    EXPECT_EQ(core->Transaction().Id(), "1234567890");
    EXPECT_NE(log().find("Close Down Cancelled: Transaction In Process \"1234567890\""),
              std::string::npos);
}

TEST_F(CoreTest, AFreshInstallationStartsFromItsTemplate) {
    const std::string templateText = "; shipped\r\n[Master]\r\nKVITTOSKRIVARE=Star\r\n"
                                     "[KX_1_Kort]\r\nName=Kort\r\nIndex=1\r\n";
    // The config does not exist yet, so the core starts it from this template.
    writeFile(home.file("CV_Master.default"), templateText);
    auto core = makeCore();
    const std::string text = readFile(config());
    // The template's lines are all there, the server's settings were written on top.
    EXPECT_TRUE(text.starts_with("; shipped\r\n[Master]\r\nKVITTOSKRIVARE=Star\r\n")) << text;
    EXPECT_NE(text.find("[KX_1_Kort]\r\nName=Kort\r\nIndex=1\r\n"), std::string::npos) << text;
    EXPECT_EQ(configValue("TransdataLogDaysDelete"), "5");
    // The template names a receipt printer, so nothing is reported as missing.
    EXPECT_EQ(log().find("TILLO NOT FOUND"), std::string::npos);
}

TEST_F(CoreTest, AnUnsafeTransactionIdIsTracedAsInformation) {
    auto core = makeCore();
    // "../etc" would lead outside TRANSDATA, so it is refused, while the message itself is still
    // answered with 1.
    EXPECT_EQ(core->WMCopyData(message(1, "alive=../etc")), 1);
    EXPECT_EQ(core->Screen().adminLines.back(),
              "**** Transaction id refused \"../etc\" for \"ALIVE\"");
    const std::string text = log();
    const auto at = text.find("++++ **** Transaction id refused");
    ASSERT_NE(at, std::string::npos);
    // The log line holding the refusal starts with the level field "INFO" padded to ten
    // characters.
    EXPECT_EQ(text.substr(text.rfind('\n', at) + 1, 10), "INFO      ");
}

TEST_F(CoreTest, StatusMessagesKeepOnlyTheNewestLines) {
    auto core = makeCore();
    // 500 messages more than the page holds, so the oldest lines must be dropped.
    const std::size_t messages = server::ScreenLines::Capacity + 500;
    for (std::size_t i = 0; i < messages; ++i)
        EXPECT_EQ(core->WMCopyData(message(999, "CHECK SERVER STATUS " + std::to_string(i))), 999);
    const server::ScreenLines& lines = core->Screen().adminLines;
    EXPECT_EQ(lines.size(), server::ScreenLines::Capacity);
    EXPECT_EQ(lines.back(), "STATUS REQUEST: cvserver (999) msg \"CHECK SERVER STATUS " +
                                std::to_string(messages - 1) + "\"");
    // Line numbers keep counting over the dropped lines: the difference between the next number
    // and the first equals the capacity.
    EXPECT_EQ(lines.NextNumber() - lines.FirstNumber(), server::ScreenLines::Capacity);
}

TEST_F(CoreTest, ProtocolWordsIgnoreTheProcessLocale) {
    // A Turkish single-byte locale upper-cases 'i' to a dotted capital I.
    TempDir locales;
    QProcess localedef;
    // The locale is built into a temporary folder, so the test needs no locale installed on the
    // system; if that cannot be done, the test is skipped.
    localedef.start("localedef", {"-i", "tr_TR", "-f", "ISO-8859-9",
                                  QString::fromStdString(locales.file("tr_TR.ISO-8859-9"))});
    if (!localedef.waitForFinished(60000) || localedef.exitCode() != 0)
        GTEST_SKIP() << "no Turkish locale can be made here";
    const std::string savedPath = std::getenv("LOCPATH") ? std::getenv("LOCPATH") : "";
    setenv("LOCPATH", locales.path().c_str(), 1);
    const bool turkish = std::setlocale(LC_CTYPE, "tr_TR.ISO-8859-9") != nullptr;
    // Only a locale where toupper('i') is not 'I' tests the case; the setlocale result alone does
    // not prove that.
    const bool dotted = turkish && std::toupper('i') != 'I';
    auto core = makeCore();
    // The message is sent under the Turkish locale, and the word "alive" must still be recognised.
    const std::int64_t answer = core->WMCopyData(message(1, "alive=1234567890"));
    // The locale and LOCPATH are restored before any skip or check, so the process is never left
    // in the Turkish locale.
    std::setlocale(LC_CTYPE, "C");
    savedPath.empty() ? unsetenv("LOCPATH") : setenv("LOCPATH", savedPath.c_str(), 1);
    if (!dotted)
        GTEST_SKIP() << "the Turkish locale did not load";
    EXPECT_EQ(answer, 1);
    EXPECT_EQ(readFile(home.file("TRANSDATA/1234567890_Out.dat")), "OK\r\nOK\r\n");
}

TEST_F(CoreTest, ATimerHandlerThatFailsIsReportedAndSupervisionGoesOn) {
    auto core = makeCore();
    ASSERT_TRUE(core->Start()) << core->LastEndpointError();
    // The first change of the start-up steps fails with an exception of no standard type.
    bool failed = false;
    // The hook throws a plain int, which matches no standard exception type, and it does so on the
    // first screen change only.
    core->onScreenChanged = [&failed] {
        if (!failed) {
            failed = true;
            throw 42;
        }
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return failed; }, EventBoundMs));
    // The start-up steps still free the server.
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return !core->Transaction().IsInTransaction(); }, EventBoundMs));
    const auto& lines = core->Screen().adminLines;
    // The failure is reported on the admin page as "unknown exception", and the supervision steps
    // after it go on.
    EXPECT_NE(
        std::find(lines.begin(), lines.end(), "**** Supervision timer failed: unknown exception"),
        lines.end());
}

TEST_F(CoreTest, AStepThatFailsWithAnyExceptionEndsItsTransactionWithAnAnswer) {
    // No manager: loading it shows an error box, whose answer fails here.
    platform::setMessageBoxAnswerer([](const platform::MessageBoxRequest&) -> int { throw 42; });
    auto core = makeCore();
    const std::string id = "1500000001";
    std::filesystem::create_directories(home.file("TRANSDATA"));
    writeFile(home.file("TRANSDATA/" + id + "_In.dat"), "[DATA]\r\nAmount=10\r\n");
    EXPECT_EQ(core->WMCopyData(message(1, "pay=" + id)), 1);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return !core->Transaction().IsInTransaction(); }, EventBoundMs));
    // The exception from the box ends the step with a CANCEL answer naming the failure.
    EXPECT_EQ(readFile(home.file("TRANSDATA/" + id + "_Out.dat")),
              "CANCEL\r\nExecution failed unknown exception\r\n");
}

TEST_F(CoreTest, SetHomeMovesTheHomeOfTheNextProgram) {
    TempDir elsewhere;
    auto core = makeCore();
    // Home becomes the folder of the chosen file, with a trailing slash, and both the setting and
    // the home lookup report it.
    core->ActionSetHomeOfCVAccept(elsewhere.file("CV_Master.so"));
    const std::string folder = platform::withTrailingSlash(elsewhere.path());
    EXPECT_EQ(HomeOfCorvaneSetting(), folder);
    EXPECT_EQ(GetCorvaneHome(), folder);

    // A till started now (no HomeOfCorvane in its environment) looks for the client there.
    QProcess till;
    till.start(QString::fromStdString(homeFile("tillodesk")), {"pay", "1"});
    ASSERT_TRUE(till.waitForFinished(20000));
    // The till exits with 2 because it finds no client library in the new home, and its error
    // names the path it tried.
    EXPECT_EQ(till.exitCode(), 2);
    EXPECT_NE(
        till.readAllStandardError().toStdString().find("cannot load " + folder + "CV_Master.so"),
        std::string::npos);

    // The user's value comes first, the machine's serves when the user has none.
    platform::Registry(platform::RegistryRoot::CurrentUser)
        .deleteValue(UserEnvironmentKey, HomeOfCorvaneName);
    platform::Registry(platform::RegistryRoot::LocalMachine)
        .writeString(MachineEnvironmentKey, HomeOfCorvaneName, "/opt/machine/");
    EXPECT_EQ(HomeOfCorvaneSetting(), "/opt/machine/");
}

// Stages an update folder as it would be unpacked into the home, plus helpers to fake the
// installed Bambora solution and its last logged version.
class StagedUpdateTest : public CoreTest {
protected:
    // The folder's mode is set last, after its files are written, so a mode such as 0777 applies
    // to a finished folder.
    void stage(unsigned mode = 0700) const {
        const std::string staging = home.file("BAMBORA 2.9.1.0");
        std::filesystem::create_directory(staging);
        writeFile(staging + "/KX_Bambora.so", "component");
        // The script touches `registered` beside itself, so after the move into the home the
        // marker appears in the home, where registered() looks.
        writeFile(staging + "/Update_Bambora.sh",
                  "#!/bin/sh\ntouch \"$(dirname \"$0\")/registered\"\n");
        std::filesystem::permissions(staging, static_cast<std::filesystem::perms>(mode));
    }
    void configureBambora() const {
        // Makes the config list a Bambora payment solution.
        platform::ProfileFile(config()).writeInteger("KX_1_Bambora", "PaymentSolutionIndex", 5);
    }
    void logVersion(const std::string& version) const {
        std::filesystem::create_directories(home.file("Logs"));
        // A log line that reports the terminal version in use.
        writeFile(home.file("Logs/CV_SAMPORT_261214.log"),
                  "INFO | terminal Version=SP900-201v" + version + "\n");
    }
    void setModified(const std::string& file, const QDateTime& time) const {
        // Sets both the access and the modified time to the same whole second.
        const timeval times[2] = {{time.toSecsSinceEpoch(), 0}, {time.toSecsSinceEpoch(), 0}};
        ASSERT_EQ(::utimes(file.c_str(), times), 0);
    }
    // Waits for the marker, because the script may run in the background after the start-up.
    bool registered() const {
        return QTest::qWaitFor([&] { return std::filesystem::exists(home.file("registered")); },
                               EventBoundMs);
    }
};

TEST_F(StagedUpdateTest, WithoutABamboraSolutionTheFilesAreMovedAndNothingIsRun) {
    stage();
    // With no Bambora solution configured, the staged files are moved into the home, the folder is
    // removed, and the script is moved but not run.
    makeCore();
    EXPECT_FALSE(std::filesystem::exists(home.file("BAMBORA 2.9.1.0")));
    EXPECT_EQ(readFile(home.file("KX_Bambora.so")), "component");
    EXPECT_TRUE(std::filesystem::exists(home.file("Update_Bambora.sh")));
    // The update script is run, if at all, during the start-up check, and logged first.
    EXPECT_NE(log().find("NO PREVIOUS VERSION INSTALLED"), std::string::npos);
    EXPECT_EQ(log().find("REGISTER NEW BAMBORA VERSION"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(home.file("registered")));
}

TEST_F(StagedUpdateTest, AnOlderVersionInUseKeepsTheStagingFolder) {
    stage();
    configureBambora();
    // Version 19 is logged as in use, and the staged folder is kept in place.
    logVersion("19");
    makeCore();
    EXPECT_TRUE(std::filesystem::exists(home.file("BAMBORA 2.9.1.0/KX_Bambora.so")));
    EXPECT_NE(log().find("--- OLDER VERSION STILL IN USE 19"), std::string::npos);
}

// With the clock fixed at 11:00: 12:00 seven calendar days back is 6 days 23 hours ago, under 7
// whole days, so the old version counts as in use; 00:00 that day is 7 days 11 hours ago, so it no
// longer does.
TEST_F(StagedUpdateTest, APluginLogCountsByWholeDaysSinceItWasWritten) {
    struct Case {
        const char* name;
        int daysBack;
        int atHour;
        bool olderVersionInUse;
    };
    const Case cases[] = {
        {"the 7th calendar day back, less than 7 whole days", 7, 12, true},
        {"the 7th calendar day back, 7 whole days", 7, 0, false},
        {"the 8th calendar day back", 8, 12, false},
        {"yesterday", 1, 12, true},
    };
    const QDateTime now(QDate(2026, 12, 14), QTime(11, 0));
    platform::setWallClockForTesting([now] { return now; });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case reads only the log of its own start-up.
        std::filesystem::remove_all(home.file("TRANSDATA"));
        stage();
        configureBambora();
        logVersion("19");
        setModified(home.file("Logs/CV_SAMPORT_261214.log"),
                    QDateTime(now.date().addDays(-c.daysBack), QTime(c.atHour, 0)));
        makeCore();
        EXPECT_EQ(std::filesystem::exists(home.file("BAMBORA 2.9.1.0")), c.olderVersionInUse);
        EXPECT_EQ(log().find("--- OLDER VERSION STILL IN USE 19") != std::string::npos,
                  c.olderVersionInUse);
        // The staging folder is removed after each case, whether the case kept it or not, so the
        // next stage() starts empty.
        std::filesystem::remove_all(home.file("BAMBORA 2.9.1.0"));
    }
}

TEST_F(StagedUpdateTest, ACurrentVersionIsInstalledAndRegistered) {
    stage();
    configureBambora();
    // Version 20 counts as current, so the update is moved in and its script runs, creating the
    // marker in the home.
    logVersion("20");
    makeCore();
    EXPECT_FALSE(std::filesystem::exists(home.file("BAMBORA 2.9.1.0")));
    EXPECT_TRUE(registered());
    EXPECT_NE(log().find("--- REGISTER NEW BAMBORA VERSION 20"), std::string::npos);
}

// The update moves code into the home: a staged file that the home's code could not be loaded or
// started from keeps the whole update out, and the log says why.
class RefusedStagedFileTest : public StagedUpdateTest {
protected:
    // A refusal keeps the staged file where it is, moves nothing into the home, logs the staging
    // folder with the file and the reason, and starts no install.
    void expectNotInstalled(const std::string& reason) {
        configureBambora();
        makeCore();
        EXPECT_TRUE(std::filesystem::exists(home.file("BAMBORA 2.9.1.0/KX_Bambora.so")));
        EXPECT_FALSE(std::filesystem::exists(home.file("KX_Bambora.so")));
        EXPECT_FALSE(std::filesystem::exists(home.file("Update_Bambora.sh")));
        EXPECT_NE(log().find("*** NOT INSTALLING " + home.file("BAMBORA 2.9.1.0") + ": the file " +
                             home.file("BAMBORA 2.9.1.0/KX_Bambora.so") + " " + reason),
                  std::string::npos)
            << log();
        EXPECT_EQ(log().find("--- INSTALLING VERSION"), std::string::npos);
    }
};

TEST_F(RefusedStagedFileTest, AFileOthersMayWrite) {
    stage();
    // Others may write just the component, which is enough to keep the whole update out.
    std::filesystem::permissions(home.file("BAMBORA 2.9.1.0/KX_Bambora.so"),
                                 std::filesystem::perms::others_write,
                                 std::filesystem::perm_options::add);
    expectNotInstalled("may be written by others than its owner");
}

// An archive unpacked by root with its owners kept leaves files of another user.
TEST_F(RefusedStagedFileTest, AFileOfAnotherUser) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "acting as another user needs root";
    stage();
    // The component is given to another user; the expected reason names that user's id.
    ASSERT_EQ(::chown(home.file("BAMBORA 2.9.1.0/KX_Bambora.so").c_str(), FolderSwapper::OtherUser,
                      FolderSwapper::OtherUser),
              0);
    expectNotInstalled("belongs to another user (" + std::to_string(FolderSwapper::OtherUser) +
                       ")");
}

TEST_F(StagedUpdateTest, AFolderOthersCanWriteIsLeftAlone) {
    // Everyone may write the staging folder itself, and such a folder is left untouched, with a
    // log line saying so.
    stage(0777);
    configureBambora();
    makeCore();
    EXPECT_TRUE(std::filesystem::exists(home.file("BAMBORA 2.9.1.0/Update_Bambora.sh")));
    EXPECT_NE(log().find("can be written by others"), std::string::npos);
    // The staging folder is set back to 0700 at the end of the test.
    std::filesystem::permissions(home.file("BAMBORA 2.9.1.0"), std::filesystem::perms::owner_all);
}

} // namespace
} // namespace cv::test
