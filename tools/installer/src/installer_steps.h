#pragma once

#include <QObject>
#include <QTimer>

#include <string>
#include <vector>

namespace cv::installer {

// What the command line asks for. Each parameter is examined in turn and taken by the first
// rule it fits: a switch beginning with S (stay open), A (assembly) or U (force unregistering),
// an identifier beginning with '{', a parameter that names an existing file (a later one
// replaces an earlier one); anything else ("/codebase") is ignored.
struct InstallerParameters {
    std::string Guid;
    std::string ComponentFile;
    bool CloseWhenDone = true;
    bool AssemblyMode = false;
    bool ForceUnregister = false;
};
InstallerParameters ParseInstallerParameters(const std::vector<std::string>& arguments);

enum class StatusColour { Plain, Failure, Success };

// What the window shows.
struct InstallerScreen {
    std::string status; // l_Status
    StatusColour statusColour = StatusColour::Plain;
    std::string modePanel; // panel 0
    std::string stepPanel; // panel 1
    bool progressVisible = false;
    int progress = 0;
    static constexpr int kProgressMaximum = 100;
};

// The installer's steps, run by a timer: read the command line, look the registration up,
// register or unregister with the tool (the window keeps responding and the bar moves while it
// runs), look again and give the verdict.
class InstallerSteps : public QObject {
    Q_OBJECT

public:
    // The tools regsvr32 and RegAsm are taken from `toolFolder`.
    InstallerSteps(std::vector<std::string> arguments, std::string toolFolder,
                   QObject* parent = nullptr);

    // Starts the first step after 200 ms.
    void start();

    const InstallerScreen& screen() const { return screen_; }
    const InstallerParameters& parameters() const { return parameters_; }
    const std::string& RegisteredPath() const { return registeredPath_; }
    bool RegisterMode() const { return registerMode_; }
    bool isDone() const { return done_; }

signals:
    void screenChanged();
    // The verdict is shown (or the command line named no file).
    void done();
    // The program is to end.
    void closeRequested();

private:
    void TimerTimer();
    void StepProgress();
    void SetRegisterMode(bool registering);
    void ReadRegisteredPath();
    void RegisterComServer(const std::string& file, bool registering);
    void RegisterAssembly(const std::string& file, bool registering);
    // Runs a tool and waits for it while the timer keeps stepping; whether it ended with 0.
    bool RunTool(const std::string& tool, const std::vector<std::string>& arguments);
    void ShowVerdict();
    void finish();
    void changed() { emit screenChanged(); }

    std::vector<std::string> arguments_;
    std::string toolFolder_;
    InstallerParameters parameters_;
    std::string registeredPath_;
    bool registerMode_ = true;
    bool toolSucceeded_ = false;
    bool done_ = false;
    int tag_ = 0;
    QTimer timer_;
    InstallerScreen screen_;
};

} // namespace cv::installer
