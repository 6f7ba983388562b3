// Reading and writing one key of a configuration file of realistic size (300 lines).
#include "cv/platform/profile_file.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <fstream>
#include <string>

namespace {

// Ten sections of 29 keys each, CRLF endings; the key read is in the last section.
std::string configurationWith300Lines() {
    std::string content;
    for (int section = 0; section < 10; ++section) {
        content += "[KX_" + std::to_string(section + 1) + "_Solution]\r\n";
        for (int key = 0; key < 29; ++key)
            content +=
                "Setting" + std::to_string(key) + "=Value number " + std::to_string(key) + "\r\n";
    }
    return content;
}

class ConfigurationFile {
public:
    ConfigurationFile() : profile_(dir_.filePath("CV_Master.config").toStdString()) {
        std::ofstream(profile_.path(), std::ios::binary) << configurationWith300Lines();
    }
    cv::platform::ProfileFile& profile() { return profile_; }

private:
    QTemporaryDir dir_;
    cv::platform::ProfileFile profile_;
};

void readOneKey(benchmark::State& state) {
    ConfigurationFile file;
    for (auto _ : state)
        benchmark::DoNotOptimize(file.profile().readString("KX_10_Solution", "Setting28"));
}
BENCHMARK(readOneKey);

void writeOneKey(benchmark::State& state) {
    ConfigurationFile file;
    int value = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(
            file.profile().writeInteger("KX_5_Solution", "Setting10", ++value));
}
BENCHMARK(writeOneKey)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
