#pragma once

#include "client_timings.h"
#include "slot_log.h"

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace cv::client {

// The payment-server program of one terminal slot: "cvserver" for slot 1, its copies "CVS_2" ..
// "CVS_4" for the others, all in the home folder. Finds, copies and starts the program, and
// tells whether its process runs. Only a program that nobody but its owner can change is
// copied or started.
class ServerProcess {
public:
    ServerProcess(int terminalIndex, const std::string& homeDir, const ClientTimings& timings,
                  SlotLog& log);

    // The server's window title: "CVserver" or "CVS_n".
    const std::string& Name() const { return name_; }
    // The program file, found in the home folder ignoring case; where it belongs when missing.
    std::string ProgramPath() const;

    // Whether a process of this home folder's program runs; remembers its id.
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
    // Whether the server's window is open now.
    bool HasWindow() const;

private:
    // Texts why `program` must not run, or empty.
    std::string refusal(const std::string& program) const;
    bool waitUntilReady();

    const int terminalIndex_;
    const std::string homeDir_;
    const std::string name_;
    const ClientTimings timings_;
    SlotLog& log_;
    pid_t processId_ = 0;
};

// Home folders: the first of `candidates` whose "cvserver" may be run, else `fallback`.
// `skipped` receives why each candidate holding an untrusted "cvserver" was passed over.
std::string FindServerHome(const std::vector<std::string>& candidates, const std::string& fallback,
                           std::vector<std::string>& skipped);

// Lets the host's timers and messages run for `duration`.
void PumpFor(std::chrono::milliseconds duration);

} // namespace cv::client
