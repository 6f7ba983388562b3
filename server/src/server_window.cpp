/*
 * Builds the server's window from the core's ServerScreen and sends the user's actions back to the
 * core. The constructor creates five tabs, a three-panel status bar, the tray menu and a Ctrl+L
 * shortcut, then hooks onScreenChanged to Refresh so each change in the core redraws the window.
 * Every button, menu entry, shortcut and close attempt calls the core through Guarded, so an
 * exception ends up as an Admin line rather than in the event loop. Refresh appends only the memo
 * lines not yet shown, tracked per memo by line number and clear count, and mirrors tab
 * visibility, the settings fields and window visibility from the screen state.
 */
#include "server_window.h"

#include "cv/platform/codec.h"

#include <QAction>
#include <QCloseEvent>
#include <QFileDialog>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QShortcut>
#include <QStatusBar>
#include <QTabWidget>
#include <QTextCursor>
#include <QVBoxLayout>

#include <algorithm>

namespace cv::server {

namespace {

QPlainTextEdit* Memo(QWidget* parent) {
    auto* memo = new QPlainTextEdit(parent);
    // Read-only and unwrapped: lines come only from the core and keep their column layout.
    memo->setReadOnly(true);
    memo->setLineWrapMode(QPlainTextEdit::NoWrap);
    // The memo keeps no more lines than the core does.
    memo->setMaximumBlockCount(static_cast<int>(ScreenLines::Capacity));
    return memo;
}

} // namespace

TF_CVServer::TF_CVServer(ServerCore& core)
    : core_(core), pages_(new QTabWidget(this)), trayMenu_(new QMenu(this)) {
    setObjectName("TF_CVServer");
    // A tool window that stays above other windows.
    setWindowFlags(Qt::Tool | Qt::WindowStaysOnTopHint);
    resize(482, 280);

    // Refresh and the page-change handler address tabs by index constants, so this insertion order
    // must keep matching them.
    pages_->addTab(BuildCorvanePage(), "Corvane");
    pages_->addTab(BuildAdminPage(), "Admin");
    mo_Reciept_ = Memo(this);
    mo_Reciept_->setObjectName("mo_Reciept");
    QFont courier("Courier New");
    courier.setStyleHint(QFont::Monospace);
    mo_Reciept_->setFont(courier);
    pages_->addTab(mo_Reciept_, "Last Reciept");
    pages_->addTab(BuildSettingsPage(), "Settings");
    mo_Log_ = Memo(this);
    mo_Log_->setObjectName("mo_Log");
    pages_->addTab(mo_Log_, "Log");
    // Switching to the Settings page lets the core act before the page is used; a failure only
    // lands on the Admin page.
    QObject::connect(pages_, &QTabWidget::currentChanged, this, [this](int index) {
        if (index == TabSettings)
            core_.Guarded("Settings page", [this] { core_.TabSettingsShow(); });
    });

    auto* statusBar = new QStatusBar(this);
    statusBar->setSizeGripEnabled(false);
    // Panels 0 and 1 keep fixed minimum widths; panel 2, which holds the status text, gets stretch
    // 1 and takes the remaining width.
    const std::array<int, 3> widths = {100, 50, 50};
    for (std::size_t i = 0; i < panels_.size(); ++i) {
        panels_[i] = new QLabel(statusBar);
        panels_[i]->setMinimumWidth(widths[i]);
        statusBar->addWidget(panels_[i], i == 2 ? 1 : 0);
    }
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(pages_);
    layout->addWidget(statusBar);

    // The tray entry runs the same handler as the button; with the window hidden the field is not
    // cleared, so its text stays for the next attempt.
    auto* serviceModeEntry = trayMenu_->addAction("Service Mode");
    QObject::connect(serviceModeEntry, &QAction::triggered, this, [this] { EnterServiceCode(); });
    core_.Tray().setMenu(trayMenu_);
    // In this window Ctrl+L is the only way to ask for the active solutions; no button starts it.
    auto* solutions = new QShortcut(QKeySequence("Ctrl+L"), this);
    QObject::connect(solutions, &QShortcut::activated, this, [this] {
        core_.Guarded("Get Active Solotions", [this] { core_.ActionGetActiveSolotions(); });
    });

    // The destructor removes this hook before the window goes; the first Refresh shows what the
    // core already holds.
    core_.onScreenChanged = [this] { Refresh(); };
    Refresh();
}

// The "Service Mode" button and the notification-area menu entry alike: a shown window hands
// the typed code over, trimmed, and empties the field.
void TF_CVServer::EnterServiceCode() {
    // Upper-cased, trimmed and converted to Windows-1252, the encoding of the core's texts.
    const std::string code = platform::toCp1252(ed_ServiceCode_->text().toUpper().trimmed());
    if (isVisible())
        ed_ServiceCode_->clear();
    // Capturing code by reference works because Guarded runs the action before this function
    // returns.
    core_.Guarded("Service Mode", [this, &code] { core_.ActionEnterServiceCode(code); });
}

TF_CVServer::~TF_CVServer() {
    core_.onScreenChanged = nullptr;
}

QWidget* TF_CVServer::BuildCorvanePage() {
    auto* page = new QWidget(this);
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(new QLabel("Service Code", page));
    ed_ServiceCode_ = new QLineEdit(page);
    ed_ServiceCode_->setObjectName("ed_ServiceCode");
    ed_ServiceCode_->setEchoMode(QLineEdit::Password);
    // textEdited fires only on user edits, so the setText below does not trigger it again; setText
    // moves the cursor to the end, so it runs only when a lowercase letter was typed.
    QObject::connect(ed_ServiceCode_, &QLineEdit::textEdited, this, [this](const QString& text) {
        if (text != text.toUpper())
            ed_ServiceCode_->setText(text.toUpper());
    });
    // Enter in this field is handled by eventFilter.
    ed_ServiceCode_->installEventFilter(this);
    layout->addWidget(ed_ServiceCode_);
    bt_ServiceMode_ = new QPushButton("Service Mode", page);
    bt_ServiceMode_->setObjectName("bt_ServiceMode");
    QObject::connect(bt_ServiceMode_, &QPushButton::clicked, this, [this] { EnterServiceCode(); });
    layout->addWidget(bt_ServiceMode_);
    layout->addStretch();
    return page;
}

QWidget* TF_CVServer::BuildAdminPage() {
    auto* page = new QWidget(this);
    auto* layout = new QHBoxLayout(page);
    mo_Admin_ = Memo(page);
    mo_Admin_->setObjectName("mo_Admin");
    layout->addWidget(mo_Admin_, 1);
    auto* buttons = new QVBoxLayout();
    // caption is both the button text and the handler name reported on failure; each connection
    // keeps its own copy of action.
    auto addButton = [&](const char* name, const char* caption, auto action) {
        auto* button = new QPushButton(caption, page);
        button->setObjectName(name);
        QObject::connect(button, &QPushButton::clicked, this,
                         [this, caption, action] { core_.Guarded(caption, action); });
        buttons->addWidget(button);
        return button;
    };
    addButton("bt_Settle", "Settle", [this] { core_.ActionMakeSettle(); });
    addButton("bt_Setup", "Setup", [this] { core_.ActionConfigureTollgate(); });
    addButton("bt_CloseCV", "Close", [this] { core_.ActionCloseCV(); });
    // Kept so Refresh can switch its text between Hide and Show.
    bt_HideShow_ = addButton("bt_HideShow", "Hide", [this] { core_.ActionHideShow(); });
    buttons->addStretch();
    layout->addLayout(buttons);
    return page;
}

QWidget* TF_CVServer::BuildSettingsPage() {
    auto* page = new QWidget(this);
    auto* layout = new QVBoxLayout(page);
    auto* group = new QGroupBox(" Handle Error Message", page);
    auto* groupLayout = new QVBoxLayout(group);
    stopAndShow_ = new QRadioButton("Stop and show error message", group);
    notifyOnly_ = new QRadioButton("Only notify with message in tray", group);
    groupLayout->addWidget(stopAndShow_);
    groupLayout->addWidget(notifyOnly_);
    layout->addWidget(group);

    // Each row holds a label, a 60-pixel field and a unit label; Enter in the field is swallowed
    // by eventFilter.
    auto addField = [&](const char* name, const char* label, const char* unit, const char* hint) {
        auto* row = new QHBoxLayout();
        row->addWidget(new QLabel(label, page));
        auto* edit = new QLineEdit(page);
        edit->setObjectName(name);
        edit->setToolTip(hint);
        edit->setMaximumWidth(60);
        edit->installEventFilter(this);
        row->addWidget(edit);
        row->addWidget(new QLabel(unit, page));
        row->addStretch();
        layout->addLayout(row);
        return edit;
    };
    ed_DaysDeleteLogFiles_ = addField("ed_DaysDeleteLogFiles", "Keep Logfiles ", "days",
                                      "Delete logfiles older than xx days");
    ed_CloseDown_ = addField("ed_CloseDown", "Close down after ", "minutes",
                             "Close down system when inactive after xx minutes");

    auto* buttons = new QHBoxLayout();
    auto* save = new QPushButton("Save", page);
    save->setObjectName("bt_SaveSettings");
    // The core gets the radio choice and both fields as trimmed Windows-1252 text, not as numbers.
    QObject::connect(save, &QPushButton::clicked, this, [this] {
        core_.Guarded("Save", [this] {
            core_.ActionSaveSettings(stopAndShow_->isChecked(),
                                     platform::toCp1252(ed_DaysDeleteLogFiles_->text().trimmed()),
                                     platform::toCp1252(ed_CloseDown_->text().trimmed()));
        });
    });
    buttons->addWidget(save);
    auto* setHome = new QPushButton("Set Home", page);
    setHome->setObjectName("bt_ActionSetHomeOfCV");
    setHome->setToolTip("Set Home Of Corvane");
    QObject::connect(setHome, &QPushButton::clicked, this, [this] {
        // Opens in the program's folder; a cancelled dialog returns an empty name, and then
        // nothing is sent.
        const QString file = QFileDialog::getOpenFileName(
            this, "Select Home Of Corvane", QString::fromStdString(core_.Home()),
            "Corvane (CV_Master.so);;Corvane Server (cvserver);;Tillo (tillodesk);;All (*)");
        if (!file.isEmpty())
            core_.Guarded("Set Home",
                          [this, &file] { core_.ActionSetHomeOfCVAccept(file.toStdString()); });
    });
    buttons->addWidget(setHome);
    buttons->addStretch();
    layout->addLayout(buttons);
    layout->addStretch();
    return page;
}

// Return or Enter in a watched field is consumed and never reaches the field; it only moves focus
// to the Service Mode button when that button is enabled, without clicking it.
bool TF_CVServer::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            if (bt_ServiceMode_->isEnabled())
                bt_ServiceMode_->setFocus();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void TF_CVServer::closeEvent(QCloseEvent* event) {
    // The core ends the program when the close rules allow it.
    event->ignore();
    core_.Guarded("Close", [this] { core_.RequestClose(); });
}

// Once set, the flag stays set within this window, and every tab is shown whatever the service
// mode.
void TF_CVServer::ShowAllPages() {
    allPages_ = true;
    Refresh();
}

// Example: the window has shown up to number 10, and the core has since reached NextNumber 1210
// while keeping only the last 1000 lines (FirstNumber 210); next jumps to 210 and the loop appends
// indexes 0 to 999.
void TF_CVServer::ShowLines(QPlainTextEdit* memo, Shown& shown, const ScreenLines& lines) {
    // After a clear, FirstNumber equals the NextNumber at that moment, so only lines added since
    // then are appended.
    if (lines.Clears() != shown.clears) {
        memo->clear();
        shown.clears = lines.Clears();
    }
    // Nothing new: the cursor stays where the user put it.
    if (shown.next == lines.NextNumber())
        return;
    // Lines dropped before the window saw them are not shown.
    for (shown.next = std::max(shown.next, lines.FirstNumber()); shown.next < lines.NextNumber();
         ++shown.next)
        memo->appendPlainText(platform::fromCp1252(lines[shown.next - lines.FirstNumber()]));
    // The cursor at the start of the last line keeps the view on the lines' beginnings.
    QTextCursor cursor = memo->textCursor();
    cursor.movePosition(QTextCursor::End);
    cursor.movePosition(QTextCursor::StartOfBlock);
    memo->setTextCursor(cursor);
}

void TF_CVServer::Refresh() {
    const ServerScreen& screen = core_.Screen();
    setWindowTitle(platform::fromCp1252(screen.caption));
    ShowLines(mo_Admin_, adminShown_, screen.adminLines);
    ShowLines(mo_Reciept_, recieptShown_, screen.receiptLines);
    ShowLines(mo_Log_, logShown_, screen.logLines);
    for (std::size_t i = 0; i < panels_.size(); ++i)
        panels_[i]->setText(platform::fromCp1252(screen.panels[i]));
    // Outside service mode only the ECR tab shows; in service mode the ECR tab hides and the other
    // four show; allPages_ shows all five.
    const bool service = screen.serviceMode || allPages_;
    pages_->setTabVisible(TabECR, !screen.serviceMode || allPages_);
    for (int page : {TabAdmin, TabReciept, TabSettings, TabLog})
        pages_->setTabVisible(page, service);
    // A hidden current tab hands over to Admin, so the view never rests on a hidden page.
    if (screen.serviceMode && !allPages_ && pages_->currentIndex() == TabECR)
        pages_->setCurrentIndex(TabAdmin);
    // The fields are rewritten only when the core's value changes, so a Refresh caused by another
    // change keeps what the user is typing.
    if (screen.daysField != daysShown_) {
        daysShown_ = screen.daysField;
        ed_DaysDeleteLogFiles_->setText(platform::fromCp1252(daysShown_));
    }
    if (screen.closeDownField != closeDownShown_) {
        closeDownShown_ = screen.closeDownField;
        ed_CloseDown_->setText(platform::fromCp1252(closeDownShown_));
    }
    (screen.stopAndShowErrorMessage ? stopAndShow_ : notifyOnly_)->setChecked(true);
    bt_HideShow_->setText(screen.windowVisible ? "Hide" : "Show");
    // Only a mismatch acts, so repeated Refresh calls do not raise the window again; showNormal
    // also restores it from minimized.
    if (screen.windowVisible != isVisible()) {
        if (screen.windowVisible) {
            showNormal();
            raise();
            activateWindow();
        } else {
            hide();
        }
    }
}

} // namespace cv::server
