/*
 * Checks and registers the components a payment solution needs besides its plug-in. Each
 * TPaymentSolutionDependsOn finds its file in a given folder or in the folder named by the
 * HomeOfCorvane setting. It reads its registration from the classes root of the registry, through
 * a type-library key or a component-server key. The holder keeps the dependencies in order and
 * names the first one that fails. RegisterDependencies runs the installer once for each complete
 * dependency whose file is found, then reads the registry again to decide the result, which it
 * reports through the caller's setError and a message box.
 */
#include "solution_dependencies.h"

#include "cv/home.h"
#include "cv/language_binding.h"
#include "cv/platform/component.h"
#include "cv/platform/files.h"
#include "cv/platform/library.h"
#include "cv/platform/message_box.h"
#include "cv/platform/process.h"
#include "cv/platform/registry.h"

#include <algorithm>

namespace cv::manager {

namespace {

// Separates the failed paths in the final error text, one path to a line.
constexpr const char* kCrLf = "\r\n";

// A folder's entry named `fileName` ignoring case; the plain path when there is none.
std::string fileInFolder(const std::string& folder, const std::string& fileName) {
    if (auto found = platform::findEntryIgnoringCase(folder, fileName))
        return *found;
    // With no matching entry the plain joined path is still returned, so callers always get a path
    // to test and fileExists simply fails on it.
    return platform::withTrailingSlash(folder) + fileName;
}

void showError(const std::string& text) {
    // The dialog offers only an Abort button, and its answer is not used.
    DoMessageDlgOnTop(text, platform::MessageDialogType::Error, platform::MessageButton::Abort);
}

// Runs the installer for one file; a failure to start leaves the registration missing, which
// the caller's check of the registry reports.
void runInstaller(const std::string& installer, const std::vector<std::string>& arguments,
                  const std::string& failureFormat, const std::string& path,
                  const std::function<void(const std::string&)>& setError) {
    // The bool that RunAndWait returns is not looked at here. Only a thrown exception produces
    // this message; otherwise the registry check that follows decides.
    try {
        RunAndWait(installer, arguments);
    } catch (...) {
        const std::string text = failureFormat + path;
        setError(text);
        showError(text);
    }
}

} // namespace

TPaymentSolutionDependsOn::TPaymentSolutionDependsOn(std::string fileName)
    : FileName(std::move(fileName)) {}

bool TPaymentSolutionDependsOn::IsComplete() const {
    return !FileName.empty() && !Guid.empty();
}

bool TPaymentSolutionDependsOn::HasFileName() const {
    return !FileName.empty();
}

std::string TPaymentSolutionDependsOn::GetRegisteredPath() const {
    // Without an identifier there is no key to look up, so nothing counts as registered.
    if (Guid.empty())
        return {};
    const platform::Registry classes(platform::RegistryRoot::ClassesRoot);
    // Kind 1 takes the default value of the type-library key as the file path; every other kind is
    // looked up as an assembly class.
    if (Kind == kDependencyTypeLibrary) {
        return classes.readString(platform::typeLibraryKey(Guid), "").value_or("");
    }
    const std::string key = platform::componentServerKey(Guid);
    if (!classes.keyExists(key))
        return {};
    const std::string codeBase = classes.readString(key, "CodeBase").value_or("");
    if (!codeBase.empty())
        return platform::pathOfCodeBase(codeBase);
    // An assembly registered without a code base is found beside the running program.
    if (!classes.readString(key, "Class").value_or("").empty())
        return fileInFolder(platform::folderOf(platform::programPath()), FileName);
    return {};
}

bool TPaymentSolutionDependsOn::IsRegistered() const {
    // An incomplete dependency counts as registered, so AllRegistered passes it and
    // RegisterDependencies never reports it.
    if (!IsComplete())
        return true;
    const std::string path = GetRegisteredPath();
    // A registration that points at a file which no longer exists counts as missing.
    return !path.empty() && platform::fileExists(path);
}

bool TPaymentSolutionDependsOn::LocateFile(const std::string& folder, std::string& path) const {
    // Set first so that an empty FileName returns true with an empty path.
    path = FileName;
    if (FileName.empty())
        return true;
    path = fileInFolder(folder, FileName);
    if (platform::fileExists(path))
        return true;
    // When the setting is empty, `path` keeps the candidate in `folder`, the last place looked at.
    const std::string home = HomeOfCorvaneSetting();
    if (home.empty())
        return false;
    path = fileInFolder(home, FileName);
    return platform::fileExists(path);
}

bool TPaymentSolutionDependsOn::IsPresent(const std::string& folder) const {
    std::string path;
    // The registry is consulted only when the file is found in neither folder. For example, a file
    // missing from both folders whose registration points at an existing file still counts as
    // present.
    return LocateFile(folder, path) || (!Guid.empty() && IsRegistered());
}

void TPaymentSolutionDependecyHolder::Add(const std::string& fileName, const std::string& guid,
                                          std::uint8_t kind) {
    auto item = std::make_unique<TPaymentSolutionDependsOn>(fileName);
    item->Guid = guid;
    item->Kind = kind;
    items_.push_back(std::move(item));
}

bool TPaymentSolutionDependecyHolder::AllPresent(const std::string& folder) {
    // Cleared so that a run where everything passes leaves no stale name.
    failedName_.clear();
    for (const auto& item : items_) {
        if (!item->IsPresent(folder)) {
            // Only the first failure is named; the dependencies after it are not checked.
            failedName_ = item->FileName;
            return false;
        }
    }
    return true;
}

bool TPaymentSolutionDependecyHolder::AllRegistered() {
    failedName_.clear();
    for (const auto& item : items_) {
        if (!item->IsRegistered()) {
            failedName_ = item->FileName;
            return false;
        }
    }
    return true;
}

bool TPaymentSolutionDependecyHolder::HasCompleteDependency() const {
    return std::any_of(items_.begin(), items_.end(),
                       [](const auto& item) { return item->IsComplete(); });
}

std::vector<std::string> LibraryInstallerArguments(const std::string& path) {
    return {path};
}

std::vector<std::string> AssemblyInstallerArguments(const std::string& path) {
    return {"/ASM", path, "/codebase"};
}

bool RegisterDependencies(const TPaymentSolutionDependecyHolder& dependencies,
                          const std::string& solutionFolder,
                          const std::function<void(const std::string&)>& setError) {
    return RegisterDependencies(dependencies, solutionFolder, GetCorvaneHome(), setError);
}

bool RegisterDependencies(const TPaymentSolutionDependecyHolder& dependencies,
                          const std::string& solutionFolder, const std::string& homeFolder,
                          const std::function<void(const std::string&)>& setError) {
    setError("");
    // The installer path is resolved once. If it is not found, the joined path still fails to
    // start, and each complete dependency is then reported.
    const std::string installer = fileInFolder(homeFolder, kInstallerProgram);
    bool ok = true;
    std::string failed;
    for (std::size_t i = 0; i < dependencies.Count(); ++i) {
        const TPaymentSolutionDependsOn& dependency = dependencies.Item(i);
        if (!dependency.IsComplete())
            continue;
        std::string path;
        // A dependency whose file cannot be found is skipped entirely, so it never counts as
        // failed, even when it is unregistered.
        if (!dependency.LocateFile(solutionFolder, path))
            continue;
        if (dependency.Kind == kDependencyTypeLibrary)
            runInstaller(installer, LibraryInstallerArguments(path), "Unable to register ", path,
                         setError);
        else
            runInstaller(installer, AssemblyInstallerArguments(path), "Unable to register class ",
                         path, setError);
        // Checked whether or not the installer started. For example, if the second of two
        // dependencies stays unregistered, `failed` holds its path followed by CR LF and the
        // result is false.
        if (!dependency.IsRegistered()) {
            ok = false;
            failed += path + kCrLf;
        }
    }
    if (ok) {
        // Clears any message from runInstaller when every component is registered in the end.
        setError("");
        return true;
    }
    const std::string text =
        std::string("*** ERROR UNABLE TO REGISTER ") + kCrLf + failed + kCrLf +
        " Try run application as Administrator or register dependency manually";
    setError(text);
    showError(text);
    return false;
}

bool RunAndWait(const std::string& program, const std::vector<std::string>& arguments) {
    // False only when platform::runAndWait returns no value.
    return platform::runAndWait(program, arguments, "").has_value();
}

} // namespace cv::manager
