/*
 * Loads a component library by its absolute, normalised path for the registration tools and keeps
 * the loader's reason when it fails. While an ErrorsOnStandardError lives, each distinct error
 * text from the process log goes once to standard error.
 */
#include "registration_tool.h"

#include "cv/platform/library.h"

#include <cstdio>
#include <filesystem>
#include <set>

namespace cv::registration {

// The error_code overload of absolute reports failure instead of throwing; lexically_normal drops
// "." and "..", so "./a/../b.dll" run from "/w" becomes "/w/b.dll".
ComponentFile::ComponentFile(const std::string& path) {
    std::error_code failure;
    path_ = std::filesystem::absolute(path, failure).lexically_normal().string();
    // handle_ stays null, so callers take the failure path and show error_ with the path as given.
    if (failure) {
        path_ = path;
        error_ = "cannot make " + path + " absolute: " + failure.message();
        return;
    }
    platform::LoadedLibrary library = platform::loadLibrary(path_);
    handle_ = library.handle;
    error_ = library.error;
}

// Only a loaded handle is freed; with copying deleted, it is freed once.
ComponentFile::~ComponentFile() {
    if (handle_)
        platform::freeLibrary(handle_);
}

ErrorsOnStandardError::ErrorsOnStandardError(std::string prefix, bool silent) {
    // When silent, scope_ stays null and no writer is installed.
    if (silent)
        return;
    // Each store refuses every value written to it: each text is told once.
    scope_ = std::make_unique<platform::ProcessLogWriterScope>(
        [prefix = std::move(prefix),
         told = std::set<std::string>()](std::string_view level, std::string_view text) mutable {
            // emplace().second is false for a text already told, so a repeated error prints once.
            if (level == "ERROR" && told.emplace(text).second)
                std::fprintf(stderr, "%s%.*s\n", prefix.c_str(), static_cast<int>(text.size()),
                             text.data());
        });
}

} // namespace cv::registration
