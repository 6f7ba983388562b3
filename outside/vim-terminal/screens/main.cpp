// Writes a picture of the simulated VIM terminal's window, as a person sees it during a payment,
// to the folder given as the only argument.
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
    const bool saved = cv::platform::savePicture(*widget, folder + "/vim_terminal_window.png");
    window->close();
    delete widget;
    return saved;
}

} // namespace

int main(int argc, char** argv) {
    return cv::platform::runPictureProgram(argc, argv, writePicture);
}
