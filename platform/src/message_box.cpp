/*
 * Shows message boxes that take request bits for buttons and return a result code, using
 * QMessageBox. Every box is written to the process log first. An installed answerer then replaces
 * the dialog entirely. When no application exists or no person can see windows, the call returns
 * the result a close without an answer would give. kAnswerButtons maps each request bit to its Qt
 * button and result, and its order decides which button counts as first and which one Escape
 * presses.
 */
#include "cv/platform/message_box.h"

#include "cv/platform/codec.h"

#include "cv/platform/application.h"
#include "cv/platform/process_log.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>

#include <array>
#include <mutex>
#include <utility>
#include <vector>

namespace cv::platform {

namespace {

// Request bits outside this mask are dropped before any button is chosen.
constexpr int kMeaningfulButtons = 0x7FF;

// bit is the request flag. result is what a click on the button returns.
struct ButtonKind {
    int bit;
    int result;
    QMessageBox::StandardButton standard; // NoButton: Qt has none, a labelled one is added
};

// In bit order, which is also the order "the first button of the set" refers to.
constexpr std::array<ButtonKind, 10> kAnswerButtons = {{
    {MessageButton::Yes, MessageResult::Yes, QMessageBox::Yes},
    {MessageButton::No, MessageResult::No, QMessageBox::No},
    {MessageButton::Ok, MessageResult::Ok, QMessageBox::Ok},
    {MessageButton::Cancel, MessageResult::Cancel, QMessageBox::Cancel},
    {MessageButton::Abort, MessageResult::Abort, QMessageBox::Abort},
    {MessageButton::Retry, MessageResult::Retry, QMessageBox::Retry},
    {MessageButton::Ignore, MessageResult::Ignore, QMessageBox::Ignore},
    {MessageButton::All, MessageResult::All, QMessageBox::NoButton},
    {MessageButton::NoToAll, MessageResult::NoToAll, QMessageBox::NoToAll},
    {MessageButton::YesToAll, MessageResult::YesToAll, QMessageBox::YesToAll},
}};

// A set with no answer button, or with only Help, gets Ok added, so even an empty request still
// shows Ok. For example, Help alone becomes Help|Ok.
int effectiveButtons(int buttons) {
    const int meaningful = buttons & kMeaningfulButtons;
    return (meaningful & ~MessageButton::Help) == 0 ? meaningful | MessageButton::Ok : meaningful;
}

// Cancel wins, then No, then the first button in bit order. Yes|No gives No; Abort|Retry|Ignore
// gives Abort.
int closedWithoutAnswerResult(int buttons) {
    const int set = effectiveButtons(buttons);
    if ((set & MessageButton::Cancel) != 0)
        return MessageResult::Cancel;
    if ((set & MessageButton::No) != 0)
        return MessageResult::No;
    for (const ButtonKind& kind : kAnswerButtons)
        if ((set & kind.bit) != 0)
            return kind.result;
    return MessageResult::Ok;
}

std::mutex answererMutex;
std::function<int(const MessageBoxRequest&)> installedAnswerer;

// Returns a copy, so the answerer runs without the lock held and may itself install another
// answerer without deadlocking.
std::function<int(const MessageBoxRequest&)> currentAnswerer() {
    const std::lock_guard lock(answererMutex);
    return installedAnswerer;
}

bool nobodyCanClick() {
    return ensureApplication() == nullptr || !windowsReachAPerson();
}

QMessageBox::Icon iconOf(int dialogType) {
    switch (dialogType) {
    case MessageDialogType::Warning:
        return QMessageBox::Warning;
    case MessageDialogType::Error:
        return QMessageBox::Critical;
    case MessageDialogType::Information:
        return QMessageBox::Information;
    case MessageDialogType::Confirmation:
        return QMessageBox::Question;
    default:
        return QMessageBox::NoIcon;
    }
}

const char* logLevelOf(int dialogType) {
    switch (dialogType) {
    case MessageDialogType::Warning:
        return "WARNING";
    case MessageDialogType::Error:
        return "ERROR";
    default:
        return "INFO";
    }
}

QString titleOf(int dialogType) {
    switch (dialogType) {
    case MessageDialogType::Warning:
        return QStringLiteral("Warning");
    case MessageDialogType::Error:
        return QStringLiteral("Error");
    case MessageDialogType::Information:
        return QStringLiteral("Information");
    case MessageDialogType::Confirmation:
        return QStringLiteral("Confirm");
    default:
        // A dialog type that is not listed takes the application's display name as its title.
        return QGuiApplication::applicationDisplayName();
    }
}

} // namespace

void setMessageBoxAnswerer(std::function<int(const MessageBoxRequest&)> answerer) {
    const std::lock_guard lock(answererMutex);
    installedAnswerer = std::move(answerer);
}

int runModalMessageBox(const MessageBoxRequest& request) {
    if (ensureApplication() == nullptr)
        return closedWithoutAnswerResult(request.buttons);

    QMessageBox box(
        iconOf(request.dialogType), titleOf(request.dialogType),
        fromCp1252(request.textCp1252).replace(QLatin1String("\r\n"), QLatin1String("\n")),
        QMessageBox::NoButton, nullptr, Qt::Dialog | Qt::WindowStaysOnTopHint);
    // PlainText keeps markup in the text from being shown as rich text.
    box.setTextFormat(Qt::PlainText);

    const int set = effectiveButtons(request.buttons);
    const int escapeResult = closedWithoutAnswerResult(request.buttons);
    std::vector<std::pair<QAbstractButton*, int>> resultOfButton;
    for (const ButtonKind& kind : kAnswerButtons) {
        if ((set & kind.bit) == 0)
            continue;
        QAbstractButton* button = kind.standard != QMessageBox::NoButton
                                      ? box.addButton(kind.standard)
                                      : box.addButton(QStringLiteral("All"), QMessageBox::YesRole);
        resultOfButton.emplace_back(button, kind.result);
        // Escape and the window's close button then give the same result as the path taken when
        // nobody can click.
        if (kind.result == escapeResult)
            box.setEscapeButton(button);
    }
    if ((set & MessageButton::Help) != 0) {
        // With no help file the button has nothing to do; it must not close the box either.
        QObject::disconnect(box.addButton(QMessageBox::Help), &QAbstractButton::clicked, nullptr,
                            nullptr);
    }

    // Without a parent QDialog centres the box on the screen when it is shown.
    box.exec();

    for (const auto& [button, result] : resultOfButton)
        if (box.clickedButton() == button)
            return result;
    // Reached when no listed button was clicked, as happens when the box was closed some other
    // way.
    return escapeResult;
}

int showMessageBox(const std::string& textCp1252, int dialogType, int buttons) {
    // Whoever answers, and even when nobody can: the box closes, the log keeps what it said.
    writeProcessLog(logLevelOf(dialogType), "Message box: " + textCp1252);
    const MessageBoxRequest request{textCp1252, dialogType, buttons};
    // An installed answerer takes precedence even when a person could click the dialog.
    if (const auto answerer = currentAnswerer())
        return answerer(request);
    // runModalMessageBox checks for the application again for callers that reach it directly; here
    // visibility to a person is checked as well.
    if (nobodyCanClick())
        return closedWithoutAnswerResult(buttons);
    return runModalMessageBox(request);
}

} // namespace cv::platform
