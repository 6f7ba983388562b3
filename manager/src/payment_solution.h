#pragma once

#include "solution_settings.h"

#include "cv/lib_loader.h"
#include "cv/platform/profile_file.h"
#include "cv/plugin_exports.h"
#include "cv/records.h"

#include <cstdint>
#include <memory>
#include <string>

namespace cv::manager {

class TPaymentSolutionDependecyHolder;

// What CheckAvailability found.
enum SolutionAvailability : std::uint8_t {
    AvailabilityNotExamined = 0,
    AvailabilityAvailable = 1,
    AvailabilityLibraryMissing = 2,
    AvailabilityDependencyMissing = 3,
    AvailabilityDependencyNotRegistered = 4,
};

// What the solution is doing; the dispatcher reads it to refuse calls that re-enter while a
// plug-in pumps events.
enum SolutionBusyState : std::uint8_t {
    BusyIdle = 0,
    BusyRegistering = 1,
    BusyTransaction = 2,
};

// One configured payment solution: a "KX_<Index>_<name>" section of CV_Master.config and the
// plug-in library that serves its kind, loaded from the configuration file's folder. The kind is
// fixed at creation and selects the plug-in, the component it needs and the settings it keeps.
//
// No exception leaves a plug-in call: each is caught and reported as that call's failure.
class TPaymentSolution : public TModuleLibLoader {
public:
    // A solution of kind 0: no plug-in, no settings; it never becomes available.
    explicit TPaymentSolution(const std::string& configPath);
    ~TPaymentSolution() override;

    // The kind number 1 to 20; 0 for a solution without a class of its own.
    int SolutionKind() const { return kind_; }
    int KindNumber() const { return kind_; }
    // Reads (load true) or writes the kind's own keys in `section`; always true.
    virtual bool LoadSaveSettings(bool load, platform::ProfileFile& ini,
                                  const std::string& section);

    // The kind's settings, described by its row of the settings table.
    SolutionSettings& Settings() { return settings_; }
    const SolutionSettings& Settings() const { return settings_; }

    // The plug-in's file name of the kind ("CV_VIM.so"); empty for kind 0.
    std::string GetLibraryName() const;
    // The kind's type name ("VIM"); empty for kind 0.
    std::string GetTypeName() const;
    // "KX_" + Index + "_" + display name.
    std::string GetSectionName() const;
    // The section name the solution would have with this Index and display name (an empty name
    // stands for the plug-in's file name, as GetDisplayName answers).
    std::string SectionNameFor(int index, const std::string& displayName) const;
    // The folder of the configuration file, with a trailing '/'.
    std::string GetFolder() const;

    int Index() const { return index_; }
    void SetIndex(int index) { index_ = index; }
    bool HasNoIndex() const { return index_ < 1; }
    const std::string& ConfigPath() const { return configPath_; }
    // Also moves the plug-in path to the new folder (unloading a loaded plug-in).
    void SetConfigPath(const std::string& configPath);

    // Name, Index, then the kind's settings.
    bool LoadFromSection(const std::string& section);
    // Name, Index, PaymentSolution, PaymentSolutionIndex, Path, then the kind's settings.
    bool SaveToSection(const std::string& section);
    // The section the solution was last loaded from or saved to; empty before either.
    const std::string& StoredSection() const { return storedSection_; }

    // OnLoadChange: binds the plug-in's exports after a load (false when its version is not 5)
    // and clears them before an unload.
    bool BindExports(bool loaded);
    // The plug-in's CheckVersion answer; -999999 when it is not bound.
    int GetVersion();

    // Whether the plug-in and every dependency are there and registered; sets Availability and
    // the error text.
    bool CheckAvailability();
    bool IsUnavailable();
    std::uint8_t Availability() const { return availability_; }

    // Registers missing dependencies, loads the plug-in and calls its RegisterTerminal.
    bool RegisterTerminal();
    bool Registered() const { return registered_; }
    bool IsRegistered() const { return IsLoaded() && registered_; }
    bool IsRegistering() const { return busyState_ == BusyRegistering; }
    bool IsTransactionRunning() const { return busyState_ == BusyTransaction; }
    std::uint8_t BusyState() const { return busyState_; }

    // 0 "Closed", 1 "Open", 2 "Connected", 3 "FAIL LIB", 4 "ERROR".
    int GetState();
    std::string GetStateText();

    bool InvokeMakePayment(TBasePayment& payment);
    bool InvokeMakeRefund(TBasePayment& refund);
    bool InvokeMakeSettle(int solutionIndex, const std::string& account, std::string& text);
    // Leaves the busy state as it is: it also runs while a transaction of the solution does.
    bool InvokeRequestInfo(int command, std::string& text);
    bool CanSendOrderInfo() const { return sendOrderInfo_ != nullptr; }
    bool InvokeSendOrderInfo(TCVOrder& order);

    TPaymentSolutionDependecyHolder& Dependencies() { return *dependencies_; }
    const TPaymentSolutionDependecyHolder& Dependencies() const { return *dependencies_; }
    void AddDependency(const std::string& fileName, const std::string& guid, std::uint8_t kind);
    bool HasCompleteDependency() const;
    // Runs the installer for the dependencies that are found but not registered.
    bool RegisterDependencies();

    bool IsEFTKind() const;
    bool IsNonCardKind() const;
    bool SupportsSaldo() const;
    bool SupportsAddValue() const;

protected:
    // For the catalogue's kind classes: the plug-in, type name, dependency and settings of the
    // kind, each setting at its default.
    TPaymentSolution(const std::string& configPath, int kind);

private:
    // The plug-in path: the configuration folder's entry that matches the library name
    // ignoring case, else the name as the catalogue spells it.
    void resolveLibraryPath();

    int kind_ = 0;
    SolutionSettings settings_;

    plugin_exports::CheckVersion* checkVersion_ = nullptr;
    plugin_exports::MakePayment* makePayment_ = nullptr;
    plugin_exports::MakeRefund* makeRefund_ = nullptr;
    plugin_exports::MakeSettle* makeSettle_ = nullptr;
    plugin_exports::RequestInfo* requestInfo_ = nullptr;
    plugin_exports::RegisterTerminal* registerTerminal_ = nullptr;
    plugin_exports::UnregisterTerminal* unregisterTerminal_ = nullptr;
    plugin_exports::MakeReversal* makeReversal_ = nullptr;
    plugin_exports::SendOrderInfo* sendOrderInfo_ = nullptr;
    TExportTable exports_{checkVersion_};

    int index_ = 0;
    std::string configPath_;
    std::string storedSection_;
    bool registered_ = false;
    std::uint8_t availability_ = AvailabilityNotExamined;
    std::unique_ptr<TPaymentSolutionDependecyHolder> dependencies_;
    std::uint8_t busyState_ = BusyIdle;
};

// The object for a kind number as stored in a solution section: the kind's class, or a plain
// solution of kind 0 for 0, the kinds without a class (1, 3, 6, 7, 13) and any other number.
// Never null.
std::unique_ptr<TPaymentSolution> CreateSolutionOfKind(int kind, const std::string& configPath);

// The object for a type name chosen in the configuration dialog's list ("Point API", "Nets",
// ...): null for a name of a kind without a class and for any other text.
std::unique_ptr<TPaymentSolution> CreateSolutionOfTypeName(const std::string& typeName,
                                                           const std::string& configPath);

} // namespace cv::manager
