#pragma once

#include "settings_pages.h"

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace cv::manager {

class SolutionSelection;

namespace dispatch {
class TTollgateHandler;
}

// The page control of the configuration dialog: the kind pages, then the Error page.
inline constexpr int ErrorPage = KindPageCount;
inline constexpr int NoPage = -1;

// What the dialog's buttons and actions offer at the moment.
struct ConfigurationActions {
    bool registerEnabled = false;
    bool newEnabled = true;
    bool kindListEnabled = false;
    bool deleteEnabled = false;
    bool checkEnabled = false;
    bool cancelEditEnabled = false;
    bool exitEnabled = true;
    bool resetEnabled = false;
    bool updateEnabled = false;
    bool masterEnabled = true;
    bool closeAllEnabled = true;
    // The name panel and the buttons on the page area.
    bool namePanelVisible = false;
    bool registerVisible = false;
    bool deleteVisible = false;
    bool checkVisible = false;
    bool resetVisible = false;
    bool updateVisible = false;
    // bu_Cancel carries "Cancel" in edit mode, else "Exit".
    bool cancelButtonIsCancel = false;
};

// One row of the grid of configured solutions.
struct SolutionRow {
    TPaymentSolution* solution = nullptr;
    std::string index; // the Index in decimal
    std::string name;
    std::string type;
    std::string status;
};

// A solution's state as the status bar and the grid show it.
struct SolutionStatus {
    int code = 0; // 0 "Closed" ... 4 "ERROR"; selects the icon
    std::string text;
    bool error = false; // drawn red and bold
};

// The configuration dialog apart from its widgets: the configured solutions of the dispatcher,
// the solution shown on the pages, edit mode, the multi-payment slots, the status bar and every
// action. One object lives from the first opening until the dispatcher ends, so what the
// operator left stays for the next opening.
//
// A new solution belongs to the dialog until Register hands it to the dispatcher. Register
// converts every row before it changes the solution; while Check, Reset or Update run (they
// pump events) every action is refused.
class SolutionConfiguration final : public SettingsPagesHost {
public:
    // Runs the start-up once: COM port count, Error page, the kinds whose plug-ins are in the
    // home folder, the multi-payment slots, the grid.
    explicit SolutionConfiguration(dispatch::TTollgateHandler& handler);
    ~SolutionConfiguration() override;
    SolutionConfiguration(const SolutionConfiguration&) = delete;
    SolutionConfiguration& operator=(const SolutionConfiguration&) = delete;

    // --- How the dialog asks; tests answer themselves ---
    // A Yes/No box; answers the button (platform::MessageResult).
    std::function<int(const std::string& text)> AskConfirmation;
    // An error box (a conversion error of Register).
    std::function<void(const std::string& text)> ShowError;
    // The master selection: the selection answered with OK, none after Cancel.
    std::function<const SolutionSelection*()> SelectMaster;
    // The widgets follow the logic: called after every change they show.
    std::function<void()> Changed;
    // The dialog is to close (Exit, Cancel without a solution).
    std::function<void()> CloseRequested;

    // --- Operator actions ---
    void SelectRow(int row); // a click on a grid row (1 = first solution)
    void SelectKind(int position);
    void SelectPage(int page);                     // a click on a tab
    void EditDisplayName(const std::string& text); // the name field changed by the operator
    void New();
    void Register();
    void Delete();
    void Check();
    void Cancel();
    void Exit();
    void Master();
    void CloseAll();
    void Reset();
    void Update();

    // --- What the widgets show ---
    const std::vector<SolutionRow>& Rows() const { return rows_; }
    int GridRow() const { return gridRow_; }
    // The Index cell: the Index right-aligned in two places and its slot or master mark.
    std::string IndexCell(const TPaymentSolution& solution) const;
    SolutionStatus StatusOf(TPaymentSolution& solution) const;
    const std::vector<std::string>& AvailableKinds() const { return availableKinds_; }
    int SelectedKind() const { return selectedKind_; }
    const std::string& DisplayNameText() const { return displayName_; }
    const std::array<std::string, 3>& StatusPanels() const { return statusPanels_; }
    const std::vector<std::string>& ErrorLines() const { return errorLines_; }
    bool TabVisible(int page) const;
    int ActivePage() const { return activePage_; }
    ConfigurationActions Actions() const;
    bool IsEditing() const { return editing_; }
    bool IsBusy() const { return busy_; }
    TPaymentSolution* Current() const { return current_; }
    SettingsPages& Pages() { return pages_; }
    int ComPortCount() const override { return comPortCount_; }
    bool MultiPayment() const { return multiPayment_; }
    const std::array<int, 4>& Slots() const { return slots_; }

    // --- Used by the pages and the dispatcher ---
    int MultiPaySlotOf(int index) const override;
    void AddErrorLine(const std::string& text) override;
    void SetEditMode(bool on) override;
    const TPaymentSolution* CurrentSolution() const override { return current_; }
    void ShowSolution(TPaymentSolution* solution);
    void SetStatusMessage(const std::string& text);

private:
    void LoadAvailableModules();
    void LoadMultiPaySlots();
    void FillSolutionGrid(bool check);
    SolutionRow RowOf(TPaymentSolution& solution, bool check) const;
    void RefreshRow(TPaymentSolution& solution);
    void RefreshCheckedRows();
    void RefreshStatus();
    void PageControlStatusChange();
    // Applies the chosen slot position (0 frees, -1 a typed text) for the Index.
    void SaveMultiPaySlot(int chosen, int index);
    void WriteSlots();
    void EnsureCheckProcessSetting();
    // Moves the solution's section to its present name, keeping the keys the manager does not
    // write.
    void WriteSection(TPaymentSolution& solution, const std::string& oldSection);
    bool ValidName(const std::string& name);
    // Refuses, with a box, a section that another solution is stored under or would be.
    bool SectionIsFree(const TPaymentSolution& solution, const std::string& section);
    void DiscardNew();
    // A new solution is discarded for the grid's one; an existing one is shown again from the
    // object.
    void DropEdits();
    // Runs a plug-in call that pumps events with every action refused meanwhile.
    template <typename Call> void WhileBusy(Call&& call);
    void RequestInfoAction(int command, const std::string& caption, const std::string& hint);
    void Notify();

    dispatch::TTollgateHandler& handler_;
    SettingsPages pages_;
    TPaymentSolution* current_ = nullptr;
    std::unique_ptr<TPaymentSolution> newSolution_;
    int comPortCount_ = 15;
    std::array<int, 4> slots_{};
    bool multiPayment_ = false;
    std::vector<std::string> availableKinds_;
    int selectedKind_ = -1;
    std::vector<SolutionRow> rows_;
    int gridRow_ = 0;
    std::string displayName_;
    std::array<std::string, 3> statusPanels_;
    std::vector<std::string> errorLines_;
    std::array<bool, KindPageCount + 1> tabVisible_{};
    int activePage_ = NoPage;
    bool editing_ = false;
    bool busy_ = false;
    ConfigurationActions actions_;
};

} // namespace cv::manager
