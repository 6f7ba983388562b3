#pragma once

#include "cv/platform/export.h"

#include <QIcon>
#include <QObject>

#include <cstddef>
#include <deque>
#include <functional>
#include <string>
#include <vector>

class QMenu;
class QSystemTrayIcon;

namespace cv::platform {

// The notification-area icon of a program (CoolTrayIcon): a list of pictures of which one is
// shown, a hint, a popup menu, a double-click action and balloon messages. The latest balloons
// are also recorded, so a program without a notification area (offscreen) and its tests can
// see what it would have shown; a server that runs for weeks keeps no more than RecordedBalloons.
class CV_EXPORT TrayIcon : public QObject {
public:
    enum class BalloonKind { None, Information, Warning, Error };
    struct Balloon {
        std::string title; // Windows-1252
        std::string text;  // Windows-1252
        BalloonKind kind = BalloonKind::None;
        int timeoutMs = 0;
    };

    explicit TrayIcon(QObject* parent = nullptr);
    ~TrayIcon() override;
    TrayIcon(const TrayIcon&) = delete;
    TrayIcon& operator=(const TrayIcon&) = delete;

    void setPictures(std::vector<QIcon> pictures);
    // An index outside the list shows no picture.
    void setPictureIndex(int index);
    int pictureIndex() const { return pictureIndex_; }
    QIcon picture(int index) const;

    void setHint(const QString& hint);
    void setMenu(QMenu* menu);
    // Shows the icon in the notification area when the desktop has one.
    void show();

    std::function<void()> onDoubleClick;

    void showBalloon(const std::string& title, const std::string& text, BalloonKind kind,
                     int timeoutMs);
    // The latest balloons, oldest first.
    const std::deque<Balloon>& balloons() const { return balloons_; }

private:
    static constexpr std::size_t RecordedBalloons = 50;

    QSystemTrayIcon* icon_;
    std::vector<QIcon> pictures_;
    int pictureIndex_ = -1;
    std::deque<Balloon> balloons_;
};

} // namespace cv::platform
