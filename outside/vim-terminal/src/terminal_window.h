#pragma once

// The simulated terminal's window, where a person at the screen approves or declines the running
// transaction: what the window shows and the decision it hands back, apart from its widgets. The
// terminal's worker thread writes it and waits for the decision; the widget that follows it
// lives on the GUI thread. Every member may be called from any thread.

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
    // The one follower, told the new screen after each change on the thread that made it; it
    // must not call back into this window. Null stops telling.
    void follow(std::function<void(const Screen&)> changed);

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
};

// Where a person can see the terminal. `present` tells whether one can (a display); `show` puts
// up a widget following the window of a transaction that has just started.
struct TerminalDisplay {
    std::function<bool()> present;
    std::function<void(std::shared_ptr<TerminalWindow>)> show;
};

} // namespace cv::vim_terminal
