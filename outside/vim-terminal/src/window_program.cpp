// KX_VIM_Window: the simulated terminal's window, shown by a program of its own as a real
// terminal is a device of its own. KX_VIM.so starts it with a channel as its standard input and
// output (window_channel.h): it shows the screens it reads and writes back the person's
// decision; it ends when the window closes or the channel does.
#include "terminal_window.h"
#include "terminal_window_widget.h"
#include "window_channel.h"

#include "cv/platform/application.h"
#include "cv/platform/qt_messages.h"

#include <QApplication>
#include <QPointer>
#include <QSocketNotifier>

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string_view>

namespace {

using cv::vim_terminal::TerminalWindow;

void sendDecision(TerminalWindow::Decision decision) {
    const std::string message = cv::vim_terminal::encodeDecision(decision);
    [[maybe_unused]] const ssize_t sent =
        ::send(STDOUT_FILENO, message.data(), message.size(), MSG_NOSIGNAL);
}

} // namespace

int main() {
    cv::platform::quietQtPlatformWarnings();
    QApplication* application = cv::platform::ensureApplication();
    if (!application)
        return 1;
    auto window = std::make_shared<TerminalWindow>("", "");
    window->whenDecided(sendDecision);
    QPointer<QWidget> widget;
    QSocketNotifier channel(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&channel, &QSocketNotifier::activated, [&] {
        char message[cv::vim_terminal::MaxWindowMessageBytes];
        const ssize_t got = ::recv(STDIN_FILENO, message, sizeof message, 0);
        if (got < 0 && errno == EINTR)
            return;
        const auto screen = got > 0 ? cv::vim_terminal::decodeScreen(
                                          std::string_view(message, static_cast<std::size_t>(got)))
                                    : std::nullopt;
        if (got <= 0) {
            // The terminal is gone; so is its window.
            channel.setEnabled(false);
            window->close();
        } else if (screen) {
            window->copy(*screen);
            if (!widget && window->screen().open) {
                widget = new cv::vim_terminal::TerminalWindowWidget(window);
                widget->show();
                widget->raise();
                widget->activateWindow();
            }
        }
        if (!window->screen().open && !widget)
            QApplication::quit();
    });
    return QApplication::exec();
}
