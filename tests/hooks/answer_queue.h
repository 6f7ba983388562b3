#pragma once

#include <optional>

namespace cv::test {

// The queue of message-box answers in the file that CV_TEST_UI_ANSWERS names: each line holds one
// answer, the result number (1..10) of the button to press, or 0 for closing the box without an
// answer; blank lines are skipped and anything else counts as 0. Takes the first answer off the
// file and rewrites it without that answer, under an exclusive lock, so that several processes
// may share one queue. Nothing when the variable is unset or the queue is missing or used up.
std::optional<int> takeQueuedAnswer();

} // namespace cv::test
