#pragma once

#include "cv/log_file.h"
#include "cv/platform/profile_file.h"
#include "cv/records.h"
#include "cv/terminal_request.h"

#include "approved_receipts.h"
#include "unknown_outcomes.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace cv::manager {

// The protection against charging one receipt twice: the receipt-reference record
// ([ReceiptReference] of CV_Master.config) and the full result of the last payment in
// Logs/Last_Result.dat; beside them the receipts approved with their saved results
// (Approved_Receipts.dat) and every receipt whose outcome is unknown until it is answered
// (Unknown_Outcomes.dat). Balance requests charge nothing and neither use nor change any of
// them.
//
// A receipt is named by its reference as the request file carries it (cv/receipt_reference.h),
// whoever filled in the record.
//
// A receipt recorded as approved never goes to a terminal again, whatever was paid since, here
// or in another server copy: its repeat is answered from its saved result (Last_Result.dat when
// the record names it, else its entry among the approved receipts) only when that names the same
// receipt, kind and amount; otherwise it is refused, and the refusal changes neither the record
// nor the files. A payment without a receipt reference is never a repeat: it always goes to the
// terminal. Several server copies share record and files. Each compares with the record it holds
// itself and takes the shared record for a receipt another copy wrote it for.
//
// A receipt enters the unknown outcomes before its payment reaches the terminal and leaves them
// only after the terminal's result is recorded (the saved result, the approved receipts, then
// the record), so a payment that ends without it, or whose process stops between any two
// writes, stays there or is answered from its record. A reversal or refund of the receipt whose
// outcome is unknown enters it as well. Whatever was paid since, here or in another server
// copy, its repeat, of any kind, goes to the terminal only when the cashier confirms it (also
// when it was approved before: the return may have paid it back); a successful reversal or
// refund of the receipt answers it as well.
class ReceiptGuard {
public:
    // Record statuses: a payment of the receipt started and has not ended (or its process
    // stopped during it); it ended without success; it was approved; it was approved and a
    // reversal or refund of another receipt followed, which may have undone it.
    static constexpr int StatusBroken = -1;
    static constexpr int StatusFailed = 0;
    static constexpr int StatusApproved = 1;
    static constexpr int StatusApprovedThenReturned = 2;
    // Receipts with an unknown outcome kept at most once a payment or return ended unknown; the
    // oldest beyond are dropped (logged).
    static constexpr std::size_t UnknownOutcomesKept = 100;
    // Approved receipts kept with their saved result (up to twice as many); kept at all, beyond
    // which no new receipt goes to a terminal (none is dropped).
    static constexpr std::size_t ApprovedResultsKept = 100;
    static constexpr std::size_t ApprovedReceiptsKept = 10000;

    ReceiptGuard(platform::ProfileFile& config, std::string lastResultFile, TRWHandleLogFile& log);

    // Reads the record as a previous run left it (status -1 when it stopped inside a payment).
    void Load();

    const std::string& LastReceiptReference() const { return lastReference_; }
    int LastReceiptStatus() const { return lastStatus_; }
    const std::string& LastResultFile() const { return lastResultFile_; }
    const std::string& UnknownOutcomesFile() const { return unknown_.path(); }
    // Holds the status in memory and writes it with the reference at once; false when the
    // record could not be written (logged).
    bool SetLastReceiptStatus(int status);

    // Asks whether a receipt whose last payment was broken off goes to the terminal again; the
    // question names the receipt. Unset, or answering false: it does not.
    std::function<bool(const std::string& question)> ConfirmBrokenRepeat;

    enum class Clearance {
        ToTerminal, // the record says -1 for the payment's receipt
        Answered,   // the payment holds the saved approval of its receipt
        Refused,    // the payment holds the failure and its reason; record and file unchanged
    };
    // Before the plug-in.
    Clearance ClearForPlugin(TBasePayment& payment);

    // After a payment that reached the plug-in; one refused before it changes nothing. Failures
    // are logged.
    void Record(const TBasePayment& payment);
    // Before a reversal or refund (`what` names it) reaches the plug-in: its receipt, and the
    // receipt the record holds as approved (a terminal may pay back its last approval whatever
    // the return names), are entered among the unknown outcomes in one write that pushes none
    // out, and the record says -1 when it names either, as for a payment. False, with the
    // reason in the record, when a mark cannot be written.
    bool MarkReturn(TBasePayment& record, const std::string& what);
    // After it: a successful one of a receipt makes its next payment go to the terminal; one
    // that names another receipt (or none) keeps the record's approved receipt from being
    // answered as approved (status 2, and so noted among the approved receipts). A successful
    // one answers its receipt's unknown outcome. One whose outcome is unknown leaves the marks:
    // the next payment of each receipt asks. A failed one leaves the files holding what they
    // held before.
    void RecordReturn(const TBasePayment& record);

    // Last_Result.dat, written in one piece. False when it could not be written.
    bool SaveLastResult(const TBasePayment& payment);
    // Why Last_Result.dat cannot answer a repeat.
    struct Mismatch {
        std::string why;
        // Set when the file approves the same receipt and kind for another amount.
        std::optional<double> approvedAmount;
    };
    // Fills the payment from Last_Result.dat when the file holds an approval of the same
    // reference, kind and amount, and answers nothing. Otherwise the payment is left alone.
    std::optional<Mismatch> LoadLastResult(TBasePayment& payment);

private:
    // The same from a saved result in memory.
    std::optional<Mismatch> AnswerFrom(const platform::ProfileText& saved, TBasePayment& payment);
    // Answers or refuses the repeat of a receipt the approved receipts hold.
    Clearance ClearApproved(TBasePayment& payment, const ApprovedReceipts::Approval& approval);
    // Refuses the repeat of an approved receipt that its saved result cannot answer.
    Clearance RefuseRepeat(TBasePayment& payment, const Mismatch& mismatch);
    // Takes the shared record when another server copy wrote it for this receipt since.
    void AdoptSharedRecordOf(const std::string& reference);
    void Refuse(TBasePayment& payment, const std::string& reason);
    // Leaves the marks of a payment that starts (the receipt among the unknown outcomes unless
    // `marked` says this decision entered it, the record -1) and sends it on; refuses it when a
    // mark cannot be written or the approved receipts cannot take its approval.
    struct Marked {
        bool remembered = false; // held as unknown before
        bool entered = false;    // entered by this decision
    };
    Clearance ToTerminalOnceMarked(TBasePayment& payment, Marked marked, bool approvedFull);
    // Takes the return's receipts that were not unknown before out of the unknown outcomes.
    void UnmarkReturn();
    // Keeps the receipts of a payment or return whose outcome is unknown among the unknown
    // outcomes; of the oldest beyond the bound, as many go (logged) as receipts are held from
    // now on that were not before the request started (`enteredAtStart` of them entered then).
    void KeepUnknown(const std::vector<std::string>& references, double amount,
                     std::size_t enteredAtStart);

    platform::ProfileFile& config_;
    std::string lastResultFile_;
    UnknownOutcomes unknown_;
    ApprovedReceipts approved_;
    TRWHandleLogFile& log_;
    bool recorded_ = false; // a record was read or written
    // The marks of the reversal or refund at the plug-in.
    struct Returning {
        struct Entered {
            std::string reference;
            bool remembered; // among the unknown outcomes before
        };
        std::string reference; // the return's own receipt
        bool recordNamesIt = false;
        bool recordMarked = false; // the record says -1 since, statusBefore before
        int statusBefore = StatusBroken;
        std::vector<Entered> entered; // the return's own receipt first
    };
    std::optional<Returning> returning_;
    // The payment at the plug-in entered its receipt among the unknown outcomes.
    bool paymentEntered_ = false;
    std::string lastReference_;
    int lastStatus_ = StatusBroken;
};

} // namespace cv::manager
