#pragma once

#include <QImage>

#include <cstddef>
#include <optional>
#include <span>

namespace cv::plugin {

// Decodes a baseline or progressive JPEG picture (libjpeg); nothing when the bytes are not one.
std::optional<QImage> DecodeJpeg(std::span<const unsigned char> bytes);

// The picture at the top of every payment dialog (Image1), 159 by 38 pixels.
QImage DialogLogo();
// The 32 by 32 icon at the top left (ImageLogo).
QImage DialogIcon();

} // namespace cv::plugin
