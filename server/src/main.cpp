// cvserver: the payment server. One window, living in the notification area.
#include "server_core.h"
#include "server_window.h"

#include "cv/platform/application.h"
#include "cv/platform/library.h"
#include "cv/platform/qt_messages.h"
#include "cv/platform/stop_signals.h"

#include <QApplication>
#include <QTimer>

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

// The arguments, taken out of the process's own memory: the first may be a service code, and
// what stays there can be read by every local user (/proc/<pid>/cmdline, ps).
std::vector<std::string> TakeArguments(int argc, char** argv) {
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i) {
        arguments.emplace_back(argv[i]);
        std::memset(argv[i], 0, arguments.back().size());
    }
    return arguments;
}

int runServer(cv::server::ServerStartup startup) {
    using cv::platform::StopSignals;
    QApplication::setApplicationName("Corvane Server");
    QApplication::setQuitOnLastWindowClosed(false);

    startup.programPath = cv::platform::programPath();

    // Both outlive the core: a stop signal that comes while the server ends is passed over
    // instead of ending the process before its window is gone.
    cv::server::ServerCore* running = nullptr;
    std::optional<StopSignals> stopSignals;
    cv::server::ServerCore core(startup);
    cv::server::TF_CVServer form(core);
    core.onQuit = [] { QTimer::singleShot(0, qApp, &QCoreApplication::quit); };
    core.Guarded("Stop signals", [&] {
        stopSignals.emplace([&running](int signal) {
            if (running)
                running->CloseDownOnSignal(StopSignals::name(signal));
        });
    });
    running = &core;
    form.showMinimized();
    const int exitCode = core.Start() ? QApplication::exec() : 2;
    running = nullptr;
    return exitCode;
}

} // namespace

int main(int argc, char** argv) {
    cv::server::ServerStartup startup;
    startup.arguments = TakeArguments(argc, argv);
    cv::platform::quietQtPlatformWarnings();
    // Everything the server loaded (the manager, its plug-ins and their dialogs, the terminal
    // components) is freed while the application still runs: the server's objects when
    // runServer returns, what is left when the application ends.
    const std::unique_ptr<QApplication> application(cv::platform::ensureApplication());
    if (!application)
        return 1;
    return runServer(std::move(startup));
}
