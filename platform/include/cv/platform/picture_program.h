#pragma once

// The frame of the programs that write pictures of our windows for a person to look at
// (scripts/screens): one argument, the folder the pictures go to.

#include "cv/platform/message_box.h"
#include "cv/platform/qt_messages.h"

#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QString>
#include <QWidget>

#include <cstdio>
#include <functional>

namespace cv::platform {

// Saves `picture` to `file` and prints the file's name, or says that it cannot be written.
inline bool savePicture(const QPixmap& picture, const QString& file) {
    if (!picture.save(file)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
        return false;
    }
    std::printf("%s\n", qPrintable(file));
    return true;
}

// What `widget` shows once the events waiting for it are handled.
inline bool savePicture(QWidget& widget, const QString& file) {
    QApplication::processEvents();
    return savePicture(widget.grab(), file);
}

// Runs `write` with the folder (made when missing) inside the program's application. Message
// boxes are answered OK: nobody is there to click them. Answers the program's exit code.
inline int runPictureProgram(int argc, char** argv,
                             const std::function<bool(const QString& folder)>& write) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder for the pictures>\n", argv[0]);
        return 2;
    }
    quietQtPlatformWarnings();
    QApplication application(argc, argv);
    const QString folder = QString::fromLocal8Bit(argv[1]);
    if (!QDir().mkpath(folder)) {
        std::fprintf(stderr, "cannot make %s\n", qPrintable(folder));
        return 1;
    }
    setMessageBoxAnswerer([](const MessageBoxRequest&) { return MessageResult::Ok; });
    return write(folder) ? 0 : 1;
}

} // namespace cv::platform
