#pragma once

// The simulated terminal's window, where a person at the screen approves or declines the running
// transaction: what the window shows and the decision it hands back, apart from its widgets. The
// terminal's worker thread writes it and waits for the decision. The terminal is a device of
// its own: its window is shown by a program of its own (KX_VIM_Window), whose copy of this
// window the widget follows on that program's GUI thread. Every member may be called from any
// thread.

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace cv::vim_terminal {

class TerminalWindow {
public:
    enum class Decision { Approve, Decline };
    struct Screen {
        std::string kind;    // "PURCHASE", "REFUND", "REVERSAL", "BALANCE", "LOAD CARD"
        std::string amount;  // as the terminal prints it
        std::string display; // the line the terminal displays now
        std::optional<Decision> decision;
        // The terminal has reached the point where it waits for the person's choice.
        bool awaited = false;
        // False once the transaction has ended or was interrupted: the window goes away.
        bool open = true;
    };

    TerminalWindow(std::string kind, std::string amount);
    TerminalWindow(const TerminalWindow&) = delete;
    TerminalWindow& operator=(const TerminalWindow&) = delete;

    Screen screen() const;
    // The one follower, told the screen at once and after each change, on the thread that made
    // it; it must not call back into this window. Null stops telling.
    void follow(std::function<void(const Screen&)> changed);
    // Told each decision once it is taken, on the thread that took it, outside the window's lock.
    void whenDecided(std::function<void(Decision)> decided);
    // Takes over the screen of the window this one copies (the terminal's, in its window
    // program): its texts, whether the decision is awaited and whether it is open. The decision
    // stays this window's own until the terminal has taken it.
    void copy(const Screen& original);

    // The person's choice: only the first one counts, and none once the window is closed.
    bool decide(Decision decision);

    void display(std::string text);
    // Ends the window: a decision still awaited is not coming any more.
    void close();
    // Waits for the person's decision; nothing when the window was closed first.
    std::optional<Decision> awaitDecision();

private:
    // Tells the follower; called with the lock held, so the follower cannot be taken away
    // while it is being told.
    void changed();

    mutable std::mutex mutex_;
    std::condition_variable decided_;
    Screen screen_;
    std::function<void(const Screen&)> follower_;
    std::function<void(Decision)> decidedHook_;
};

// Where a person can see the terminal. `present` tells whether one can (a display); `show` puts
// up the window of a transaction that has just started and answers what keeps it shown, which
// the terminal releases once the window has closed (it may be null). It throws
// std::runtime_error when the window cannot be shown.
struct TerminalDisplay {
    std::function<bool()> present;
    std::function<std::shared_ptr<void>(std::shared_ptr<TerminalWindow>)> show;
};

} // namespace cv::vim_terminal
