/*
 * Turns the file that an environment variable names into its trimmed, non-blank lines.
 */
#include "script_steps.h"

#include <QFile>

namespace cv::test {

std::optional<QStringList> scriptSteps(const char* variable) {
    const QByteArray path = qgetenv(variable);
    if (path.isEmpty())
        return std::nullopt;
    QStringList steps;
    QFile file(QString::fromLocal8Bit(path));
    if (!file.open(QIODevice::ReadOnly))
        return steps;
    // The text is split on newline only, and trimmed() then removes the carriage return left by a
    // CRLF line.
    for (const QString& line : QString::fromUtf8(file.readAll()).split('\n')) {
        if (!line.trimmed().isEmpty())
            steps.append(line.trimmed());
    }
    return steps;
}

} // namespace cv::test
