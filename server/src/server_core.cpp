/*
 * Builds the server core and carries its reporting path. The constructor finds the manager
 * library, sends its messages to the Log page and status panel, and sets up the timers and the
 * tray icon before the start-up chores run. Each reporting method appends to a capped ScreenLines
 * memo or a panel and then calls Changed, which tells the window. CallGuard counts calls into the
 * manager and posts a pending close once the last one ends.
 */
#include "server_core.h"

#include "tray_pictures.h"

#include "cv/home.h"
#include "cv/platform/codec.h"
#include "cv/platform/files.h"

#include <QLocale>

#include <cstdlib>
#include <unistd.h>

namespace cv::server {

namespace {

// Returns an empty string when getcwd fails, for example on a path longer than the 4096-byte
// buffer; c_str cuts the copy at the terminating zero.
std::string CurrentFolder() {
    std::string buffer(4096, '\0');
    if (!::getcwd(buffer.data(), buffer.size()))
        return {};
    return buffer.c_str();
}

// CR, LF and CRLF each count as one break, and every break yields a line: "a\r\nb\n" gives "a",
// "b" and a final empty line, and empty text gives one empty line.
std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::string line;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r' || c == '\n') {
            lines.push_back(line);
            line.clear();
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
        } else {
            line += c;
        }
    }
    lines.push_back(line);
    return lines;
}

} // namespace

ServerCore::ServerCore(const ServerStartup& startup) : startup_(startup) {
    home_ = platform::folderOf(startup_.programPath);
    manager_ = std::make_unique<TModuleMasterCV>(
        TModuleMasterCV::FindLibrary(CurrentFolder(), home_, HomeOfCorvaneSetting()));
    manager_->OnMessage = [this](const std::string& message) { ShowMessageLine(message); };

    executionTimer_.setSingleShot(true);
    QObject::connect(&executionTimer_, &QTimer::timeout, [this] { TimerSimulationTimer(); });
    supervisionTimer_.setInterval(50);
    QObject::connect(&supervisionTimer_, &QTimer::timeout, [this] {
        // A step that failed must not end supervision: it is tried again at the next tick.
        if (!Guarded("Supervision timer", [this] { TimerCVTimer(); }) && !quitting_ &&
            !supervisionTimer_.isActive())
            supervisionTimer_.start();
    });

    // One icon per TrayPicture value, in enum order, so setPictureIndex takes those values.
    std::vector<QIcon> pictures;
    for (int picture = 0; picture < PictureCount; ++picture)
        pictures.push_back(TrayPictureIcon(picture));
    tray_.setPictures(std::move(pictures));
    tray_.setHint("Tollgate Server");
    tray_.setPictureIndex(PictureNoManager);
    tray_.onDoubleClick = [this] { Guarded("Hide/Show", [this] { ActionHideShow(); }); };

    InitServer();
    SetServiceMode(false);
    // LogInfo dereferences log_, so one of the calls above has to have created it.
    LogInfo("SET DecimalSeparator \"" + QLocale::system().decimalPoint().toStdString() +
            "\" => \",\"");
    CheckBamboraInstallation();
    LoadSettings();
}

// Timers stop first so no tick runs during destruction, and the endpoint closes so no message
// arrives; the manager's callback captures this and is cleared.
ServerCore::~ServerCore() {
    executionTimer_.stop();
    supervisionTimer_.stop();
    if (endpoint_)
        endpoint_->close();
    manager_->OnMessage = nullptr;
    log_->Status(std::string(20, '+') + " CVserver ended");
}

bool ServerCore::Start() {
    // Reserved for the start-up id from the first message on, until the start-up steps ran.
    SetTransaction(std::string(protocol::StartUpId));
    endpoint_ = std::make_unique<platform::MessageEndpoint>(
        std::string(protocol::WindowClass), screen_.caption,
        [this](const platform::CopyData& message) { return WMCopyData(message); });
    // A failed open is logged and kept for LastEndpointError, yet supervision and the tray still
    // start; only the result tells the caller.
    const bool listening = endpoint_->open();
    if (!listening) {
        endpointError_ = endpoint_->lastError();
        log_->Error("++++ " + endpointError_);
    }
    supervisionTimer_.start();
    tray_.show();
    return listening;
}

// Catches everything, so nothing escapes this noexcept function; non-standard exceptions get a
// fixed text.
std::optional<std::string> FailureOf(const std::function<void()>& action) noexcept {
    try {
        action();
        return std::nullopt;
    } catch (const std::exception& error) {
        return std::string(error.what());
    } catch (...) {
        return std::string("unknown exception");
    }
}

bool ServerCore::Guarded(const std::string& handler, const std::function<void()>& action) noexcept {
    const auto failure = FailureOf(action);
    if (!failure)
        return true;
    // Reporting may fail as well (no memory left); the event loop still never sees it.
    FailureOf([&] { AdminError("**** " + handler + " failed: " + *failure); });
    return false;
}

// At Capacity the oldest line goes, but nextNumber_ still grows: after 1001 lines FirstNumber is 1
// and NextNumber 1001.
void ScreenLines::push_back(std::string line) {
    if (lines_.size() == Capacity)
        lines_.pop_front();
    lines_.push_back(std::move(line));
    ++nextNumber_;
}

// nextNumber_ is kept so numbers never repeat; clears_ lets the window notice and empty its memo.
void ScreenLines::clear() {
    lines_.clear();
    ++clears_;
}

void ServerCore::LogInfo(const std::string& text) {
    log_->Info("++++ " + text);
}

void ServerCore::AdminTrace(const std::string& text) {
    screen_.adminLines.push_back(text);
    LogInfo(text);
    Changed();
}

void ServerCore::AdminError(const std::string& text) {
    screen_.adminLines.push_back(text);
    log_->Error("++++ " + text);
    Changed();
}

void ServerCore::LogLine(const std::string& text) {
    screen_.logLines.push_back(text);
    Changed();
}

void ServerCore::SetStatusText(const std::string& text) {
    SetPanel(2, text);
}

void ServerCore::ShowMessageLine(const std::string& text) {
    LogLine(text);
    SetStatusText(text);
}

void ServerCore::ShowReceiptBlock(const std::string& title, const std::string& text) {
    if (text.empty())
        return;
    screen_.receiptLines.push_back("-------- " + title + " --------");
    for (auto& line : SplitLines(text))
        screen_.receiptLines.push_back(std::move(line));
    Changed();
}

// panel must lie in 0..2, the size of panels; the index is not checked.
void ServerCore::SetPanel(int panel, const std::string& text) {
    screen_.panels[static_cast<std::size_t>(panel)] = text;
    Changed();
}

void ServerCore::SetTrayPicture(int picture) {
    tray_.setPictureIndex(picture);
}

void ServerCore::Balloon(const std::string& title, const std::string& text,
                         platform::TrayIcon::BalloonKind kind, int seconds) {
    tray_.showBalloon(title, text, kind, seconds * 1000);
}

// Without an attached window, changes only accumulate in screen_.
void ServerCore::Changed() {
    if (onScreenChanged)
        onScreenChanged();
}

void ServerCore::SetWindowVisible(bool visible) {
    screen_.windowVisible = visible;
    Changed();
}

// The message handler re-enters during a manager's modal loop, so the count can exceed one.
ServerCore::CallGuard::CallGuard(ServerCore& core) : core_(core) {
    ++core_.callsInProgress_;
}

ServerCore::CallGuard::~CallGuard() {
    // Only the last guard acts: the flag is cleared, then RequestClose is posted with a zero timer
    // so it runs from the event loop after the stack unwinds; with the supervision timer as
    // context, the call is dropped if that timer is destroyed first.
    if (--core_.callsInProgress_ == 0 && core_.closeAfterCalls_) {
        core_.closeAfterCalls_ = false;
        QTimer::singleShot(0, &core_.supervisionTimer_, [&core = core_] { core.RequestClose(); });
    }
}

} // namespace cv::server
