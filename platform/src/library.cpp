#include "cv/platform/library.h"

#include "cv/platform/files.h"

#include "ascii_case.h"

#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>

namespace cv::platform {

namespace {

bool othersMayWrite(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) != 0 || (info.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

std::optional<std::string> realPath(const std::string& path) {
    std::unique_ptr<char, decltype(&std::free)> resolved(realpath(path.c_str(), nullptr),
                                                         &std::free);
    if (!resolved)
        return std::nullopt;
    return std::string(resolved.get());
}

// Why the library must not be loaded, or an empty text when it may be. Both the path as given
// and the file it resolves to are checked: a link in a folder others can write could be
// redirected just as well as the file itself.
std::string unsafeLibraryReason(const std::string& path, const std::string& resolved) {
    for (const std::string& folder : {folderOf(path), folderOf(resolved)}) {
        if (othersMayWrite(folder))
            return "refusing to load " + path + ": its folder " + folder +
                   " may be written by others than its owner";
    }
    if (othersMayWrite(resolved))
        return "refusing to load " + path + ": the file may be written by others than its owner";
    return {};
}

struct ModuleSearch {
    std::string_view fileName;
    std::optional<std::string> path;
};

int matchLoadedModule(dl_phdr_info* info, size_t, void* data) {
    auto* search = static_cast<ModuleSearch*>(data);
    // The program itself is listed with an empty name.
    const std::string path =
        (info->dlpi_name && info->dlpi_name[0]) ? std::string(info->dlpi_name) : programPath();
    if (path.empty() || !asciiEqualNoCase(detail::fileNamePart(path), search->fileName))
        return 0;
    search->path = path;
    return 1;
}

// A module loaded by a relative name is listed under that name, which the current folder may
// no longer explain; the loader kept the folder it was found in when it was loaded.
std::optional<std::string> absoluteModulePath(const std::string& listedPath) {
    if (listedPath.front() == '/')
        return listedPath;
    void* handle = dlopen(listedPath.c_str(), RTLD_LAZY | RTLD_NOLOAD);
    if (!handle)
        return std::nullopt;
    char origin[PATH_MAX] = {};
    const bool known = dlinfo(handle, RTLD_DI_ORIGIN, origin) == 0;
    dlclose(handle);
    if (!known)
        return std::nullopt;
    return (std::filesystem::path(origin) / detail::fileNamePart(listedPath))
        .lexically_normal()
        .string();
}

} // namespace

LoadedLibrary loadLibrary(const std::string& absolutePath) {
    if (absolutePath.empty() || absolutePath.front() != '/')
        return {nullptr, "refusing to load a library by a relative path: \"" + absolutePath + "\""};
    const auto resolved = realPath(absolutePath);
    if (!resolved) {
        if (errno == ENOENT || errno == ENOTDIR)
            return {nullptr, "library not found: " + absolutePath};
        return {nullptr, "cannot reach " + absolutePath + ": " + std::strerror(errno)};
    }
    if (std::string reason = unsafeLibraryReason(absolutePath, *resolved); !reason.empty())
        return {nullptr, std::move(reason)};
    void* handle = dlopen(absolutePath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* reason = dlerror();
        return {nullptr, reason ? std::string(reason) : "cannot load " + absolutePath};
    }
    return {handle, {}};
}

void* findSymbol(void* handle, const char* name) {
    if (!handle || !name)
        return nullptr;
    return dlsym(handle, name);
}

void freeLibrary(void* handle) {
    if (handle)
        dlclose(handle);
}

std::optional<std::string> loadedModulePath(const std::string& fileName) {
    ModuleSearch search{fileName, std::nullopt};
    dl_iterate_phdr(&matchLoadedModule, &search);
    if (!search.path)
        return std::nullopt;
    return absoluteModulePath(*search.path);
}

std::string programPath() {
    char buffer[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer);
    if (length <= 0 || static_cast<size_t>(length) >= sizeof buffer)
        return {};
    return std::string(buffer, static_cast<size_t>(length));
}

} // namespace cv::platform
