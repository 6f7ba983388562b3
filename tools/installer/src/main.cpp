// CV_Installer [/S] [/ASM] [/U] [{identifier}] <component file> [/codebase]
// Registers (or unregisters) one component file with regsvr32 or RegAsm, which lie beside it.
// The exit code is always 0; whoever started it looks the registration up itself.
#include "installer_steps.h"
#include "installer_window.h"

#include "cv/platform/application.h"
#include "cv/platform/files.h"
#include "cv/platform/library.h"
#include "cv/platform/qt_messages.h"

#include <QApplication>

int main(int argc, char** argv) {
    cv::platform::quietQtPlatformWarnings();
    QApplication* application = cv::platform::ensureApplication();
    if (!application)
        return 0;
    std::vector<std::string> arguments(argv + 1, argv + argc);
    cv::installer::InstallerSteps steps(std::move(arguments),
                                        cv::platform::folderOf(cv::platform::programPath()));
    cv::installer::TFormCVInstaller form(steps);
    QObject::connect(&form, &cv::installer::TFormCVInstaller::closed, application,
                     &QApplication::quit, Qt::QueuedConnection);
    form.show();
    steps.start();
    application->exec();
    return 0;
}
