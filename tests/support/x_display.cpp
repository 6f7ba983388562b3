/*
 * Runs a private Xvfb server for tests and drives it through xdotool. The constructor starts Xvfb
 * with its frame buffer written to a temporary folder and learns the display number over a pipe.
 * Every query and input command then runs xdotool with DISPLAY set to that display. colours reads
 * pixels straight from the frame buffer file, placed by the window geometry that xdotool reports.
 * The destructor stops and reaps the server.
 */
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

#include <bit>
#include <fstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace cv::test {
namespace {

// Bound on each xdotool run; past it the process is killed and the call throws.
constexpr auto commandLimit = std::chrono::seconds(60);

// Reads the display number that Xvfb writes to `fd` once it accepts connections.
std::string readDisplayNumber(int fd, std::chrono::milliseconds limit) {
    std::string number;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // Collects bytes until a line feed ends the number, as -displayfd writes it: "1\n" gives "1".
    while (number.empty() || number.back() != '\n') {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // The time left is recomputed on each turn, so interrupted or empty polls never stretch
        // the overall limit.
        if (left.count() <= 0)
            return {};
        pollfd ready{fd, POLLIN, 0};
        // A timeout or an interrupted poll loops back to the deadline check.
        if (poll(&ready, 1, static_cast<int>(left.count())) <= 0)
            continue;
        char bytes[16];
        const ssize_t got = read(fd, bytes, sizeof bytes);
        // End of file means Xvfb closed its end or exited before a full line. The result is an
        // empty answer, which the constructor treats as failure.
        if (got <= 0)
            return {};
        number.append(bytes, static_cast<size_t>(got));
    }
    number.pop_back();
    return number;
}

// xdotool's pattern for exactly `title`.
std::string exactTitle(const std::string& title) {
    // Anchored and escaped, so a title such as "Save (2)" matches only itself: no longer title
    // that contains it, and no regex group made of its parentheses.
    return QString("^%1$")
        .arg(QRegularExpression::escape(QString::fromStdString(title)))
        .toStdString();
}

} // namespace

XDisplay::XDisplay() {
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0)
        throw std::runtime_error("cannot make a pipe for Xvfb");
    // Standard output and standard error go to /dev/null, keeping the server's messages out of
    // test output. Both pipe ends carry O_CLOEXEC, and the dup2 to descriptor 3 makes a copy
    // without that flag for Xvfb alone.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The write end is handed over as descriptor 3, without close-on-exec.
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 3);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // -displayfd 3 lets Xvfb pick a free display number and report it on descriptor 3 once it is
    // ready, so parallel test programs do not collide. -noreset keeps the server up when its last
    // client leaves. -fbdir writes the screen as a file, which colours reads.
    std::vector<std::string> arguments{
        "Xvfb", "-displayfd", "3",      "-screen",          "0", "1280x1024x24", "-nolisten",
        "tcp",  "-noreset",   "-fbdir", frameBuffer_.path()};
    std::vector<char*> argv;
    for (auto& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawnp searches PATH and returns an error number rather than setting errno.
    const int spawned = posix_spawnp(&pid, "Xvfb", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent closes its write end at once, so the read below sees end of file if Xvfb dies
    // before reporting.
    close(pipeFds[1]);
    if (spawned != 0) {
        close(pipeFds[0]);
        throw std::runtime_error("cannot start Xvfb (scripts/bootstrap installs it)");
    }
    serverPid_ = pid;
    const std::string number = readDisplayNumber(pipeFds[0], std::chrono::seconds(60));
    close(pipeFds[0]);
    // The server is stopped and reaped here before throwing, because the destructor does not run
    // for an object whose constructor threw.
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

// Adds DISPLAY and forces Qt's xcb platform, overriding the offscreen setting that test_main gives
// its own process.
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
    // Only a crash throws here. A nonzero exit code is accepted, and the trimmed output, possibly
    // empty, is returned.
    if (process.exitStatus() != QProcess::NormalExit)
        throw std::runtime_error("xdotool failed: " + list.join(' ').toStdString());
    return QString::fromLocal8Bit(process.readAllStandardOutput()).trimmed().toStdString();
}

std::vector<std::string> XDisplay::windows(const std::string& pattern) const {
    // Exit status 1 only says that nothing matched.
    const QString found =
        QString::fromStdString(xdotool({"search", "--onlyvisible", "--name", pattern}));
    std::vector<std::string> ids;
    // xdotool prints one window id per line; blank lines are skipped.
    for (const QString& id : found.split('\n', Qt::SkipEmptyParts))
        ids.push_back(id.trimmed().toStdString());
    return ids;
}

std::optional<std::string> XDisplay::waitForWindow(const std::string& title,
                                                   std::chrono::milliseconds limit) const {
    const std::string pattern = exactTitle(title);
    std::optional<std::string> window;
    // The result of waitUntil is ignored: `window` stays empty when the limit passes, and that
    // empty value is returned. When several windows match, the first id is taken.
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
    // Uses the same anchored pattern as waitForWindow, so a window whose title merely contains
    // `title` does not count as still present.
    return waitUntil([&] { return windows(pattern).empty(); }, limit);
}

std::string XDisplay::title(const std::string& window) const {
    return xdotool({"getwindowname", window});
}

std::optional<std::string> XDisplay::focusedWindow() const {
    const std::string window = xdotool({"getwindowfocus", "-f"});
    // Empty output becomes nullopt.
    if (window.empty())
        return std::nullopt;
    return window;
}

void XDisplay::focus(const std::string& window) const {
    xdotool({"windowfocus", window});
}

void XDisplay::key(const std::string& keys) const {
    // --clearmodifiers releases held modifier keys for the keystroke so they do not alter it.
    xdotool({"key", "--clearmodifiers", keys});
}

void XDisplay::type(const std::string& text) const {
    // Waits 20 ms between keystrokes.
    xdotool({"type", "--delay", "20", text});
}

void XDisplay::click(const std::string& window, int x, int y) const {
    // Coordinates are relative to `window`, followed by one click of button 1.
    xdotool({"mousemove", "--window", window, std::to_string(x), std::to_string(y), "click", "1"});
}

XDisplay::Geometry XDisplay::geometry(const std::string& window) const {
    Geometry geometry;
    const std::string shell = xdotool({"getwindowgeometry", "--shell", window});
    // Parses the shell-style KEY=value lines. Keys that are missing keep the values Geometry
    // starts with, and a value that is not a number reads as 0 through toInt.
    for (const QString& line : QString::fromStdString(shell).split('\n')) {
        const QString value = line.section('=', 1);
        if (line.startsWith("X="))
            geometry.x = value.toInt();
        else if (line.startsWith("Y="))
            geometry.y = value.toInt();
        else if (line.startsWith("WIDTH="))
            geometry.width = value.toInt();
        else if (line.startsWith("HEIGHT="))
            geometry.height = value.toInt();
    }
    return geometry;
}

std::vector<std::uint32_t> XDisplay::colours(const std::string& window, int x, int y, int width,
                                             int height) const {
    // Xvfb's screen file is an XWD image: 25 big-endian 32-bit header fields, the screen's
    // name, a colour map of 12-byte entries, then the pixels row by row.
    std::ifstream screen(frameBuffer_.file("Xvfb_screen0"), std::ios::binary);
    unsigned char header[25 * 4] = {};
    if (!screen.read(reinterpret_cast<char*>(header), sizeof header))
        return {};
    const auto field = [&header](std::size_t index) {
        return std::uint32_t{header[index * 4]} << 24 | std::uint32_t{header[index * 4 + 1]} << 16 |
               std::uint32_t{header[index * 4 + 2]} << 8 | std::uint32_t{header[index * 4 + 3]};
    };
    // XWD header fields by index: 0 header size, 4 and 5 pixmap width and height, 7 byte order, 11
    // bits per pixel, 12 bytes per line, 14 to 16 the red, green and blue masks, 19 colour map
    // entries.
    const auto screenWidth = static_cast<int>(field(4));
    const auto screenHeight = static_cast<int>(field(5));
    // Byte order 0 means least significant byte first in XWD.
    const bool leastSignificantFirst = field(7) == 0;
    const std::uint32_t masks[3] = {field(14), field(15), field(16)};
    // The header size covers the header and the name, so the pixels start after it and the colour
    // map. A header size of 120 with 2 colour map entries puts them at byte 144.
    const std::streamoff pixels = std::streamoff(field(0)) + std::streamoff(field(19)) * 12;
    const Geometry at = geometry(window);
    const int left = at.x + x;
    const int top = at.y + y;
    // Only 32 bits per pixel are read. An empty rectangle, or one that leaves the screen, gives an
    // empty result.
    if (field(11) != 32 || width <= 0 || height <= 0 || left < 0 || top < 0 ||
        left + width > screenWidth || top + height > screenHeight)
        return {};
    std::vector<std::uint32_t> colours;
    std::vector<unsigned char> row(std::size_t(width) * 4);
    for (int line = top; line < top + height; ++line) {
        // Each row is found through bytes per line rather than width times four, since rows may be
        // padded.
        screen.seekg(pixels + std::streamoff(line) * field(12) + std::streamoff(left) * 4);
        if (!screen.read(reinterpret_cast<char*>(row.data()), std::streamsize(row.size())))
            return {};
        for (std::size_t at = 0; at < row.size(); at += 4) {
            std::uint32_t value = 0;
            for (std::size_t byte = 0; byte < 4; ++byte)
                value |= std::uint32_t{row[at + byte]}
                         << (8 * (leastSignificantFirst ? byte : 3 - byte));
            std::uint32_t colour = 0;
            for (const std::uint32_t mask : masks)
                colour = colour << 8 | (mask ? (value & mask) >> std::countr_zero(mask) : 0);
            colours.push_back(colour);
        }
    }
    return colours;
}

} // namespace cv::test
