#include "cv/platform/stop_signals.h"

#include <QSocketNotifier>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <stdexcept>
#include <vector>

namespace cv::platform {

namespace {

constexpr std::array<int, 3> stopSignals{SIGTERM, SIGINT, SIGHUP};

// Read by the handler, so plain lock-free atomics: the pipe's write end and the process that
// set the handlers up.
std::atomic<int> wakeFd{-1};
std::atomic<pid_t> ownerProcess{0};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<pid_t>::is_always_lock_free);

std::atomic<bool> objectLives{false};

// The pipe lives as long as the process: a handler that runs on another thread while the
// object ends may still write to it, and must never meet a descriptor number reused meanwhile.
struct WakePipe {
    int readFd = -1;
    int writeFd = -1;
};

const WakePipe& wakePipe() {
    static const WakePipe pipe = [] {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
            return WakePipe{};
        return WakePipe{fds[0], fds[1]};
    }();
    return pipe;
}

// Only async-signal-safe calls.
void forwardSignal(int signal) {
    const int savedErrno = errno;
    if (::getpid() != ownerProcess.load()) {
        // A child between fork and exec: the signal is meant for it, with its default action,
        // which it gets as soon as this handler returns.
        struct sigaction fallback {};
        fallback.sa_handler = SIG_DFL;
        ::sigaction(signal, &fallback, nullptr);
        ::raise(signal);
    } else if (const int fd = wakeFd.load(); fd >= 0) {
        const auto number = static_cast<unsigned char>(signal);
        // A full pipe already holds more signals than anyone needs to hear.
        [[maybe_unused]] const ssize_t written = ::write(fd, &number, 1);
    }
    errno = savedErrno;
}

struct sigaction actionOf(int signal) {
    struct sigaction current {};
    ::sigaction(signal, nullptr, &current);
    return current;
}

bool ignored(const struct sigaction& action) {
    return (action.sa_flags & SA_SIGINFO) == 0 && action.sa_handler == SIG_IGN;
}

void drain(int fd) {
    unsigned char buffer[64];
    while (::read(fd, buffer, sizeof buffer) > 0) {
    }
}

} // namespace

StopSignals::StopSignals(std::function<void(int signal)> onSignal)
    : onSignal_(std::move(onSignal)) {
    if (objectLives.exchange(true))
        throw std::runtime_error("the stop signals are already taken");
    const WakePipe& pipe = wakePipe();
    if (pipe.readFd < 0) {
        objectLives = false;
        throw std::runtime_error("no pipe for the stop signals");
    }
    readFd_ = pipe.readFd;
    // What came after the last object ended was meant for nobody.
    drain(readFd_);
    ownerProcess = ::getpid();
    wakeFd = pipe.writeFd;
    notifier_ = std::make_unique<QSocketNotifier>(readFd_, QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(),
                     [this] { takeArrived(); });

    struct sigaction action {};
    action.sa_handler = forwardSignal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (const int signal : stopSignals)
        sigaddset(&action.sa_mask, signal);
    for (const int signal : stopSignals) {
        // A program started to ignore one (`nohup` for SIGHUP) keeps ignoring it.
        if (!ignored(actionOf(signal)))
            ::sigaction(signal, &action, nullptr);
    }
}

StopSignals::~StopSignals() {
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    for (const int signal : stopSignals) {
        const struct sigaction current = actionOf(signal);
        if ((current.sa_flags & SA_SIGINFO) == 0 && current.sa_handler == forwardSignal)
            ::sigaction(signal, &fallback, nullptr);
    }
    wakeFd = -1;
    notifier_.reset();
    objectLives = false;
}

std::string StopSignals::name(int signal) {
    switch (signal) {
    case SIGTERM:
        return "SIGTERM";
    case SIGINT:
        return "SIGINT";
    case SIGHUP:
        return "SIGHUP";
    default:
        return "signal " + std::to_string(signal);
    }
}

void StopSignals::takeArrived() {
    std::vector<int> arrived;
    unsigned char buffer[64];
    ssize_t count = 0;
    while ((count = ::read(readFd_, buffer, sizeof buffer)) > 0)
        arrived.insert(arrived.end(), buffer, buffer + count);
    for (const int signal : arrived)
        if (onSignal_)
            onSignal_(signal);
}

} // namespace cv::platform
