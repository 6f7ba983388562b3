#include "cv/platform/library.h"

#include "cv/platform/trusted_file.h"

#include "ascii_case.h"

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>

namespace cv::platform {

namespace {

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
    // dlopen puts in $ORIGIN, $LIB and $PLATFORM: the file it would load is not the one checked.
    if (absolutePath.find('$') != std::string::npos)
        return {nullptr, "refusing to load " + absolutePath +
                             ": the loader would read the '$' in its path as a variable"};
    const TrustedCode code = openTrustedCode(absolutePath, CodeKind::Library);
    if (code.error() == ENOENT || code.error() == ENOTDIR)
        return {nullptr, "library not found: " + absolutePath};
    if (!code.ok())
        return {nullptr, (code.error() != 0 ? "" : "refusing to load " + absolutePath + ": ") +
                             code.refusal()};
    // Loaded by the path that was checked, not through the open file (/proc/self/fd/N): that
    // name would become the module's, so $ORIGIN would no longer find the libraries beside it,
    // and neither the module's folder nor its file name could be told from it any more. The
    // path names the checked file all the same: every folder and link on it was found beyond
    // others' reach.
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
