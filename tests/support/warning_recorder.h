#pragma once

// Keeps the Qt warnings this process gives while the object lives, instead of printing them.

#include <QString>
#include <QtGlobal>

#include <mutex>
#include <string>

namespace cv::test {

class WarningRecorder {
public:
    WarningRecorder() {
        const std::lock_guard lock(guard());
        kept().clear();
        previous_ = qInstallMessageHandler(keep);
    }
    ~WarningRecorder() { qInstallMessageHandler(previous_); }
    WarningRecorder(const WarningRecorder&) = delete;
    WarningRecorder& operator=(const WarningRecorder&) = delete;

    // Every warning so far, each followed by a line feed.
    std::string text() const {
        const std::lock_guard lock(guard());
        return kept();
    }

private:
    static void keep(QtMsgType type, const QMessageLogContext&, const QString& message) {
        if (type != QtWarningMsg)
            return;
        const std::lock_guard lock(guard());
        kept() += message.toStdString() + "\n";
    }
    static std::mutex& guard() {
        static std::mutex mutex;
        return mutex;
    }
    static std::string& kept() {
        static std::string warnings;
        return warnings;
    }

    QtMessageHandler previous_;
};

} // namespace cv::test
