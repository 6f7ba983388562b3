#include "cv/platform/process.h"

#include "../fixtures/beside/code_with_library_beside.h"
#include "folder_swapper.h"
#include "other_users_process.h"
#include "test_support.h"

#include <QCoreApplication>
#include <QTimer>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace cv::platform {
namespace {

using namespace std::chrono_literals;
using cv::test::TempDir;

const std::string probe = cv::test::fixtureFile("process_probe");

std::string waitForFile(const std::string& path) {
    cv::test::waitUntil([&] { return std::filesystem::exists(path); });
    return cv::test::readFile(path);
}

bool listed(const std::vector<RunningProcess>& processes, pid_t pid) {
    return std::any_of(processes.begin(), processes.end(),
                       [pid](const RunningProcess& process) { return process.pid == pid; });
}

// Ends a probe left running by a failed expectation.
struct KillOnExit {
    std::optional<ProcessHandle>& handle;
    ~KillOnExit() {
        if (handle)
            handle->terminate();
    }
};

TEST(Process, StartsDetachedInTheWorkingFolderWithItsArguments) {
    TempDir work;
    const std::string output = work.file("started.txt");
    std::string error;
    const auto pid =
        startDetached(probe, {"record", output, "two words", "", "-x"}, work.path(), &error);
    ASSERT_TRUE(pid.has_value()) << error;
    EXPECT_GT(*pid, 0);

    const std::string folder = std::filesystem::canonical(work.path()).string();
    EXPECT_EQ(waitForFile(output), folder + "\nown session\ntwo words\n\n-x\n");
    // Not our child, so never our zombie.
    EXPECT_EQ(waitpid(*pid, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

TEST(Process, ReportsWhatCannotBeStarted) {
    TempDir work;
    cv::test::writeFile(work.file("not-a-program"), "text\n");
    const struct {
        const char* name;
        std::string program;
        std::string folder;
        std::string errorPart;
    } cases[] = {
        {"missing program", work.file("missing"), "", "No such file"},
        {"missing program in PATH", "cv-no-such-program", "", "No such file"},
        {"not executable", work.file("not-a-program"), "", "not executable"},
        {"missing working folder", probe, work.file("missing"), "working folder"},
        {"no program", "", "", "no program"},
    };
    for (const auto& c : cases) {
        std::string detachedError, waitedError;
        EXPECT_EQ(startDetached(c.program, {"sleep", "0"}, c.folder, &detachedError), std::nullopt)
            << c.name;
        EXPECT_NE(detachedError.find(c.errorPart), std::string::npos)
            << c.name << ": " << detachedError;
        EXPECT_EQ(runAndWait(c.program, {"sleep", "0"}, c.folder, &waitedError), std::nullopt)
            << c.name;
        EXPECT_NE(waitedError.find(c.errorPart), std::string::npos)
            << c.name << ": " << waitedError;
    }
    // Every failed child was reaped.
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
}

// A program that someone else could have replaced is never started: not by its path, not
// through a link, not through PATH, whatever the caller checked or forgot.
TEST(Process, RefusesAProgramThatOthersCouldHaveChanged) {
    TempDir work;
    const std::string marker = work.file("ran");
    const auto script = [&](const std::string& path, mode_t mode) {
        cv::test::writeFile(path, "#!/bin/sh\necho ran > \"$1\"\n");
        EXPECT_EQ(::chmod(path.c_str(), mode), 0) << path;
        return path;
    };
    const auto folder = [&](const std::string& name, mode_t mode) {
        const std::string path = work.file(name);
        EXPECT_EQ(::mkdir(path.c_str(), 0700), 0) << path;
        EXPECT_EQ(::chmod(path.c_str(), mode), 0) << path;
        return path;
    };
    const std::string open = folder("open", 0777);
    const std::string group = folder("group", 0770);
    const std::string own = folder("own", 0700);
    ::symlink(script(open + "/target", 0755).c_str(), (own + "/link").c_str());
    script(open + "/cv-trusted-probe", 0755);

    const struct {
        const char* name;
        std::string program;
        const char* path; // PATH while it starts
        std::string reason;
    } cases[] = {
        {"a program anyone may write", script(own + "/CV_CheckProcess", 0777), nullptr,
         "may be written by others"},
        {"a program its group may write", script(own + "/CV_Installer", 0775), nullptr,
         "may be written by others"},
        {"a program in a folder anyone may write", script(open + "/program", 0755), nullptr,
         "the folder " + open + " may be written by others"},
        {"a program in a folder its group may write", script(group + "/program", 0755), nullptr,
         "the folder " + group + " may be written by others"},
        {"a link to a program in a folder anyone may write", own + "/link", nullptr,
         "the folder " + open + " may be written by others"},
        {"a program found in a folder of PATH anyone may write", "cv-trusted-probe",
         "/nonexistent:OPEN", "the folder " + open + " may be written by others"},
    };
    const std::string savedPath = std::getenv("PATH");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.path)
            ::setenv("PATH", QString(c.path).replace("OPEN", QString::fromStdString(open)).toUtf8(),
                     1);
        std::string detachedError, waitedError;
        EXPECT_EQ(startDetached(c.program, {marker}, "", &detachedError), std::nullopt);
        EXPECT_EQ(runAndWait(c.program, {marker}, "", &waitedError), std::nullopt);
        ::setenv("PATH", savedPath.c_str(), 1);
        for (const std::string& error : {detachedError, waitedError}) {
            EXPECT_NE(error.find("refused to start"), std::string::npos) << error;
            EXPECT_NE(error.find(c.reason), std::string::npos) << error;
        }
        EXPECT_FALSE(std::filesystem::exists(marker));
    }

    // The same script where nobody else can change it runs.
    std::string error;
    EXPECT_EQ(runAndWait(script(own + "/trusted", 0755), {marker}, "", &error), 0) << error;
    EXPECT_EQ(cv::test::readFile(marker), "ran\n");
}

// What starts with a program is code too: the interpreter that a script names on its first line
// follows the rule, and so does every interpreter that one names in turn.
TEST(Process, AScriptsInterpreterFollowsTheSameRule) {
    TempDir work;
    const std::string marker = work.file("ran");
    const auto file = [](const std::string& path, const std::string& text, mode_t mode) {
        cv::test::writeFile(path, text);
        EXPECT_EQ(::chmod(path.c_str(), mode), 0) << path;
        return path;
    };
    const std::string open = work.file("open");
    ASSERT_EQ(::mkdir(open.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(open.c_str(), 0777), 0);
    const std::string shell = cv::test::privateCopy("/bin/sh", work.file("sh"));
    const std::string openShell = cv::test::privateCopy("/bin/sh", open + "/sh");
    const std::string writableShell = cv::test::privateCopy("/bin/sh", work.file("any-sh"));
    ASSERT_EQ(::chmod(writableShell.c_str(), 0757), 0);
    const std::string body = "\necho ran > \"$1\"\n";
    // A script that names a script as its interpreter: the kernel runs the inner one's
    // interpreter with both.
    const std::string openInner = file(work.file("inner-open"), "#!" + openShell + "\n", 0755);

    const struct {
        const char* name;
        std::string firstLine;
        std::string reason;
    } cases[] = {
        {"an interpreter in a folder anyone may write", "#!" + openShell,
         "the interpreter of " + work.file("script") + ": the folder " + open +
             " may be written by others"},
        {"an interpreter anyone may write", "#! " + writableShell + " -e",
         "the interpreter of " + work.file("script") + ": the file " + writableShell +
             " may be written by others"},
        {"an interpreter whose own interpreter anyone may change", "#!" + openInner,
         "the interpreter of " + openInner + ": the folder " + open},
        {"an interpreter by a relative path", "#!sh", "names no interpreter by a full path"},
        {"no interpreter", "#!  ", "names no interpreter by a full path"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string script = file(work.file("script"), c.firstLine + body, 0755);
        std::string detachedError, waitedError;
        EXPECT_EQ(startDetached(script, {marker}, "", &detachedError), std::nullopt);
        EXPECT_EQ(runAndWait(script, {marker}, "", &waitedError), std::nullopt);
        for (const std::string& error : {detachedError, waitedError}) {
            EXPECT_NE(error.find("refused to start " + script), std::string::npos) << error;
            EXPECT_NE(error.find(c.reason), std::string::npos) << error;
        }
        EXPECT_FALSE(std::filesystem::exists(marker));
    }

    // The same script with an interpreter nobody else can change runs.
    const std::string script = file(work.file("script"), "#! " + shell + " -e" + body, 0755);
    std::string error;
    EXPECT_EQ(runAndWait(script, {marker}, "", &error), 0) << error;
    EXPECT_EQ(cv::test::readFile(marker), "ran\n");
}

// An interpreter reads its script: one that its user may start but not read cannot run, and the
// refusal says so rather than that the file is missing.
TEST(Process, AScriptThatCannotBeReadIsRefusedSayingWhy) {
    TempDir work;
    ASSERT_EQ(::chmod(work.path().c_str(), 0755), 0);
    const std::string script = work.file("script");
    cv::test::writeFile(script, "#!/bin/sh\nexit 0\n");
    ASSERT_EQ(::chmod(script.c_str(), 0711), 0);
    const auto tryToStart = [&] {
        std::string error;
        return startDetached(script, {}, "", &error) ? std::string("started") : error;
    };
    std::string told;
    if (geteuid() != 0) {
        told = tryToStart();
    } else {
        // Root reads every file: the start is tried as another user then.
        int answer[2];
        ASSERT_EQ(::pipe2(answer, O_CLOEXEC), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            constexpr uid_t other = cv::test::FolderSwapper::OtherUser;
            if (::syscall(SYS_setgroups, 0, nullptr) != 0 ||
                ::syscall(SYS_setresgid, other, other, other) != 0 ||
                ::syscall(SYS_setresuid, other, other, other) != 0)
                ::_exit(1);
            const std::string error = tryToStart();
            [[maybe_unused]] const ssize_t written = ::write(answer[1], error.data(), error.size());
            ::_exit(0);
        }
        ::close(answer[1]);
        char buffer[512];
        for (ssize_t got; (got = ::read(answer[0], buffer, sizeof buffer)) > 0;)
            told.append(buffer, static_cast<std::size_t>(got));
        ::close(answer[0]);
        ASSERT_EQ(::waitpid(child, nullptr, 0), child);
    }
    EXPECT_NE(told.find(script + " cannot be read"), std::string::npos) << told;
    EXPECT_NE(told.find(std::strerror(EACCES)), std::string::npos) << told;
    EXPECT_EQ(told.find(std::strerror(ENOENT)), std::string::npos) << told;
}

TEST(Process, TheLibrariesAProgramFindsBesideItFollowTheSameRule) {
    {
        const cv::test::CodeWithALibraryBesideIt files("needs_beside_program");
        std::string error;
        EXPECT_EQ(runAndWait(files.code, {}, "", &error), 42) << error;
        EXPECT_TRUE(files.besideRan());
    }
    const cv::test::CodeWithALibraryBesideIt files("needs_beside_program");
    ASSERT_EQ(::chmod(files.beside.c_str(), 0757), 0);
    std::string detachedError, waitedError;
    EXPECT_EQ(startDetached(files.code, {}, "", &detachedError), std::nullopt);
    EXPECT_EQ(runAndWait(files.code, {}, "", &waitedError), std::nullopt);
    for (const std::string& error : {detachedError, waitedError}) {
        EXPECT_NE(error.find("refused to start " + files.code +
                             ": the library "
                             "libcv_fixture_beside.so that " +
                             files.code + " needs: the file " + files.beside +
                             " may be written by others"),
                  std::string::npos)
            << error;
    }
    EXPECT_FALSE(files.besideRan());
}

// Another user owns the library beside a program of root's (an archive unpacked with its
// owners kept) and has put code of theirs in it: root never starts the program.
TEST(Process, AnotherUsersLibraryBesideAProgramNeverRunsAsUs) {
    if (geteuid() != 0)
        GTEST_SKIP() << "acting as another user needs root";
    const cv::test::CodeWithALibraryBesideIt files("needs_beside_program");
    ASSERT_EQ(::chown(files.beside.c_str(), cv::test::FolderSwapper::OtherUser,
                      cv::test::FolderSwapper::OtherUser),
              0);
    std::string error;
    EXPECT_EQ(runAndWait(files.code, {}, "", &error), std::nullopt);
    EXPECT_NE(error.find("the file " + files.beside + " belongs to another user"),
              std::string::npos)
        << error;
    EXPECT_FALSE(files.besideRan());
}

// Another user who may rename the entries of a folder on the program's way swaps the program's
// folder with one of their own while root starts the program again and again: checking the
// folders near the program and then starting it by its path again ran theirs now and then.
TEST(Process, AFolderSwappedOnTheProgramsWayNeverStartsAnotherUsersProgram) {
    if (geteuid() != 0)
        GTEST_SKIP() << "acting as another user needs root";
    TempDir work;
    ASSERT_EQ(::chmod(work.path().c_str(), 0755), 0);
    const std::string open = work.file("A");
    const std::string home = open + "/home";
    const std::string theirs = open + "/theirs";
    const auto folder = [](const std::string& path, mode_t mode) {
        ASSERT_EQ(::mkdir(path.c_str(), mode), 0) << path;
        ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
    };
    const auto script = [](const std::string& path, int exitCode) {
        cv::test::writeFile(path, "#!/bin/sh\nexit " + std::to_string(exitCode) + "\n");
        ASSERT_EQ(::chmod(path.c_str(), 0755), 0) << path;
    };
    folder(open, 0777);
    folder(home, 0755);
    script(home + "/prog", 3);
    folder(theirs, 0755);
    script(theirs + "/prog", 66);
    for (const std::string& path : {theirs, theirs + "/prog"})
        ASSERT_EQ(::chown(path.c_str(), cv::test::FolderSwapper::OtherUser,
                          cv::test::FolderSwapper::OtherUser),
                  0);

    const cv::test::FolderSwapper swapper(home, theirs);
    ASSERT_EQ(swapper.error(), "");
    int ours = 0, others = 0, refused = 0;
    const auto deadline = std::chrono::steady_clock::now() + 90s;
    for (int attempt = 0; attempt < 2000 && std::chrono::steady_clock::now() < deadline;
         ++attempt) {
        const std::optional<int> exitCode = runAndWait(home + "/prog", {}, "");
        ++(!exitCode ? refused : *exitCode == 66 ? others : ours);
    }
    EXPECT_EQ(others, 0) << "their program ran " << others << " times; ours " << ours
                         << ", refused " << refused;
}

// Like CreateProcess without inherited handles: a descriptor that the host program left open
// across exec (a socket, a locked file) must not live on in a server that outlasts it.
TEST(Process, StartedProgramsInheritNoDescriptorsOfTheHost) {
    TempDir work;
    const int hostDescriptor = ::open(work.file("host.txt").c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(hostDescriptor, 0);

    const std::string detachedList = work.file("detached.txt");
    std::string error;
    ASSERT_TRUE(startDetached(probe, {"descriptors", detachedList}, "", &error)) << error;
    const std::string waitedList = work.file("waited.txt");
    EXPECT_EQ(runAndWait(probe, {"descriptors", waitedList}, "", &error), 0) << error;
    ::close(hostDescriptor);

    EXPECT_EQ(waitForFile(detachedList), "");
    EXPECT_EQ(cv::test::readFile(waitedList), "");
}

// A detached program outlives us: our standard streams (a pipe our caller reads, as in
// `till | cat`) must not stay open in it, or the reader never sees the pipe's end. A program we
// wait for shares them.
TEST(Process, ADetachedProgramKeepsNoneOfOurStandardStreams) {
    TempDir work;
    int pipeEnds[2];
    ASSERT_EQ(::pipe2(pipeEnds, O_CLOEXEC), 0);
    char pipeName[64] = {};
    ASSERT_GT(::readlink(("/proc/self/fd/" + std::to_string(pipeEnds[0])).c_str(), pipeName,
                         sizeof pipeName - 1),
              0);
    // Our output and error lead into the pipe while the programs start.
    const int savedOutput = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    const int savedError = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    ASSERT_GE(savedOutput, 0);
    ASSERT_GE(savedError, 0);
    ::dup2(pipeEnds[1], STDOUT_FILENO);
    ::dup2(pipeEnds[1], STDERR_FILENO);
    ::close(pipeEnds[1]);
    std::string detachedError, channelError, waitedError, sleeperError;
    const auto detached =
        startDetached(probe, {"streams", work.file("detached.txt")}, "", &detachedError);
    const auto channel =
        startWithChannel(probe, {"streams", work.file("channel.txt")}, "", &channelError);
    const auto waited = runAndWait(probe, {"streams", work.file("waited.txt")}, "", &waitedError);
    const auto sleeper = startDetached(probe, {"sleep", "600000"}, "", &sleeperError);
    ::dup2(savedOutput, STDOUT_FILENO);
    ::dup2(savedError, STDERR_FILENO);
    ::close(savedOutput);
    ::close(savedError);
    ASSERT_TRUE(detached) << detachedError;
    ASSERT_TRUE(channel) << channelError;
    ::close(channel->channel);
    EXPECT_EQ(waited, 0) << waitedError;
    ASSERT_TRUE(sleeper) << sleeperError;
    std::optional<ProcessHandle> sleeping = ProcessHandle::open(*sleeper);
    KillOnExit kill{sleeping};

    // What each standard stream leads to, one a line.
    const auto streamsOf = [&](const char* name) {
        std::vector<std::string> streams;
        std::istringstream lines(waitForFile(work.file(name)));
        for (std::string line; std::getline(lines, line);)
            streams.push_back(line);
        return streams;
    };
    using Streams = std::vector<std::string>;
    EXPECT_EQ(streamsOf("detached.txt"), (Streams{"/dev/null", "/dev/null", "/dev/null"}));
    const Streams channelStreams = streamsOf("channel.txt");
    ASSERT_EQ(channelStreams.size(), 3u);
    EXPECT_EQ(channelStreams[0].rfind("socket:[", 0), 0u) << channelStreams[0];
    EXPECT_EQ(channelStreams[1], channelStreams[0]);
    EXPECT_EQ(channelStreams[2], "/dev/null");
    const Streams waitedStreams = streamsOf("waited.txt");
    ASSERT_EQ(waitedStreams.size(), 3u);
    EXPECT_EQ(waitedStreams[1], pipeName);
    EXPECT_EQ(waitedStreams[2], pipeName);

    // The pipe ends while the detached sleeper still runs.
    pollfd reader{pipeEnds[0], POLLIN, 0};
    char byte = 0;
    const bool ended = ::poll(&reader, 1, 60000) == 1 && ::read(pipeEnds[0], &byte, 1) == 0;
    ::close(pipeEnds[0]);
    EXPECT_TRUE(ended) << "a started program still holds our output";
    ASSERT_TRUE(sleeping);
    EXPECT_FALSE(sleeping->waitForExit(0ms));
}

// A program started with a channel reads what we send on its standard input and writes its
// answers to its standard output, one message at a time; closing our end ends its input.
TEST(Process, ChannelCarriesWholeMessagesBothWaysUntilOurEndCloses) {
    std::string error;
    const auto started = startWithChannel("/bin/cat", {}, "", &error);
    ASSERT_TRUE(started) << error;
    std::optional<ProcessHandle> handle = ProcessHandle::open(started->pid);
    KillOnExit kill{handle};
    EXPECT_EQ(waitpid(started->pid, nullptr, WNOHANG), -1) << "never our zombie";
    EXPECT_TRUE(fcntl(started->channel, F_GETFD) & FD_CLOEXEC);
    for (const std::string message : {"first", "second message"}) {
        ASSERT_EQ(::write(started->channel, message.data(), message.size()),
                  static_cast<ssize_t>(message.size()));
        char answer[64];
        const ssize_t got = ::read(started->channel, answer, sizeof answer);
        EXPECT_EQ(std::string(answer, got > 0 ? static_cast<std::size_t>(got) : 0), message);
    }
    ::close(started->channel);
    ASSERT_TRUE(handle);
    EXPECT_TRUE(handle->waitForExit(45s)) << "the end of its input ends the program";
}

// The channel's program is code we start: one that others may change is not started.
TEST(Process, ChannelRefusesAProgramOthersMayChange) {
    TempDir work;
    const std::string program = cv::test::privateCopy(probe, work.file("probe"));
    ASSERT_EQ(::chmod(program.c_str(), 0777), 0);
    std::string error;
    EXPECT_EQ(startWithChannel(program, {"sleep", "0"}, "", &error), std::nullopt);
    EXPECT_NE(error.find("refused to start"), std::string::npos) << error;
    std::string missing;
    EXPECT_EQ(startWithChannel(work.file("missing"), {}, "", &missing), std::nullopt);
    EXPECT_FALSE(missing.empty());
}

TEST(Process, RunAndWaitGivesTheExitCodeWhileEventsAreHandled) {
    int timerShots = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++timerShots; });
    timer.start(20);

    std::string error;
    EXPECT_EQ(runAndWait(probe, {"exit", "7", "300"}, "", &error), 7) << error;
    EXPECT_GE(timerShots, 3);
    EXPECT_EQ(runAndWait(probe, {"exit", "0", "0"}, "/", &error), 0) << error;
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1) << "the child was reaped";
}

TEST(Process, RunAndWaitStopsWaitingWhenTheApplicationEnds) {
    std::optional<int> exitCode = -1;
    std::string error;
    QTimer::singleShot(0, [&] {
        QTimer::singleShot(50, [] { QCoreApplication::exit(0); });
        // The probe would end after three seconds with exit code 0.
        exitCode = runAndWait(probe, {"exit", "0", "3000"}, "", &error);
    });
    // Inside the application's own loop, which ends with it: an exit without that loop would
    // leave the application ending for every test after this one.
    QCoreApplication::exec();
    EXPECT_EQ(exitCode, std::nullopt);
    EXPECT_NE(error.find("the application is ending"), std::string::npos) << error;
    // Once told to end, every event loop of Qt ends at once until the application's own loop
    // has run again: one short run lets the tests after this one wait as before.
    QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
    QCoreApplication::exec();
}

TEST(Process, RunAndWaitGivesNoExitCodeForAKilledProgram) {
    std::string error;
    EXPECT_EQ(runAndWait(probe, {"kill"}, "", &error), std::nullopt);
    EXPECT_NE(error.find("signal 9"), std::string::npos) << error;
}

TEST(Process, FindsRunningProgramsByFileNameIgnoringCase) {
    const auto pid = startDetached(probe, {"sleep", "10000"}, "");
    ASSERT_TRUE(pid.has_value());
    auto handle = ProcessHandle::open(*pid);
    KillOnExit cleanup{handle};

    const auto found = findProcessesByName("PROCESS_PROBE");
    ASSERT_TRUE(listed(found, *pid));
    for (const auto& process : found)
        EXPECT_EQ(process.path, std::filesystem::canonical(probe).string());
    EXPECT_FALSE(listed(findProcessesByName("process_prob"), *pid));
}

// Root reads every process's program: a probe that another user started from our very file
// is still not a process of ours, neither in the scan nor through a handle.
TEST(Process, AnotherUsersProcessOfOurProgramIsNotOurs) {
    if (geteuid() != 0)
        GTEST_SKIP() << "acting as another user needs root";
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry)
        environment.emplace_back(*entry);
    cv::test::OtherUsersProcess theirs(probe, {"sleep", "100000"}, environment, "/");
    ASSERT_GT(theirs.pid(), 0);
    const auto ours = startDetached(probe, {"sleep", "100000"}, "");
    ASSERT_TRUE(ours.has_value());
    auto handle = ProcessHandle::open(*ours);
    KillOnExit cleanup{handle};

    std::vector<RunningProcess> others;
    ASSERT_TRUE(cv::test::waitUntil([&] {
        others.clear();
        return listed(findProcessesByName("process_probe", &others), *ours) &&
               listed(others, theirs.pid());
    })) << "their probe never ran, or ran as another program";
    EXPECT_FALSE(listed(findProcessesByName("process_probe"), theirs.pid()));
    for (const auto& process : others) {
        if (process.pid == theirs.pid()) {
            EXPECT_EQ(process.user, cv::test::OtherUsersProcess::OtherUser);
            EXPECT_EQ(process.path, std::filesystem::canonical(probe).string());
        }
    }
    const auto theirHandle = ProcessHandle::open(theirs.pid());
    ASSERT_TRUE(theirHandle.has_value());
    EXPECT_TRUE(theirHandle->isRunning());
    EXPECT_EQ(theirHandle->programPath(), "");
    EXPECT_EQ(handle->programPath(), std::filesystem::canonical(probe).string());
}

TEST(Process, FindsAProgramWhoseFileWasDeleted) {
    TempDir dir;
    const std::string copy = dir.file("Doomed_Probe");
    std::filesystem::copy_file(probe, copy);
    const auto pid = startDetached(copy, {"sleep", "10000"}, "");
    ASSERT_TRUE(pid.has_value());
    auto handle = ProcessHandle::open(*pid);
    KillOnExit cleanup{handle};
    std::filesystem::remove(copy);

    const auto found = findProcessesByName("doomed_probe");
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].pid, *pid);
    EXPECT_EQ(found[0].path, std::filesystem::canonical(dir.path()).string() + "/Doomed_Probe");
}

TEST(Process, CurrentProcessIsFoundUnderItsName) {
    const auto found = findProcessesByName("PLATFORM_PROCESS_TEST");
    EXPECT_TRUE(listed(found, currentProcessId()));
    EXPECT_EQ(currentProcessId(), getpid());
}

TEST(Process, HandleTerminatesItsProcess) {
    const auto pid = startDetached(probe, {"sleep", "10000"}, "");
    ASSERT_TRUE(pid.has_value());
    auto handle = ProcessHandle::open(*pid);
    ASSERT_TRUE(handle.has_value());
    KillOnExit cleanup{handle};
    EXPECT_EQ(handle->pid(), *pid);
    EXPECT_GT(handle->startTime(), 0u);
    EXPECT_EQ(ProcessHandle::open(*pid)->startTime(), handle->startTime());

    EXPECT_TRUE(handle->isRunning());
    EXPECT_FALSE(handle->waitForExit(50ms));
    EXPECT_EQ(handle->programPath(), std::filesystem::canonical(probe).string());

    ProcessHandle moved = std::move(*handle);
    EXPECT_FALSE(handle->isRunning()) << "a moved-from handle holds nothing";
    EXPECT_TRUE(moved.terminate());
    EXPECT_TRUE(moved.waitForExit(10s));
    EXPECT_FALSE(moved.isRunning());
    EXPECT_FALSE(moved.terminate());
    EXPECT_FALSE(listed(findProcessesByName("process_probe"), *pid));
}

TEST(Process, HandleOfAnEndedProcessCannotTerminate) {
    const auto pid = startDetached(probe, {"sleep", "100"}, "");
    ASSERT_TRUE(pid.has_value());
    auto handle = ProcessHandle::open(*pid);
    ASSERT_TRUE(handle.has_value());

    EXPECT_TRUE(handle->waitForExit(10s));
    EXPECT_FALSE(handle->isRunning());
    EXPECT_FALSE(handle->terminate());
    EXPECT_EQ(handle->programPath(), "");
}

TEST(Process, RefusesImpossibleProcessIds) {
    for (const pid_t pid : {0, -1, -currentProcessId(), INT_MIN})
        EXPECT_FALSE(ProcessHandle::open(pid).has_value()) << pid;
}

} // namespace
} // namespace cv::platform
