#pragma once

#include "configuration_dialog.h"

#include <QDialog>

#include <array>

class QAction;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;
class QTableWidget;
class QWidget;

namespace cv::manager {

class SettingsGridView;

// The "Configuration Corvane" dialog: the widgets of SolutionConfiguration. They show what the
// logic holds after each of its changes and hand the operator's clicks and edits to it.
class TFormConfigureRW : public QDialog {
    Q_OBJECT
public:
    explicit TFormConfigureRW(dispatch::TTollgateHandler& handler);
    ~TFormConfigureRW() override;

    SolutionConfiguration& Logic() { return logic_; }

    // Shows the dialog modally until the operator leaves it.
    void ShowModal();

    QTableWidget* sg_ActiveSolutions = nullptr;
    QComboBox* cb_AvailableSolotions = nullptr;
    QPushButton* bu_SelectMasterTerminal = nullptr;
    QPushButton* bu_New = nullptr;
    QPushButton* bu_Cancel = nullptr;
    QTabWidget* PageControlStatus = nullptr;
    QPlainTextEdit* mo_LogError = nullptr;
    QWidget* po_Common = nullptr;
    QLineEdit* ed_DisplayName = nullptr;
    QPushButton* bu_CheckConnection = nullptr;
    QPushButton* bu_Register = nullptr;
    QPushButton* bu_ResetParameters = nullptr;
    QPushButton* bu_UpdateSoftware = nullptr;
    QPushButton* bu_Delete = nullptr;
    std::array<QLabel*, 3> sb{};
    QAction* ActionCloseAll = nullptr;
    QAction* ActionCancel = nullptr;
    // The grid view of each kind page that has rows; null for the others.
    std::array<SettingsGridView*, KindPageCount> pageGrids{};

private:
    void BuildWidgets();
    void FollowLogic();
    void FillGrid();
    void ShowStatus();

    SolutionConfiguration logic_;
    bool followPending_ = false;
};

} // namespace cv::manager
