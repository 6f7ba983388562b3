#include "reservation.h"

#include "cv/platform/clock.h"
#include "cv/protocol.h"

namespace cv::server {

void Reservation::Set(const std::string& id) {
    lastActivity_ = platform::now();
    id_ = id;
    statusNumber_ = id.empty() ? 0 : protocol::StatusNumberOf(id);
}

} // namespace cv::server
