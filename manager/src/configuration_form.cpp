/*
 * Builds the configuration dialog's widgets at fixed positions and keeps them in step with the
 * SolutionConfiguration object that the dialog owns. Each widget signal calls one logic method.
 * The logic reports back through its Changed callback, which the constructor turns into a single
 * queued FollowLogic call, so several changes in one event-loop turn cause one refresh.
 * FollowLogic rebuilds the solution grid, the kind list, the tab captions and visibility, the
 * error log, the button states and the status bar from what the logic holds. Refreshes block
 * signals or compare values first, so that setting a widget does not feed back into the logic as
 * an operator edit.
 */
#include "configuration_form.h"

#include "dispatcher.h"
#include "settings_grid_view.h"

#include "cv/platform/codec.h"

#include <QAction>
#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <vector>

namespace cv::manager {

namespace {

using platform::fromCp1252;
using platform::toCp1252;

// Side in pixels of the round status mark. The grid's icon size and the height of the status-bar
// picture are derived from it.
constexpr int StatusIconSize = 14;

// The five state icons, by status code: closed, open, connected, library failed, error.
QPixmap StatusIcon(int code) {
    // The array index is the status code. A code outside 0 to 4 returns the picture still
    // transparent, so an unknown state shows as blank space of the same size and the cell text
    // stays aligned.
    static const std::array<QColor, 5> colours{QColor(150, 150, 150), QColor(230, 190, 40),
                                               QColor(40, 170, 60), QColor(140, 30, 30),
                                               QColor(220, 40, 40)};
    QPixmap picture(StatusIconSize, StatusIconSize);
    // A new QPixmap's contents are undefined, so it is cleared first. The circle then leaves the
    // corners transparent.
    picture.fill(Qt::transparent);
    if (code < 0 || code >= static_cast<int>(colours.size()))
        return picture;
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(colours[static_cast<std::size_t>(code)]);
    painter.setPen(Qt::NoPen);
    // A one-pixel inset keeps the antialiased edge inside the picture: the circle spans 12 pixels,
    // from 1 to 13.
    painter.drawEllipse(1, 1, StatusIconSize - 2, StatusIconSize - 2);
    return picture;
}

// A tab icon: a small coloured square with its number in the image list.
QIcon TabIcon(int number) {
    // A negative number means the page has no image; the null icon makes the tab show only its
    // caption.
    if (number < 0)
        return {};
    QPixmap picture(16, 16);
    // The hue steps 37 degrees per number and wraps at 360, so neighbouring numbers get clearly
    // different colours. For example, 3 gives hue 111 and 10 gives 370 % 360 = 10.
    picture.fill(QColor::fromHsv((number * 37) % 360, 120, 200));
    QPainter painter(&picture);
    QFont font = painter.font();
    font.setPixelSize(10);
    painter.setFont(font);
    painter.drawText(picture.rect(), Qt::AlignCenter, QString::number(number));
    return QIcon(picture);
}

// Enter presses none of the dialog's buttons: each changes settings or leaves the dialog, and
// Enter is what the operator presses in the Name field and on the grids. Space presses the
// button that has the focus.
QPushButton* Button(const char* name, const QString& caption, QWidget* parent) {
    auto* button = new QPushButton(caption, parent);
    button->setObjectName(name);
    // Both flags are cleared, so QDialog's Enter handling finds no default or auto-default button
    // to press.
    button->setAutoDefault(false);
    button->setDefault(false);
    return button;
}

// Minimum width of the Index column. FillGrid widens the column when its icons or text need more
// room.
constexpr int IndexColumnWidth = 64;

} // namespace

TFormConfigureRW::TFormConfigureRW(dispatch::TTollgateHandler& handler) : logic_(handler) {
    setObjectName("FormConfigureRW");
    setWindowTitle("Configuration Corvane");
    setWindowFlags(Qt::Dialog | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                   Qt::WindowStaysOnTopHint);
    // Every child is placed at fixed coordinates inside this size, so the dialog is not resizable.
    setFixedSize(893, 405);
    BuildWidgets();
    // The widgets follow once the change that called is over: a change may come from inside one
    // of their own signals.
    logic_.Changed = [this] {
        // A refresh already queued covers this change too, so any number of changes in one
        // event-loop turn produce one FollowLogic.
        if (followPending_)
            return;
        followPending_ = true;
        // The timer's context is the dialog, so Qt drops a queued refresh if the dialog is
        // destroyed before it runs.
        QTimer::singleShot(0, this, [this] {
            followPending_ = false;
            FollowLogic();
        });
    };
    // The logic can end the modal loop itself; exec then returns Accepted.
    logic_.CloseRequested = [this] { done(QDialog::Accepted); };
    // Shows the logic's initial state at once, before any Changed call arrives.
    FollowLogic();
}

TFormConfigureRW::~TFormConfigureRW() {
    // Both callbacks capture this. Clearing them means no later call from the logic reaches the
    // dialog while its widgets are being destroyed.
    logic_.Changed = nullptr;
    logic_.CloseRequested = nullptr;
}

void TFormConfigureRW::BuildWidgets() {
    auto* group = new QGroupBox(" Active Solutions ", this);
    group->setGeometry(4, 4, 522, 330);
    sg_ActiveSolutions = new QTableWidget(0, 4, group);
    sg_ActiveSolutions->setObjectName("sg_ActiveSolutions");
    sg_ActiveSolutions->setGeometry(8, 20, 506, 302);
    sg_ActiveSolutions->setHorizontalHeaderLabels({"Index", "Name", "Type", "Status"});
    for (int column = 0; column < 4; ++column)
        sg_ActiveSolutions->setColumnWidth(column, column == 0 ? IndexColumnWidth : 128);
    QFont bold = sg_ActiveSolutions->horizontalHeader()->font();
    bold.setBold(true);
    sg_ActiveSolutions->horizontalHeader()->setFont(bold);
    sg_ActiveSolutions->verticalHeader()->hide();
    sg_ActiveSolutions->verticalHeader()->setDefaultSectionSize(22);
    sg_ActiveSolutions->setWordWrap(false);
    sg_ActiveSolutions->setSelectionBehavior(QAbstractItemView::SelectRows);
    sg_ActiveSolutions->setSelectionMode(QAbstractItemView::SingleSelection);
    sg_ActiveSolutions->setEditTriggers(QAbstractItemView::NoEditTriggers);
    sg_ActiveSolutions->setIconSize(QSize(StatusIconSize, StatusIconSize));
    connect(sg_ActiveSolutions, &QTableWidget::currentCellChanged, this,
            [this](int row, int, int previousRow, int) {
                // The grid counts rows from 0 and the logic from 1, so grid row 0 is logic row 1.
                // The GridRow check skips a row the logic already holds. FillGrid blocks this
                // signal while it sets the current cell, so a refresh never selects a row.
                if (row != previousRow && row >= 0 && row + 1 != logic_.GridRow())
                    logic_.SelectRow(row + 1);
            });

    auto* tools = new QWidget(this);
    tools->setObjectName("po_tools");
    tools->setGeometry(4, 338, 522, 40);
    auto* toolsLayout = new QHBoxLayout(tools);
    bu_SelectMasterTerminal = Button("bu_SelectMasterTerminal", "Master", tools);
    bu_SelectMasterTerminal->setToolTip("Select Master Terminal");
    toolsLayout->addWidget(bu_SelectMasterTerminal);
    toolsLayout->addWidget(new QLabel("Available Solotions", tools));
    cb_AvailableSolotions = new QComboBox(tools);
    cb_AvailableSolotions->setObjectName("cb_AvailableSolotions");
    cb_AvailableSolotions->setEditable(false);
    cb_AvailableSolotions->setMinimumWidth(140);
    toolsLayout->addWidget(cb_AvailableSolotions);
    bu_New = Button("bu_New", "New", tools);
    toolsLayout->addWidget(bu_New);
    bu_Cancel = Button("bu_Cancel", "Exit", tools);
    toolsLayout->addWidget(bu_Cancel);

    PageControlStatus = new QTabWidget(this);
    PageControlStatus->setObjectName("PageControlStatus");
    PageControlStatus->setGeometry(530, 4, 359, 376);
    // One tab per kind page, in SettingsPage order, so a tab's index equals its page number.
    // FollowLogic and SelectPage rely on this.
    for (int at = 0; at < KindPageCount; ++at) {
        const auto page = static_cast<SettingsPage>(at);
        auto* content = new QWidget(PageControlStatus);
        auto* layout = new QVBoxLayout(content);
        // Room for the name panel above and the buttons below.
        layout->setContentsMargins(4, 40, 4, 44);
        // A page whose editor is null gets an empty stretch instead of a grid, and its pageGrids
        // entry stays null.
        if (TCV_ValueListEditor* grid = logic_.Pages().Editor(page)) {
            pageGrids[at] = new SettingsGridView(*grid, content);
            layout->addWidget(pageGrids[at]);
        } else {
            layout->addStretch();
        }
        PageControlStatus->addTab(content, TabIcon(logic_.Pages().Icon(page)),
                                  logic_.Pages().Caption(page));
    }
    auto* errors = new QWidget(PageControlStatus);
    auto* errorLayout = new QVBoxLayout(errors);
    mo_LogError = new QPlainTextEdit(errors);
    mo_LogError->setObjectName("mo_LogError");
    mo_LogError->setReadOnly(true);
    errorLayout->addWidget(mo_LogError);
    // The Error tab is added after all kind pages, so it takes the next index after them.
    PageControlStatus->addTab(errors, "Error");
    // tabBarClicked fires only for clicks, before any tab change. The logic decides the page and
    // FollowLogic then sets the current index. A click beside the tabs passes -1.
    connect(PageControlStatus, &QTabWidget::tabBarClicked, this,
            [this](int page) { logic_.SelectPage(page); });

    po_Common = new QWidget(this);
    po_Common->setObjectName("po_Common");
    // The name panel is a child of the dialog, not of a page. It floats over the tab widget inside
    // the 40-pixel top margin that every page layout leaves free.
    po_Common->setGeometry(536, 32, 347, 34);
    auto* nameLayout = new QHBoxLayout(po_Common);
    nameLayout->setContentsMargins(4, 2, 4, 2);
    nameLayout->addWidget(new QLabel("Name", po_Common));
    ed_DisplayName = new QLineEdit(po_Common);
    ed_DisplayName->setObjectName("ed_DisplayName");
    nameLayout->addWidget(ed_DisplayName);
    bu_CheckConnection = Button("bu_CheckConnection", "Check", po_Common);
    nameLayout->addWidget(bu_CheckConnection);
    // textEdited fires only for operator typing, not for setText in FollowLogic, so refreshing the
    // name does not echo back into the logic. The text reaches the logic encoded as CP-1252.
    connect(ed_DisplayName, &QLineEdit::textEdited, this,
            [this](const QString& text) { logic_.EditDisplayName(toCp1252(text)); });

    auto* bottom = new QWidget(this);
    // Sits over the tab widget in the 44-pixel bottom margin of each page.
    bottom->setGeometry(536, 340, 347, 36);
    auto* bottomLayout = new QHBoxLayout(bottom);
    bottomLayout->setContentsMargins(4, 2, 4, 2);
    bu_Register = Button("bu_Register", "Register", bottom);
    bu_ResetParameters = Button("bu_ResetParameters", "Reset", bottom);
    bu_ResetParameters->setToolTip("Load paramters (Reset)");
    bu_UpdateSoftware = Button("bu_UpdateSoftware", "Update", bottom);
    bu_UpdateSoftware->setToolTip("Load New Software");
    bu_Delete = Button("bu_Delete", "Delete", bottom);
    for (QPushButton* button : {bu_Register, bu_ResetParameters, bu_UpdateSoftware, bu_Delete})
        bottomLayout->addWidget(button);

    auto* status = new QWidget(this);
    status->setObjectName("sb");
    status->setGeometry(0, 383, 893, 22);
    auto* statusLayout = new QHBoxLayout(status);
    statusLayout->setContentsMargins(2, 0, 2, 0);
    // Panels 0 and 1 are 100 pixels wide. Panel 2 gets stretch 1 and takes the rest of the bar.
    for (std::size_t panel = 0; panel < sb.size(); ++panel) {
        sb[panel] = new QLabel(status);
        sb[panel]->setFrameShape(QFrame::Panel);
        sb[panel]->setFrameShadow(QFrame::Sunken);
        if (panel < 2)
            sb[panel]->setFixedWidth(100);
        statusLayout->addWidget(sb[panel], panel == 2 ? 1 : 0);
    }

    ActionCloseAll = new QAction("Close All", this);
    ActionCloseAll->setShortcut(QKeySequence("Ctrl+Alt+T"));
    // Added to the dialog so their shortcuts work wherever the focus is inside it, with no menu to
    // show them.
    addAction(ActionCloseAll);
    ActionCancel = new QAction("Exit", this);
    ActionCancel->setShortcut(QKeySequence("Ctrl+Alt+X"));
    addAction(ActionCancel);

    connect(bu_SelectMasterTerminal, &QPushButton::clicked, this, [this] { logic_.Master(); });
    // activated fires only on an operator choice, not on setCurrentIndex, so FollowLogic's updates
    // never select a kind again.
    connect(cb_AvailableSolotions, &QComboBox::activated, this,
            [this](int position) { logic_.SelectKind(position); });
    connect(bu_New, &QPushButton::clicked, this, [this] { logic_.New(); });
    // The same button either cancels an edit or leaves the dialog, as the logic's actions say.
    // FollowLogic sets its caption and enabled state to match.
    connect(bu_Cancel, &QPushButton::clicked, this, [this] {
        if (logic_.Actions().cancelButtonIsCancel)
            logic_.Cancel();
        else
            logic_.Exit();
    });
    connect(bu_CheckConnection, &QPushButton::clicked, this, [this] { logic_.Check(); });
    connect(bu_Register, &QPushButton::clicked, this, [this] { logic_.Register(); });
    connect(bu_ResetParameters, &QPushButton::clicked, this, [this] { logic_.Reset(); });
    connect(bu_UpdateSoftware, &QPushButton::clicked, this, [this] { logic_.Update(); });
    connect(bu_Delete, &QPushButton::clicked, this, [this] { logic_.Delete(); });
    connect(ActionCloseAll, &QAction::triggered, this, [this] { logic_.CloseAll(); });
    connect(ActionCancel, &QAction::triggered, this, [this] { logic_.Exit(); });

    // Tab follows the layout: the left column top to bottom, then the page area top to bottom.
    std::vector<QWidget*> order{
        sg_ActiveSolutions, bu_SelectMasterTerminal,     cb_AvailableSolotions, bu_New,
        bu_Cancel,          PageControlStatus->tabBar(), ed_DisplayName,        bu_CheckConnection};
    // Only pages that have a grid join the order, so null entries never reach setTabOrder.
    for (SettingsGridView* grid : pageGrids)
        if (grid)
            order.push_back(grid);
    order.insert(order.end(),
                 {mo_LogError, bu_Register, bu_ResetParameters, bu_UpdateSoftware, bu_Delete});
    // Chains each widget to the next: for n widgets, n - 1 calls.
    for (std::size_t at = 1; at < order.size(); ++at)
        setTabOrder(order[at - 1], order[at]);
}

void TFormConfigureRW::FillGrid() {
    // Blocks currentCellChanged while the grid is rebuilt, so setCurrentCell below does not select
    // a row in the logic.
    const QSignalBlocker quiet(sg_ActiveSolutions);
    const auto& rows = logic_.Rows();
    // setRowCount trims or adds rows. Every cell is then replaced; the table owns each new item
    // and frees the one it replaces.
    sg_ActiveSolutions->setRowCount(static_cast<int>(rows.size()));
    QFont bold = sg_ActiveSolutions->font();
    bold.setBold(true);
    for (std::size_t at = 0; at < rows.size(); ++at) {
        const int row = static_cast<int>(at);
        const SolutionStatus status = logic_.StatusOf(*rows[at].solution);
        auto* index = new QTableWidgetItem(QIcon(StatusIcon(status.code)),
                                           fromCp1252(logic_.IndexCell(*rows[at].solution)));
        index->setFont(bold);
        auto* state = new QTableWidgetItem(fromCp1252(rows[at].status));
        // A row in error gets a bold red Status cell. Other rows keep the default look.
        if (status.error) {
            state->setFont(bold);
            state->setForeground(Qt::red);
        }
        const std::array<QTableWidgetItem*, 4> cells{
            index, new QTableWidgetItem(fromCp1252(rows[at].name)),
            new QTableWidgetItem(fromCp1252(rows[at].type)), state};
        for (int column = 0; column < 4; ++column) {
            // A text the column cuts shows whole on hover.
            cells[column]->setToolTip(cells[column]->text());
            sg_ActiveSolutions->setItem(row, column, cells[column]);
        }
    }
    // The marks of the Index column are never cut.
    const QAbstractItemView* view = sg_ActiveSolutions;
    // Takes the largest of the minimum, the widest cell and the header label. The column can grow
    // with its content but never falls below 64 pixels.
    sg_ActiveSolutions->setColumnWidth(
        0, std::max({IndexColumnWidth, view->sizeHintForColumn(0),
                     sg_ActiveSolutions->horizontalHeader()->sectionSizeHint(0)}));
    // GridRow counts from 1. A value of 0 or less clears the current cell, so no row is
    // highlighted.
    if (logic_.GridRow() >= 1)
        sg_ActiveSolutions->setCurrentCell(logic_.GridRow() - 1, 0);
    else
        sg_ActiveSolutions->setCurrentCell(-1, -1);
}

void TFormConfigureRW::ShowStatus() {
    // Panels 0 and 2 are plain text from the logic. Panel 1 shows either text, or a drawn picture
    // when a solution is current.
    const auto& panels = logic_.StatusPanels();
    sb[0]->setText(fromCp1252(panels[0]));
    // The panel is narrow: a long name shows whole on hover.
    sb[0]->setToolTip(sb[0]->text());
    sb[2]->setText(fromCp1252(panels[2]));
    TPaymentSolution* current = logic_.Current();
    if (!current) {
        // With no current solution, panel 1 returns to plain text with no style. setText replaces
        // any picture left from before.
        sb[1]->setStyleSheet({});
        sb[1]->setText(fromCp1252(panels[1]));
        return;
    }
    const SolutionStatus status = logic_.StatusOf(*current);
    // A 96 by 16 picture: the 14-pixel mark at x 2, then the bold text from x 20 over the
    // remaining 76 pixels, vertically centred.
    QPixmap picture(96, StatusIconSize + 2);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.drawPixmap(2, 1, StatusIcon(status.code));
    QFont font = sb[1]->font();
    font.setBold(true);
    painter.setFont(font);
    painter.setPen(status.error ? QColor(Qt::red) : palette().color(QPalette::WindowText));
    painter.drawText(QRect(StatusIconSize + 6, 0, 96 - StatusIconSize - 6, StatusIconSize + 2),
                     Qt::AlignVCenter | Qt::AlignLeft, fromCp1252(status.text));
    // The painter must finish with the picture before the label takes it.
    painter.end();
    sb[1]->setPixmap(picture);
}

void TFormConfigureRW::FollowLogic() {
    FillGrid();

    {
        const QSignalBlocker quiet(cb_AvailableSolotions);
        QStringList kinds;
        for (const std::string& kind : logic_.AvailableKinds())
            kinds << fromCp1252(kind);
        QStringList shown;
        for (int at = 0; at < cb_AvailableSolotions->count(); ++at)
            shown << cb_AvailableSolotions->itemText(at);
        // The list is rebuilt only when its texts differ from what is shown, so a steady list is
        // not cleared on every refresh.
        if (shown != kinds) {
            cb_AvailableSolotions->clear();
            cb_AvailableSolotions->addItems(kinds);
        }
        cb_AvailableSolotions->setCurrentIndex(logic_.SelectedKind());
    }

    {
        const QSignalBlocker quiet(PageControlStatus);
        // Tabs run from 0 to ErrorPage. Only kind pages get their caption and icon refreshed,
        // while every tab's visibility comes from the logic.
        for (int page = 0; page <= ErrorPage; ++page) {
            if (page < KindPageCount) {
                const auto kindPage = static_cast<SettingsPage>(page);
                PageControlStatus->setTabText(page, logic_.Pages().Caption(kindPage));
                PageControlStatus->setTabIcon(page, TabIcon(logic_.Pages().Icon(kindPage)));
            }
            PageControlStatus->setTabVisible(page, logic_.TabVisible(page));
        }
        // NoPage leaves the current tab as it is.
        if (logic_.ActivePage() != NoPage)
            PageControlStatus->setCurrentIndex(logic_.ActivePage());
    }
    QStringList errorText;
    for (const std::string& line : logic_.ErrorLines())
        errorText << fromCp1252(line);
    // The log is replaced only when its text changes, so an unchanged log keeps its scroll
    // position.
    if (mo_LogError->toPlainText() != errorText.join('\n'))
        mo_LogError->setPlainText(errorText.join('\n'));

    const ConfigurationActions actions = logic_.Actions();
    // Nothing is edited while a plug-in call pumps events.
    for (QWidget* area : {static_cast<QWidget*>(sg_ActiveSolutions),
                          static_cast<QWidget*>(PageControlStatus), po_Common})
        area->setEnabled(!logic_.IsBusy());
    // The name panel shows only when the logic asks for it and a page is active.
    po_Common->setVisible(actions.namePanelVisible && logic_.ActivePage() != NoPage);
    const QString name = fromCp1252(logic_.DisplayNameText());
    // setText moves the cursor to the end, so it is skipped while the shown text already matches
    // what the operator typed.
    if (ed_DisplayName->text() != name)
        ed_DisplayName->setText(name);
    bu_Register->setEnabled(actions.registerEnabled);
    bu_Register->setVisible(actions.registerVisible);
    bu_Delete->setEnabled(actions.deleteEnabled);
    bu_Delete->setVisible(actions.deleteVisible);
    bu_CheckConnection->setEnabled(actions.checkEnabled);
    bu_CheckConnection->setVisible(actions.checkVisible);
    bu_ResetParameters->setEnabled(actions.resetEnabled);
    bu_ResetParameters->setVisible(actions.resetVisible);
    bu_UpdateSoftware->setEnabled(actions.updateEnabled);
    bu_UpdateSoftware->setVisible(actions.updateVisible);
    bu_New->setEnabled(actions.newEnabled);
    cb_AvailableSolotions->setEnabled(actions.kindListEnabled);
    bu_SelectMasterTerminal->setEnabled(actions.masterEnabled);
    ActionCloseAll->setEnabled(actions.closeAllEnabled);
    ActionCancel->setEnabled(actions.exitEnabled);
    bu_Cancel->setText(actions.cancelButtonIsCancel ? "Cancel" : "Exit");
    // In Cancel mode the button follows cancelEditEnabled; in Exit mode it follows exitEnabled,
    // like the Exit shortcut.
    bu_Cancel->setEnabled(actions.cancelButtonIsCancel ? actions.cancelEditEnabled
                                                       : actions.exitEnabled);
    // The status bar is drawn last, from the same logic state as the rest of the refresh.
    ShowStatus();
}

void TFormConfigureRW::ShowModal() {
    // Refreshes first so the dialog opens with current state, then blocks in exec until done() or
    // the window closes.
    FollowLogic();
    exec();
}

} // namespace cv::manager
