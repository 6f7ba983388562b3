/*
 * Builds the client's wait times from their defaults, replacing each one that has an environment
 * variable set to a positive whole number, scaled to milliseconds.
 */
#include "client_timings.h"

#include "cv/platform/numbers.h"

#include <cstdlib>

namespace cv::client {

namespace {

// A positive whole number from the environment, else the default.
std::chrono::milliseconds fromVariable(const char* name, std::chrono::milliseconds fallback,
                                       int unitMilliseconds) {
    const char* text = std::getenv(name);
    if (text == nullptr)
        return fallback;
    const auto value = platform::parseInt(text);
    // Unparsable text, zero and negative values all keep the default.
    if (!value || *value <= 0)
        return fallback;
    // The value is widened before it is multiplied, so that scaling seconds cannot overflow an
    // int. For example, 30 with a unit of 1000 gives 30000 ms.
    return std::chrono::milliseconds(static_cast<long long>(*value) * unitMilliseconds);
}

} // namespace

ClientTimings ClientTimings::fromEnvironment() {
    ClientTimings timings;
    // Only the request wait is given in seconds; the other variables are in milliseconds.
    timings.requestWait = fromVariable("CV_CLIENT_REQUEST_WAIT_S", timings.requestWait, 1000);
    timings.statusInterval =
        fromVariable("CV_CLIENT_STATUS_INTERVAL_MS", timings.statusInterval, 1);
    timings.serverStartPause =
        fromVariable("CV_CLIENT_START_PAUSE_MS", timings.serverStartPause, 1);
    timings.replyTimeout = fromVariable("CV_CLIENT_REPLY_TIMEOUT_MS", timings.replyTimeout, 1);
    return timings;
}

} // namespace cv::client
