#pragma once

#include "cv/platform/process.h"

#include <QWidget>

#include <chrono>
#include <optional>
#include <string>

class QLabel;
class QProgressBar;
class QStatusBar;
class QTimer;

namespace cv::checkprocess {

// The pause between two looks at the watched process when the environment does not shorten it
// (CV_CHECKPROCESS_LOOK_MS, for tests): three looks make the grace period of about six seconds.
constexpr std::chrono::milliseconds defaultLookInterval{2000};

// The look interval from CV_CHECKPROCESS_LOOK_MS (1 to 60000), else the default.
std::chrono::milliseconds lookIntervalFromEnvironment();

// A parameter containing "exe" names the program to end; any other is a process id.
bool namesAProgram(const std::string& parameter);

// The process id a parameter gives: decimal digits only, 1 or more. Nothing for 0, a negative
// number (a process group to the kernel) or any other text.
std::optional<pid_t> parseProcessId(const std::string& parameter);

// The checker's one window. It walks through its steps on a timer, hides itself at the first,
// terminates the watched process when it outlives the grace period and closes after the
// verdict. Only the process opened when the parameter is read is ever terminated: it is held by
// a handle, so a process that later gets the same id is never hit.
class TFormCheckProcess : public QWidget {
    Q_OBJECT

public:
    TFormCheckProcess(std::string parameter, std::chrono::milliseconds lookInterval,
                      QWidget* parent = nullptr);

    QLabel* l_Status = nullptr;
    QStatusBar* sb = nullptr;
    QLabel* processPanel = nullptr; // panel 0
    QLabel* stepPanel = nullptr;    // panel 1
    QProgressBar* PB = nullptr;
    QTimer* Timer = nullptr;

    pid_t ProcessId = 0;
    QString ExeName;
    bool CloseWhenDone = false;

signals:
    // The verdict is set; the window closes at the same moment when CloseWhenDone.
    void checkDone();

private:
    void FormCreate();
    void ParseCheckerParameters();
    bool ProcessExists();
    std::optional<platform::ProcessHandle> FindProcessByExeName(const std::string& name) const;
    bool KillProcess();
    void CheckGone();
    void StepProgress();
    void TimerTimer();
    void setStatus(const QString& text, const QColor& colour);

    std::string parameter_;
    std::chrono::milliseconds lookInterval_;
    int tag_ = 0;
    std::optional<platform::ProcessHandle> process_;
};

} // namespace cv::checkprocess
