/*
 * Draws each notification-area picture as a 32-pixel icon: a coloured disc on a transparent
 * square, with a white sign over it, both chosen by the picture number. Background picks the
 * disc's colour and DrawSign picks the sign. A number that neither switch knows gets the grey disc
 * and the default sign, a vertical stroke above a dot.
 */
#include "tray_pictures.h"

#include "server_core.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace cv::server {

namespace {

constexpr int Size = 32;

// PictureNoManager has no case here and takes the grey of the default; its cross tells it apart.
QColor Background(int picture) {
    switch (picture) {
    case PictureReady:
        return QColor(46, 139, 87);
    case PicturePayment:
        return QColor(30, 90, 200);
    case PictureOtherTransaction:
        return QColor(230, 130, 20);
    case PictureSettle:
        return QColor(120, 60, 170);
    case PictureSetup:
        return QColor(0, 140, 140);
    case PictureCommand:
        return QColor(200, 170, 0);
    default:
        return QColor(128, 128, 128);
    }
}

// A white sign on the coloured disc tells the state apart also without colour.
void DrawSign(QPainter& painter, int picture) {
    painter.setPen(QPen(Qt::white, 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    // PictureCommand, like any unknown number, falls to the default sign.
    switch (picture) {
    case PictureNoManager:
        painter.drawLine(10, 10, 22, 22);
        painter.drawLine(22, 10, 10, 22);
        break;
    case PictureReady:
        painter.drawPolyline(QPolygon({QPoint(9, 16), QPoint(14, 21), QPoint(23, 11)}));
        break;
    case PicturePayment:
        painter.drawRoundedRect(QRect(8, 11, 16, 11), 2, 2);
        painter.drawLine(8, 15, 24, 15);
        break;
    case PictureOtherTransaction:
        painter.drawLine(9, 12, 23, 12);
        painter.drawPolyline(QPolygon({QPoint(19, 8), QPoint(23, 12), QPoint(19, 16)}));
        painter.drawLine(9, 20, 23, 20);
        painter.drawPolyline(QPolygon({QPoint(13, 16), QPoint(9, 20), QPoint(13, 24)}));
        break;
    case PictureSettle:
        // Three bars, at y 10, 16 and 22.
        for (int y = 10; y <= 22; y += 6)
            painter.drawLine(10, y, 22, y);
        break;
    case PictureSetup:
        painter.drawEllipse(QPoint(16, 16), 5, 5);
        painter.drawLine(16, 7, 16, 9);
        painter.drawLine(16, 23, 16, 25);
        painter.drawLine(7, 16, 9, 16);
        painter.drawLine(23, 16, 25, 16);
        break;
    default:
        painter.drawLine(16, 9, 16, 18);
        painter.drawPoint(16, 23);
        break;
    }
}

} // namespace

QIcon TrayPictureIcon(int picture) {
    QPixmap pixmap(Size, Size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Background(picture));
    // Inset by one pixel on each side, spanning 1 to 30, so the antialiased edge is not clipped.
    painter.drawEllipse(QRect(1, 1, Size - 2, Size - 2));
    DrawSign(painter, picture);
    // The painter is ended before the pixmap is turned into the icon.
    painter.end();
    return QIcon(pixmap);
}

} // namespace cv::server
