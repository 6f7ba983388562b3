#pragma once

#include "cv/platform/export.h"

#include <functional>
#include <memory>
#include <string>

class QSocketNotifier;

namespace cv::platform {

// The signals by which the system or an operator asks a program to end: SIGTERM (`kill`, a
// service manager, the system's shutdown), SIGINT (Ctrl+C) and SIGHUP (the terminal closed).
// While an object of this class lives, such a signal no longer ends the process on the spot:
// the handler only writes its number into a pipe, and `onSignal` hears it on the thread that
// made the object, from its event loop (nested loops included), where the program can end in
// good order. At most one lives at a time; afterwards the signals end the process again.
// Programs started meanwhile get the default actions back when they start.
class CV_EXPORT StopSignals {
public:
    // Throws std::runtime_error when the handlers cannot be set up or another object lives.
    explicit StopSignals(std::function<void(int signal)> onSignal);
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // "SIGTERM", "SIGINT", "SIGHUP"; "signal <number>" for any other.
    static std::string name(int signal);

private:
    void takeArrived();

    std::function<void(int)> onSignal_;
    int readFd_ = -1;
    std::unique_ptr<QSocketNotifier> notifier_;
};

} // namespace cv::platform
