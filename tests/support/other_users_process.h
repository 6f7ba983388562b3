#pragma once

// A program run by another user: a child process that changes to an unprivileged uid and starts
// the program there, killed and reaped with the object. Needs root to change to that uid.

#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace cv::test {

class OtherUsersProcess {
public:
    // A user without an entry in the password database, as a second account may be.
    static constexpr uid_t OtherUser = 4242;

    // `environment` entries "NAME=value" replace ours entirely.
    OtherUsersProcess(const std::string& program, std::vector<std::string> arguments,
                      std::vector<std::string> environment, const std::string& folder)
        : arguments_(std::move(arguments)), environment_(std::move(environment)) {
        // Prepared before fork: the child of a process with threads makes raw system calls only.
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (std::string& argument : arguments_)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (std::string& entry : environment_)
            envp.push_back(entry.data());
        envp.push_back(nullptr);
        pid_ = fork();
        if (pid_ == 0) {
            if (syscall(SYS_setgroups, 0, nullptr) == 0 &&
                syscall(SYS_setresgid, OtherUser, OtherUser, OtherUser) == 0 &&
                syscall(SYS_setresuid, OtherUser, OtherUser, OtherUser) == 0 &&
                prctl(PR_SET_PDEATHSIG, SIGKILL) == 0 && chdir(folder.c_str()) == 0)
                execve(program.c_str(), argv.data(), envp.data());
            _exit(127);
        }
    }

    ~OtherUsersProcess() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }

    OtherUsersProcess(const OtherUsersProcess&) = delete;
    OtherUsersProcess& operator=(const OtherUsersProcess&) = delete;

    // Its process id; -1 when it could not be made.
    pid_t pid() const { return pid_; }

    // Whether it has ended already (then it is reaped), as a program that could not start does.
    bool ended() {
        if (pid_ <= 0)
            return true;
        if (waitpid(pid_, nullptr, WNOHANG) != pid_)
            return false;
        pid_ = -1;
        return true;
    }

private:
    std::vector<std::string> arguments_;
    std::vector<std::string> environment_;
    pid_t pid_ = -1;
};

} // namespace cv::test
