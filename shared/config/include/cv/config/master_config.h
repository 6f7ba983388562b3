#pragma once

#include "cv/platform/export.h"
#include "cv/platform/profile_file.h"

#include <string>
#include <string_view>
#include <vector>

namespace cv::config {

// "CV_Master.config": the one configuration file of the whole system, in the home folder.
inline constexpr std::string_view configFileName = "CV_Master.config";
// The template copied into a missing configuration file.
inline constexpr std::string_view templateFileName = "CV_Master.default";

namespace sections {
inline constexpr std::string_view master = "Master";
inline constexpr std::string_view receiptReference = "ReceiptReference";
// One section per payment solution: "KX_" + Index + "_" + name.
inline constexpr std::string_view solutionPrefix = "KX_";
} // namespace sections

inline constexpr int multiPaymentSlotCount = 4;
// "MP_1" .. "MP_4".
CV_EXPORT std::string multiPaymentSection(int slot);

namespace keys {
// [Master]; also [MP_n] (a solution Index) and solution sections (a kind number).
inline constexpr std::string_view paymentSolutionIndex = "PaymentSolutionIndex";
inline constexpr std::string_view stopAndShowErrorMessage = "StopAndShowErrorMessage";
inline constexpr std::string_view logDaysDelete = "LogDaysDelete";
inline constexpr std::string_view isMultiPayment = "ISMULTIPAYMENT";
inline constexpr std::string_view useMaxComPort = "UseMaxComPort";
inline constexpr std::string_view checkProcess = "CheckProcess";
inline constexpr std::string_view closeDownMinutes = "CloseDownMinutes";
inline constexpr std::string_view transdataLogDaysDelete = "TransdataLogDaysDelete";
inline constexpr std::string_view receiptPrinter = "KVITTOSKRIVARE";
inline constexpr std::string_view transDataVersion = "TransDataVersion";
// [ReceiptReference]
inline constexpr std::string_view receiptReference = "ReceiptReference";
inline constexpr std::string_view lastReceiptStatus = "LastReceiptStatus";
// Common to every solution section, in the order they are saved.
inline constexpr std::string_view name = "Name";
inline constexpr std::string_view index = "Index";
inline constexpr std::string_view paymentSolution = "PaymentSolution";
inline constexpr std::string_view path = "Path";
} // namespace keys

// The configuration file with the defaults and write-back rules of the [Master] keys. Every
// call reads or writes the file at once.
class CV_EXPORT MasterConfig {
public:
    // The configuration file in `homeFolder`.
    static MasterConfig inFolder(const std::string& homeFolder);
    explicit MasterConfig(std::string configFilePath);

    const std::string& filePath() const { return profile_.path(); }
    // Beside the configuration file, its extension changed to ".default".
    std::string templatePath() const;

    // When the configuration file is missing and the template exists, the template is copied
    // into it byte for byte (mode 0600, never half-written). True when a copy was made.
    bool createFromTemplateIfMissing() const;

    // Empty or missing: "1" is written and the setting is on; a value that is not a number
    // reads as off.
    bool stopAndShowErrorMessage();
    // 1 or less, or missing: 14 is written back.
    int logDaysDelete();
    // 0 or less, or missing: 15 is written back.
    int useMaxComPort();

    bool isMultiPayment() const;
    bool setMultiPayment(bool on);

    // The master solution's Index as stored; -1 when missing.
    int masterSolutionIndex() const;
    bool setMasterSolutionIndex(int solutionIndex);

    // The solution Index of multi-payment slot 1..4; 0 (not configured) when missing.
    int slotSolutionIndex(int slot) const;
    bool setSlotSolutionIndex(int slot, int solutionIndex);

    // The names of the solution sections (beginning with "KX_") in file order.
    std::vector<std::string> solutionSections() const;

    cv::platform::ProfileFile& profile() { return profile_; }
    const cv::platform::ProfileFile& profile() const { return profile_; }

private:
    cv::platform::ProfileFile profile_;
};

} // namespace cv::config
