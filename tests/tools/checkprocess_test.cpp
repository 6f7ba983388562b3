#include "check_process_form.h"

#include "test_support.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QProcess>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace cv::checkprocess {
namespace {

using namespace std::chrono_literals;

const QString probe = QString::fromStdString(cv::test::fixtureFile("process_probe"));
const QString checker = QString::fromStdString(cv::test::homeFile("CV_CheckProcess"));
constexpr auto look = 400ms;

// A probe that sleeps for `lifetime`, started as our child so that its end is seen.
class WatchedProcess {
public:
    explicit WatchedProcess(std::chrono::milliseconds lifetime, const QString& program = probe) {
        QObject::connect(&process_, &QProcess::finished, [this] { endedAt_ = clock_.elapsed(); });
        process_.start(program, {"sleep", QString::number(lifetime.count())});
        EXPECT_TRUE(process_.waitForStarted());
        clock_.start();
        id_ = std::to_string(process_.processId());
    }
    ~WatchedProcess() {
        process_.kill();
        process_.waitForFinished();
    }
    const std::string& id() const { return id_; }
    bool stillRunning() { return !process_.waitForFinished(50); }
    // Waits for its end: whether it was killed, and when, counted from its start.
    std::pair<bool, std::chrono::milliseconds> end() {
        if (process_.state() != QProcess::NotRunning) {
            EXPECT_TRUE(process_.waitForFinished(30000));
        }
        return {process_.exitStatus() == QProcess::CrashExit, std::chrono::milliseconds(endedAt_)};
    }

private:
    QProcess process_;
    QElapsedTimer clock_;
    std::string id_;
    qint64 endedAt_ = -1;
};

// Runs a checker form to its verdict (or its end without one) and gives its status line.
struct CheckerRun {
    QString status;
    QString processPanel;
    std::chrono::milliseconds took;
};

CheckerRun runChecker(const std::string& parameter, std::chrono::milliseconds interval = look) {
    QElapsedTimer clock;
    clock.start();
    TFormCheckProcess form(parameter, interval);
    QSignalSpy done(&form, &TFormCheckProcess::checkDone);
    form.show();
    EXPECT_TRUE(done.wait(30000)) << parameter;
    EXPECT_FALSE(form.isVisible());
    return {form.l_Status->text(), form.processPanel->text(),
            std::chrono::milliseconds(clock.elapsed())};
}

// One past the highest process id the kernel hands out: never a process.
std::string unusedProcessId() {
    std::ifstream limit("/proc/sys/kernel/pid_max");
    long highest = 0;
    limit >> highest;
    return std::to_string(highest);
}

TEST(CheckProcess, AProcessThatEndsInTimeIsNotKilled) {
    // Looks far apart give the probe's own start, slow under load, ample room within the grace
    // period; it is normally still there at the first look, so the checker must wait for it.
    constexpr auto farApartLook = 4s;
    WatchedProcess watched(look * 3 / 2);
    const CheckerRun run = runChecker(watched.id(), farApartLook);
    const auto [killed, endedAt] = watched.end();
    EXPECT_FALSE(killed);
    EXPECT_EQ(run.status, "PROCESS_PROBE - CLOSED");
    EXPECT_EQ(run.processPanel, QString::fromStdString(watched.id()));
}

TEST(CheckProcess, AProcessThatKeepsRunningIsKilledAfterThreeLooks) {
    WatchedProcess watched(60s);
    const CheckerRun run = runChecker(watched.id());
    const auto [killed, endedAt] = watched.end();
    EXPECT_TRUE(killed);
    EXPECT_GE(endedAt, 200ms + 3 * look);
    EXPECT_LT(endedAt, 200ms + 3 * look + 5s);
    // The verdict follows one interval after the kill.
    EXPECT_GE(run.took, 200ms + 4 * look);
    EXPECT_EQ(run.status, "PROCESS_PROBE - CLOSED");
}

// Looks so far apart that an answer before the first one shows that none was waited for, on a
// loaded machine as well.
constexpr auto longLook = 60s;

TEST(CheckProcess, AProcessIdThatDoesNotExistIsClosedAtOnce) {
    const CheckerRun run = runChecker(unusedProcessId(), longLook);
    EXPECT_EQ(run.status, " - CLOSED");
    EXPECT_LT(run.took, longLook);
}

TEST(CheckProcess, OnlyAPositiveDecimalProcessIdIsAccepted) {
    const std::pair<const char*, pid_t> valid[] = {{"1", 1}, {"4711", 4711}, {"007", 7}};
    for (const auto& [text, id] : valid)
        EXPECT_EQ(parseProcessId(text), id) << text;
    for (const char* text : {"0", "-1", "-4711", "+5", " 5", "5 ", "12x", "abc", "", "0x10",
                             "99999999999", "2147483648"}) {
        EXPECT_FALSE(parseProcessId(text)) << text;
        EXPECT_FALSE(namesAProgram(text)) << text;
    }
    EXPECT_TRUE(namesAProgram("cvserver.exe"));
    EXPECT_FALSE(namesAProgram("CVSERVER.EXE")) << "the design compares in lower case";
}

TEST(CheckProcess, ARefusedParameterTerminatesNothing) {
    WatchedProcess watched(60s);
    for (const std::string& parameter : {std::string("0"), "-" + watched.id(), std::string("x")}) {
        const CheckerRun run = runChecker(parameter);
        EXPECT_EQ(run.status, "NO PROCESS") << parameter;
        EXPECT_EQ(run.processPanel, "0") << parameter;
    }
    EXPECT_TRUE(watched.stillRunning());
}

TEST(CheckProcess, AProgramNamedWithExeIsKilledWithoutTheGracePeriod) {
    cv::test::TempDir folder;
    const std::string name = "watched" + std::to_string(getpid());
    std::filesystem::copy_file(probe.toStdString(), folder.file(name));
    WatchedProcess watched(60s, QString::fromStdString(folder.file(name)));

    for (const std::string& parameter : {name + ".exe", folder.file(name) + ".EXE"}) {
        SCOPED_TRACE(parameter);
        const CheckerRun unknown = runChecker("another" + parameter);
        EXPECT_EQ(unknown.status, "NO PROCESS");
    }
    const CheckerRun run = runChecker(name + ".exe", longLook);
    const auto [killed, endedAt] = watched.end();
    EXPECT_TRUE(killed);
    EXPECT_LT(endedAt, longLook) << "no look interval is waited for";
    EXPECT_EQ(run.status, QString::fromStdString(name).toUpper() + " - CLOSED");
    EXPECT_EQ(run.processPanel, QString::fromStdString(watched.id()));
}

TEST(CheckProcess, AProcessNamedByItsFullPathIsKilled) {
    cv::test::TempDir folder;
    const std::string program = folder.file("Watched");
    std::filesystem::copy_file(probe.toStdString(), program);
    WatchedProcess watched(60s, QString::fromStdString(program));
    const CheckerRun run = runChecker(program + ".exe");
    EXPECT_TRUE(watched.end().first);
    EXPECT_EQ(run.status, "WATCHED - CLOSED");
}

// The program itself: its exit codes and its environment setting.
struct ProgramRun {
    int exitCode;
    QProcess::ExitStatus status;
    std::string errors;
};

ProgramRun runProgram(const QStringList& arguments) {
    // The font library keeps its configuration to the end; a sanitizer build would report it
    // as a leak and change the exit code this test is about. Our own leaks are still reported.
    cv::test::TempDir settings;
    const std::string suppressions = settings.file("leaks.supp");
    cv::test::writeFile(suppressions, "leak:libfontconfig.so\n");
    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("CV_CHECKPROCESS_LOOK_MS", QString::number(look.count()));
    environment.insert("LSAN_OPTIONS", QString::fromStdString("suppressions=" + suppressions));
    program.setProcessEnvironment(environment);
    program.start(checker, arguments);
    EXPECT_TRUE(program.waitForFinished(30000)) << arguments.join(' ').toStdString();
    return {program.exitCode(), program.exitStatus(), program.readAllStandardError().toStdString()};
}

TEST(CheckProcessProgram, EndsWithZeroAfterTerminatingTheWatchedProcess) {
    WatchedProcess watched(60s);
    const ProgramRun run = runProgram({QString::fromStdString(watched.id())});
    EXPECT_EQ(run.status, QProcess::NormalExit);
    EXPECT_EQ(run.exitCode, 0) << run.errors;
    EXPECT_TRUE(watched.end().first);
}

TEST(CheckProcessProgram, RefusesBadParametersAtOnceAndClearly) {
    struct Case {
        QStringList arguments;
        int exitCode;
        bool explained;
    };
    const Case cases[] = {
        {{}, 0, false},    {{"1", "2"}, 0, false}, {{"0"}, 2, true},
        {{"-1"}, 2, true}, {{"garbage"}, 2, true}, {{"99999999999"}, 2, true},
    };
    for (const auto& c : cases) {
        const ProgramRun run = runProgram(c.arguments);
        EXPECT_EQ(run.exitCode, c.exitCode) << c.arguments.join(' ').toStdString();
        EXPECT_EQ(!run.errors.empty(), c.explained) << run.errors;
    }
}

} // namespace
} // namespace cv::checkprocess
