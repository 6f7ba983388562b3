// Our programs drop Qt's warnings about what its platform cannot do, and nothing else.
#include "cv/platform/qt_messages.h"

#include <QLoggingCategory>
#include <QString>

#include <gtest/gtest.h>

#include <vector>

namespace {

std::vector<QString> passed;

void record(QtMsgType, const QMessageLogContext&, const QString& message) {
    passed.push_back(message);
}

Q_LOGGING_CATEGORY(ourCategory, "cv.test")

TEST(QtMessages, PlatformWarningsAreDroppedAndEverythingElsePasses) {
    const QtMessageHandler before = qInstallMessageHandler(record);
    cv::platform::quietQtPlatformWarnings();
    cv::platform::quietQtPlatformWarnings(); // a second call changes nothing

    qWarning("This plugin does not support propagateSizeHints()");
    qWarning("This plugin does not support raise()");
    qWarning("QStandardPaths: XDG_RUNTIME_DIR not set, defaulting to '/tmp/runtime-cv'");
    // Ours, or not a warning, or not Qt's exact wording: passed on.
    qWarning("This plugin does not support the terminal");
    qCritical("This plugin does not support raise()");
    qCWarning(ourCategory, "This plugin does not support raise()");
    qWarning("Payment refused: XDG_RUNTIME_DIR not set");
    qInfo("QStandardPaths: XDG_RUNTIME_DIR not set, defaulting to '/tmp/runtime-cv'");

    qInstallMessageHandler(before);
    EXPECT_EQ(passed,
              (std::vector<QString>{
                  "This plugin does not support the terminal",
                  "This plugin does not support raise()",
                  "This plugin does not support raise()",
                  "Payment refused: XDG_RUNTIME_DIR not set",
                  "QStandardPaths: XDG_RUNTIME_DIR not set, defaulting to '/tmp/runtime-cv'",
              }));
}

} // namespace
