#pragma once

#include "cv/log_file.h"
#include "cv/platform/profile_file.h"
#include "cv/records.h"

#include <string>

namespace cv::manager {

// What a payment record asks for. A saved result answers only a repeat of its own kind.
enum class RequestKind { Payment, AddValue, Balance };
RequestKind RequestKindOf(const TBasePayment& payment);

// The protection against charging one receipt twice: the receipt-reference record
// ([ReceiptReference] of CV_Master.config) and the full result of the last payment in
// Logs/Last_Result.dat. Several server copies share both, so a saved result answers a repeat
// only when the file itself names the same receipt reference and request kind. Balance requests
// charge nothing and neither use nor change either.
class ReceiptGuard {
public:
    ReceiptGuard(platform::ProfileFile& config, std::string lastResultFile, TRWHandleLogFile& log);

    // Reads the record as a previous run left it (status -1 when it stopped inside a payment).
    void Load();

    const std::string& LastReceiptReference() const { return lastReference_; }
    int LastReceiptStatus() const { return lastStatus_; }
    const std::string& LastResultFile() const { return lastResultFile_; }
    void SetLastReceiptStatus(int status);

    // Before the plug-in: true when the payment goes on to the plug-in (the record then says
    // -1 for its reference); false when it was answered from the saved result, which
    // `answeredSuccess` then holds.
    bool ClearForPlugin(TBasePayment& payment, bool& answeredSuccess);

    // After a payment ended, whatever its path. A payment refused before it reached the
    // plug-in never replaces its own reference's record of a success or of a payment that has
    // not ended. Failures are logged.
    void Record(const TBasePayment& payment, bool refusedBeforePlugin);

    // Last_Result.dat, written in one piece. False when it could not be written.
    bool SaveLastResult(const TBasePayment& payment);
    // Fills the payment from Last_Result.dat when the file holds a result for the same
    // reference and kind; otherwise failure with "Missing Last Result". Answers the success.
    bool LoadLastResult(TBasePayment& payment);

private:
    platform::ProfileFile& config_;
    std::string lastResultFile_;
    TRWHandleLogFile& log_;
    std::string lastReference_;
    int lastStatus_ = -1;
};

} // namespace cv::manager
