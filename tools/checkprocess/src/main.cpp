// CV_CheckProcess <process id>   gives the process about six seconds to end, then ends it
// CV_CheckProcess <program.exe>  ends the first process running that program at once
#include "check_process_form.h"

#include "cv/platform/application.h"
#include "cv/platform/qt_messages.h"

#include <QApplication>

#include <cstdio>

int main(int argc, char** argv) {
    // Any other number of parameters ends the program before it has a window.
    if (argc != 2)
        return 0;
    const std::string parameter = argv[1];
    if (!cv::checkprocess::namesAProgram(parameter) &&
        !cv::checkprocess::parseProcessId(parameter)) {
        std::fprintf(stderr, "CV_CheckProcess: \"%s\" is not a process id (1 or more)\n",
                     parameter.c_str());
        return 2;
    }
    cv::platform::quietQtPlatformWarnings();
    QApplication* application = cv::platform::ensureApplication();
    if (!application)
        return 1;
    cv::checkprocess::TFormCheckProcess form(parameter,
                                             cv::checkprocess::lookIntervalFromEnvironment());
    QObject::connect(&form, &cv::checkprocess::TFormCheckProcess::checkDone, application,
                     &QApplication::quit, Qt::QueuedConnection);
    form.show();
    application->exec();
    return 0;
}
