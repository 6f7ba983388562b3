/*
 * Holds the configuration dialog's logic apart from its widgets. The constructor finds the plug-in
 * kinds in the home folder, reads the multi-payment slots and fills the grid from the dispatcher's
 * solutions. Each operator action then changes current_, edit mode, the tabs and the status
 * panels, and calls Notify so the widgets redraw through Changed. A new solution stays in
 * newSolution_ until Register gives it an Index, hands it to the handler and writes its section;
 * Delete erases the section and frees its slots. Plug-in calls run under WhileBusy, so every
 * action is refused until they return.
 */
#include "configuration_dialog.h"

#include "dispatcher.h"
#include "selection_dialog.h"
#include "solution_catalogue.h"

#include "cv/language_binding.h"
#include "cv/log_file.h"
#include "cv/platform/ascii.h"
#include "cv/platform/files.h"
#include "cv/platform/message_box.h"
#include "cv/ui_support.h"

#include <algorithm>
#include <utility>

namespace cv::manager {

namespace {

namespace MessageResult = platform::MessageResult;

// Resource text number passed to ResourceText for the question asked when the operator leaves a
// row in edit mode.
constexpr int RowChangeQuestion = 33;
// Command numbers handed unchanged to the plug-in's InvokeRequestInfo by Reset and Update.
constexpr int ResetCommand = 700;
constexpr int UpdateCommand = 701;
// Reset and Update are enabled only for a registered solution whose kind number equals this one.
constexpr int BamboraKind = 5;
constexpr const char* ManagerLibrary = "CV_Server.so";
constexpr const char* BadNameMessage = "*** The name must not contain [, ] or control characters";
// More COM ports than a machine has (Windows numbers them up to COM256); a larger count only
// costs memory and time in every ComPort row.
constexpr int MaxComPortCount = 256;

// Strips spaces and tabs from both ends; empty or all-blank text gives an empty string. Example: "
// Kasse 1\t" has first = 2 and last non-blank = 8, so substr(2, 7) gives "Kasse 1".
std::string Trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// The keys SaveToSection writes for the solution.
bool ManagerWrites(const TPaymentSolution& solution, const std::string& key) {
    // Compares case-insensitively, first against the five keys common to every solution, then
    // against each setting key the solution describes. WriteSection carries to a renamed section
    // only the keys for which this answers false.
    for (std::string_view common :
         {config::keys::name, config::keys::index, config::keys::paymentSolution,
          config::keys::paymentSolutionIndex, config::keys::path})
        if (platform::asciiEqualNoCase(key, common))
            return true;
    return std::any_of(solution.Settings().Descriptions().begin(),
                       solution.Settings().Descriptions().end(),
                       [&key](const SettingDescription& setting) {
                           return platform::asciiEqualNoCase(key, setting.key);
                       });
}

} // namespace

SolutionConfiguration::SolutionConfiguration(dispatch::TTollgateHandler& handler)
    : handler_(handler), pages_(*this) {
    // The callbacks start as real message boxes and the handler's selection dialog. OnError is
    // hooked so dispatcher errors land on the Error page; the destructor unhooks it.
    AskConfirmation = [](const std::string& text) {
        return DoMessageDlgOnTop(text, platform::MessageDialogType::Confirmation,
                                 platform::MessageButton::Yes | platform::MessageButton::No);
    };
    ShowError = [](const std::string& text) {
        DoMessageDlgOnTop(text, platform::MessageDialogType::Error, platform::MessageButton::Ok);
    };
    SelectMaster = [this] { return handler_.ShowSelectionDialog(); };
    handler_.OnError = [this](const std::string& text) { AddErrorLine(text); };

    // Puts the tabs, status panels and actions into the no-solution state before anything is
    // loaded.
    ShowSolution(nullptr);
    comPortCount_ = handler_.Config().useMaxComPort();
    // Example: UseMaxComPort 300 logs a warning, and ComPort rows offer 256 ports.
    if (comPortCount_ > MaxComPortCount) {
        handler_.Log().Warning("*** UseMaxComPort " + std::to_string(comPortCount_) +
                               " is more than a machine has - " + std::to_string(MaxComPortCount) +
                               " COM ports offered");
        comPortCount_ = MaxComPortCount;
    }
    // Starts with no error lines and the Error tab hidden; FillSolutionGrid shows the tab again if
    // the handler already holds errors.
    errorLines_.clear();
    tabVisible_[ErrorPage] = false;
    LoadAvailableModules();
    FillSolutionGrid(false);
}

SolutionConfiguration::~SolutionConfiguration() {
    // The lambda set in the constructor captures this object, so it must not outlive it.
    handler_.OnError = nullptr;
}

void SolutionConfiguration::Notify() {
    if (Changed)
        Changed();
}

// --- Start-up ---------------------------------------------------------------------------------

void SolutionConfiguration::LoadAvailableModules() {
    availableKinds_.clear();
    const std::string& home = handler_.HomeDir();
    std::string text = "--  Enter SETUP - Available Modules ";
    text += ManagerLibrary;
    text += "\t " + GetFileVersion(home + ManagerLibrary);
    // Probes kind numbers 1 to 20. A kind is offered only when its catalogue entry names a library
    // and a file of that name, case ignored, is in the home folder. The status log lists each such
    // library with its file version.
    for (int kind = 1; kind <= 20; ++kind) {
        const SolutionKindEntry& entry = CatalogueEntry(kind);
        if (entry.libraryName.empty())
            continue;
        const auto library = platform::findEntryIgnoringCase(home, std::string(entry.libraryName));
        if (!library)
            continue;
        availableKinds_.emplace_back(entry.typeName);
        text += "\n  " + std::string(entry.libraryName) + "\t " + GetFileVersion(*library);
    }
    handler_.Log().Status(text);
    // -1 when no kind is available, which makes New refuse.
    selectedKind_ = availableKinds_.empty() ? -1 : 0;
    actions_.kindListEnabled = !availableKinds_.empty();
    multiPayment_ = handler_.Config().isMultiPayment();
    LoadMultiPaySlots();
}

void SolutionConfiguration::LoadMultiPaySlots() {
    for (int slot = 1; slot <= 4; ++slot) {
        // A missing slot reads as -10. Any negative value is written back as 0, so afterwards the
        // configuration holds all four keys and 0 marks a free slot.
        int index = handler_.Config().slotSolutionIndex(slot, -10);
        if (index < 0) {
            index = 0;
            handler_.Config().setSlotSolutionIndex(slot, 0);
        }
        slots_[slot - 1] = index;
    }
}

// --- The grid ---------------------------------------------------------------------------------

SolutionRow SolutionConfiguration::RowOf(TPaymentSolution& solution, bool check) const {
    // With check set, the plug-in re-checks its availability before its state text is read for the
    // status cell.
    SolutionRow row{&solution,
                    std::to_string(solution.Index()),
                    solution.GetDisplayName(),
                    solution.GetTypeName(),
                    {}};
    if (check)
        solution.CheckAvailability();
    row.status = solution.GetStateText();
    return row;
}

// Rebuilds every row in the handler's order and finds current_'s 1-based row. When current_ is not
// in the list (none, or an unregistered new one), the first solution is shown, which also discards
// a new one. When the list is empty, gridRow_ becomes 0.
void SolutionConfiguration::FillSolutionGrid(bool check) {
    rows_.clear();
    int currentRow = 0;
    for (TPaymentSolution* solution : handler_.Solutions()) {
        rows_.push_back(RowOf(*solution, check));
        if (solution == current_)
            currentRow = static_cast<int>(rows_.size());
    }
    errorLines_ = handler_.ErrorList();
    tabVisible_[ErrorPage] = !errorLines_.empty();
    if (currentRow == 0 && !rows_.empty()) {
        currentRow = 1;
        ShowSolution(rows_.front().solution);
    }
    gridRow_ = currentRow;
    Notify();
}

void SolutionConfiguration::RefreshRow(TPaymentSolution& solution) {
    for (SolutionRow& row : rows_)
        if (row.solution == &solution)
            row = RowOf(solution, false);
}

void SolutionConfiguration::RefreshCheckedRows() {
    if (!current_)
        return;
    RefreshRow(*current_);
    // For a solution with a complete dependency, every other solution of the same kind number is
    // re-checked as well and its row rebuilt.
    if (current_->HasCompleteDependency()) {
        for (TPaymentSolution* other : handler_.Solutions()) {
            if (other == current_ || other->KindNumber() != current_->KindNumber())
                continue;
            other->CheckAvailability();
            RefreshRow(*other);
        }
    }
    RefreshStatus();
}

void SolutionConfiguration::RefreshStatus() {
    if (!current_)
        return;
    statusPanels_[0] = current_->GetDisplayName();
    statusPanels_[1] = current_->GetStateText();
}

std::string SolutionConfiguration::IndexCell(const TPaymentSolution& solution) const {
    // Example: Index 3 in slot 2 with multi-payment on gives " 3 MP2", or " 3*MP2" when it is also
    // the master. The master outside a slot, or with multi-payment off, gives " 3 *MT".
    std::string cell = IntToStrWidth(solution.Index(), 2);
    const int slot = MultiPaySlotOf(solution.Index());
    const bool master = solution.Index() == handler_.MasterIndex();
    if (multiPayment_ && slot > 0)
        cell += (master ? "*MP" : " MP") + std::to_string(slot);
    else if (master)
        cell += " *MT";
    return cell;
}

SolutionStatus SolutionConfiguration::StatusOf(TPaymentSolution& solution) const {
    return {solution.GetState(), solution.GetStateText(), solution.HasError()};
}

// --- Showing a solution -----------------------------------------------------------------------

void SolutionConfiguration::DiscardNew() {
    // current_ is cleared first when it points at the new solution, so it never names a destroyed
    // object.
    if (newSolution_ && current_ == newSolution_.get())
        current_ = nullptr;
    newSolution_.reset();
}

void SolutionConfiguration::ShowSolution(TPaymentSolution* solution) {
    // The unregistered solution survives only when it is the one being shown.
    if (!newSolution_ || solution != newSolution_.get())
        DiscardNew();
    current_ = solution;
    statusPanels_ = {};
    // Hides every kind tab but leaves the Error tab as it was; pages_.Show then reveals and
    // activates at most the one page for the solution's kind. The Error tab is active only when no
    // kind page is.
    std::fill(tabVisible_.begin(), tabVisible_.begin() + KindPageCount, false);
    activePage_ = tabVisible_[ErrorPage] ? ErrorPage : NoPage;
    if (solution) {
        displayName_ = solution->GetDisplayName();
        statusPanels_[0] = displayName_;
        statusPanels_[1] = solution->GetStateText();
        if (const auto page = pages_.Show(*solution)) {
            tabVisible_[static_cast<int>(*page)] = true;
            activePage_ = static_cast<int>(*page);
        }
        PageControlStatusChange();
        if (solution->HasError())
            statusPanels_[2] = solution->LastError();
    } else {
        displayName_.clear();
        PageControlStatusChange();
    }
    // Showing a solution always leaves edit mode, which also recomputes every action.
    SetEditMode(false);
}

void SolutionConfiguration::PageControlStatusChange() {
    // The name panel and the page buttons show only while a kind page is active. Reset and Update
    // additionally need resetEnabled.
    if (activePage_ != NoPage) {
        statusPanels_[2] =
            activePage_ == ErrorPage
                ? "Error"
                : pages_.Caption(static_cast<SettingsPage>(activePage_)).toStdString();
        actions_.namePanelVisible = activePage_ != ErrorPage;
    } else {
        actions_.namePanelVisible = false;
    }
    actions_.registerVisible = actions_.namePanelVisible;
    actions_.deleteVisible = actions_.namePanelVisible;
    actions_.checkVisible = actions_.namePanelVisible;
    actions_.resetVisible = actions_.namePanelVisible && actions_.resetEnabled;
    actions_.updateVisible = actions_.resetVisible;
}

bool SolutionConfiguration::TabVisible(int page) const {
    return page >= 0 && page <= ErrorPage && tabVisible_[page];
}

void SolutionConfiguration::SetEditMode(bool on) {
    editing_ = on;
    actions_.registerEnabled = on;
    actions_.newEnabled = !on;
    actions_.kindListEnabled = !on && !availableKinds_.empty();
    // Delete and Check need a shown solution with an Index above 0 while not editing.
    const bool registered = !on && current_ && current_->Index() > 0;
    actions_.deleteEnabled = registered;
    actions_.checkEnabled = registered;
    actions_.cancelEditEnabled = on;
    actions_.exitEnabled = !on;
    actions_.cancelButtonIsCancel = on;
    actions_.resetEnabled =
        current_ && current_->IsRegistered() && current_->KindNumber() == BamboraKind;
    actions_.updateEnabled = actions_.resetEnabled;
    actions_.resetVisible = actions_.namePanelVisible && actions_.resetEnabled;
    actions_.updateVisible = actions_.resetVisible;
    Notify();
}

ConfigurationActions SolutionConfiguration::Actions() const {
    // While busy_, the copy has every enabling flag cleared and its visibility flags unchanged.
    // actions_ itself is untouched, so the buttons come back once busy_ drops.
    ConfigurationActions actions = actions_;
    if (busy_) {
        actions.registerEnabled = actions.newEnabled = actions.kindListEnabled = false;
        actions.deleteEnabled = actions.checkEnabled = actions.cancelEditEnabled = false;
        actions.exitEnabled = actions.resetEnabled = actions.updateEnabled = false;
        actions.masterEnabled = actions.closeAllEnabled = false;
    }
    return actions;
}

void SolutionConfiguration::SetStatusMessage(const std::string& text) {
    statusPanels_[2] = text;
    Notify();
}

void SolutionConfiguration::AddErrorLine(const std::string& text) {
    errorLines_.push_back(text);
    tabVisible_[ErrorPage] = true;
    statusPanels_[2] = "*** " + text;
    Notify();
}

// --- Operator actions -------------------------------------------------------------------------

void SolutionConfiguration::SelectRow(int row) {
    // Rows are 1-based; a row out of range, or any click while busy, is ignored.
    if (busy_ || row < 1 || row > static_cast<int>(rows_.size()))
        return;
    if (editing_ && AskConfirmation(ResourceText(RowChangeQuestion)) != MessageResult::Yes) {
        // On No, gridRow_ stays unchanged, and the notification lets the grid reselect it.
        Notify(); // the grid goes back to the current row
        return;
    }
    gridRow_ = row;
    ShowSolution(rows_[row - 1].solution);
}

void SolutionConfiguration::SelectKind(int position) {
    if (position >= 0 && position < static_cast<int>(availableKinds_.size()))
        selectedKind_ = position;
    Notify();
}

void SolutionConfiguration::SelectPage(int page) {
    if (!TabVisible(page))
        return;
    activePage_ = page;
    PageControlStatusChange();
    Notify();
}

void SolutionConfiguration::EditDisplayName(const std::string& text) {
    if (busy_) {
        Notify(); // the field goes back
        return;
    }
    displayName_ = text;
    // Entering edit mode needs a shown solution; with none, only the text is kept.
    if (current_)
        SetEditMode(true);
}

void SolutionConfiguration::New() {
    // newEnabled is false in edit mode, so a pending edit blocks New. A created solution whose
    // kind has no settings page is destroyed again on return.
    if (busy_ || !actions_.newEnabled || selectedKind_ < 0)
        return;
    auto solution =
        CreateSolutionOfTypeName(availableKinds_[selectedKind_], handler_.Config().filePath());
    if (!solution || !SettingsPages::PageOfKind(solution->KindNumber()))
        return;
    DiscardNew();
    newSolution_ = std::move(solution);
    ShowSolution(newSolution_.get());
    SetEditMode(true);
}

bool SolutionConfiguration::ValidName(const std::string& name) {
    // Refuses '[' and ']', bytes below 0x20 and byte 0x7f, on the already trimmed name; a refusal
    // also sets the status message.
    const bool bad = std::any_of(name.begin(), name.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return c == '[' || c == ']' || byte < 0x20 || byte == 0x7f;
    });
    if (bad)
        SetStatusMessage(BadNameMessage);
    return !bad;
}

void SolutionConfiguration::Register() {
    if (busy_ || !current_ || !actions_.registerEnabled)
        return;
    TPaymentSolution& solution = *current_;
    std::optional<SolutionDraft> draft;
    // The pages are converted before anything changes. A conversion error shows a box and leaves
    // the solution as it was.
    try {
        draft = pages_.Save(solution, displayName_);
    } catch (const std::exception& error) {
        SetStatusMessage(error.what());
        ShowError(error.what());
        return;
    }
    const std::string name = Trimmed(draft->displayName);
    if (!ValidName(name))
        return;
    const bool isNew = newSolution_ && &solution == newSolution_.get();
    int index = solution.Index();
    if (isNew) {
        // A new solution starts at the count plus one and steps past taken Indexes. Example:
        // Indexes 1, 2 and 4 give a start of 4, which is taken, so 5.
        index = static_cast<int>(handler_.Solutions().size()) + 1;
        while (handler_.HasIndex(index))
            ++index;
    }
    // Checked before the solution changes, so a refusal leaves it untouched.
    if (!SectionIsFree(solution, solution.SectionNameFor(index, name)))
        return;
    // Read before the name and settings change, so WriteSection can move the keys out of the
    // section stored so far.
    const std::string oldSection = solution.StoredSection();
    solution.Settings() = draft->settings;
    solution.SetDisplayName(name);
    if (isNew) {
        solution.SetIndex(index);
        // After the move newSolution_ is empty, so DiscardNew no longer destroys this solution.
        handler_.AddSolution(std::move(newSolution_));
        // As at start-up: without a configured master the payments for the master (Index 0)
        // would find no solution.
        if (!handler_.HasIndex(handler_.MasterIndex()))
            handler_.SetMasterIndex(index);
        // Re-checks every row, and finds the row of the solution now in the handler's list.
        FillSolutionGrid(true);
    }
    // Slots hold Indexes of 1 and above; 0 means a free slot.
    if (draft->multiPaySlot && solution.Index() >= 1)
        SaveMultiPaySlot(*draft->multiPaySlot, solution.Index());
    if (draft->ensureCheckProcess)
        EnsureCheckProcessSetting();
    WriteSection(solution, oldSection);
    // The page shows what was stored (passwords masked again).
    pages_.Show(solution);
    displayName_ = name;
    // Registers the terminal with the stored settings and refreshes the rows and the status bar.
    Check();
    SetEditMode(false);
}

bool SolutionConfiguration::SectionIsFree(const TPaymentSolution& solution,
                                          const std::string& section) {
    for (const TPaymentSolution* other : handler_.Solutions()) {
        // Case is ignored. A section clashes when another solution is stored under it or would be
        // stored under it.
        if (other == &solution || (!platform::asciiEqualNoCase(other->StoredSection(), section) &&
                                   !platform::asciiEqualNoCase(other->GetSectionName(), section)))
            continue;
        const std::string text =
            "*** The section " + section + " belongs to the solution " + other->GetDisplayName() +
            " (Index " + std::to_string(other->Index()) + "): choose another name for this one";
        SetStatusMessage(text);
        ShowError(text);
        return false;
    }
    return true;
}

void SolutionConfiguration::WriteSection(TPaymentSolution& solution,
                                         const std::string& oldSection) {
    platform::ProfileFile& ini = handler_.Config().profile();
    const std::string section = solution.GetSectionName();
    // Under the same name the keys are rewritten in place, and the file keeps its order.
    std::vector<std::pair<std::string, std::string>> carried;
    // Only a rename moves keys. The old section's keys that the manager does not write are read
    // from a snapshot before the section is erased, then written into the new section after
    // SaveToSection. A solution never stored has an empty old section, and nothing is carried.
    if (!oldSection.empty() && oldSection != section) {
        const platform::ProfileText text = ini.snapshot();
        for (const std::string& key : text.keys(oldSection))
            if (!ManagerWrites(solution, key))
                carried.emplace_back(key, text.readString(oldSection, key, ""));
        ini.eraseSection(oldSection);
    }
    solution.SaveToSection(section);
    if (!carried.empty()) {
        ini.change([&](platform::ProfileText& text) {
            for (const auto& [key, value] : carried)
                text.writeString(section, key, value);
            return true;
        });
    }
}

void SolutionConfiguration::Delete() {
    if (busy_ || !actions_.deleteEnabled || !current_)
        return;
    TPaymentSolution* solution = current_;
    // Prefers the section the solution is stored under, and falls back to the one its name gives.
    const std::string section =
        solution->StoredSection().empty() ? solution->GetSectionName() : solution->StoredSection();
    if (AskConfirmation("Delete current configuration? \n" + section) != MessageResult::Yes)
        return;
    const int index = solution->Index();
    const std::string name = solution->GetDisplayName();
    // When the handler refuses, nothing is erased and the solution stays current.
    if (!handler_.RemoveSolution(solution)) {
        SetStatusMessage("*** " + name + " is in use and cannot be deleted now");
        return;
    }
    // Cleared right away: the pointer no longer names a configured solution.
    current_ = nullptr;
    handler_.Config().profile().eraseSection(section);
    bool freed = false;
    // Every slot holding the deleted Index is freed, and multi-payment stays on only while some
    // slot is still taken.
    for (int& slot : slots_) {
        if (slot == index) {
            slot = 0;
            freed = true;
        }
    }
    if (freed) {
        multiPayment_ = std::any_of(slots_.begin(), slots_.end(), [](int s) { return s > 0; });
        WriteSlots();
    }
    // The master Index is not reassigned; the operator is only warned.
    if (handler_.MasterIndex() == index)
        handler_.Log().Warning("*** Master solution " + std::to_string(index) +
                               " no longer exists - select a new master");
    ShowSolution(nullptr);
    FillSolutionGrid(false);
    SetEditMode(false);
}

template <typename Call> void SolutionConfiguration::WhileBusy(Call&& call) {
    // Sets busy_ for the lifetime of the call and clears it on the way out, even when the call
    // throws. Notify runs first so the widgets disable every action; the callers notify again
    // afterwards.
    struct Busy {
        explicit Busy(bool& flag) : flag_(flag) { flag_ = true; }
        ~Busy() { flag_ = false; }
        Busy(const Busy&) = delete;
        Busy& operator=(const Busy&) = delete;
        bool& flag_;
    } busy(busy_);
    Notify();
    call();
}

void SolutionConfiguration::Check() {
    if (busy_)
        return;
    SetStatusMessage("Check");
    errorLines_.clear();
    handler_.ClearErrors();
    tabVisible_[ErrorPage] = false;
    // When the Error page was active, the last visible kind page becomes active instead, or NoPage
    // when none is.
    if (activePage_ == ErrorPage) {
        activePage_ = NoPage;
        for (int page = 0; page < KindPageCount; ++page)
            if (tabVisible_[page])
                activePage_ = page;
        PageControlStatusChange();
    }
    // Only a solution with an Index is checked. Its terminal registration runs under WhileBusy,
    // and status panel 2 ends with the result or the plug-in's last error.
    if (current_ && !current_->HasNoIndex()) {
        TPaymentSolution& solution = *current_;
        SetStatusMessage("Check " + solution.GetDisplayName());
        bool registered = false;
        WhileBusy([&] { registered = solution.RegisterTerminal(); });
        statusPanels_[2] =
            registered ? "Check OK " + solution.GetDisplayName() + " " + solution.GetStateText()
                       : solution.LastError();
    }
    // Recomputes the actions without changing the mode.
    SetEditMode(editing_);
    RefreshCheckedRows();
    Notify();
}

void SolutionConfiguration::Cancel() {
    // cancelEditEnabled holds only in edit mode. Without a shown solution, Cancel closes the
    // dialog.
    if (busy_ || !actions_.cancelEditEnabled)
        return;
    if (!current_) {
        if (CloseRequested)
            CloseRequested();
        return;
    }
    statusPanels_[2] = "Cancel";
    DropEdits();
}

void SolutionConfiguration::DropEdits() {
    // A new solution gives way to the grid's selected row, or to none when gridRow_ is 0. An
    // existing one is shown again, which reloads the pages from its object and drops the edits.
    if (newSolution_ && current_ == newSolution_.get())
        ShowSolution(gridRow_ >= 1 ? rows_[gridRow_ - 1].solution : nullptr);
    else
        ShowSolution(current_);
}

void SolutionConfiguration::Exit() {
    if (busy_)
        return;
    statusPanels_[2] = "Exit";
    if (current_)
        DropEdits();
    if (CloseRequested)
        CloseRequested();
}

void SolutionConfiguration::Master() {
    if (busy_ || !SelectMaster)
        return;
    // Nothing changes unless the selection answered OK with a solution. The master becomes the
    // selection's index.
    const SolutionSelection* selection = SelectMaster();
    const TPaymentSolution* chosen = selection ? selection->GetSelectedSolution() : nullptr;
    if (!chosen)
        return;
    statusPanels_[2] = "Master Terminal " + chosen->GetDisplayName() + " " +
                       std::to_string(selection->GetSelectedIndex());
    handler_.SetMasterIndex(selection->GetSelectedIndex());
    Notify();
}

void SolutionConfiguration::CloseAll() {
    if (busy_)
        return;
    SetStatusMessage("--- Closing Open Solutions ---");
    handler_.CloseAllSolutions();
    // Rows are rebuilt without re-checking, so they show the states left by closing.
    for (SolutionRow& row : rows_)
        row = RowOf(*row.solution, false);
    RefreshStatus();
    SetStatusMessage("Closed All Solutions");
}

void SolutionConfiguration::RequestInfoAction(int command, const std::string& caption,
                                              const std::string& hint) {
    // Refused unless resetEnabled, which needs a registered solution of the matching kind number.
    // The plug-in's answer is shown on success, otherwise "<caption> NOT EXECUTED".
    if (busy_ || !actions_.resetEnabled)
        return;
    SetStatusMessage(caption + " " + hint);
    if (!current_)
        return;
    TPaymentSolution& solution = *current_;
    bool done = false;
    std::string answer;
    WhileBusy([&] { done = solution.InvokeRequestInfo(command, answer); });
    SetStatusMessage(done ? answer : caption + " NOT EXECUTED");
}

void SolutionConfiguration::Reset() {
    RequestInfoAction(ResetCommand, "Reset", "Load paramters (Reset)");
}

void SolutionConfiguration::Update() {
    RequestInfoAction(UpdateCommand, "Update", "Load New Software");
}

// --- Multi-payment slots and [Master] ---------------------------------------------------------

int SolutionConfiguration::MultiPaySlotOf(int index) const {
    // Index 0 never counts as placed, since 0 marks a free slot. Example: slots {0, 3, 0, 0} give
    // slot 2 for Index 3.
    if (index == 0)
        return 0;
    const auto found = std::find(slots_.begin(), slots_.end(), index);
    return found == slots_.end() ? 0 : static_cast<int>(found - slots_.begin()) + 1;
}

void SolutionConfiguration::SaveMultiPaySlot(int chosen, int index) {
    const int old = MultiPaySlotOf(index);
    if (chosen == old)
        return;
    handler_.Log().Status("--- Update MultiPay index " + std::to_string(chosen) +
                          " with Solution " + std::to_string(index) + " old index " +
                          std::to_string(old));
    // Example: slots {3, 0, 0, 0}, with slot 2 chosen for Index 3, become {0, 3, 0, 0}. With
    // chosen -1 or 0, the old slot is freed and no new one is taken.
    if (chosen > 0)
        slots_[chosen - 1] = index;
    if (old > 0 && old != chosen)
        slots_[old - 1] = 0;
    multiPayment_ = std::any_of(slots_.begin(), slots_.end(), [](int slot) { return slot > 0; });
    WriteSlots();
}

void SolutionConfiguration::WriteSlots() {
    config::MasterConfig& config = handler_.Config();
    // Writes all four slots and the multi-payment flag, so the configuration matches slots_ as a
    // whole.
    for (int slot = 1; slot <= 4; ++slot)
        config.setSlotSolutionIndex(slot, slots_[slot - 1]);
    config.setMultiPayment(multiPayment_);
}

void SolutionConfiguration::EnsureCheckProcessSetting() {
    const std::optional<bool> checkProcess = handler_.Config().checkProcess();
    // A missing setting is created as true. One set to false is left as it is and only draws a
    // warning.
    if (!checkProcess) {
        handler_.Log().Status("Create Setting for CheckProcess");
        handler_.Config().setCheckProcess(true);
    } else if (!*checkProcess) {
        handler_.Log().Warning("*** Recomend change of setting for CheckProcess ***");
    }
}

} // namespace cv::manager
