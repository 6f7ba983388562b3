// Writes a picture of every page of the server window, as the operator sees it in service
// mode, to the folder given as the only argument. Runs headless (offscreen).
#include "server_core.h"
#include "server_window.h"

#include "cv/platform/picture_program.h"
#include "cv/protocol.h"

#include <QPainter>
#include <QPixmap>
#include <QTabWidget>
#include <QTemporaryDir>

namespace {

bool writePictures(const QString& folder) {
    QTemporaryDir home;
    if (!home.isValid())
        return false;

    cv::server::ServerCore core({(home.path() + "/cvserver").toStdString(), {}});
    cv::server::TF_CVServer form(core);
    // Some traffic, so that the memos and panels show what they hold in use.
    core.WMCopyData({0, 999, std::string("CHECK SERVER STATUS")});
    core.WMCopyData({0, 1, std::string(cv::protocol::AliveKey) + "14153012345"});
    core.WMCopyData({0, 1, std::string(cv::protocol::AliveKey) + "14153099999"});
    form.ShowAllPages();
    form.show();

    const char* names[] = {"corvane", "admin", "last_reciept", "settings", "log"};
    for (int page = 0; page < form.Pages()->count(); ++page) {
        form.Pages()->setCurrentIndex(page);
        if (!cv::platform::savePicture(form, folder + "/cvserver_" + names[page] + ".png"))
            return false;
    }
    // The notification-area pictures 0 to 6 side by side.
    QPixmap strip(32 * cv::server::PictureCount, 32);
    strip.fill(Qt::white);
    QPainter painter(&strip);
    for (int picture = 0; picture < cv::server::PictureCount; ++picture)
        painter.drawPixmap(32 * picture, 0, core.Tray().picture(picture).pixmap(32, 32));
    painter.end();
    return cv::platform::savePicture(strip, folder + "/cvserver_tray_icons.png");
}

} // namespace

int main(int argc, char** argv) {
    return cv::platform::runPictureProgram(argc, argv, writePictures);
}
