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
    void EnterServiceCode();
    // What a memo has shown of its lines: the next line number and the clears seen.
    struct Shown {
        std::uint64_t next = 0;
        std::uint64_t clears = 0;
    };
    void ShowLines(QPlainTextEdit* memo, Shown& shown, const ScreenLines& lines);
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
    Shown adminShown_;
    Shown recieptShown_;
    Shown logShown_;
    std::string daysShown_;
    std::string closeDownShown_;
    bool allPages_ = false;
};

} // namespace cv::server
