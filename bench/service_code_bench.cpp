// The cost of a service-code check: the server hashes an entered code once for every stored
// code, so a wrong code entered with both codes configured costs two derivations. A check is
// meant to stay well under 50 ms.
#include "cv/config/master_config.h"
#include "cv/config/service_code.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <string>

namespace {

using cv::config::ServiceCodeHash;

void checkOneStoredCode(benchmark::State& state) {
    const std::string stored = ServiceCodeHash::of("QWERTY").text();
    for (auto _ : state)
        benchmark::DoNotOptimize(cv::config::serviceCodeMatches(stored, "QWERTZ"));
}
BENCHMARK(checkOneStoredCode)->Unit(benchmark::kMillisecond);

// What the server does for a wrong code typed in: both codes configured, read from the file.
void checkAWrongCodeAgainstBothCodes(benchmark::State& state) {
    QTemporaryDir dir;
    cv::config::MasterConfig config(dir.filePath("CV_Master.config").toStdString());
    config.profile().writeString("Master", "ServiceCode1", "QWERTY");
    config.profile().writeString("Master", "ServiceCode2", "ASDFGH");
    config.hashServiceCodesInClear();
    for (auto _ : state)
        benchmark::DoNotOptimize(config.isServiceCode("QWERTZ"));
}
BENCHMARK(checkAWrongCodeAgainstBothCodes)->Unit(benchmark::kMillisecond);

// The longest check a stored value may ask for.
void checkAtTheIterationLimit(benchmark::State& state) {
    const std::string stored = ServiceCodeHash::of("QWERTY", ServiceCodeHash::maxIterations).text();
    for (auto _ : state)
        benchmark::DoNotOptimize(cv::config::serviceCodeMatches(stored, "QWERTZ"));
}
BENCHMARK(checkAtTheIterationLimit)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
