// The payment server as a client sees it: a real cvserver in a temporary home with the fake
// manager. Figures: status round trip, payment from "pay=" to its answer file, idle resident
// memory, the time from program start to the first status answer, and the resident memory
// after 100,000 status messages.
#include "cv/platform/message_window.h"
#include "cv/platform/process.h"
#include "cv/platform/profile_file.h"
#include "cv/records.h"
#include "cv/transaction_files.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const char* const ServerClass = "TF_CVServer";
// The title is compared as written: it must match the one the server's window uses.
const char* const ServerTitle = "cvserver";

// A temporary home with cvserver, its libraries and the fake manager, and the running server.
class BenchServer {
public:
    BenchServer() {
        // The home is named after the process id, so benches running at the same time get separate
        // folders. overwrite_existing and the exists check let a folder left over under a reused
        // id be used again.
        home_ = fs::temp_directory_path() / ("cv_server_bench_" + std::to_string(::getpid()));
        fs::create_directories(home_);
        // owner_all alone gives mode 0700.
        fs::permissions(home_, fs::perms::owner_all);
        fs::copy_file(std::string(CV_BENCH_HOME_DIR) + "/cvserver", home_ / "cvserver",
                      fs::copy_options::overwrite_existing);
        for (const char* library :
             {"libcv_platform.so", "libcv_shared.so", "libcv_config.so", "CV_Language.so"})
            if (!fs::exists(home_ / library))
                fs::create_symlink(std::string(CV_BENCH_HOME_DIR) + "/" + library, home_ / library);
        fs::copy_file(std::string(CV_BENCH_FIXTURE_DIR) + "/fake_manager.so",
                      home_ / "CV_Server.so", fs::copy_options::overwrite_existing);
        std::ofstream(home_ / "fake_manager.ini") << "[Fake]\nMessage=Approved\n";
    }
    // The server is stopped before its folder is removed, so it is not running from files being
    // deleted.
    ~BenchServer() {
        stop();
        fs::remove_all(home_);
    }

    // Starts the server; the time until it first answers the status command.
    Clock::duration start() {
        const auto started = Clock::now();
        // The clock starts before the process is spawned, so the figure includes the spawn itself.
        // If startDetached gives no pid, process_ stays empty and stop does nothing.
        const auto pid =
            cv::platform::startDetached((home_ / "cvserver").string(), {}, home_.string());
        if (pid)
            process_ = cv::platform::ProcessHandle::open(*pid);
        // Status is polled every 200 µs. After 10 s the loop gives up and the elapsed time is
        // still returned, so a server that never answers shows up as about 10 s rather than as an
        // error.
        while (status().status != cv::platform::SendStatus::Delivered) {
            if (Clock::now() - started > std::chrono::seconds(10))
                break;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        return Clock::now() - started;
    }

    void stop() {
        if (process_) {
            process_->terminate();
            process_->waitForExit(std::chrono::seconds(5));
            // After reset, a second stop (from the destructor after an explicit stop) does
            // nothing.
            process_.reset();
        }
    }

    static cv::platform::SendResult send(int command, const std::string& text) {
        return cv::platform::sendCopyData(ServerClass, ServerTitle,
                                          {0, static_cast<std::uintptr_t>(command), text},
                                          std::chrono::seconds(5));
    }
    static cv::platform::SendResult status() { return send(999, "CHECK SERVER STATUS"); }

    // The trailing slash lets callers append a file name directly.
    std::string transData() const { return (home_ / "TRANSDATA").string() + "/"; }
    long residentKilobytes() const {
        // VmRSS is in kB. stol skips the whitespace after the colon and stops at " kB", so "VmRSS:
        // 12345 kB" gives 12345. If no such line is found, the result is 0.
        std::ifstream status("/proc/" + std::to_string(process_->pid()) + "/status");
        std::string line;
        while (std::getline(status, line))
            if (line.rfind("VmRSS:", 0) == 0)
                return std::stol(line.substr(6));
        return 0;
    }

private:
    fs::path home_;
    std::optional<cv::platform::ProcessHandle> process_;
};

void BM_StatusRoundTrip(benchmark::State& state) {
    BenchServer server;
    server.start();
    // The server gets 200 ms after its first answer before timing starts, so work it does just
    // after start-up does not land in the first iterations.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    for (auto _ : state)
        benchmark::DoNotOptimize(BenchServer::status());
}
BENCHMARK(BM_StatusRoundTrip)->Unit(benchmark::kMicrosecond);

void BM_PaymentToAnswerFile(benchmark::State& state) {
    BenchServer server;
    server.start();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    cv::TMakePayment payment;
    payment.SetReceiptReference("BENCH");
    payment.SetAmount(12.5);
    int n = 0;
    for (auto _ : state) {
        // n from 0 gives ids "1510000000", "1510000001", and so on: a new id each iteration, so no
        // earlier answer file can satisfy the wait.
        const std::string id = "15" + std::to_string(10000000 + n++);
        cv::platform::ProfileText request;
        cv::transfiles::WritePaymentRequest(request, payment, id, {});
        // The request file is written before the clock starts; with manual time, only the span
        // from send to the answer file's appearance counts, polled every 100 µs.
        cv::transfiles::SaveTransactionFile(request, server.transData() + id + "_In.dat");
        const std::string answer = server.transData() + id + "_Out.dat";
        const auto sent = Clock::now();
        BenchServer::send(1, "pay=" + id);
        while (!fs::exists(answer))
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - sent).count());
    }
}
BENCHMARK(BM_PaymentToAnswerFile)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(50);

void BM_StartToFirstStatusAnswer(benchmark::State& state) {
    BenchServer server;
    long resident = 0;
    for (auto _ : state) {
        // Each iteration starts a fresh server and records only its start-up time. Waiting idle
        // and stopping it happen while timing is paused.
        const auto elapsed = server.start();
        state.SetIterationTime(std::chrono::duration<double>(elapsed).count());
        state.PauseTiming();
        // Idle: the start-up steps have run and nothing is asked.
        std::this_thread::sleep_for(std::chrono::seconds(1));
        resident = server.residentKilobytes();
        server.stop();
        state.ResumeTiming();
    }
    // resident holds the value from the last of the three iterations.
    state.counters["idle_RSS_MB"] = static_cast<double>(resident) / 1024.0;
}
BENCHMARK(BM_StartToFirstStatusAnswer)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// A server that answers status messages for weeks must not keep every line it showed.
void BM_ResidentAfterStatusMessages(benchmark::State& state) {
    constexpr int messages = 100000;
    BenchServer server;
    long idle = 0;
    long after = 0;
    for (auto _ : state) {
        server.start();
        std::this_thread::sleep_for(std::chrono::seconds(1));
        idle = server.residentKilobytes();
        for (int i = 0; i < messages; ++i)
            BenchServer::status();
        after = server.residentKilobytes();
        server.stop();
    }
    state.counters["idle_RSS_MB"] = static_cast<double>(idle) / 1024.0;
    state.counters["RSS_after_100000_status_MB"] = static_cast<double>(after) / 1024.0;
    // growth is after minus idle, for example 51,200 kB after and 40,960 kB idle give 10 MB.
    state.counters["growth_MB"] = static_cast<double>(after - idle) / 1024.0;
}
BENCHMARK(BM_ResidentAfterStatusMessages)->Unit(benchmark::kSecond)->Iterations(1);

} // namespace

int main(int argc, char** argv) {
    // A private endpoint folder, so that no server of this user answers in place of ours.
    const fs::path runtime =
        fs::temp_directory_path() / ("cv_server_bench_runtime_" + std::to_string(::getpid()));
    fs::create_directories(runtime);
    // The folder is owner-only (0700), and QT_QPA_PLATFORM is set with overwrite, so an existing
    // value is replaced.
    fs::permissions(runtime, fs::perms::owner_all);
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The folder is removed only after every benchmark has ended; each BenchServer stops its
    // server in its destructor first.
    fs::remove_all(runtime);
    return 0;
}
