#pragma once

#include "cv/platform/export.h"

#include <QObject>
#include <QPointer>
#include <QSocketNotifier>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <sys/types.h>

namespace cv::platform {

// FindWindow/SendMessage with WM_COPYDATA between processes of one user. A window is an
// endpoint: a Unix-domain socket in a private per-user folder, named after the window class
// and the lower-cased title.

// What a WM_COPYDATA message carries. `data` is raw bytes; no value means a null data
// pointer, which the receiver can tell from an empty block.
struct CopyData {
    std::intptr_t wParam = 0;
    std::uintptr_t command = 0;
    std::optional<std::string> data;
    // The sending process, from the connection's credentials; set by the receiving endpoint
    // only (0 when unknown). The sender waits for the reply, so while the handler runs this
    // id names the sender and no later process.
    pid_t senderProcessId = 0;
};

// Largest data block a receiver accepts.
inline constexpr std::size_t maxCopyDataSize = 1024 * 1024;

enum class SendStatus {
    Delivered,    // the handler ran and `value` is its result
    NotDelivered, // no such live window, or the message was provably not handed over
    NoReply,      // handed over, but no result came within the wait
};

struct SendResult {
    SendStatus status = SendStatus::NotDelivered;
    std::int64_t value = 0; // meaningful only when Delivered
};

// The endpoints' folder: $XDG_RUNTIME_DIR/cv-windows when XDG_RUNTIME_DIR names a folder of
// the user's own that others may not write, reached through folders and links that only root or
// the user may change (su keeps the caller's, which may be another user's); else ".cv-windows"
// in the user's home folder as the password database names it (never $HOME, which two processes
// of one user may see differently), reached the same way. A runtime folder passed over is told
// once a process in a WARNING on standard error, and in `passedOver` when given. Empty, with the
// reason in `problem` when given, when that home folder is missing, others may add entries to
// it or change its way: no folder where another user could make it first or lead it elsewhere.
// Endpoints are made and reached in the folder held open after its check, so nothing swapped on its
// way afterwards can lead them elsewhere. A process checks that folder once and uses it again
// while the user and XDG_RUNTIME_DIR stay and its path still leads to it, still ours alone;
// this function itself looks anew at every call.
CV_EXPORT std::string messageWindowFolder(std::string* problem = nullptr,
                                          std::string* passedOver = nullptr);

// The socket file of a window; empty when there is no folder.
CV_EXPORT std::string messageWindowPath(const std::string& className, const std::string& title);

// FindWindowA: whether a live endpoint has this class (exact) and title (ignoring ASCII case).
// A socket file nobody listens on any more is removed on the way.
CV_EXPORT bool windowExists(const std::string& className, const std::string& title);

// Which process listens on that live window, from the connection's credentials (windows are
// per user, so a window of the name may belong to any program of the user): nothing when there
// is no such window, 0 when one lives but cannot take a connection now (its queue is full).
CV_EXPORT std::optional<pid_t> windowProcessId(const std::string& className,
                                               const std::string& title);

// SendMessageA with WM_COPYDATA: delivers one message and waits at most `replyTimeout` for
// the whole exchange. Needs no event loop; may be called from any thread.
CV_EXPORT SendResult sendCopyData(const std::string& className, const std::string& title,
                                  const CopyData& message, std::chrono::milliseconds replyTimeout);

// The receiving window. Messages are handled on the thread that owns the object, from its
// event loop (nested modal loops included), one connection at a time per event; a handler
// that runs its own event loop may see further messages before it returns. Only peers of the
// same user are served. The object must not be deleted from inside its own handler (use
// deleteLater); closing it there is fine.
class CV_EXPORT MessageEndpoint : public QObject {
public:
    using Handler = std::function<std::int64_t(const CopyData&)>;

    MessageEndpoint(std::string className, std::string title, Handler handler,
                    QObject* parent = nullptr);
    ~MessageEndpoint() override;

    MessageEndpoint(const MessageEndpoint&) = delete;
    MessageEndpoint& operator=(const MessageEndpoint&) = delete;

    // Starts listening. Fails when the folder is unsafe or unusable, when a live endpoint
    // already has this name, or on a socket error; lastError() then says why.
    bool open();
    // Stops listening and removes the socket file; messages already being handled finish.
    void close();

    bool isOpen() const { return listenFd_ >= 0; }
    const std::string& lastError() const { return lastError_; }
    const std::string& className() const { return className_; }
    const std::string& title() const { return title_; }

private:
    void serveOneConnection();
    bool fail(std::string reason);

    std::string className_;
    std::string title_;
    Handler handler_;
    std::string socketName_;
    std::string socketPath_;
    int folderFd_ = -1; // the endpoints' folder, held while the endpoint lives
    int listenFd_ = -1;
    int lockFd_ = -1;
    QPointer<QSocketNotifier> notifier_;
    std::string lastError_;
};

} // namespace cv::platform
