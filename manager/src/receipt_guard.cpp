#include "receipt_guard.h"

#include "cv/config/master_config.h"
#include "cv/outcome_unknown.h"
#include "cv/platform/numbers.h"
#include "cv/receipt_reference.h"
#include "cv/transaction_files.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <filesystem>
#include <utility>

namespace cv::manager {

namespace {

constexpr unsigned OwnerOnly = 0600;

// A saved result answers only a repeat of its own kind.
TerminalRequest KindInFile(const platform::ProfileText& file) {
    if (file.readBool(transfiles::DataSection, "RequestSaldo", false))
        return TerminalRequest::Balance;
    if (file.readBool(transfiles::DataSection, "RequestLoadAmountToCard", false))
        return TerminalRequest::CardLoad;
    return TerminalRequest::Payment;
}

constexpr const char* CheckTheTerminal = "Check the terminal's own record of it.";

std::string AlreadyApproved(const std::string& reference) {
    return "Receipt " + reference +
           " was already approved and is not charged again; its saved result cannot be given. " +
           CheckTheTerminal;
}

std::string ApprovedForAnotherAmount(const std::string& reference, double approved, double asked) {
    return "Receipt " + reference + " was already approved for " + platform::formatFloat(approved) +
           "; a payment of " + platform::formatFloat(asked) + " under the same receipt is refused.";
}

std::string ReturnedSinceApproval(const std::string& reference) {
    return "Receipt " + reference +
           " was already approved and a reversal or refund followed; it is not charged again. " +
           CheckTheTerminal;
}

std::string BrokenRepeatQuestion(const std::string& reference) {
    return "The last payment of receipt " + reference +
           " was broken off: the terminal may have charged it.\r\n"
           "Check the terminal's own record of it.\r\n\r\nCharge receipt " +
           reference + " again?";
}

// Follows the outcome-unknown text, which names the receipt and asks for the terminal's own
// record.
constexpr const char* BrokenRepeatRefused =
    "Not charged again: its last payment was broken off and charging it again was not "
    "confirmed.";

std::string RecordNotWritten(const std::string& what, const std::string& path) {
    return "The " + what + " is not started: the receipt reference record cannot be written to " +
           path;
}

std::string UnknownOutcomesUnreadable(const std::string& why) {
    return "The payment is not started: " + why +
           ", so the receipts whose outcome is unknown cannot be checked.";
}

std::string ApprovedReceiptsUnreadable(const std::string& why) {
    return "The payment is not started: " + why +
           ", so the receipts approved before cannot be checked.";
}

std::string ApprovedReceiptsFull(const std::string& path) {
    return "The payment is not started: " + path + " holds " +
           std::to_string(ReceiptGuard::ApprovedReceiptsKept) +
           " approved receipts, as many as it keeps, so this receipt's approval could not be "
           "kept. Remove the oldest entries once no till can repeat them.";
}

std::string Beside(const std::string& lastResultFile, const char* name) {
    return (std::filesystem::path(lastResultFile).parent_path() / name).string();
}

// A saved result as Last_Result.dat holds it.
platform::ProfileText SavedResultOf(const TBasePayment& payment, TRWHandleLogFile& log) {
    platform::ProfileText file;
    transfiles::WriteLastResult(file, payment, [&log](const std::string& line) { log.Info(line); });
    return file;
}

} // namespace

ReceiptGuard::ReceiptGuard(platform::ProfileFile& config, std::string lastResultFile,
                           TRWHandleLogFile& log)
    : config_(config), lastResultFile_(std::move(lastResultFile)),
      unknown_(Beside(lastResultFile_, "Unknown_Outcomes.dat"), UnknownOutcomesKept, log),
      approved_(Beside(lastResultFile_, "Approved_Receipts.dat"), ApprovedResultsKept,
                ApprovedReceiptsKept, log),
      log_(log) {}

void ReceiptGuard::Load() {
    using namespace config;
    const platform::ProfileText record = config_.snapshot();
    recorded_ = record.valueExists(sections::receiptReference, keys::receiptReference);
    lastReference_ = record.readString(sections::receiptReference, keys::receiptReference);
    lastStatus_ =
        record.readInteger(sections::receiptReference, keys::lastReceiptStatus, StatusBroken);
}

void ReceiptGuard::AdoptSharedRecordOf(const std::string& reference) {
    using namespace config;
    const platform::ProfileText shared = config_.snapshot();
    if (!shared.valueExists(sections::receiptReference, keys::receiptReference) ||
        shared.readString(sections::receiptReference, keys::receiptReference) != reference)
        return;
    recorded_ = true;
    lastReference_ = reference;
    lastStatus_ =
        shared.readInteger(sections::receiptReference, keys::lastReceiptStatus, StatusBroken);
    log_.Warning("Receipt " + reference + " was recorded by another server copy, status " +
                 std::to_string(lastStatus_));
}

bool ReceiptGuard::SetLastReceiptStatus(int status) {
    using namespace config;
    lastStatus_ = status;
    recorded_ = true;
    // Both keys in one write: another server copy never reads a status with another receipt.
    const bool written = config_.change([&](platform::ProfileText& text) {
        return text.writeInteger(sections::receiptReference, keys::lastReceiptStatus, status) &&
               text.writeString(sections::receiptReference, keys::receiptReference, lastReference_);
    });
    if (!written)
        log_.Error("*** Unable to write the receipt reference record " + config_.path());
    return written;
}

void ReceiptGuard::Refuse(TBasePayment& payment, const std::string& reason) {
    log_.Warning("*** Refused: " + reason);
    payment.ResponseIsSuccess = false;
    const std::string report = payment.StoreResultText(ResultText::ResponseMessage, reason);
    if (!report.empty())
        log_.Warning(report);
}

ReceiptGuard::Clearance ReceiptGuard::ClearForPlugin(TBasePayment& payment) {
    if (PaymentCallRequest(payment) == TerminalRequest::Balance)
        return Clearance::ToTerminal;
    const std::string reference = CarriedReceiptReference(payment);
    // Payments without a reference cannot be told apart: none of them is a repeat.
    if (reference.empty())
        return ToTerminalOnceMarked(payment, {}, false);
    if (reference != lastReference_)
        AdoptSharedRecordOf(reference);
    // Both files are read now, each once: this or another server copy may have paid other
    // receipts since.
    std::string unreadable;
    const std::optional<ApprovedReceipts::Look> approved = approved_.Find(reference, unreadable);
    if (!approved) {
        Refuse(payment, ApprovedReceiptsUnreadable(unreadable));
        return Clearance::Refused;
    }
    const bool sameAsRecord = reference == lastReference_;
    // A receipt the record holds as approved never reaches a terminal again.
    const bool recordApproves = sameAsRecord && lastStatus_ > StatusFailed;
    const bool recordBroken = sameAsRecord && lastStatus_ < StatusFailed;
    // A receipt that goes on unless it is held as unknown is entered in the same write.
    const bool goesOnUnlessHeld = !recordApproves && !recordBroken && !approved->approval;
    if (goesOnUnlessHeld && approved->full) {
        Refuse(payment, ApprovedReceiptsFull(approved_.path()));
        return Clearance::Refused;
    }
    Marked marked;
    if (goesOnUnlessHeld) {
        const auto held = unknown_.Mark({reference}, payment.Amount, true, unreadable);
        if (!held && unreadable.empty()) {
            log_.Error("*** Unable to write " + unknown_.path());
            Refuse(payment, RecordNotWritten("payment", unknown_.path()));
            return Clearance::Refused;
        }
        if (held)
            marked = {held->front(), !held->front()};
    } else if (const auto held = unknown_.Holds(reference, unreadable)) {
        marked.remembered = *held;
    }
    if (!unreadable.empty()) {
        Refuse(payment, UnknownOutcomesUnreadable(unreadable));
        return Clearance::Refused;
    }
    const bool broken = !recordApproves && (marked.remembered || recordBroken);
    if (sameAsRecord)
        log_.Warning("Same Receipt Reference " + reference);
    if (broken) {
        log_.Warning("*** Last transaction was broken need to check cardterminal " + reference);
        if (!ConfirmBrokenRepeat || !ConfirmBrokenRepeat(BrokenRepeatQuestion(reference))) {
            // The broken-off payment's outcome is still nobody's knowledge: the till must keep
            // the receipt open, not take the refusal for a decline.
            log_.Warning(std::string("*** Refused: ") + BrokenRepeatRefused);
            if (const std::string report = MarkOutcomeUnknown(payment, BrokenRepeatRefused);
                !report.empty())
                log_.Warning(report);
            return Clearance::Refused;
        }
        log_.Status("Charging " + reference + " again, confirmed by the cashier");
        // The cashier's box let other calls run meanwhile; the record is this receipt's again.
        return ToTerminalOnceMarked(payment, {marked.remembered, false}, approved->full);
    }
    if (recordApproves) {
        log_.Status("Loading saved last payment " + reference);
        log_.LogTransaction(payment, "Same Reference");
        if (lastStatus_ == StatusApprovedThenReturned) {
            Refuse(payment, ReturnedSinceApproval(reference));
            return Clearance::Refused;
        }
        std::optional<Mismatch> mismatch = LoadLastResult(payment);
        if (mismatch) {
            log_.Warning("*** " + lastResultFile_ + " " + mismatch->why);
            // Its entry among the approved receipts may still hold it.
            if (const auto& approval = approved->approval; approval && approval->result) {
                mismatch = AnswerFrom(*approval->result, payment);
                if (mismatch)
                    log_.Warning("*** " + approved_.path() + " " + mismatch->why);
            }
        }
        if (mismatch)
            return RefuseRepeat(payment, *mismatch);
        SetLastReceiptStatus(StatusApproved);
        return Clearance::Answered;
    }
    if (approved->approval)
        return ClearApproved(payment, *approved->approval);
    if (lastStatus_ == StatusFailed && sameAsRecord)
        log_.Status("OK Last transaction was aborted continue payment " + reference);
    return ToTerminalOnceMarked(payment, marked, approved->full);
}

ReceiptGuard::Clearance ReceiptGuard::ClearApproved(TBasePayment& payment,
                                                    const ApprovedReceipts::Approval& approval) {
    const std::string reference = CarriedReceiptReference(payment);
    log_.Status("Loading saved last payment " + reference);
    log_.LogTransaction(payment, "Same Reference");
    if (approval.returned) {
        Refuse(payment, ReturnedSinceApproval(reference));
        return Clearance::Refused;
    }
    std::optional<Mismatch> mismatch;
    if (approval.result) {
        mismatch = AnswerFrom(*approval.result, payment);
    } else {
        // Its saved result gave way to later ones: only its amount can be told.
        platform::ProfileText amount;
        amount.writeFloat(transfiles::DataSection, "Amount",
                          approval.amount.value_or(std::nan("")));
        mismatch = Mismatch{"holds no saved result", std::nullopt};
        if (approval.amount && transfiles::AmountMismatch(amount, payment.Amount))
            mismatch->approvedAmount = approval.amount;
    }
    if (mismatch) {
        log_.Warning("*** " + approved_.path() + " " + mismatch->why);
        return RefuseRepeat(payment, *mismatch);
    }
    return Clearance::Answered;
}

ReceiptGuard::Clearance ReceiptGuard::RefuseRepeat(TBasePayment& payment,
                                                   const Mismatch& mismatch) {
    const std::string reference = CarriedReceiptReference(payment);
    Refuse(payment,
           mismatch.approvedAmount
               ? ApprovedForAnotherAmount(reference, *mismatch.approvedAmount, payment.Amount)
               : AlreadyApproved(reference));
    return Clearance::Refused;
}

ReceiptGuard::Clearance ReceiptGuard::ToTerminalOnceMarked(TBasePayment& payment, Marked marked,
                                                           bool approvedFull) {
    // The terminal is only reached once the marks say so: a payment that breaks off must leave
    // them behind.
    const std::string reference = CarriedReceiptReference(payment);
    const auto forgetEntered = [&] {
        if (marked.entered && !unknown_.Forget(reference))
            log_.Error("*** Unable to write " + unknown_.path());
    };
    if (!reference.empty() && approvedFull) {
        forgetEntered();
        Refuse(payment, ApprovedReceiptsFull(approved_.path()));
        return Clearance::Refused;
    }
    if (!reference.empty() && !marked.entered) {
        if (!unknown_.Mark({reference}, payment.Amount)) {
            log_.Error("*** Unable to write " + unknown_.path());
            Refuse(payment, RecordNotWritten("payment", unknown_.path()));
            return Clearance::Refused;
        }
        marked.entered = !marked.remembered;
    }
    const bool previousRecorded = recorded_;
    const std::string previousReference = lastReference_;
    const int previousStatus = lastStatus_;
    lastReference_ = reference;
    if (SetLastReceiptStatus(StatusBroken)) {
        paymentEntered_ = marked.entered;
        return Clearance::ToTerminal;
    }
    recorded_ = previousRecorded;
    lastReference_ = previousReference;
    lastStatus_ = previousStatus;
    forgetEntered();
    Refuse(payment, RecordNotWritten("payment", config_.path()));
    return Clearance::Refused;
}

void ReceiptGuard::KeepUnknown(const std::vector<std::string>& references, double amount,
                               std::size_t enteredAtStart) {
    // Entered when it started; back only when something took it out meanwhile.
    const auto heldBefore = unknown_.Mark(references, amount);
    if (!heldBefore)
        log_.Error("*** Unable to write " + unknown_.path());
    // Only the receipts that are held as unknown from now on make room; the marks of requests
    // running elsewhere (another till's, another server copy's) push none out.
    const std::size_t enteredNow =
        heldBefore
            ? static_cast<std::size_t>(std::count(heldBefore->begin(), heldBefore->end(), false))
            : 0;
    const std::size_t newlyHeld = std::min(references.size(), enteredAtStart + enteredNow);
    std::vector<UnknownOutcomes::Entry> dropped;
    if (!unknown_.Trim(newlyHeld, dropped))
        log_.Error("*** Unable to write " + unknown_.path());
    for (const UnknownOutcomes::Entry& entry : dropped)
        log_.Warning("*** Receipt " + entry.reference + " (" + platform::formatFloat(entry.amount) +
                     ", started " + entry.since +
                     ") is no longer remembered as unknown: only the latest " +
                     std::to_string(UnknownOutcomesKept) + " are kept. " + CheckTheTerminal);
}

void ReceiptGuard::Record(const TBasePayment& payment) {
    if (PaymentCallRequest(payment) == TerminalRequest::Balance)
        return;
    try {
        const std::string reference = CarriedReceiptReference(payment);
        // A payment the terminal ended without its result may have been charged: its repeat
        // must ask, as after a payment whose process stopped.
        const bool outcomeUnknown =
            !payment.ResponseIsSuccess && payment.GetResponseOutcomeUnknown();
        if (outcomeUnknown && !reference.empty())
            KeepUnknown({reference}, payment.Amount, paymentEntered_ ? 1 : 0);
        // The saved results before the record that points at them, and the receipt leaves the
        // unknown outcomes last: a process that stops between two writes leaves the receipt
        // either held as unknown or answered from its recorded result.
        const platform::ProfileText saved = SavedResultOf(payment, log_);
        if (!saved.saveAs(lastResultFile_, OwnerOnly))
            log_.Error("*** Unable to write " + lastResultFile_);
        // Approved, it is answered from now on; else it is chargeable again (a repeat the
        // cashier confirmed). When that cannot be written it stays unknown: its repeat asks.
        const bool approvalKept =
            reference.empty() ||
            (payment.ResponseIsSuccess ? approved_.Enter(reference, payment.Amount, saved.content())
                                       : approved_.Forget(reference));
        if (!approvalKept)
            log_.Error("*** Unable to write " + approved_.path() + ": receipt " + reference +
                       " stays remembered as unknown");
        lastReference_ = reference;
        SetLastReceiptStatus(payment.ResponseIsSuccess ? StatusApproved
                             : outcomeUnknown          ? StatusBroken
                                                       : StatusFailed);
        if (!outcomeUnknown && approvalKept && !reference.empty() && !unknown_.Forget(reference))
            log_.Error("*** Unable to write " + unknown_.path());
    } catch (const std::exception& error) {
        log_.Error(std::string("*** Recording the last result failed: ") + error.what());
    } catch (...) {
        log_.Error("*** Recording the last result failed: unknown exception");
    }
}

bool ReceiptGuard::MarkReturn(TBasePayment& record, const std::string& what) {
    returning_ = Returning{};
    Returning& marks = *returning_;
    marks.reference = CarriedReceiptReference(record);
    marks.recordNamesIt =
        recorded_ && !marks.reference.empty() && marks.reference == lastReference_;
    // A terminal may pay back its last approval whatever receipt the return names: the receipt
    // the record holds as approved is marked as well.
    const bool recordApproved = recorded_ && !lastReference_.empty() && lastStatus_ > StatusFailed;
    marks.statusBefore = lastStatus_;
    std::vector<std::string> receipts;
    if (!marks.reference.empty())
        receipts.push_back(marks.reference);
    if (recordApproved && !marks.recordNamesIt)
        receipts.push_back(lastReference_);
    // As for a payment: entered, then the record, so that a process that stops while the
    // terminal may pay a receipt back leaves it unknown. In one write that pushes no receipt
    // out: a return that ends declined leaves the file as it found it.
    if (!receipts.empty()) {
        const auto held = unknown_.Mark(receipts, record.Amount);
        if (!held) {
            log_.Error("*** Unable to write " + unknown_.path());
            returning_.reset();
            Refuse(record, RecordNotWritten(what, unknown_.path()));
            return false;
        }
        for (std::size_t receipt = 0; receipt < receipts.size(); ++receipt)
            marks.entered.push_back({receipts[receipt], (*held)[receipt]});
    }
    marks.recordMarked = marks.recordNamesIt || recordApproved;
    if (marks.recordMarked && !SetLastReceiptStatus(StatusBroken)) {
        marks.recordMarked = false;
        lastStatus_ = marks.statusBefore;
        UnmarkReturn();
        Refuse(record, RecordNotWritten(what, config_.path()));
        return false;
    }
    return true;
}

void ReceiptGuard::UnmarkReturn() {
    const std::optional<Returning> marks = std::exchange(returning_, std::nullopt);
    if (!marks)
        return;
    std::vector<std::string> entered;
    for (const Returning::Entered& mark : marks->entered) {
        if (!mark.remembered)
            entered.push_back(mark.reference);
    }
    if (!entered.empty() && !unknown_.Forget(entered))
        log_.Error("*** Unable to write " + unknown_.path());
}

void ReceiptGuard::RecordReturn(const TBasePayment& record) {
    if (!returning_)
        return;
    if (!record.ResponseIsSuccess && record.GetResponseOutcomeUnknown()) {
        // The terminal may have paid back: the marks stay, so no receipt is answered as
        // approved and the next payment of each asks.
        std::vector<std::string> receipts;
        std::size_t enteredAtStart = 0;
        for (const Returning::Entered& entered : returning_->entered) {
            log_.Warning("*** Receipt " + entered.reference +
                         " may have been paid back: its outcome is unknown");
            receipts.push_back(entered.reference);
            enteredAtStart += entered.remembered ? 0 : 1;
        }
        KeepUnknown(receipts, record.Amount, enteredAtStart);
        returning_.reset();
        return;
    }
    // The record, then the approved receipts, then the unknown outcomes, as after a payment.
    if (returning_->recordMarked) {
        const int status = !record.ResponseIsSuccess   ? returning_->statusBefore
                           : returning_->recordNamesIt ? StatusFailed
                                                       : StatusApprovedThenReturned;
        if (record.ResponseIsSuccess)
            log_.Status(returning_->recordNamesIt
                            ? "Receipt " + lastReference_ + " returned, its next payment is charged"
                            : "A return of another receipt followed the approval of " +
                                  lastReference_);
        SetLastReceiptStatus(status);
    }
    if (record.ResponseIsSuccess && !returning_->entered.empty() &&
        returning_->entered.front().reference == returning_->reference) {
        // A successful return answers its receipt's unknown outcome.
        if (returning_->entered.front().remembered)
            log_.Status("Receipt " + returning_->reference +
                        " returned, its unknown outcome is answered");
        returning_->entered.front().remembered = false;
    }
    if (record.ResponseIsSuccess) {
        // Its receipt may be charged again; the record's approved one may have been paid back.
        // A receipt whose change cannot be written stays marked: its repeat asks.
        const auto staysMarked = [this](const std::string& receipt) {
            log_.Error("*** Unable to write " + approved_.path() + ": receipt " + receipt +
                       " stays remembered as unknown");
            for (Returning::Entered& entered : returning_->entered) {
                if (entered.reference == receipt)
                    entered.remembered = true;
            }
        };
        if (!returning_->reference.empty() && !approved_.Forget(returning_->reference))
            staysMarked(returning_->reference);
        if (returning_->recordMarked && !returning_->recordNamesIt &&
            !approved_.MarkReturned(lastReference_))
            staysMarked(lastReference_);
    }
    UnmarkReturn();
}

bool ReceiptGuard::SaveLastResult(const TBasePayment& payment) {
    return SavedResultOf(payment, log_).saveAs(lastResultFile_, OwnerOnly);
}

std::optional<ReceiptGuard::Mismatch> ReceiptGuard::LoadLastResult(TBasePayment& payment) {
    const auto file = platform::ProfileText::load(lastResultFile_);
    if (!file)
        return Mismatch{"missing", std::nullopt};
    return AnswerFrom(*file, payment);
}

std::optional<ReceiptGuard::Mismatch> ReceiptGuard::AnswerFrom(const platform::ProfileText& saved,
                                                               TBasePayment& payment) {
    if (const std::string reference = saved.readString(transfiles::DataSection, "ReceiptReference");
        reference != CarriedReceiptReference(payment))
        return Mismatch{"holds the receipt reference " + reference, std::nullopt};
    if (KindInFile(saved) != PaymentCallRequest(payment))
        return Mismatch{"holds another kind of request", std::nullopt};
    if (!saved.readBool(transfiles::DataSection, "ResponseIsSuccess", false))
        return Mismatch{"holds no approval", std::nullopt};
    if (const auto amount = transfiles::AmountMismatch(saved, payment.Amount)) {
        const double approved = saved.readFloat(transfiles::DataSection, "Amount", std::nan(""));
        return Mismatch{*amount, std::isfinite(approved) ? std::optional(approved) : std::nullopt};
    }
    transfiles::ReadPaymentResult(
        &saved, payment, nullptr, [this](const std::string& line) { log_.Info(line); },
        [this](const std::string& line) { log_.Warning(line); });
    return std::nullopt;
}

} // namespace cv::manager
