#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QStringList>
#include <QTimer>

class QDialog;

namespace cv::test {

// The operator's steps in the configuration dialog (the dialog "FormConfigureRW"), from the
// file that CV_TEST_CONFIGURATION_SCRIPT names when the dialog is shown, one a line:
//   kind <type name>   choose the kind in the list of available solutions
//   new, register, check, delete, master, reset, update   press that button
//   name <text>        type the display name
//   row <key>=<value>  enter the value of the key on the page shown
//   select <grid row>  click that row of the active solutions (1 is the first)
//   cancel             press Cancel (while a solution is edited)
//   exit, closeall     the dialog's Exit and Close All commands
// Each step waits until its control can be used, as an operator would, and the steps are taken
// one after another; then the dialog is closed if it is still open. An unknown step, a key that
// has no row, or a step that cannot be taken within a minute ends the script.
class OperatorScript : public QObject {
public:
    // Starts the steps for this showing of the dialog, when the variable names a file.
    static void start(QDialog& dialog);

private:
    enum class Step { Taken, NotYet, Unknown };

    OperatorScript(QDialog& dialog, QStringList steps);
    void takeNextStep();
    Step take(const QString& step);
    void stop();
    // Stops and closes the dialog if it is still open.
    void end();

    QDialog& dialog_;
    QStringList steps_;
    QTimer poll_;
    QElapsedTimer stepWait_;
    bool taking_ = false;
};

} // namespace cv::test
