#include "cv/platform/message_box.h"

#include "cv/platform/codec.h"

#include "cv/platform/application.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace cv::platform {

namespace {

constexpr int kMeaningfulButtons = 0x7FF;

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

int effectiveButtons(int buttons) {
    const int meaningful = buttons & kMeaningfulButtons;
    return (meaningful & ~MessageButton::Help) == 0 ? meaningful | MessageButton::Ok : meaningful;
}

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

std::function<int(const MessageBoxRequest&)> currentAnswerer() {
    const std::lock_guard lock(answererMutex);
    return installedAnswerer;
}

std::string_view trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos)
        return {};
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

std::optional<int> parseAnswerLine(std::string_view line) {
    const std::string_view text = trimmed(line);
    if (text.empty())
        return std::nullopt;
    int answer = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), answer);
    const bool isResult = error == std::errc() && end == text.data() + text.size() &&
                          answer >= MessageResult::Ok && answer <= MessageResult::YesToAll;
    return isResult ? answer : 0;
}

std::string readWhole(int descriptor) {
    std::string content;
    std::array<char, 4096> chunk{};
    for (;;) {
        const ssize_t count = ::read(descriptor, chunk.data(), chunk.size());
        if (count <= 0)
            return content;
        content.append(chunk.data(), static_cast<std::size_t>(count));
    }
}

void replaceContent(int descriptor, std::string_view content) {
    if (::ftruncate(descriptor, 0) != 0)
        return;
    std::size_t written = 0;
    while (written < content.size()) {
        const ssize_t count = ::pwrite(descriptor, content.data() + written,
                                       content.size() - written, static_cast<off_t>(written));
        if (count <= 0)
            return;
        written += static_cast<std::size_t>(count);
    }
}

// Takes the first answer off the queue file; 0 stands for "closed without an answer".
std::optional<int> takeQueuedAnswer() {
    const char* queuePath = std::getenv("CV_TEST_UI_ANSWERS");
    if (queuePath == nullptr || *queuePath == '\0')
        return std::nullopt;
    const int descriptor = ::open(queuePath, O_RDWR | O_CLOEXEC);
    if (descriptor < 0)
        return std::nullopt;
    std::optional<int> answer;
    if (::flock(descriptor, LOCK_EX) == 0) {
        const std::string content = readWhole(descriptor);
        std::size_t position = 0;
        while (!answer && position < content.size()) {
            std::size_t lineEnd = content.find('\n', position);
            if (lineEnd == std::string::npos)
                lineEnd = content.size();
            answer =
                parseAnswerLine(std::string_view(content).substr(position, lineEnd - position));
            position = lineEnd + 1;
        }
        if (position > 0)
            replaceContent(descriptor,
                           std::string_view(content).substr(std::min(position, content.size())));
    }
    ::close(descriptor);
    return answer;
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
    return escapeResult;
}

int showMessageBox(const std::string& textCp1252, int dialogType, int buttons) {
    const MessageBoxRequest request{textCp1252, dialogType, buttons};
    if (const auto answerer = currentAnswerer())
        return answerer(request);
    if (const std::optional<int> queued = takeQueuedAnswer())
        return *queued != 0 ? *queued : closedWithoutAnswerResult(buttons);
    if (nobodyCanClick())
        return closedWithoutAnswerResult(buttons);
    return runModalMessageBox(request);
}

} // namespace cv::platform
