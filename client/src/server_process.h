#pragma once

#include "client_timings.h"
#include "slot_log.h"

#include "cv/platform/process.h"

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace cv::client {

// The payment-server program of one terminal slot: "cvserver" for slot 1, its copies "CVS_2" ..
// "CVS_4" for the others, all in the home folder. Finds, copies and starts the program, and
// tells whether its process runs and whether the window of its name is its own (windows are
// per user: another installation's server may hold the name). Only a program that nobody but
// its owner can change is copied or started.
class ServerProcess {
public:
    ServerProcess(int terminalIndex, const std::string& homeDir, const ClientTimings& timings,
                  SlotLog& log);

    // The server's window title: "CVserver" or "CVS_n".
    const std::string& Name() const { return name_; }
    // The program file, found in the home folder ignoring case; where it belongs when missing.
    std::string ProgramPath() const;

    // Whether a process of this home folder's program runs as our user; remembers its id.
    // Another user's process of that program is not ours to talk to (its window lives in that
    // user's folder): it is ignored, and said in the log once.
    bool IsRunning();
    // The id the last scan found; 0 when none.
    pid_t ProcessId() const { return processId_; }

    // The program exists, or (slots 2 to 4) has just been copied from "cvserver".
    bool EnsureProgram();
    // Starts the program unless it runs; true once its process runs and its window is open.
    bool Start();
    // Whether the server's window is open. A running server without it is still starting or
    // already closing down: it is given the window wait to open it or to end.
    bool AwaitWindow();
    // Whether the server's window is open now, held by this home's server.
    bool HasWindow() const;
    // Why the server's window name is not free for this home's server: the text that names
    // the other installation's server holding it (its program, else its process id) and how to
    // free the name. Nothing when the name is free or held by this home's server.
    std::optional<std::string> NameHeldElsewhere() const;

private:
    // The process behind the window of the server's name.
    struct WindowHolder {
        bool exists = false;
        bool own = false;    // this home's server program, or a window too busy to tell
        std::string program; // its program, else "(process <id>)"
        pid_t pid = 0;
    };
    WindowHolder windowHolder() const;
    // Whether `path`, a running process's program file, is this home's server program.
    bool isOwnProgram(const std::string& path) const;
    // Waits, up to the wait for a started server, while another installation's server holds
    // the window name; why the name is still not free then.
    std::optional<std::string> awaitNameReleased();
    // Logs each process of another user that runs this home's server program, once.
    void reportOtherUsersServers(const std::vector<platform::RunningProcess>& others);
    // Texts why `program` must not run, or empty.
    std::string refusal(const std::string& program) const;
    // Until the server started as `started` (or another of this home) runs with its window.
    bool waitUntilReady(pid_t started);

    const int terminalIndex_;
    const std::string homeDir_;
    const std::string name_;
    const ClientTimings timings_;
    SlotLog& log_;
    pid_t processId_ = 0;
    std::set<std::pair<pid_t, unsigned long long>> reportedOthers_; // id and start time
};

// Why the "cvserver" of `folder` may not be run; nothing when it may, or when there is none.
std::optional<std::string> ServerProgramRefusal(const std::string& folder);

// Home folders: the first of `candidates` whose "cvserver" may be run; else the first that holds
// one that may not (its refusal is then told from there); else `fallback`. `skipped` receives
// why each other candidate holding an untrusted "cvserver" was passed over.
std::string FindServerHome(const std::vector<std::string>& candidates, const std::string& fallback,
                           std::vector<std::string>& skipped);

// Lets the host's timers and messages run for `duration`.
void PumpFor(std::chrono::milliseconds duration);

} // namespace cv::client
