#pragma once

#include <QIcon>

namespace cv::server {

// The server's own pictures for the notification-area icons 0 to 6, drawn at run time.
QIcon TrayPictureIcon(int picture);

} // namespace cv::server
