#include "cv/plugin/dialog_logo.h"

#include "cv/platform/component.h"

#include <QPainter>

#include <dlfcn.h>

#include <csetjmp>
#include <cstdio>
#include <jpeglib.h>

namespace cv::plugin {

// The logo's JPEG bytes, embedded by the build (resources/logo.jpg).
extern const unsigned char kDialogLogoJpeg[];
extern const std::size_t kDialogLogoJpegSize;

namespace {

struct DecodeErrors {
    jpeg_error_mgr manager;
    std::jmp_buf failed;
};

// libjpeg reports a fatal error by calling this; it must not return.
[[noreturn]] void onFatalError(j_common_ptr info) {
    std::longjmp(reinterpret_cast<DecodeErrors*>(info->err)->failed, 1);
}

void ignoreMessage(j_common_ptr /*info*/) {}

// libjpeg has thread-local data: unloaded with a plug-in it would leave the blocks of the
// process's other threads behind (which the leak checker then trips over), so once loaded it
// stays for the life of the process.
void keepJpegLoaded() {
    static const bool kept = [] {
        const std::string path =
            cv::platform::libraryPathOf(reinterpret_cast<const void*>(&jpeg_std_error));
        return !path.empty() && dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
    }();
    (void)kept;
}

} // namespace

std::optional<QImage> DecodeJpeg(std::span<const unsigned char> bytes) {
    if (bytes.empty())
        return std::nullopt;
    keepJpegLoaded();
    jpeg_decompress_struct info{};
    DecodeErrors errors{};
    info.err = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = onFatalError;
    errors.manager.output_message = ignoreMessage;
    // No C++ object with a destructor lives between setjmp and a longjmp back to it.
    QImage* volatile image = nullptr;
    if (setjmp(errors.failed) != 0) {
        jpeg_destroy_decompress(&info);
        delete image;
        return std::nullopt;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, bytes.data(), static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&info, TRUE);
    info.out_color_space = JCS_RGB;
    jpeg_start_decompress(&info);
    image = new QImage(static_cast<int>(info.output_width), static_cast<int>(info.output_height),
                       QImage::Format_RGB888);
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = image->scanLine(static_cast<int>(info.output_scanline));
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    QImage decoded = std::move(*image);
    delete image;
    return decoded;
}

QImage DialogLogo() {
    static const QImage logo = DecodeJpeg({kDialogLogoJpeg, kDialogLogoJpegSize})
                                   .value_or(QImage(159, 38, QImage::Format_RGB888));
    return logo;
}

QImage DialogIcon() {
    QImage icon(32, 32, QImage::Format_ARGB32);
    icon.fill(Qt::transparent);
    QPainter painter(&icon);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0x1f, 0x4e, 0x79));
    painter.drawRoundedRect(1, 5, 30, 22, 3, 3);
    painter.setBrush(QColor(0xf2, 0xa9, 0x00));
    painter.drawRect(1, 10, 30, 4);
    painter.setBrush(Qt::white);
    painter.drawRect(5, 19, 10, 3);
    return icon;
}

} // namespace cv::plugin
