#pragma once

#include "cv/platform/process.h"

#include <QDateTime>

#include <optional>
#include <string>

namespace cv::server {

// The one transaction the server is reserved for. Empty id: the server is free. A client's
// reservation also holds that client's process (by pidfd), so a till that died can be told
// from one that is still deciding, and a reused process id never passes for it.
class Reservation {
public:
    // Sets the id (empty frees the server) and restarts the inactivity clock. The client
    // process is kept while the id stays the same; another id forgets it.
    void Set(const std::string& id);
    // The process that reserved the current id (0: not known, e.g. a window action).
    void SetClient(pid_t pid);
    bool IsInTransaction() const { return !id_.empty(); }
    const std::string& Id() const { return id_; }
    int StatusNumber() const { return statusNumber_; }
    const QDateTime& LastActivity() const { return lastActivity_; }

    // The client that reserved the id is known and has ended.
    bool ClientEnded() const;
    // `pid` is the live process that reserved the id.
    bool IsClient(pid_t pid) const;

private:
    std::string id_;
    int statusNumber_ = 0;
    QDateTime lastActivity_;
    std::optional<platform::ProcessHandle> client_;
    // The process that sent the reserving message had ended before the message was handled
    // (it waited while the server was held): nobody can finish the transaction.
    bool clientGone_ = false;
};

} // namespace cv::server
