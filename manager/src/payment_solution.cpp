/*
 * Wraps one payment plug-in. The catalogue row for the solution's kind supplies the library name,
 * type name, dependency and settings, and the library is looked up in the configuration file's
 * folder. The constructor hands the export pointers to the export table and makes BindExports the
 * load hook. That hook binds the exports and answers whether CheckVersion matches
 * plugin_exports::ExpectedVersion. RegisterTerminal checks availability, installs dependencies
 * when an unregistered one is the fault, then loads and calls the plug-in; the Invoke methods call
 * its entries afterwards. busyState_ is set through BusyScope, and every plug-in exception becomes
 * error text through exceptionText.
 */
#include "payment_solution.h"

#include "solution_catalogue.h"
#include "solution_dependencies.h"

#include "cv/config/master_config.h"
#include "cv/platform/files.h"

#include <cstring>
#include <exception>
#include <optional>

namespace cv::manager {

namespace {

// What GetVersion answers when there is no CheckVersion to call or the call threw; BindExports
// compares it with ExpectedVersion like any other answer and puts it into the mismatch text.
inline constexpr int versionNotBound = -999999;
// The error text used when the plug-in's RegisterTerminal answers false and leaves its error
// buffer empty.
inline constexpr const char* RegistrationRefused =
    "*** ERROR RegisterTerminal refused the terminal without giving a reason";

// Sets a busy state for the length of one call and gives back the one before, also when the
// call fails or the call re-entered.
class BusyScope {
public:
    // Saves the current state before overwriting it, so a nested scope restores the outer one: a
    // registration started inside a transaction goes from 2 to 1 and back to 2, not to 0.
    BusyScope(std::uint8_t& state, std::uint8_t during) : state_(state), before_(state) {
        state_ = during;
    }
    BusyScope(const BusyScope&) = delete;
    BusyScope& operator=(const BusyScope&) = delete;
    ~BusyScope() { state_ = before_; }

private:
    std::uint8_t& state_;
    std::uint8_t before_;
};

// Must run inside a catch block, because the bare throw rethrows the exception being handled; with
// none active it calls std::terminate. Answers what() for standard exceptions and a fixed text for
// anything else.
std::string exceptionText() {
    try {
        throw;
    } catch (const std::exception& error) {
        return error.what();
    } catch (...) {
        return "unknown exception";
    }
}

} // namespace

TPaymentSolution::TPaymentSolution(const std::string& configPath)
    : TPaymentSolution(configPath, 0) {}

// kind_ takes the kind named by the catalogue row for the given number, and settings_ is built
// from it. This works because kind_ is declared before settings_ and members are initialised in
// declaration order.
TPaymentSolution::TPaymentSolution(const std::string& configPath, int kind)
    : kind_(CatalogueEntry(kind).kind), settings_(kind_),
      dependencies_(std::make_unique<TPaymentSolutionDependecyHolder>()) {
    SetConfigPath(configPath);
    // MakeReversal, UNRegisterTerminal and SendOrderInfo are listed as optional and the other five
    // as required; CheckVersion reaches the table through its constructor.
    exports_.Required(makePayment_, "MakePayment");
    exports_.Optional(makeReversal_, "MakeReversal");
    exports_.Required(makeRefund_, "MakeRefund");
    exports_.Required(makeSettle_, "MakeSettle");
    exports_.Required(requestInfo_, "RequestInfo");
    exports_.Required(registerTerminal_, "RegisterTerminal");
    exports_.Optional(unregisterTerminal_, "UNRegisterTerminal");
    exports_.Optional(sendOrderInfo_, "SendOrderInfo");
    // Every load and unload goes through BindExports, so the entry pointers follow the library's
    // state.
    OnLoadChange = [this](bool loaded) { return BindExports(loaded); };
    const KindDependency& dependency = CatalogueEntry(kind_).dependency;
    // A catalogue row with an empty dependency file name adds nothing, and CheckAvailability skips
    // an empty holder.
    if (!dependency.fileName.empty())
        AddDependency(std::string(dependency.fileName), std::string(dependency.guid),
                      dependency.registration);
    // Kind 0 keeps an empty display name, so its section name falls back to the plug-in's file
    // name.
    if (kind_ != 0)
        SetDisplayName(GetTypeName());
}

TPaymentSolution::~TPaymentSolution() {
    // The base destructor frees the library without telling us; the entries go first.
    Unload();
}

bool TPaymentSolution::LoadSaveSettings(bool load, platform::ProfileFile& ini,
                                        const std::string& section) {
    if (load)
        settings_.Load(ini, section);
    else
        settings_.Save(ini, section);
    return true;
}

std::string TPaymentSolution::GetLibraryName() const {
    return std::string(CatalogueEntry(kind_).libraryName);
}

std::string TPaymentSolution::GetTypeName() const {
    return std::string(CatalogueEntry(kind_).typeName);
}

std::string TPaymentSolution::GetSectionName() const {
    return SectionNameFor(index_, GetDisplayName());
}

// An empty display name falls back to the part of the plug-in path after the last '/'. For
// example, index 2 with "" and a path ending in /CV_VIM.so gives the prefix followed by
// 2_CV_VIM.so.
std::string TPaymentSolution::SectionNameFor(int index, const std::string& displayName) const {
    // Without a name of its own the solution goes by its plug-in's file name.
    std::string name = displayName;
    if (name.empty()) {
        const auto slash = FileName().rfind('/');
        name = slash == std::string::npos ? FileName() : FileName().substr(slash + 1);
    }
    return std::string(config::sections::solutionPrefix) + std::to_string(index) + "_" + name;
}

std::string TPaymentSolution::GetFolder() const {
    return platform::folderOf(configPath_);
}

void TPaymentSolution::SetConfigPath(const std::string& configPath) {
    configPath_ = configPath;
    resolveLibraryPath();
}

// An empty library name is never searched for, which leaves the folder itself as the path. When
// the folder holds the name in another case, that entry's path is taken. SetFileName runs only
// when the path actually changes.
void TPaymentSolution::resolveLibraryPath() {
    const std::string name = GetLibraryName();
    const std::optional<std::string> found =
        name.empty() ? std::nullopt : platform::findEntryIgnoringCase(GetFolder(), name);
    const std::string path = found ? *found : GetFolder() + name;
    if (path != FileName())
        SetFileName(path);
}

// Reads everything from one snapshot of the file. A missing Name gives an empty display name and a
// missing Index gives 1; the section is remembered as StoredSection.
bool TPaymentSolution::LoadFromSection(const std::string& section) {
    platform::ProfileFile ini(configPath_);
    const platform::ProfileText text = ini.snapshot();
    SetDisplayName(text.readString(section, config::keys::name, ""));
    index_ = text.readInteger(section, config::keys::index, 1);
    LoadSaveSettings(true, ini, section);
    storedSection_ = section;
    return true;
}

// The common keys are written in one change of the file and the kind's settings afterwards through
// the same ProfileFile. Path receives the folder with its trailing '/'.
bool TPaymentSolution::SaveToSection(const std::string& section) {
    platform::ProfileFile ini(configPath_);
    ini.change([&](platform::ProfileText& text) {
        text.writeString(section, config::keys::name, GetDisplayName());
        text.writeInteger(section, config::keys::index, index_);
        text.writeString(section, config::keys::paymentSolution, GetTypeName());
        text.writeInteger(section, config::keys::paymentSolutionIndex, KindNumber());
        text.writeString(section, config::keys::path, GetFolder());
        return true;
    });
    LoadSaveSettings(false, ini, section);
    storedSection_ = section;
    return true;
}

bool TPaymentSolution::BindExports(bool loaded) {
    // The check passed to the table answers true only when CheckVersion's answer equals
    // ExpectedVersion; otherwise the error text names both numbers and the plug-in's path.
    return exports_.Bind(*this, loaded, [this] {
        // A missing version is reported only when neither of its names is there.
        if (!checkVersion_)
            SetError("*** GetProcAddress (CheckVersion) NOT found");
        const int version = GetVersion();
        if (version == plugin_exports::ExpectedVersion)
            return true;
        SetError("*** ERROR CV_Server.so Version Missmatch " + std::to_string(version) + " <" +
                 std::to_string(plugin_exports::ExpectedVersion) + "> " + " Location " +
                 FileName());
        return false;
    });
}

int TPaymentSolution::GetVersion() {
    if (!checkVersion_)
        return versionNotBound;
    // A CheckVersion that throws counts as unbound, with the exception's text as the error.
    try {
        return checkVersion_();
    } catch (...) {
        SetError("*** ERROR CheckVersion FAILED - " + exceptionText());
        return versionNotBound;
    }
}

// Starts from Available and overwrites the state at each failed check, while the message gathers
// every failure. A missing library plus a missing dependency leaves DependencyMissing, with both
// named in the message. Registration is checked only when every dependency file is present, and
// success sets an empty error text.
bool TPaymentSolution::CheckAvailability() {
    resolveLibraryPath();
    std::string message = "***";
    availability_ = AvailabilityAvailable;
    bool ok = true;
    if (!LibraryExists()) {
        message += " Library NOT found - " + GetLibraryName();
        availability_ = AvailabilityLibraryMissing;
        ok = false;
    }
    if (!dependencies_->Empty()) {
        if (!dependencies_->AllPresent(GetFolder())) {
            message += " Dependecy NOT found - " + dependencies_->FailedName();
            availability_ = AvailabilityDependencyMissing;
            ok = false;
        } else if (!dependencies_->AllRegistered()) {
            message += " " + dependencies_->FailedName() + " Is Not Registered";
            availability_ = AvailabilityDependencyNotRegistered;
            ok = false;
        }
    }
    SetError(ok ? std::string() : message);
    return ok;
}

// CheckAvailability runs only while nothing has been examined; later calls reuse the stored result
// until something calls CheckAvailability again.
bool TPaymentSolution::IsUnavailable() {
    if (availability_ == AvailabilityNotExamined)
        CheckAvailability();
    return availability_ != AvailabilityAvailable;
}

bool TPaymentSolution::RegisterTerminal() {
    // A registration further up the stack (the installer or the plug-in pumps events) is
    // left to finish; a second one would start a second installer.
    if (IsRegistering())
        return false;
    // The registering state holds until this method returns, including every early return below.
    const BusyScope busy(busyState_, BusyRegistering);
    // Goes on when everything is available, or when the last recorded fault is an unregistered
    // dependency and installing it succeeds. Any other fault ends the registration, leaving
    // CheckAvailability's error text.
    if (!CheckAvailability() &&
        (availability_ != AvailabilityDependencyNotRegistered || !RegisterDependencies()))
        return false;
    if (!IsLoaded()) {
        resolveLibraryPath();
        Load(); // reports and shows its own failures; the checks below tell the outcome
    }
    bool answer = false;
    if (registerTerminal_) {
        // The buffer is zero-filled and read with strnlen up to one byte short of its size, so a
        // plug-in that fills it without a terminator still gives a bounded text.
        char error[plugin_exports::RegistrationErrorSize] = {};
        try {
            answer =
                registerTerminal_(index_, configPath_.c_str(), GetSectionName().c_str(), error);
            if (!answer) {
                const std::string text(error, ::strnlen(error, sizeof error - 1));
                // Without a text the refusal would leave no trace: the till would be told an
                // older error of another solution, and the state would read "Open".
                SetError(text.empty() ? RegistrationRefused : text);
            }
        } catch (...) {
            answer = false;
            SetError("*** ERROR RegisterTerminal FAILED - " + exceptionText());
        }
    } else {
        // The till is told why, not only that the entry is missing.
        std::string text = "*** ERROR Function RegisterTerminal Not Activated";
        if (!IsLoaded() && !LoadFailure().empty())
            text += " - " + LoadFailure();
        SetError(text);
    }
    // Set from this call's answer alone, so a failed attempt also clears an earlier successful
    // registration.
    registered_ = answer;
    return answer;
}

// Any error text turns a loaded or registered solution into state 4. An unloaded one is 3 or 0 by
// availability, and the first such query may run CheckAvailability, which sets the error text.
int TPaymentSolution::GetState() {
    if (IsRegistered())
        return LastError().empty() ? 2 : 4;
    if (IsLoaded())
        return LastError().empty() ? 1 : 4;
    return IsUnavailable() ? 3 : 0;
}

std::string TPaymentSolution::GetStateText() {
    switch (GetState()) {
    case 1:
        return "Open";
    case 2:
        return "Connected";
    case 3:
        return "FAIL LIB";
    case 4:
        return "ERROR";
    default:
        return "Closed";
    }
}

namespace {

// The payment's own call through `entry`; a missing entry or an exception is the call's
// failure, told in the payment's message.
template <typename Entry>
bool callWithPayment(TPaymentSolution& solution, Entry* entry, TBasePayment& payment,
                     const char* notActivated, const char* failed) {
    // Only a call that runs without throwing answers the plug-in's own result and leaves the
    // payment's message to the plug-in. A missing entry leaves the success flag untouched, while a
    // throw sets it false. Both copy the solution's error text into ResponseMessage and answer
    // false.
    if (!entry) {
        solution.SetError(notActivated);
    } else {
        try {
            return entry(&payment);
        } catch (...) {
            solution.SetError(std::string(failed) + exceptionText());
            payment.SetResponseIsSuccess(false);
        }
    }
    payment.StoreResultText(ResultText::ResponseMessage, solution.LastError());
    return false;
}

} // namespace

bool TPaymentSolution::InvokeMakePayment(TBasePayment& payment) {
    const BusyScope busy(busyState_, BusyTransaction);
    return callWithPayment(*this, makePayment_, payment, "*** ERROR Make Payment Not Activated",
                           "*** ERROR Make Payment FAILED - ");
}

bool TPaymentSolution::InvokeMakeRefund(TBasePayment& refund) {
    const BusyScope busy(busyState_, BusyTransaction);
    return callWithPayment(*this, makeRefund_, refund, "*** ERROR Make Refund Not Activated",
                           "*** ERROR Make Refund FAILED - ");
}

namespace {

// A call that answers a text and a success flag; a missing entry or an exception gives the
// error text as the answer.
template <typename Call>
bool callForText(TPaymentSolution& solution, bool bound, Call call, std::string& text,
                 const char* notActivated, const char* failed) {
    // Cleared first so a failure never leaves an earlier answer behind. A null answer becomes
    // empty while the plug-in's success flag still counts; after a missing entry or a throw, the
    // error text is the answer.
    text.clear();
    if (bound) {
        try {
            bool success = false;
            const char* answer = call(&success);
            text = answer ? answer : "";
            return success;
        } catch (...) {
            solution.SetError(std::string(failed) + exceptionText());
        }
    } else {
        solution.SetError(notActivated);
    }
    text = solution.LastError();
    return false;
}

} // namespace

bool TPaymentSolution::InvokeMakeSettle(int solutionIndex, const std::string& account,
                                        std::string& text) {
    // Settlement marks the solution as busy with a transaction, as payments and refunds do.
    const BusyScope busy(busyState_, BusyTransaction);
    return callForText(
        *this, makeSettle_ != nullptr,
        [&](bool* success) { return makeSettle_(solutionIndex, account.c_str(), success); }, text,
        "*** ERROR Make Settle Not Activated", "*** ERROR Make Settle FAILED - ");
}

bool TPaymentSolution::InvokeRequestInfo(int command, std::string& text) {
    return callForText(
        *this, requestInfo_ != nullptr,
        [&](bool* success) { return requestInfo_(command, success); }, text,
        "*** ERROR Function Request Info Not Activated", "*** ERROR Request Info FAILED - ");
}

// Unlike the other calls, a missing entry answers false without setting error text, so
// CanSendOrderInfo is how a caller tells the two cases apart. No busy state is set here.
bool TPaymentSolution::InvokeSendOrderInfo(TCVOrder& order) {
    if (!sendOrderInfo_)
        return false;
    try {
        return sendOrderInfo_(&order);
    } catch (...) {
        SetError("*** ERROR Send Order Info FAILED - " + exceptionText());
        return false;
    }
}

void TPaymentSolution::AddDependency(const std::string& fileName, const std::string& guid,
                                     std::uint8_t kind) {
    dependencies_->Add(fileName, guid, kind);
}

bool TPaymentSolution::HasCompleteDependency() const {
    return dependencies_->HasCompleteDependency();
}

bool TPaymentSolution::RegisterDependencies() {
    // The installer's messages become this solution's error text.
    return manager::RegisterDependencies(*dependencies_, GetFolder(),
                                         [this](const std::string& text) { SetError(text); });
}

// These four flags come straight from the catalogue row of kind_.
bool TPaymentSolution::IsEFTKind() const {
    return CatalogueEntry(kind_).eft;
}

bool TPaymentSolution::IsNonCardKind() const {
    return CatalogueEntry(kind_).nonCard;
}

bool TPaymentSolution::SupportsSaldo() const {
    return CatalogueEntry(kind_).saldo;
}

bool TPaymentSolution::SupportsAddValue() const {
    return CatalogueEntry(kind_).addValue;
}

} // namespace cv::manager
