#include "loader_subfolders.h"

#include "unique_fd.h"

#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>

extern char** environ;

namespace cv::platform::detail {

namespace {

// A folder that cannot exist (/dev/null is no folder): nothing is found or loaded there, and
// the loader's answer names it in front of each subfolder.
constexpr std::string_view probeFolder = "/dev/null/cv-loader-probe";
constexpr const char* missingLibrary = "cv-loader-probe.so";
// The loader answers within milliseconds; a loaded machine may keep it waiting far longer.
constexpr std::chrono::seconds answerWait(30);
// Its answer for one missing library is a few KiB, the system's folders included.
constexpr std::size_t mostAnswerBytes = 1 << 20;

// This process's environment for the loader, less the loader's settings that would load code
// of their own (LD_PRELOAD, LD_AUDIT) or send its answer elsewhere (LD_DEBUG_OUTPUT).
// LD_HWCAP_MASK and GLIBC_TUNABLES stay: they choose the subfolders for the code loaded too.
std::vector<std::string> askingEnvironment() {
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view variable(*entry);
        if (!variable.starts_with("LD_") || variable.starts_with("LD_HWCAP_MASK="))
            environment.emplace_back(variable);
    }
    environment.emplace_back("LD_DEBUG=libs");
    return environment;
}

std::vector<char*> pointersTo(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (std::string& text : texts)
        pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

struct SpawnActions {
    SpawnActions() { ::posix_spawn_file_actions_init(&actions); }
    ~SpawnActions() { ::posix_spawn_file_actions_destroy(&actions); }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;
    posix_spawn_file_actions_t actions;
};

// Waits for the loader to end, ending it when it takes longer than answerWait. Whether it
// ended by itself.
bool waitForLoader(pid_t loader) {
    bool inTime = true;
    // Without a process descriptor (the host program reaps every child itself, and it is gone
    // already) there is nothing left to wait for.
    const UniqueFd process(static_cast<int>(::syscall(SYS_pidfd_open, loader, 0)));
    if (process.valid()) {
        const auto deadline = std::chrono::steady_clock::now() + answerWait;
        pollfd ended{process.get(), POLLIN, 0};
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            const int got = ::poll(&ended, 1, static_cast<int>(std::max<long>(left.count(), 0)));
            if (got < 0 && errno == EINTR)
                continue;
            if (got == 0) {
                inTime = false;
                ::syscall(SYS_pidfd_send_signal, process.get(), SIGKILL, nullptr, 0);
            }
            break;
        }
    }
    while (::waitpid(loader, nullptr, 0) < 0 && errno == EINTR) {
    }
    return inTime;
}

struct Answer {
    std::string text;
    std::string failure;
};

// What the loader prints while it looks for a missing library in the probe folder: it lists
// only the loader itself (--list), runs nothing and loads nothing.
Answer askLoader(const std::string& loader) {
    const auto failed = [](std::string reason) { return Answer{{}, std::move(reason)}; };
    // A file in memory that cannot grow beyond the answer's bound, whatever the loader writes.
    const UniqueFd output(::memfd_create("cv-loader-answer", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (!output.valid() || ::ftruncate(output.get(), mostAnswerBytes) != 0 ||
        ::fcntl(output.get(), F_ADD_SEALS, F_SEAL_GROW | F_SEAL_SHRINK) != 0)
        return failed(std::string("no room for its answer: ") + std::strerror(errno));
    SpawnActions spawn;
    int error =
        ::posix_spawn_file_actions_addopen(&spawn.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (error == 0)
        error = ::posix_spawn_file_actions_addopen(&spawn.actions, STDOUT_FILENO, "/dev/null",
                                                   O_WRONLY, 0);
    if (error == 0)
        error = ::posix_spawn_file_actions_adddup2(&spawn.actions, output.get(), STDERR_FILENO);
    if (error == 0)
        error = ::posix_spawn_file_actions_addclosefrom_np(&spawn.actions, STDERR_FILENO + 1);
    if (error != 0)
        return failed(std::string("cannot prepare its start: ") + std::strerror(error));
    std::vector<std::string> arguments{loader,      "--library-path", std::string(probeFolder),
                                       "--preload", missingLibrary,   "--list",
                                       loader};
    std::vector<std::string> environment = askingEnvironment();
    const std::vector<char*> argv = pointersTo(arguments);
    const std::vector<char*> envp = pointersTo(environment);
    pid_t child = -1;
    error =
        ::posix_spawn(&child, loader.c_str(), &spawn.actions, nullptr, argv.data(), envp.data());
    if (error != 0)
        return failed(std::string("cannot start it: ") + std::strerror(error));
    if (!waitForLoader(child))
        return failed("it did not answer within " + std::to_string(answerWait.count()) + " s");
    // The loader wrote through the file's own offset, which it shares with us.
    const off_t written = ::lseek(output.get(), 0, SEEK_CUR);
    if (written < 0)
        return failed(std::string("its answer cannot be read: ") + std::strerror(errno));
    std::string text(static_cast<std::size_t>(written), '\0');
    const ssize_t got = ::pread(output.get(), text.data(), text.size(), 0);
    if (got < 0)
        return failed(std::string("its answer cannot be read: ") + std::strerror(errno));
    text.resize(static_cast<std::size_t>(got));
    return {std::move(text), {}};
}

// A subfolder of one or more names, none of them "." or "..": nothing else stays inside a search
// folder.
bool isPlainSubfolder(std::string_view subfolder) {
    for (std::size_t start = 0; start <= subfolder.size();) {
        const std::size_t end = std::min(subfolder.find('/', start), subfolder.size());
        const std::string_view name = subfolder.substr(start, end - start);
        if (name.empty() || name == "." || name == "..")
            return false;
        start = end + 1;
    }
    return true;
}

// The subfolders of the probe folder that `list`, a "search path=" list, names in its order;
// nothing when it names anything else.
std::optional<std::vector<std::string>> subfoldersInList(std::string_view list) {
    std::vector<std::string> subfolders;
    for (std::size_t start = 0; start <= list.size();) {
        const std::size_t end = std::min(list.find(':', start), list.size());
        const std::string_view folder = list.substr(start, end - start);
        start = end + 1;
        if (!folder.starts_with(probeFolder))
            return std::nullopt;
        const std::string_view rest = folder.substr(probeFolder.size());
        if (rest.empty()) {
            subfolders.emplace_back();
            continue;
        }
        if (rest.front() != '/' || !isPlainSubfolder(rest.substr(1)))
            return std::nullopt;
        subfolders.emplace_back(rest.substr(1));
    }
    // The folder itself comes last, after every subfolder.
    if (!subfolders.back().empty() ||
        std::count(subfolders.begin(), subfolders.end(), std::string()) != 1)
        return std::nullopt;
    return subfolders;
}

// The subfolders of the loader's "search path=" line that lists the probe folder; nothing when
// there is none or it lists anything else. Each line is read once.
std::optional<std::vector<std::string>> subfoldersIn(std::string_view answer) {
    constexpr std::string_view label = "search path=";
    for (std::size_t start = 0; start < answer.size();) {
        const std::size_t end = std::min(answer.find('\n', start), answer.size());
        const std::string_view line = answer.substr(start, end - start);
        start = end + 1;
        const std::size_t at = line.find(label);
        if (at == std::string_view::npos)
            continue;
        // The list ends where the loader names its origin ("\t\t(LD_LIBRARY_PATH)").
        std::string_view list = line.substr(at + label.size());
        list = list.substr(0, list.find('\t'));
        if (list.starts_with(probeFolder))
            return subfoldersInList(list);
    }
    return std::nullopt;
}

// The program, which dl_iterate_phdr names first, and its PT_INTERP.
int readInterpreterOfProgram(dl_phdr_info* info, std::size_t, void* interpreter) {
    for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
        if (info->dlpi_phdr[i].p_type == PT_INTERP)
            *static_cast<std::string*>(interpreter) =
                reinterpret_cast<const char*>(info->dlpi_addr + info->dlpi_phdr[i].p_vaddr);
    }
    return 1;
}

} // namespace

LoaderSubfolders subfoldersTheLoaderSearches(const std::string& loader) {
    static std::mutex guard;
    static std::map<std::string, std::vector<std::string>> known;
    const std::lock_guard lock(guard);
    if (const auto found = known.find(loader); found != known.end())
        return {found->second, {}};
    if (loader.empty())
        return {{}, "cannot tell which folders the loader searches: this program has none"};
    const std::string cannotTell = "cannot tell which folders the loader " + loader + " searches";
    const Answer answer = askLoader(loader);
    if (!answer.failure.empty())
        return {{}, cannotTell + ": " + answer.failure};
    auto subfolders = subfoldersIn(answer.text);
    if (!subfolders)
        return {{}, cannotTell + ": it did not name them"};
    known.emplace(loader, *subfolders);
    return {std::move(*subfolders), {}};
}

const std::string& loaderOfThisProcess() {
    static const std::string loader = [] {
        std::string interpreter;
        ::dl_iterate_phdr(&readInterpreterOfProgram, &interpreter);
        return interpreter;
    }();
    return loader;
}

} // namespace cv::platform::detail
