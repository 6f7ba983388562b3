/*
 * Keeps the list of configured payment solutions for one home folder. The constructor prepares the
 * daily log and clears component files left by older installations. It creates the configuration
 * from its template if needed, loads every solution section, and sets up the receipt guard and the
 * selection callback. Solutions are owned pointers sorted by Index, with one master Index stored
 * in the configuration, and index 0 in SelectSolution stands for the master. activeSolution_
 * points into the list and is reset by each lookup and by removing its solution. Each solution's
 * messages reach the error list through AddError.
 */
#include "dispatcher.h"

#include "configuration_form.h"
#include "selection_dialog.h"
#include "solution_catalogue.h"

#include "cv/language_binding.h"
#include "cv/platform/files.h"

#include <QCoreApplication>

#include <unistd.h>

#include <algorithm>
#include <array>

namespace cv::manager::dispatch {

namespace {

// Older installations left their country's component files beside the template variants.
struct OldVersion {
    const char* extension;
    const char* text;
    std::vector<const char*> files;
};
// For each variant found beside the configuration, its text is logged and its listed files are
// removed. The variant is then linked onto the template name.
const std::array<OldVersion, 3> OldVersions = {{
    {".default.SE",
     "--- Clean SE Version ",
     {"Samport.Connect2T.so", "CV_PayPoint.so", "paypointAPI.so"}},
    {".default.NO",
     "--- Clean NO Version ",
     {"CV_Samport.so", "KX_Samport.so", "Samport.Connect2T.so", "Bambora.Connect2T.so"}},
    {".default.DK",
     "--- Clean Old DK Version ",
     {"CV_PayPoint.so", "CV_Language.NO", "paypointAPI.so", "CV_Samport.so", "KX_Samport.so",
      "Samport.Connect2T.so", "Bambora.Connect2T.so"}},
}};

// FindReceiptSolution takes the first solution, in Index order, whose kind is in this set.
bool IsReceiptKind(int kind) {
    return kind == 10 || kind == 17 || kind == 11 || kind == 14;
}

// A field of the solution list stays on its line.
std::string OneLine(std::string text) {
    std::string result;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A CR LF pair becomes one space: the CR is skipped and the LF replaced. A lone CR or LF
        // also becomes a space, so "a\r\nb" gives "a b".
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            continue;
        result += text[i] == '\r' || text[i] == '\n' ? ' ' : text[i];
    }
    return result;
}

std::string Quoted(const std::string& text) {
    // Wraps the one-line text in double quotes and ends the field with a semicolon, so "x\ny"
    // becomes "x y"; as a field.
    std::string field(1, '"');
    field += OneLine(text);
    field += "\";";
    return field;
}

} // namespace

TTollgateHandler::TTollgateHandler(const std::string& homeDir)
    : homeDir_(platform::withTrailingSlash(homeDir)),
      config_(homeDir_ + std::string(config::configFileName)) {
    // The log folder must exist before the daily log is created in it.
    platform::makeFolders(homeDir_ + "Logs", 0750);
    log_ = TRWHandleLogFile::CreateDaily(homeDir_ + "Logs", "Transactions");
    log_->Status("--- CV session started " + homeDir_);
    log_->Status("--- Process Id " + std::to_string(::getpid()));
    TPaymentSolutionSamport::SetComponentLogTarget(log_.get());
    // Old files are cleaned before the template is used, because the cleanup may turn an old
    // variant into the template that createFromTemplateIfMissing copies.
    CleanOldVersions(config_.filePath());
    if (config_.createFromTemplateIfMissing())
        log_->Info("--- Configuration created from " + config_.templatePath());
    LoadActiveSolutions();
    stopAndShowErrorMessage_ = config_.stopAndShowErrorMessage();
    const int logDaysDelete = config_.logDaysDelete();
    // The guard keeps its last-result file in the log folder and is loaded before any payment
    // runs.
    guard_ = std::make_unique<ReceiptGuard>(config_.profile(),
                                            log_->GetLogDir() + "Last_Result.dat", *log_);
    guard_->Load();
    guard_->ConfirmBrokenRepeat = AskCashier;
    log_->ScanLogFiles(logDaysDelete, ".log");
    // Returns the chosen solution, or null when the operator leaves the dialog without accepting.
    AskUser = [this] {
        const SolutionSelection* selection = ShowSelectionDialog();
        return selection ? selection->GetSelectedSolution() : nullptr;
    };
}

const SolutionSelection* TTollgateHandler::ShowSelectionDialog() {
    // The dialog is created on first use and reused, but refilled with the current list and master
    // on every call.
    if (!selectionDialog_)
        selectionDialog_ = std::make_unique<TFormSelectActivePaymentSolution>();
    selectionDialog_->FillList(Solutions(), masterIndex_);
    if (selectionDialog_->exec() != QDialog::Accepted)
        return nullptr;
    return &selectionDialog_->Selection();
}

TTollgateHandler::~TTollgateHandler() {
    // Widgets can only be freed while the application exists; at process exit it may not.
    if (!QCoreApplication::instance()) {
        (void)selectionDialog_.release();
        (void)configurationDialog_.release();
    }
    // Dialogs go first, then idle loaded solutions are unloaded, then the list is freed. The
    // component log target is cleared before the log itself goes.
    configurationDialog_.reset();
    selectionDialog_.reset();
    CloseAllSolutions();
    activeSolution_ = nullptr;
    solutions_.clear();
    TPaymentSolutionSamport::SetComponentLogTarget(nullptr);
    log_->Status("--- CV sesion ended");
}

// --- Selection ---------------------------------------------------------------------------

void TTollgateHandler::AddError(const std::string& text) {
    // The list only grows. GetLastErrorText returns its newest entry, or an empty string when
    // nothing was added.
    errorList_.push_back(text);
    if (OnError)
        OnError(text);
}

std::string TTollgateHandler::GetLastErrorText() const {
    return errorList_.empty() ? std::string() : errorList_.back();
}

TPaymentSolution* TTollgateHandler::SelectSolution(int index) {
    // Index 0 asks for the master: with masterIndex_ 3, SelectSolution(0) looks for Index 3. No
    // match leaves activeSolution_ null.
    const int wanted = index == 0 ? masterIndex_ : index;
    activeSolution_ = nullptr;
    for (const auto& solution : solutions_) {
        if (solution->Index() == wanted) {
            activeSolution_ = solution.get();
            break;
        }
    }
    return activeSolution_;
}

void TTollgateHandler::SetMasterIndex(int index) {
    masterIndex_ = index;
    // The master index changes in memory even when writing it fails; only a log line reports the
    // failure.
    if (!config_.setMasterSolutionIndex(index))
        log_->Error("*** Unable to write the master solution to " + config_.filePath());
}

int TTollgateHandler::AddSolution(std::unique_ptr<TPaymentSolution> solution) {
    // Each solution's messages go into the error list and on to OnError.
    solution->OnMessage = [this](const std::string& message) { AddError(message); };
    solutions_.push_back(std::move(solution));
    // The position is counted before any sort by Index.
    return static_cast<int>(solutions_.size()) - 1;
}

bool TTollgateHandler::RemoveSolution(TPaymentSolution* solution) {
    const auto found =
        std::find_if(solutions_.begin(), solutions_.end(),
                     [solution](const auto& item) { return item.get() == solution; });
    if (found == solutions_.end())
        return false;
    // A busy solution is neither removed nor detached, and the call returns false.
    if (solution->BusyState() != BusyIdle) {
        log_->Warning("*** " + solution->GetDisplayName() + " is in use and stays configured");
        return false;
    }
    if (activeSolution_ == solution)
        activeSolution_ = nullptr;
    (*found)->OnMessage = nullptr;
    solutions_.erase(found);
    return true;
}

bool TTollgateHandler::HasIndex(int index) const {
    return std::any_of(solutions_.begin(), solutions_.end(),
                       [index](const auto& solution) { return solution->Index() == index; });
}

void TTollgateHandler::CloseAllSolutions() {
    // Only loaded and idle solutions are unloaded. A busy one is logged and left open.
    for (const auto& solution : solutions_) {
        if (!solution->IsLoaded())
            continue;
        if (solution->BusyState() != BusyIdle)
            log_->Warning("*** " + solution->GetDisplayName() + " is in use and stays open");
        else
            solution->Unload();
    }
}

std::vector<TPaymentSolution*> TTollgateHandler::Solutions() const {
    // The pointers do not own their solutions and point into solutions_, so they stay valid only
    // while the list is unchanged.
    std::vector<TPaymentSolution*> list;
    for (const auto& solution : solutions_)
        list.push_back(solution.get());
    return list;
}

void TTollgateHandler::LoadActiveSolutions() {
    masterIndex_ = config_.masterSolutionIndex();
    // Stays -1 unless some loaded solution has the master index.
    int found = -1;
    for (const std::string& section : config_.solutionSections()) {
        const int kind =
            config_.profile().readInteger(section, config::keys::paymentSolutionIndex, 0);
        auto solution = CreateSolutionOfKind(kind, config_.filePath());
        solution->LoadFromSection(section);
        const std::string computed = solution->GetSectionName();
        // A section whose computed name differs is reported in the error list but still loaded.
        if (computed != section)
            AddError("*** Configuration " + computed + " <> (" + section + ")");
        // With no master stored (below 1), the first solution loaded becomes master.
        if (masterIndex_ < 1)
            SetMasterIndex(solution->Index());
        if (masterIndex_ == solution->Index())
            found = masterIndex_;
        AddSolution(std::move(solution));
    }
    // If the stored master names no loaded solution, the last one loaded becomes master: with
    // master 7 and solutions 2 and 5 loaded in that order, the master becomes 5.
    if (found < 0 && !solutions_.empty())
        SetMasterIndex(solutions_.back()->Index());
    // Sorting comes after the master is settled. stable_sort keeps load order among equal Index
    // values.
    std::stable_sort(solutions_.begin(), solutions_.end(),
                     [](const auto& a, const auto& b) { return a->Index() < b->Index(); });
    CheckMultiPaymentTerminals();
}

void TTollgateHandler::CheckMultiPaymentTerminals() {
    const bool multi = config_.isMultiPayment();
    std::array<int, config::multiPaymentSlotCount> configured{};
    std::array<int, config::multiPaymentSlotCount> confirmed{};
    int configuredSlots = 0;
    for (int slot = 1; slot <= config::multiPaymentSlotCount; ++slot) {
        const int index = config_.slotSolutionIndex(slot);
        configured[slot - 1] = index;
        // A slot counts as confirmed only if its index is non-zero and names a loaded solution.
        // Each lookup also moves activeSolution_.
        confirmed[slot - 1] = index != 0 && SelectSolution(index) ? index : 0;
        if (index != 0)
            ++configuredSlots;
    }
    // Kept as the product had it: without multi-payment, up to five solutions clear the slots.
    const std::size_t count = solutions_.size();
    std::string clearedAll;
    // Every slot is cleared when multi-payment is on with at most one solution, or off with at
    // most five solutions and some slot set.
    if (multi && count <= 1)
        clearedAll =
            "multi-payment needs two configured solutions and there are " + std::to_string(count);
    else if (!multi && count <= 5 && configuredSlots > 0)
        clearedAll = "multi-payment is off (ISMULTIPAYMENT is not 1)";
    if (!clearedAll.empty())
        confirmed.fill(0);
    int stillConfigured = 0;
    for (int slot = 1; slot <= config::multiPaymentSlotCount; ++slot) {
        const int index = configured[slot - 1];
        // A slot is rewritten as 0 only when its stored index differs from the confirmed one, so a
        // slot already at 0 is untouched. For example, slot 2 holding 4 with no solution of Index
        // 4 is written as 0.
        if (index != confirmed[slot - 1]) {
            config_.setSlotSolutionIndex(slot, 0);
            const std::string n = std::to_string(slot);
            log_->Warning(
                "*** Terminal " + n + " reset: [MP_" + n + "] PaymentSolutionIndex=" +
                std::to_string(index) + " written as 0 in " + config_.filePath() + ", as " +
                (clearedAll.empty() ? "no configured solution has Index " + std::to_string(index)
                                    : clearedAll));
        } else if (confirmed[slot - 1] != 0) {
            ++stillConfigured;
        }
    }
    // Multi-payment is switched off only when it is on and no slot still names a solution.
    if (stillConfigured == 0 && multi) {
        config_.setMultiPayment(false);
        log_->Warning("*** Multi-payment switched off: ISMULTIPAYMENT=0 written to " +
                      config_.filePath() + ", as no terminal [MP_1] .. [MP_4] names a " +
                      "configured solution");
    }
}

// --- Solution list and tags ----------------------------------------------------------------

std::string TTollgateHandler::GetSolutionList() {
    // Each line holds the Index, then the quoted display name, section and type, the kind number,
    // then the quoted state, last error and MASTER or empty, and ends with CR LF. For example:
    // 1;"A";"B";"C";2;"D";"";"";
    std::string list;
    for (const auto& solution : solutions_) {
        list += std::to_string(solution->Index()) + ";";
        list += Quoted(solution->GetDisplayName());
        list += Quoted(solution->GetSectionName());
        list += Quoted(solution->GetTypeName());
        list += std::to_string(solution->KindNumber()) + ";";
        list += Quoted(solution->GetStateText());
        list += Quoted(solution->LastError());
        list += Quoted(solution->Index() == masterIndex_ ? "MASTER" : "");
        list += "\r\n";
    }
    return list;
}

std::string TTollgateHandler::SolutionTag(const TPaymentSolution* solution) const {
    // A null solution gives a fixed placeholder tag instead of a name and type.
    if (!solution)
        return "#??#|";
    return solution->GetDisplayName() + "|" + solution->GetTypeName();
}

std::string TTollgateHandler::GetSolutionTag() const {
    return SolutionTag(activeSolution_);
}

TPaymentSolution* TTollgateHandler::FindReceiptSolution() {
    // Clears the active solution first, so no receipt kind leaves it null.
    activeSolution_ = nullptr;
    for (const auto& solution : solutions_) {
        if (IsReceiptKind(solution->KindNumber())) {
            activeSolution_ = solution.get();
            break;
        }
    }
    return activeSolution_;
}

// --- Start-up ------------------------------------------------------------------------------

void TTollgateHandler::CleanOldVersions(const std::string& configFile) {
    // Runs before the template check, so the language is detected even when nothing is cleaned.
    DetectLanguage();
    const std::string templateFile = config_.templatePath();
    // An existing template means the cleanup has already happened or is not needed.
    if (platform::fileExists(templateFile))
        return;
    const std::string folder = platform::folderOf(configFile);
    // base is the part of the configuration path after its folder and before the last dot.
    const std::string base =
        configFile.substr(folder.size(), configFile.rfind('.') - folder.size());
    for (const OldVersion& version : OldVersions) {
        const auto variant = platform::findEntryIgnoringCase(folder, base + version.extension);
        if (!variant)
            continue;
        log_->Info(version.text + *variant);
        for (const char* file : version.files) {
            const auto old = platform::findEntryIgnoringCase(folder, file);
            // Only files that exist and are removed get a log line.
            if (old && platform::removeFile(*old))
                log_->Info(std::string("--- Remove ") + file);
        }
        // The first variant becomes the template; a later one finds the name taken and stays.
        if (::link(variant->c_str(), templateFile.c_str()) == 0)
            ::unlink(variant->c_str());
    }
}

} // namespace cv::manager::dispatch
