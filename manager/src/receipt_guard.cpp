#include "receipt_guard.h"

#include "cv/config/master_config.h"
#include "cv/transaction_files.h"

#include <exception>

namespace cv::manager {

namespace {

constexpr int StatusBroken = -1;
constexpr int StatusFailed = 0;
constexpr int StatusSucceeded = 1;
constexpr const char* MissingLastResult = "Missing Last Result";
constexpr unsigned OwnerOnly = 0600;

RequestKind KindInFile(const platform::ProfileText& file) {
    if (file.readBool(transfiles::DataSection, "RequestSaldo", false))
        return RequestKind::Balance;
    if (file.readBool(transfiles::DataSection, "RequestLoadAmountToCard", false))
        return RequestKind::AddValue;
    return RequestKind::Payment;
}

} // namespace

RequestKind RequestKindOf(const TBasePayment& payment) {
    if (payment.GetRequestSaldo())
        return RequestKind::Balance;
    if (payment.GetRequestLoadAmountToCard())
        return RequestKind::AddValue;
    return RequestKind::Payment;
}

ReceiptGuard::ReceiptGuard(platform::ProfileFile& config, std::string lastResultFile,
                           TRWHandleLogFile& log)
    : config_(config), lastResultFile_(std::move(lastResultFile)), log_(log) {}

void ReceiptGuard::Load() {
    using namespace config;
    lastReference_ = config_.readString(sections::receiptReference, keys::receiptReference);
    lastStatus_ =
        config_.readInteger(sections::receiptReference, keys::lastReceiptStatus, StatusBroken);
}

void ReceiptGuard::SetLastReceiptStatus(int status) {
    using namespace config;
    lastStatus_ = status;
    // Both keys in one write: another server copy never reads a status with another receipt.
    const bool written = config_.change([&](platform::ProfileText& text) {
        return text.writeInteger(sections::receiptReference, keys::lastReceiptStatus, status) &&
               text.writeString(sections::receiptReference, keys::receiptReference, lastReference_);
    });
    if (!written)
        log_.Error("*** Unable to write the receipt reference record " + config_.path());
}

bool ReceiptGuard::ClearForPlugin(TBasePayment& payment, bool& answeredSuccess) {
    if (RequestKindOf(payment) == RequestKind::Balance)
        return true;
    const std::string reference = payment.GetReceiptReference();
    if (reference != lastReference_) {
        lastReference_ = reference;
        SetLastReceiptStatus(StatusBroken);
        return true;
    }
    log_.Warning("Same Receipt Reference " + reference);
    if (lastStatus_ < StatusFailed) {
        log_.Warning("*** Last transaction was broken need to check cardterminal " + reference);
        SetLastReceiptStatus(StatusBroken);
        return true;
    }
    if (lastStatus_ == StatusFailed) {
        log_.Status("OK Last transaction was aborted continue payment " + reference);
        SetLastReceiptStatus(StatusBroken);
        return true;
    }
    log_.Status("Loading saved last payment " + reference);
    log_.LogTransaction(payment, "Same Reference");
    answeredSuccess = LoadLastResult(payment);
    SetLastReceiptStatus(StatusSucceeded);
    return false;
}

void ReceiptGuard::Record(const TBasePayment& payment, bool refusedBeforePlugin) {
    if (RequestKindOf(payment) == RequestKind::Balance)
        return;
    try {
        const std::string reference = payment.GetReceiptReference();
        // A refusal says nothing about the card: a success of its receipt, or a payment of it
        // still running (or broken off), keeps its record.
        if (refusedBeforePlugin && reference == lastReference_ && lastStatus_ != StatusFailed) {
            log_.Warning("Refused before the terminal, the record of " + reference + " is kept");
            return;
        }
        lastReference_ = reference;
        SetLastReceiptStatus(payment.ResponseIsSuccess ? StatusSucceeded : StatusFailed);
        if (!SaveLastResult(payment))
            log_.Error("*** Unable to write " + lastResultFile_);
    } catch (const std::exception& error) {
        log_.Error(std::string("*** Recording the last result failed: ") + error.what());
    } catch (...) {
        log_.Error("*** Recording the last result failed: unknown exception");
    }
}

bool ReceiptGuard::SaveLastResult(const TBasePayment& payment) {
    platform::ProfileText file;
    transfiles::WriteLastResult(file, payment,
                                [this](const std::string& line) { log_.Info(line); });
    return file.saveAs(lastResultFile_, OwnerOnly);
}

bool ReceiptGuard::LoadLastResult(TBasePayment& payment) {
    const auto file = platform::ProfileText::load(lastResultFile_);
    std::string mismatch;
    if (!file) {
        mismatch = "missing";
    } else if (const std::string saved =
                   file->readString(transfiles::DataSection, "ReceiptReference");
               saved != payment.GetReceiptReference()) {
        mismatch = "holds the receipt reference " + saved;
    } else if (KindInFile(*file) != RequestKindOf(payment)) {
        mismatch = "holds another kind of request";
    }
    if (!mismatch.empty()) {
        log_.Warning("*** " + lastResultFile_ + " " + mismatch);
        payment.ResponseIsSuccess = false;
        payment.StoreResultText(ResultText::ResponseMessage, MissingLastResult);
        return false;
    }
    return transfiles::ReadPaymentResult(
        &*file, payment, nullptr, [this](const std::string& line) { log_.Info(line); },
        [this](const std::string& line) { log_.Warning(line); });
}

} // namespace cv::manager
