/*
 * Exercises the cv::platform message endpoints, which carry copy-data style messages. An endpoint
 * opened under a class name and a title listens on a socket file in a per-user folder.
 * sendCopyData finds it by those names, hands it a command, a wParam and optional data, and gets
 * back a 64-bit result with a status. Since an endpoint is served by the event loop of the thread
 * that opened it, whileServing keeps that loop turning here while a sender blocks on another
 * thread, then quits it. exchangeRawBytes and frameHeader write frames by hand, and
 * RuntimeFolderOverride points XDG_RUNTIME_DIR at a test folder for one scope.
 */
#include "cv/platform/message_window.h"

#include "other_users_process.h"
#include "test_support.h"
#include "warning_recorder.h"

#include <QApplication>
#include <QDialog>
#include <QEventLoop>
#include <QProcess>
#include <QTimer>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <limits>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace cv::platform {
namespace {

using namespace std::chrono_literals;

// Runs `work` on another thread while this thread keeps its event loop going, as the
// window's GUI thread would.
template <typename Work> auto whileServing(Work work) {
    // The endpoint's handler is run by this thread's event loop, so this loop has to turn while
    // `work` blocks in a send; without it, a send to an endpoint of this same thread would wait
    // out its timeout.
    QEventLoop loop;
    // std::launch::async forces a new thread rather than a deferred call that get() would run here
    // after the loop. Capturing `loop` by reference holds because future.get() below waits for the
    // thread before `loop` goes out of scope.
    auto future = std::async(std::launch::async, [&loop, work = std::move(work)]() mutable {
        // The guard's destructor posts the quit whether `work` returns or throws, so the loop ends
        // in both cases and an exception reaches the caller through future.get().
        struct QuitLoop {
            QEventLoop& loop;
            ~QuitLoop() {
                // Queued, the quit is handled by the loop's own thread; if `work` finishes before
                // exec() has started, the posted call waits in the queue and ends exec() as soon
                // as it runs.
                QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
            }
        } quitWhenDone{loop};
        return work();
    });
    // Returns once the guard's quit has been processed, that is after `work` has finished.
    loop.exec();
    return future.get();
}

// The lambda captures every argument by copy because it runs on another thread.
SendResult sendWhileServing(const std::string& className, const std::string& title,
                            CopyData message, std::chrono::milliseconds timeout = 5s) {
    return whileServing([=] { return sendCopyData(className, title, message, timeout); });
}

// A raw client for frames no well-behaved sender would write. Returns the reply bytes the
// endpoint sent before closing the connection.
std::string exchangeRawBytes(const std::string& socketPath, const std::string& bytes,
                             std::chrono::milliseconds keepOpenSilently = 0ms) {
    // CLOEXEC keeps the descriptor out of programs that a process started meanwhile executes, such
    // as fixture receivers run through QProcess.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Copies at most sizeof sun_path - 1 bytes, so the zeroed address stays NUL-terminated; a
    // longer path is cut short, and the connect then goes to another name or fails.
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    // A failed connect is reported in the reply text itself; the forked child in the peer test
    // turns exactly this string into its exit code 2.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return "connect failed";
    }
    // An empty `bytes` sends nothing, which is how the silent peer is made. MSG_NOSIGNAL turns a
    // write to a connection the endpoint already closed into an error instead of a SIGPIPE that
    // would end the whole test program.
    if (!bytes.empty() && ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) < 0) {
        ::close(fd);
        return "send failed";
    }
    // Holding the connection open without writing imitates a stalled peer; with no hold, the write
    // half is shut at once, so the endpoint reads end-of-file right after the bytes.
    std::this_thread::sleep_for(keepOpenSilently);
    if (keepOpenSilently == 0ms)
        ::shutdown(fd, SHUT_WR);
    std::string reply;
    std::array<char, 64> buffer{};
    pollfd entry{fd, POLLIN, 0};
    // Collects reply bytes until the endpoint closes (recv returns 0), recv fails, or 3 s pass
    // with no data. An empty result thus means the endpoint closed the connection or stayed quiet
    // without answering.
    while (::poll(&entry, 1, 3000) > 0) {
        const ssize_t got = ::recv(fd, buffer.data(), buffer.size(), 0);
        if (got <= 0)
            break;
        reply.append(buffer.data(), static_cast<std::size_t>(got));
    }
    ::close(fd);
    return reply;
}

// Lays out the 32-byte header in host byte order: magic at offset 0, version 1 at 4, a zero wParam
// at 8, the command at 16 and the data length at 24. For example frameHeader(goodMagic, 1, 3) +
// "abc" is a complete 35-byte frame; appending fewer bytes than `length` gives a short frame.
std::string frameHeader(std::uint32_t magic, std::uint64_t command, std::uint64_t length) {
    std::string header(32, '\0');
    const std::uint32_t version = 1;
    const std::int64_t wParam = 0;
    std::memcpy(header.data(), &magic, 4);
    std::memcpy(header.data() + 4, &version, 4);
    std::memcpy(header.data() + 8, &wParam, 8);
    std::memcpy(header.data() + 16, &command, 8);
    std::memcpy(header.data() + 24, &length, 8);
    return header;
}
// The magic carried by the frames the endpoint is expected to read; the bad-frame test swaps in
// another value to get a frame that must be dropped.
constexpr std::uint32_t goodMagic = 0x4D575643;

// lstat looks at the entry itself without following a link, so a link left at the path also counts
// as present.
bool socketFileExists(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

// Points the endpoints' folder elsewhere for one test (the test program always sets one).
class RuntimeFolderOverride {
public:
    // Keeps the current value so the destructor can write it back when the scope ends, even when
    // an assertion leaves the test early.
    explicit RuntimeFolderOverride(const std::string& folder)
        : saved_(std::getenv("XDG_RUNTIME_DIR")) {
        ::setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
    }
    ~RuntimeFolderOverride() { ::setenv("XDG_RUNTIME_DIR", saved_.c_str(), 1); }

private:
    std::string saved_;
};

class MessageWindowTest : public ::testing::Test {
protected:
    // Each test gets its own window title so leftovers of one never meet another.
    const std::string className = "TF_TestWindow";
    // Built per test from gtest's current test name; declared before `endpoint`, so it is
    // initialised before the endpoint member reads it.
    const std::string title =
        std::string("Win_") + ::testing::UnitTest::GetInstance()->current_test_info()->name();

    // Declared before `endpoint`, so it is built first and destroyed last, and the handler below
    // never touches a vector that no longer exists.
    std::vector<CopyData> received;
    // Not opened yet: each test calls openEndpoint when it wants this name to be live. The answer
    // is the command plus 1000, e.g. command 5 gives 1005, which tells a real reply apart from a
    // zero or default result.
    MessageEndpoint endpoint{className, title, [this](const CopyData& message) {
                                 received.push_back(message);
                                 return static_cast<std::int64_t>(message.command) + 1000;
                             }};

    void openEndpoint() { ASSERT_TRUE(endpoint.open()) << endpoint.lastError(); }

    // Sends command 5 and needs the answer 1005 and exactly one newly recorded message; tests call
    // it after abuse or changes to show the endpoint still answers.
    void expectStillServing() {
        const auto countBefore = received.size();
        const SendResult result = sendWhileServing(className, title, {0, 5, "still there"});
        EXPECT_EQ(result.status, SendStatus::Delivered);
        EXPECT_EQ(result.value, 1005);
        EXPECT_EQ(received.size(), countBefore + 1);
    }
};

TEST_F(MessageWindowTest, RoundTripCarriesEveryFieldIntact) {
    openEndpoint();
    // The cases cover a negative wParam, embedded NUL bytes, empty data as distinct from no data
    // (nullopt), the extremes of both integer fields, and data of exactly maxCopyDataSize bytes.
    const std::vector<CopyData> messages = {
        {0, 1, "alive=0114253056"},
        {-7, 999, std::string("a\0b\0", 4)},
        {42, 8001, std::string()},
        {0, 9999, std::nullopt},
        {std::numeric_limits<std::intptr_t>::min(), std::numeric_limits<std::uintptr_t>::max(),
         "x"},
        {1, 200, std::string(maxCopyDataSize, '\xE5')},
    };
    for (const CopyData& message : messages) {
        SCOPED_TRACE(message.command);
        // Cleared so that the size check below counts this send alone.
        received.clear();
        const SendResult result = sendWhileServing(className, title, message);
        ASSERT_EQ(result.status, SendStatus::Delivered);
        // Where uintptr_t is 64 bits, the largest command becomes -1 as int64_t, so the expected
        // answer for that case is 999.
        EXPECT_EQ(result.value, static_cast<std::int64_t>(message.command) + 1000);
        ASSERT_EQ(received.size(), 1u);
        EXPECT_EQ(received[0].wParam, message.wParam);
        EXPECT_EQ(received[0].command, message.command);
        // Compares the optional data, so an empty string arriving as nullopt, or the reverse,
        // fails.
        EXPECT_EQ(received[0].data, message.data);
    }
}

// Zero, -1 and the smallest int64_t come back with status Delivered, so the result value has no
// reserved failure values and only the status tells whether a message arrived.
TEST_F(MessageWindowTest, ResultsOfZeroAndNegativeValuesAreDeliveredValues) {
    std::int64_t answer = 0;
    // `answer` is captured by reference, so each send below gets whatever the loop set last.
    MessageEndpoint window(className, "Answers", [&](const CopyData&) { return answer; });
    ASSERT_TRUE(window.open()) << window.lastError();
    for (const std::int64_t value :
         {std::int64_t{0}, std::int64_t{-1}, std::numeric_limits<std::int64_t>::min()}) {
        answer = value;
        const SendResult result = sendWhileServing(className, "Answers", {0, 1, "x"});
        EXPECT_EQ(result.status, SendStatus::Delivered);
        EXPECT_EQ(result.value, value);
    }
}

// Class names must match byte for byte while titles match regardless of case, and no prefix,
// suffix or other split between class and title reaches a window: ("a", "b.c/../d e") must not
// find ("a.b", "c/../d e"), and ("a.b", "d e") must not treat the slashes and dots of a title as
// path steps.
TEST_F(MessageWindowTest, FindingComparesClassExactlyAndTitleIgnoringCase) {
    const std::string longClass(150, 'C');
    const std::string longTitle(150, 't');
    // The three handlers answer 1, 2 and 3, so each lookup shows which endpoint replied.
    MessageEndpoint server("TF_CVServer", "CVserver", [](const CopyData&) { return 1; });
    MessageEndpoint longNamed(longClass, longTitle, [](const CopyData&) { return 2; });
    MessageEndpoint oddNamed("a.b", "c/../d e", [](const CopyData&) { return 3; });
    ASSERT_TRUE(server.open()) << server.lastError();
    ASSERT_TRUE(longNamed.open()) << longNamed.lastError();
    ASSERT_TRUE(oddNamed.open()) << oddNamed.lastError();

    struct Lookup {
        std::string className;
        std::string title;
        std::int64_t expected; // 0: not found
    };
    const std::vector<Lookup> lookups = {
        {"TF_CVServer", "CVserver", 1},
        {"TF_CVServer", "cvSERVER", 1},
        {"tf_cvserver", "CVserver", 0},
        {"TF_CVServer", "CVserver2", 0},
        {"TF_CVServer", "CVserve", 0},
        {"TF_CVServer.cvserver", "", 0},
        {"TF_CVServer", "", 0},
        {longClass, std::string(150, 'T'), 2},
        {longClass, std::string(149, 't') + "u", 0},
        {std::string(150, 'c'), longTitle, 0},
        {"a.b", "C/../D E", 3},
        {"a", "b.c/../d e", 0},
        {"a.b", "d e", 0},
    };
    for (const Lookup& lookup : lookups) {
        // Names are cut to 20 characters so the traces of the 150-character cases stay readable.
        SCOPED_TRACE(lookup.className.substr(0, 20) + " / " + lookup.title.substr(0, 20));
        // The existence check and a real send must agree for each lookup.
        EXPECT_EQ(windowExists(lookup.className, lookup.title), lookup.expected != 0);
        const SendResult result = sendWhileServing(lookup.className, lookup.title, {0, 1, "x"});
        if (lookup.expected == 0) {
            EXPECT_EQ(result.status, SendStatus::NotDelivered);
        } else {
            EXPECT_EQ(result.status, SendStatus::Delivered);
            EXPECT_EQ(result.value, lookup.expected);
        }
    }
    // Whatever the names hold, each socket path must begin with the windows' folder followed by a
    // slash.
    for (const std::string& path :
         {messageWindowPath("TF_CVServer", "CVserver"), messageWindowPath(longClass, longTitle),
          messageWindowPath("a.b", "c/../d e")})
        EXPECT_EQ(path.rfind(messageWindowFolder() + "/", 0), 0u) << path;
}

TEST_F(MessageWindowTest, MissingWindowIsNotDelivered) {
    EXPECT_FALSE(windowExists(className, title));
    // Sent without serving, since nothing in this process listens under that name; 200 ms is
    // enough to learn that.
    const SendResult result = sendCopyData(className, title, {0, 1, "alive=1"}, 200ms);
    EXPECT_EQ(result.status, SendStatus::NotDelivered);
}

// Without a runtime folder every process of the user must find the same folder, one that no
// other user can make first: in the home folder of the password database, whatever HOME says
// (a till may run with HOME unset or kept from another user).
TEST(MessageWindowFolder, WithoutARuntimeFolderItIsInTheHomeOfThePasswordDatabase) {
    // Both variables are saved so they can be put back after the loop; an unset HOME is kept apart
    // by testing `home` for null.
    const std::string runtime = std::getenv("XDG_RUNTIME_DIR");
    const char* home = std::getenv("HOME");
    const std::string savedHome = home != nullptr ? home : "";
    // The effective user's entry in the password database is what the folder must follow, not
    // HOME.
    const passwd* user = ::getpwuid(::geteuid());
    ASSERT_NE(user, nullptr);
    const std::string passwordHome = user->pw_dir;
    ::unsetenv("XDG_RUNTIME_DIR");
    std::vector<std::string> folders;
    // HOME unset, pointing at another folder, and pointing at a folder that does not exist must
    // all give the same folder.
    for (const char* otherHome : {"", "/tmp", "/nonexistent"}) {
        if (*otherHome == '\0')
            ::unsetenv("HOME");
        else
            ::setenv("HOME", otherHome, 1);
        std::string problem;
        folders.push_back(messageWindowFolder(&problem));
        // An empty problem string means the folder was found without complaint.
        EXPECT_EQ(problem, "") << otherHome;
    }
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    if (home != nullptr)
        ::setenv("HOME", savedHome.c_str(), 1);
    for (const std::string& folder : folders)
        EXPECT_EQ(folder, (passwordHome == "/" ? "" : passwordHome) + "/.cv-windows");
}

// The home folder of the password database is reached as a runtime folder is: a folder or link
// on its way that another user may change would let that user decide where the windows live
// (and, pointing it at a folder the user cannot write, keep the server from opening its
// window). A window opened in a mount namespace whose password database names each home.
TEST(MessageWindowFolder, TheHomeFolderCountsOnlyWhereNobodyElseMayChangeItsWay) {
    // Root is needed to give folders and links to the other user and to run the receiver in a new
    // mount namespace.
    if (::geteuid() != 0)
        GTEST_SKIP() << "acting as another user and mounting need root";
    const uid_t other = cv::test::OtherUsersProcess::OtherUser;
    const cv::test::TempDir base;
    // mkdir's mode is narrowed by the umask, so the exact mode is set afterwards with chmod, then
    // owner and group with chown.
    const auto folder = [](const std::string& path, mode_t mode, uid_t owner = 0) {
        EXPECT_EQ(::mkdir(path.c_str(), 0700), 0) << path;
        EXPECT_EQ(::chmod(path.c_str(), mode), 0) << path;
        EXPECT_EQ(::chown(path.c_str(), owner, owner), 0) << path;
        return path;
    };
    // lchown gives the link itself to `owner`; the target keeps its own owner.
    const auto link = [](const std::string& target, const std::string& path, uid_t owner) {
        EXPECT_EQ(::symlink(target.c_str(), path.c_str()), 0) << path;
        EXPECT_EQ(::lchown(path.c_str(), owner, owner), 0) << path;
        return path;
    };
    struct Case {
        const char* what;
        std::string home;    // as the password database names it
        std::string windows; // where the windows' folder is made, or would be through it
        std::string refusal; // empty: the window opens
    };
    // A link owned by the other user that points at a root-owned 0700 folder; the expected refusal
    // texts assume OtherUser is uid 4242.
    const std::string theirLink = link(folder(base.file("target"), 0700), base.file("link"), other);
    const std::string theirs = folder(base.file("theirs"), 0755, other);
    const std::string shared = folder(base.file("shared"), 0770);
    const std::string ourLink = link(folder(base.file("ours"), 0700), base.file("our-link"), 0);
    // Only the last case, a root-owned link to a root-owned folder, is expected to open; every
    // other case must be refused with its reason and must leave no .cv-windows folder behind.
    const std::vector<Case> cases = {
        {"a link of another user's", theirLink, base.file("target/.cv-windows"),
         "the link " + theirLink + " belongs to another user (4242)"},
        {"in a folder of another user's", folder(theirs + "/home", 0700),
         theirs + "/home/.cv-windows", "the folder " + theirs + " belongs to another user (4242)"},
        {"in a folder its group may write", folder(shared + "/home", 0700),
         shared + "/home/.cv-windows",
         "the folder " + shared + " may be written by others than its owner"},
        {"its group may write it", folder(base.file("open"), 0770), base.file("open/.cv-windows"),
         "may be written by others than its owner"},
        {"missing", base.file("missing"), base.file("missing/.cv-windows"),
         "No such file or directory"},
        {"a link of ours", ourLink, base.file("ours/.cv-windows"), ""},
    };
    // Without XDG_RUNTIME_DIR the receiver has to use the home from the password database.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove("XDG_RUNTIME_DIR");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QProcess receiver;
        receiver.setProcessEnvironment(environment);
        receiver.setProcessChannelMode(QProcess::MergedChannels);
        // The receiver runs under unshare, with arguments from withHomeInPasswordDatabase and a
        // password file at base/passwd, so that c.home is the home it looks up.
        receiver.start("unshare",
                       cv::test::withHomeInPasswordDatabase(
                           c.home, base.file("passwd"),
                           {QString::fromStdString(cv::test::fixtureFile("copydata_receiver")),
                            "TF_TestWindow", "Home"}));
        // It says "ready" once it listens, or ends saying why it could not.
        std::string said;
        bool listening = false;
        // Waits up to 30 s per read, adding output until "ready\n" appears or the process ends or
        // stays quiet.
        while (!listening && receiver.waitForReadyRead(30000)) {
            said += receiver.readAll().toStdString();
            listening = said.find("ready\n") != std::string::npos;
        }
        // A listening receiver has shown what it must and is killed; one that did not listen is
        // left to finish so that all of its reason can be read.
        if (listening)
            receiver.kill();
        if (receiver.state() != QProcess::NotRunning) {
            ASSERT_TRUE(receiver.waitForFinished(30000));
        }
        said += receiver.readAll().toStdString();
        // Exit code 99 from a receiver that never listened is taken as having no mount namespace,
        // and the rest of the test is skipped.
        if (!listening && receiver.exitCode() == 99)
            GTEST_SKIP() << "no mount namespace to open the window in";
        struct stat windows {};
        // Checks the place the windows' folder would have been made through the given home,
        // whether or not the receiver opened.
        const bool made = ::lstat(c.windows.c_str(), &windows) == 0;
        if (c.refusal.empty()) {
            EXPECT_TRUE(listening) << said;
            EXPECT_TRUE(made && S_ISDIR(windows.st_mode)) << said;
        } else {
            EXPECT_FALSE(listening);
            // rfind at position 0 tests for a prefix: the output must begin with this text.
            EXPECT_EQ(said.rfind("no folder for message windows: the home folder " + c.home +
                                     " cannot be used: ",
                                 0),
                      0u)
                << said;
            // The reason and the hint to set XDG_RUNTIME_DIR may come anywhere later in the
            // output.
            EXPECT_NE(said.find(c.refusal + "; set XDG_RUNTIME_DIR to a folder of the user's own"),
                      std::string::npos)
                << said;
            EXPECT_FALSE(made) << "made through a home that another user may change";
        }
    }
}

// `su` keeps the caller's XDG_RUNTIME_DIR: in a folder that another user may change, that user
// could make the windows' folder first or swap it. Such a runtime folder is passed over, told
// once in a WARNING, and the windows live where they live without one.
TEST_F(MessageWindowTest, ARuntimeFolderNotOursAloneIsPassedOverForTheHome) {
    const passwd* user = ::getpwuid(::geteuid());
    ASSERT_NE(user, nullptr);
    // The folder the windows fall back to, with the same "/" rule as in the password-database
    // test.
    const std::string homeWindows =
        (std::string(user->pw_dir) == "/" ? "" : std::string(user->pw_dir)) + "/.cv-windows";
    const uid_t other = cv::test::OtherUsersProcess::OtherUser;
    cv::test::TempDir base;
    struct Case {
        const char* what;
        bool needsRoot;
        // Makes the runtime folder and answers what XDG_RUNTIME_DIR names.
        std::function<std::string(const std::string& place)> make;
        bool passedOver;
    };
    const auto folder = [](const std::string& path, mode_t mode) {
        EXPECT_EQ(::mkdir(path.c_str(), 0700), 0) << path;
        EXPECT_EQ(::chmod(path.c_str(), mode), 0) << path;
        return path;
    };
    const std::vector<Case> cases = {
        {"another user's folder", true,
         [&](const std::string& place) {
             EXPECT_EQ(::chown(folder(place, 0700).c_str(), other, other), 0);
             return place;
         },
         true},
        {"a folder its group may write", false,
         [&](const std::string& place) { return folder(place, 0770); }, true},
        {"a folder anyone may add to", false,
         [&](const std::string& place) { return folder(place, 01777); }, true},
        {"in another user's folder", true,
         [&](const std::string& place) {
             EXPECT_EQ(::chown(folder(place, 0755).c_str(), other, other), 0);
             return folder(place + "/run", 0700);
         },
         true},
        {"through another user's link", true,
         [&](const std::string& place) {
             folder(place + "-target", 0700);
             EXPECT_EQ(::symlink((place + "-target").c_str(), place.c_str()), 0);
             EXPECT_EQ(::lchown(place.c_str(), other, other), 0);
             return place;
         },
         true},
        {"a relative path", false, [](const std::string&) { return std::string("run"); }, true},
        {"a missing folder", false, [](const std::string& place) { return place; }, true},
        {"a file", false,
         [](const std::string& place) {
             cv::test::writeFile(place, "");
             return place;
         },
         true},
        {"our own closed folder", false,
         [&](const std::string& place) { return folder(place, 0700); }, false},
        {"our own folder others may only pass", false,
         [&](const std::string& place) { return folder(place, 0711); }, false},
    };
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Root-only cases are passed by with continue rather than skipping the whole test, so the
        // other cases still run as an ordinary user.
        if (c.needsRoot && ::geteuid() != 0)
            continue;
        // Each case that runs gets a fresh place, run1, run2 and so on; the number grows only for
        // cases that run.
        const std::string runtime = c.make(base.file("run" + std::to_string(++number)));
        const RuntimeFolderOverride override(runtime);
        // Records warnings only for this case, so the count below sees nothing from earlier cases.
        const cv::test::WarningRecorder warnings;
        std::string problem;
        std::string passedOver;
        const std::string windows = messageWindowFolder(&problem, &passedOver);
        EXPECT_EQ(problem, "");
        MessageEndpoint window(className, title, [](const CopyData&) { return 7; });
        ASSERT_TRUE(window.open()) << window.lastError();
        // The window must open and answer wherever the folder ended up.
        EXPECT_EQ(sendWhileServing(className, title, {0, 1, "x"}).value, 7);
        if (c.passedOver) {
            EXPECT_EQ(windows, homeWindows);
            EXPECT_EQ(passedOver.rfind("XDG_RUNTIME_DIR passed over: ", 0), 0u) << passedOver;
            // The warning text is built from passedOver and the home folder and must appear
            // exactly once, however often the folder was looked up while opening and sending in
            // this case.
            EXPECT_EQ(cv::test::countOf(warnings.text(), "WARNING: " + passedOver +
                                                             "; the message windows are in " +
                                                             homeWindows + "\n"),
                      1)
                << warnings.text();
        } else {
            // An accepted runtime folder holds the windows in cv-windows, without the leading dot
            // used in the home.
            EXPECT_EQ(windows, runtime + "/cv-windows");
            EXPECT_EQ(passedOver, "");
            EXPECT_EQ(warnings.text(), "");
        }
    }
}

// A window's socket is made and reached in its folder held open, not by the folder's path, so
// no length of that path keeps a window from opening.
TEST_F(MessageWindowTest, AFolderOfAnyPathLengthHoldsWindows) {
    cv::test::TempDir base;
    std::string runtime = base.path();
    // Builds a chain of folders, making each one in turn because mkdir makes no parents, until the
    // path is at least twice as long as sun_path can hold, so no socket address could carry the
    // full path.
    while (runtime.size() < 2 * sizeof(sockaddr_un::sun_path)) {
        runtime += "/a-rather-long-folder-name";
        ASSERT_EQ(::mkdir(runtime.c_str(), 0700), 0);
    }
    const RuntimeFolderOverride override(runtime);
    openEndpoint();
    EXPECT_TRUE(socketFileExists(messageWindowPath(className, title)));
    expectStillServing();
    // windowProcessId reaches the socket in the same long folder and must name this process.
    EXPECT_EQ(windowProcessId(className, title), ::getpid());
    endpoint.close();
    EXPECT_FALSE(socketFileExists(messageWindowPath(className, title)));
}

// A process finds its windows' folder once and uses it again while its path leads there. One
// made anew at that path (the runtime folder made again at a new login, the windows' folder
// removed and made again) is found: a message reaches the window another process opened there,
// not the folder that was.
TEST_F(MessageWindowTest, AWindowsFolderMadeAnewIsFound) {
    cv::test::TempDir base;
    const std::string runtime = base.file("run");
    // rename keeps the old folder under another name instead of deleting it, so a process still
    // holding on to it would reach it and fail the check; the static counter gives each move its
    // own name, old1 then old2.
    const auto moveAway = [&](const std::string& from) {
        static int moved = 0;
        ASSERT_EQ(::rename(from.c_str(), base.file("old" + std::to_string(++moved)).c_str()), 0);
    };
    // The first case replaces only the windows' folder; the second replaces the whole runtime
    // folder with a new empty one at the same path.
    const std::vector<std::pair<const char*, std::function<void()>>> cases = {
        {"the windows' folder", [&] { moveAway(runtime + "/cv-windows"); }},
        {"the runtime folder",
         [&] {
             moveAway(runtime);
             ASSERT_EQ(::mkdir(runtime.c_str(), 0700), 0);
         }},
    };
    ASSERT_EQ(::mkdir(runtime.c_str(), 0700), 0);
    const RuntimeFolderOverride override(runtime);
    for (const auto& [what, makeAnew] : cases) {
        SCOPED_TRACE(what);
        // Opening and serving here first makes this process find and keep the folder before it is
        // replaced.
        openEndpoint();
        expectStillServing();
        endpoint.close();
        makeAnew();

        QProcess receiver;
        // A receiver in another process opens the same name in the new folder; its first output is
        // taken as the sign that it listens.
        receiver.start(QString::fromStdString(cv::test::fixtureFile("copydata_receiver")),
                       {QString::fromStdString(className), QString::fromStdString(title)});
        ASSERT_TRUE(receiver.waitForReadyRead(10000)) << receiver.readAllStandardError().data();
        // Sent without serving, since the endpoint lives in the receiver; delivery and the
        // receiver's pid show that this process followed the path to the new folder.
        const SendResult sent = sendCopyData(className, title, {0, 31, "x"}, 5s);
        EXPECT_EQ(sent.status, SendStatus::Delivered);
        EXPECT_EQ(sent.value, 31);
        EXPECT_EQ(windowProcessId(className, title), static_cast<pid_t>(receiver.processId()));
        receiver.kill();
        receiver.waitForFinished();
    }
}

TEST_F(MessageWindowTest, ClosingAndDestroyingRemoveTheSocketFile) {
    openEndpoint();
    const std::string path = messageWindowPath(className, title);
    EXPECT_TRUE(socketFileExists(path));
    endpoint.close();
    // After close() the socket file and the name are gone, and a send is not delivered.
    EXPECT_FALSE(socketFileExists(path));
    EXPECT_FALSE(windowExists(className, title));
    EXPECT_EQ(sendCopyData(className, title, {0, 1, "x"}, 200ms).status, SendStatus::NotDelivered);
    // The same endpoint object can be opened again at once.
    openEndpoint();
    expectStillServing();
    {
        // Destroyed at the closing brace without a call to close(); destruction alone must remove
        // its socket file.
        MessageEndpoint other(className, "Short lived", [](const CopyData&) { return 0; });
        ASSERT_TRUE(other.open()) << other.lastError();
    }
    EXPECT_FALSE(socketFileExists(messageWindowPath(className, "Short lived")));
}

TEST_F(MessageWindowTest, SecondLiveEndpointOfTheSameNameIsRefused) {
    openEndpoint();
    // Same class, and a title that differs from the fixture's only in the case of "WIN", which
    // names the same window because titles ignore case.
    MessageEndpoint twin(className, "WIN_" + title.substr(4), [](const CopyData&) { return 7; });
    EXPECT_FALSE(twin.open());
    EXPECT_FALSE(twin.lastError().empty());
    expectStillServing();

    endpoint.close();
    // Once the first endpoint is closed the twin may take the name, and its answer 7 shows it is
    // the one replying.
    ASSERT_TRUE(twin.open()) << twin.lastError();
    EXPECT_EQ(sendWhileServing(className, title, {0, 1, "x"}).value, 7);
}

TEST_F(MessageWindowTest, SecondLiveEndpointInAnotherProcessIsRefused) {
    QProcess receiver;
    receiver.start(QString::fromStdString(cv::test::fixtureFile("copydata_receiver")),
                   {QString::fromStdString(className), QString::fromStdString(title)});
    ASSERT_TRUE(receiver.waitForReadyRead(10000));
    // The receiver in another process holds the name, so this open must fail while the name still
    // leads to the receiver.
    EXPECT_FALSE(endpoint.open());
    EXPECT_EQ(sendCopyData(className, title, {0, 31, "x"}, 2s).value, 31);
    receiver.kill();
    receiver.waitForFinished();
}

// Windows are per user: which process holds a name tells whose window it is.
TEST_F(MessageWindowTest, WindowProcessIdNamesTheListeningProcess) {
    EXPECT_EQ(windowProcessId(className, title), std::nullopt);
    openEndpoint();
    // A lookup with the title in other case finds this process too.
    EXPECT_EQ(windowProcessId(className, "WIN_" + title.substr(4)), ::getpid());
    endpoint.close();

    QProcess receiver;
    receiver.start(QString::fromStdString(cv::test::fixtureFile("copydata_receiver")),
                   {QString::fromStdString(className), QString::fromStdString(title)});
    ASSERT_TRUE(receiver.waitForReadyRead(10000)) << receiver.readAllStandardError().data();
    EXPECT_EQ(windowProcessId(className, title), static_cast<pid_t>(receiver.processId()));
    ::kill(static_cast<pid_t>(receiver.processId()), SIGKILL);
    receiver.waitForFinished();
    // The dead process's socket is stale: no window, and its file is cleared on the way.
    EXPECT_EQ(windowProcessId(className, title), std::nullopt);
    EXPECT_FALSE(socketFileExists(messageWindowPath(className, title)));
}

// A window whose process died, or that was closed without removing its socket, is not found;
// the search clears its socket file, and a new window may take the name.
TEST_F(MessageWindowTest, StaleSocketFilesAreNotFoundAndRemoved) {
    const std::string path = messageWindowPath(className, title);
    // Two ways to leave a socket file with nobody listening: a receiver killed outright, and a
    // socket bound and closed here without unlink.
    const auto killedProcess = [&] {
        QProcess receiver;
        receiver.start(QString::fromStdString(cv::test::fixtureFile("copydata_receiver")),
                       {QString::fromStdString(className), QString::fromStdString(title)});
        ASSERT_TRUE(receiver.waitForReadyRead(10000)) << receiver.readAllStandardError().data();
        ASSERT_TRUE(windowExists(className, title));
        ::kill(static_cast<pid_t>(receiver.processId()), SIGKILL);
        receiver.waitForFinished();
    };
    const auto closedWithoutUnlink = [&] {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // Bound straight at the path, which has to fit in sun_path for the bind to succeed.
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ASSERT_EQ(::listen(fd, 1), 0);
        ::close(fd);
    };
    for (const auto& leaveStaleSocket :
         {std::function<void()>(killedProcess), std::function<void()>(closedWithoutUnlink)}) {
        leaveStaleSocket();
        // The file must exist before the probe so that its absence afterwards is the search's
        // doing.
        ASSERT_TRUE(socketFileExists(path));
        EXPECT_EQ(sendCopyData(className, title, {0, 1, "x"}, 200ms).status,
                  SendStatus::NotDelivered);
        EXPECT_FALSE(windowExists(className, title));
        EXPECT_FALSE(socketFileExists(path));
    }

    // A stale file at the name must not keep a new endpoint from opening.
    closedWithoutUnlink();
    openEndpoint();
    expectStillServing();
}

TEST_F(MessageWindowTest, UnsafeFoldersAreRefused) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give a folder to another user";
    cv::test::TempDir runtime;
    const RuntimeFolderOverride override(runtime.path());
    const std::string folder = messageWindowFolder();
    ASSERT_EQ(folder, runtime.path() + "/cv-windows");

    // Four ways to spoil the folder: readable by others (0755), writable by its group (0730),
    // owned by uid 65534, and replaced by a link to a sibling folder.
    const std::vector<std::function<void()>> spoilFolder = {
        [&] { ::chmod(folder.c_str(), 0755); },
        [&] { ::chmod(folder.c_str(), 0730); },
        [&] { ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0); },
        [&] {
            std::filesystem::remove_all(folder);
            ::mkdir((runtime.path() + "/elsewhere").c_str(), 0700);
            ASSERT_EQ(::symlink("elsewhere", folder.c_str()), 0);
        },
    };
    for (std::size_t index = 0; index < spoilFolder.size(); ++index) {
        SCOPED_TRACE(index);
        // Each round starts without the folder, so open() makes it afresh.
        std::filesystem::remove_all(folder);
        {
            // The window lives only in this scope, so it is gone before the next open and that
            // refusal comes from the folder, not from the name being taken.
            MessageEndpoint window(className, title, [](const CopyData&) { return 1; });
            ASSERT_TRUE(window.open()) << window.lastError();
            spoilFolder[index]();
            // After the folder is spoiled, lookups must ignore the window even though it is still
            // open.
            EXPECT_FALSE(windowExists(className, title));
            EXPECT_EQ(sendCopyData(className, title, {0, 1, "x"}, 200ms).status,
                      SendStatus::NotDelivered);
        }
        MessageEndpoint window(className, title, [](const CopyData&) { return 1; });
        EXPECT_FALSE(window.open());
    }
    std::filesystem::remove_all(folder);
    MessageEndpoint window(className, title, [](const CopyData&) { return 1; });
    ASSERT_TRUE(window.open()) << window.lastError();
    struct stat info {};
    ASSERT_EQ(::stat(folder.c_str(), &info), 0);
    // A folder made by open() is private to its owner.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST_F(MessageWindowTest, PeerOfAnotherUserIsRefused) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    // The folder is private, so another user cannot even reach the socket; open the way to
    // show that the endpoint itself still turns the stranger away.
    cv::test::TempDir runtime;
    // The runtime folder is made passable (0711) so that uid 65534 can walk down to the socket.
    const RuntimeFolderOverride override(runtime.path());
    ::chmod(runtime.path().c_str(), 0711);
    openEndpoint();
    const std::string path = messageWindowPath(className, title);
    ::chmod(messageWindowFolder().c_str(), 0711);
    ::chmod(path.c_str(), 0777);

    // A well-formed frame: a header for command 1 with length 3, followed by the three data bytes.
    const std::string frame = frameHeader(goodMagic, 1, 3) + "abc";
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // setgid comes before setuid because once the uid is 65534 the process could no longer
        // change its group.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(3);
        // The child's exit code says what it saw: 0 if the reply is exactly the 8 bytes of int64_t
        // -1 in host order, 2 if connect failed, 1 otherwise, 3 if dropping to uid 65534 failed;
        // _exit skips the atexit handlers and static destructors inherited from the parent.
        const std::string reply = exchangeRawBytes(path, frame);
        const std::int64_t refused = -1;
        ::_exit(reply == std::string(reinterpret_cast<const char*>(&refused), sizeof refused) ? 0
                : reply == "connect failed"                                                   ? 2
                                                                                              : 1);
    }
    // The wait runs on another thread so this thread's loop can serve the child's connection
    // meanwhile.
    const int status = whileServing([child] {
        int childStatus = 0;
        ::waitpid(child, &childStatus, 0);
        return childStatus;
    });
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: no -1 reply, 2: could not connect, 3: no setuid";
    // The refusal must come from the endpoint without the handler being called.
    EXPECT_TRUE(received.empty());
    ::chmod(messageWindowFolder().c_str(), 0700);
    expectStillServing();
}

TEST_F(MessageWindowTest, BadFramesAreDroppedWithoutCallingTheHandler) {
    openEndpoint();
    const std::string path = messageWindowPath(className, title);
    struct BadFrame {
        const char* what;
        std::string bytes;
        std::chrono::milliseconds keepOpenSilently;
    };
    // Each frame is wrong in one way: a length one past maxCopyDataSize, a length of 2^62 with no
    // data, a wrong magic, a header cut at 20 of its 32 bytes, three data bytes where ten were
    // announced, a peer that writes nothing for 1.5 s, and one that sends part of its data and
    // then stalls.
    const std::vector<BadFrame> frames = {
        {"oversized", frameHeader(goodMagic, 1, maxCopyDataSize + 1) + "abc", 0ms},
        {"huge length", frameHeader(goodMagic, 1, std::uint64_t{1} << 62), 0ms},
        {"wrong magic", frameHeader(0x12345678, 1, 3) + "abc", 0ms},
        {"short header", frameHeader(goodMagic, 1, 3).substr(0, 20), 0ms},
        {"short data", frameHeader(goodMagic, 1, 10) + "abc", 0ms},
        {"silent peer", std::string(), 1500ms},
        {"stalled data", frameHeader(goodMagic, 1, 10) + "abc", 1500ms},
    };
    for (const BadFrame& frame : frames) {
        SCOPED_TRACE(frame.what);
        const std::string reply = whileServing(
            [&] { return exchangeRawBytes(path, frame.bytes, frame.keepOpenSilently); });
        // A dropped frame gets no bytes back before the connection ends or exchangeRawBytes stops
        // waiting.
        EXPECT_EQ(reply, "");
        EXPECT_TRUE(received.empty());
        expectStillServing();
        // expectStillServing added one message, so the list is cleared for the next frame's check.
        received.clear();
    }
}

// While one peer sits silent, the window must not wait for it longer than a moment.
TEST_F(MessageWindowTest, SilentPeerDelaysOthersOnlyBriefly) {
    openEndpoint();
    const std::string path = messageWindowPath(className, title);
    const SendResult result = whileServing([&] {
        // Connects, writes nothing and holds the connection for 3 s.
        std::thread silent([&] { exchangeRawBytes(path, std::string(), 3000ms); });
        // Gives the silent peer time to connect first, so the real send arrives behind it.
        std::this_thread::sleep_for(50ms);
        // With a 2 s timeout, delivery shows the endpoint stopped waiting for the silent peer
        // before 2 s had passed, well short of its 3 s.
        const SendResult sent = sendCopyData(className, title, {0, 2, "x"}, 2000ms);
        silent.join();
        return sent;
    });
    EXPECT_EQ(result.status, SendStatus::Delivered);
    EXPECT_EQ(result.value, 1002);
}

TEST_F(MessageWindowTest, SlowOrFailingHandlerGivesNoReplyAndTheWindowServesOn) {
    int calls = 0;
    std::atomic<bool> senderGaveUp = false;
    MessageEndpoint window(className, "Troubled", [&](const CopyData& message) -> std::int64_t {
        ++calls;
        if (message.command == 1) {
            // Slower than the sender's wait, however the threads are scheduled.
            cv::test::pumpUntil([&] { return senderGaveUp.load(); });
        } else if (message.command == 2) {
            // A standard exception here and an exception of type int below; the sender must get
            // NoReply for both and the window must go on answering.
            throw std::runtime_error("handler failure");
        } else if (message.command == 3) {
            throw 3;
        }
        return 77;
    });
    ASSERT_TRUE(window.open()) << window.lastError();
    // The list holds unsigned values, converted to uintptr_t for each send.
    for (const std::uintptr_t command : {1u, 2u, 3u}) {
        SCOPED_TRACE(command);
        // Served until the handler has returned; the slow one answers a sender that has gone.
        const SendResult sent = whileServing([&] {
            // The 100 ms wait is what the slow handler outlasts; setting the flag afterwards lets
            // that handler return.
            const SendResult result = sendCopyData(className, "Troubled", {0, command, "x"}, 100ms);
            senderGaveUp = true;
            return result;
        });
        // NoReply, not NotDelivered: the window was found but gave no answer.
        EXPECT_EQ(sent.status, SendStatus::NoReply);
        const SendResult next = sendWhileServing(className, "Troubled", {0, 9, "x"});
        EXPECT_EQ(next.status, SendStatus::Delivered);
        EXPECT_EQ(next.value, 77);
    }
    // Three troubled messages plus three follow-ups.
    EXPECT_EQ(calls, 6);
}

// One byte past maxCopyDataSize is refused before sending, with status NotDelivered and no handler
// call, while exactly maxCopyDataSize went through in the round-trip test.
TEST_F(MessageWindowTest, OversizedDataIsNotSent) {
    openEndpoint();
    const SendResult result =
        sendWhileServing(className, title, {0, 1, std::string(maxCopyDataSize + 1, 'x')});
    EXPECT_EQ(result.status, SendStatus::NotDelivered);
    EXPECT_TRUE(received.empty());
}

// A window procedure also runs while its thread sits in a modal loop; so must the handler.
TEST_F(MessageWindowTest, HandlerRunsInsideNestedModalLoops) {
    enum class ModalLoop { Dialog, EventLoop };
    enum class Sender { Thread, Process };
    struct Case {
        ModalLoop modalLoop;
        Sender sender;
    };
    for (const Case& scenario :
         {Case{ModalLoop::Dialog, Sender::Thread}, Case{ModalLoop::Dialog, Sender::Process},
          Case{ModalLoop::EventLoop, Sender::Thread},
          Case{ModalLoop::EventLoop, Sender::Process}}) {
        // Traces the scenario as a number from 0 to 3: the modal loop times two plus the sender.
        SCOPED_TRACE(static_cast<int>(scenario.modalLoop) * 2 + static_cast<int>(scenario.sender));
        QDialog dialog;
        QEventLoop nested;
        bool insideModalLoop = false;
        bool handled = false;
        // Registered as "Modal" but sent to as "MODAL", which still matches because titles ignore
        // case.
        MessageEndpoint window(className, "Modal", [&](const CopyData& message) {
            handled = true;
            insideModalLoop = scenario.modalLoop == ModalLoop::Dialog
                                  ? QApplication::activeModalWidget() == &dialog
                                  : nested.isRunning();
            return static_cast<std::int64_t>(message.command);
        });
        ASSERT_TRUE(window.open()) << window.lastError();

        std::string outcome;
        std::thread threadSender;
        QProcess processSender;
        const auto endModalLoop = [&] {
            if (scenario.modalLoop == ModalLoop::Dialog)
                dialog.accept();
            else
                nested.quit();
        };
        // A process sender's outcome is its trimmed standard output, read when it ends, which also
        // ends the modal loop.
        QObject::connect(&processSender, &QProcess::finished, [&] {
            outcome = processSender.readAllStandardOutput().trimmed().toStdString();
            endModalLoop();
        });
        QEventLoop outer;
        // Runs once `outer` is turning: starts the sender, then enters the modal loop, so the
        // message has to be handled while that loop runs.
        QTimer::singleShot(0, [&] {
            if (scenario.sender == Sender::Thread) {
                threadSender = std::thread([&] {
                    const SendResult result = sendCopyData(className, "MODAL", {0, 4711, "x"}, 5s);
                    // Posted to the dialog's thread, where the outcome is written and the modal
                    // loop ended; `result` is copied into the call because it is local to the
                    // sender thread.
                    QMetaObject::invokeMethod(&dialog, [&, result] {
                        outcome = result.status == SendStatus::Delivered
                                      ? "delivered " + std::to_string(result.value)
                                      : "failed";
                        endModalLoop();
                    });
                });
            } else {
                processSender.start(
                    QString::fromStdString(cv::test::fixtureFile("copydata_sender")),
                    {QString::fromStdString(className), "modal", "4711", "x", "5000"});
            }
            if (scenario.modalLoop == ModalLoop::Dialog)
                dialog.exec();
            else
                nested.exec();
            outer.quit();
        });
        // A 10 s guard ends both loops if no outcome arrives, so a hang shows as a failed check
        // rather than a stuck test.
        QTimer::singleShot(10000, &outer, [&] {
            endModalLoop();
            outer.quit();
        });
        outer.exec();
        // If the loops ended before the process's finished signal was handled, waiting here lets
        // that signal set the outcome.
        while (outcome.empty() && processSender.state() != QProcess::NotRunning)
            processSender.waitForFinished(100);
        if (threadSender.joinable())
            threadSender.join();

        EXPECT_EQ(outcome, "delivered 4711");
        EXPECT_TRUE(handled);
        EXPECT_TRUE(insideModalLoop);
    }
}

// A handler that runs an event loop of its own sees the next message before it returns, and
// each conversation keeps its own data and result.
TEST_F(MessageWindowTest, HandlerRunningANestedLoopServesAnotherMessageMeanwhile) {
    std::vector<std::string> events;
    std::thread secondSender;
    SendResult second;
    bool secondHandled = false;
    MessageEndpoint window(className, "Reentrant", [&](const CopyData& message) -> std::int64_t {
        events.push_back("begin " + *message.data);
        if (message.command == 1) {
            // The first message's handler starts the second sender and then runs its own loop,
            // checked every 5 ms, until the second message has been handled or 5 s pass.
            secondSender = std::thread([&] {
                second = sendCopyData(className, "Reentrant", {0, 2, "second"}, 5s);
            });
            QEventLoop nested;
            QTimer poll;
            poll.callOnTimeout([&] {
                if (secondHandled)
                    nested.quit();
            });
            poll.start(5);
            QTimer::singleShot(5000, &nested, &QEventLoop::quit);
            nested.exec();
        } else {
            secondHandled = true;
        }
        events.push_back("end " + *message.data);
        // Answers the data length: 13 for "first message", 6 for "second".
        return message.data->size();
    });
    ASSERT_TRUE(window.open()) << window.lastError();

    const SendResult first = sendWhileServing(className, "Reentrant", {0, 1, "first message"});
    // The thread object lives outside the handler, so it outlives the handler call that started it
    // and is joined once the first send has returned.
    secondSender.join();

    EXPECT_EQ(first.status, SendStatus::Delivered);
    EXPECT_EQ(first.value, 13);
    EXPECT_EQ(second.status, SendStatus::Delivered);
    EXPECT_EQ(second.value, 6);
    // The second message begins and ends wholly inside the first one's handling.
    EXPECT_EQ(events, (std::vector<std::string>{"begin first message", "begin second", "end second",
                                                "end first message"}));
}

// The server closes its window from a message handler (close-down), possibly in a nested loop.
TEST_F(MessageWindowTest, HandlerMayCloseItsOwnWindow) {
    // Set after construction, since the handler captures the pointer by reference and the
    // endpoint's address is known only then.
    MessageEndpoint* self = nullptr;
    MessageEndpoint window(className, "Closing", [&](const CopyData&) {
        self->close();
        return 9999;
    });
    self = &window;
    ASSERT_TRUE(window.open()) << window.lastError();
    // The reply still arrives although the window was closed while handling the message.
    const SendResult result = sendWhileServing(className, "Closing", {0, 9999, "bye"});
    EXPECT_EQ(result.status, SendStatus::Delivered);
    EXPECT_EQ(result.value, 9999);
    EXPECT_FALSE(window.isOpen());
    EXPECT_FALSE(windowExists(className, "Closing"));
    // The same endpoint object can be opened again, and its handler closes it once more.
    ASSERT_TRUE(window.open()) << window.lastError();
    EXPECT_EQ(sendWhileServing(className, "Closing", {0, 1, "again"}).value, 9999);
}

} // namespace
} // namespace cv::platform
