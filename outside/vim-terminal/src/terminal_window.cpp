/*
 * Keeps one transaction window's screen under a mutex, shared by the terminal's worker thread, the
 * follower that mirrors it and whoever decides. Each change calls changed() under the lock, so the
 * follower sees every new screen in order. decide, copy and close also wake awaitDecision, whose
 * wait ends once the window holds a decision or has closed. The decided hook runs after the lock
 * is released, so it can call back into the window without blocking on the mutex.
 */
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
    // A new follower is told the current screen at once, so it never starts from a blank view.
    this->changed();
}

void TerminalWindow::whenDecided(std::function<void(Decision)> decided) {
    const std::lock_guard lock(mutex_);
    decidedHook_ = std::move(decided);
}

bool TerminalWindow::decide(Decision decision) {
    std::function<void(Decision)> hook;
    {
        const std::lock_guard lock(mutex_);
        // Only the first decision counts; one after close is refused.
        if (!screen_.open || screen_.decision)
            return false;
        screen_.decision = decision;
        changed();
        // The hook is copied under the lock, so a concurrent whenDecided cannot replace it while
        // it is being called.
        hook = decidedHook_;
    }
    decided_.notify_all();
    if (hook)
        hook(decision);
    return true;
}

void TerminalWindow::copy(const Screen& original) {
    {
        const std::lock_guard lock(mutex_);
        // A closed window stays closed, so a later screen cannot reopen it.
        if (!screen_.open)
            return;
        screen_.kind = original.kind;
        screen_.amount = original.amount;
        screen_.display = original.display;
        screen_.awaited = original.awaited;
        screen_.open = original.open;
        // A screen without a decision keeps this window's own, such as one the person took before
        // the terminal's next screen arrived.
        if (original.decision)
            screen_.decision = original.decision;
        changed();
    }
    decided_.notify_all();
}

void TerminalWindow::display(std::string text) {
    const std::lock_guard lock(mutex_);
    // Unchanged text tells the follower nothing.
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
    // Marks the wait only once, so the follower is told just once that the choice is awaited.
    if (screen_.open && !screen_.decision && !screen_.awaited) {
        screen_.awaited = true;
        changed();
    }
    // A decision taken before close is still returned from the closed window.
    decided_.wait(lock, [this] { return !screen_.open || screen_.decision.has_value(); });
    return screen_.decision;
}

void TerminalWindow::changed() {
    if (follower_)
        follower_(screen_);
}

} // namespace cv::vim_terminal
