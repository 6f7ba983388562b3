#pragma once

#include "server_core.h"

#include <QWidget>

#include <array>

class QAction;
class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QTabWidget;

namespace cv::server {

// The server's window: shows what the core holds and passes the operator's actions on. It
// never closes by itself; the core decides whether the program ends.
class TF_CVServer : public QWidget {
public:
    explicit TF_CVServer(ServerCore& core);
    ~TF_CVServer() override;

    enum Page { TabECR, TabAdmin, TabReciept, TabSettings, TabLog };
    QTabWidget* Pages() const { return pages_; }
    // Shows every page whatever the service mode (pictures of the window).
    void ShowAllPages();

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Refresh();
    void ShowLines(QPlainTextEdit* memo, std::size_t& shown, const std::vector<std::string>& lines);
    QWidget* BuildCorvanePage();
    QWidget* BuildAdminPage();
    QWidget* BuildSettingsPage();

    ServerCore& core_;
    QTabWidget* pages_;
    QLineEdit* ed_ServiceCode_;
    QPushButton* bt_ServiceMode_;
    QPlainTextEdit* mo_Admin_;
    QPlainTextEdit* mo_Reciept_;
    QPlainTextEdit* mo_Log_;
    QPushButton* bt_HideShow_;
    QRadioButton* stopAndShow_;
    QRadioButton* notifyOnly_;
    QLineEdit* ed_DaysDeleteLogFiles_;
    QLineEdit* ed_CloseDown_;
    std::array<QLabel*, 3> panels_{};
    QMenu* trayMenu_;
    std::size_t adminShown_ = 0;
    std::size_t recieptShown_ = 0;
    std::size_t logShown_ = 0;
    std::string daysShown_;
    std::string closeDownShown_;
    bool allPages_ = false;
};

} // namespace cv::server
