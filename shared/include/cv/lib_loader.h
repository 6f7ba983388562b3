#pragma once

#include "cv/platform/export.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace cv {

// Loads one library by path, finds its functions by name and reports every step. A subclass
// binds the exports in its OnLoadChange handler, whose answer decides whether a load counts as
// successful; the owner receives the reports through OnMessage.
//
// The base destructor unloads without calling OnLoadChange, because a subclass that bound it is
// gone by then: such a subclass calls Unload() in its own destructor.
class CV_EXPORT TModuleLibLoader {
public:
    TModuleLibLoader();
    explicit TModuleLibLoader(const std::string& fileName);
    TModuleLibLoader(const TModuleLibLoader&) = delete;
    TModuleLibLoader& operator=(const TModuleLibLoader&) = delete;
    virtual ~TModuleLibLoader();

    // Called with true right after a load, with false before the library is freed.
    std::function<bool(bool loaded)> OnLoadChange;
    std::function<void(const std::string& message)> OnMessage;

    void* Handle() const { return handle_; }
    const std::string& FileName() const { return fileName_; }
    const std::string& LastError() const { return lastError_; }
    // Why the last load failed (the library is missing, or the system or the rule for trusted
    // code refused it); empty after a load that succeeded.
    const std::string& LoadFailure() const { return loadFailure_; }

    // Unloads a loaded library first; true when that happened.
    bool SetFileName(const std::string& path);
    void SetDisplayName(const std::string& name) { displayName_ = name; }
    std::string GetDisplayName() const;

    bool LibraryExists() const;
    bool IsLoaded() const { return handle_ != nullptr; }
    // On failure the error box shows LastError (the platform's message box service answers it
    // in tests and headless runs).
    bool Load();
    bool Unload();

    void* GetProc(const char* name);
    void* GetProcQuiet(const char* name) const;

    template <typename Function> bool Bind(Function*& function, const char* name) {
        function = reinterpret_cast<Function*>(GetProc(name));
        return function != nullptr;
    }
    template <typename Function> void BindQuiet(Function*& function, const char* name) const {
        function = reinterpret_cast<Function*>(GetProcQuiet(name));
    }

    // An empty text clears the error silently.
    void SetError(const std::string& text);
    bool HasError() const { return !lastError_.empty(); }

private:
    void freeHandle();

    void* handle_ = nullptr;
    std::string fileName_;
    std::string lastError_;
    std::string loadFailure_;
    std::string displayName_;
};

// The named exports of a library that the system binds by its one rule, kept in one place for
// the server's manager and the manager's plug-ins: every entry is cleared before the library is
// freed; after a load the version entry is bound first ("CheckVersion", or "1000" in older
// libraries) and the other entries only when the owner accepts that version. A required export
// that is missing is reported through the loader; an optional one is not.
class CV_EXPORT TExportTable {
public:
    using VersionCheck = std::int32_t();

    explicit TExportTable(VersionCheck*& version) : version_(version) {}
    TExportTable(const TExportTable&) = delete;
    TExportTable& operator=(const TExportTable&) = delete;

    // Entries are bound in the order they were added.
    template <typename Function> void Required(Function*& entry, const char* name) {
        add(entry, name, true);
    }
    template <typename Function> void Optional(Function*& entry, const char* name) {
        add(entry, name, false);
    }

    // The owner's OnLoadChange: its answer. `acceptVersion` is asked once the version entry
    // is bound or known to be missing.
    bool Bind(TModuleLibLoader& library, bool loaded, const std::function<bool()>& acceptVersion);

private:
    struct Entry {
        const char* name;
        bool required;
        std::function<void(void*)> set;
    };
    template <typename Function> void add(Function*& entry, const char* name, bool required) {
        entries_.push_back({name, required, [&entry](void* address) {
                                entry = reinterpret_cast<Function*>(address);
                            }});
    }

    VersionCheck*& version_;
    std::vector<Entry> entries_;
};

} // namespace cv
