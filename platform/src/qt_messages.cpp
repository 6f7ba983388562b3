/*
 * Hides two kinds of Qt warning in the default category: a plug-in's "This plugin does not support
 * …()" and the XDG_RUNTIME_DIR fallback notice. Every other message goes through unchanged.
 * quietQtPlatformWarnings installs the filter once and keeps the handler it replaced.
 * dropPlatformNoise hands each surviving message to that handler, or prints it formatted to stderr
 * when there is none.
 */
#include "cv/platform/qt_messages.h"

#include <QString>

#include <cstdio>
#include <cstring>

namespace cv::platform {

namespace {

QtMessageHandler previousHandler = nullptr;

void dropPlatformNoise(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (isQtPlatformNoise(type, context, message))
        return;
    if (previousHandler) {
        previousHandler(type, context, message);
        return;
    }
    std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
}

} // namespace

bool isQtPlatformNoise(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    // A message with no category counts as the default category; any named category is never
    // treated as noise.
    if (type != QtWarningMsg || (context.category && std::strcmp(context.category, "default") != 0))
        return false;
    // QPlatformWindow's answer for each operation a plug-in leaves out, e.g. "This plugin does
    // not support raise()".
    static const QString unsupported = QStringLiteral("This plugin does not support ");
    static const QString noRuntimeFolder =
        QStringLiteral("QStandardPaths: XDG_RUNTIME_DIR not set, defaulting to ");
    return (message.startsWith(unsupported) && message.endsWith(QStringLiteral("()"))) ||
           message.startsWith(noRuntimeFolder);
}

void quietQtPlatformWarnings() {
    static bool installed = false;
    // Installing twice would store dropPlatformNoise as its own predecessor, so a passed message
    // would call itself without end.
    if (installed)
        return;
    installed = true;
    previousHandler = qInstallMessageHandler(dropPlatformNoise);
}

} // namespace cv::platform
