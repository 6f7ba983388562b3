// cvserver: the payment server. One window, living in the notification area.
#include "server_core.h"
#include "server_window.h"

#include "cv/platform/application.h"
#include "cv/platform/library.h"
#include "cv/platform/qt_messages.h"

#include <QApplication>
#include <QTimer>

#include <memory>

namespace {

int runServer(int argc, char** argv) {
    QApplication::setApplicationName("Corvane Server");
    QApplication::setQuitOnLastWindowClosed(false);

    cv::server::ServerStartup startup;
    startup.programPath = cv::platform::programPath();
    for (int i = 1; i < argc; ++i)
        startup.arguments.emplace_back(argv[i]);

    cv::server::ServerCore core(startup);
    cv::server::TF_CVServer form(core);
    core.onQuit = [] { QTimer::singleShot(0, qApp, &QCoreApplication::quit); };
    form.showMinimized();
    if (!core.Start())
        return 2;
    return QApplication::exec();
}

} // namespace

int main(int argc, char** argv) {
    cv::platform::quietQtPlatformWarnings();
    // Everything the server loaded (the manager, its plug-ins and their dialogs, the terminal
    // components) is freed while the application still runs: the server's objects when
    // runServer returns, what is left when the application ends.
    const std::unique_ptr<QApplication> application(cv::platform::ensureApplication());
    if (!application)
        return 1;
    return runServer(argc, argv);
}
