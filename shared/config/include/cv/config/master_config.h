#pragma once

#include "cv/platform/export.h"
#include "cv/platform/profile_file.h"

#include <array>
#include <optional>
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
// The codes that open the server's service mode; never built in.
inline constexpr std::string_view serviceCode1 = "ServiceCode1";
inline constexpr std::string_view serviceCode2 = "ServiceCode2";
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

    // Whoever first finds the configuration file missing calls this before its first write:
    // when the file is missing and the template "CV_Master.default" beside it exists, the
    // template is copied into it byte for byte (mode 0600, never half-written, never over a
    // file another process created meanwhile). True when a copy was made. The server, the
    // client and the manager call it before anything else touches the file.
    bool createFromTemplateIfMissing() const;

    // --- The manager's readers ---
    // Empty or missing: "1" is written and the setting is on; a value that is not a number
    // reads as off.
    bool stopAndShowErrorMessage();
    // The age limit of the manager's "Logs" folder: 1 or less, or missing: 14 is written back.
    int logDaysDelete();
    // 0 or less, or missing: 15 is written back.
    int useMaxComPort();

    bool isMultiPayment() const;
    bool setMultiPayment(bool on);

    // The master solution's Index as stored; -1 when missing.
    int masterSolutionIndex() const;
    bool setMasterSolutionIndex(int solutionIndex);

    // The names of the solution sections (beginning with "KX_") in file order.
    std::vector<std::string> solutionSections() const;
    // The display name stored in a solution section; empty when missing.
    std::string solutionName(std::string_view section) const;
    // Whether a section whose name begins with "KX_" in any case holds a solution of that kind
    // (its PaymentSolutionIndex).
    bool hasSolutionOfKind(int kind) const;

    // --- The server's readers (their defaults differ from the manager's) ---
    struct ServerLogAges {
        int logDays;       // LogDaysDelete: the ".log" files of the transaction folder
        int transdataDays; // TransdataLogDaysDelete: its ".dat" files
    };
    // LogDaysDelete (default 93) and TransdataLogDaysDelete (default 0). A TransdataLogDaysDelete
    // of 0 or less becomes 5, a LogDaysDelete of 14 or less then becomes 93, and both are
    // written back.
    ServerLogAges serverLogAges();
    bool setLogDaysDelete(int days);
    // True when missing or not a number; nothing is written.
    bool serverStopAndShowErrorMessage() const;
    bool setStopAndShowErrorMessage(bool on);
    int closeDownMinutes(int defaultMinutes) const;
    bool setCloseDownMinutes(int minutes);
    // Nothing when missing or empty (an empty value reads like a missing one); otherwise on
    // when its integer value is not 0.
    std::optional<bool> checkProcess() const;
    bool setCheckProcess(bool on);
    std::string receiptPrinter() const;
    bool setReceiptPrinter(std::string_view printer);
    // Whether `enteredCode` is one of the configured service codes (ASCII case ignored), each
    // stored as its hash or still in clear; none is accepted while none is configured.
    bool isServiceCode(std::string_view enteredCode) const;
    // What became of one service code when those in clear were replaced by their hashes.
    enum class ServiceCodeState {
        Missing,     // not configured (no value, or an empty one)
        Hashed,      // stored as its hash
        Malformed,   // looks like a hash but is none: it opens nothing
        HashedNow,   // was in clear; its hash replaced it
        KeptInClear, // in clear, and the file may not or could not be changed
    };
    // Replaces every service code stored in clear by its hash in one locked write that keeps
    // the file's other lines and its mode; a file this process may not write is left alone.
    // The states of ServiceCode1 and ServiceCode2.
    std::array<ServiceCodeState, 2> hashServiceCodesInClear();

    // --- The client's readers ---
    // Logged only; 3 when missing.
    int transDataVersion() const;
    // ISMULTIPAYMENT as stored; -1 when missing or not a number.
    int storedMultiPaymentMode() const;

    // --- Multi-payment slots [MP_1] .. [MP_4] ---
    // The slot's solution Index; `defaultIndex` (0: not configured) when missing.
    int slotSolutionIndex(int slot, int defaultIndex = 0) const;
    bool setSlotSolutionIndex(int slot, int solutionIndex);
    int slotTerminalIndex(int slot, int defaultIndex) const;
    bool setSlotTerminalIndex(int slot, int terminalIndex);
    int slotProcessStatus(int slot, int defaultStatus) const;
    bool setSlotProcessStatus(int slot, int status);
    // How many sections [MP_n] of the slot the file holds (any spelling): only the first counts.
    int slotSectionCount(int slot) const;
    // The id of the slot's multi-payment that the till has not collected yet; empty when none.
    std::string slotTransactionId(int slot) const;
    bool setSlotTransactionId(int slot, std::string_view id);

    cv::platform::ProfileFile& profile() { return profile_; }
    const cv::platform::ProfileFile& profile() const { return profile_; }

private:
    cv::platform::ProfileFile profile_;
};

} // namespace cv::config
