#include "server_process.h"

#include "cv/platform/ascii.h"
#include "cv/platform/clock.h"
#include "cv/platform/file_bytes.h"
#include "cv/platform/files.h"
#include "cv/platform/message_window.h"
#include "cv/platform/process.h"
#include "cv/platform/trusted_file.h"
#include "cv/protocol.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <sys/stat.h>

#include <cstdio>
#include <exception>
#include <thread>

namespace cv::client {

namespace {

using namespace std::chrono_literals;

constexpr const char* MasterProgram = "cvserver";

// A regular file (links followed) with an execute bit: a folder named like the program is none.
bool isProgramFile(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           (info.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0;
}

std::string fileNameOf(const std::string& path) {
    return path.substr(path.rfind('/') + 1);
}

std::string programIn(const std::string& folder, const std::string& fileName) {
    return platform::findEntryIgnoringCase(folder, fileName, isProgramFile)
        .value_or(platform::withTrailingSlash(folder) + fileName);
}

} // namespace

void PumpFor(std::chrono::milliseconds duration) {
    if (QCoreApplication::instance() == nullptr) {
        std::this_thread::sleep_for(duration);
        return;
    }
    QEventLoop loop;
    QTimer::singleShot(duration, &loop, &QEventLoop::quit);
    loop.exec();
}

std::optional<std::string> ServerProgramRefusal(const std::string& folder) {
    const std::string program = programIn(folder, MasterProgram);
    if (!isProgramFile(program))
        return std::nullopt;
    std::string reason = platform::untrustedCodeReason(program, platform::CodeKind::Program);
    if (reason.empty())
        return std::nullopt;
    return reason;
}

std::string FindServerHome(const std::vector<std::string>& candidates, const std::string& fallback,
                           std::vector<std::string>& skipped) {
    std::vector<std::string> passedOver;
    std::optional<std::string> firstRefused;
    for (const std::string& candidate : candidates) {
        if (!isProgramFile(programIn(candidate, MasterProgram)))
            continue;
        const auto reason = ServerProgramRefusal(candidate);
        if (!reason) {
            skipped.insert(skipped.end(), passedOver.begin(), passedOver.end());
            return platform::resolvedFolder(candidate);
        }
        passedOver.push_back("*** Home skipped " + candidate + ": " + *reason);
        if (!firstRefused)
            firstRefused = candidate;
    }
    // The home that holds the server is the home, also when its server may not run: the refusal
    // is told from there, and nothing is made in a folder that is no home.
    if (!passedOver.empty())
        skipped.insert(skipped.end(), passedOver.begin() + 1, passedOver.end());
    return platform::resolvedFolder(firstRefused.value_or(fallback));
}

ServerProcess::ServerProcess(int terminalIndex, const std::string& homeDir,
                             const ClientTimings& timings, SlotLog& log)
    : terminalIndex_(terminalIndex), homeDir_(platform::withTrailingSlash(homeDir)),
      name_(protocol::ServerTitle(terminalIndex)), timings_(timings), log_(log) {}

std::string ServerProcess::ProgramPath() const {
    return programIn(homeDir_, terminalIndex_ <= 1 ? MasterProgram : name_);
}

std::string ServerProcess::refusal(const std::string& program) const {
    return platform::untrustedCodeReason(program, platform::CodeKind::Program);
}

bool ServerProcess::isOwnProgram(const std::string& path) const {
    const std::string program = ProgramPath();
    return platform::folderOf(path) == platform::resolvedFolder(platform::folderOf(program)) &&
           platform::asciiEqualNoCase(fileNameOf(path), fileNameOf(program));
}

// Only the server program of this home folder counts, so that two installations (or tests
// running side by side) never take each other's servers for their own.
bool ServerProcess::IsRunning() {
    const pid_t known = processId_;
    processId_ = 0;
    try {
        // The process found before, when it still runs this program, spares a scan of them all.
        if (const auto process = platform::ProcessHandle::open(known)) {
            if (isOwnProgram(process->programPath())) {
                processId_ = known;
                return true;
            }
        }
        std::vector<platform::RunningProcess> others;
        const auto found = platform::findProcessesByName(fileNameOf(ProgramPath()), &others);
        reportOtherUsersServers(others);
        for (const auto& process : found) {
            if (isOwnProgram(process.path)) {
                processId_ = process.pid;
                return true;
            }
        }
    } catch (const std::exception& error) {
        log_.Warning(std::string("** FAIL CV_MASTER *** \r\nIsProcessRunning Exception ") +
                     error.what());
    }
    return false;
}

void ServerProcess::reportOtherUsersServers(const std::vector<platform::RunningProcess>& others) {
    for (const auto& process : others) {
        if (!isOwnProgram(process.path))
            continue;
        // The start time tells a later process that got the same id apart.
        const auto handle = platform::ProcessHandle::open(process.pid);
        if (!handle || !reportedOthers_.insert({process.pid, handle->startTime()}).second)
            continue;
        log_.Warning("*** IGNORED " + process.path + " of user " + std::to_string(process.user) +
                     " (process " + std::to_string(process.pid) + "): not ours to talk to");
    }
}

bool ServerProcess::EnsureProgram() {
    const std::string program = ProgramPath();
    if (isProgramFile(program) || terminalIndex_ <= 1)
        return isProgramFile(program);
    char text[1024];
    std::snprintf(text, sizeof text, "CREATE %s as CVserver at: %s", name_.c_str(),
                  program.c_str());
    log_.Info(text);
    const std::string original = programIn(homeDir_, MasterProgram);
    if (const std::string reason = refusal(original); !reason.empty()) {
        log_.Warning("*** NOT COPIED " + original + ": " + reason);
        return false;
    }
    // A copy is a program: executable, and writable by nobody else's hand.
    const auto bytes = platform::readFileBytes(original);
    if (bytes && platform::replaceFileAtomically(program, *bytes, 0755))
        ::chmod(program.c_str(), 0755);
    return isProgramFile(program);
}

bool ServerProcess::Start() {
    if (IsRunning())
        return true;
    const std::string program = ProgramPath();
    if (!EnsureProgram()) {
        log_.Error("### CVserver NOT FOUND " + program);
        return false;
    }
    if (const std::string reason = refusal(program); !reason.empty()) {
        log_.Warning("*** REFUSED TO START " + program + ": " + reason);
        // One line the till's answer can hold: the program once, with why.
        log_.Error("### CVserver NOT STARTED " +
                   (reason.find(program) == std::string::npos ? program + " - " : "- ") + reason);
        return false;
    }
    // A server without a folder for its window could not open it, and would end unheard.
    std::string windowsProblem;
    if (platform::messageWindowFolder(&windowsProblem).empty()) {
        log_.Error("### CVserver NOT STARTED " + program + " - " + windowsProblem);
        return false;
    }
    // Windows are per user, not per home: while another installation's server holds the
    // name (most often one closing down), ours could not open its window and would end. It is
    // started once that server has let the name go, and once more when one took it meanwhile.
    std::optional<std::string> holder = awaitNameReleased();
    for (int starts = 0; !holder; ++starts) {
        log_.Info("Open CVserver " + program);
        std::string reason;
        const auto started =
            platform::startDetached(program, {}, platform::folderOf(program), &reason);
        if (!started) {
            log_.Error("### CVserver NOT STARTED " + program + " " + reason);
            return false;
        }
        // The server opens its window and holds a short start-up reservation; the pause covers
        // the usual case, the handshake repeats itself while the reservation lasts.
        PumpFor(timings_.serverStartPause);
        if (waitUntilReady(*started))
            return true;
        holder = NameHeldElsewhere();
        if (!holder) {
            log_.Error("### CVserver NOT STARTED " + program);
            return false;
        }
        if (starts == 0)
            holder = awaitNameReleased();
    }
    log_.Error("### CVserver NOT STARTED " + program + " - " + *holder);
    return false;
}

std::optional<std::string> ServerProcess::awaitNameReleased() {
    std::optional<std::string> holder = NameHeldElsewhere();
    if (!holder)
        return std::nullopt;
    log_.Info("## " + *holder + " - WAIT UNTIL IT ENDS");
    const auto deadline = platform::monotonicNow() + timings_.serverProcessWait;
    while (platform::monotonicNow() < deadline) {
        PumpFor(100ms);
        holder = NameHeldElsewhere();
        if (!holder)
            return std::nullopt;
    }
    return holder;
}

bool ServerProcess::waitUntilReady(pid_t started) {
    const auto deadline = platform::monotonicNow() + timings_.serverProcessWait;
    while (!IsRunning()) {
        // A server that has already ended (one that could not open its window) will not come.
        const auto process = platform::ProcessHandle::open(started);
        if (!process || !process->isRunning() || platform::monotonicNow() >= deadline)
            return false;
        PumpFor(100ms);
    }
    return AwaitWindow();
}

ServerProcess::WindowHolder ServerProcess::windowHolder() const {
    const auto pid = platform::windowProcessId(std::string(protocol::WindowClass), name_);
    if (!pid)
        return {};
    // A window too busy to take the probe is left to the send, which tells a busy window
    // apart and waits for it, as before windows were told apart by their owner.
    if (*pid == 0)
        return {true, true, std::string(), 0};
    const auto process = platform::ProcessHandle::open(*pid);
    if (!process)
        return {}; // it ended between the probe and now
    std::string program = process->programPath();
    const bool own = !program.empty() && isOwnProgram(program);
    if (program.empty())
        program = "(process " + std::to_string(*pid) + ")";
    return {true, own, program, *pid};
}

bool ServerProcess::HasWindow() const {
    return windowHolder().own;
}

std::optional<std::string> ServerProcess::NameHeldElsewhere() const {
    const WindowHolder holder = windowHolder();
    if (!holder.exists || holder.own)
        return std::nullopt;
    return "THE WINDOW NAME " + name_ + " IS HELD BY ANOTHER INSTALLATION'S SERVER " +
           holder.program + " - TO FREE IT, STOP THAT SERVER: kill " + std::to_string(holder.pid);
}

bool ServerProcess::AwaitWindow() {
    if (HasWindow())
        return true;
    log_.Info("## " + name_ + " runs without its window - wait until it opens it or ends");
    const auto deadline = platform::monotonicNow() + timings_.serverWindowWait;
    while (IsRunning() && platform::monotonicNow() < deadline) {
        if (HasWindow())
            return true;
        PumpFor(100ms);
    }
    return HasWindow();
}

} // namespace cv::client
