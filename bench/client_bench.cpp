// The client library as a till uses it: a payment from MakePayment to its return against a
// running server that starts its step 50 ms after the request, and how much a host grows by
// loading CV_Master.so and making one payment.
//
// The server is the real cvserver, copied into a temporary home folder with the libraries it
// needs and the tests' fake manager (answering at once) as CV_Server.so; endpoints live in a
// private runtime folder.
#include "bench_home.h"

#include "cv/cv_master.h"
#include "cv/platform/library.h"
#include "cv/platform/message_window.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fcntl.h>
#include <stdexcept>
#include <string>

extern char** environ;

namespace {

using cv::bench::homeFolder;

// A home folder with the server and the fake manager; the current folder, so the library finds
// it there.
cv::bench::BenchHome fakeManagerHome() {
    return cv::bench::BenchHome{{"CV_Server.so", cv::bench::fixtureFolder + "/fake_manager.so"}};
}

// The peak resident size (kB) of one run of tillodesk with these arguments.
long peakResidentKb(const std::vector<std::string>& arguments) {
    const std::string program = homeFolder + "/tillodesk";
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const auto& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&quiet, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, program.c_str(), &quiet, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&quiet);
    if (spawned != 0)
        return -1;
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid)
        return -1;
    return usage.ru_maxrss;
}

// A host (tillodesk) that loads CV_Master.so and makes one payment, against the same host
// that only starts and ends.
void HostGrowthFromOnePayment(benchmark::State& state) {
    const cv::bench::BenchHome home = fakeManagerHome();
    if (chdir(home.path().c_str()) != 0) {
        state.SkipWithError("no home folder");
        return;
    }
    long idle = 0;
    long paying = 0;
    for (auto _ : state) {
        idle = peakResidentKb({});
        paying = peakResidentKb({"pay", "1"});
    }
    // Window names are per user: the next bench's server needs this one gone (the server
    // closes a second after it was asked to).
    for (int wait = 0; wait < 100 && cv::platform::windowExists("TF_CVServer", "CVserver"); ++wait)
        usleep(50'000);
    state.counters["host_kB"] = static_cast<double>(idle);
    state.counters["growth_MB"] = static_cast<double>(paying - idle) / 1024.0;
}
BENCHMARK(HostGrowthFromOnePayment)->Iterations(1)->Unit(benchmark::kMillisecond);

void PaymentRoundTrip(benchmark::State& state) {
    // The library keeps the home folder it found until the process ends.
    static const cv::bench::BenchHome home = fakeManagerHome();
    cv::bench::PayAsATill(state, home, [](cv::TMakePayment& payment, int) {
        payment.SetAmount(125.5);
        payment.SetReceiptReference("B1");
    });
}
BENCHMARK(PaymentRoundTrip)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(3);

} // namespace

int main(int argc, char** argv) {
    return cv::bench::RunBenchmarks(argc, argv);
}
