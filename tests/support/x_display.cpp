#include "x_display.h"

#include "test_support.h"

#include <QProcess>
#include <QRegularExpression>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <thread>

extern char** environ;

namespace cv::test {
namespace {

constexpr auto commandLimit = std::chrono::seconds(60);

// Reads the display number that Xvfb writes to `fd` once it accepts connections.
std::string readDisplayNumber(int fd, std::chrono::milliseconds limit) {
    std::string number;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (number.empty() || number.back() != '\n') {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return {};
        pollfd ready{fd, POLLIN, 0};
        if (poll(&ready, 1, static_cast<int>(left.count())) <= 0)
            continue;
        char bytes[16];
        const ssize_t got = read(fd, bytes, sizeof bytes);
        if (got <= 0)
            return {};
        number.append(bytes, static_cast<size_t>(got));
    }
    number.pop_back();
    return number;
}

// xdotool's pattern for exactly `title`.
std::string exactTitle(const std::string& title) {
    return QString("^%1$")
        .arg(QRegularExpression::escape(QString::fromStdString(title)))
        .toStdString();
}

} // namespace

XDisplay::XDisplay() {
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0)
        throw std::runtime_error("cannot make a pipe for Xvfb");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The write end is handed over as descriptor 3, without close-on-exec.
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 3);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> arguments{"Xvfb",         "-displayfd", "3",   "-screen", "0",
                                       "1280x1024x24", "-nolisten",  "tcp", "-noreset"};
    std::vector<char*> argv;
    for (auto& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, "Xvfb", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipeFds[1]);
    if (spawned != 0) {
        close(pipeFds[0]);
        throw std::runtime_error("cannot start Xvfb (scripts/bootstrap installs it)");
    }
    serverPid_ = pid;
    const std::string number = readDisplayNumber(pipeFds[0], std::chrono::seconds(60));
    close(pipeFds[0]);
    if (number.empty()) {
        kill(serverPid_, SIGTERM);
        waitpid(serverPid_, nullptr, 0);
        throw std::runtime_error("Xvfb did not start");
    }
    name_ = ":" + number;
}

XDisplay::~XDisplay() {
    if (serverPid_ > 0) {
        kill(serverPid_, SIGTERM);
        waitpid(serverPid_, nullptr, 0);
    }
}

QProcessEnvironment XDisplay::environment(QProcessEnvironment base) const {
    base.insert("DISPLAY", QString::fromStdString(name_));
    base.insert("QT_QPA_PLATFORM", "xcb");
    return base;
}

std::string XDisplay::xdotool(const std::vector<std::string>& arguments) const {
    QProcess process;
    QStringList list;
    for (const auto& argument : arguments)
        list << QString::fromStdString(argument);
    process.setProcessEnvironment(environment());
    process.start("xdotool", list);
    if (!process.waitForFinished(static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(commandLimit).count()))) {
        process.kill();
        process.waitForFinished();
        throw std::runtime_error("xdotool did not end: " + list.join(' ').toStdString());
    }
    if (process.exitStatus() != QProcess::NormalExit)
        throw std::runtime_error("xdotool failed: " + list.join(' ').toStdString());
    return QString::fromLocal8Bit(process.readAllStandardOutput()).trimmed().toStdString();
}

std::vector<std::string> XDisplay::windows(const std::string& pattern) const {
    // Exit status 1 only says that nothing matched.
    const QString found =
        QString::fromStdString(xdotool({"search", "--onlyvisible", "--name", pattern}));
    std::vector<std::string> ids;
    for (const QString& id : found.split('\n', Qt::SkipEmptyParts))
        ids.push_back(id.trimmed().toStdString());
    return ids;
}

std::optional<std::string> XDisplay::waitForWindow(const std::string& title,
                                                   std::chrono::milliseconds limit) const {
    const std::string pattern = exactTitle(title);
    std::optional<std::string> window;
    waitUntil(
        [&] {
            const auto ids = windows(pattern);
            if (!ids.empty())
                window = ids.front();
            return window.has_value();
        },
        limit);
    return window;
}

bool XDisplay::waitForWindowGone(const std::string& title, std::chrono::milliseconds limit) const {
    const std::string pattern = exactTitle(title);
    return waitUntil([&] { return windows(pattern).empty(); }, limit);
}

std::string XDisplay::title(const std::string& window) const {
    return xdotool({"getwindowname", window});
}

std::optional<std::string> XDisplay::focusedWindow() const {
    const std::string window = xdotool({"getwindowfocus", "-f"});
    if (window.empty())
        return std::nullopt;
    return window;
}

void XDisplay::focus(const std::string& window) const {
    xdotool({"windowfocus", window});
}

void XDisplay::key(const std::string& keys) const {
    xdotool({"key", "--clearmodifiers", keys});
}

void XDisplay::type(const std::string& text) const {
    xdotool({"type", "--delay", "20", text});
}

void XDisplay::click(const std::string& window, int x, int y) const {
    xdotool({"mousemove", "--window", window, std::to_string(x), std::to_string(y), "click", "1"});
}

} // namespace cv::test
