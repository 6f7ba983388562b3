#include "receipt_guard.h"

#include "cv/config/master_config.h"
#include "cv/outcome_unknown.h"
#include "cv/platform/numbers.h"
#include "cv/receipt_reference.h"
#include "cv/transaction_files.h"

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

std::string UnknownOutcomesBeside(const std::string& lastResultFile) {
    return (std::filesystem::path(lastResultFile).parent_path() / "Unknown_Outcomes.dat").string();
}

} // namespace

ReceiptGuard::ReceiptGuard(platform::ProfileFile& config, std::string lastResultFile,
                           TRWHandleLogFile& log)
    : config_(config), lastResultFile_(std::move(lastResultFile)),
      unknown_(UnknownOutcomesBeside(lastResultFile_), UnknownOutcomesKept, log), log_(log) {}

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
        return ToTerminalOnceMarked(payment, false);
    if (reference != lastReference_)
        AdoptSharedRecordOf(reference);
    // Read now: this or another server copy may have paid other receipts since.
    std::string unreadable;
    const std::optional<bool> held = unknown_.Holds(reference, unreadable);
    if (!held) {
        Refuse(payment, UnknownOutcomesUnreadable(unreadable));
        return Clearance::Refused;
    }
    const bool remembered = *held;
    const bool sameAsRecord = reference == lastReference_;
    // A receipt the record holds as approved never reaches a terminal again.
    const bool broken = !(sameAsRecord && lastStatus_ > StatusFailed) &&
                        (remembered || (sameAsRecord && lastStatus_ < StatusFailed));
    if (!sameAsRecord && !broken)
        return ToTerminalOnceMarked(payment, false);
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
    } else if (lastStatus_ == StatusFailed) {
        log_.Status("OK Last transaction was aborted continue payment " + reference);
    } else {
        log_.Status("Loading saved last payment " + reference);
        log_.LogTransaction(payment, "Same Reference");
        if (lastStatus_ == StatusApprovedThenReturned) {
            Refuse(payment, ReturnedSinceApproval(reference));
            return Clearance::Refused;
        }
        if (const auto mismatch = LoadLastResult(payment)) {
            log_.Warning("*** " + lastResultFile_ + " " + mismatch->why);
            Refuse(payment, mismatch->approvedAmount
                                ? ApprovedForAnotherAmount(reference, *mismatch->approvedAmount,
                                                           payment.Amount)
                                : AlreadyApproved(reference));
            return Clearance::Refused;
        }
        SetLastReceiptStatus(StatusApproved);
        return Clearance::Answered;
    }
    // The cashier's box let other calls run meanwhile; the record is this receipt's again.
    return ToTerminalOnceMarked(payment, remembered);
}

ReceiptGuard::Clearance ReceiptGuard::ToTerminalOnceMarked(TBasePayment& payment, bool remembered) {
    // The terminal is only reached once the marks say so: a payment that breaks off must leave
    // them behind.
    const std::string reference = CarriedReceiptReference(payment);
    if (!reference.empty() && !RememberUnknown(reference, payment.Amount)) {
        Refuse(payment, RecordNotWritten("payment", unknown_.path()));
        return Clearance::Refused;
    }
    const bool previousRecorded = recorded_;
    const std::string previousReference = lastReference_;
    const int previousStatus = lastStatus_;
    lastReference_ = reference;
    if (SetLastReceiptStatus(StatusBroken))
        return Clearance::ToTerminal;
    recorded_ = previousRecorded;
    lastReference_ = previousReference;
    lastStatus_ = previousStatus;
    if (!reference.empty() && !remembered && !unknown_.Forget(reference))
        log_.Error("*** Unable to write " + unknown_.path());
    Refuse(payment, RecordNotWritten("payment", config_.path()));
    return Clearance::Refused;
}

bool ReceiptGuard::RememberUnknown(const std::string& reference, double amount) {
    std::vector<UnknownOutcomes::Entry> dropped;
    if (!unknown_.Remember(reference, amount, dropped)) {
        log_.Error("*** Unable to write " + unknown_.path());
        return false;
    }
    for (const UnknownOutcomes::Entry& entry : dropped)
        log_.Warning("*** Receipt " + entry.reference + " (" + platform::formatFloat(entry.amount) +
                     ", started " + entry.since +
                     ") is no longer remembered as unknown: only the latest " +
                     std::to_string(UnknownOutcomesKept) + " are kept. " + CheckTheTerminal);
    return true;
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
        // Entered when the payment started; back only when the bound dropped it meanwhile.
        if (outcomeUnknown && !reference.empty() && !unknown_.Holds(reference))
            RememberUnknown(reference, payment.Amount);
        // The saved result before the record that points at it, and the receipt leaves the
        // unknown outcomes last: a process that stops between two writes leaves the receipt
        // either held as unknown or answered from its recorded result.
        if (!SaveLastResult(payment))
            log_.Error("*** Unable to write " + lastResultFile_);
        lastReference_ = reference;
        SetLastReceiptStatus(payment.ResponseIsSuccess ? StatusApproved
                             : outcomeUnknown          ? StatusBroken
                                                       : StatusFailed);
        if (!outcomeUnknown && !reference.empty() && !unknown_.Forget(reference))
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
    // terminal may pay a receipt back leaves it unknown.
    for (const std::string& receipt : receipts) {
        const bool remembered = unknown_.Holds(receipt);
        if (!RememberUnknown(receipt, record.Amount)) {
            UnmarkReturn();
            Refuse(record, RecordNotWritten(what, unknown_.path()));
            return false;
        }
        marks.entered.push_back({receipt, remembered});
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
    for (const Returning::Entered& entered : marks->entered) {
        if (!entered.remembered && !unknown_.Forget(entered.reference))
            log_.Error("*** Unable to write " + unknown_.path());
    }
}

void ReceiptGuard::RecordReturn(const TBasePayment& record) {
    if (!returning_)
        return;
    if (!record.ResponseIsSuccess && record.GetResponseOutcomeUnknown()) {
        // The terminal may have paid back: the marks stay, so no receipt is answered as
        // approved and the next payment of each asks.
        for (const Returning::Entered& entered : returning_->entered)
            log_.Warning("*** Receipt " + entered.reference +
                         " may have been paid back: its outcome is unknown");
        returning_.reset();
        return;
    }
    // The record before the unknown outcomes, as after a payment.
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
    UnmarkReturn();
}

bool ReceiptGuard::SaveLastResult(const TBasePayment& payment) {
    platform::ProfileText file;
    transfiles::WriteLastResult(file, payment,
                                [this](const std::string& line) { log_.Info(line); });
    return file.saveAs(lastResultFile_, OwnerOnly);
}

std::optional<ReceiptGuard::Mismatch> ReceiptGuard::LoadLastResult(TBasePayment& payment) {
    const auto file = platform::ProfileText::load(lastResultFile_);
    if (!file)
        return Mismatch{"missing", std::nullopt};
    if (const std::string saved = file->readString(transfiles::DataSection, "ReceiptReference");
        saved != CarriedReceiptReference(payment))
        return Mismatch{"holds the receipt reference " + saved, std::nullopt};
    if (KindInFile(*file) != PaymentCallRequest(payment))
        return Mismatch{"holds another kind of request", std::nullopt};
    if (!file->readBool(transfiles::DataSection, "ResponseIsSuccess", false))
        return Mismatch{"holds no approval", std::nullopt};
    if (const auto amount = transfiles::AmountMismatch(*file, payment.Amount)) {
        const double approved = file->readFloat(transfiles::DataSection, "Amount", std::nan(""));
        return Mismatch{*amount, std::isfinite(approved) ? std::optional(approved) : std::nullopt};
    }
    transfiles::ReadPaymentResult(
        &*file, payment, nullptr, [this](const std::string& line) { log_.Info(line); },
        [this](const std::string& line) { log_.Warning(line); });
    return std::nullopt;
}

} // namespace cv::manager
