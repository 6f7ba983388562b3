/*
 * Declares the installer form, a QWidget that only renders what an InstallerSteps reference holds.
 * Its accessors expose the child widgets, and it signals closed when the window closes.
 */
#pragma once

#include "installer_steps.h"

#include <QWidget>

class QLabel;
class QProgressBar;
class QStatusBar;

namespace cv::installer {

// The form FormCVInstaller: it only shows what its steps tell.
class TFormCVInstaller : public QWidget {
    Q_OBJECT

public:
    explicit TFormCVInstaller(InstallerSteps& steps, QWidget* parent = nullptr);

    QLabel* statusLabel() const { return l_Status_; }
    QLabel* modePanel() const { return modePanel_; }
    QLabel* stepPanel() const { return stepPanel_; }
    QProgressBar* progressBar() const { return PB_; }

signals:
    void closed();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void showScreen();

    // Held by reference, so the steps object must outlive the form.
    InstallerSteps& steps_;
    QLabel* l_Status_;
    QStatusBar* sb_;
    QLabel* modePanel_;
    QLabel* stepPanel_;
    QProgressBar* PB_;
};

} // namespace cv::installer
