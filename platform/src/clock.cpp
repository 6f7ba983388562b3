/*
 * Gives the wall-clock time, which a test may replace with its own source, and a steady
 * millisecond count for measuring spans, unaffected by changes to the wall clock.
 */
#include "cv/platform/clock.h"

#include <utility>

namespace cv::platform {

namespace {
std::function<QDateTime()>& wallClockSource() {
    // Empty until a test sets one, so now() falls back to the system's time.
    static std::function<QDateTime()> source;
    return source;
}
} // namespace

QDateTime now() {
    const auto& source = wallClockSource();
    return source ? source() : QDateTime::currentDateTime();
}

void setWallClockForTesting(std::function<QDateTime()> source) {
    wallClockSource() = std::move(source);
}

std::chrono::milliseconds monotonicNow() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
}

} // namespace cv::platform
