#pragma once

#include "cv/plugin/pay_dialog.h"

#include <QStringList>
#include <QWidget>

#include <array>
#include <memory>

class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace cv::platform {
class ModalForm;
}

namespace cv::plugin {

// The form FormDoPay: draws a dialog's screen and passes the cashier's input to its logic. It is
// the logic's window: modal runs, message boxes, showing, hiding and waits go through it.
//
// When the environment variable CV_TEST_PAY_DIALOG_SCRIPT names a file (tests only), the steps
// in it are taken on the form as a cashier would, one a line, in order:
//   wait TEXT    until the status line or the terminal's display on the wait panel shows TEXT
//   option0      click the first option button (the right one)
//   option1      click the second option button (the left one)
//   answer TEXT  type TEXT into the answer field and press Enter
//   cancel       click Cancel
// A step waits until the form is shown with its control visible and enabled; an unknown step
// ends the script. Nothing is taken that a cashier at the screen could not do.
class FormDoPay final : public QWidget, public PayDialogHost {
public:
    explicit FormDoPay(TFormDoPay& dialog);
    ~FormDoPay() override;

    // PayDialogHost
    void screenChanged() override;
    int showMessage(const std::string& textCp1252, int dialogType, int buttons) override;
    int modalResult() const override;
    void setModalResult(int result) override;
    bool inModalRun() const override;
    int runModal() override;
    bool isShown() const override;
    void showForm() override;
    void hideForm() override;
    void bringToFront() override;
    void pumpUntil(const std::function<bool()>& done) override;

    // The controls, for tests that click them and pictures of the dialog.
    QPushButton* ConfirmButton() const { return confirm_; }
    QPushButton* CancelButton() const { return cancel_; }
    QLineEdit* AmountEdit() const { return amount_; }
    QPushButton* NumKey(int key) const; // 0 to 9, 10 = C, 11 = ","
    QLabel* StatusPanel() const { return statusText_; }
    QWidget* WaitPanel() const { return waitPanel_; }
    QLabel* ExtraStatusLabel() const { return extraStatus_; }
    QLabel* LogoImage() const { return image1_; }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildControls();
    void insertKeyText(const QString& text);
    void clearEditText();
    void sendOption(int tag);
    enum class ScriptStep { Taken, NotYet, Unknown };
    void queueScriptSteps();
    void takeScriptSteps();
    // A wait that is over counts as taken; an unknown step ends the script.
    ScriptStep takeScriptStep(const QString& step);

    TFormDoPay& dialog_;
    std::unique_ptr<cv::platform::ModalForm> modal_;
    QFrame* logoFrame_ = nullptr;
    QLabel* image1_ = nullptr;
    QLabel* extraStatus_ = nullptr;
    QLabel* imageLogo_ = nullptr;
    QLabel* confirmAmount_ = nullptr;
    QWidget* waitPanel_ = nullptr;
    QPlainTextEdit* memo_ = nullptr;
    QPushButton* option1_ = nullptr;
    QPushButton* option0_ = nullptr;
    QLineEdit* answer_ = nullptr;
    QComboBox* choices_ = nullptr;
    QLineEdit* amount_ = nullptr;
    QPushButton* confirm_ = nullptr;
    QPushButton* cancel_ = nullptr;
    std::array<QPushButton*, 12> keys_{};
    QLabel* terminalPanel_ = nullptr;
    QLabel* statusText_ = nullptr;
    bool drawing_ = false;
    QStringList script_;
    bool scriptStepQueued_ = false;
};

} // namespace cv::plugin
