#include "cv/platform/message_window.h"

#include "owner_rule.h"
#include "unique_fd.h"
#include "warn_once.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QtGlobal>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace cv::platform {

namespace {

using Clock = std::chrono::steady_clock;

// A same-user sender writes its whole frame right after connecting; anything slower is a
// stuck or hostile peer and must not hold the window's thread for long.
constexpr auto frameReadTimeout = std::chrono::milliseconds(500);
constexpr auto replyWriteTimeout = std::chrono::milliseconds(500);

constexpr std::uint32_t frameMagic = 0x4D575643; // "CVWM"
constexpr std::uint32_t frameVersion = 1;
constexpr std::uint64_t noDataMarker = ~std::uint64_t{0};
constexpr std::size_t headerSize = 32;
constexpr std::size_t replySize = 8;
constexpr std::size_t hashedNameHexDigits = 32;

using detail::UniqueFd;

// --- folder and names ---------------------------------------------------------------------

// The folder the endpoints' folder lies in, held open (O_PATH): what was checked is what is
// used, whatever its path names meanwhile.
struct HeldFolder {
    UniqueFd fd;
    std::string path;
};

// The endpoints' folder, held open as HeldFolder is. Shared: a folder that one thread finds
// replaced and looks for anew stays open for another that still uses it.
struct WindowsFolder {
    std::shared_ptr<const UniqueFd> fd;
    std::string path;

    int get() const { return fd->get(); }
};

// Only a real folder of our own that nobody else may enter is trusted: anyone who could
// place a socket there could pose as any window.
std::string privateFolderRefusal(const struct stat& info, const std::string& folder, uid_t user) {
    if (!S_ISDIR(info.st_mode))
        return folder + " is not a folder";
    if (info.st_uid != user)
        return folder + " belongs to another user";
    if ((info.st_mode & (S_IRWXG | S_IRWXO)) != 0)
        return folder + " is open to other users";
    return {};
}

// Our user's home folder as the password database names it, without a trailing '/': the same
// for every process of the user, whatever its environment says (a till started with HOME unset
// or kept from another user by su). Looked up once per user.
std::optional<std::string> homeInPasswordDatabase(std::string& reason) {
    static std::mutex guard;
    // Never destroyed: a library's exit handler may still send a message after this one's
    // statics ended.
    static auto& known = *new std::optional<std::pair<uid_t, std::string>>;
    const uid_t user = ::geteuid();
    const std::lock_guard lock(guard);
    if (known && known->first == user)
        return known->second;
    passwd entry{};
    passwd* found = nullptr;
    std::vector<char> buffer(16384);
    const int error = ::getpwuid_r(user, &entry, buffer.data(), buffer.size(), &found);
    if (found == nullptr || entry.pw_dir == nullptr || entry.pw_dir[0] != '/') {
        reason = "user " + std::to_string(user) + " has no home folder in the password database" +
                 (error != 0 ? std::string(" (") + std::strerror(error) + ")" : std::string());
        return std::nullopt;
    }
    std::string home = entry.pw_dir;
    while (home.size() > 1 && home.back() == '/')
        home.pop_back();
    known.emplace(user, home);
    return home;
}

// Without a runtime folder the windows live in the user's home folder, where nobody else can
// make the folder first (in a folder anyone may write, such as /tmp, another user could, and
// so keep the user's till and server apart). The home is reached as a runtime folder is: a
// folder or link on its way that another user may change would let that user decide where the
// windows live. Nothing, with the reason, when the home folder cannot be reached so, does not
// exist, or others may add entries to it.
std::optional<HeldFolder> privateHomeFolder(std::string& reason) {
    const auto home = homeInPasswordDatabase(reason);
    if (!home)
        return std::nullopt;
    const std::string advice = "; set XDG_RUNTIME_DIR to a folder of the user's own";
    detail::ReachedEntry reached = detail::reachThroughTrustedFolders(*home);
    if (!reached.fd.valid()) {
        reason = "the home folder " + *home + " cannot be used: " + reached.refusal + advice;
        return std::nullopt;
    }
    const struct stat& info = reached.info;
    if (!S_ISDIR(info.st_mode)) {
        reason = "the home folder " + *home + " is not a folder" + advice;
        return std::nullopt;
    }
    if (info.st_uid != ::geteuid() && info.st_uid != 0) {
        reason = "the home folder " + *home + " belongs to another user" + advice;
        return std::nullopt;
    }
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        reason = "the home folder " + *home + " is open to other users" + advice;
        return std::nullopt;
    }
    return HeldFolder{std::move(reached.fd), *home == "/" ? std::string() : *home};
}

// XDG_RUNTIME_DIR is taken only for a folder of our own that nobody else may change, reached
// through folders and links nobody else may change either: `su` keeps the caller's, and in
// another user's folder that user could make or swap our windows' folder. Why it is not taken
// otherwise.
std::string runtimeFolderRefusal(const std::string& runtime, UniqueFd& held) {
    if (runtime.front() != '/')
        return runtime + " is not an absolute path";
    detail::ReachedEntry reached = detail::reachThroughTrustedFolders(runtime);
    if (!reached.fd.valid())
        return reached.refusal;
    if (!S_ISDIR(reached.info.st_mode))
        return runtime + " is not a folder";
    if (reached.info.st_uid != ::geteuid())
        return runtime + " belongs to another user (" + std::to_string(reached.info.st_uid) + ")";
    if ((reached.info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return runtime + " may be written by others than its owner";
    held = std::move(reached.fd);
    return {};
}

// XDG_RUNTIME_DIR as the environment names it now; unset when empty.
std::optional<std::string> runtimeFolderNamed() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime == nullptr || *runtime == '\0')
        return std::nullopt;
    return std::string(runtime);
}

// The folder the endpoints' folder lies in, with that folder's name: the runtime folder and
// "cv-windows", else the home folder and ".cv-windows". Nothing, with the reason in `problem`,
// when neither may be used; `passedOver` says why a runtime folder was not.
std::optional<std::pair<HeldFolder, const char*>>
windowFolderParent(const std::optional<std::string>& runtime, std::string& problem,
                   std::string& passedOver) {
    if (runtime) {
        UniqueFd held;
        const std::string refusal = runtimeFolderRefusal(*runtime, held);
        if (refusal.empty())
            return std::pair{HeldFolder{std::move(held), *runtime}, "cv-windows"};
        passedOver = "XDG_RUNTIME_DIR passed over: " + refusal;
    }
    std::string reason;
    auto home = privateHomeFolder(reason);
    if (!passedOver.empty())
        detail::warnOnce(
            passedOver +
            (home ? "; the message windows are in " + home->path + "/.cv-windows" : std::string()));
    if (!home) {
        problem = "no folder for message windows: " +
                  (passedOver.empty() ? std::string() : passedOver + "; ") + reason;
        return std::nullopt;
    }
    return std::pair{std::move(*home), ".cv-windows"};
}

// The endpoints' folder this process found last, and what for: the walk from "/" is made once,
// not at every message. It is used again while the environment names the same runtime folder,
// the user is the same, and its path still leads to that very folder (the same device and
// inode, which cannot be reused while the folder is held open), still a folder of ours that
// nobody else may enter. A runtime folder made anew (as at a new login), a windows' folder
// removed and made again or one spoiled is looked for anew. A folder on the way that changes
// while the windows' folder stays is not looked at again: nobody it would let in can reach into
// a folder that is ours alone, and one who replaces it is noticed.
struct KnownWindowsFolder {
    uid_t user = 0;
    std::optional<std::string> runtime;
    WindowsFolder folder;
    dev_t device = 0;
    ino_t inode = 0;
};

std::mutex knownWindowsFolderGuard;
// Never destroyed: a library's exit handler may still send a message after this one's statics
// ended. What it holds is let go at unload, below.
auto& knownWindowsFolder = *new std::optional<KnownWindowsFolder>;

// The held folder is closed when the library is unloaded, so that no descriptor outlives it.
struct ForgetWindowsFolderAtUnload {
    ~ForgetWindowsFolderAtUnload() {
        const std::lock_guard lock(knownWindowsFolderGuard);
        knownWindowsFolder.reset();
    }
} forgetWindowsFolderAtUnload;

std::optional<WindowsFolder> recallWindowsFolder(uid_t user,
                                                 const std::optional<std::string>& runtime) {
    KnownWindowsFolder known;
    {
        const std::lock_guard lock(knownWindowsFolderGuard);
        if (!knownWindowsFolder)
            return std::nullopt;
        known = *knownWindowsFolder;
    }
    struct stat now {};
    if (known.user == user && known.runtime == runtime &&
        ::stat(known.folder.path.c_str(), &now) == 0 && now.st_dev == known.device &&
        now.st_ino == known.inode && privateFolderRefusal(now, known.folder.path, user).empty())
        return known.folder;
    const std::lock_guard lock(knownWindowsFolderGuard);
    if (knownWindowsFolder && knownWindowsFolder->folder.fd == known.folder.fd)
        knownWindowsFolder.reset();
    return std::nullopt;
}

// The endpoints' folder held open, made first when `create` asks for it; nothing, with the
// reason in `problem`, when it is missing or not ours alone.
std::optional<WindowsFolder> windowFolder(bool create, std::string& problem) {
    const uid_t user = ::geteuid();
    const std::optional<std::string> runtime = runtimeFolderNamed();
    if (auto known = recallWindowsFolder(user, runtime))
        return known;
    std::string passedOver;
    auto parent = windowFolderParent(runtime, problem, passedOver);
    if (!parent)
        return std::nullopt;
    const auto& [base, name] = *parent;
    const std::string path = base.path + '/' + name;
    if (create && ::mkdirat(base.fd.get(), name, 0700) != 0 && errno != EEXIST) {
        problem = "cannot create " + path + ": " + std::strerror(errno);
        return std::nullopt;
    }
    // A link in its place is held as the link, and refused as no folder.
    UniqueFd fd(::openat(base.fd.get(), name, O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat info {};
    if (!fd.valid() || ::fstat(fd.get(), &info) != 0) {
        problem = path + ": " + std::strerror(errno);
        return std::nullopt;
    }
    problem = privateFolderRefusal(info, path, user);
    if (!problem.empty())
        return std::nullopt;
    WindowsFolder folder{std::make_shared<const UniqueFd>(std::move(fd)), path};
    const std::lock_guard lock(knownWindowsFolderGuard);
    knownWindowsFolder = KnownWindowsFolder{user, runtime, folder, info.st_dev, info.st_ino};
    return folder;
}

// Class and title keep letters, digits, '_' and '-'; every other byte becomes %XX, so the
// '.' between them is unambiguous and no name can climb out of the folder.
void appendEncoded(std::string& out, const std::string& text, bool lowerCase) {
    static constexpr char hexDigits[] = "0123456789ABCDEF";
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        const bool letter = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z');
        const bool plain = letter || (byte >= '0' && byte <= '9') || byte == '_' || byte == '-';
        if (letter && lowerCase && byte <= 'Z')
            out += static_cast<char>(byte - 'A' + 'a');
        else if (plain)
            out += c;
        else {
            out += '%';
            out += hexDigits[byte >> 4];
            out += hexDigits[byte & 0xF];
        }
    }
}

// bind and connect take a path of at most 107 bytes and have no form that starts in an open
// folder. The path "/proc/self/fd/<N>/<name>" is one: the kernel follows /proc/self/fd/<N> to
// the very folder that descriptor holds, not to whatever its path names now, so a folder
// renamed or swapped after it was checked changes nothing; and the path is as short whatever
// the folder's own path is.
constexpr std::string_view heldFolderPrefix = "/proc/self/fd/";
constexpr std::size_t mostDescriptorDigits = 10;
constexpr std::size_t mostPlainNameLength =
    sizeof(sockaddr_un::sun_path) - 1 - heldFolderPrefix.size() - mostDescriptorDigits - 1;

// A window's socket name in the folder: the same for every process, whatever the folder.
std::string socketName(const std::string& className, const std::string& title) {
    std::string name;
    appendEncoded(name, className, false);
    name += '.';
    appendEncoded(name, title, true);
    if (name.size() <= mostPlainNameLength)
        return name;
    // '~' never comes out of the encoding, so a hashed name cannot meet a plain one.
    const QByteArray hashedName =
        "~" + QCryptographicHash::hash(QByteArray::fromStdString(name), QCryptographicHash::Sha256)
                  .toHex()
                  .left(hashedNameHexDigits);
    return hashedName.toStdString();
}

std::string lockNameOf(const std::string& socketName) {
    return socketName + ".lock";
}

// --- socket helpers -----------------------------------------------------------------------

// The address of the socket `name` in the held folder `folderFd` (see heldFolderPrefix).
sockaddr_un addressIn(int folderFd, const std::string& name) {
    const std::string path = std::string(heldFolderPrefix) + std::to_string(folderFd) + '/' + name;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), path.size());
    return address;
}

int remainingMilliseconds(Clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

bool waitFor(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        pollfd entry{fd, events, 0};
        const int ready = ::poll(&entry, 1, remainingMilliseconds(deadline));
        if (ready > 0)
            return true;
        if (ready == 0 || errno != EINTR)
            return false;
    }
}

bool writeAll(int fd, const char* bytes, std::size_t size, Clock::time_point deadline) {
    while (size > 0) {
        const ssize_t written = ::send(fd, bytes, size, MSG_NOSIGNAL);
        if (written > 0) {
            bytes += written;
            size -= static_cast<std::size_t>(written);
        } else if (written < 0 && errno == EINTR) {
            continue;
        } else if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!waitFor(fd, POLLOUT, deadline))
                return false;
        } else {
            return false;
        }
    }
    return true;
}

// Reads until `size` bytes have come, the peer has closed, the deadline has passed or an error
// occurred; returns how many bytes came.
std::size_t readUpTo(int fd, char* bytes, std::size_t size, Clock::time_point deadline) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t got = ::recv(fd, bytes + done, size - done, 0);
        if (got > 0) {
            done += static_cast<std::size_t>(got);
        } else if (got < 0 && errno == EINTR) {
            continue;
        } else if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!waitFor(fd, POLLIN, deadline))
                break;
        } else {
            break;
        }
    }
    return done;
}

enum class ConnectOutcome { Connected, Busy, Refused, Failed };

// Busy: a live endpoint whose queue of waiting connections is full.
ConnectOutcome connectTo(const WindowsFolder& folder, const std::string& name,
                         UniqueFd& connection) {
    connection.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!connection.valid())
        return ConnectOutcome::Failed;
    const sockaddr_un address = addressIn(folder.get(), name);
    for (;;) {
        if (::connect(connection.get(), reinterpret_cast<const sockaddr*>(&address),
                      sizeof address) == 0)
            return ConnectOutcome::Connected;
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN)
            return ConnectOutcome::Busy;
        return errno == ECONNREFUSED ? ConnectOutcome::Refused : ConnectOutcome::Failed;
    }
}

// Removes a socket file nobody listens on. The lock is held by a live endpoint for its whole
// life (also between its bind and listen), so taking it proves the file is stale.
void removeStaleSocket(const WindowsFolder& folder, const std::string& name) {
    const UniqueFd lock(::openat(folder.get(), lockNameOf(name).c_str(),
                                 O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (lock.valid() && ::flock(lock.get(), LOCK_EX | LOCK_NB) == 0)
        ::unlinkat(folder.get(), name.c_str(), 0);
}

// --- frames -------------------------------------------------------------------------------

template <typename T> void put(std::string& frame, std::size_t offset, T value) {
    std::memcpy(frame.data() + offset, &value, sizeof value);
}

template <typename T> T take(const std::array<char, headerSize>& header, std::size_t offset) {
    T value;
    std::memcpy(&value, header.data() + offset, sizeof value);
    return value;
}

std::string encodeFrame(const CopyData& message) {
    const std::size_t dataSize = message.data ? message.data->size() : 0;
    std::string frame(headerSize, '\0');
    put(frame, 0, frameMagic);
    put(frame, 4, frameVersion);
    put(frame, 8, static_cast<std::int64_t>(message.wParam));
    put(frame, 16, static_cast<std::uint64_t>(message.command));
    put(frame, 24, message.data ? std::uint64_t{dataSize} : noDataMarker);
    if (message.data)
        frame += *message.data;
    return frame;
}

void report(const std::string& className, const std::string& title, const char* what) {
    qWarning("message window %s \"%s\": %s", className.c_str(), title.c_str(), what);
}

} // namespace

std::string messageWindowFolder(std::string* problem, std::string* passedOver) {
    std::string reason;
    std::string runtimePassedOver;
    const auto parent = windowFolderParent(runtimeFolderNamed(), reason, runtimePassedOver);
    if (passedOver)
        *passedOver = runtimePassedOver;
    if (!parent) {
        if (problem)
            *problem = reason;
        return {};
    }
    return parent->first.path + '/' + parent->second;
}

std::string messageWindowPath(const std::string& className, const std::string& title) {
    const std::string folder = messageWindowFolder();
    return folder.empty() ? std::string() : folder + '/' + socketName(className, title);
}

namespace {

// Connects to a window's endpoint; a socket file nobody listens on any more is removed.
ConnectOutcome probeWindow(const std::string& className, const std::string& title,
                           UniqueFd& probe) {
    std::string ignoredReason;
    const auto folder = windowFolder(false, ignoredReason);
    if (!folder)
        return ConnectOutcome::Failed;
    const std::string name = socketName(className, title);
    const ConnectOutcome outcome = connectTo(*folder, name, probe);
    if (outcome == ConnectOutcome::Refused)
        removeStaleSocket(*folder, name);
    return outcome;
}

} // namespace

bool windowExists(const std::string& className, const std::string& title) {
    UniqueFd probe;
    const ConnectOutcome outcome = probeWindow(className, title, probe);
    return outcome == ConnectOutcome::Connected || outcome == ConnectOutcome::Busy;
}

std::optional<pid_t> windowProcessId(const std::string& className, const std::string& title) {
    UniqueFd probe;
    switch (probeWindow(className, title, probe)) {
    case ConnectOutcome::Connected:
        break;
    case ConnectOutcome::Busy:
        return 0;
    case ConnectOutcome::Refused:
    case ConnectOutcome::Failed:
        return std::nullopt;
    }
    // The credentials are those of the process that made the endpoint listen.
    ucred listener{};
    socklen_t size = sizeof listener;
    if (::getsockopt(probe.get(), SOL_SOCKET, SO_PEERCRED, &listener, &size) != 0)
        return 0;
    return listener.pid;
}

SendResult sendCopyData(const std::string& className, const std::string& title,
                        const CopyData& message, std::chrono::milliseconds replyTimeout) {
    const SendResult notDelivered{SendStatus::NotDelivered, 0};
    if (message.data && message.data->size() > maxCopyDataSize)
        return notDelivered;
    const auto deadline = Clock::now() + replyTimeout;
    std::string ignoredReason;
    const auto folder = windowFolder(false, ignoredReason);
    if (!folder)
        return notDelivered;
    const std::string name = socketName(className, title);

    UniqueFd connection;
    for (;;) {
        const ConnectOutcome outcome = connectTo(*folder, name, connection);
        if (outcome == ConnectOutcome::Connected)
            break;
        if (outcome != ConnectOutcome::Busy || Clock::now() >= deadline)
            return notDelivered;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    // The receiver drops a frame that does not arrive whole, so a failed write never reaches
    // the handler.
    const std::string frame = encodeFrame(message);
    if (!writeAll(connection.get(), frame.data(), frame.size(), deadline))
        return notDelivered;

    std::array<char, replySize> reply{};
    if (readUpTo(connection.get(), reply.data(), reply.size(), deadline) != reply.size())
        return {SendStatus::NoReply, 0};
    std::int64_t value = 0;
    std::memcpy(&value, reply.data(), sizeof value);
    return {SendStatus::Delivered, value};
}

// --- MessageEndpoint ------------------------------------------------------------------------

MessageEndpoint::MessageEndpoint(std::string className, std::string title, Handler handler,
                                 QObject* parent)
    : QObject(parent), className_(std::move(className)), title_(std::move(title)),
      handler_(std::move(handler)) {}

MessageEndpoint::~MessageEndpoint() {
    close();
}

bool MessageEndpoint::fail(std::string reason) {
    lastError_ = std::move(reason);
    if (listenFd_ >= 0)
        ::close(std::exchange(listenFd_, -1));
    if (lockFd_ >= 0)
        ::close(std::exchange(lockFd_, -1));
    if (folderFd_ >= 0)
        ::close(std::exchange(folderFd_, -1));
    return false;
}

bool MessageEndpoint::open() {
    if (isOpen())
        return true;
    lastError_.clear();
    std::string folderError;
    auto folder = windowFolder(true, folderError);
    if (!folder)
        return fail(folderError);
    socketName_ = socketName(className_, title_);
    socketPath_ = folder->path + '/' + socketName_;
    // The endpoint holds the folder as long as it lives, apart from the one the process knows.
    folderFd_ = ::fcntl(folder->get(), F_DUPFD_CLOEXEC, 0);
    if (folderFd_ < 0)
        return fail("cannot hold " + folder->path + ": " + std::strerror(errno));

    lockFd_ = ::openat(folderFd_, lockNameOf(socketName_).c_str(),
                       O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lockFd_ < 0)
        return fail("cannot open the lock of " + socketPath_ + ": " + std::strerror(errno));
    if (::flock(lockFd_, LOCK_EX | LOCK_NB) != 0)
        return fail("a live window already has the name " + socketPath_);

    // Holding the lock, any socket file left at the path belongs to a dead endpoint.
    if (::unlinkat(folderFd_, socketName_.c_str(), 0) != 0 && errno != ENOENT)
        return fail("cannot remove the stale " + socketPath_ + ": " + std::strerror(errno));
    listenFd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listenFd_ < 0)
        return fail(std::string("cannot create a socket: ") + std::strerror(errno));
    const sockaddr_un address = addressIn(folderFd_, socketName_);
    if (::bind(listenFd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return fail("cannot bind " + socketPath_ + ": " + std::strerror(errno));
    if (::listen(listenFd_, SOMAXCONN) != 0) {
        ::unlinkat(folderFd_, socketName_.c_str(), 0);
        return fail("cannot listen on " + socketPath_ + ": " + std::strerror(errno));
    }

    notifier_ = new QSocketNotifier(listenFd_, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] { serveOneConnection(); });
    return true;
}

namespace {

// No exception may leave the dispatch on the event loop: a failed handler gives no answer.
std::optional<std::int64_t> callGuarded(const MessageEndpoint::Handler& handler,
                                        const CopyData& message) {
    try {
        return handler(message);
    } catch (const std::exception& error) {
        qWarning("message window handler failed on command %llu: %s",
                 static_cast<unsigned long long>(message.command), error.what());
    } catch (...) {
        qWarning("message window handler failed on command %llu",
                 static_cast<unsigned long long>(message.command));
    }
    return std::nullopt;
}

} // namespace

void MessageEndpoint::close() {
    if (!isOpen())
        return;
    // close() may run inside the notifier's own activation (a handler closing its window).
    if (notifier_) {
        notifier_->setEnabled(false);
        notifier_->deleteLater();
    }
    // Unlink while still holding the lock, so a successor's fresh socket is never removed.
    ::unlinkat(folderFd_, socketName_.c_str(), 0);
    ::close(std::exchange(listenFd_, -1));
    ::close(std::exchange(lockFd_, -1));
    ::close(std::exchange(folderFd_, -1));
}

void MessageEndpoint::serveOneConnection() {
    if (!isOpen())
        return;
    const UniqueFd connection(::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (!connection.valid())
        return;

    ucred peer{};
    socklen_t peerSize = sizeof peer;
    if (::getsockopt(connection.get(), SOL_SOCKET, SO_PEERCRED, &peer, &peerSize) != 0)
        return;
    // A peer of another user gets the refusal -1 for its message; the handler never sees it.
    const bool stranger = peer.uid != ::geteuid();

    const auto deadline = Clock::now() + frameReadTimeout;
    std::array<char, headerSize> header{};
    const std::size_t headerBytes =
        readUpTo(connection.get(), header.data(), header.size(), deadline);
    if (headerBytes == 0)
        return; // a window search probing for a live endpoint
    if (headerBytes != header.size()) {
        report(className_, title_, "dropped an incomplete message");
        return;
    }
    if (take<std::uint32_t>(header, 0) != frameMagic ||
        take<std::uint32_t>(header, 4) != frameVersion) {
        report(className_, title_, "dropped a malformed message");
        return;
    }

    CopyData message;
    message.senderProcessId = peer.pid;
    message.wParam = static_cast<std::intptr_t>(take<std::int64_t>(header, 8));
    message.command = static_cast<std::uintptr_t>(take<std::uint64_t>(header, 16));
    const auto dataSize = take<std::uint64_t>(header, 24);
    if (dataSize != noDataMarker) {
        if (dataSize > maxCopyDataSize) {
            report(className_, title_, "dropped an oversized message");
            return;
        }
        std::string data(static_cast<std::size_t>(dataSize), '\0');
        if (readUpTo(connection.get(), data.data(), data.size(), deadline) != data.size()) {
            report(className_, title_, "dropped an incomplete message");
            return;
        }
        message.data = std::move(data);
    }

    // The handler may run a nested event loop that serves further connections, and may even
    // close this endpoint: from here on only locals are used.
    std::int64_t result = -1;
    if (stranger) {
        report(className_, title_, "refused a peer of another user");
    } else if (const auto answer = callGuarded(handler_, message)) {
        result = *answer;
    } else {
        return; // no reply: the sender cannot take the failure for an answer
    }
    std::array<char, replySize> reply{};
    std::memcpy(reply.data(), &result, sizeof result);
    writeAll(connection.get(), reply.data(), reply.size(), Clock::now() + replyWriteTimeout);
}

} // namespace cv::platform
