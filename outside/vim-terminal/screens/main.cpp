// Writes a picture of the simulated VIM terminal's window, as a person sees it during a payment,
// to the folder given as the only argument.
#include "terminal_window.h"
#include "terminal_window_widget.h"

#include <QApplication>

#include <cstdio>
#include <memory>

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    auto window = std::make_shared<cv::vim_terminal::TerminalWindow>("PURCHASE", "125,5");
    window->display("Insert, swipe or tap card");
    auto* widget = new cv::vim_terminal::TerminalWindowWidget(window);
    widget->show();
    QApplication::processEvents();
    const QString file = QString::fromLocal8Bit(argv[1]) + "/vim_terminal_window.png";
    const bool saved = widget->grab().save(file);
    window->close();
    delete widget;
    if (!saved) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
        return 1;
    }
    std::printf("%s\n", qPrintable(file));
    return 0;
}
