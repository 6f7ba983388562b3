#pragma once

#include "cv/plugin/pay_dialog.h"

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
};

} // namespace cv::plugin
