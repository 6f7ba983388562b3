#include "terminal_window.h"

#include <utility>

namespace cv::vim_terminal {

TerminalWindow::TerminalWindow(std::string kind, std::string amount) {
    screen_.kind = std::move(kind);
    screen_.amount = std::move(amount);
}

TerminalWindow::Screen TerminalWindow::screen() const {
    const std::lock_guard lock(mutex_);
    return screen_;
}

void TerminalWindow::follow(std::function<void(const Screen&)> changed) {
    const std::lock_guard lock(mutex_);
    follower_ = std::move(changed);
}

bool TerminalWindow::decide(Decision decision) {
    {
        const std::lock_guard lock(mutex_);
        if (!screen_.open || screen_.decision)
            return false;
        screen_.decision = decision;
        changed();
    }
    decided_.notify_all();
    return true;
}

void TerminalWindow::display(std::string text) {
    const std::lock_guard lock(mutex_);
    if (!screen_.open || screen_.display == text)
        return;
    screen_.display = std::move(text);
    changed();
}

void TerminalWindow::close() {
    {
        const std::lock_guard lock(mutex_);
        if (!screen_.open)
            return;
        screen_.open = false;
        changed();
    }
    decided_.notify_all();
}

std::optional<TerminalWindow::Decision> TerminalWindow::awaitDecision() {
    std::unique_lock lock(mutex_);
    if (screen_.open && !screen_.decision && !screen_.awaited) {
        screen_.awaited = true;
        changed();
    }
    decided_.wait(lock, [this] { return !screen_.open || screen_.decision.has_value(); });
    return screen_.decision;
}

void TerminalWindow::changed() {
    if (follower_)
        follower_(screen_);
}

} // namespace cv::vim_terminal
