#include "cv/platform/file_bytes.h"

#include "cv/platform/ascii.h"

#include "owner_rule.h"

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace cv::platform {

namespace {

// mkostemp fills in the six X.
constexpr std::string_view temporaryTail = ".XXXXXX";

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

// A rename is only durable once the folder entry itself has reached the disk.
void syncFolderOf(const std::string& path) {
    const int fd = ::open(folderOfPath(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

// A flushed temporary file beside `path` holding `bytes`; its name, or nothing.
std::optional<std::string> writeTemporaryBeside(const std::string& path, std::string_view bytes,
                                                unsigned mode) {
    std::string name = path + std::string(temporaryTail);
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    const bool ok =
        ::fchmod(fd, static_cast<mode_t>(mode)) == 0 && writeAll(fd, bytes) && ::fsync(fd) == 0;
    if (::close(fd) != 0 || !ok) {
        ::unlink(name.c_str());
        return std::nullopt;
    }
    return name;
}

enum class AtTheName { RefuseALink, FollowALink };

// The one way a file that others may have placed is opened: never through a link at its name
// (unless `links` says to follow one), never waiting (a FIFO without its other end would block
// the open for ever), and only a regular file. `path` is taken from the open `folder` (or
// AT_FDCWD). The descriptor and the file's status, or -1 with the refusal.
int openRegularFile(int folder, const std::string& path, int flags, unsigned mode,
                    ReadRefusal& refusal, struct stat& info,
                    AtTheName links = AtTheName::RefuseALink) {
    const int noFollow = links == AtTheName::RefuseALink ? O_NOFOLLOW : 0;
    const int fd =
        ::openat(folder, path.c_str(), flags | noFollow | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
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

// The folder at `path`, held, when every folder from "/" down to it and every link on the way is
// beyond others' reach, and the folder itself even as /tmp is not: anyone could add a file
// there. Otherwise no descriptor, and either `error` set (the path leads nowhere, or to no
// folder) or `refusal` saying why.
detail::ReachedEntry reachClosedFolder(const std::string& path) {
    detail::ReachedEntry folder = detail::reachThroughTrustedFolders(path);
    if (!folder.fd.valid())
        return folder;
    if (!S_ISDIR(folder.info.st_mode)) {
        folder.error = ENOTDIR;
        folder.refusal = path + " is not a folder";
    } else {
        folder.refusal = detail::othersMayChange(folder.info, "the folder", path);
    }
    if (folder.error != 0 || !folder.refusal.empty())
        folder.fd.reset();
    return folder;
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

namespace {

RegularFileRead readRegularFileAt(const std::string& path, std::size_t maxBytes, AtTheName links) {
    RegularFileRead read;
    struct stat info {};
    const int fd = openRegularFile(AT_FDCWD, path, O_RDONLY, 0, read.refusal, info, links);
    if (fd >= 0)
        readOpenFile(fd, info, maxBytes, read.bytes, read.refusal);
    return read;
}

} // namespace

RegularFileRead readRegularFile(const std::string& path, std::size_t maxBytes) {
    return readRegularFileAt(path, maxBytes, AtTheName::RefuseALink);
}

RegularFileRead readOwnRegularFile(const std::string& path, std::size_t maxBytes) {
    return readRegularFileAt(path, maxBytes, AtTheName::FollowALink);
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
    const auto temporary = writeTemporaryBeside(path, bytes, mode);
    if (!temporary)
        return false;
    if (::rename(temporary->c_str(), path.c_str()) != 0) {
        ::unlink(temporary->c_str());
        return false;
    }
    syncFolderOf(path);
    return true;
}

bool appendToFile(const std::string& path, std::string_view bytes, unsigned mode, bool flush,
                  std::string* refusal) {
    return AppendFolder(folderOfPath(path))
        .append(path.substr(path.rfind('/') + 1), bytes, mode, flush, refusal);
}

TrustedDataRead readTrustedData(const std::string& path, std::size_t maxBytes) {
    TrustedDataRead read;
    const detail::ReachedEntry folder = reachClosedFolder(folderOfPath(path));
    if (!folder.fd.valid()) {
        // A file that is not there is missing, wherever it would have been: only an entry that
        // stands there is passed over. Nothing is read through the folder either way.
        struct stat entry {};
        const bool missing =
            folder.error == ENOENT || folder.error == ENOTDIR ||
            (::lstat(path.c_str(), &entry) != 0 && (errno == ENOENT || errno == ENOTDIR));
        read.refusal = missing             ? ReadRefusal::Missing
                       : folder.error != 0 ? ReadRefusal::Unreadable
                                           : ReadRefusal::OthersMayWrite;
        if (!missing)
            read.reason = folder.refusal;
        return read;
    }
    struct stat info {};
    const int fd = openRegularFile(folder.fd.get(), path.substr(path.rfind('/') + 1), O_RDONLY, 0,
                                   read.refusal, info);
    if (fd >= 0) {
        if (std::string reason = detail::othersMayChange(info, "the file", path); !reason.empty()) {
            ::close(fd);
            read.refusal = ReadRefusal::OthersMayWrite;
            read.reason = std::move(reason);
            return read;
        }
        readOpenFile(fd, info, maxBytes, read.bytes, read.refusal);
    }
    if (read.refusal != ReadRefusal::None && read.refusal != ReadRefusal::Missing)
        read.reason = path + " " + describeRefusal(read.refusal);
    return read;
}

bool replaceTrustedData(const std::string& path, std::string_view bytes, unsigned mode,
                        std::string* refusal) {
    const detail::ReachedEntry folder = reachClosedFolder(folderOfPath(path));
    if (!folder.fd.valid()) {
        if (folder.error == 0 && refusal != nullptr)
            *refusal = folder.refusal;
        return false;
    }
    // Nobody but root and this user can change the folder or the way to it, so the path still
    // leads there.
    return replaceFileAtomically(path, bytes, mode & ~static_cast<unsigned>(S_IWGRP | S_IWOTH));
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
    if (name.size() < suffix.size() + temporaryTail.size())
        return false;
    const std::size_t dot = name.size() - temporaryTail.size();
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

bool createFileAtomically(const std::string& path, std::string_view bytes, unsigned mode) {
    const auto temporary = writeTemporaryBeside(path, bytes, mode);
    if (!temporary)
        return false;
    // link() fails when the name exists, so a file made meanwhile by someone else survives.
    const bool linked = ::link(temporary->c_str(), path.c_str()) == 0;
    ::unlink(temporary->c_str());
    if (linked)
        syncFolderOf(path);
    return linked;
}

} // namespace cv::platform
