#pragma once

#include "cv/platform/export.h"

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace cv::platform {

// CreateProcess/ShellExecute, GetExitCodeProcess, the process snapshot, OpenProcess and
// TerminateProcess.
//
// A program without '/' is searched in PATH; a relative path is taken from the current folder.
// Only a program that nobody but its owner can change, reached through folders and links that
// nobody else can change either, and whose interpreter and libraries of its own pass the same
// rule, is started (openTrustedCode): any other is refused with the reason. The file is opened
// and checked once, and that open file is what is started, whatever its path names meanwhile.
// An empty working folder keeps the current one. A started program inherits no descriptors of
// ours: one we wait for (runAndWait) shares our standard input, output and error, a detached
// one has /dev/null there (but for its channel), so that it keeps no pipe of our caller's open
// after we end. A script (a first line "#!") also keeps the descriptor its interpreter reads it
// through, /dev/fd/N, which is then its $0.

// Starts `program` with `args` in its own session, in `workingFolder`, without waiting for it;
// it is never left as our zombie. Its process id, or nothing (with the reason in `error` when
// given) when it could not be started.
CV_EXPORT std::optional<pid_t> startDetached(const std::string& program,
                                             const std::vector<std::string>& args,
                                             const std::string& workingFolder,
                                             std::string* error = nullptr);

// A program started with a channel: its process id and our end of the channel.
struct ChannelProcess {
    pid_t pid;
    int channel; // close-on-exec; the caller closes it
};

// Starts `program` as startDetached does, with a connected socket as its standard input and
// output whose other end is answered: SOCK_SEQPACKET, so each message arrives whole and alone,
// and the program reads the end of input once our end is closed. A program that a user other
// than ours or root may change is refused, as is one that is not an executable file.
CV_EXPORT std::optional<ChannelProcess> startWithChannel(const std::string& program,
                                                         const std::vector<std::string>& args,
                                                         const std::string& workingFolder,
                                                         std::string* error = nullptr);

// Starts `program` and waits for its exit code while the Qt event loop keeps running (timers,
// messages and input are handled meanwhile). Nothing when it could not be started or did not
// end normally (killed by a signal), and nothing at once when the application begins to end
// meanwhile (QCoreApplication::exit): the program is then left running.
CV_EXPORT std::optional<int> runAndWait(const std::string& program,
                                        const std::vector<std::string>& args,
                                        const std::string& workingFolder,
                                        std::string* error = nullptr);

struct RunningProcess {
    pid_t pid;
    std::string path;
    uid_t user; // effective
};

// The running processes of our user whose program file name equals `fileName` ignoring ASCII
// case, also when the program file has been deleted or replaced since it was started. A process
// is our user's when its real and effective user are ours: another user's process is theirs,
// whatever program it runs, and is left out also where its program can be read (root reads
// every process's); `othersLeftOut`, when given, receives those. Processes whose program cannot
// be read (other users' for anyone but root) are skipped.
CV_EXPORT std::vector<RunningProcess>
findProcessesByName(const std::string& fileName,
                    std::vector<RunningProcess>* othersLeftOut = nullptr);

CV_EXPORT pid_t currentProcessId();

// One particular process, held by a pidfd: signals sent through it reach that process only,
// never a later one that got the same pid.
class CV_EXPORT ProcessHandle {
public:
    // Nothing for pid <= 0 or a process that does not exist (any more).
    static std::optional<ProcessHandle> open(pid_t pid);

    ProcessHandle(ProcessHandle&& other) noexcept;
    ProcessHandle& operator=(ProcessHandle&& other) noexcept;
    ProcessHandle(const ProcessHandle&) = delete;
    ProcessHandle& operator=(const ProcessHandle&) = delete;
    ~ProcessHandle();

    pid_t pid() const { return pid_; }

    // Start time in clock ticks since boot (/proc/<pid>/stat). A pid kept elsewhere names the
    // same process only while its start time is the same.
    unsigned long long startTime() const { return startTime_; }

    bool isRunning() const;

    // The program file the process runs; empty when the process runs as another user (see
    // findProcessesByName) or has ended.
    std::string programPath() const;

    // Kills the process (it cannot refuse); false when it has already ended or cannot be
    // signalled.
    bool terminate();

    // True once the process has ended, false when it is still running after `timeout`.
    bool waitForExit(std::chrono::milliseconds timeout) const;

private:
    ProcessHandle(int pidfd, pid_t pid, unsigned long long startTime);

    int pidfd_ = -1;
    pid_t pid_ = 0;
    unsigned long long startTime_ = 0;
};

} // namespace cv::platform
