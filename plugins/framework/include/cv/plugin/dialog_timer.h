#pragma once

#include <functional>
#include <memory>

namespace cv::plugin {

// One timer of a payment dialog (the window timers of the original). The dialog's logic gets
// its timers from a factory, so tests run it on a clock of their own.
class DialogTimer {
public:
    virtual ~DialogTimer() = default;

    // Changing the interval of a running timer starts its period again.
    virtual void setInterval(int milliseconds) = 0;
    virtual int interval() const = 0;
    virtual void start() = 0;
    virtual void stop() = 0;
    virtual bool isActive() const = 0;

    // Called on every expiry while the timer runs.
    std::function<void()> onTimeout;
};

using DialogTimerFactory = std::function<std::unique_ptr<DialogTimer>()>;

// Timers of the event loop of the calling thread.
DialogTimerFactory eventLoopTimers();

} // namespace cv::plugin
