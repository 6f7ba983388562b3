#include "cv/lib_loader.h"

#include "cv/platform/files.h"
#include "cv/platform/library.h"
#include "cv/platform/message_box.h"

#include <unistd.h>

namespace cv {

TModuleLibLoader::TModuleLibLoader() = default;

TModuleLibLoader::TModuleLibLoader(const std::string& fileName) {
    SetFileName(fileName);
}

TModuleLibLoader::~TModuleLibLoader() {
    freeHandle();
}

bool TModuleLibLoader::SetFileName(const std::string& path) {
    fileName_ = path;
    return IsLoaded() && Unload();
}

std::string TModuleLibLoader::GetDisplayName() const {
    if (!displayName_.empty())
        return displayName_;
    const auto slash = fileName_.rfind('/');
    return slash == std::string::npos ? fileName_ : fileName_.substr(slash + 1);
}

bool TModuleLibLoader::LibraryExists() const {
    return !fileName_.empty() && platform::fileExists(fileName_);
}

bool TModuleLibLoader::Load() {
    // A second load keeps the binding as it is; only the library's extra reference is dropped.
    void* const previous = handle_;
    bool loaded = false;
    loadFailure_.clear();
    if (!LibraryExists()) {
        loadFailure_ = "Library NOT found - " + fileName_;
        SetError("*** " + loadFailure_);
    } else {
        // Files that the loaded library opens by relative name are found beside it; the load
        // itself goes by the absolute path, so a folder we cannot enter does not stop it.
        [[maybe_unused]] const int entered = ::chdir(platform::folderOf(fileName_).c_str());
        const platform::LoadedLibrary library = platform::loadLibrary(fileName_);
        if (!library.handle) {
            // Whatever was bound before stays bound, so its library stays loaded.
            loadFailure_ = library.error;
            SetError("*** " + library.error);
            // The text a caller passes on says why as well.
            SetError("*** Load Library FAILED (0) - " + fileName_ + " - " + library.error);
        } else {
            handle_ = library.handle;
            if (previous != nullptr)
                platform::freeLibrary(previous);
            loaded = OnLoadChange ? OnLoadChange(true) : true;
        }
    }
    if (!loaded)
        platform::showMessageBox(lastError_, platform::MessageDialogType::Error,
                                 platform::MessageButton::Abort);
    return loaded;
}

bool TModuleLibLoader::Unload() {
    if (OnLoadChange)
        OnLoadChange(false);
    freeHandle();
    return true;
}

void TModuleLibLoader::freeHandle() {
    if (handle_)
        platform::freeLibrary(handle_);
    handle_ = nullptr;
}

void* TModuleLibLoader::GetProc(const char* name) {
    if (!IsLoaded()) {
        SetError(std::string("*** Library Not Loaded -- GetProcAddress (") + name + ") NOT found");
        return nullptr;
    }
    void* address = platform::findSymbol(handle_, name);
    if (!address)
        SetError(std::string("*** GetProcAddress (") + name + ") NOT found");
    return address;
}

void* TModuleLibLoader::GetProcQuiet(const char* name) const {
    return IsLoaded() ? platform::findSymbol(handle_, name) : nullptr;
}

void TModuleLibLoader::SetError(const std::string& text) {
    lastError_ = text;
    if (!text.empty() && OnMessage)
        OnMessage(GetDisplayName() + ";" + text);
}

bool TExportTable::Bind(TModuleLibLoader& library, bool loaded,
                        const std::function<bool()>& acceptVersion) {
    version_ = nullptr;
    for (const Entry& entry : entries_)
        entry.set(nullptr);
    if (!loaded)
        return true;
    library.BindQuiet(version_, "CheckVersion");
    if (!version_)
        library.BindQuiet(version_, "1000");
    if (!acceptVersion())
        return false;
    for (const Entry& entry : entries_)
        entry.set(entry.required ? library.GetProc(entry.name) : library.GetProcQuiet(entry.name));
    return true;
}

} // namespace cv
