#pragma once

// Another user racing a check against a use: a child process under an unprivileged uid swaps
// two entries of a folder it may write (renameat2 with RENAME_EXCHANGE), again and again, until
// the swapper is destroyed. Needs root to change to that uid.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace cv::test {

class FolderSwapper {
public:
    // The user the swapper runs as unless told another: "nobody".
    static constexpr uid_t OtherUser = 65534;

    FolderSwapper(const std::string& first, const std::string& second, uid_t user = OtherUser) {
        int ready[2];
        if (pipe2(ready, O_CLOEXEC) != 0) {
            error_ = std::string("pipe: ") + std::strerror(errno);
            return;
        }
        const pid_t parent = getpid();
        pid_ = fork();
        if (pid_ == 0) {
            close(ready[0]);
            swapForEver(first.c_str(), second.c_str(), user, parent, ready[1]);
        }
        close(ready[1]);
        if (pid_ < 0) {
            error_ = std::string("fork: ") + std::strerror(errno);
            close(ready[0]);
            return;
        }
        // The child reports its first swap, or why it could not swap.
        int childError = ETIMEDOUT;
        pollfd watch{ready[0], POLLIN, 0};
        if (poll(&watch, 1, 20000) == 1 &&
            read(ready[0], &childError, sizeof childError) != sizeof childError)
            childError = ECHILD;
        close(ready[0]);
        if (childError != 0)
            error_ = std::string("the other user cannot swap: ") + std::strerror(childError);
    }

    ~FolderSwapper() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }

    FolderSwapper(const FolderSwapper&) = delete;
    FolderSwapper& operator=(const FolderSwapper&) = delete;

    // Empty once the other user is swapping.
    const std::string& error() const { return error_; }

private:
    // Only raw system calls: the child of a process with threads.
    [[noreturn]] static void swapForEver(const char* first, const char* second, uid_t user,
                                         pid_t parent, int ready) {
        int failure = 0;
        if (syscall(SYS_setgroups, 0, nullptr) != 0 ||
            syscall(SYS_setresgid, user, user, user) != 0 ||
            syscall(SYS_setresuid, user, user, user) != 0 ||
            prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 ||
            syscall(SYS_renameat2, AT_FDCWD, first, AT_FDCWD, second, RENAME_EXCHANGE) != 0)
            failure = errno;
        // Ended with the test, also when it ended before the death signal was asked for.
        if (failure == 0 && getppid() != parent)
            failure = ESRCH;
        [[maybe_unused]] const ssize_t told = write(ready, &failure, sizeof failure);
        close(ready);
        if (failure != 0)
            _exit(1);
        for (;;)
            syscall(SYS_renameat2, AT_FDCWD, first, AT_FDCWD, second, RENAME_EXCHANGE);
    }

    pid_t pid_ = -1;
    std::string error_;
};

} // namespace cv::test
