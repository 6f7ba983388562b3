// Loaded with LD_PRELOAD into a till and the server it starts, this hook lets the fault matrix
// stop one process at one file operation of a payment, and lets chosen writes fail as on a
// full disk. It acts only inside the program named by CV_HOOK_PROGRAM; elsewhere every call
// goes straight through.
//
//   CV_HOOK_DIR   the folder of the hold's marker files (hold_point.h) and of "full"
//   CV_HOOK_AT    "<open|rename>-<before|after>:<name>[:<text>]": hold before or after an open,
//                 or a rename whose new name, has a file name matching the pattern <name>
//                 (fnmatch); with <text> only a rename of a file that holds that text, with
//                 "!<text>" only one of a file that does not. A link that gives a new file its
//                 name (as a file is created that must not replace one made meanwhile) is such a
//                 rename too.
//                 "close-before:<name>": hold before a descriptor of such a file is closed,
//                 that is after all that was written through it
//   CV_HOOK_FULL  name patterns separated by ',': while "<dir>/full" exists, a temporary file
//                 made for such a name ("<name>.<tail>", by mkostemp or an exclusive open)
//                 cannot be created: ENOSPC
//                 "unlink-before:<name>": hold before such a file is removed
//   The folder-relative calls (openat, renameat, linkat, unlinkat) hold and fail as their plain
//   forms.
//   A test that forks a copy of itself arms a hold in the copy alone with cv_file_hook_hold_at
//   (found with dlsym), whatever CV_HOOK_PROGRAM says.
//   CV_HOOK_CLOCK milliseconds since the epoch: the program's wall clock stands still there
//                 (clock_gettime CLOCK_REALTIME, gettimeofday), as if every moment of it were
//                 that one millisecond
#include "../fixtures/hold_point.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#define HOOK_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

struct Settings {
    bool active = false;
    std::string folder;
    std::string call; // "open" or "rename"
    bool after = false;
    std::string name;
    std::string text;
    std::vector<std::string> fullNames;
    long long frozenClockMs = -1;
};

std::string variable(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

std::string programName() {
    char path[4096];
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0)
        return {};
    const std::string_view full(path, static_cast<std::size_t>(length));
    return std::string(full.substr(full.rfind('/') + 1));
}

std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const auto end = text.find(separator, start);
        parts.push_back(text.substr(start, end - start));
        if (end == std::string::npos)
            return parts;
        start = end + 1;
    }
}

void readHoldPoint(Settings& settings, const std::string& at) {
    const auto parts = split(at, ':');
    const auto dash = parts[0].find('-');
    settings.call = parts[0].substr(0, dash);
    settings.after = dash != std::string::npos && parts[0].substr(dash + 1) == "after";
    settings.name = parts.size() > 1 ? parts[1] : "";
    settings.text = parts.size() > 2 ? parts[2] : "";
}

Settings readSettings() {
    Settings settings;
    settings.active =
        !variable("CV_HOOK_PROGRAM").empty() && variable("CV_HOOK_PROGRAM") == programName();
    settings.folder = variable("CV_HOOK_DIR");
    if (const std::string at = variable("CV_HOOK_AT"); !at.empty())
        readHoldPoint(settings, at);
    if (const std::string full = variable("CV_HOOK_FULL"); !full.empty())
        settings.fullNames = split(full, ',');
    if (const std::string clock = variable("CV_HOOK_CLOCK"); !clock.empty())
        settings.frozenClockMs = std::atoll(clock.c_str());
    return settings;
}

Settings& settings() {
    static Settings value = readSettings();
    return value;
}

// The hook's own file calls must not hold or fail.
thread_local bool insideHook = false;

struct HookScope {
    bool entered;
    HookScope() : entered(!insideHook) { insideHook = true; }
    ~HookScope() {
        if (entered)
            insideHook = false;
    }
};

bool nameMatches(std::string_view path, const std::string& pattern) {
    const std::string name(path.substr(path.rfind('/') + 1));
    return !pattern.empty() && ::fnmatch(pattern.c_str(), name.c_str(), 0) == 0;
}

template <typename Function> Function next(const char* name) {
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

bool fileHolds(const char* path, const std::string& text) {
    static const auto realOpen = next<int (*)(const char*, int, ...)>("open");
    const int fd = realOpen(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    std::string content;
    char buffer[8192];
    for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;)
        content.append(buffer, static_cast<std::size_t>(got));
    ::close(fd);
    return content.find(text) != std::string::npos;
}

// Whether this call, at this moment, is the hold point.
bool isHoldPoint(const char* call, bool after, const char* path, const char* renamedFrom) {
    const Settings& s = settings();
    if (!s.active || insideHook || path == nullptr || s.call != call || s.after != after ||
        !nameMatches(path, s.name) || cv::fixture::holdReleased(s.folder))
        return false;
    if (s.text.empty())
        return true;
    if (renamedFrom == nullptr)
        return false;
    return s.text[0] == '!' ? !fileHolds(renamedFrom, s.text.substr(1))
                            : fileHolds(renamedFrom, s.text);
}

void holdIfAt(const char* call, bool after, const char* path, const char* renamedFrom = nullptr) {
    const int savedErrno = errno;
    if (isHoldPoint(call, after, path, renamedFrom)) {
        const HookScope scope;
        cv::fixture::holdUntilReleased(settings().folder, [] {});
    }
    errno = savedErrno;
}

bool diskFullFor(const char* temporaryTemplate) {
    const Settings& s = settings();
    if (!s.active || insideHook || s.fullNames.empty())
        return false;
    std::string_view path(temporaryTemplate);
    if (const auto dot = path.rfind('.'); dot != std::string_view::npos)
        path = path.substr(0, dot);
    for (const std::string& pattern : s.fullNames) {
        if (nameMatches(path, pattern)) {
            const HookScope scope;
            return cv::fixture::holdFileExists(s.folder + "/full");
        }
    }
    return false;
}

// An exclusive create is how a writer makes its temporary file beside the one it replaces.
bool diskFullForCreate(const char* path, int flags) {
    return (flags & (O_CREAT | O_EXCL)) == (O_CREAT | O_EXCL) && path != nullptr &&
           diskFullFor(path);
}

// Where a name taken from an open folder stands, for reading the file it names.
std::string pathAt(int folder, const char* name) {
    if (name == nullptr || name[0] == '/' || folder == AT_FDCWD)
        return name != nullptr ? name : "";
    const int savedErrno = errno;
    char buffer[4096];
    const std::string link = "/proc/self/fd/" + std::to_string(folder);
    const ssize_t length = ::readlink(link.c_str(), buffer, sizeof buffer - 1);
    errno = savedErrno;
    if (length <= 0)
        return name;
    return std::string(buffer, static_cast<std::size_t>(length)) + "/" + name;
}

bool takesMode(int flags) {
    return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
}

// Each caller passes its own lambda, so each has its own resolved function.
template <typename Open, typename Call>
int hookedOpen(const char* name, const char* path, int flags, Call call) {
    static const auto real = next<Open>(name);
    if (diskFullForCreate(path, flags)) {
        errno = ENOSPC;
        return -1;
    }
    holdIfAt("open", false, path);
    const int fd = call(real);
    holdIfAt("open", true, path);
    return fd;
}

mode_t modeArgument(int flags, va_list arguments) {
    return takesMode(flags) ? static_cast<mode_t>(va_arg(arguments, unsigned)) : 0;
}

} // namespace

HOOK_EXPORT int open(const char* path, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = modeArgument(flags, arguments);
    va_end(arguments);
    using Open = int (*)(const char*, int, ...);
    return hookedOpen<Open>("open", path, flags,
                            [&](Open real) { return real(path, flags, mode); });
}

HOOK_EXPORT int openat(int folder, const char* path, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = modeArgument(flags, arguments);
    va_end(arguments);
    using Open = int (*)(int, const char*, int, ...);
    return hookedOpen<Open>("openat", path, flags,
                            [&](Open real) { return real(folder, path, flags, mode); });
}

// The 64-bit names are the same calls on this platform.
HOOK_EXPORT int open64(const char* path, int flags, ...) __attribute__((alias("open")));
HOOK_EXPORT int openat64(int folder, const char* path, int flags, ...)
    __attribute__((alias("openat")));

namespace {

// A rename, or a link that gives a new file its name: each is held as a rename. The
// folder-relative forms name the file they give a name to by its full path when a hold asks.
template <typename Call> int givingItsName(Call call, const char* from, const char* to) {
    holdIfAt("rename", false, to, from);
    const int result = call();
    holdIfAt("rename", true, to);
    return result;
}

std::string pathForRenameHold(int folder, const char* name) {
    const Settings& s = settings();
    return s.active && s.call == "rename" ? pathAt(folder, name) : "";
}

} // namespace

HOOK_EXPORT int rename(const char* from, const char* to) {
    static const auto real = next<int (*)(const char*, const char*)>("rename");
    return givingItsName([&] { return real(from, to); }, from, to);
}

HOOK_EXPORT int link(const char* from, const char* to) {
    static const auto real = next<int (*)(const char*, const char*)>("link");
    return givingItsName([&] { return real(from, to); }, from, to);
}

HOOK_EXPORT int renameat(int fromFolder, const char* from, int toFolder, const char* to) {
    static const auto real = next<int (*)(int, const char*, int, const char*)>("renameat");
    const std::string fromPath = pathForRenameHold(fromFolder, from);
    return givingItsName([&] { return real(fromFolder, from, toFolder, to); }, fromPath.c_str(),
                         to);
}

HOOK_EXPORT int linkat(int fromFolder, const char* from, int toFolder, const char* to, int flags) {
    static const auto real = next<int (*)(int, const char*, int, const char*, int)>("linkat");
    const std::string fromPath = pathForRenameHold(fromFolder, from);
    return givingItsName([&] { return real(fromFolder, from, toFolder, to, flags); },
                         fromPath.c_str(), to);
}

HOOK_EXPORT int close(int fd) {
    static const auto real = next<int (*)(int)>("close");
    // Only the program that holds at a close looks up what each descriptor names.
    if (settings().active && settings().call == "close") {
        const int savedErrno = errno;
        char path[4096];
        const std::string link = "/proc/self/fd/" + std::to_string(fd);
        const ssize_t length = ::readlink(link.c_str(), path, sizeof path - 1);
        errno = savedErrno;
        if (length > 0) {
            path[length] = '\0';
            holdIfAt("close", false, path);
        }
    }
    return real(fd);
}

HOOK_EXPORT int mkostemp(char* temporaryTemplate, int flags) {
    static const auto real = next<int (*)(char*, int)>("mkostemp");
    if (diskFullFor(temporaryTemplate)) {
        errno = ENOSPC;
        return -1;
    }
    return real(temporaryTemplate, flags);
}

HOOK_EXPORT int unlink(const char* path) {
    static const auto real = next<int (*)(const char*)>("unlink");
    holdIfAt("unlink", false, path);
    return real(path);
}

HOOK_EXPORT int unlinkat(int folder, const char* path, int flags) {
    static const auto real = next<int (*)(int, const char*, int)>("unlinkat");
    holdIfAt("unlink", false, path);
    return real(folder, path, flags);
}

HOOK_EXPORT void cv_file_hook_hold_at(const char* folder, const char* at) {
    Settings& s = settings();
    s.active = true;
    s.folder = folder;
    readHoldPoint(s, at);
}

// --- A wall clock that stands still ---------------------------------------------------------

HOOK_EXPORT int clock_gettime(clockid_t clock, timespec* time) {
    static const auto real = next<int (*)(clockid_t, timespec*)>("clock_gettime");
    const Settings& s = settings();
    if (clock != CLOCK_REALTIME || !s.active || s.frozenClockMs < 0)
        return real(clock, time);
    time->tv_sec = static_cast<time_t>(s.frozenClockMs / 1000);
    time->tv_nsec = static_cast<long>(s.frozenClockMs % 1000) * 1'000'000;
    return 0;
}

HOOK_EXPORT int gettimeofday(timeval* time, void* zone) {
    static const auto real = next<int (*)(timeval*, void*)>("gettimeofday");
    const Settings& s = settings();
    if (!s.active || s.frozenClockMs < 0)
        return real(time, zone);
    time->tv_sec = static_cast<time_t>(s.frozenClockMs / 1000);
    time->tv_usec = static_cast<suseconds_t>(s.frozenClockMs % 1000) * 1000;
    return 0;
}
