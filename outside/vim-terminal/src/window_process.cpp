/*
 * Starts the window program with a socket channel, sends it each new screen of the shared window
 * without blocking, and reads decisions back on a thread of its own. The destructor stops the
 * follower first, then shuts the channel down so the reader's recv returns, joins the reader and
 * only then closes the descriptor.
 */
#include "window_process.h"

#include "window_channel.h"

#include "cv/platform/files.h"
#include "cv/platform/process.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <string_view>
#include <utility>

namespace cv::vim_terminal {

WindowProcess::WindowProcess(const std::string& program, std::shared_ptr<TerminalWindow> window)
    : window_(std::move(window)) {
    std::string error;
    const auto started =
        platform::startWithChannel(program, {}, platform::folderOf(program), &error);
    if (!started)
        throw std::runtime_error(error);
    channel_ = started->channel;
    // A screen that cannot be sent at once is left out: the next one holds all of it. The
    // terminal never waits for its window program.
    window_->follow([channel = channel_](const TerminalWindow::Screen& screen) {
        const std::string message = encodeScreen(screen);
        [[maybe_unused]] const ssize_t sent =
            ::send(channel, message.data(), message.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    });
    // Started only after channel_ is set, since the reader reads it.
    reader_ = std::thread([this] { readDecisions(); });
}

WindowProcess::~WindowProcess() {
    window_->follow(nullptr);
    ::shutdown(channel_, SHUT_RDWR);
    reader_.join();
    ::close(channel_);
}

void WindowProcess::readDecisions() {
    char message[MaxWindowMessageBytes];
    for (;;) {
        const ssize_t got = ::recv(channel_, message, sizeof message, 0);
        if (got < 0 && errno == EINTR)
            continue;
        // Zero means the program ended the channel; any other error ends reading as well.
        if (got <= 0)
            break;
        if (const auto decision =
                decodeDecision(std::string_view(message, static_cast<std::size_t>(got))))
            window_->decide(*decision);
    }
    // Ignored when the window is already decided or closed.
    window_->decide(TerminalWindow::Decision::Decline);
}

} // namespace cv::vim_terminal
