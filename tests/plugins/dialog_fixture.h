#pragma once

// A payment dialog driven without widgets: timers on a clock of the test's own, and a window
// stand-in whose modal run and waits fire those timers or the cashier's next step.

#include "cv/platform/message_box.h"
#include "cv/platform/modal_form.h"
#include "cv/plugin/pay_dialog.h"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace cv::test {

class ManualClock;

class ManualTimer final : public cv::plugin::DialogTimer {
public:
    explicit ManualTimer(ManualClock& clock);
    ~ManualTimer() override;
    void setInterval(int milliseconds) override {
        interval_ = milliseconds;
        if (active_)
            start();
    }
    int interval() const override { return interval_; }
    void start() override;
    void stop() override { active_ = false; }
    bool isActive() const override { return active_; }
    std::int64_t due() const { return due_; }

private:
    ManualClock& clock_;
    int interval_ = 1000;
    bool active_ = false;
    std::int64_t due_ = 0;
};

class ManualClock {
public:
    std::int64_t now() const { return now_; }

    cv::plugin::DialogTimerFactory timers() {
        return [this] { return std::make_unique<ManualTimer>(*this); };
    }

    // Fires the earliest running timer, moving the time to its expiry; false when none runs.
    bool fireNext(std::int64_t limit = INT64_MAX) {
        ManualTimer* next = nullptr;
        for (ManualTimer* timer : timers_)
            if (timer->isActive() && (next == nullptr || timer->due() < next->due()))
                next = timer;
        if (next == nullptr || next->due() > limit)
            return false;
        now_ = next->due();
        next->start(); // a window timer runs on until it is stopped
        if (next->onTimeout)
            next->onTimeout();
        return true;
    }

    // Moves the time forward by `milliseconds`, firing every timer that falls due meanwhile.
    void advance(std::int64_t milliseconds) {
        const std::int64_t target = now_ + milliseconds;
        while (fireNext(target)) {
        }
        now_ = target;
    }

private:
    friend class ManualTimer;
    std::int64_t now_ = 0;
    std::vector<ManualTimer*> timers_;
};

inline ManualTimer::ManualTimer(ManualClock& clock) : clock_(clock) {
    clock_.timers_.push_back(this);
}
inline ManualTimer::~ManualTimer() {
    std::erase(clock_.timers_, this);
}
inline void ManualTimer::start() {
    active_ = true;
    due_ = clock_.now_ + interval_;
}

// The window of a dialog in a test. The modal run and the waits take the cashier's next step
// when there is one, else fire the next timer; they stop when neither is left (`stalled`).
class FakeWindow final : public cv::plugin::PayDialogHost {
public:
    FakeWindow(cv::plugin::TFormDoPay& dialog, ManualClock& clock)
        : dialog_(dialog), clock_(clock) {
        dialog_.SetHost(this);
    }
    ~FakeWindow() override { dialog_.SetHost(nullptr); }

    void screenChanged() override {}
    int showMessage(const std::string& text, int, int buttons) override {
        messages.push_back(text);
        if (!answers.empty()) {
            const int answer = answers.front();
            answers.pop_front();
            return answer;
        }
        return (buttons & cv::platform::MessageButton::Yes) ? cv::platform::MessageResult::Yes
                                                            : cv::platform::MessageResult::Ok;
    }
    int modalResult() const override { return modalResult_; }
    void setModalResult(int result) override { modalResult_ = result; }
    bool inModalRun() const override { return inModalRun_; }
    int runModal() override {
        inModalRun_ = true;
        shown = true;
        for (;;) {
            if (modalResult_ != cv::platform::ModalResult::None) {
                if (dialog_.CanClose(modalResult_))
                    break;
                modalResult_ = cv::platform::ModalResult::None;
            }
            if (!step())
                break;
        }
        inModalRun_ = false;
        shown = false;
        return modalResult_;
    }
    bool isShown() const override { return shown; }
    void showForm() override { shown = true; }
    void hideForm() override { shown = false; }
    void bringToFront() override {}
    void pumpUntil(const std::function<bool()>& done) override {
        while (!done())
            if (!step())
                return;
    }

    std::deque<std::function<void()>> cashier; // the cashier's steps, one per turn
    std::deque<int> answers;                   // message box answers; then Yes or OK
    std::vector<std::string> messages;
    bool shown = false;
    bool stalled = false;

private:
    bool step() {
        if (!cashier.empty()) {
            auto next = std::move(cashier.front());
            cashier.pop_front();
            next();
            return true;
        }
        if (clock_.fireNext())
            return true;
        stalled = true;
        return false;
    }

    cv::plugin::TFormDoPay& dialog_;
    ManualClock& clock_;
    int modalResult_ = cv::platform::ModalResult::None;
    bool inModalRun_ = false;
};

} // namespace cv::test
