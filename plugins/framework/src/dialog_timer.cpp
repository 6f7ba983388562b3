/*
 * Supplies dialog timers driven by the Qt event loop: each EventLoopTimer wraps a precise QTimer
 * and forwards its timeout to onTimeout, and eventLoopTimers returns a factory that makes a new
 * timer on every call.
 */
#include "cv/plugin/dialog_timer.h"

#include <QTimer>

namespace cv::plugin {

namespace {

class EventLoopTimer final : public DialogTimer {
public:
    EventLoopTimer() {
        timer_.setTimerType(Qt::PreciseTimer);
        // onTimeout is read at each timeout, so it may be set after construction; while it is
        // empty a timeout does nothing.
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            if (onTimeout)
                onTimeout();
        });
    }
    void setInterval(int milliseconds) override {
        timer_.setInterval(milliseconds);
        if (timer_.isActive())
            timer_.start();
    }
    int interval() const override { return timer_.interval(); }
    void start() override { timer_.start(); }
    void stop() override { timer_.stop(); }
    bool isActive() const override { return timer_.isActive(); }

private:
    QTimer timer_;
};

} // namespace

DialogTimerFactory eventLoopTimers() {
    return [] { return std::make_unique<EventLoopTimer>(); };
}

} // namespace cv::plugin
