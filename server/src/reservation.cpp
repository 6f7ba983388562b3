/*
 * Keeps one reserved id with its status number and activity time; SetClient ties the id to its
 * reserving process once, and ClientEnded and IsClient consult that process.
 */
#include "reservation.h"

#include "cv/platform/clock.h"
#include "cv/protocol.h"

#include <signal.h>

#include <cerrno>

namespace cv::server {

void Reservation::Set(const std::string& id) {
    lastActivity_ = platform::now();
    if (id != id_) {
        client_.reset();
        clientGone_ = false;
    }
    id_ = id;
    statusNumber_ = id.empty() ? 0 : protocol::StatusNumberOf(id);
}

void Reservation::SetClient(pid_t pid) {
    if (!IsInTransaction() || client_ || pid <= 0)
        return;
    client_ = platform::ProcessHandle::open(pid);
    // Only ESRCH from kill marks the client gone, so any other failure leaves it unknown.
    clientGone_ = !client_ && ::kill(pid, 0) != 0 && errno == ESRCH;
}

bool Reservation::ClientEnded() const {
    return clientGone_ || (client_ && !client_->isRunning());
}

bool Reservation::IsClient(pid_t pid) const {
    return client_ && client_->pid() == pid && client_->isRunning();
}

} // namespace cv::server
