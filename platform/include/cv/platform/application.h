#pragma once

#include "cv/platform/export.h"

class QApplication;

namespace cv::platform {

// The process's QApplication: the host's when it has one, else one created on the calling
// thread that lives until the process ends. Without DISPLAY and WAYLAND_DISPLAY it runs on the
// offscreen platform. Creating it leaves the process locale as it was, because our libraries
// run inside other makers' programs. Null when the process already runs a QCoreApplication that
// is not a QApplication: no widget can be shown there.
CV_EXPORT QApplication* ensureApplication();

// True when a person can see the process's windows: it runs a QApplication whose platform puts
// them on a screen (neither "offscreen" nor "minimal"). Creates no application.
CV_EXPORT bool windowsReachAPerson();

// True when a dialog that only a person can answer may be opened: its windows reach a person.
// Such a request asks this first and is refused at once when nobody could answer, instead of
// waiting for a window nobody sees. The tests' hook stands in for it where it scripts a dialog.
CV_EXPORT bool dialogsReachAPerson();

} // namespace cv::platform
