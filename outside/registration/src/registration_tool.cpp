#include "registration_tool.h"

#include "cv/platform/library.h"

#include <filesystem>

namespace cv::registration {

ComponentFile::ComponentFile(const std::string& path) {
    std::error_code failure;
    path_ = std::filesystem::absolute(path, failure).lexically_normal().string();
    if (failure) {
        path_ = path;
        error_ = "cannot make " + path + " absolute: " + failure.message();
        return;
    }
    platform::LoadedLibrary library = platform::loadLibrary(path_);
    handle_ = library.handle;
    error_ = library.error;
}

ComponentFile::~ComponentFile() {
    if (handle_)
        platform::freeLibrary(handle_);
}

} // namespace cv::registration
