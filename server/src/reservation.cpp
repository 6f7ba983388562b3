#include "reservation.h"

#include "cv/platform/clock.h"
#include "cv/protocol.h"

namespace cv::server {

void Reservation::Set(const std::string& id) {
    lastActivity_ = platform::now();
    if (id != id_)
        client_.reset();
    id_ = id;
    statusNumber_ = id.empty() ? 0 : protocol::StatusNumberOf(id);
}

void Reservation::SetClient(pid_t pid) {
    if (IsInTransaction() && !client_ && pid > 0)
        client_ = platform::ProcessHandle::open(pid);
}

bool Reservation::ClientEnded() const {
    return client_ && !client_->isRunning();
}

bool Reservation::IsClient(pid_t pid) const {
    return client_ && client_->pid() == pid && client_->isRunning();
}

} // namespace cv::server
