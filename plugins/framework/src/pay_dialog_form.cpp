/*
 * Builds a fixed-layout, always-on-top Qt window for a payment dialog and keeps it in step with a
 * TFormDoPay object in both directions. The constructor lays out every widget, gives a ModalForm a
 * close check that asks the dialog, and only then registers the form as the dialog's host. User
 * input (typed text, option buttons, keypad, Confirm, Cancel, Escape) is forwarded to dialog
 * methods through RunGuarded with a handler name. screenChanged reads dialog_.Screen() and writes
 * it back onto the widgets, and the drawing_ flag keeps it from re-entering while it does so.
 */
#include "cv/plugin/pay_dialog_form.h"

#include "framework_support.h"

#include "cv/language_binding.h"
#include "cv/log_file.h"
#include "cv/platform/codec.h"
#include "cv/platform/modal_form.h"
#include "cv/plugin/dialog_logo.h"

#include <QComboBox>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTextDocument>
#include <QTextOption>

#include <exception>

namespace cv::plugin {

namespace {

using cv::platform::fromCp1252;
using cv::platform::toCp1252;

// Creates a child button at a fixed geometry with autoDefault off, so Enter while it has focus
// presses nothing; only a click or Space does.
QPushButton* makeButton(QWidget* parent, QRect geometry, const QString& caption = {}) {
    auto* button = new QPushButton(caption, parent);
    button->setGeometry(geometry);
    button->setAutoDefault(false);
    return button;
}

// A button that takes the focus is pressed by Enter as well as by Space, as the cashier expects
// after Enter in the amount moved the focus to Confirm. The form is no QDialog, so this makes no
// button the window's default: Enter elsewhere presses nothing.
QPushButton* makeFocusButton(QWidget* parent, QRect geometry) {
    QPushButton* button = makeButton(parent, geometry);
    button->setAutoDefault(true);
    return button;
}

// Joins the lines with '\n' after converting each from Windows-1252 and dropping every '\r', so
// {"A\r", "B"} becomes "A\nB". An empty vector gives an empty string.
QString memoText(const std::vector<std::string>& lines) {
    QString text;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0)
            text += '\n';
        text += fromCp1252(lines[i]).remove('\r');
    }
    return text;
}

void setVisibleEnabled(QWidget* widget, bool visible, bool enabled) {
    widget->setVisible(visible);
    widget->setEnabled(enabled);
}

} // namespace

// CustomizeWindowHint with only WindowTitleHint gives a title bar without close, minimise or
// maximise buttons, so closing goes through the dialog.
FormDoPay::FormDoPay(TFormDoPay& dialog)
    : QWidget(nullptr, Qt::Dialog | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint |
                           Qt::WindowTitleHint),
      dialog_(dialog), modal_(std::make_unique<cv::platform::ModalForm>(*this)) {
    setObjectName("FormDoPay");
    // The 546-pixel form area plus a 20-pixel status strip, which terminalPanel_ and statusText_
    // fill at y = 546.
    setFixedSize(354, 546 + 20);
    QFont font("Arial");
    font.setPixelSize(13);
    setFont(font);
    buildControls();
    // allowed starts false, so the close is refused unless CanClose actually ran and returned
    // true.
    modal_->setCloseCheck([this](int result) {
        bool allowed = false;
        RunGuarded(dialog_.Log, "FormCloseQuery", [&] { allowed = dialog_.CanClose(result); });
        return allowed;
    });
    // Registered only after buildControls, so the dialog is never given a host whose widgets do
    // not exist yet.
    dialog_.SetHost(this);
}

FormDoPay::~FormDoPay() {
    // Clears the host so the dialog keeps no pointer to a destroyed form.
    dialog_.SetHost(nullptr);
}

void FormDoPay::buildControls() {
    logoFrame_ = new QFrame(this);
    logoFrame_->setFrameShape(QFrame::Box);
    // The frame at (99,11) and 163x42 surrounds image1_ at (101,13) and 159x38, leaving a 2-pixel
    // border on each side.
    logoFrame_->setGeometry(99, 11, 163, 42);
    image1_ = new QLabel(this);
    image1_->setObjectName("Image1");
    image1_->setPixmap(QPixmap::fromImage(DialogLogo()));
    image1_->setGeometry(101, 13, 159, 38);
    // Shares the top area with the logo; screenChanged shows either this label or image1_ with its
    // frame, never both.
    extraStatus_ = new QLabel(this);
    extraStatus_->setObjectName("la_VIMExtraStatus");
    extraStatus_->setAlignment(Qt::AlignCenter);
    QFont extraFont("Arial");
    extraFont.setPixelSize(13);
    extraFont.setBold(true);
    extraStatus_->setFont(extraFont);
    extraStatus_->setGeometry(67, 1, 217, 16);
    extraStatus_->hide();
    imageLogo_ = new QLabel(this);
    imageLogo_->setPixmap(QPixmap::fromImage(DialogIcon()));
    imageLogo_->setGeometry(13, 13, 32, 32);
    auto* bevel = new QFrame(this);
    bevel->setFrameShape(QFrame::Panel);
    bevel->setFrameShadow(QFrame::Sunken);
    bevel->setGeometry(8, 65, 338, 121);

    confirmAmount_ = new QLabel(this);
    confirmAmount_->setObjectName("la_ConfirmAmount");
    confirmAmount_->setAlignment(Qt::AlignCenter);
    QFont bold = font();
    bold.setBold(true);
    confirmAmount_->setFont(bold);
    confirmAmount_->setGeometry(13, 77, 329, 28);

    QFont red = font();
    red.setBold(true);
    red.setPixelSize(16);
    // The panel sits 1 pixel inside the sunken bevel at (8,65). amount_ is created later as a
    // sibling, so it stacks above the panel.
    waitPanel_ = new QWidget(this);
    waitPanel_->setObjectName("pa_WaitForResponse");
    waitPanel_->setGeometry(9, 66, 337, 119);
    memo_ = new QPlainTextEdit(waitPanel_);
    memo_->setObjectName("mo_Status");
    memo_->setReadOnly(true);
    memo_->setFrameShape(QFrame::NoFrame);
    memo_->setFocusPolicy(Qt::NoFocus);
    memo_->setFont(red);
    memo_->setStyleSheet("color: red; background: transparent;");
    memo_->setGeometry(0, 0, 337, 82);
    memo_->document()->setDefaultTextOption(QTextOption(Qt::AlignHCenter));
    // option1_ is on the left and option0_ on the right. answer_ and choices_ share option1_'s
    // place at (8,85), so the screen's visibility flags decide which of the three shows.
    option1_ = makeFocusButton(waitPanel_, {8, 85, 144, 25});
    option0_ = makeFocusButton(waitPanel_, {185, 85, 144, 25});
    answer_ = new QLineEdit(waitPanel_);
    answer_->setGeometry(8, 85, 145, 25);
    choices_ = new QComboBox(waitPanel_);
    choices_->setGeometry(8, 85, 145, 25);
    // The tag is read from Screen() when the button is clicked, not when it is connected, so it
    // follows the current screen.
    connect(option1_, &QPushButton::clicked, [this] { sendOption(dialog_.Screen().option1.tag); });
    connect(option0_, &QPushButton::clicked, [this] { sendOption(dialog_.Screen().option0.tag); });
    // textEdited fires only for user edits, not for setText, so screenChanged writing the answer
    // back does not loop into SetAnswerText.
    connect(answer_, &QLineEdit::textEdited, [this](const QString& text) {
        RunGuarded(dialog_.Log, "ed_OptionEnterResponse",
                   [&] { dialog_.SetAnswerText(toCp1252(text)); });
    });
    connect(answer_, &QLineEdit::returnPressed, [this] { sendOption(dialog_.Screen().answerTag); });
    // activated fires only on a user choice, so setCurrentIndex in screenChanged does not call
    // SelectChoice.
    connect(choices_, &QComboBox::activated, [this](int index) {
        RunGuarded(dialog_.Log, "cb_OptionSelectChange", [&] { dialog_.SelectChoice(index); });
    });

    amount_ = new QLineEdit(this);
    amount_->setObjectName("ed_Belopp");
    amount_->setGeometry(131, 109, 97, 27);
    amount_->setFont(red);
    amount_->setStyleSheet("color: red;");
    // Routes the amount's key presses through eventFilter, which takes over Enter.
    amount_->installEventFilter(this);
    connect(amount_, &QLineEdit::textEdited, [this](const QString& text) {
        RunGuarded(dialog_.Log, "ed_Belopp", [&] { dialog_.SetAmountText(toCp1252(text)); });
    });

    confirm_ = makeFocusButton(this, {108, 196, 134, 37});
    confirm_->setObjectName("bu_Confirm");
    cancel_ = makeFocusButton(this, {260, 196, 85, 37});
    cancel_->setObjectName("bu_Cancel");
    cancel_->setStyleSheet("background-color: #c0392b; color: white;");
    connect(confirm_, &QPushButton::clicked, [this] {
        RunGuarded(dialog_.Log, "bu_ConfirmClick", [this] { dialog_.ConfirmClick(); });
    });
    connect(cancel_, &QPushButton::clicked, [this] {
        RunGuarded(dialog_.Log, "bu_CancelClick", [this] { dialog_.CancelClick(); });
    });

    // 1 2 3 / 4 5 6 / 7 8 9 / C 0 ,
    static constexpr int kColumns[] = {68, 140, 212};
    // Digit d goes to column (d-1)%3 and row (d-1)/3; for example 5 gives column 1 (x 140) and row
    // 1 (y 315). The bottom row holds C, 0 and the comma.
    static constexpr int kRows[] = {243, 315, 387, 459};
    for (int digit = 1; digit <= 9; ++digit)
        keys_[digit] = makeButton(this, {kColumns[(digit - 1) % 3], kRows[(digit - 1) / 3], 65, 65},
                                  QString::number(digit));
    // keys_ is indexed by value: 0 to 9 are the digits, 10 is C and 11 is the comma, which the
    // click handler below depends on.
    keys_[10] = makeButton(this, {kColumns[0], kRows[3], 65, 65}, "C");
    keys_[0] = makeButton(this, {kColumns[1], kRows[3], 65, 65}, "0");
    keys_[11] = makeButton(this, {kColumns[2], kRows[3], 65, 65}, ",");
    for (int key = 0; key < 12; ++key) {
        // The keys never take focus, so a press leaves the caret in the field being edited.
        keys_[key]->setFocusPolicy(Qt::NoFocus);
        // key is captured by value, so each lambda keeps its own index.
        connect(keys_[key], &QPushButton::clicked, [this, key] {
            RunGuarded(dialog_.Log, "bu_NumKeyClick", [&] {
                if (key == 10)
                    clearEditText();
                else
                    insertKeyText(key == 11 ? QString(",") : QString::number(key));
            });
        });
    }

    terminalPanel_ = new QLabel(this);
    terminalPanel_->setGeometry(0, 546, 50, 20);
    terminalPanel_->setFrameShape(QFrame::Panel);
    terminalPanel_->setFrameShadow(QFrame::Sunken);
    statusText_ = new QLabel(this);
    statusText_->setObjectName("sb");
    statusText_->setGeometry(50, 546, 304, 20);
    statusText_->setFrameShape(QFrame::Panel);
    statusText_->setFrameShadow(QFrame::Sunken);
}

QPushButton* FormDoPay::NumKey(int key) const {
    return keys_.at(static_cast<std::size_t>(key));
}

// Sets text only where it differs, because QLineEdit::setText resets the caret and selection the
// cashier may be using.
void FormDoPay::screenChanged() {
    if (drawing_)
        return;
    drawing_ = true;
    const PayDialogScreen& screen = dialog_.Screen();
    setWindowTitle(fromCp1252(screen.caption));
    terminalPanel_->setText(fromCp1252(screen.terminalPanel));
    statusText_->setText(fromCp1252(screen.statusText));
    extraStatus_->setText(fromCp1252(screen.extraStatus));
    extraStatus_->setVisible(screen.extraStatusVisible);
    // The logo and its frame are hidden whenever the extra status is shown in the same place.
    image1_->setVisible(!screen.extraStatusVisible);
    logoFrame_->setVisible(!screen.extraStatusVisible);
    image1_->setToolTip(fromCp1252(screen.logoHint));
    confirmAmount_->setText(fromCp1252(screen.confirmAmountCaption));
    confirmAmount_->setVisible(screen.confirmAmountVisible);
    confirm_->setText(fromCp1252(screen.confirmCaption));
    cancel_->setText(fromCp1252(screen.cancelCaption));
    confirm_->setVisible(screen.confirmVisible);
    cancel_->setVisible(screen.cancelVisible);
    const QString amount = fromCp1252(screen.amountText);
    if (amount_->text() != amount)
        amount_->setText(amount);
    setVisibleEnabled(amount_, screen.amountVisible, screen.amountEnabled);
    // The whole keypad is enabled or disabled together.
    for (QPushButton* key : keys_)
        key->setEnabled(screen.keypadEnabled);
    waitPanel_->setVisible(screen.waitPanelVisible);
    memo_->setVisible(screen.memoVisible);
    const QString memo = memoText(screen.memo);
    // The memo is rewritten and scrolled to its last line only when its text changed, so an
    // unchanged screen keeps the user's scroll position.
    if (memo_->toPlainText() != memo) {
        memo_->setPlainText(memo);
        memo_->verticalScrollBar()->setValue(memo_->verticalScrollBar()->maximum());
    }
    // Pairs each option button with its screen option and applies caption, visibility and enabled
    // state the same way to both.
    for (auto [button, option] :
         {std::pair{option0_, &screen.option0}, std::pair{option1_, &screen.option1}}) {
        button->setText(fromCp1252(option->caption));
        setVisibleEnabled(button, option->visible, option->enabled);
    }
    const QString answer = fromCp1252(screen.answerText);
    if (answer_->text() != answer)
        answer_->setText(answer);
    setVisibleEnabled(answer_, screen.answerVisible, screen.answerEnabled);
    // The list is rebuilt only when the item count changes. The index is applied on every call.
    if (choices_->count() != static_cast<int>(screen.choices.size())) {
        choices_->clear();
        for (const std::string& choice : screen.choices)
            choices_->addItem(fromCp1252(choice));
    }
    choices_->setCurrentIndex(screen.choiceIndex);
    setVisibleEnabled(choices_, screen.choiceVisible, screen.choiceEnabled);
    // Focus goes only to a visible field; isVisible is also false while the form itself is hidden.
    if (screen.focus == DialogFocus::Amount && amount_->isVisible())
        amount_->setFocus();
    else if (screen.focus == DialogFocus::Answer && answer_->isVisible())
        answer_->setFocus();
    drawing_ = false;
}

int FormDoPay::showMessage(const std::string& text, int dialogType, int buttons) {
    // Returns whatever DoMessageDlgOnTop returns.
    return cv::DoMessageDlgOnTop(text, dialogType, buttons);
}

// These members forward modal state and the modal run to the ModalForm built in the constructor.
int FormDoPay::modalResult() const {
    return modal_->modalResult();
}
void FormDoPay::setModalResult(int result) {
    modal_->setModalResult(result);
}
bool FormDoPay::inModalRun() const {
    return modal_->inModalRun();
}
int FormDoPay::runModal() {
    return modal_->showModal();
}
bool FormDoPay::isShown() const {
    return isVisible();
}
void FormDoPay::showForm() {
    show();
}
void FormDoPay::hideForm() {
    hide();
}

void FormDoPay::bringToFront() {
    // A hidden form is not raised.
    if (isVisible())
        cv::platform::bringToFront(*this);
}

void FormDoPay::pumpUntil(const std::function<bool()>& done) {
    cv::platform::pumpEventsUntil(done);
}

void FormDoPay::insertKeyText(const QString& text) {
    // Types into the amount when it is visible, else into the answer, then passes the whole new
    // text to the dialog. For example, "12" with the caret at the end and key 5 becomes
    // SetAmountText("125").
    QLineEdit* target = amount_->isVisible() ? amount_ : answer_;
    target->insert(text); // replaces a selection, else inserts at the caret
    target->setFocus();
    if (target == amount_)
        dialog_.SetAmountText(toCp1252(target->text()));
    else
        dialog_.SetAnswerText(toCp1252(target->text()));
}

void FormDoPay::clearEditText() {
    // The same choice of target as insertKeyText; the dialog is given an empty text.
    QLineEdit* target = amount_->isVisible() ? amount_ : answer_;
    target->clear();
    target->setFocus();
    if (target == amount_)
        dialog_.SetAmountText({});
    else
        dialog_.SetAnswerText({});
}

void FormDoPay::sendOption(int tag) {
    RunGuarded(dialog_.Log, "OnSendResponseOption", [&] { dialog_.OnSendResponseOption(tag); });
}

// Escape acts as Cancel and is not passed on; every other key gets the default handling.
void FormDoPay::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        RunGuarded(dialog_.Log, "FormKeyPress", [this] { dialog_.CancelClick(); });
        return;
    }
    QWidget::keyPressEvent(event);
}

// An activated dialog puts the caret where the cashier types: the amount, else the answer.
void FormDoPay::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // Acts only when the window becomes active. Unlike screenChanged, it also requires the field
    // to be enabled.
    if (event->type() != QEvent::ActivationChange || !isActiveWindow())
        return;
    if (amount_->isVisible() && amount_->isEnabled())
        amount_->setFocus();
    else if (answer_->isVisible() && answer_->isEnabled())
        answer_->setFocus();
}

// Enter in the amount moves to Confirm, so the next Enter presses it.
bool FormDoPay::eventFilter(QObject* watched, QEvent* event) {
    if (watched == amount_ && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            if (confirm_->isEnabled() && confirm_->isVisible())
                confirm_->setFocus();
            // Enter in the amount is always consumed, even when Confirm is hidden or disabled, so
            // the amount field never sees it.
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace cv::plugin
