#pragma once

#include "cv/platform/export.h"

#include <functional>
#include <string>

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
    std::string displayName_;
};

} // namespace cv
