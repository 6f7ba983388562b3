/*
 * Shows installer progress in a small, always-on-top tool window that mirrors an InstallerSteps
 * object. The constructor builds a bold status label, a progress bar and a two-panel status bar,
 * centres the window, then follows the steps' screenChanged and closeRequested signals. showScreen
 * reads the current InstallerScreen and copies its texts, colour and progress into the widgets.
 * Closing the window emits closed.
 */
#include "installer_window.h"

#include "cv/platform/codec.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QProgressBar>
#include <QScreen>
#include <QStatusBar>
#include <QVBoxLayout>

namespace cv::installer {

TFormCVInstaller::TFormCVInstaller(InstallerSteps& steps, QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::WindowStaysOnTopHint), steps_(steps),
      l_Status_(new QLabel(this)), sb_(new QStatusBar(this)), modePanel_(new QLabel(sb_)),
      stepPanel_(new QLabel(sb_)), PB_(new QProgressBar(this)) {
    setObjectName("FormCVInstaller");
    setWindowTitle("Payment Component Installer");
    QFont font("Arial");
    font.setBold(true);
    font.setPixelSize(16);
    l_Status_->setFont(font);
    l_Status_->setObjectName("l_Status");
    PB_->setObjectName("PB");
    // Scaling the bar to kProgressMaximum lets showScreen pass screen.progress to it unchanged.
    PB_->setRange(0, InstallerScreen::kProgressMaximum);
    PB_->setTextVisible(false);
    modePanel_->setFixedWidth(100);
    stepPanel_->setMinimumWidth(50);
    sb_->addWidget(modePanel_);
    sb_->addWidget(stepPanel_, 1);
    sb_->setSizeGripEnabled(false);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(l_Status_);
    layout->addWidget(PB_);
    layout->addWidget(sb_);
    resize(420, 110);
    // Runs after resize so rect() has the final size; with no primary screen the window keeps its
    // default position.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());

    connect(&steps_, &InstallerSteps::screenChanged, this, &TFormCVInstaller::showScreen);
    connect(&steps_, &InstallerSteps::closeRequested, this, &QWidget::close);
    // Draws the current screen once, before any screenChanged signal arrives.
    showScreen();
}

void TFormCVInstaller::showScreen() {
    const InstallerScreen& screen = steps_.screen();
    // Screen texts are CP1252 bytes, so they are converted before display.
    l_Status_->setText(platform::fromCp1252(screen.status));
    switch (screen.statusColour) {
    case StatusColour::Plain:
        l_Status_->setStyleSheet({});
        break;
    case StatusColour::Failure:
        l_Status_->setStyleSheet("color: red");
        break;
    case StatusColour::Success:
        l_Status_->setStyleSheet("color: lime");
        break;
    }
    modePanel_->setText(platform::fromCp1252(screen.modePanel));
    stepPanel_->setText(platform::fromCp1252(screen.stepPanel));
    PB_->setVisible(screen.progressVisible);
    PB_->setValue(screen.progress);
}

void TFormCVInstaller::closeEvent(QCloseEvent* event) {
    event->accept();
    emit closed();
}

} // namespace cv::installer
