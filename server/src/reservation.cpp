#include "reservation.h"

#include "cv/platform/clock.h"

#include <charconv>

namespace cv::server {

int Reservation::StatusNumberOf(std::string_view id) {
    constexpr int NotANumber = 99;
    if (id.size() <= 2)
        return NotANumber;
    const std::string_view digits = id.substr(2, 11);
    int value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc() || end != digits.data() + digits.size())
        return NotANumber;
    return value;
}

void Reservation::Set(const std::string& id) {
    lastActivity_ = platform::now();
    id_ = id;
    statusNumber_ = id.empty() ? 0 : StatusNumberOf(id);
}

} // namespace cv::server
