/*
 * Loads the payment-solution manager library and passes payment, reversal, refund, settle, info
 * and order calls on to its exported functions. The constructor registers each export name against
 * a member pointer in exports_, and the loader's OnLoadChange hook runs BindExports, which accepts
 * a load only when the library reports manager_exports::ExpectedVersion. Most Call methods first
 * run EnsureLoaded, so the library loads on the first call that needs it. A failed load or an
 * unbound export becomes a failure result with a text instead of a call through a null pointer.
 * CallSendOrderInfo does not load the library; it returns false when the library is not loaded.
 */
#include "manager_binding.h"

#include "cv/platform/files.h"
#include "cv/terminal_request.h"

namespace cv::server {

namespace {

constexpr const char* LibraryName = "CV_Server.so";
// GetServerVersion reports this when no version function is bound, and BindExports then shows it
// in the mismatch text.
constexpr int NoVersion = -999999;

// The payment record's message field holds 255 characters; the setter stores the cut text
// before it complains, and the cut is all we want here.
void StoreMessage(TBasePayment& payment, const std::string& text) {
    // Exceptions of any other type still propagate to the caller.
    try {
        payment.SetResponseMessage(text);
    } catch (const ConversionError&) {
    }
}

} // namespace

// Required keeps a reference to each member pointer, so a later Bind fills the pointers that the
// Call methods read.
TModuleMasterCV::TModuleMasterCV(const std::string& libraryPath) : TModuleLibLoader(libraryPath) {
    exports_.Required(makePayment_, "MakePayment");
    exports_.Required(makeRefund_, "MakeRefund");
    exports_.Required(makeSettle_, "MakeSettle");
    exports_.Required(requestInfo_, "RequestInfo");
    exports_.Required(makeReversal_, "MakeReversal");
    exports_.Required(sendOrderInfo_, "SendOrderInfo");
    // The hook is set here so that the first Load, run later by EnsureLoaded, already binds the
    // exports and checks the version; its bool result is handed back to the loader.
    OnLoadChange = [this](bool loaded) { return BindExports(loaded); };
}

TModuleMasterCV::~TModuleMasterCV() {
    // Unloading here happens while exports_ and the entry pointers that the OnLoadChange hook
    // touches are still alive.
    Unload();
}

std::string TModuleMasterCV::FindLibrary(const std::string& currentFolder,
                                         const std::string& programFolder,
                                         const std::string& homeOfCorvane) {
    const std::string current = platform::withTrailingSlash(currentFolder);
    const std::string program = platform::withTrailingSlash(programFolder);
    std::vector<std::string> candidates = {
        current + LibraryName, current + "Plugins/CV/" + LibraryName, program + LibraryName,
        program + "Plugins/CV/" + LibraryName};
    if (!homeOfCorvane.empty())
        candidates.push_back(platform::withTrailingSlash(homeOfCorvane) + LibraryName);
    for (const auto& candidate : candidates)
        if (platform::fileExists(candidate))
            return candidate;
    // The caller always gets a path, so a missing library only shows up when it is loaded. For
    // example, with "/a" and "/p" and no file present, the result is "/p/CV_Server.so".
    return program + LibraryName;
}

// For a library that reports 4, the check records "*** ERROR CV_Server.so Version Missmatch 4
// Location " plus the loaded file's path and returns false.
bool TModuleMasterCV::BindExports(bool loaded) {
    return exports_.Bind(*this, loaded, [this] {
        const int version = GetServerVersion();
        if (version == manager_exports::ExpectedVersion)
            return true;
        SetError("*** ERROR CV_Server.so Version Missmatch " + std::to_string(version) +
                 " Location " + FileName());
        return false;
    });
}

int TModuleMasterCV::GetServerVersion() const {
    return checkVersion_ ? checkVersion_() : NoVersion;
}

bool TModuleMasterCV::EnsureLoaded() {
    // Load is tried only when the library is not loaded. A failed load is not remembered, so every
    // later call tries it again.
    return IsLoaded() || Load();
}

// Every path sets the record's success flag. A load failure copies LastError into the record's
// message. A missing export puts the notActivated text into both the loader error and the record.
// Otherwise the export's bool result is stored. The function is taken by reference, so the current
// binding is read at call time.
template <typename Record, typename Function>
bool TModuleMasterCV::CallMake(Record& record, Function* const& function,
                               const char* notActivated) {
    if (!EnsureLoaded()) {
        StoreMessage(record, LastError());
        record.SetResponseIsSuccess(false);
        return false;
    }
    if (!function) {
        SetError(notActivated);
        StoreMessage(record, notActivated);
        record.SetResponseIsSuccess(false);
        return false;
    }
    const bool success = function(&record);
    record.SetResponseIsSuccess(success);
    return success;
}

bool TModuleMasterCV::CallMakePayment(TMakePayment& payment) {
    return CallMake(payment, makePayment_, "*** ERROR Make Payment Not Activated");
}

bool TModuleMasterCV::CallMakeReversal(TMakePayment& payment) {
    // This runs before the load check, so it has already acted on the record even when the
    // reversal is never called.
    StartTerminalRequest(payment, TerminalRequest::Reversal);
    return CallMake(payment, makeReversal_, "*** ERROR Make Reversal Not Activated");
}

bool TModuleMasterCV::CallMakeRefund(TMakeRefund& refund) {
    return CallMake(refund, makeRefund_, "*** ERROR Make Refund Not Activated");
}

// CallText is the text counterpart of CallMake. The call lambda passes the address of success for
// the export to fill, and a null returned text becomes an empty string, copied before returning.
template <typename Function>
ManagerText TModuleMasterCV::CallText(Function* const& function, const char* notActivated,
                                      auto&& call) {
    if (!EnsureLoaded())
        return {false, LastError()};
    if (!function) {
        SetError(notActivated);
        return {false, notActivated};
    }
    bool success = false;
    const char* text = call(&success);
    return {success, text ? std::string(text) : std::string()};
}

ManagerText TModuleMasterCV::CallMakeSettle(int solutionIndex, const std::string& account) {
    return CallText(makeSettle_, "*** ERROR Make Settle Not Activated", [&](bool* success) {
        // An empty account is passed as a null pointer, not as an empty C string;
        // ActionMakeSettle's call with "" takes this path.
        return makeSettle_(solutionIndex, account.empty() ? nullptr : account.c_str(), success);
    });
}

ManagerText TModuleMasterCV::CallRequestInfo(int command) {
    return CallText(requestInfo_, "*** ERROR Function Request Info Not Activated",
                    [&](bool* success) { return requestInfo_(command, success); });
}

// ConnectMaster sends info command 300 and stores the returned text as the loader error even on
// success, so callers read it through LastError. When the library cannot be loaded or the export
// is missing, it returns false without setting an error of its own.
bool TModuleMasterCV::ConnectMaster() {
    if (!EnsureLoaded() || !requestInfo_)
        return false;
    bool success = false;
    const char* text = requestInfo_(300, &success);
    SetError(text ? text : "");
    return success;
}

bool TModuleMasterCV::HasSendOrderInfo() {
    return EnsureLoaded() && sendOrderInfo_;
}

bool TModuleMasterCV::CallSendOrderInfo(TCVOrder& order) {
    // Unlike HasSendOrderInfo, this does not load the library, so callers check HasSendOrderInfo
    // first.
    return IsLoaded() && sendOrderInfo_ && sendOrderInfo_(&order);
}

} // namespace cv::server
