#pragma once

// The widget of the simulated terminal's window: it shows what its TerminalWindow holds, hands
// the person's click (or Alt+A, Alt+D) to it and goes away when the window closes. It lives on
// the GUI thread; the window may change on any thread.

#include "terminal_window.h"

#include <QWidget>

#include <memory>

class QLabel;
class QPushButton;

namespace cv::vim_terminal {

inline constexpr const char* TerminalWindowObjectName = "SimulatedVimTerminal";

class TerminalWindowWidget final : public QWidget {
public:
    // Lives on the GUI thread and deletes itself once closed.
    explicit TerminalWindowWidget(std::shared_ptr<TerminalWindow> window);
    ~TerminalWindowWidget() override;

protected:
    // The person closing the window declines, as the terminal's cancel key would.
    void closeEvent(QCloseEvent* event) override;

private:
    void follow(const TerminalWindow::Screen& screen);

    std::shared_ptr<TerminalWindow> window_;
    QLabel* kind_;
    QLabel* amount_;
    QLabel* display_;
    QLabel* prompt_;
    QPushButton* approve_;
    QPushButton* decline_;
};

} // namespace cv::vim_terminal
