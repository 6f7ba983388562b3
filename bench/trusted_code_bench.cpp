// The trust rule's check that every library load and every program start goes through: a
// library of the home with what it brings (CV_Master.so: its libraries beside it and in the
// subfolders the loader tries first), and crafted libraries that the dependency reader must stay
// bounded on.
//
// The first check in a process also asks the loader which subfolders it searches, which starts
// it once: FirstCheckInAFreshProcess gives what the first check costs more than a later one, in
// a fresh process each time, beside StartTheLoaderOnce, one start of the loader as it is asked.
// SystemCallsOfALaterCheck counts the system calls of one later check.
#include "cv/platform/file_bytes.h"
#include "cv/platform/trusted_file.h"

#include "../tests/fixtures/crafted_library.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <link.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

extern char** environ;

namespace {

const std::string clientLibrary = std::string(CV_BENCH_HOME_DIR) + "/CV_Master.so";
constexpr const char* firstCheckMode = "--first-check-of-a-fresh-process";

bool checkPasses(const std::string& library) {
    return cv::platform::openTrustedCode(library, cv::platform::CodeKind::Library).ok();
}

void CheckTheClientLibraryOfTheHome(benchmark::State& state) {
    for (auto _ : state) {
        const cv::platform::TrustedCode code =
            cv::platform::openTrustedCode(clientLibrary, cv::platform::CodeKind::Library);
        if (!code.ok())
            state.SkipWithError(code.refusal().c_str());
    }
}
BENCHMARK(CheckTheClientLibraryOfTheHome)->Unit(benchmark::kMillisecond);

double secondsOf(const std::function<void()>& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Runs `argv` with this process's environment plus `extra`, its output to /dev/null; whether it
// ended with 0.
bool runToTheEnd(const std::vector<std::string>& arguments, const std::vector<std::string>& extra) {
    std::vector<std::string> texts = arguments;
    std::vector<char*> argv;
    for (std::string& text : texts)
        argv.push_back(text.data());
    argv.push_back(nullptr);
    std::vector<std::string> environment(extra);
    for (char** entry = environ; *entry != nullptr; ++entry)
        environment.emplace_back(*entry);
    std::vector<char*> envp;
    for (std::string& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    ::posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t child = -1;
    const int error = ::posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), envp.data());
    ::posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    return error == 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

// In a fresh process: the first check of the client library and a later one, in seconds, on
// standard output.
int timeTheFirstCheck() {
    bool passed = true;
    const double first = secondsOf([&] { passed = checkPasses(clientLibrary) && passed; });
    const double later = secondsOf([&] { passed = checkPasses(clientLibrary) && passed; });
    std::printf("%.9f %.9f\n", first, later);
    return passed ? 0 : 1;
}

void FirstCheckInAFreshProcess(benchmark::State& state) {
    char self[PATH_MAX] = {};
    if (::readlink("/proc/self/exe", self, sizeof self - 1) <= 0) {
        state.SkipWithError("this program cannot be found");
        return;
    }
    const std::string thisProgram = self;
    for (auto _ : state) {
        FILE* child = ::popen((thisProgram + " " + firstCheckMode).c_str(), "r");
        double first = 0, later = 0;
        const bool read = child && std::fscanf(child, "%lf %lf", &first, &later) == 2;
        if (!child || ::pclose(child) != 0 || !read) {
            state.SkipWithError("the fresh process did not check the library");
            return;
        }
        state.SetIterationTime(first - later);
    }
}
BENCHMARK(FirstCheckInAFreshProcess)->UseManualTime()->Unit(benchmark::kMillisecond);

int readInterpreter(dl_phdr_info* info, std::size_t, void* interpreter) {
    for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
        if (info->dlpi_phdr[i].p_type == PT_INTERP)
            *static_cast<std::string*>(interpreter) =
                reinterpret_cast<const char*>(info->dlpi_addr + info->dlpi_phdr[i].p_vaddr);
    }
    return 1;
}

// The loader asked what it searches, as the first check asks it.
void StartTheLoaderOnce(benchmark::State& state) {
    std::string loader;
    ::dl_iterate_phdr(&readInterpreter, &loader);
    const std::vector<std::string> arguments{
        loader,      "--library-path",     "/dev/null/cv-loader-probe",
        "--preload", "cv-loader-probe.so", "--list",
        loader};
    for (auto _ : state) {
        bool ended = false;
        state.SetIterationTime(
            secondsOf([&] { ended = runToTheEnd(arguments, {"LD_DEBUG=libs"}); }));
        if (!ended)
            state.SkipWithError("the loader did not answer");
    }
}
BENCHMARK(StartTheLoaderOnce)->UseManualTime()->Unit(benchmark::kMillisecond);

// The system calls a child makes between two stops it makes itself, counted by tracing it.
class SystemCallCounter {
public:
    // Stops the child, which is to trace, until its tracer lets it go on.
    static void stopHere() { ::raise(SIGSTOP); }

    explicit SystemCallCounter(pid_t child) : child_(child) {
        int status = 0;
        ok_ = ::waitpid(child_, &status, 0) == child_ && WIFSTOPPED(status) &&
              ::ptrace(PTRACE_SETOPTIONS, child_, nullptr,
                       PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL) == 0;
    }
    ~SystemCallCounter() {
        ::kill(child_, SIGKILL);
        ::waitpid(child_, nullptr, 0);
    }

    // Lets the child go on to its next stop without counting.
    bool skipToNextStop() { return ok_ && resumeUntilStop(PTRACE_CONT) >= 0; }
    // Lets the child go on to its next stop; the system calls it made on the way, or -1.
    long countToNextStop() { return ok_ ? resumeUntilStop(PTRACE_SYSCALL) : -1; }

private:
    long resumeUntilStop(__ptrace_request how) {
        long stops = 0;
        for (;;) {
            int status = 0;
            if (::ptrace(how, child_, nullptr, nullptr) != 0 ||
                ::waitpid(child_, &status, 0) != child_ || !WIFSTOPPED(status))
                return -1;
            if (WSTOPSIG(status) == (SIGTRAP | 0x80))
                ++stops; // on entering and on leaving each call
            else if (WSTOPSIG(status) == SIGSTOP)
                return stops / 2;
        }
    }
    pid_t child_;
    bool ok_ = false;
};

void SystemCallsOfALaterCheck(benchmark::State& state) {
    for (auto _ : state) {
        const pid_t child = ::fork();
        if (child == 0) {
            ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
            SystemCallCounter::stopHere();
            checkPasses(clientLibrary);
            SystemCallCounter::stopHere();
            const bool passed = checkPasses(clientLibrary);
            SystemCallCounter::stopHere();
            SystemCallCounter::stopHere();
            _exit(passed ? 0 : 1);
        }
        SystemCallCounter counter(child);
        const bool skipped = counter.skipToNextStop();
        const long check = counter.countToNextStop();
        // What stopping itself takes.
        const long stop = counter.countToNextStop();
        if (!skipped || check < 0 || stop < 0) {
            state.SkipWithError("the check could not be traced");
            return;
        }
        state.counters["calls"] = static_cast<double>(check - stop);
    }
}
BENCHMARK(SystemCallsOfALaterCheck)->Iterations(3)->Unit(benchmark::kMillisecond);

// Arguments: the needed entries and the size of the text they all name.
void RefuseACraftedLibrary(benchmark::State& state) {
    QTemporaryDir dir;
    const std::string library = dir.filePath("crafted.so").toStdString();
    if (!cv::platform::replaceFileAtomically(
            library,
            cv::test::libraryNeedingOneText(static_cast<std::size_t>(state.range(0)),
                                            static_cast<std::size_t>(state.range(1))),
            0600)) {
        state.SkipWithError("cannot write the crafted library");
        return;
    }
    for (auto _ : state) {
        const cv::platform::TrustedCode code =
            cv::platform::openTrustedCode(library, cv::platform::CodeKind::Library);
        if (code.ok())
            state.SkipWithError("the crafted library passed");
    }
}
BENCHMARK(RefuseACraftedLibrary)
    ->Args({65530, 1 << 20})
    ->Args({1000, 64 << 10})
    ->Unit(benchmark::kMillisecond);

// A library of the user's own that needs 1,024 libraries and names /usr 1,024 times as its
// search path.
void CheckALibraryNeedingManyInOneFolderOften(benchmark::State& state) {
    QTemporaryDir dir;
    const std::string library = dir.filePath("crafted.so").toStdString();
    std::string searchPath = "/usr";
    for (int i = 1; i < 1024; ++i)
        searchPath += ":/usr";
    if (!cv::platform::replaceFileAtomically(
            library, cv::test::libraryNeedingMany(1024, searchPath), 0600)) {
        state.SkipWithError("cannot write the crafted library");
        return;
    }
    for (auto _ : state)
        cv::platform::openTrustedCode(library, cv::platform::CodeKind::Library);
}
BENCHMARK(CheckALibraryNeedingManyInOneFolderOften)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], firstCheckMode) == 0)
        return timeTheFirstCheck();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
