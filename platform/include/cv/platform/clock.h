#pragma once

#include "cv/platform/export.h"

#include <QDateTime>

#include <chrono>
#include <functional>

namespace cv::platform {

// Local wall time (Now). Tests may replace the source; passing an empty function restores
// the system clock.
CV_EXPORT QDateTime now();
CV_EXPORT void setWallClockForTesting(std::function<QDateTime()> source);

// Monotonic time for time-outs (GetTickCount); never goes back.
CV_EXPORT std::chrono::milliseconds monotonicNow();

} // namespace cv::platform
