#pragma once

#include <QObject>
#include <QStringList>
#include <QTimer>

class QWidget;

namespace cv::test {

// The cashier's steps on the pay dialog (the form "FormDoPay"), from the file that
// CV_TEST_PAY_DIALOG_SCRIPT names when the form is made, one a line, in order:
//   wait TEXT    until the status line or the terminal's display on the wait panel shows TEXT;
//                a display shown since the step before counts, however briefly it stood
//   option0      click the first option button (the right one)
//   option1      click the second option button (the left one)
//   answer TEXT  type TEXT into the answer field and press Enter
//   cancel       click Cancel
// A step waits until the form is shown with its control visible and enabled; an unknown step
// ends the script. Nothing is taken that a cashier at the screen could not do.
class CashierScript : public QObject {
public:
    // Keeps the steps of the file on the window just made, for the form it may turn out to be.
    static void noteSteps(QWidget& window);
    // Starts taking the steps kept on the form, once.
    static void attach(QWidget& form);

private:
    enum class Step { Taken, NotYet, Unknown };

    CashierScript(QWidget& form, QStringList steps);
    void takeSteps();
    Step take(const QString& step);

    QWidget& form_;
    QStringList steps_;
    // The terminal's displays since the last step taken.
    QStringList displayed_;
    QTimer poll_;
};

} // namespace cv::test
