#pragma once

#include "cv/platform/export.h"

#include <optional>
#include <string>

namespace cv::platform {

// LoadLibrary/GetProcAddress/FreeLibrary/GetModuleHandle, on dlopen.

struct LoadedLibrary {
    void* handle = nullptr; // null when the load failed
    std::string error;      // why it failed
};

// Loads only by absolute path, and only a file that passes the rule of openTrustedCode (the
// file, every folder from "/" down to it and every link on the way beyond others' reach, and
// the same for the libraries it brings from beside it). A path holding '$' is refused: the
// loader would read $ORIGIN, $LIB or $PLATFORM in it. The handle stays valid until freeLibrary.
CV_EXPORT LoadedLibrary loadLibrary(const std::string& absolutePath);
CV_EXPORT void* findSymbol(void* handle, const char* name);
CV_EXPORT void freeLibrary(void* handle);

// Full path of an already loaded module whose file name equals `fileName` ignoring ASCII case;
// nothing is loaded by asking.
CV_EXPORT std::optional<std::string> loadedModulePath(const std::string& fileName);

// Full path of the running program (/proc/self/exe).
CV_EXPORT std::string programPath();

} // namespace cv::platform
