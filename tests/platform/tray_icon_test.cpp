/*
 * Tests that the tray icon records each balloon it is asked to show, keeps a bounded list holding
 * only the newest, and answers pictures by index, giving a null icon outside the list.
 */
#include "cv/platform/tray_icon.h"

#include <QPixmap>

#include <gtest/gtest.h>

namespace cv::platform {
namespace {

// One solid colour fills the whole 16x16 picture, so any single pixel tells which picture came
// back.
QIcon Picture(Qt::GlobalColor color) {
    QPixmap pixmap(16, 16);
    pixmap.fill(color);
    return QIcon(pixmap);
}

// Recording is checked whether or not the platform offers a notification area.
TEST(TrayIconTest, RecordsEveryBalloonAlsoWithoutANotificationArea) {
    TrayIcon icon;
    icon.show();
    icon.showBalloon("PAYMENT", "Nekad \xe4ven", TrayIcon::BalloonKind::Information, 10000);
    icon.showBalloon("Service Code", "", TrayIcon::BalloonKind::Error, 5000);
    ASSERT_EQ(icon.balloons().size(), 2u);
    EXPECT_EQ(icon.balloons()[0].title, "PAYMENT");
    EXPECT_EQ(icon.balloons()[0].text, "Nekad \xe4ven");
    EXPECT_EQ(icon.balloons()[0].kind, TrayIcon::BalloonKind::Information);
    EXPECT_EQ(icon.balloons()[0].timeoutMs, 10000);
    EXPECT_EQ(icon.balloons()[1].kind, TrayIcon::BalloonKind::Error);
}

// A server that runs for weeks shows a balloon for every failed payment.
TEST(TrayIconTest, KeepsOnlyTheLatestBalloons) {
    TrayIcon icon;
    const std::size_t shown = 5000;
    for (std::size_t i = 0; i < shown; ++i)
        icon.showBalloon("PAYMENT", std::to_string(i), TrayIcon::BalloonKind::Error, 10000);
    const auto& kept = icon.balloons();
    ASSERT_FALSE(kept.empty());
    EXPECT_LE(kept.size(), 100u);
    // With 100 kept of 5000, the texts must run "4900" to "4999" in order: the newest, oldest
    // first.
    for (std::size_t i = 0; i < kept.size(); ++i)
        EXPECT_EQ(kept[i].text, std::to_string(shown - kept.size() + i));
}

TEST(TrayIconTest, ShowsThePictureOfTheIndexAndNothingOutsideTheList) {
    TrayIcon icon;
    icon.setPictures({Picture(Qt::red), Picture(Qt::green)});
    icon.setPictureIndex(1);
    EXPECT_EQ(icon.pictureIndex(), 1);
    // The centre pixel being green shows index 1 chose the second picture.
    EXPECT_EQ(icon.picture(1).pixmap(16, 16).toImage().pixelColor(8, 8), QColor(Qt::green));
    // With two pictures, both 2 and -1 lie outside the list.
    EXPECT_TRUE(icon.picture(2).isNull());
    EXPECT_TRUE(icon.picture(-1).isNull());
}

} // namespace
} // namespace cv::platform
