#include "cv/platform/file_bytes.h"

#include "cv/platform/ascii.h"
#include "cv/platform/process_log.h"

#include "file_place.h"
#include "owner_rule.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace cv::platform {

namespace {

// What follows a file's name in the name of its temporary file: '.' and six letters or digits.
constexpr std::size_t temporaryTailSize = 7;

bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

std::string folderOfPath(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string nameOfPath(const std::string& path) {
    return path.substr(path.rfind('/') + 1);
}

// A rename is only durable once the folder entry itself has reached the disk.
void syncFolder(int folder) {
    const int fd = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

// A new file of ours beside `name` in `folder`, open for writing; its name, or nothing.
std::optional<std::string> makeTemporaryIn(int folder, const std::string& name, int& fd) {
    static constexpr char letters[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    thread_local std::minstd_rand draw(std::random_device{}());
    std::uniform_int_distribution<std::size_t> letter(0, sizeof letters - 2);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string temporary = name + '.';
        while (temporary.size() < name.size() + temporaryTailSize)
            temporary += letters[letter(draw)];
        fd = ::openat(folder, temporary.c_str(),
                      O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600);
        if (fd >= 0)
            return temporary;
        if (errno != EEXIST)
            return std::nullopt;
    }
    return std::nullopt;
}

// A flushed temporary file beside `name` in `folder` holding `bytes`; its name, or nothing.
std::optional<std::string> writeTemporaryIn(int folder, const std::string& name,
                                            std::string_view bytes, unsigned mode) {
    int fd = -1;
    const std::optional<std::string> temporary = makeTemporaryIn(folder, name, fd);
    if (!temporary)
        return std::nullopt;
    const bool ok =
        ::fchmod(fd, static_cast<mode_t>(mode)) == 0 && writeAll(fd, bytes) && ::fsync(fd) == 0;
    if (::close(fd) != 0 || !ok) {
        const int error = errno;
        ::unlinkat(folder, temporary->c_str(), 0);
        errno = error;
        return std::nullopt;
    }
    return temporary;
}

// The one way a file that others may have placed is opened: never through a link at its name,
// never waiting (a FIFO without its other end would block the open for ever), and only a
// regular file. `path` is taken from the open `folder` (or AT_FDCWD). The descriptor and the
// file's status, or -1 with the refusal.
int openRegularFile(int folder, const std::string& path, int flags, unsigned mode,
                    ReadRefusal& refusal, struct stat& info) {
    const int fd =
        ::openat(folder, path.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                 static_cast<mode_t>(mode));
    if (fd < 0) {
        // ENXIO: a FIFO opened for writing while nobody reads it.
        refusal = errno == ENOENT  ? ReadRefusal::Missing
                  : errno == ELOOP ? ReadRefusal::Link
                  : errno == ENXIO ? ReadRefusal::NotRegular
                                   : ReadRefusal::Unreadable;
        return -1;
    }
    refusal = ::fstat(fd, &info) != 0  ? ReadRefusal::Unreadable
              : !S_ISREG(info.st_mode) ? ReadRefusal::NotRegular
                                       : ReadRefusal::None;
    if (refusal == ReadRefusal::None)
        return fd;
    ::close(fd);
    return -1;
}

// Reads the whole of the regular file open at `fd`, whose status is `info`, and closes it:
// `bytes`, or the refusal with nothing kept.
void readOpenFile(int fd, const struct stat& info, std::size_t maxBytes, std::string& bytes,
                  ReadRefusal& refusal) {
    if (static_cast<std::uint64_t>(info.st_size) > maxBytes)
        refusal = ReadRefusal::TooLarge;
    // The bound holds while reading too: the file may grow after fstat.
    char buffer[16384];
    while (refusal == ReadRefusal::None) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            refusal = ReadRefusal::Unreadable;
        } else if (got == 0) {
            break;
        } else if (bytes.size() + static_cast<std::size_t>(got) > maxBytes) {
            refusal = ReadRefusal::TooLarge;
        } else {
            bytes.append(buffer, static_cast<std::size_t>(got));
        }
    }
    ::close(fd);
    if (refusal != ReadRefusal::None)
        bytes.clear();
}

// The folder at `path`, held, when it passes the rule: every folder from "/" down to it and every
// link on the way beyond others' reach, and, when `closed`, the folder itself even as /tmp is
// not (anyone could add a file there). With `makeMode`, a folder missing at the end of that way
// is made, in the folder held before it. Otherwise no descriptor, and either `error` set (the
// path leads nowhere, or to no folder) or `refusal` saying why.
detail::ReachedEntry reachFolder(const std::string& path, bool closed,
                                 std::optional<unsigned> makeMode = {});

// The last folder of `path` made with `mode` in the folder before it, which is reached (and
// made) by the rule first; the made folder is opened there without following a link, so what
// stands at its name now is what is judged.
detail::ReachedEntry makeLastFolder(const std::string& path, unsigned mode) {
    std::string trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/')
        trimmed.pop_back();
    const std::string name = nameOfPath(trimmed);
    detail::ReachedEntry made;
    const auto failed = [&](int error) {
        made.fd.reset();
        made.error = error;
        made.refusal = "cannot make " + path + ": " + std::strerror(error);
        return std::move(made);
    };
    if (name.empty() || name == "." || name == "..")
        return failed(ENOENT);
    detail::ReachedEntry parent = reachFolder(folderOfPath(trimmed), false, mode);
    if (!parent.fd.valid())
        return parent;
    // A folder made meanwhile by someone else is judged as any other.
    if (::mkdirat(parent.fd.get(), name.c_str(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST)
        return failed(errno);
    made.fd.reset(
        ::openat(parent.fd.get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!made.fd.valid() || ::fstat(made.fd.get(), &made.info) != 0)
        return failed(errno);
    made.path = parent.path == "/" ? "/" + name : parent.path + "/" + name;
    return made;
}

detail::ReachedEntry reachFolder(const std::string& path, bool closed,
                                 std::optional<unsigned> makeMode) {
    detail::ReachedEntry folder = detail::reachThroughTrustedFolders(path);
    if (!folder.fd.valid() && folder.error == ENOENT && makeMode)
        folder = makeLastFolder(path, *makeMode);
    if (!folder.fd.valid())
        return folder;
    if (!S_ISDIR(folder.info.st_mode)) {
        folder.error = ENOTDIR;
        folder.refusal = path + " is not a folder";
    } else {
        folder.refusal = detail::othersMayChangeOnTheWay(folder.info, path);
        if (folder.refusal.empty() && closed)
            folder.refusal = detail::othersMayChange(folder.info, "the folder", path);
    }
    if (folder.error != 0 || !folder.refusal.empty())
        folder.fd.reset();
    return folder;
}

detail::ReachedEntry reachClosedFolder(const std::string& path) {
    return reachFolder(path, true);
}

} // namespace

std::optional<std::string> readFileBytes(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    std::string bytes;
    struct stat info {};
    if (::fstat(fd, &info) == 0 && info.st_size > 0)
        bytes.reserve(static_cast<std::size_t>(info.st_size));
    char buffer[16384];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            ::close(fd);
            return std::nullopt;
        }
        if (got == 0)
            break;
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return bytes;
}

RegularFileRead readRegularFile(const std::string& path, std::size_t maxBytes) {
    RegularFileRead read;
    struct stat info {};
    const int fd = openRegularFile(AT_FDCWD, path, O_RDONLY, 0, read.refusal, info);
    if (fd >= 0)
        readOpenFile(fd, info, maxBytes, read.bytes, read.refusal);
    return read;
}

std::string describeRefusal(ReadRefusal refusal) {
    switch (refusal) {
    case ReadRefusal::None:
        return "read";
    case ReadRefusal::Missing:
        return "is missing";
    case ReadRefusal::Link:
        return "is a link";
    case ReadRefusal::NotRegular:
        return "is not a regular file";
    case ReadRefusal::TooLarge:
        return "is too large";
    case ReadRefusal::OthersMayWrite:
        return "may be written by another user";
    case ReadRefusal::Unreadable:
        break;
    }
    return "cannot be read";
}

bool replaceFileAtomically(const std::string& path, std::string_view bytes, unsigned mode) {
    const detail::FilePlace place = detail::plainPlace(path);
    return place.ok() && detail::replaceFileIn(place.folder.get(), place.name, bytes, mode);
}

bool createFileAtomically(const std::string& path, std::string_view bytes, unsigned mode) {
    const detail::FilePlace place = detail::plainPlace(path);
    return place.ok() && detail::createFileIn(place.folder.get(), place.name, bytes, mode);
}

bool appendToFile(const std::string& path, std::string_view bytes, unsigned mode, bool flush,
                  std::string* refusal) {
    return AppendFolder(folderOfPath(path))
        .append(path.substr(path.rfind('/') + 1), bytes, mode, flush, refusal);
}

TrustedDataRead readTrustedData(const std::string& path, std::size_t maxBytes) {
    const detail::FilePlace place = detail::settingsFilePlace(path);
    if (place.ok())
        return detail::readAtPlace(place, maxBytes);
    // A file that is not there is missing, wherever it would have been: only an entry that
    // stands there is passed over. Nothing is read through the folder either way.
    TrustedDataRead read;
    struct stat entry {};
    const bool missing =
        place.error == ENOENT || place.error == ENOTDIR ||
        (::lstat(path.c_str(), &entry) != 0 && (errno == ENOENT || errno == ENOTDIR));
    read.refusal = missing            ? ReadRefusal::Missing
                   : place.error != 0 ? ReadRefusal::Unreadable
                                      : ReadRefusal::OthersMayWrite;
    if (!missing)
        read.reason = place.refusal;
    return read;
}

bool replaceTrustedData(const std::string& path, std::string_view bytes, unsigned mode,
                        std::string* refusal) {
    const auto refuse = [&](std::string why) {
        writeProcessLog("ERROR", path + " is not written: " + why);
        if (refusal != nullptr)
            *refusal = std::move(why);
        return false;
    };
    if (const std::string beyond =
            detail::beyondTheReadersBound(bytes.size(), mostTrustedDataBytes);
        !beyond.empty())
        return refuse(path + " " + beyond);
    const detail::FilePlace place = detail::settingsFilePlace(path);
    if (!place.ok())
        return place.error == 0 ? refuse(place.refusal) : false;
    return detail::replaceFileIn(place.folder.get(), place.name, bytes,
                                 mode & ~static_cast<unsigned>(S_IWGRP | S_IWOTH));
}

struct AppendFolder::Held {
    detail::UniqueFd fd; // O_PATH
    struct stat info {};
};

AppendFolder::AppendFolder(std::string path) : path_(std::move(path)) {}
AppendFolder::~AppendFolder() = default;
AppendFolder::AppendFolder(AppendFolder&&) noexcept = default;
AppendFolder& AppendFolder::operator=(AppendFolder&&) noexcept = default;

std::unique_ptr<AppendFolder::Held> AppendFolder::reach(std::string* refusal) const {
    // What was checked is what is used: the folder reached is held.
    detail::ReachedEntry folder = reachClosedFolder(path_);
    if (folder.fd.valid())
        return std::make_unique<Held>(Held{std::move(folder.fd), folder.info});
    // A path that leads nowhere, or to no folder, is a failure, not a refusal.
    if (folder.error == 0 && refusal != nullptr)
        *refusal = std::move(folder.refusal);
    return nullptr;
}

// One lookup of the path by the kernel instead of the walk: the folder it finds now is the
// held one, whose owner and permissions it reads as they are now.
bool AppendFolder::stillLeadsToTheHeldFolder() const {
    struct stat now {};
    return ::stat(path_.c_str(), &now) == 0 && now.st_dev == held_->info.st_dev &&
           now.st_ino == held_->info.st_ino &&
           detail::othersMayChange(now, "the folder", path_).empty();
}

bool AppendFolder::append(const std::string& name, std::string_view bytes, unsigned mode,
                          bool flush, std::string* refusal) {
    if (held_ && !stillLeadsToTheHeldFolder())
        held_.reset();
    if (!held_)
        held_ = reach(refusal);
    if (!held_)
        return false;
    struct stat info {};
    ReadRefusal opened = ReadRefusal::None;
    const int fd =
        openRegularFile(held_->fd.get(), name, O_WRONLY | O_APPEND | O_CREAT, mode, opened, info);
    if (fd < 0) {
        if (opened == ReadRefusal::Link || opened == ReadRefusal::NotRegular) {
            if (refusal != nullptr)
                *refusal = describeRefusal(opened);
        } else {
            // The held folder may have gone meanwhile.
            held_.reset();
        }
        return false;
    }
    const bool written = writeAll(fd, bytes) && (!flush || ::fdatasync(fd) == 0);
    return ::close(fd) == 0 && written;
}

bool isLeftoverTemporary(std::string_view name, std::string_view suffix) {
    if (name.size() < suffix.size() + temporaryTailSize)
        return false;
    const std::size_t dot = name.size() - temporaryTailSize;
    if (name[dot] != '.')
        return false;
    for (const char c : name.substr(dot + 1)) {
        const bool letterOrDigit =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!letterOrDigit)
            return false;
    }
    return asciiEndsWithNoCase(name.substr(0, dot), suffix);
}

namespace detail {

FilePlace settingsFilePlace(const std::string& path, std::optional<unsigned> makeMode) {
    FilePlace place;
    place.path = path;
    place.name = nameOfPath(path);
    place.judgesTheFile = true;
    ReachedEntry folder = reachFolder(folderOfPath(path), true, makeMode);
    place.folder = std::move(folder.fd);
    place.refusal = std::move(folder.refusal);
    place.error = folder.error;
    return place;
}

FilePlace plainPlace(const std::string& path) {
    FilePlace place;
    place.path = path;
    place.name = nameOfPath(path);
    const std::string folder = folderOfPath(path);
    place.folder.reset(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!place.folder.valid()) {
        place.error = errno;
        place.refusal = "cannot reach " + folder + ": " + std::strerror(place.error);
    }
    return place;
}

TrustedDataRead readAtPlace(const FilePlace& place, std::size_t maxBytes) {
    TrustedDataRead read;
    struct stat info {};
    const int fd = openRegularFile(place.folder.get(), place.name, O_RDONLY, 0, read.refusal, info);
    if (fd >= 0) {
        std::string reason =
            place.judgesTheFile ? othersMayChange(info, "the file", place.path) : std::string();
        if (!reason.empty()) {
            ::close(fd);
            read.refusal = ReadRefusal::OthersMayWrite;
            read.reason = std::move(reason);
            return read;
        }
        readOpenFile(fd, info, maxBytes, read.bytes, read.refusal);
    }
    if (read.refusal != ReadRefusal::None && read.refusal != ReadRefusal::Missing)
        read.reason = place.path + " " + describeRefusal(read.refusal);
    return read;
}

std::string refusalOfWhatStandsAt(const FilePlace& place) {
    struct stat info {};
    if (::fstatat(place.folder.get(), place.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return {};
    if (S_ISLNK(info.st_mode))
        return place.path + " " + describeRefusal(ReadRefusal::Link);
    if (!S_ISREG(info.st_mode))
        return place.path + " " + describeRefusal(ReadRefusal::NotRegular);
    return place.judgesTheFile ? othersMayChange(info, "the file", place.path) : std::string();
}

std::string beyondTheReadersBound(std::size_t size, std::size_t maxBytes) {
    if (size <= maxBytes)
        return {};
    return "would hold " + std::to_string(size) + " bytes, more than the " +
           std::to_string(maxBytes) + " its readers take";
}

bool replaceFileIn(int folder, const std::string& name, std::string_view bytes, unsigned mode) {
    const std::optional<std::string> temporary = writeTemporaryIn(folder, name, bytes, mode);
    if (!temporary)
        return false;
    if (::renameat(folder, temporary->c_str(), folder, name.c_str()) != 0) {
        const int error = errno;
        ::unlinkat(folder, temporary->c_str(), 0);
        errno = error;
        return false;
    }
    syncFolder(folder);
    return true;
}

bool createFileIn(int folder, const std::string& name, std::string_view bytes, unsigned mode) {
    const std::optional<std::string> temporary = writeTemporaryIn(folder, name, bytes, mode);
    if (!temporary)
        return false;
    // A link fails when the name exists, so a file made meanwhile by someone else survives.
    const bool linked = ::linkat(folder, temporary->c_str(), folder, name.c_str(), 0) == 0;
    const int error = errno;
    ::unlinkat(folder, temporary->c_str(), 0);
    if (linked)
        syncFolder(folder);
    errno = error;
    return linked;
}

} // namespace detail

} // namespace cv::platform
