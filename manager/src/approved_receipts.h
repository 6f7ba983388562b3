#pragma once

#include "receipt_file.h"

#include <cstddef>
#include <optional>
#include <string>

namespace cv::manager {

// The receipts the manager recorded as approved, in a file of the form of ReceiptFile beside
// Last_Result.dat (Approved_Receipts.dat), so that the repeat of any of them is answered from its
// saved result or refused, never charged again, whatever was paid since; a receipt another
// section holds counts as approved, without a saved result.
//
// Nothing is dropped to make room: an entry keeps the saved result (Last_Result.dat's content,
// in one value) while it is among the latest `resultsKept` entries that have one (up to twice as
// many, which then give theirs up together), and its receipt reference, amount and time after
// that. At `entriesKept` entries the file is full: a
// new receipt cannot be recorded, so the manager refuses to send it to a terminal.
class ApprovedReceipts {
public:
    ApprovedReceipts(std::string path, std::size_t resultsKept, std::size_t entriesKept,
                     TRWHandleLogFile& log);

    const std::string& path() const { return file_.path(); }

    // What the file holds of one receipt.
    struct Approval {
        // The saved result as Last_Result.dat holds it; none once it gave way to later ones, or
        // when another section names the receipt.
        std::optional<platform::ProfileText> result;
        std::optional<double> amount;
        // A reversal or refund of another receipt followed its approval: the terminal may have
        // paid it back.
        bool returned = false;
    };
    struct Look {
        std::optional<Approval> approval; // none: the file does not hold the receipt
        bool full = false;                // no new receipt can be entered
    };
    // Nothing when the file is there but cannot be read or is damaged where a receipt reference
    // may have stood (`why` then says why).
    std::optional<Look> Find(const std::string& reference, std::string& why) const;
    // Every receipt the file holds, as far as it can be read.
    std::vector<ReceiptFile::Receipt> Receipts() const;

    // The payment's receipt enters as the newest with its saved result (`result`, the content
    // of Last_Result.dat), in place of its earlier entries; the oldest beyond the results kept
    // keep only their receipt, amount and time. False when the file could not be written.
    bool Enter(const std::string& reference, double amount, const std::string& result);
    // Removes the receipt's entries (it may be charged again); another section that holds it
    // keeps it (logged). False when the file could not be written.
    bool Forget(const std::string& reference);
    // Notes in the receipt's entries that a reversal or refund of another receipt followed. False
    // when the file could not be written.
    bool MarkReturned(const std::string& reference);

private:
    ReceiptFile file_;
    std::size_t resultsKept_;
    std::size_t entriesKept_;
};

} // namespace cv::manager
