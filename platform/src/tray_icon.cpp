/*
 * Wraps a Qt system tray icon that shows one picture from a list, chosen by index, along with a
 * hint and a menu, and reports double clicks through onDoubleClick. Balloons are kept in a bounded
 * record and also shown when the icon is visible.
 */
#include "cv/platform/tray_icon.h"

#include "cv/platform/codec.h"

#include <QSystemTrayIcon>

namespace cv::platform {

namespace {

QSystemTrayIcon::MessageIcon systemIcon(TrayIcon::BalloonKind kind) {
    switch (kind) {
    case TrayIcon::BalloonKind::Information:
        return QSystemTrayIcon::Information;
    case TrayIcon::BalloonKind::Warning:
        return QSystemTrayIcon::Warning;
    case TrayIcon::BalloonKind::Error:
        return QSystemTrayIcon::Critical;
    case TrayIcon::BalloonKind::None:
        break;
    }
    return QSystemTrayIcon::NoIcon;
}

} // namespace

TrayIcon::TrayIcon(QObject* parent) : QObject(parent), icon_(new QSystemTrayIcon(this)) {
    QObject::connect(icon_, &QSystemTrayIcon::activated, this,
                     [this](QSystemTrayIcon::ActivationReason reason) {
                         if (reason == QSystemTrayIcon::DoubleClick && onDoubleClick)
                             onDoubleClick();
                     });
}

TrayIcon::~TrayIcon() = default;

void TrayIcon::setPictures(std::vector<QIcon> pictures) {
    pictures_ = std::move(pictures);
    // Keeps the current index over the new list: with index 2, a new list of two pictures shows an
    // empty icon until the index is set again.
    setPictureIndex(pictureIndex_);
}

void TrayIcon::setPictureIndex(int index) {
    pictureIndex_ = index;
    icon_->setIcon(picture(index));
}

QIcon TrayIcon::picture(int index) const {
    // Any index outside the list, negative included, gives an empty icon rather than failing.
    if (index < 0 || static_cast<std::size_t>(index) >= pictures_.size())
        return {};
    return pictures_[static_cast<std::size_t>(index)];
}

void TrayIcon::setHint(const QString& hint) {
    icon_->setToolTip(hint);
}

void TrayIcon::setMenu(QMenu* menu) {
    icon_->setContextMenu(menu);
}

void TrayIcon::show() {
    // Without a tray the icon stays hidden, so later balloons are only recorded, never shown.
    if (QSystemTrayIcon::isSystemTrayAvailable())
        icon_->show();
}

void TrayIcon::showBalloon(const std::string& title, const std::string& text, BalloonKind kind,
                           int timeoutMs) {
    // The record holds at most RecordedBalloons entries, and the oldest goes first to make room.
    if (balloons_.size() == RecordedBalloons)
        balloons_.pop_front();
    balloons_.push_back({title, text, kind, timeoutMs});
    if (icon_->isVisible())
        icon_->showMessage(fromCp1252(title), fromCp1252(text), systemIcon(kind), timeoutMs);
}

} // namespace cv::platform
