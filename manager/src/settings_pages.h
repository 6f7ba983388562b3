#pragma once

#include "payment_solution.h"
#include "settings_grid_model.h"

#include <QString>

#include <array>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace cv::manager {

// The pages of the configuration dialog that show a solution kind's settings; the Error page
// comes after them.
enum class SettingsPage {
    Paypoint,
    Nets,
    Samport,
    SEQR,
    SamportV1,
    RoomDebit,
    ClearOn,
    Retain24,
    Qliro,
    Resurs,
    Shared,
    Payzone,
};
inline constexpr int KindPageCount = 12;

// The entries of the "MultiPay Terminal" rows: position 0 frees the slot, 1 to 4 name it.
QStringList MultiPayEntries();

// What the pages need of the configuration dialog.
class SettingsPagesHost {
public:
    virtual ~SettingsPagesHost() = default;
    // The ports offered in ComPort rows.
    virtual int ComPortCount() const = 0;
    // The multi-payment slot (1 to 4) holding the Index; 0 for none.
    virtual int MultiPaySlotOf(int index) const = 0;
    virtual void AddErrorLine(const std::string& text) = 0;
    // Any edit of a row switches edit mode on.
    virtual void SetEditMode(bool on) = 0;
    // The solution the dialog shows; a switch fills its rows from it.
    virtual const TPaymentSolution* CurrentSolution() const = 0;
};

// A row whose value Register cannot store; its text names the row.
class RowRefused : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What a save takes from a page: nothing of it reaches the solution before every row has been
// converted.
struct SolutionDraft {
    SolutionSettings settings;
    std::string displayName;
    // The chosen position of the "MultiPay Terminal" row (-1 for a text that is none of its
    // entries); none on pages without the row.
    std::optional<int> multiPaySlot;
    // The page runs a process checker on the solution's behalf ([Master] CheckProcess).
    bool ensureCheckProcess = false;
};

// The settings pages: for each kind with a page, building its rows, filling them from a solution
// and copying them back. Each page with rows has its own grid; five kinds share one page, which
// is rebuilt when the kind changes. A page's change handler switches edit mode on; on the four
// pages with a "Protocol" row an edit of that row also exchanges the rows of the protocol.
class SettingsPages {
public:
    explicit SettingsPages(SettingsPagesHost& host);
    ~SettingsPages();
    SettingsPages(const SettingsPages&) = delete;
    SettingsPages& operator=(const SettingsPages&) = delete;

    // The page of a kind; none for the kinds without one.
    static std::optional<SettingsPage> PageOfKind(int kind);

    // The page's grid; null for the pages without rows (SEQR, Samport v1.x, Payzone).
    TCV_ValueListEditor* Editor(SettingsPage page);
    // The caption and tab icon; those of the shared page follow the kind it was built for.
    QString Caption(SettingsPage page) const;
    int Icon(SettingsPage page) const;
    // The kind the shared page's rows were built for (its Tag); 0 before the first build.
    int SharedKind() const { return sharedKind_; }

    // Fills the page of the solution's kind (building its rows first when it has none) with the
    // change handler detached. Errors become error lines and leave the handler detached.
    // Answers the page; none for a kind without one.
    std::optional<SettingsPage> Show(const TPaymentSolution& solution);

    // The rows of the solution's page as settings: a copy of the solution's settings with the
    // rows applied. Throws cv::ConversionError for a number row that holds no whole number and
    // RowRefused for an Ethernet terminal without an address.
    SolutionDraft Save(const TPaymentSolution& solution, const std::string& displayName);

private:
    struct Page;
    Page& PageFor(SettingsPage page);
    void Build(SettingsPage page, int kind);
    void Attach(SettingsPage page);
    void Detach(SettingsPage page);
    void ProtocolChanged(SettingsPage page);
    // Removes the rows of the other modes and adds those of `position`.
    void SwitchProtocol(SettingsPage page, int position);
    void SwitchProtocolRows(SettingsPage page, int position);
    void ShowRoomDebitProtocol(int protocol, const TPaymentSolution& solution);
    void Fill(SettingsPage page, const TPaymentSolution& solution);

    SettingsPagesHost& host_;
    std::array<std::unique_ptr<Page>, KindPageCount> pages_;
    int sharedKind_ = 0;
};

} // namespace cv::manager
