#include "registration_tool.h"

#include "cv/platform/library.h"

#include <filesystem>

namespace cv::registration {

namespace {

char lowerAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

} // namespace

bool looksLikeSwitch(std::string_view argument) {
    return argument.size() > 1 && (argument.front() == '/' || argument.front() == '-');
}

bool isSwitch(std::string_view argument, std::string_view name) {
    if (!looksLikeSwitch(argument) || argument.size() - 1 != name.size())
        return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (lowerAscii(argument[i + 1]) != lowerAscii(name[i]))
            return false;
    }
    return true;
}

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
