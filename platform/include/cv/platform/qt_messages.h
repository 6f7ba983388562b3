#pragma once

#include "cv/platform/export.h"

#include <QtGlobal>

class QMessageLogContext;
class QString;

namespace cv::platform {

// Qt's platform plug-ins warn about what their platform cannot do (an offscreen window cannot
// be raised) and Qt about a session without XDG_RUNTIME_DIR. Neither is a fault of ours or
// something a person running our programs can act on, yet it reads as an error. Our programs
// (not our libraries, which run inside other makers' programs) call this before they create
// their application: those warnings are dropped, every other message goes on as before.
CV_EXPORT void quietQtPlatformWarnings();

// Whether the message is one of those warnings.
CV_EXPORT bool isQtPlatformNoise(QtMsgType type, const QMessageLogContext& context,
                                 const QString& message);

} // namespace cv::platform
