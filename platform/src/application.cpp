#include "cv/platform/application.h"

#include <QApplication>

#include <clocale>
#include <cstdlib>
#include <string>

namespace cv::platform {

namespace {

bool hasDisplay() {
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return (x11 != nullptr && *x11 != '\0') || (wayland != nullptr && *wayland != '\0');
}

// QCoreApplication applies the environment's locale to the whole process; the host program
// chose its own (decimal separator, character set), so it is put back afterwards.
class ProcessLocaleKeeper {
public:
    ProcessLocaleKeeper() {
        const char* current = std::setlocale(LC_ALL, nullptr);
        saved_ = current != nullptr ? current : "C";
    }
    ~ProcessLocaleKeeper() { std::setlocale(LC_ALL, saved_.c_str()); }
    ProcessLocaleKeeper(const ProcessLocaleKeeper&) = delete;
    ProcessLocaleKeeper& operator=(const ProcessLocaleKeeper&) = delete;

private:
    std::string saved_;
};

QApplication* createApplication() {
    // QApplication keeps references to argc and argv for its whole life.
    static char programName[] = "cv";
    static char platformOption[] = "-platform";
    static char offscreen[] = "offscreen";
    static char* arguments[] = {programName, platformOption, offscreen, nullptr};
    static int argumentCount = hasDisplay() ? 1 : 3;
    const ProcessLocaleKeeper localeKeeper;
    return new QApplication(argumentCount, arguments);
}

} // namespace

QApplication* ensureApplication() {
    if (QCoreApplication::instance() != nullptr)
        return qobject_cast<QApplication*>(QCoreApplication::instance());
    return createApplication();
}

bool windowsReachAPerson() {
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr)
        return false;
    const QString platform = QGuiApplication::platformName();
    return platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
}

bool dialogsReachAPerson() {
    return windowsReachAPerson();
}

} // namespace cv::platform
