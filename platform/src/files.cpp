/*
 * Wraps POSIX file and folder calls for the platform layer: finding and listing folder entries
 * with ASCII case ignored, reading modification times, checking and removing files, creating
 * folder chains and resolving paths. Folder arguments pass through withTrailingSlash before they
 * are opened or joined with a name, so an empty folder means the current one and trailing slashes
 * collapse to one. Folder reading goes through DirPtr, which closes the DIR handle on every
 * return. Failures come back as false, an empty result or nullopt, never as an exception.
 */
#include "cv/platform/files.h"

#include "ascii_case.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

namespace cv::platform {

namespace {

bool isDotEntry(std::string_view name) {
    return name == "." || name == "..";
}

struct DirCloser {
    void operator()(DIR* dir) const { closedir(dir); }
};
using DirPtr = std::unique_ptr<DIR, DirCloser>;

DirPtr openFolder(const std::string& folder) {
    return DirPtr(opendir(withTrailingSlash(folder).c_str()));
}

bool isDirectoryEntry(DIR* dir, const dirent* entry) {
    if (entry->d_type != DT_UNKNOWN && entry->d_type != DT_LNK)
        return entry->d_type == DT_DIR;
    // Some file systems do not fill d_type, and a link counts as what it points to.
    struct stat info {};
    // fstatat resolves the name against the open folder's descriptor and follows links; a broken
    // link or a failing stat counts as not a folder.
    return fstatat(dirfd(dir), entry->d_name, &info, 0) == 0 && S_ISDIR(info.st_mode);
}

} // namespace

std::optional<std::string> findEntryIgnoringCase(const std::string& folder,
                                                 const std::string& name) {
    return findEntryIgnoringCase(folder, name, [](const std::string&) { return true; });
}

// Returns the first entry, in readdir's order, whose name matches ignoring ASCII case and that
// accept approves. A rejected candidate does not end the search. When several spellings exist,
// which one wins depends on readdir's order.
std::optional<std::string>
findEntryIgnoringCase(const std::string& folder, const std::string& name,
                      const std::function<bool(const std::string&)>& accept) {
    DirPtr dir = openFolder(folder);
    if (!dir)
        return std::nullopt;
    while (const dirent* entry = readdir(dir.get())) {
        if (isDotEntry(entry->d_name) || !asciiEqualNoCase(entry->d_name, name))
            continue;
        // The folder is used as given, but the entry keeps its own spelling: folder "data//", name
        // "foo.ini" and entry "Foo.INI" give "data/Foo.INI".
        std::string path = withTrailingSlash(folder) + entry->d_name;
        if (accept(path))
            return path;
    }
    return std::nullopt;
}

std::vector<FolderEntry> listEntries(const std::string& folder, const std::string& suffix) {
    std::vector<FolderEntry> entries;
    DirPtr dir = openFolder(folder);
    // A folder that cannot be opened gives the same empty list as an empty folder.
    if (!dir)
        return entries;
    while (const dirent* entry = readdir(dir.get())) {
        if (isDotEntry(entry->d_name) || !asciiEndsWithNoCase(entry->d_name, suffix))
            continue;
        entries.push_back({entry->d_name, isDirectoryEntry(dir.get(), entry)});
    }
    return entries;
}

std::optional<QDateTime> modificationTime(const std::string& path) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0)
        return std::nullopt;
    // Whole seconds become milliseconds and the nanoseconds are cut down to whole milliseconds: 5
    // s and 987654321 ns give 5987.
    const qint64 milliseconds =
        static_cast<qint64>(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1000000;
    return QDateTime::fromMSecsSinceEpoch(milliseconds, Qt::LocalTime);
}

bool fileExists(const std::string& path) {
    struct stat info {};
    // stat follows links, so a link to a file counts as a file. Anything that is not a folder
    // counts, sockets and devices included.
    return stat(path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
}

bool removeFile(const std::string& path) {
    return unlink(path.c_str()) == 0;
}

bool makeFolders(const std::string& path, unsigned mode) {
    if (path.empty())
        return false;
    // Create each level in turn; a level that already exists (or appears meanwhile) is fine.
    for (std::size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        const std::string level = path.substr(0, slash);
        if (mkdir(level.c_str(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST)
            return false;
        if (slash == std::string::npos)
            break;
    }
    struct stat info {};
    // EEXIST is also reported when a level exists as a plain file, so the final stat confirms that
    // the whole path really is a folder.
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::string folderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    // The slash is kept: "dir/file" gives "dir/", "/file" gives "/", and "file" gives "./".
    return slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1);
}

std::string withTrailingSlash(const std::string& folder) {
    if (folder.empty())
        return "./";
    // "a//" gives "a/", "///" gives "/", and "a" gives "a/".
    const auto last = folder.find_last_not_of('/');
    return last == std::string::npos ? std::string("/") : folder.substr(0, last + 1) + '/';
}

std::optional<std::string> resolvedPath(const std::string& path) {
    // With a null buffer, realpath allocates the result with malloc, so std::free releases it. A
    // missing path gives nullopt.
    std::unique_ptr<char, decltype(&std::free)> resolved(realpath(path.c_str(), nullptr),
                                                         &std::free);
    if (!resolved)
        return std::nullopt;
    return std::string(resolved.get());
}

std::string resolvedFolder(const std::string& folder) {
    // A folder that cannot be resolved is used as given, still ending in exactly one '/'.
    return withTrailingSlash(resolvedPath(folder).value_or(folder));
}

std::string currentFolder() {
    // getcwd with a null buffer and size 0 allocates (a glibc extension). If it fails, for example
    // because the current folder was removed, "." is returned.
    std::unique_ptr<char, decltype(&std::free)> folder(getcwd(nullptr, 0), &std::free);
    return folder ? std::string(folder.get()) : std::string(".");
}

} // namespace cv::platform
