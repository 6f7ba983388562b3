#include "cv/platform/process.h"

#include "ascii_case.h"
#include "code_dependencies.h"
#include "unique_fd.h"

#include "cv/platform/trusted_file.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QSocketNotifier>

#include <dirent.h>
#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <utility>

namespace cv::platform {

namespace {

int openPidfd(pid_t pid) {
    return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
}

int sendSignal(int pidfd, int signal) {
    return static_cast<int>(syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0));
}

// Everything the child needs, prepared before fork: after it only async-signal-safe calls
// are allowed, since other threads may hold locks that will never be released in the child.
struct ExecPlan {
    std::string program;
    std::vector<std::string> args;
    std::string workingFolder;
    std::vector<char*> argv;
    // The checked program file, which is what the child starts.
    int programFd = -1;
    // A script's interpreter reads the script through /dev/fd/<programFd>, so the descriptor
    // must stay open across exec.
    bool script = false;
    // Becomes the child's standard input and output when not -1.
    int channel = -1;
    // /dev/null, for each standard stream of a detached child that is not the channel; -1 for
    // a child that shares ours.
    int nullDevice = -1;
};

ExecPlan makePlan(const std::string& program, const std::vector<std::string>& args,
                  const std::string& workingFolder) {
    ExecPlan plan{program, args, workingFolder, {}, -1, false, -1, -1};
    // The child changes folder before exec, so a relative path is fixed against ours first.
    if (program.find('/') != std::string::npos && program.front() != '/') {
        char current[PATH_MAX];
        if (getcwd(current, sizeof current))
            plan.program = std::string(current) + '/' + program;
    }
    plan.argv.push_back(plan.program.data());
    for (std::string& arg : plan.args)
        plan.argv.push_back(arg.data());
    plan.argv.push_back(nullptr);
    return plan;
}

void setError(std::string* error, std::string text) {
    if (error)
        *error = std::move(text);
}

// The file that execvp would run for a program named without a folder: the first regular file
// with an execute bit for us in a folder of PATH (an empty entry is the current folder).
std::optional<std::string> programInPath(const std::string& name) {
    const char* variable = std::getenv("PATH");
    const std::string folders =
        variable != nullptr && *variable != '\0' ? variable : "/bin:/usr/bin";
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = std::min(folders.find(':', start), folders.size());
        const std::string folder = folders.substr(start, end - start);
        const std::string candidate = (folder.empty() ? "." : folder) + '/' + name;
        struct stat info {};
        if (stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
            access(candidate.c_str(), X_OK) == 0)
            return candidate;
        if (end == folders.size())
            return std::nullopt;
        start = end + 1;
    }
}

// A descriptor that the child keeps must lie above the standard three, which it may replace.
// The descriptor there (close-on-exec), or -1 with errno set; `fd` is closed when it was moved.
int aboveStandardStreams(int fd) {
    if (fd > STDERR_FILENO)
        return fd;
    const int moved = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    const int reason = errno;
    close(fd);
    errno = reason;
    return moved;
}

struct ProgramFile {
    std::string path;
    TrustedCode code; // its descriptor lies above the standard three
};

// The program file to start, named with a folder, once it is found, opened and trusted; else
// the reason why it is not started. Every start goes through here, so no caller can forget the
// rule, and the child starts the very file that was checked.
std::optional<ProgramFile> trustedProgram(const std::string& program, std::string* error) {
    if (program.empty()) {
        setError(error, "no program to start");
        return std::nullopt;
    }
    std::string file = program;
    if (program.find('/') == std::string::npos) {
        const auto found = programInPath(program);
        if (!found) {
            setError(error, "cannot start " + program + ": " + std::strerror(ENOENT));
            return std::nullopt;
        }
        file = *found;
    }
    TrustedCode code = openTrustedCode(file, CodeKind::Program);
    if (!code.ok()) {
        setError(error, "refused to start " + file + ": " + code.refusal());
        return std::nullopt;
    }
    if (code.descriptor() <= STDERR_FILENO) {
        code = TrustedCode(aboveStandardStreams(code.release()), {}, 0);
        if (!code.ok()) {
            setError(error, "cannot start " + file + ": " + std::strerror(errno));
            return std::nullopt;
        }
    }
    return ProgramFile{std::move(file), std::move(code)};
}

// What the children tell the parent through a close-on-exec pipe; the pipe reaching its end
// without a failure report means exec succeeded.
enum class LaunchStep : int { Started, ForkFailed, SessionFailed, FolderFailed, ExecFailed };

struct LaunchReport {
    LaunchStep step;
    int error;
    pid_t pid;
};

void report(int fd, LaunchStep step, int error, pid_t pid = 0) {
    const LaunchReport message{step, error, pid};
    // A pipe write this small is atomic; nothing can be done in the child if it fails.
    [[maybe_unused]] const ssize_t written = write(fd, &message, sizeof message);
}

// Marks every descriptor from `first` on close-on-exec. Kernels before 5.11 know no
// close_range with that flag (before 5.9 none at all): then each possible descriptor is marked
// one by one. Only async-signal-safe calls: this runs between fork and exec.
void markCloseOnExecFrom(int first) {
    if (close_range(static_cast<unsigned>(first), ~0U, CLOSE_RANGE_CLOEXEC) == 0)
        return;
    constexpr rlim_t mostDescriptors = 1 << 20;
    struct rlimit limit {};
    rlim_t last = 1024;
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0)
        last = std::min(std::max(limit.rlim_cur,
                                 limit.rlim_max == RLIM_INFINITY ? limit.rlim_cur : limit.rlim_max),
                        mostDescriptors);
    for (rlim_t fd = static_cast<rlim_t>(first); fd < last; ++fd) {
        const int flags = fcntl(static_cast<int>(fd), F_GETFD);
        if (flags >= 0 && (flags & FD_CLOEXEC) == 0)
            fcntl(static_cast<int>(fd), F_SETFD, flags | FD_CLOEXEC);
    }
}

[[noreturn]] void execInChild(const ExecPlan& plan, bool ownSession, int reportFd) {
    if (ownSession && setsid() < 0) {
        report(reportFd, LaunchStep::SessionFailed, errno);
        _exit(127);
    }
    // The channel and /dev/null lie above the standard three, so dup2 never leaves them
    // close-on-exec.
    const int inputAndOutput = plan.channel >= 0 ? plan.channel : plan.nullDevice;
    if ((inputAndOutput >= 0 &&
         (dup2(inputAndOutput, STDIN_FILENO) < 0 || dup2(inputAndOutput, STDOUT_FILENO) < 0)) ||
        (plan.nullDevice >= 0 && dup2(plan.nullDevice, STDERR_FILENO) < 0)) {
        report(reportFd, LaunchStep::ExecFailed, errno);
        _exit(127);
    }
    // Nothing of the host program (its sockets, files, locks) is handed on: every descriptor
    // above the standard three closes at exec. The report pipe is one of them already.
    markCloseOnExecFrom(STDERR_FILENO + 1);
    if (plan.script)
        fcntl(plan.programFd, F_SETFD, 0);
    if (!plan.workingFolder.empty() && chdir(plan.workingFolder.c_str()) != 0) {
        report(reportFd, LaunchStep::FolderFailed, errno);
        _exit(127);
    }
    execveat(plan.programFd, "", plan.argv.data(), environ, AT_EMPTY_PATH);
    report(reportFd, LaunchStep::ExecFailed, errno);
    _exit(127);
}

std::string describeFailure(const LaunchReport& failure, const ExecPlan& plan) {
    const std::string reason = std::strerror(failure.error);
    switch (failure.step) {
    case LaunchStep::FolderFailed:
        return "cannot enter the working folder " + plan.workingFolder + ": " + reason;
    case LaunchStep::ExecFailed:
        return "cannot start " + plan.program + ": " + reason;
    case LaunchStep::ForkFailed:
    case LaunchStep::SessionFailed:
    case LaunchStep::Started:
        break;
    }
    return "cannot create a process for " + plan.program + ": " + reason;
}

pid_t waitForChild(pid_t pid, int* status) {
    pid_t result;
    do {
        result = waitpid(pid, status, 0);
    } while (result < 0 && errno == EINTR);
    return result;
}

enum class Detach { No, Yes };

// Starts the program and returns once it runs (exec succeeded) or has failed to start. A
// detached program is the grandchild: its parent ends at once, so it is adopted and reaped
// by init instead of waiting as our zombie. Otherwise it is our child, to be reaped by us.
std::optional<pid_t> launch(const std::string& program, const std::vector<std::string>& args,
                            const std::string& workingFolder, Detach detach, std::string* error,
                            int channel = -1) {
    const auto file = trustedProgram(program, error);
    if (!file)
        return std::nullopt;
    ExecPlan plan = makePlan(file->path, args, workingFolder);
    plan.programFd = file->code.descriptor();
    plan.script = detail::startsWithInterpreterLine(plan.programFd);
    plan.channel = channel;
    // A detached program outlives us: on our standard streams it would keep a pipe that our
    // caller reads (`till | cat`) open, so that the reader never saw its end.
    detail::UniqueFd nullDevice;
    if (detach == Detach::Yes) {
        const int opened = open("/dev/null", O_RDWR | O_CLOEXEC);
        nullDevice.reset(opened >= 0 ? aboveStandardStreams(opened) : -1);
        if (!nullDevice.valid()) {
            setError(error, std::string("cannot open /dev/null: ") + std::strerror(errno));
            return std::nullopt;
        }
        plan.nullDevice = nullDevice.get();
    }
    int reportPipe[2];
    if (pipe2(reportPipe, O_CLOEXEC) != 0) {
        setError(error, std::string("cannot create a pipe: ") + std::strerror(errno));
        return std::nullopt;
    }
    const pid_t child = fork();
    if (child < 0) {
        const int reason = errno;
        close(reportPipe[0]);
        close(reportPipe[1]);
        setError(error,
                 "cannot create a process for " + plan.program + ": " + std::strerror(reason));
        return std::nullopt;
    }
    if (child == 0) {
        close(reportPipe[0]);
        if (detach == Detach::No)
            execInChild(plan, false, reportPipe[1]);
        const pid_t grandchild = fork();
        if (grandchild < 0) {
            report(reportPipe[1], LaunchStep::ForkFailed, errno);
            _exit(127);
        }
        if (grandchild == 0)
            execInChild(plan, true, reportPipe[1]);
        report(reportPipe[1], LaunchStep::Started, 0, grandchild);
        _exit(0);
    }
    close(reportPipe[1]);

    std::optional<LaunchReport> failure;
    pid_t started = detach == Detach::No ? child : 0;
    LaunchReport message{};
    for (;;) {
        const ssize_t got = read(reportPipe[0], &message, sizeof message);
        if (got < 0 && errno == EINTR)
            continue;
        if (got != static_cast<ssize_t>(sizeof message))
            break;
        if (message.step == LaunchStep::Started)
            started = message.pid;
        else
            failure = message;
    }
    close(reportPipe[0]);

    if (detach == Detach::Yes || failure) {
        int status = 0;
        waitForChild(child, &status);
    }
    if (failure) {
        setError(error, describeFailure(*failure, plan));
        return std::nullopt;
    }
    if (started <= 0) {
        setError(error, "cannot create a process for " + plan.program);
        return std::nullopt;
    }
    return started;
}

// Waits for our child's end; with an application object its event loop keeps running
// meanwhile, woken by the child's pidfd becoming readable when the child ends. The loop also
// ends when the application begins to end (QCoreApplication::exit ends every loop). False when
// no loop could run, so the caller still has to wait.
bool waitPumpingEvents(pid_t child) {
    if (!QCoreApplication::instance())
        return false;
    const int pidfd = openPidfd(child);
    if (pidfd < 0)
        return false;
    {
        QEventLoop loop;
        QSocketNotifier notifier(static_cast<qintptr>(pidfd), QSocketNotifier::Read);
        QObject::connect(&notifier, &QSocketNotifier::activated, &loop, [&] {
            notifier.setEnabled(false);
            loop.quit();
        });
        loop.exec();
    }
    close(pidfd);
    return true;
}

std::optional<std::string> programOfProcess(int procFolder) {
    char buffer[PATH_MAX];
    const ssize_t length = readlinkat(procFolder, "exe", buffer, sizeof buffer);
    if (length <= 0 || static_cast<size_t>(length) >= sizeof buffer)
        return std::nullopt;
    std::string path(buffer, static_cast<size_t>(length));
    // The kernel marks a program file that was deleted or replaced after the start.
    static constexpr std::string_view deletedMark = " (deleted)";
    if (path.size() > deletedMark.size() && path.ends_with(deletedMark))
        path.resize(path.size() - deletedMark.size());
    return path;
}

struct ProcessUsers {
    uid_t real;
    uid_t effective;
};

// The start of a file in /proc/<pid>/ (its first read: the kernel makes it whole at once).
std::optional<std::string> readProcFile(int procFolder, const char* name) {
    const detail::UniqueFd file(openat(procFolder, name, O_RDONLY | O_CLOEXEC));
    if (!file.valid())
        return std::nullopt;
    char buffer[4096];
    const ssize_t length = read(file.get(), buffer, sizeof buffer);
    if (length <= 0)
        return std::nullopt;
    return std::string(buffer, static_cast<size_t>(length));
}

// The "Uid:" line of /proc/<pid>/status: real, effective, saved and file-system user.
std::optional<ProcessUsers> usersOfProcess(int procFolder) {
    const auto status = readProcFile(procFolder, "status");
    if (!status)
        return std::nullopt;
    const std::string_view text(*status);
    const auto line = text.find("\nUid:");
    if (line == std::string_view::npos)
        return std::nullopt;
    std::istringstream fields{std::string(text.substr(line + 5, 64))};
    unsigned long real = 0, effective = 0;
    if (!(fields >> real >> effective))
        return std::nullopt;
    return ProcessUsers{static_cast<uid_t>(real), static_cast<uid_t>(effective)};
}

// A process is of our user when it runs as us in both senses: another user's process running
// our program file is theirs to control, not ours (root may read every process's program).
bool runsAsOurUser(const ProcessUsers& users) {
    return users.real == getuid() && users.effective == geteuid();
}

detail::UniqueFd openProcFolder(const std::string& pidText) {
    return detail::UniqueFd(
        ::open(("/proc/" + pidText).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

bool isProcessNumber(const char* name) {
    if (!*name)
        return false;
    for (const char* c = name; *c; ++c) {
        if (*c < '0' || *c > '9')
            return false;
    }
    return true;
}

// Field 22 of /proc/<pid>/stat. The name in field 2 may contain blanks and parentheses, so
// counting starts after its closing parenthesis.
std::optional<unsigned long long> readStartTime(int procFolder) {
    const auto stat = readProcFile(procFolder, "stat");
    if (!stat)
        return std::nullopt;
    const std::string_view text(*stat);
    const auto nameEnd = text.rfind(')');
    if (nameEnd == std::string_view::npos)
        return std::nullopt;
    std::istringstream fields{std::string(text.substr(nameEnd + 1))};
    std::string field;
    constexpr int fieldsBeforeStartTime = 22 - 3; // fields 3 .. 21
    for (int i = 0; i < fieldsBeforeStartTime; ++i) {
        if (!(fields >> field))
            return std::nullopt;
    }
    unsigned long long startTime = 0;
    if (!(fields >> startTime))
        return std::nullopt;
    return startTime;
}

} // namespace

std::optional<pid_t> startDetached(const std::string& program, const std::vector<std::string>& args,
                                   const std::string& workingFolder, std::string* error) {
    return launch(program, args, workingFolder, Detach::Yes, error);
}

std::optional<ChannelProcess> startWithChannel(const std::string& program,
                                               const std::vector<std::string>& args,
                                               const std::string& workingFolder,
                                               std::string* error) {
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) {
        setError(error, std::string("cannot create a channel: ") + std::strerror(errno));
        return std::nullopt;
    }
    ends[1] = aboveStandardStreams(ends[1]);
    std::optional<pid_t> pid;
    if (ends[1] >= 0)
        pid = launch(program, args, workingFolder, Detach::Yes, error, ends[1]);
    else
        setError(error, std::string("cannot create a channel: ") + std::strerror(errno));
    if (ends[1] >= 0)
        close(ends[1]);
    if (!pid) {
        close(ends[0]);
        return std::nullopt;
    }
    return ChannelProcess{*pid, ends[0]};
}

std::optional<int> runAndWait(const std::string& program, const std::vector<std::string>& args,
                              const std::string& workingFolder, std::string* error) {
    const auto child = launch(program, args, workingFolder, Detach::No, error);
    if (!child)
        return std::nullopt;
    int status = 0;
    if (waitPumpingEvents(*child)) {
        pid_t reaped;
        do {
            reaped = waitpid(*child, &status, WNOHANG);
        } while (reaped < 0 && errno == EINTR);
        if (reaped == 0) {
            setError(error, "stopped waiting for " + program + ": the application is ending");
            return std::nullopt;
        }
        if (reaped != *child) {
            setError(error, "lost track of " + program + ": " + std::strerror(errno));
            return std::nullopt;
        }
    } else if (waitForChild(*child, &status) != *child) {
        setError(error, "lost track of " + program + ": " + std::strerror(errno));
        return std::nullopt;
    }
    if (WIFSIGNALED(status)) {
        setError(error, program + " was ended by signal " + std::to_string(WTERMSIG(status)));
        return std::nullopt;
    }
    return WEXITSTATUS(status);
}

std::vector<RunningProcess> findProcessesByName(const std::string& fileName,
                                                std::vector<RunningProcess>* othersLeftOut) {
    std::vector<RunningProcess> found;
    std::unique_ptr<DIR, int (*)(DIR*)> proc(opendir("/proc"), &closedir);
    if (!proc)
        return found;
    while (const dirent* entry = readdir(proc.get())) {
        if (!isProcessNumber(entry->d_name))
            continue;
        const detail::UniqueFd folder = openProcFolder(entry->d_name);
        if (!folder.valid())
            continue;
        auto path = programOfProcess(folder.get());
        if (!path || !asciiEqualNoCase(detail::fileNamePart(*path), fileName))
            continue;
        const auto users = usersOfProcess(folder.get());
        if (!users)
            continue; // it ended meanwhile
        RunningProcess process{static_cast<pid_t>(std::stol(entry->d_name)), std::move(*path),
                               users->effective};
        if (runsAsOurUser(*users))
            found.push_back(std::move(process));
        else if (othersLeftOut)
            othersLeftOut->push_back(std::move(process));
    }
    return found;
}

pid_t currentProcessId() {
    return getpid();
}

std::optional<ProcessHandle> ProcessHandle::open(pid_t pid) {
    if (pid <= 0)
        return std::nullopt;
    const int pidfd = openPidfd(pid);
    if (pidfd < 0)
        return std::nullopt;
    // The /proc folder opened here belongs to our process only if that process has not been
    // reaped meanwhile (its pid could then name another one); the pidfd tells.
    const std::string folder = "/proc/" + std::to_string(pid);
    const int procFolder = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (procFolder < 0 || (sendSignal(pidfd, 0) != 0 && errno != EPERM)) {
        if (procFolder >= 0)
            close(procFolder);
        close(pidfd);
        return std::nullopt;
    }
    const auto startTime = readStartTime(procFolder);
    close(procFolder);
    if (!startTime) {
        close(pidfd);
        return std::nullopt;
    }
    return ProcessHandle(pidfd, pid, *startTime);
}

ProcessHandle::ProcessHandle(int pidfd, pid_t pid, unsigned long long startTime)
    : pidfd_(pidfd), pid_(pid), startTime_(startTime) {}

ProcessHandle::ProcessHandle(ProcessHandle&& other) noexcept
    : pidfd_(std::exchange(other.pidfd_, -1)), pid_(other.pid_), startTime_(other.startTime_) {}

ProcessHandle& ProcessHandle::operator=(ProcessHandle&& other) noexcept {
    if (this != &other) {
        if (pidfd_ >= 0)
            close(pidfd_);
        pidfd_ = std::exchange(other.pidfd_, -1);
        pid_ = other.pid_;
        startTime_ = other.startTime_;
    }
    return *this;
}

ProcessHandle::~ProcessHandle() {
    if (pidfd_ >= 0)
        close(pidfd_);
}

bool ProcessHandle::isRunning() const {
    return pidfd_ >= 0 && !waitForExit({});
}

std::string ProcessHandle::programPath() const {
    const detail::UniqueFd folder = openProcFolder(std::to_string(pid_));
    if (!folder.valid())
        return {};
    const auto users = usersOfProcess(folder.get());
    if (!users || !runsAsOurUser(*users))
        return {};
    auto path = programOfProcess(folder.get());
    // Read before the check: while the process still runs, its pid named it when read.
    return path && isRunning() ? *path : std::string();
}

bool ProcessHandle::terminate() {
    // A process that has ended but is not reaped yet still accepts signals; that is no kill.
    return isRunning() && sendSignal(pidfd_, SIGKILL) == 0;
}

bool ProcessHandle::waitForExit(std::chrono::milliseconds timeout) const {
    if (pidfd_ < 0)
        return true;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        const int pollTimeout = static_cast<int>(std::clamp<long long>(left.count(), 0, INT_MAX));
        pollfd watch{pidfd_, POLLIN, 0};
        const int ready = poll(&watch, 1, pollTimeout);
        if (ready > 0)
            return true;
        if (ready == 0)
            return false;
        if (errno != EINTR)
            return false;
    }
}

} // namespace cv::platform
