#include "cv/platform/trusted_file.h"

#include "cv/platform/process_log.h"

#include "code_dependencies.h"
#include "owner_rule.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <deque>
#include <map>
#include <string_view>
#include <utility>
#include <vector>

namespace cv::platform {

namespace detail {

namespace {

// As many links as the kernel follows in one path.
constexpr int mostLinks = 40;

// Puts the names of `path` in front of what is still to be walked, in their order. A trailing
// '/' asks for a folder: "." then stands last, which a file cannot be followed by.
void walkNext(std::deque<std::string>& pending, std::string_view path) {
    std::vector<std::string> names;
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        if (end > start)
            names.emplace_back(path.substr(start, end - start));
        start = end + 1;
    }
    if (path.size() > 1 && path.back() == '/')
        names.emplace_back(".");
    pending.insert(pending.begin(), names.begin(), names.end());
}

std::string joined(const std::string& folder, const std::string& name) {
    return folder == "/" ? "/" + name : folder + "/" + name;
}

// The folders from "/" down to where the walk stands, held open in the walked folders.
class HeldFolders {
public:
    using Entry = std::map<std::string, WalkedFolders::Folder>::const_iterator;

    int fd() const { return folders_.back()->second.fd.get(); }
    const std::string& path() const { return folders_.back()->first; }
    const struct stat& info() const { return folders_.back()->second.info; }

    void enter(Entry folder) { folders_.push_back(folder); }
    // Never above "/", as "/.." is "/".
    void leave() {
        if (folders_.size() > 1)
            folders_.pop_back();
    }
    void backToRoot() { folders_.resize(1); }

private:
    std::vector<Entry> folders_;
};

std::string linkTarget(int linkFd, int& error) {
    char target[PATH_MAX];
    const ssize_t length = ::readlinkat(linkFd, "", target, sizeof target);
    if (length < 0) {
        error = errno;
        return {};
    }
    if (static_cast<std::size_t>(length) >= sizeof target) {
        error = ENAMETOOLONG;
        return {};
    }
    // An empty link leads nowhere.
    error = length == 0 ? ENOENT : 0;
    return std::string(target, static_cast<std::size_t>(length));
}

// The folders from "/" down to `folder`, itself included.
std::size_t foldersOnTheWayTo(const std::string& folder) {
    return folder == "/"
               ? 1
               : 1 + static_cast<std::size_t>(std::count(folder.begin(), folder.end(), '/'));
}

// Why a check that has passed the folders `walked` keeps may not pass `next` too. The way that
// filled the bound is named, the deepest one: not the way walked last, which a check of code
// walks for the program interpreter of a deep program, or for its libraries.
std::string tooManyFolders(const WalkedFolders& walked, const std::string& next) {
    std::string deepest = next;
    for (const auto& [folder, kept] : walked.passed) {
        if (foldersOnTheWayTo(folder) > foldersOnTheWayTo(deepest))
            deepest = folder;
    }
    return "this check would pass more than " + std::to_string(WalkedFolders::mostPassed) +
           " folders, " + std::to_string(foldersOnTheWayTo(deepest)) + " of them on the way to " +
           deepest;
}

} // namespace

ReachedEntry reachThroughTrustedFolders(const std::string& path) {
    WalkedFolders walked;
    return reachThroughTrustedFolders(path, walked);
}

ReachedEntry reachThroughTrustedFolders(const std::string& path, WalkedFolders& walked) {
    ReachedEntry reached;
    HeldFolders folders;
    const auto notReached = [&](int error) {
        reached.fd.reset();
        reached.error = error;
        reached.refusal = "cannot reach " + path + ": " + std::strerror(error);
        return std::move(reached);
    };
    // The entry the way needs next is missing (ENOENT), or is no folder (ENOTDIR): the way
    // stops in the folder where it would be made or stands.
    const auto stopsAt = [&](int error) {
        reached.missingIn = folders.path();
        reached.missingInInfo = folders.info();
        return notReached(error);
    };
    const auto refused = [&](std::string reason) {
        reached.refusal = std::move(reason);
        return std::move(reached);
    };
    if (path.empty())
        return notReached(ENOENT);
    std::deque<std::string> pending;
    walkNext(pending, path);
    if (path.front() != '/') {
        char current[PATH_MAX];
        if (!::getcwd(current, sizeof current))
            return notReached(errno);
        walkNext(pending, current);
    }

    auto root = walked.passed.find("/");
    if (root == walked.passed.end()) {
        WalkedFolders::Folder folder{UniqueFd(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC)), {}};
        if (!folder.fd.valid() || ::fstat(folder.fd.get(), &folder.info) != 0)
            return notReached(errno);
        if (std::string reason = othersMayChangeOnTheWay(folder.info, "/"); !reason.empty())
            return refused(std::move(reason));
        root = walked.passed.emplace("/", std::move(folder)).first;
    }
    folders.enter(root);

    int linksFollowed = 0;
    while (!pending.empty()) {
        const std::string name = std::move(pending.front());
        pending.pop_front();
        if (name == ".")
            continue;
        if (name == "..") {
            folders.leave();
            continue;
        }
        std::string entryPath = joined(folders.path(), name);
        if (const auto passed = walked.passed.find(entryPath); passed != walked.passed.end()) {
            folders.enter(passed);
            continue;
        }
        if (walked.missing.count(entryPath) != 0)
            return stopsAt(ENOENT);
        UniqueFd fd(::openat(folders.fd(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        if (!fd.valid() && errno == ENOENT) {
            walked.missing.insert(std::move(entryPath));
            return stopsAt(ENOENT);
        }
        if (!fd.valid() || ::fstat(fd.get(), &reached.info) != 0)
            return notReached(errno);
        if (S_ISDIR(reached.info.st_mode)) {
            if (std::string reason = othersMayChangeOnTheWay(reached.info, entryPath);
                !reason.empty())
                return refused(std::move(reason));
            if (walked.passed.size() >= WalkedFolders::mostPassed)
                return refused(tooManyFolders(walked, entryPath));
            folders.enter(walked.passed
                              .emplace(std::move(entryPath),
                                       WalkedFolders::Folder{std::move(fd), reached.info})
                              .first);
            continue;
        }
        if (S_ISLNK(reached.info.st_mode)) {
            int error = 0;
            const std::string target = linkTarget(fd.get(), error);
            if (std::string reason = ownedByAnother(reached.info, "the link", entryPath);
                !reason.empty())
                return refused(std::move(reason));
            if (error != 0)
                return notReached(error);
            if (++linksFollowed > mostLinks)
                return notReached(ELOOP);
            if (target.front() == '/')
                folders.backToRoot();
            walkNext(pending, target);
            continue;
        }
        if (!pending.empty()) {
            reached.path = std::move(entryPath);
            return stopsAt(ENOTDIR);
        }
        reached.fd = std::move(fd);
        reached.path = std::move(entryPath);
        return reached;
    }
    // The path names a folder: the last one entered.
    reached.path = folders.path();
    reached.info = folders.info();
    reached.fd.reset(::fcntl(folders.fd(), F_DUPFD_CLOEXEC, 0));
    if (!reached.fd.valid())
        return notReached(errno);
    return reached;
}

} // namespace detail

TrustedCode::TrustedCode(int fd, std::string refusal, int error) noexcept
    : fd_(fd), refusal_(std::move(refusal)), error_(error) {}

TrustedCode::TrustedCode(TrustedCode&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), refusal_(std::move(other.refusal_)), error_(other.error_) {
}

TrustedCode& TrustedCode::operator=(TrustedCode&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        refusal_ = std::move(other.refusal_);
        error_ = other.error_;
    }
    return *this;
}

TrustedCode::~TrustedCode() {
    if (fd_ >= 0)
        ::close(fd_);
}

int TrustedCode::release() {
    return std::exchange(fd_, -1);
}

TrustedCode detail::openTrustedCodeAt(const std::string& path, CodeKind kind, CodeVisit& visit) {
    return openReachedCode(reachThroughTrustedFolders(path, visit.walked), path, kind, visit);
}

TrustedCode detail::openReachedCode(ReachedEntry reached, const std::string& path, CodeKind kind,
                                    CodeVisit& visit) {
    if (!reached.fd.valid())
        return {-1, reached.refusal, reached.error};
    const mode_t mode = reached.info.st_mode;
    std::string reason = !S_ISREG(mode) ? reached.path + " is not a regular file"
                         : kind == CodeKind::Program && (mode & (S_IXUSR | S_IXGRP | S_IXOTH)) == 0
                             ? reached.path + " is not executable"
                             : detail::othersMayChange(reached.info, "the file", reached.path);
    if (!reason.empty())
        return {-1, std::move(reason), 0};
    // The loader knows a library by the path it was given, the kernel a program by the file it
    // runs: their folders are what $ORIGIN stands for.
    std::string knownAs = reached.path;
    if (kind == CodeKind::Library) {
        char current[PATH_MAX];
        knownAs = path.front() == '/'                 ? path
                  : ::getcwd(current, sizeof current) ? joined(current, path)
                                                      : reached.path;
    }
    visit.checked.insert(knownAs);
    reason = detail::refusalOfWhatCodeBrings(reached.fd.get(), knownAs, kind, visit);
    if (!reason.empty())
        return {-1, std::move(reason), 0};
    return {reached.fd.release(), {}, 0};
}

TrustedCode openTrustedCode(const std::string& path, CodeKind kind) {
    detail::CodeVisit visit;
    TrustedCode code = detail::openTrustedCodeAt(path, kind, visit);
    // A path that leads to no file is no refusal of the rule.
    if (!code.ok() && code.error() == 0)
        writeProcessLog("ERROR", std::string("*** Refusing to ") +
                                     (kind == CodeKind::Library ? "load " : "start ") + path +
                                     ": " + code.refusal());
    return code;
}

std::string untrustedCodeReason(const std::string& path, CodeKind kind) {
    return openTrustedCode(path, kind).refusal();
}

} // namespace cv::platform
