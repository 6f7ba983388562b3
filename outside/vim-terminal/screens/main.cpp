// Writes pictures of the simulated VIM terminal's window, as a person sees it during a payment
// (KX_VIM_Window shows it): while the card is read, and when the terminal waits for Approve or
// Decline; to the folder given as the only argument.
#include "terminal_window.h"
#include "terminal_window_widget.h"

#include "cv/platform/picture_program.h"

#include <memory>

namespace {

bool writePicture(const QString& folder) {
    auto window = std::make_shared<cv::vim_terminal::TerminalWindow>("PURCHASE", "125,5");
    window->display("Insert, swipe or tap card");
    auto* widget = new cv::vim_terminal::TerminalWindowWidget(window);
    widget->show();
    bool saved = cv::platform::savePicture(*widget, folder + "/vim_terminal_window.png");
    // The terminal has read the card and waits for the person's answer.
    cv::vim_terminal::TerminalWindow::Screen waiting = window->screen();
    waiting.display = "Card read: VISA";
    waiting.awaited = true;
    window->copy(waiting);
    saved &= cv::platform::savePicture(*widget, folder + "/vim_terminal_window_waiting.png");
    window->close();
    delete widget;
    return saved;
}

} // namespace

int main(int argc, char** argv) {
    return cv::platform::runPictureProgram(argc, argv, writePicture);
}
