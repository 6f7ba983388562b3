#pragma once

// The terminal's side of its window program: starts KX_VIM_Window with a channel, sends it the
// window's screen after each change and hands the person's decision back to the window. The
// program's window lives in a process of its own, so no modal dialog of the process that uses
// the terminal can block it, as none blocks a real terminal's keys.

#include "terminal_window.h"

#include <memory>
#include <string>
#include <thread>

namespace cv::vim_terminal {

class WindowProcess {
public:
    // Starts `program` showing `window`; throws std::runtime_error with the reason when it
    // cannot be started.
    WindowProcess(const std::string& program, std::shared_ptr<TerminalWindow> window);
    // Stops following the window and ends the channel, which ends the program.
    ~WindowProcess();
    WindowProcess(const WindowProcess&) = delete;
    WindowProcess& operator=(const WindowProcess&) = delete;

private:
    // Hands each decision the program sends to the window. A program that ends without one
    // (a person closing its window, a program that failed) declines, as closing the window
    // does; a window already decided or closed keeps what it has.
    void readDecisions();

    std::shared_ptr<TerminalWindow> window_;
    int channel_ = -1;
    std::thread reader_;
};

} // namespace cv::vim_terminal
